#pragma once
// System queries on Linux: the computer name (gethostname), physical memory
// (sysinfo and /proc/meminfo), process and module paths (/proc/<pid>/exe and
// the dynamic loader's link map), and environment variables (getenv/setenv).
// Text is UTF-8. Failures set the thread's last error as Windows does.
#include <cstdint>

#include "platform/win32/win32_dll.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_sync.h"

namespace win32 {

using DWORDLONG = uint64_t;

// The host name. `size` is the buffer size in bytes; on success it becomes
// the length without the terminator. A buffer that is too small fails with
// ERROR_BUFFER_OVERFLOW and `size` becomes the size needed with the terminator.
BOOL GetComputerName(char* buffer, DWORD* size);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;  // physical memory plus swap
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;  // the user address space
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// A handle to another process (close it with CloseHandle). Fails with
// ERROR_INVALID_PARAMETER when no such process exists and ERROR_ACCESS_DENIED
// when PROCESS_VM_READ is asked for a process this one may not inspect.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);

// The executable path of a process (`module` must be null: the main module),
// from a handle of OpenProcess or GetCurrentProcess(). Answers the length
// copied without the terminator; a name that does not fit is cut to size - 1
// bytes, terminated, and `size` is answered with ERROR_INSUFFICIENT_BUFFER.
// 0 on failure.
DWORD K32GetModuleFileNameEx(HANDLE process, HMODULE module, char* buffer, DWORD size);

// The file of a loaded library (a handle of LoadLibraryEx), or of the
// executable for a null module. Answers as K32GetModuleFileNameEx.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);

// The value of an environment variable: its length without the terminator
// when it fits, else the size needed with the terminator (nothing written).
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set; 0 with
// ERROR_SUCCESS when it is set to an empty value.
DWORD GetEnvironmentVariable(const char* name, char* buffer, DWORD size);
// Sets a variable; a null value removes it.
BOOL SetEnvironmentVariable(const char* name, const char* value);

}  // namespace win32
