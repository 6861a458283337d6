/*
 * Wraps path-based file calls so that callers get an ErrorCode or a plain status value. Creating
 * paths, deleting and moving go through the win32 layer and report GetLastError codes, while
 * removing folders, changing permissions and reading stats pass the path through CPath, call POSIX
 * directly and report errno values. The makers of temporary names draw from a fresh NameGenerator
 * and claim a name by exclusive creation instead of testing for it first. Process-wide state is
 * limited to the cached temporary folder and the atomic observer pointer that fileExists reads.
 */
#include "utils/core/file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/win32/win32_dll.h"
#include "platform/win32/win32_file.h"

namespace ZUtils {
namespace {

inline bool isSep(char c) { return c == '/' || c == '\\'; }

// A path for the C library calls: '\\' read as a separator, '/' written.
class CPath {
 public:
  explicit CPath(const char* path) {
    size_t n = 0;
    // Stops one short of the buffer to leave room for the terminator: 4095 characters fit, and
    // with 4096 path[n] is still non-zero afterwards, which is how m_ok notices the cut.
    for (; path[n] && n + 1 < sizeof m_buf; ++n) m_buf[n] = path[n] == '\\' ? '/' : path[n];
    m_buf[n] = 0;
    m_ok = !path[n];
  }
  // False when the path did not fit (the call then fails with ENAMETOOLONG).
  bool ok() const { return m_ok; }
  const char* c_str() const { return m_buf; }

 private:
  char m_buf[4096];
  bool m_ok;
};

ErrorCode errnoError(const char* where, int err) {
  return ErrorCode(where, err, "%s", getErrnoString(err).ptr());
}

// The generator of the temporary names. Its seed comes from the kernel's
// random source, so names cannot be guessed from the clock.
struct NameGenerator {
  uint64_t x;

  NameGenerator() {
    uint64_t seed = 0;
    // GRND_NONBLOCK avoids waiting for the kernel's pool early in boot. A failed or short read
    // falls back to clock, process id and a stack address mixed together.
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed)) {
      seed = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
             (uint64_t(::getpid()) << 32) ^ uint64_t(reinterpret_cast<uintptr_t>(&seed));
    }
    x = seed ^ 0x38ECAC5FB3251675ULL;
    advance();
    x *= 0x6A5D39EAE116586DULL;
  }
  uint64_t advance() {
    // An xorshift step. Each line is reversible, so a non-zero state never turns into zero, a
    // value the generator could not leave again.
    x ^= x >> 20;
    x ^= x << 41;
    x ^= x >> 5;
    return x;
  }
};

// mkdir with owner-only rights; answers 0 or the Win32 code.
win32::DWORD makePrivateDirectory(const char* name) {
  const CPath path(name);
  if (!path.ok()) return win32::ERROR_FILENAME_EXCED_RANGE;
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  // For mkdir, ENOENT means a missing parent, hence the path code. makeTempDirectory compares the
  // answer only with 0, so the exact code does not steer its retries.
  return errno == ENOENT ? win32::ERROR_PATH_NOT_FOUND : win32::errorFromErrno(errno, path.c_str());
}

struct TempDirectoryCache {
  char text[1041] = {};

  TempDirectoryCache() {
    const win32::DWORD needed = win32::GetTempPath(0, nullptr);
    if (needed > 0) {
      std::string buf(needed, '\0');
      // The first answer counts the terminator and the second does not, so "/tmp/" gives 6 and
      // then 5. A mismatch or a text too long for the cache leaves it empty, and the fallback
      // below applies.
      if (win32::GetTempPath(needed, buf.data()) == needed - 1 && std::strlen(buf.c_str()) < sizeof text - 1)
        std::memcpy(text, buf.c_str(), needed);
    }
    if (!text[0]) std::memcpy(text, "/tmp/", 6);
  }
};

}  // namespace

