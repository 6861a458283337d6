/*
 * Compares the system-information calls with what Linux itself reports: the host name,
 * /proc/meminfo, the executable's real path, the process environment and a folder laid out like
 * the power supply class. Each result is checked together with its size convention and last-error
 * code, since callers use these to grow buffers or to tell an empty answer from a missing one. The
 * battery test redirects a global folder pointer and puts it back at the end, as the tests share
 * one process.
 */
#include "platform/win32/win32_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/win32_thread.h"
#include "support/temp_folder.h"

namespace {

using namespace win32;

std::string executablePath() {
  char resolved[PATH_MAX];
  // AT_EXECFN holds the path as it was given to exec, possibly relative or through a link;
  // realpath makes it comparable with the absolute names the calls answer. Empty on failure.
  return realpath(reinterpret_cast<const char*>(getauxval(AT_EXECFN)), resolved) ? resolved : "";
}

TEST(Win32System, GetComputerNameReportsTheSizeNeeded) {
  char host[256] = {};
  // The last byte is kept out of reach, so the zero-filled array stays terminated even if the name
  // is cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const DWORD length = DWORD(std::strlen(host));

  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerName(name, &size));
  EXPECT_STREQ(name, host);
  EXPECT_EQ(size, length);

  size = length;  // one byte short
  SetLastError(0);
  EXPECT_FALSE(GetComputerName(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // Success reports the length without the terminator, failure the size needed with it: a 4-byte
  // name fails with size 4 and answers 5.
  EXPECT_EQ(size, length + 1);
  // The size is now sufficient, so the null buffer is the only reason left to refuse.
  EXPECT_FALSE(GetComputerName(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32System, GlobalMemoryStatusExMatchesMeminfo) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
  // The loop above stopped right after the key, so the next token is the amount in KiB. If the key
  // was not found the read fails and the next check stops the test.
  meminfo >> kib;
  ASSERT_GT(kib, 0u);

  MEMORYSTATUSEX status{};
  // The caller states the structure size first; the call with 8 below shows that a wrong size is
  // refused.
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(status.ullTotalPhys, kib * 1024);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_GT(status.ullAvailPhys, 0u);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  EXPECT_LT(status.ullAvailVirtual, status.ullTotalVirtual);

  status.dwLength = 8;
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32System, ModuleFileNamesOfProcessAndLibraries) {
  const std::string exe = executablePath();
  char out[4096];
  EXPECT_EQ(K32GetModuleFileNameEx(GetCurrentProcess(), nullptr, out, sizeof out), DWORD(exe.size()));
  EXPECT_EQ(std::string(out), exe);
  EXPECT_EQ(GetModuleFileName(nullptr, out, sizeof out), DWORD(exe.size()));
  EXPECT_EQ(std::string(out), exe);

  // A real handle to this process must answer the same path as the pseudo handle used above.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, 0, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(K32GetModuleFileNameEx(self, nullptr, out, sizeof out), DWORD(exe.size()));
  EXPECT_EQ(std::string(out), exe);

  // Too small: cut, terminated, the size answered.
  SetLastError(0);
  // Five bytes hold four characters and the terminator, yet the answer is 5, the buffer size. A
  // full buffer is thus distinguishable from a name of length 4.
  EXPECT_EQ(K32GetModuleFileNameEx(self, nullptr, out, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(out), exe.substr(0, 4));
  EXPECT_TRUE(CloseHandle(self));

  HMODULE zlib = LoadLibraryEx("libz.so.1", nullptr, 0);
  ASSERT_NE(zlib, nullptr);
  const DWORD n = GetModuleFileName(zlib, out, sizeof out);
  ASSERT_GT(n, 0u);
  // Only part of the name is compared, because the loaded path may carry a longer version suffix.
  // The stat below proves that it names an existing file.
  EXPECT_NE(std::string(out).find("libz.so"), std::string::npos) << out;
  struct stat st {};
  EXPECT_EQ(stat(out, &st), 0) << out;
  FreeLibrary(zlib);
}

TEST(Win32System, OpenProcessFailsForMissingProcesses) {
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Beyond the kernel's largest process id.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char out[16];
  EXPECT_EQ(K32GetModuleFileNameEx(nullptr, nullptr, out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32System, EnvironmentVariablesAnswerLikeWindows) {
  ASSERT_TRUE(SetEnvironmentVariable("SOLVANE_W_VAR", "abc\xC3\xA9"));
  char out[16];
  // Lengths count bytes, not characters: three letters plus one two-byte UTF-8 character make 5.
  EXPECT_EQ(GetEnvironmentVariable("SOLVANE_W_VAR", out, sizeof out), 5u);
  EXPECT_STREQ(out, "abc\xC3\xA9");
  EXPECT_EQ(GetEnvironmentVariable("SOLVANE_W_VAR", out, 5), 6u) << "size needed with the terminator";
  EXPECT_EQ(GetEnvironmentVariable("SOLVANE_W_VAR", nullptr, 0), 6u);

  ASSERT_TRUE(SetEnvironmentVariable("SOLVANE_W_VAR", ""));
  // An empty value and a missing variable both return 0, so only the last error tells them apart.
  // Presetting another code proves that the call itself resets it.
  SetLastError(ERROR_INVALID_FUNCTION);
  EXPECT_EQ(GetEnvironmentVariable("SOLVANE_W_VAR", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // A null value deletes the variable, and getenv shows that the change reaches the C environment.
  ASSERT_TRUE(SetEnvironmentVariable("SOLVANE_W_VAR", nullptr));
  EXPECT_EQ(getenv("SOLVANE_W_VAR"), nullptr);
  EXPECT_EQ(GetEnvironmentVariable("SOLVANE_W_VAR", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  // The equals sign separates name and value in the environment, so a name cannot contain it.
  EXPECT_FALSE(SetEnvironmentVariable("A=B", "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetEnvironmentVariable("", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Win32System, BatteryFlagSaysNoBatteryUnlessThePowerSupplyClassListsOne) {
  testsupport::TempFolder supplies;
  const char* saved = powerSupplyFolder;
  powerSupplyFolder = supplies.path().c_str();
  struct Case {
    const char* what;
    const char* name;
    const char* type;
    BYTE flag;
  };
  // The cases build on each other, as nothing is removed between them: the third one sees both AC
  // and BAT0, and the battery must be found beside the mains entry.
  const Case cases[] = {
      {"empty class", nullptr, nullptr, BATTERY_FLAG_NO_BATTERY},
      {"mains only", "AC", "Mains", BATTERY_FLAG_NO_BATTERY},
      {"a battery", "BAT0", "Battery", BATTERY_FLAG_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name) {
      mkdir((supplies / c.name).c_str(), 0700);
      std::ofstream(supplies / (std::string(c.name) + "/type")) << c.type << "\n";
    }
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(GetSystemPowerStatus(&status));
    EXPECT_EQ(status.BatteryFlag, c.flag);
  }
  // A folder that cannot be opened must count as no battery, not as a failed call.
  powerSupplyFolder = "/no/such/folder";
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
  powerSupplyFolder = saved;
  EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
}

TEST(Win32System, FilesCarryNoVersionResource) {
  // Starts nonzero so that the check below proves the call writes 0 even when it fails.
  DWORD handle = 7;
  EXPECT_EQ(GetFileVersionInfoSize("/no/such/nvidia-smi.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
  // An existing file without the resource gives a different error from a missing file.
  EXPECT_EQ(GetFileVersionInfoSize(executablePath().c_str(), &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  char block[64];
  EXPECT_FALSE(GetFileVersionInfo(executablePath().c_str(), 0, sizeof block, block));
}

}  // namespace
