/*
 * Lists process ids by scanning /proc and derives a process's short name from the full path of its
 * executable. The two calls share no state: a caller takes an id from the list, opens a handle for
 * it elsewhere and passes that handle to the name call.
 */
#include "platform/win32/win32_process.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/win32_wide_text.h"

namespace win32 {

namespace {

// A decimal process id, or 0 for any other entry name.
DWORD processIdOf(const char* name) {
  // Wider than the result, so the range check sees a value past 32 bits before it could wrap.
  uint64_t id = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    id = id * 10 + uint64_t(*p - '0');
    if (id > 0xFFFFFFFFu) return 0;
  }
  return DWORD(id);
}

}  // namespace

BOOL K32EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytesReturned) {
  if (!ids || !bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return 0;
  }
  // Rounds down to whole ids: 10 bytes hold 2.
  const DWORD capacity = bytes / DWORD(sizeof(DWORD));
  DWORD count = 0;
  // readdir on a stream of its own is safe beside other threads' streams.
  while (count < capacity) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (const DWORD id = processIdOf(entry->d_name)) ids[count++] = id;
  }
  ::closedir(dir);
  *bytesReturned = count * DWORD(sizeof(DWORD));
  return 1;
}

DWORD K32GetModuleBaseNameW(HANDLE process, HMODULE module, char16_t* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The full path first, grown until it fits.
  std::string path(256, '\0');
  for (;;) {
    const DWORD n = K32GetModuleFileNameEx(process, module, path.data(), DWORD(path.size()));
    if (n == 0) return 0;
    // In the 256-byte string an answer of 255 may be a cut path, so it is asked for again with
    // 512; 254 is accepted.
    if (n + 1 < path.size()) {
      path.resize(n);
      break;
    }
    path.assign(path.size() * 2, '\0');
  }
  const size_t slash = path.find_last_of('/');
  const std::u16string name = utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  const DWORD copied = DWORD(name.size() < size_t(size) ? name.size() : size_t(size) - 1);
  std::memcpy(buffer, name.data(), copied * sizeof(char16_t));
  buffer[copied] = u'\0';
  return copied;
}

}  // namespace win32
