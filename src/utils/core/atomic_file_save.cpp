#include "utils/core/atomic_file_save.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace ZUtils {

namespace {

constexpr const char* kWhere = "ZUtils::AtomicFileSave";
constexpr const char* kSuffix = ".tmp";
// Of the target's name, at most this many bytes go into the temporary's.
constexpr size_t kKeptNameBytes = 200;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where the path's symbolic links lead, hop by hop.
std::string linkTarget(const std::string& path) {
  std::string file = path;
  char target[PATH_MAX];
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const ssize_t n = ::readlink(file.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) == sizeof target) break;
    const std::string next(target, size_t(n));
    file = next[0] == '/' ? next : folderOf(file) + next;
  }
  return file;
}

// The digits of text[begin, end) as a number; -1 when they are not digits.
long digitsValue(const std::string& text, size_t begin, size_t end) {
  if (begin >= end || end - begin > 9) return -1;
  long value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The kinds of file the program saves, by extension (any case): projects,
// the preferences, the downloaded lists, images of every writer, render
// images, meshes, exported scenes and videos. A name without an extension, or with a frame
// number for one, is an image of a job's output too.
bool isSavedKind(const std::string& target) {
  static const char* const kExtensions[] = {"solvane", "ini", "json", "png", "jpg",  "jpeg", "exr",
                                            "tif",     "tiff", "bmp", "tga", "hdr",  "sgi",  "rgb",
                                            "pic",     "zvimg", "zvmesh", "zvscene", "mp4", "mkv"};
  const size_t dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0) return true;
  const std::string extension = target.substr(dot + 1);
  if (extension.empty()) return false;
  if (extension.find_first_not_of("0123456789") == std::string::npos) return true;
  for (const char* known : kExtensions)
    if (::strcasecmp(extension.c_str(), known) == 0) return true;
  return false;
}

}  // namespace

SaveTemporaryName parseSaveTemporaryName(const std::string& name) {
  const size_t prefix = std::strlen(kSaveTemporaryPrefix), suffix = std::strlen(kSuffix);
  SaveTemporaryName parsed;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kSaveTemporaryPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return parsed;
  const size_t pidEnd = name.find('.', prefix);
  if (pidEnd == std::string::npos) return parsed;
  const size_t serialEnd = name.find('.', pidEnd + 1);
  const size_t end = name.size() - suffix;
  if (serialEnd == std::string::npos || serialEnd + 1 >= end) return parsed;
  const long pid = digitsValue(name, prefix, pidEnd);
  if (pid <= 0 || digitsValue(name, pidEnd + 1, serialEnd) < 0) return parsed;
  parsed.pid = pid;
  parsed.target = name.substr(serialEnd + 1, end - serialEnd - 1);
  return parsed;
}

namespace {

// When the process started, in seconds since 1970; -1 when unknown.
double processStart(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The fields after the parenthesised name; the start is the 22nd field.
  const char* at = std::strrchr(text, ')');
  for (int field = 2; at && field < 22; ++field) at = std::strchr(at + 1, ' ');
  if (!at) return -1;
  const double ticks = std::strtod(at + 1, nullptr);
  static const double boot = [] {
    double seconds = -1;
    if (std::FILE* stat = std::fopen("/proc/stat", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, stat))
        if (std::strncmp(line, "btime ", 6) == 0) seconds = std::strtod(line + 6, nullptr);
      std::fclose(stat);
    }
    return seconds;
  }();
  const long hz = ::sysconf(_SC_CLK_TCK);
  return boot < 0 || hz <= 0 ? -1 : boot + ticks / double(hz);
}

// Whether the save that last wrote at `modified` may still run: its process
// lives and started before that write (a process id is reused quickly on a
// busy machine).
bool saveMayRun(long pid, time_t modified) {
  if (pid <= 0 || pid == long(::getpid())) return true;
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
  const double started = processStart(pid);
  return started < 0 || started <= double(modified) + 1.0;
}

// The first save into a folder in this process sweeps it: a save per frame
// of a long sequence would otherwise read the whole folder every frame. A
// forked child is a process of its own and sweeps again.
void sweepFolderOnce(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> swept;
  static pid_t sweeper = 0;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (sweeper != ::getpid()) {
      swept.clear();
      sweeper = ::getpid();
    }
    if (!swept.insert(folder).second) return;
  }
  (void)removeStaleSaveTemporaries(folder.c_str());
}

int closeChecked(int& fd) {
  const int r = ::close(fd);
  fd = -1;
  // Linux releases the descriptor even when close reports an error.
  return r != 0 && errno != EINTR ? errno : 0;
}

}  // namespace