ErrorCode createPath(const char* path) {
  static constexpr const char* kWhere = "createPathImpl";
  if (!path || !*path) return ErrorCode(kWhere, -1, "Empty string argument");
  char buf[1024];
  const size_t len = std::strlen(path);
  if (len >= win32::MAX_PATH) return ErrorCode(kWhere, -1, "Path length exceeds MAX_PATH");
  for (size_t i = 0; i <= len; ++i) buf[i] = path[i] == '\\' ? '/' : path[i];

  // Skip the root: "C:/", or "//server" of a network share, then separators.
  size_t i = 0;
  // For "C:/a" the walk starts at "a", for "//server/share" at "share". A path that is only a root
  // leaves nothing to walk and succeeds without a query.
  if (len >= 3 && buf[1] == ':' && buf[2] == '/') {
    i = 2;
  } else if (buf[0] == '/' && buf[1] == '/') {
    i = 2;
    while (buf[i] && buf[i] != '/') ++i;
  }
  while (buf[i] == '/') ++i;

  char failedPrefix[1024] = {};
  win32::DWORD failedCode = 0;
  for (; i < len; ++i) {
    // Work is done at each separator and at the last character: "a/b" is tried as "a/" and then as
    // "a/b". Parents therefore come before their children.
    if (buf[i] != '/' && i != len - 1) continue;
    const char saved = buf[i + 1];
    buf[i + 1] = 0;
    bool fine = false;
    const win32::DWORD attributes = win32::GetFileAttributes(buf);
    if (attributes != win32::INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & win32::FILE_ATTRIBUTE_DIRECTORY))
        return ErrorCode(kWhere, int(win32::ERROR_ALREADY_EXISTS),
                         "%s already exists, but is not a valid directory", buf);
      fine = true;
    } else if (win32::CreateDirectory(buf, nullptr)) {
      fine = true;
    } else {
      const win32::DWORD code = win32::GetLastError();
      // The folder may have appeared between the attribute query and the creation, for instance
      // from another process, so "already exists" counts as success.
      if (code == 0 || code == win32::ERROR_ALREADY_EXISTS) {
        // The first failure of a run is kept, since the ones after it are usually its
        // consequences. The copy takes i + 1 characters and the terminator.
        fine = true;
      } else if (!failedCode) {
        failedCode = code;
        std::memcpy(failedPrefix, buf, i + 2);
      }
    }
    // A component that can be had clears an earlier failure (a share root or
    // a protected folder in the middle of the path).
    if (fine) failedCode = 0;
    buf[i + 1] = saved;
  }
  // Still set only when no component after the failed one could be had, so the last component is
  // missing too.
  if (failedCode)
    return ErrorCode(kWhere, int(failedCode), "%s %s", failedPrefix, getSystemErrorString(failedCode).ptr());
  return ErrorCode();
}

ErrorCode deleteFile(const char* path) {
  if (win32::DeleteFile(path)) return ErrorCode();
  const win32::DWORD code = win32::GetLastError();
  // Only this code counts as success; any other one, path-not-found included, is reported.
  if (code == win32::ERROR_FILE_NOT_FOUND) return ErrorCode();
  return ErrorCode("deleteFileImpl", int(code), "%s", getSystemErrorString(code).ptr());
}

ErrorCode moveFile(const char* from, const char* to) {
  if (win32::MoveFileEx(from, to, win32::MOVEFILE_REPLACE_EXISTING)) return ErrorCode();
  const win32::DWORD code = win32::GetLastError();
  return ErrorCode("ZUtils::moveFile", int(code), "%s %s", from ? from : "",
                   getSystemErrorString(code).ptr());
}

ErrorCode removeDirectory(const char* path) {
  static constexpr const char* kWhere = "ZUtils::removeDirectory";
  if (!path || !*path) return ErrorCode(kWhere, -1, "Empty string argument");
  const CPath p(path);
  if (!p.ok()) return errnoError(kWhere, ENAMETOOLONG);
  if (::rmdir(p.c_str()) != 0) return errnoError(kWhere, errno);
  return ErrorCode();
}

