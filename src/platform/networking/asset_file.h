#pragma once
// Files that travel as attachments: a pool hands out one reference-counted
// object per path, which either reads an existing file or writes an
// arriving one through a temporary beside it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/networking/morva_err.h"

struct iovec;

namespace ZUtils {
class AtomicFileSave;
}

namespace Morva::Networking {

// {size in bytes, modification time in nanoseconds since 1970}.
struct FileStatInfo {
  uint64_t size = 0;
  uint64_t modifiedTimeNs = 0;
  bool operator==(const FileStatInfo&) const = default;
};

struct AssetFilePoolState;

class AssetFile {
 public:
  enum StateBits : uint32_t {
    kIdenticalPresent = 0x1,  // a file with the expected stat values is already there
    kHeldOpen = 0x2,          // the pool holds the file open (read or being written)
    kWrittenNew = 0x40,       // writeNew started a new file
  };
  enum OpenMode : int { kOpenForReading = 0, kStatOnly = 2 };
  enum WriteMode : int { kKeepSenderTime = 1, kArrivalTime = 2 };
  enum WriteFlags : int { kReplaceExisting = 8 };

  // +1 or -1; the last reference frees the file object (not the file).
  void addRefCount(int delta);

  uint32_t state() const { return m_state.load(); }
  // The values read by openExisting or written by a finished writeNew.
  FileStatInfo statInfo() const;
  const std::string& path() const { return m_path; }
  const std::string& name() const { return m_name; }

  // Reads the stat values of the existing file; with kOpenForReading it also
  // keeps it open (chunkSize is the read size a send uses). False with -810
  // when it is no regular file that can be read.
  bool openExisting(Err& error, int chunkSize, int mode);
  // Prepares the arrival of `expected`: when a file with those values is
  // there already, sets kIdenticalPresent and writes nothing. Else starts a
  // temporary beside the target (kWrittenNew, kHeldOpen); an existing file
  // of other values is replaced only with kReplaceExisting in `flags`.
  // `mode` kKeepSenderTime gives the finished file the sender's time.
  bool writeNew(Err& error, int mode, const FileStatInfo& expected, int flags);

  // The transfer's side of writeNew.
  bool isWriting() const;
  bool write(Err& error, const void* data, size_t size);
  bool write(Err& error, const iovec* parts, int count);
  // Flushes, syncs and renames the temporary over the target; checks that
  // the expected number of bytes arrived. On failure nothing is left.
  bool commit(Err& error);
  // Removes the temporary; the target stays as it was.
  void abandon();
  uint64_t bytesWritten() const { return m_written; }

  int chunkSize() const { return m_chunkSize; }

 private:
  friend class AssetFilePool;
  AssetFile(std::shared_ptr<AssetFilePoolState> pool, std::string folder, std::string name);
  ~AssetFile();

  std::shared_ptr<AssetFilePoolState> m_pool;
  std::string m_folder;
  std::string m_name;
  std::string m_path;
  std::atomic<int> m_refs{1};
  std::atomic<uint32_t> m_state{0};
  mutable std::mutex m_lock;
  FileStatInfo m_stat;
  FileStatInfo m_expected;
  int m_writeMode = kKeepSenderTime;
  int m_readFd = -1;
  int m_chunkSize = 16384;
  std::unique_ptr<ZUtils::AtomicFileSave> m_save;
  uint64_t m_written = 0;
};

class AssetFilePool {
 public:
  AssetFilePool();
  ~AssetFilePool();
  AssetFilePool(const AssetFilePool&) = delete;
  AssetFilePool& operator=(const AssetFilePool&) = delete;

  // The file `name` in `folder` (one reference for the caller). The same
  // path gives the same object while it is referenced. `name` comes from a
  // peer: a name that is empty, "." or "..", longer than 255 bytes or holds
  // a separator or a control character is refused with -801.
  AssetFile* newAssetFile(Err& error, const std::string& folder, const std::string& name);

 private:
  std::shared_ptr<AssetFilePoolState> m_state;
};

// Reads a file's {size, modification time}; false when it is no regular file.
bool readFileStatInfo(const std::string& path, FileStatInfo& info);

}  // namespace Morva::Networking
