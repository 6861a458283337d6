/*
 * Carries out Win32-style file, folder, search and path calls through POSIX. Path arguments first
 * pass through PosixPath, which rewrites separators and refuses unusable names. CreateFile wraps
 * the descriptor in a FileObject behind a handle, and the read, write, seek and size calls get it
 * back through fileFromHandle. A search handle is a bare FindState pointer instead, so it may go
 * only to FindNextFile and FindClose. Failures are reported by the return value plus the thread's
 * last error, and errno has to be mapped before another call changes it.
 */
#include "platform/win32/win32_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {
namespace {

// The distance from 1601-01-01, where FILETIME starts counting, to 1970-01-01 in steps of 100 ns:
// 11644473600 seconds times 10000000.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

// A path handed to POSIX: both separators read, '/' written. Lives on the
// stack so that a file call costs no heap allocation.
class PosixPath {
 public:
  // Sets the last error and leaves ok() false for a null (87), empty (3) or
  // too long (206) name.
  explicit PosixPath(const char* path) {
    if (!path) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return;
    }
    if (!*path) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
    size_t n = 0;
    for (; path[n]; ++n) {
      // Tested before the write so that one byte stays free for the terminator: a name of 4095
      // bytes fits, one of 4096 is refused.
      if (n + 1 >= sizeof m_buf) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return;
      }
      m_buf[n] = path[n] == '\\' ? '/' : path[n];
    }
    m_buf[n] = 0;
    m_ok = true;
  }
  // Must be true before c_str() is used; after a refused name the buffer holds no terminated text.
  bool ok() const { return m_ok; }
  const char* c_str() const { return m_buf; }
  void dropTrailingSeparators() {
    // Stops at one character so that the root survives: "/a//" becomes "/a", while "/" stays as it
    // is.
    size_t n = std::strlen(m_buf);
    while (n > 1 && m_buf[n - 1] == '/') m_buf[--n] = 0;
  }

 private:
  char m_buf[4096];
  bool m_ok = false;
};

// The 0 it returns lets a BOOL function record the code and report failure in one statement.
BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

BOOL failErrno(const char* path) {
  setLastErrorFromErrno(path);
  return 0;
}

// Owns the descriptor and closes it on destruction, so nothing else may close `fd` while the
// object lives. The two flags keep the access granted at opening, so that calls can refuse with 5
// before touching the descriptor.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, bool readable, bool writable)
      : KernelObject(Kind::Other), fd(fd), readable(readable), writable(writable) {}
  ~FileObject() override { ::close(fd); }
  const int fd;
  const bool readable;
  const bool writable;
};

FileObject* fileFromHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return nullptr;
  // Kind::Other alone doesn't prove that the object is a file, so the dynamic_cast decides; an
  // object of another type gives error 6.
  auto* file = object->kind() == KernelObject::Kind::Other ? dynamic_cast<FileObject*>(object) : nullptr;
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Windows refuses reads and writes a handle was not opened for with 5.
DWORD codeForIo(int err) { return err == EBADF ? ERROR_ACCESS_DENIED : errorFromErrno(err); }

// The state of one search, created by FindFirstFile and freed by FindClose. In a handle given out,
// either `dir` is an open stream that holds the reading position, or `literal` is set and `dir` is
// null.
struct FindState {
  DIR* dir = nullptr;
  std::string folder;    // with its trailing '/', or empty for the current folder
  std::string pattern;   // the name part
  bool literal = false;  // no wildcard: the one entry was answered already
};