ErrorCode setPathRWByAll(const char* path) {
  static constexpr const char* kWhere = "ZUtils::setPathRWByAll";
  if (!path || !*path) return ErrorCode(kWhere, -1, "Empty string argument");
  const CPath p(path);
  if (!p.ok()) return errnoError(kWhere, ENAMETOOLONG);
  // The owner's read and write bits are added; the other bits stay, so that
  // folders keep their search permission.
  struct stat st {};
  // The mask drops the file type that st_mode also carries but keeps the special bits: 0100444
  // becomes 0644.
  if (::stat(p.c_str(), &st) != 0 || ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
    return errnoError(kWhere, errno);
  return ErrorCode();
}

namespace {
// The release store pairs with the acquire load in fileExists, so data the installer prepared
// beforehand is visible to the observer on another thread.
std::atomic<FileExistsObserver> fileExistsObserver{nullptr};
}  // namespace

void setFileExistsObserverForTesting(FileExistsObserver observer) {
  fileExistsObserver.store(observer, std::memory_order_release);
}

bool fileExists(const char* path) {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  if (const FileExistsObserver observer = fileExistsObserver.load(std::memory_order_acquire)) observer(path);
  return win32::GetFileAttributes(path) != win32::INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const char* path) {
  const win32::DWORD attributes = win32::GetFileAttributes(path);
  return attributes != win32::INVALID_FILE_ATTRIBUTES && (attributes & win32::FILE_ATTRIBUTE_DIRECTORY);
}

int getFileStat(FileStat& out, const char* path) {
  if (!path) return EINVAL;
  const CPath p(path);
  if (!p.ok()) return ENAMETOOLONG;
  struct statx st {};
  // Relative paths start at the working directory, and with flags 0 a symbolic link is followed,
  // so the values describe its target. A failure with errno 0 becomes EINVAL, because 0 would read
  // as success.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return errno ? errno : EINVAL;
  out.size = int64_t(st.stx_size);
  out.modificationTime = st.stx_mtime.tv_sec;
  out.accessTime = st.stx_atime.tv_sec;
  // The birth time where the file system keeps one, else the change time.
  out.creationTime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
  return 0;
}

int64_t getFileSize(const char* path) {
  FileStat st{};
  if (!path || !*path || getFileStat(st, path) != 0) return -1;
  return st.size;
}

// A failed query and a file dated exactly 1970-01-01 00:00 UTC both answer 0; getFileStat tells
// them apart.
int64_t getFileModificationTime(const char* path) {
  FileStat st{};
  if (!path || !*path || getFileStat(st, path) != 0) return 0;
  return st.modificationTime;
}

const char* getTempDirectory() {
  static const TempDirectoryCache cache;  // filled once, safely from any thread
  return cache.text;
}

int makeTempFileName(CharString& out) { return makeTempDirectory(out, nullptr); }

int makeTempDirectory(CharString& out, const char* prefix) {
  out.reset();
  char base[260];
  if (prefix) {
    std::snprintf(base, sizeof base, "%s", prefix);
  } else {
    std::snprintf(base, sizeof base, "%smorva_tmp_", getTempDirectory());
  }
  // The folder the names go into must exist; it may be shared.
  size_t cut = 0;
  for (size_t i = 0; base[i]; ++i)
    if (isSep(base[i])) cut = i;
  // The parent excludes the separator: "/tmp/morva_tmp_" has cut 4 and gives "/tmp". A cut of 0
  // means no separator or only the leading one, so there is nothing to create.
  if (cut > 0) {
    const std::string parent(base, cut);
    if (createPath(parent.c_str())) return -1;
  }
  NameGenerator gen;
  char name[320];
  // Every failure is retried, not just a taken name. The pauses grow from 0 to 90 ms, so giving up
  // takes at least 450 ms.
  for (int k = 0; k < 10; ++k) {
    const uint64_t x = gen.advance();
    // The shift leaves 31 random bits, at most ten digits. With up to 259 characters of base, ten
    // of seconds and the underscore, the name fits its 320 bytes.
    std::snprintf(name, sizeof name, "%s%u_%u", base, uint32_t(std::time(nullptr)), uint32_t(x >> 33));
    // Created exclusively: an existing folder (or anything else by that name)
    // is never taken over.
    if (makePrivateDirectory(name) == 0) {
      out = name;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * k));
  }
  return -1;
}

ErrorCode makeUniqueTempFile(CharString& out, const char* folder, const char* suffix) {
  static constexpr const char* kWhere = "ZUtils::makeUniqueTempFile";
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  out.reset();
  if (!folder) folder = "";
  if (!suffix) suffix = "";
  const size_t folderLen = std::strlen(folder);
  // The folder is joined as it stands, so it must bring its own trailing separator. The X's only
  // reserve the seven places that each attempt overwrites.
  std::string name = std::string(folder) + "XXXXXXX" + suffix;
  NameGenerator gen;
  win32::DWORD code = 0;
  for (int attempt = 0; attempt < 280000; ++attempt) {
    uint64_t v = gen.advance() * 0x6A5D39EAE116586DULL;
    // Base-36 digits, lowest first: a v of 37 would give "bbaaaaa".
    for (size_t d = 0; d < 7; ++d, v /= 36) name[folderLen + d] = kAlphabet[v % 36];
    // CREATE_NEW makes the test and the creation one step, so two processes cannot both get a
    // name. The handle is closed at once and the empty file keeps the name reserved.
    win32::HANDLE h = win32::CreateFile(name.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                        win32::CREATE_NEW, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != win32::INVALID_HANDLE_VALUE) {
      win32::CloseHandle(h);
      out = name.c_str();
      return ErrorCode();
    }
    code = win32::GetLastError();
    // Only a name that is taken is worth another try; a missing or closed
    // folder fails at once.
    if (code != win32::ERROR_FILE_EXISTS && code != win32::ERROR_ALREADY_EXISTS) break;
  }
  // Reached after a break or when the attempts run out; name and code belong to the last try, and
  // out is still empty from the reset.
  return ErrorCode(kWhere, int(code), "%s %s", name.c_str(), getSystemErrorString(code).ptr());
}

bool freeLibrary(void* handle) { return win32::FreeLibrary(static_cast<win32::HMODULE>(handle)) != 0; }

}  // namespace ZUtils
