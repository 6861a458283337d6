/*
 * Hands out one shared, reference-counted object per path and carries an arriving file from its
 * announcement to its place on disk. An arrival runs writeNew, then write until the announced size
 * is reached, then commit; abandon ends it early. The open save marks a transfer in progress, and
 * write and commit refuse to run without it. The pool's lock guards the path map and the release
 * of references, while each file's own lock guards its transfer and stat values.
 */
#include "platform/networking/asset_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "utils/core/atomic_file_save.h"

namespace Morva::Networking {

// Owned jointly by the pool and its files, so a file released after the pool is gone still finds
// the lock and the map. The map's pointers hold no reference of their own.
struct AssetFilePoolState {
  std::mutex lock;
  std::map<std::string, AssetFile*> files;
};

namespace {

// A transfer cut off by the program's end leaves its temporary; the first
// arrival into a folder in a process removes those of ended processes,
// whatever kind of file they were to become.
void sweepAssetFolderOnce(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> guard(lock);
    // The folder is marked before the sweep, and the lock is released first, so a slow sweep does
    // not hold up arrivals into other folders.
    if (!swept.insert(folder).second) return;
  }
  (void)ZUtils::removeStaleSaveTemporaries(folder.c_str(), true);
}

}  // namespace

bool readFileStatInfo(const std::string& path, FileStatInfo& info) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as one; folders and devices do
  // not.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  info.size = uint64_t(st.st_size);
  info.modifiedTimeNs = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
  return true;
}

AssetFile::AssetFile(std::shared_ptr<AssetFilePoolState> pool, std::string folder, std::string name)
    : m_pool(std::move(pool)), m_folder(std::move(folder)), m_name(std::move(name)) {
  m_path = m_folder;
  if (!m_path.empty() && m_path.back() != '/' && m_path.back() != '\\') m_path += '/';
  m_path += m_name;
}

AssetFile::~AssetFile() {
  abandon();
  if (m_readFd >= 0) ::close(m_readFd);
}

void AssetFile::addRefCount(int delta) {
  if (delta > 0) {
    m_refs.fetch_add(delta);
    return;
  }
  // The count drops under the pool's lock, because newAssetFile could otherwise find this object
  // in the map and hand it out between the last release and the erase.
  std::unique_lock poolGuard(m_pool->lock);
  if (m_refs.fetch_add(delta) + delta > 0) return;
  auto it = m_pool->files.find(m_path);
  if (it != m_pool->files.end() && it->second == this) m_pool->files.erase(it);
  // Unlocking must come before the delete: the destructor drops this file's share of the pool
  // state, which may be the last one and would destroy a mutex still held.
  poolGuard.unlock();
  delete this;
}

FileStatInfo AssetFile::statInfo() const {
  // Copied under the lock, so size and time belong to the same reading.
  std::lock_guard guard(m_lock);
  return m_stat;
}

bool AssetFile::openExisting(Err& error, int chunkSize, int mode) {
  std::lock_guard guard(m_lock);
  FileStatInfo info;
  if (!readFileStatInfo(m_path, info))
    return MORVA_ERR(error, Err::kFile, "no regular file \"%s\"", m_name.c_str());
  if (mode == kOpenForReading) {
    // The new descriptor is opened before the old one is closed; a failed open leaves the earlier
    // one in use.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MORVA_ERR(error, Err::kFile, "cannot open \"%s\": %s", m_name.c_str(), std::strerror(errno));
    if (m_readFd >= 0) ::close(m_readFd);
    m_readFd = fd;
    m_state |= kHeldOpen;
  }
  if (chunkSize > 0) m_chunkSize = chunkSize;
  m_stat = info;
  return true;
}

bool AssetFile::writeNew(Err& error, int mode, const FileStatInfo& expected, int flags) {
  std::lock_guard guard(m_lock);
  if (m_save) return MORVA_ERR(error, Err::kFile, "\"%s\" is being written already", m_name.c_str());
  FileStatInfo present;
  const bool exists = readFileStatInfo(m_path, present);
  // Size and modification time decide; the contents are not read. This comes before the flag
  // check, so an identical file succeeds even without kReplaceExisting.
  if (exists && present == expected) {
    m_stat = present;
    m_state |= kIdenticalPresent;
    return true;
  }
  struct stat st {};
  // Something that is no regular file, such as a folder or a dangling link, looks absent to
  // readFileStatInfo; lstat finds it, and no flag allows replacing it.
  if (!exists && ::lstat(m_path.c_str(), &st) == 0)
    return MORVA_ERR(error, Err::kFile, "\"%s\" exists and is no regular file", m_name.c_str());
  if (exists && !(flags & kReplaceExisting))
    return MORVA_ERR(error, Err::kFile, "\"%s\" exists with other contents", m_name.c_str());
  sweepAssetFolderOnce(m_folder);
  auto save = std::make_unique<ZUtils::AtomicFileSave>(m_path.c_str());
  if (!save->isOpen())
    return MORVA_ERR(error, Err::kFile, "cannot write \"%s\": %s", m_name.c_str(), std::strerror(save->error()));
  m_save = std::move(save);
  m_expected = expected;
  m_writeMode = mode;
  m_written = 0;
  // Clears the mark an earlier writeNew on this object may have left, so the state describes the
  // present arrival only.
  m_state = (m_state.load() & ~uint32_t(kIdenticalPresent)) | kWrittenNew | kHeldOpen;
  return true;
}

bool AssetFile::isWriting() const {
  std::lock_guard guard(m_lock);
  return m_save != nullptr;
}