bool hasWildcard(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

// Folds A to Z alone. Bytes of other letters must be equal, so "É" doesn't match "é".
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Length of the UTF-8 sequence starting at s (1 for stray bytes), so that
// '?' stands for one character.
size_t charLength(const char* s) {
  size_t n = 1;
  if (static_cast<unsigned char>(*s) >= 0xC0)
    while ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Matches the whole name, and on a mismatch goes back to the latest '*' and lets it take one more
// character. With "a*b" and "axbxb" the first 'b' matches but text is left over, so the star grows
// until it covers "xbx" and the last 'b' completes the match. `pEnd` lets matchWildcard leave off
// a suffix without copying the pattern.
bool globMatch(const char* p, const char* pEnd, const char* n) {
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*n) {
    if (p < pEnd && *p == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pEnd && *p == '?') {
      ++p;
      n += charLength(n);
    } else if (p < pEnd && lowerAscii(*p) == lowerAscii(*n)) {
      ++p;
      ++n;
    } else if (starP) {
      p = starP;
      starN += charLength(starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pEnd && *p == '*') ++p;
  return p == pEnd;
}

void fillFindData(const std::string& full, const char* name, WIN32_FIND_DATA* data) {
  std::memset(data, 0, sizeof *data);
  struct stat st {};
  DWORD attributes = 0;
  // A symbolic link shows as Windows shows a junction or a link: the
  // reparse-point bit, so that tree walks can refuse to follow it, with the
  // directory bit, size and times of its target (its own when it dangles).
  if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    if (::stat(full.c_str(), &target) == 0) st = target;
  }
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
  // "." and ".." are not hidden, while ".git" and even "..." are.
  if (name[0] == '.' && name[1] && !(name[1] == '.' && !name[2])) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
  data->dwFileAttributes = attributes;
  data->ftCreationTime = fileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  data->ftLastAccessTime = fileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data->ftLastWriteTime = fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  // The size is split into two 32-bit halves: 5368709120 bytes give high 1 and low 1073741824.
  data->nFileSizeHigh = DWORD(size >> 32);
  data->nFileSizeLow = DWORD(size);
  size_t len = std::strlen(name);
  if (len >= sizeof data->cFileName) len = sizeof data->cFileName - 1;
  std::memcpy(data->cFileName, name, len);
  data->cFileName[len] = 0;
}

// Reads on from the stream's current position to the next fitting entry. It leaves the last error
// for the caller to set, since running out means 2 in FindFirstFile but 18 in FindNextFile.
bool nextMatch(FindState* state, WIN32_FIND_DATA* data) {
  while (dirent* e = ::readdir(state->dir)) {
    if (!matchWildcard(state->pattern.c_str(), e->d_name)) continue;
    fillFindData(state->folder + e->d_name, e->d_name, data);
    return true;
  }
  return false;
}

// Resolves "." and ".." of an absolute path whose root ends at `rootLength`
// (every separator already '/'); ".." never climbs above the root.
std::string resolveDots(const std::string& path, size_t rootLength) {
  // The pieces are views into `path`, so it must stay unchanged until they are joined.
  // "/a/./b/../c/" with a root length of 1 keeps "a" and "c" and gives "/a/c/"; "/../x" gives
  // "/x".
  std::vector<std::string_view> parts;
  size_t i = rootLength;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = path.substr(0, rootLength);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  // Windows keeps a trailing separator.
  if (!parts.empty() && path.back() == '/') out += '/';
  return out;
}

// The return value has two meanings. "/tmp/" with a size of 6 is copied and returns its length, 5;
// with a size of 5 nothing is written and it returns 6, the room needed with the terminator.
// `filePart` points into the caller's buffer at the last name, or is null when the path ends in a
// separator.
DWORD answer(const std::string& s, DWORD size, char* buffer, char** filePart) {
  if (s.size() + 1 > size || !buffer) return DWORD(s.size() + 1);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  if (filePart) {
    const size_t cut = s.rfind('/');
    *filePart = cut + 1 < s.size() ? buffer + cut + 1 : nullptr;
  }
  return DWORD(s.size());
}

}  // namespace

// One second after the Unix epoch becomes 116444736010000000, split into low and high halves.
// Nanoseconds below a full 100 are dropped.
FILETIME fileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const uint64_t t = uint64_t(seconds * 10000000 + nanoseconds / 100 + kUnixEpochIn100ns);
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

// Joins the halves and drops the fraction of a second: 116444736015000000 gives 1.
int64_t unixSecondsFromFileTime(const FILETIME& t) {
  const int64_t v = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (v - kUnixEpochIn100ns) / 10000000;
}

HANDLE CreateFile(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templateFile) {
  const PosixPath path(name);
  if (!path.ok()) return INVALID_HANDLE_VALUE;
  const bool wantRead = access & (GENERIC_READ | 0x10000000u /* GENERIC_ALL */ | 0x1u /* FILE_READ_DATA */);
  const bool wantWrite = access & (GENERIC_WRITE | 0x10000000u | 0x2u /* FILE_WRITE_DATA */ | 0x4u);
  int flags = O_CLOEXEC;
  // An access value with none of the tested bits still opens with O_RDONLY, and the handle is then
  // marked readable.
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  // Matters just for a file created here. Even with 0444 the new descriptor keeps the access asked
  // for; the read-only bits apply to later opens.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CREATE_NEW:
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Tell a created file from an existing one, as Windows reports 183 for
      // the latter; retried when another process races us.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // O_EXCL makes creation itself the existence test, with no gap between the two. ENOENT
        // from the second open means the file vanished in between, so creation is tried again. The
        // limit of 8 also ends the loop for a dangling link, which answers EEXIST and then ENOENT
        // in each round.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) break;
        fd = ::open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        if (fd >= 0)
          existed = true;
        else if (errno != ENOENT)
          break;
      }
      break;
    case OPEN_EXISTING:
      fd = ::open(path.c_str(), flags);
      break;
    case TRUNCATE_EXISTING:
      // Truncating changes the file, so it is refused with 87, before any open, unless write
      // access was asked for.
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      fd = ::open(path.c_str(), flags | O_TRUNC);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    setLastErrorFromErrno(path.c_str());
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  // Opening a folder with O_RDONLY succeeds in POSIX, so the type is checked on the descriptor. No
  // FileObject owns it yet, hence the explicit close.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder opens only with backup semantics on Windows.
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The last error is set on success too: 183 tells a caller of CREATE_ALWAYS or OPEN_ALWAYS that
  // the file was already there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return detail::toHandle(new FileObject(fd, wantRead || !wantWrite, wantWrite));
}

