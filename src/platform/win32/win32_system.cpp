/*
 * Turns Windows queries about the machine, processes, files and the environment into calls to libc
 * and reads of /proc and /sys, done afresh on each call. OpenProcess wraps a pid in a handle and
 * K32GetModuleFileNameEx later resolves that handle to a path; it and GetModuleFileName share
 * readLink for /proc links and copyName for fitting the result. Failing calls leave the reason in
 * the last error, so nothing may overwrite it before the return. Version resources and battery
 * details get fixed "none" or "unknown" answers.
 */
#include "platform/win32/win32_system.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/win32_thread.h"

namespace win32 {

namespace {

// The object behind an OpenProcess handle. It keeps only the number, not the process, which may
// exit while the handle is open; the later path lookup then reports that.
class ProcessObject final : public KernelObject {
 public:
  explicit ProcessObject(pid_t pid) : KernelObject(Kind::Other), pid(pid) {}
  const pid_t pid;
};

// The target of a symbolic link, whatever its length; false with the last
// error set when it cannot be read.
bool readLink(const char* link, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link, buffer.data(), buffer.size());
    if (n < 0) {
      setLastErrorFromErrno();
      return false;
    }
    // readlink does not report truncation, so a result that fills the buffer may have been cut.
    // Only a shorter one is accepted: if all 256 bytes are used, the buffer grows to 512 and the
    // link is read again.
    if (size_t(n) < buffer.size()) {
      buffer.resize(size_t(n));
      target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Copies a name as the module-name calls do: cut to size - 1 bytes when it
// does not fit, always terminated when there is any room.
DWORD copyName(const std::string& name, char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a byte of its own. With size 8, a 7-byte name is copied whole and 7 is
  // returned; an 8-byte name is cut to 7 bytes and 8 is returned, so a result equal to `size`
  // means a cut name.
  if (name.size() < size) {
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    return DWORD(name.size());
  }
  std::memcpy(buffer, name.data(), size - 1);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// A value of /proc/meminfo in bytes, or -1 when it is missing.
int64_t memInfoBytes(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return -1;
  const size_t keyLength = std::strlen(key);
  char line[256];
  int64_t result = -1;
  while (std::fgets(line, sizeof line, f)) {
    // The colon makes the key match as a whole, not as the start of a longer name. The file gives
    // its values in kB, hence the factor 1024.
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      result = std::strtoll(line + keyLength + 1, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

bool validVariableName(const char* name) { return name && name[0] && !std::strchr(name, '='); }

}  // namespace

BOOL GetComputerName(char* buffer, DWORD* size) {
  if (!buffer || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char name[256];
  if (::gethostname(name, sizeof name) != 0) {
    setLastErrorFromErrno();
    return 0;
  }
  name[sizeof name - 1] = 0;
  const size_t length = std::strlen(name);
  if (length + 1 > *size) {
    *size = DWORD(length + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::memcpy(buffer, name, length + 1);
  *size = DWORD(length);
  return 1;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) {
    setLastErrorFromErrno();
    return 0;
  }
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  const uint64_t total = uint64_t(si.totalram) * unit;
  // MemAvailable counts reclaimable caches, as Windows' available memory does.
  const int64_t available = memInfoBytes("MemAvailable");
  const uint64_t avail = available >= 0 ? uint64_t(available) : (uint64_t(si.freeram) + si.bufferram) * unit;

  status->ullTotalPhys = total;
  // The two figures come from separate sources, so the available one is capped at the total;
  // otherwise the load below could wrap below zero. With 16 GiB total and 4 GiB available the load
  // is 100 - 25 = 75.
  status->ullAvailPhys = avail < total ? avail : total;
  status->dwMemoryLoad = total ? DWORD(100 - status->ullAvailPhys * 100 / total) : 0;
  status->ullTotalPageFile = total + uint64_t(si.totalswap) * unit;
  status->ullAvailPageFile = status->ullAvailPhys + uint64_t(si.freeswap) * unit;

  // The user half of the 48-bit address space, less what this process maps.
  constexpr uint64_t kUserSpace = (uint64_t(1) << 47) - (uint64_t(1) << 16);
  uint64_t mappedPages = 0;
  // The first field of statm is the mapped size in pages. If it cannot be read the count stays 0
  // and the whole space is reported as available.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long pages = 0;
    if (std::fscanf(f, "%llu", &pages) == 1) mappedPages = pages;
    std::fclose(f);
  }
  const uint64_t mapped = mappedPages * uint64_t(::sysconf(_SC_PAGESIZE));
  status->ullTotalVirtual = kUserSpace;
  status->ullAvailVirtual = mapped < kUserSpace ? kUserSpace - mapped : 0;
  status->ullAvailExtendedVirtual = 0;
  return 1;
}

HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) {
  if (processId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u", unsigned(processId));
  struct stat st {};
  if (::stat(path, &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (access & PROCESS_VM_READ) {
    // Reading another process's memory needs the right to trace it, which is
    // also what reading its executable link takes.
    std::snprintf(path, sizeof path, "/proc/%u/exe", unsigned(processId));
    char target[8];
    // Only the kind of failure matters, so the 8-byte target may be cut. Errors other than a
    // refusal do not prevent the handle.
    if (::readlink(path, target, sizeof target) < 0 && (errno == EACCES || errno == EPERM)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return detail::toHandle(new ProcessObject(pid_t(processId)));
}

DWORD K32GetModuleFileNameEx(HANDLE process, HMODULE module, char* buffer, DWORD size) {
  if (module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string link = "/proc/self/exe";
  // The pseudo handle of the current process must be recognised first, because objectFromHandle
  // answers null for it. The dynamic_cast then turns away null and handles of other kinds, such as
  // threads.
  if (process != GetCurrentProcess()) {
    KernelObject* object = detail::objectFromHandle(process);
    auto* p = dynamic_cast<ProcessObject*>(object);
    if (!p) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    link = "/proc/" + std::to_string(p->pid) + "/exe";
  }
  std::string name;
  if (!readLink(link.c_str(), name)) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
      SetLastError(ERROR_INVALID_HANDLE);  // the process has gone
    return 0;
  }
  return copyName(name, buffer, size);
}

DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size) {
  std::string name;
  if (module) {
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (map->l_name && map->l_name[0]) name = map->l_name;
  }
  // The main program's entry has no name of its own.
  if (name.empty() && !readLink("/proc/self/exe", name)) return 0;
  return copyName(name, buffer, size);
}

DWORD GetEnvironmentVariable(const char* name, char* buffer, DWORD size) {
  if (!validVariableName(name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char* value = std::getenv(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const size_t length = std::strlen(value);
  // The value "abc" needs 4 bytes: size 3 or a null buffer returns 4 and writes nothing, size 4
  // copies it and returns 3.
  if (!buffer || length + 1 > size) return DWORD(length + 1);
  std::memcpy(buffer, value, length + 1);
  // Clears any older error, since a result of 0 would otherwise look like a variable that is not
  // set.
  if (length == 0) SetLastError(ERROR_SUCCESS);
  return DWORD(length);
}

BOOL SetEnvironmentVariable(const char* name, const char* value) {
  if (!validVariableName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int rc = value ? ::setenv(name, value, 1) : ::unsetenv(name);
  if (rc != 0) {
    setLastErrorFromErrno();
    return 0;
  }
  return 1;
}

const char* powerSupplyFolder = "/sys/class/power_supply";

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool battery = false;
  std::error_code ec;
  // With the error_code overload a missing folder yields no entries instead of throwing, which
  // then counts as no battery.
  for (const auto& entry : std::filesystem::directory_iterator(powerSupplyFolder, ec)) {
    std::ifstream in(entry.path() / "type");
    std::string type;
    if (std::getline(in, type) && type == "Battery") battery = true;
  }
  *status = {};
  status->ACLineStatus = 255;
  status->BatteryFlag = battery ? BATTERY_FLAG_UNKNOWN : BATTERY_FLAG_NO_BATTERY;
  status->BatteryLifePercent = 255;
  status->BatteryLifeTime = DWORD(-1);
  status->BatteryFullLifeTime = DWORD(-1);
  return 1;
}

int GetSystemMetrics(int) { return 0; }

DWORD GetFileVersionInfoSize(const char* fileName, DWORD* handle) {
  if (handle) *handle = 0;
  std::string path = fileName ? fileName : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfo(const char* fileName, DWORD, DWORD, void*) {
  DWORD ignored = 0;
  // Called only for the last error it sets, so both functions fail with the same reason.
  GetFileVersionInfoSize(fileName, &ignored);
  return 0;
}

BOOL VerQueryValue(const void*, const char*, void** buffer, UINT* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  return 0;
}

}  // namespace win32