bool AssetFile::write(Err& error, const void* data, size_t size) {
  std::lock_guard guard(m_lock);
  if (!m_save) return MORVA_ERR(error, Err::kFile, "\"%s\" is not being written", m_name.c_str());
  // Checked before anything is written: with 90 of 100 announced bytes in, a block of 11 is
  // refused whole and one of 10 completes the file.
  if (m_written + size > m_expected.size)
    return MORVA_ERR(error, Err::kFile, "more bytes for \"%s\" than announced", m_name.c_str());
  if (!m_save->write(data, size))
    return MORVA_ERR(error, Err::kFile, "cannot write \"%s\": %s", m_name.c_str(), std::strerror(m_save->error()));
  m_written += size;
  return true;
}

bool AssetFile::write(Err& error, const iovec* parts, int count) {
  std::lock_guard guard(m_lock);
  if (!m_save) return MORVA_ERR(error, Err::kFile, "\"%s\" is not being written", m_name.c_str());
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].iov_len;
  // The total is checked first, so a set of parts that goes too far is refused before its first
  // byte is written.
  if (m_written + size > m_expected.size)
    return MORVA_ERR(error, Err::kFile, "more bytes for \"%s\" than announced", m_name.c_str());
  // One system call for all parts; a short write goes on part by part.
  ssize_t done = ::writev(m_save->fd(), parts, count);
  if (done < 0 && errno != EINTR) {
    // The save did not make this system call itself, so it has to be told of the error.
    m_save->fail(errno);
    return MORVA_ERR(error, Err::kFile, "cannot write \"%s\": %s", m_name.c_str(), std::strerror(errno));
  }
  size_t skip = done > 0 ? size_t(done) : 0;
  for (int i = 0; i < count; ++i) {
    // With parts of 10 and 20 bytes and 15 written, the first is skipped, leaving 5, and the
    // second goes on from its byte 5. After an interrupted call skip is 0 and the parts are
    // written from the start.
    if (skip >= parts[i].iov_len) {
      skip -= parts[i].iov_len;
      continue;
    }
    if (!m_save->write(static_cast<const char*>(parts[i].iov_base) + skip, parts[i].iov_len - skip))
      return MORVA_ERR(error, Err::kFile, "cannot write \"%s\": %s", m_name.c_str(), std::strerror(m_save->error()));
    skip = 0;
  }
  m_written += size;
  return true;
}

bool AssetFile::commit(Err& error) {
  std::lock_guard guard(m_lock);
  if (!m_save) return MORVA_ERR(error, Err::kFile, "\"%s\" is not being written", m_name.c_str());
  // Taking the save out of the member ends the transfer whatever the outcome: a later write or
  // commit is refused, and writeNew may start again.
  std::unique_ptr<ZUtils::AtomicFileSave> save = std::move(m_save);
  m_state &= ~uint32_t(kHeldOpen);
  // A short arrival must be caught before the save is committed, or a truncated file would take
  // the target's place.
  if (m_written != m_expected.size) {
    save->abandon();
    return MORVA_ERR(error, Err::kFile, "\"%s\" broke off after %llu of %llu bytes", m_name.c_str(),
                     (unsigned long long)m_written, (unsigned long long)m_expected.size);
  }
  ZUtils::ErrorCode saved = save->commit();
  if (!saved.isEmpty())
    return MORVA_ERR(error, Err::kFile, "cannot save \"%s\": %s", m_name.c_str(), saved.toString().ptr());
  if (m_writeMode == kKeepSenderTime) {
    // The time is set by path, so it has to follow the commit that puts the file there. The access
    // time is left alone; 1500000000 ns becomes 1 s and 500000000 ns.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {time_t(m_expected.modifiedTimeNs / 1000000000ull),
                                long(m_expected.modifiedTimeNs % 1000000000ull)}};
    if (::utimensat(AT_FDCWD, m_path.c_str(), times, 0) != 0)
      return MORVA_ERR(error, Err::kFile, "cannot set the time of \"%s\": %s", m_name.c_str(), std::strerror(errno));
  }
  // Read back from disk, since kArrivalTime takes the file's own time and a file system may store
  // a coarser one than was set.
  readFileStatInfo(m_path, m_stat);
  return true;
}

// Does nothing when no transfer is open, which lets the destructor call it unconditionally. The
// save is taken under the lock and dropped outside it.
void AssetFile::abandon() {
  std::unique_ptr<ZUtils::AtomicFileSave> save;
  {
    std::lock_guard guard(m_lock);
    save = std::move(m_save);
    if (save) m_state &= ~uint32_t(kHeldOpen);
  }
  if (save) save->abandon();
}

AssetFilePool::AssetFilePool() : m_state(std::make_shared<AssetFilePoolState>()) {}

AssetFilePool::~AssetFilePool() = default;

namespace {
// The name must stay a single path component, so both kinds of separator and the two dot names are
// refused. Bytes are compared unsigned, which lets UTF-8 names pass.
bool isSafeName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}
}  // namespace

AssetFile* AssetFilePool::newAssetFile(Err& error, const std::string& folder, const std::string& name) {
  if (!isSafeName(name)) {
    MORVA_ERR(error, Err::kInvalidArgument, "refused asset file name");
    return nullptr;
  }
  if (folder.empty()) {
    MORVA_ERR(error, Err::kInvalidArgument, "asset file without a folder");
    return nullptr;
  }
  std::lock_guard guard(m_state->lock);
  // The object is built first because its constructor joins folder and name into the path that
  // serves as the key: "a" and "a/" lead to the same entry.
  auto* file = new AssetFile(m_state, folder, name);
  auto [it, inserted] = m_state->files.emplace(file->path(), file);
  if (!inserted) {
    // The path is already in the map: the spare object goes, and the caller gets a new reference
    // to the present one. The pool's lock keeps that one from being released meanwhile.
    delete file;
    it->second->m_refs.fetch_add(1);
    return it->second;
  }
  return file;
}

}  // namespace Morva::Networking
