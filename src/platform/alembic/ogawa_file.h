#pragma once
// The Ogawa container: a 16-byte header, then groups of child words and data
// blocks reached from the root group. Every position and count is checked
// against the file's size before it is used; reads go through pread, so one
// file serves any number of threads at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Alembic::Ogawa {

// A child word with its top bit set names a data block, else a group.
constexpr uint64_t kDataBit = 0x8000000000000000ull;
inline bool isData(uint64_t word) { return (word & kDataBit) != 0; }
inline uint64_t positionOf(uint64_t word) { return word & ~kDataBit; }

// What a file starts with, before any of it is trusted.
enum class Signature { kNone, kOgawa, kHdf5 };

class File {
 public:
  // Opens the file read-only and checks its header; `error()` says why a
  // file is not a readable container.
  explicit File(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  Signature signature() const { return signature_; }
  uint64_t size() const { return size_; }
  // The byte after "Ogawa": 0xff once the writer finished the file.
  bool frozen() const { return frozen_; }
  uint64_t rootGroup() const { return root_; }

  // The child words of the group that `word` names (none for the empty
  // group). False, with the reason in `why`, when `word` names a data
  // block or the group does not fit in the file.
  bool readGroup(uint64_t word, std::vector<uint64_t>& children, std::string& why) const;
  // The byte count of the data block that `word` names (0 for the empty block).
  bool dataSize(uint64_t word, uint64_t& size, std::string& why) const;
  // `count` bytes from `offset` into the data block `word`, which must hold them.
  bool readData(uint64_t word, uint64_t offset, void* out, uint64_t count, std::string& why) const;
  // The whole data block.
  bool readData(uint64_t word, std::vector<uint8_t>& bytes, std::string& why) const;
  // The byte counts of many data blocks and up to `head` bytes of each
  // (heads[i * head ...]), blocks lying close together taken in one read.
  // A block dataSize refuses gets kNoSize; dataSize then says why.
  static constexpr uint64_t kNoSize = UINT64_MAX;
  void dataHeads(const std::vector<uint64_t>& words, size_t head, std::vector<uint64_t>& sizes,
                 std::vector<uint8_t>& heads) const;

  // While one lives, the small reads of every file on its thread are served
  // from a window of that file about the read (up to 16 KB, less where reads
  // jump about): a walk over many small groups and blocks makes few system
  // calls. Other threads read as before.
  class WindowedReads {
   public:
    WindowedReads();
    ~WindowedReads();
    WindowedReads(const WindowedReads&) = delete;
    WindowedReads& operator=(const WindowedReads&) = delete;
  };

 private:
  bool readAt(uint64_t position, void* out, uint64_t count) const;
  bool readDirect(uint64_t position, void* out, uint64_t count) const;

  std::string path_;
  std::string error_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t root_ = 0;
  bool frozen_ = false;
  Signature signature_ = Signature::kNone;
};

}  // namespace Alembic::Ogawa