AtomicFileSave::AtomicFileSave(const char* target) : m_path(target ? target : "") {
  if (m_path.empty()) {
    m_error = ENOENT;
    return;
  }
  m_target = linkTarget(m_path);
  struct stat st;
  if (::stat(m_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    m_inPlace = true;
    m_temporary = m_target;
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (m_fd < 0) m_error = errno;
    return;
  }
  const std::string folder = folderOf(m_target);
  sweepFolderOnce(folder.empty() ? "." : folder);
  static std::atomic<unsigned> serial{0};
  // A name of the largest length still leaves room for the rest; its end
  // keeps the extension, which tells the sweep the file's kind.
  std::string name = m_target.substr(folder.size());
  if (name.size() > kKeptNameBytes) {
    size_t cut = name.size() - kKeptNameBytes;
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
    name = name.substr(cut);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char head[48];
    std::snprintf(head, sizeof head, "%s%d.%u.", kSaveTemporaryPrefix, int(::getpid()), serial.fetch_add(1));
    m_temporary = folder + head + name + kSuffix;
    // Created as fopen would (0666 less the umask); the commit gives it the
    // old file's mode.
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0 || errno != EEXIST) break;
  }
  if (m_fd < 0) {
    m_error = errno ? errno : EEXIST;
    m_temporary.clear();
  }
}

AtomicFileSave::~AtomicFileSave() {
  if (!m_done) abandon();
}

bool AtomicFileSave::write(const void* data, size_t size) {
  if (m_fd < 0 && m_error == 0) m_error = EBADF;
  if (m_error != 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_error = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

void AtomicFileSave::fail(int error) {
  if (m_error == 0) m_error = error ? error : EIO;
}

int AtomicFileSave::probeSpace() const {
  if (m_fd < 0 || m_inPlace) return 0;
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return errno;
  const char byte = 0;
  if (::pwrite(m_fd, &byte, 1, st.st_size) != 1) return errno ? errno : ENOSPC;
  (void)::ftruncate(m_fd, st.st_size);
  return 0;
}

ErrorCode AtomicFileSave::commit() {
  if (m_done) return ErrorCode(kWhere, EINVAL, "The save of %s ended already", m_path.c_str());
  if (m_fd < 0 || m_error != 0) {
    ErrorCode error = failure(kWhere);
    abandon();
    return error;
  }
  m_done = true;
  if (m_inPlace) {
    // Devices and pipes need no sync.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) m_error = errno;
    if (const int e = closeChecked(m_fd); e && !m_error) m_error = e;
    return m_error ? failure(kWhere) : ErrorCode();
  }
  struct stat old;
  if (::stat(m_target.c_str(), &old) == 0) {
    // Owner first: a change of owner clears the set-id bits that the mode
    // then puts back. Another owner is the superuser's to give; a user may
    // still give a group of their own.
    if (::fchown(m_fd, old.st_uid, old.st_gid) != 0) (void)::fchown(m_fd, uid_t(-1), old.st_gid);
    if (::fchmod(m_fd, old.st_mode & 07777) != 0) m_error = errno;
  }
  if (!m_error && ::fsync(m_fd) != 0) m_error = errno;
  if (const int e = closeChecked(m_fd); e && !m_error) m_error = e;
  if (!m_error && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) m_error = errno;
  if (m_error) {
    ::unlink(m_temporary.c_str());
    return failure(kWhere);
  }
  // The new name lasts once the folder is synced; a folder that cannot be
  // synced (some network file systems) still holds the complete file.
  const std::string folder = folderOf(m_target);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ErrorCode();
}

void AtomicFileSave::abandon() {
  if (m_done) return;
  m_done = true;
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_inPlace && !m_temporary.empty()) ::unlink(m_temporary.c_str());
}

ErrorCode AtomicFileSave::failure(const char* where) const {
  const int error = m_error ? m_error : EIO;
  return ErrorCode(where, error, "Failed to write file %s: %s", m_path.c_str(), std::strerror(error));
}

ErrorCode saveThroughTemporary(const char* target, const std::function<ErrorCode(const char* path)>& write,
                               const std::function<ErrorCode(int error)>& openError) {
  AtomicFileSave save(target);
  if (!save.isOpen())
    return openError ? openError(save.error() ? save.error() : EIO) : save.failure("ZUtils::saveThroughTemporary");
  ErrorCode error = write(save.temporaryPath());
  if (!error) return save.commit();
  if (const int reason = save.probeSpace())
    error.push("ZUtils::saveThroughTemporary", error.code(), "%s", std::strerror(reason));
  save.abandon();
  return error;
}

ErrorCode saveFileContents(const char* target, const void* data, size_t size) {
  AtomicFileSave save(target);
  if (!save.isOpen() || !save.write(data, size)) return save.failure("ZUtils::saveFileContents");
  return save.commit();
}

int removeStaleSaveTemporaries(const char* folder, bool anyKind) {
  DIR* dir = ::opendir(folder && *folder ? folder : ".");
  if (!dir) return 0;
  const std::string base = folder && *folder ? std::string(folder) : std::string(".");
  const std::string prefix = base.back() == '/' ? base : base + "/";
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const SaveTemporaryName parsed = parseSaveTemporaryName(name);
    if (parsed.pid <= 0 || (!anyKind && !isSavedKind(parsed.target))) continue;
    const long pid = parsed.pid;
    const std::string path = prefix + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A temporary takes the old file's owner just before its rename, so the
    // superuser's saves leave temporaries of other owners.
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) continue;
    if (saveMayRun(pid, st.st_mtime)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace ZUtils
