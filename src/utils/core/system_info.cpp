/*
 * Answers questions about the machine and its processes, mostly through the win32 layer, and
 * writes text into buffers the caller supplies. The functions keep no state between calls and need
 * no order; getModuleDirectory builds on getModuleFileName, the others stand alone. A system text
 * that does not fit is refused whole, and only the fallback temporary path may be cut.
 */
#include "utils/core/system_info.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/win32/win32_file.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_thread.h"

namespace ZUtils {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Used when the system names no temporary folder.
constexpr char kFallbackTempPath[] = "/tmp";

}  // namespace

int32_t getComputerName(char* out, uint32_t* size) {
  if (!size) return -1;
  win32::DWORD n = *size;
  if (!out || n == 0 || !win32::GetComputerName(out, &n)) {
    *size = 0;
    return -1;
  }
  // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
  // accept.
  for (char* p = out; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  *size = n + 1;  // the stored byte count, terminator included
  return 0;
}

int32_t getTotalMemoryMB() {
  win32::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!win32::GlobalMemoryStatusEx(&status)) return 0;
  const uint64_t mb = status.ullTotalPhys >> 20;
  // Adding 15 and clearing the low four bits rounds up: 16300 becomes 16304, and 16304 stays.
  return int32_t((mb + 15) & ~uint64_t(15));
}

bool getModuleFileName(char* out, int32_t size, uint32_t processId) {
  if (!out || size < 1) return false;
  out[0] = 0;
  win32::HANDLE process = win32::GetCurrentProcess();
  if (processId != 0) {
    process = win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION | win32::PROCESS_VM_READ, 0, processId);
    if (!process) return false;
  }
  const win32::DWORD n = win32::K32GetModuleFileNameEx(process, nullptr, out, win32::DWORD(size));
  // GetCurrentProcess gives a pseudo handle that needs no closing, so only an opened handle is
  // closed.
  if (processId != 0) win32::CloseHandle(process);
  // A cut name would name another file.
  if (n == 0 || n >= win32::DWORD(size)) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool getModuleDirectory(char* out, int32_t size) {
  if (!getModuleFileName(out, size, 0)) return false;
  const int32_t length = int32_t(std::strlen(out));
  int32_t i = length - 1;
  while (i >= 1 && !isSeparator(out[i])) --i;
  // "C:\bin\app.exe" is cut to "C:\bin\"; for "/app" the scan stops at index 0 and the else branch
  // leaves "/".
  if (i >= 1) {
    out[i + 1] = 0;
  } else if (length > 0) {
    out[1] = 0;
  }
  return true;
}

void getTempPath(char* out, int32_t size) {
  if (!out || size < 1) return;
  bool ok = false;
  const win32::DWORD needed = win32::GetTempPath(0, nullptr);
  if (needed > 0) {
    char stackBuffer[1024];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    if (needed > sizeof stackBuffer) {
      heapBuffer.reset(new char[needed]);
      buffer = heapBuffer.get();
    }
    win32::DWORD n = win32::GetTempPath(needed, buffer);
    // The sizing call counts the terminator and this one does not, so n >= needed means the path
    // grew between the calls and was not stored.
    if (n > 0 && n < needed) {
      while (n > 1 && isSeparator(buffer[n - 1])) --n;
      // A folder that does not fit whole is not taken: cut, it names another.
      if (n < win32::DWORD(size)) {
        std::memcpy(out, buffer, n);
        out[n] = 0;
        ok = true;
      }
    }
  }
  if (!ok) {
    const size_t n = std::min(sizeof kFallbackTempPath - 1, size_t(size - 1));
    std::memcpy(out, kFallbackTempPath, n);
    out[n] = 0;
  }
}

void releaseFreedHeapPages() { malloc_trim(0); }

}  // namespace ZUtils
