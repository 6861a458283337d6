/*
 * Keeps one Win32-style error code per thread and translates errno values into such codes, and
 * codes into English texts. After a failed POSIX call, setLastErrorFromErrno maps errno through
 * errorFromErrno and stores the result, which GetLastError hands back later and systemMessage can
 * put into words. Both translations are switches with a fallback for values they don't list. Of
 * the errno cases, ENOENT alone may touch the file system, to see whether the parent folder
 * exists.
 */
#include "platform/win32/win32_error.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace win32 {
namespace {
// Each thread has its own copy, starting at 0, so a failure on one thread can't replace the code
// another is about to read.
thread_local DWORD t_lastError = 0;

// The parent folder of a path given with either separator; "" for none.
std::string parentOf(const std::string& path) {
  // Trailing separators are removed first, otherwise "a/b/" would give "a/b" instead of "a". A
  // lone "/" stays because the loop stops at one character.
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t cut = p.find_last_of("/\\");
  // A bare name such as "x.txt" belongs to the current folder, so "." gives errorFromErrno a
  // folder to check.
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return p.substr(0, cut);
}

// Follows symbolic links, so a link to a folder counts as one; a failing stat gives false. The
// call may change errno, which doesn't disturb errorFromErrno because that works on the copy in
// `err`.
bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD errorFromErrno(int err, const char* path) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
      // For "/data/x.txt" the folder "/data" is checked. A null or empty path skips the check and
      // gives 2.
      if (path && *path && !isDirectory(parentOf(path))) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD setLastErrorFromErrno(const char* path) {
  // errno is read before the folder check can overwrite it. Callers must come here straight after
  // the failure, with no other library call in between.
  const DWORD code = errorFromErrno(errno, path);
  SetLastError(code);
  return code;
}

std::string systemMessage(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_SAME_DEVICE: return "The system cannot move the file to a different disk drive.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    case ERROR_WRITE_PROTECT: return "The media is write protected.";
    case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
    case ERROR_BUFFER_OVERFLOW: return "The file name is too long.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_NEGATIVE_SEEK: return "An attempt was made to move the file pointer before the beginning of the file.";
    case ERROR_BAD_PATHNAME: return "The specified path is invalid.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_ENVVAR_NOT_FOUND: return "The system could not find the environment option that was entered.";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
    case ERROR_DIRECTORY: return "The directory name is invalid.";
    case ERROR_IO_DEVICE: return "The request could not be performed because of an I/O device error.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    case ERROR_BAD_EXE_FORMAT: return "%1 is not a valid Win32 application.";
    default: {
      // The longest result, "Unknown error (0xffffffff)", is 26 characters plus the terminator, so
      // it fits. Code 5000 gives "Unknown error (0x1388)".
      char buf[48];
      std::snprintf(buf, sizeof buf, "Unknown error (0x%x)", code);
      return buf;
    }
  }
}

}  // namespace win32