// Repeats read until `size` bytes have arrived or the file ends, because one call may return
// fewer. Reaching the end is a success with a smaller count: 4096 bytes asked of a 100-byte file
// give 100, and the next call gives 0. After an error `read` still tells how many bytes came in
// before it.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) {
  if (read) *read = 0;
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  if (!f->readable) return fail(ERROR_ACCESS_DENIED);
  if (size && !buffer) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < size) {
    const ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = total;
      return fail(codeForIo(errno));
    }
    if (n == 0) break;
    total += DWORD(n);
  }
  if (read) *read = total;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Repeats write until everything is taken, since one call may accept only part. On an error
// `written` holds the bytes already written, and they are not taken back.
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped) {
  if (written) *written = 0;
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  if (!f->writable) return fail(ERROR_ACCESS_DENIED);
  if (size && !data) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < size) {
    const ssize_t n = ::write(f->fd, static_cast<const char*>(data) + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      return fail(codeForIo(errno));
    }
    total += DWORD(n);
  }
  if (written) *written = total;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method) {
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  int whence;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
  const off_t r = ::lseek(f->fd, distance, whence);
  // The method was checked above, so EINVAL is taken as a target before the start of the file. A
  // position past the end is accepted and doesn't enlarge the file by itself.
  if (r < 0) return fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : errorFromErrno(errno));
  if (newPosition) *newPosition = r;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
  // With a high part the two halves form one signed 64-bit distance, and the uint32_t cast keeps a
  // negative low half from spilling into the high one: high 0 with low -2147483648 means
  // +2147483648. Without a high part the low value is itself signed.
  const int64_t distance =
      distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distanceLow)) : distanceLow;
  FileObject* f = fileFromHandle(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  const off_t before = distanceHigh ? 0 : ::lseek(f->fd, 0, SEEK_CUR);
  int64_t pos = 0;
  if (!SetFilePointerEx(file, distance, &pos, method)) return INVALID_SET_FILE_POINTER;
  // 0xFFFFFFFF is the failure value, so the largest position that can be returned alone is
  // 0xFFFFFFFE. The file has already moved by now, so the earlier position is put back before
  // failing.
  if (!distanceHigh && pos > int64_t(0xFFFFFFFE)) {
    // Without a high part the answer must fit 32 bits.
    ::lseek(f->fd, before, SEEK_SET);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return DWORD(uint64_t(pos));
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return fail(errorFromErrno(errno));
  if (size) *size = st.st_size;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Returns the low half. With a high part requested, a low half equal to INVALID_FILE_SIZE can be
// genuine, so a caller has to look at the last error, which GetFileSizeEx sets to 0 on success.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  int64_t size = 0;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(size) >> 32);
  return DWORD(uint64_t(size));
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  if (!f->writable) return fail(ERROR_ACCESS_DENIED);
  // fsync answers EINVAL for descriptors that don't support syncing, such as pipes; that counts as
  // success here.
  if (::fsync(f->fd) != 0 && errno != EINVAL) return fail(errorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = fileFromHandle(file);
  if (!f) return 0;
  if (!f->writable) return fail(ERROR_ACCESS_DENIED);
  // The current position becomes the new length, so callers seek first. In a 250-byte file,
  // position 100 cuts it to 100 bytes and position 400 extends it with zeros to 400.
  const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return fail(codeForIo(errno));
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// unlink removes the name, not the open file: handles already open on it keep working until they
// are closed. For a symbolic link the link goes and its target stays.
BOOL DeleteFile(const char* name) {
  const PosixPath path(name);
  if (!path.ok()) return 0;
  if (::unlink(path.c_str()) != 0) return failErrno(path.c_str());
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL MoveFileEx(const char* from, const char* to, DWORD flags) {
  const PosixPath src(from);
  if (!src.ok()) return 0;
  const PosixPath dst(to);
  if (!dst.ok()) return 0;
  int r;
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    r = ::rename(src.c_str(), dst.c_str());
  } else {
    // RENAME_NOREPLACE makes the check and the move one step, so a target that appears at the last
    // moment is not overwritten.
    r = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  }
  if (r != 0) {
    // Copied because the lstat below may change errno. That check uses lstat since rename moves a
    // link itself, even one whose target is gone.
    const int err = errno;
    if (err == ENOENT) {
      // Either the source is missing (2 or 3 by its folder) or the target's folder (3).
      struct stat st {};
      if (::lstat(src.c_str(), &st) != 0) return fail(errorFromErrno(ENOENT, src.c_str()));
      return fail(ERROR_PATH_NOT_FOUND);
    }
    // Reached when a folder would replace one that isn't empty; the general mapping would give 145
    // or 183 instead of 5.
    if (err == ENOTEMPTY || err == EEXIST) return fail(ERROR_ACCESS_DENIED);
    return fail(errorFromErrno(err));
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL CreateDirectory(const char* pathName, void* security) {
  const PosixPath path(pathName);
  if (!path.ok()) return 0;
  if (::mkdir(path.c_str(), 0777) != 0) {
    // The new folder itself is expected to be missing, so ENOENT here concerns the path leading to
    // it and gives 3 without the parent check.
    if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    return failErrno(path.c_str());
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL RemoveDirectory(const char* pathName) {
  const PosixPath path(pathName);
  if (!path.ok()) return 0;
  if (::rmdir(path.c_str()) != 0) {
    // ENOTDIR can concern the last name or a part before it. If stat finds the path, the last name
    // is what isn't a folder, giving 267; for "file.txt/sub" stat fails too, and its errno gives
    // 3.
    if (errno == ENOTDIR) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) return fail(ERROR_DIRECTORY);
    }
    return failErrno(path.c_str());
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Follows links, so a link reports its target's attributes and a dangling one fails. Read-only
// means that no write bit is set for anyone, not that the caller lacks access: mode 0644 gives
// FILE_ATTRIBUTE_NORMAL, 0444 gives FILE_ATTRIBUTE_READONLY.
DWORD GetFileAttributes(const char* pathName) {
  PosixPath path(pathName);
  if (!path.ok()) return INVALID_FILE_ATTRIBUTES;
  // A trailing separator is ignored, as Windows does.
  path.dropTrailingSeparators();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    setLastErrorFromErrno(path.c_str());
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
  SetLastError(ERROR_SUCCESS);
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Tries up to two shortened patterns before the full one. "*.*" without its last two characters is
// "*", which accepts "README"; "*." accepts "README" but not "a.txt", because that has a dot. A
// null argument matches nothing.
bool matchWildcard(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  const char* end = pattern + std::strlen(pattern);
  // A trailing ".*" may match nothing ("*.*" lists names without a dot), and
  // a trailing '.' stands for "no extension".
  if (end - pattern >= 2 && end[-2] == '.' && end[-1] == '*' && globMatch(pattern, end - 2, name))
    return true;
  if (end > pattern && end[-1] == '.' && !std::strchr(name, '.') && globMatch(pattern, end - 1, name))
    return true;
  return globMatch(pattern, end, name);
}

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
  const PosixPath path(pattern);
  if (!path.ok()) return INVALID_HANDLE_VALUE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const char* text = path.c_str();
  const char* slash = std::strrchr(text, '/');
  auto* state = new FindState;
  if (slash) state->folder.assign(text, size_t(slash - text) + 1);
  state->pattern = slash ? slash + 1 : text;
  const std::string folder = state->folder.empty() ? std::string(".") : state->folder;

  const auto folderMissing = [&]() {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  };
  // Frees the state but not an open stream, so the path that has one closes it first.
  const auto giveUp = [&](DWORD code) {
    delete state;
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };

  if (state->pattern.empty()) return giveUp(folderMissing() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
  if (!hasWildcard(state->pattern.c_str())) {
    // A plain name is looked up directly instead of scanning the folder.
    struct stat st {};
    // lstat, so that a dangling link is still found, as it would be in a folder scan.
    if (::lstat(text, &st) != 0) return giveUp(folderMissing() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    fillFindData(text, state->pattern.c_str(), data);
    state->literal = true;
    SetLastError(ERROR_SUCCESS);
    return static_cast<HANDLE>(state);
  }
  state->dir = ::opendir(folder.c_str());
  if (!state->dir) {
    const int err = errno;
    return giveUp(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorFromErrno(err));
  }
  if (!nextMatch(state, data)) {
    ::closedir(state->dir);
    return giveUp(ERROR_FILE_NOT_FOUND);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<HANDLE>(state);
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return fail(ERROR_INVALID_HANDLE);
  auto* state = static_cast<FindState*>(find);
  // A literal search must stop here, as it has no stream for nextMatch to read.
  if (state->literal || !nextMatch(state, data)) return fail(ERROR_NO_MORE_FILES);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  auto* state = static_cast<FindState*>(find);
  // A literal search never opened a stream. The handle is dangling after this call and must not be
  // used again.
  if (state->dir) ::closedir(state->dir);
  delete state;
  return 1;
}

// Works on the text alone, apart from asking for the current folder: the path need not exist,
// links are not resolved, and the result uses '/'. In "/home", the name "a\..\b" becomes
// "/home/b". Returns 0 on failure, otherwise what `answer` returns.
DWORD GetFullPathName(const char* pathName, DWORD size, char* buffer, char** filePart) {
  const PosixPath path(pathName);
  if (!path.ok()) return 0;
  std::string s = path.c_str();
  size_t root;
  if (s[0] == '/') {
    // Exactly two leading slashes form a root of their own, so "//server/x" keeps both; one slash,
    // or three and more, count as the plain root.
    root = s.size() > 1 && s[1] == '/' && (s.size() == 2 || s[2] != '/') ? 2 : 1;
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    s.insert(2, "/");
    root = 3;
  } else {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return DWORD(failErrno(nullptr));
    std::string base = cwd;
    if (base.back() != '/') base += '/';
    s = base + s;
    root = 1;
  }
  // Collapse runs of separators behind the root.
  std::string collapsed = s.substr(0, root);
  for (size_t i = root; i < s.size(); ++i)
    if (!(s[i] == '/' && collapsed.back() == '/')) collapsed += s[i];
  SetLastError(ERROR_SUCCESS);
  return answer(resolveDots(collapsed, root), size, buffer, filePart);
}

DWORD GetTempPath(DWORD size, char* buffer) {
  std::string dir = "/tmp";
  // TMPDIR counts only if it names an existing folder; when it is unset, empty or something else,
  // "/tmp" is used.
  if (const char* env = std::getenv("TMPDIR"); env && *env) {
    struct stat st {};
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
  }
  for (char& c : dir)
    if (c == '\\') c = '/';
  // The result ends in a separator, so callers can append a file name directly. The default
  // "/tmp/" needs a buffer of 6 bytes.
  if (dir.back() != '/') dir += '/';
  SetLastError(ERROR_SUCCESS);
  return answer(dir, size, buffer, nullptr);
}

}  // namespace win32
