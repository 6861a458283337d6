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
using BYTE = uint8_t;
using UINT = uint32_t;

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

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
};
inline constexpr BYTE BATTERY_FLAG_NO_BATTERY = 128;
inline constexpr BYTE BATTERY_FLAG_UNKNOWN = 255;

// The kernel's power-supply class; tests point it at a folder of their own.
extern const char* powerSupplyFolder;

// The battery flag is 128 (no system battery) unless the power-supply class
// lists a supply of type "Battery"; then it is 255 (unknown) with the AC line
// and the charge unknown too: only the presence of a battery is answered.
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

inline constexpr int SM_REMOTESESSION = 0x1000;
// SM_REMOTESESSION answers 0: the program never runs in a remote desktop
// session here. Other metrics answer 0 as unknown ones do.
int GetSystemMetrics(int index);

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// Files here carry no version resource: the size is 0 with
// ERROR_FILE_NOT_FOUND for a missing file and ERROR_RESOURCE_TYPE_NOT_FOUND
// for any other, and reading the resource fails the same way.
DWORD GetFileVersionInfoSize(const char* fileName, DWORD* handle);
BOOL GetFileVersionInfo(const char* fileName, DWORD handle, DWORD size, void* data);
// Looks a value up in data GetFileVersionInfo filled; never reached here.
BOOL VerQueryValue(const void* block, const char* subBlock, void** buffer, UINT* length);

}  // namespace win32
