/*
 * Reads an archive entry by entry and writes each one below a folder that is held open as a
 * descriptor. An entry's path is first cut into parts, then the folders are opened one after
 * another, each relative to the one before, so that a link in the tree is noticed at the step
 * where it stands. File data goes through in blocks, with the interruption asked between them. The
 * first entry that fails ends the run, and what was unpacked before it stays on disk.
 */
#include "app/home/sample_scene_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Owns one descriptor and closes it at the end of its scope, so the early returns below leak none;
// copying is barred because two owners would close the same number twice.
class UnpackFd {
 public:
  explicit UnpackFd(int fd = -1) : m_fd(fd) {}
  ~UnpackFd() { reset(); }
  UnpackFd(const UnpackFd&) = delete;
  UnpackFd& operator=(const UnpackFd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes and tells whether the close reported a failure.
  bool close() {
    const int fd = m_fd;
    // Given up before the close, so the destructor does not close the number again after a
    // failure.
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// The parts of an entry's path, or false when it is absolute or climbs out.
// Both separators count: archives made on either system may hold either.
bool splitEntryPath(const char* path, std::vector<std::string>& parts) {
  if (!path || !*path || path[0] == '/' || path[0] == '\\') return false;
  std::string part;
  for (const char* c = path;; ++c) {
    if (*c == '/' || *c == '\\' || *c == '\0') {
      // A ".." is refused even where it would stay inside, as in "a/../b"; "textures//./wood.png"
      // becomes "textures" and "wood.png".
      if (part == "..") return false;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  return true;
}

// What opening with O_NOFOLLOW reports for a link differs by system and flags; ENOTDIR also covers
// a plain file standing where a folder is needed.
bool isLinkErrno(int error) { return error == ELOOP || error == ENOTDIR || error == EMLINK; }

// Walks (and makes) the folders below `root`, never following a link.
UnpackResult openFolders(int root, const std::vector<std::string>& parts, size_t count, UnpackFd& folder,
                         std::string& detail) {
  // A duplicate, so that stepping down can close each folder left behind without closing the
  // caller's root.
  folder.reset(::dup(root));
  for (size_t i = 0; i < count; ++i) {
    // An existing name is fine here; the open below decides whether it really is a folder.
    if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      detail = "cannot make folder " + parts[i] + ": " + std::strerror(errno);
      return UnpackResult::Broken;
    }
    const int next =
        ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      detail = "cannot enter " + parts[i] + ": " + std::strerror(errno);
      return isLinkErrno(errno) ? UnpackResult::Refused : UnpackResult::Broken;
    }
    folder.reset(next);
  }
  return UnpackResult::Done;
}

bool writeAll(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    // May write less than asked, so the loop moves on by what was written; the explicit offset
    // leaves the holes of a sparse file untouched.
    const ssize_t written = ::pwrite(fd, data, size, off_t(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= size_t(written);
    offset += written;
  }
  return true;
}

UnpackResult writeEntryData(archive* a, archive_entry* entry, int fd,
                            const std::function<bool()>& interrupted, std::string& detail) {
  for (;;) {
    if (interrupted()) return UnpackResult::Interrupted;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings still deliver usable data; codes below ARCHIVE_WARN are the failures.
    if (r < ARCHIVE_WARN) {
      detail = archive_error_string(a) ? archive_error_string(a) : "unreadable data";
      return UnpackResult::Broken;
    }
    if (size > 0 && !writeAll(fd, static_cast<const char*>(block), size, offset)) {
      detail = std::string("write failed: ") + std::strerror(errno);
      return UnpackResult::Broken;
    }
  }
  // A sparse tail has no block of its own.
  if (archive_entry_size_is_set(entry) && ::ftruncate(fd, off_t(archive_entry_size(entry))) != 0) {
    detail = std::string("cannot set the size: ") + std::strerror(errno);
    return UnpackResult::Broken;
  }
  return UnpackResult::Done;
}

UnpackResult unpackEntry(archive* a, archive_entry* entry, int root, const std::function<bool()>& interrupted,
                         std::string& detail) {
  const char* path = archive_entry_pathname(entry);
  // Kept as the name for the refusal messages below; after an interruption it is still there.
  detail = path ? path : "(no name)";
  std::vector<std::string> parts;
  if (!splitEntryPath(path, parts) || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
    detail = "refused entry " + detail;
    return UnpackResult::Refused;
  }
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFDIR && type != AE_IFREG) {
    detail = "refused entry of a special kind " + detail;
    return UnpackResult::Refused;
  }
  if (type == AE_IFDIR) {
    UnpackFd folder;
    return openFolders(root, parts, parts.size(), folder, detail);
  }
  // A file entry named "." yields no parts, and parts.back() below would have nothing to return.
  if (parts.empty()) {
    detail = "refused file entry without a name";
    return UnpackResult::Refused;
  }
  UnpackFd folder;
  const UnpackResult opened = openFolders(root, parts, parts.size() - 1, folder, detail);
  if (opened != UnpackResult::Done) return opened;
  // An existing file is emptied and written anew, so a later entry of the same name replaces an
  // earlier one.
  UnpackFd out(::openat(folder.get(), parts.back().c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    detail = "cannot write " + parts.back() + ": " + std::strerror(errno);
    return isLinkErrno(errno) ? UnpackResult::Refused : UnpackResult::Broken;
  }
  const UnpackResult written = writeEntryData(a, entry, out.get(), interrupted, detail);
  if (written != UnpackResult::Done) return written;
  // Closed by hand because some file systems report a failed write only at the close.
  if (!out.close()) {
    detail = "cannot close " + parts.back() + ": " + std::strerror(errno);
    return UnpackResult::Broken;
  }
  return UnpackResult::Done;
}

}  // namespace

UnpackResult unpackArchive(const std::string& archivePath, const std::string& folder,
                           const std::function<bool()>& interrupted, std::string& detail) {
  UnpackFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    detail = "cannot open the folder " + folder + ": " + std::strerror(errno);
    return UnpackResult::Broken;
  }
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    detail = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive";
    return UnpackResult::Broken;
  }
  for (;;) {
    if (interrupted()) return UnpackResult::Interrupted;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      detail = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable entry";
      return UnpackResult::Broken;
    }
    const UnpackResult result = unpackEntry(a.get(), entry, root.get(), interrupted, detail);
    if (result != UnpackResult::Done) return result;
  }
  // The last entry's name is still in it.
  detail.clear();
  return UnpackResult::Done;
}
