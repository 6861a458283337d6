/*
 * Checks the process list and the look-up of a process's executable name against children started
 * under chosen file names. An id goes from the list to OpenProcess and then to the name call, and
 * the process may end between any of these steps, so ended children are tested as well as running
 * ones.
 */
#include "platform/win32/win32_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32_sync.h"
#include "support/renamed_program.h"
#include "support/temp_folder.h"

namespace {

using namespace win32;

using testsupport::RenamedProgram;

// The call reports bytes, not entries, so the count is divided before the unused tail is cut off.
std::vector<DWORD> processIds() {
  std::vector<DWORD> ids(4096);
  DWORD bytes = 0;
  EXPECT_TRUE(K32EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &bytes));
  ids.resize(bytes / sizeof(DWORD));
  return ids;
}

// Returns a marker text that tells which step failed, opening or naming. The buffer is filled with
// '#', so a zero at position n can only have been written by the call.
std::u16string baseName(DWORD id, DWORD size = 1024) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, 0, id);
  if (!process) return u"<not opened>";
  std::u16string name(size, u'#');
  const DWORD n = K32GetModuleBaseNameW(process, nullptr, name.data(), size);
  CloseHandle(process);
  if (n == 0) return u"<no name>";
  EXPECT_EQ(name[n], u'\0');
  return name.substr(0, n);
}

TEST(Win32Process, TheListHoldsTheRunningProcessesAndStopsAtTheBufferSize) {
  // Locals are destroyed in reverse order: the child goes first, then the folder holding its
  // program, and the lock is released last. Keep the declarations in this order.
  const testsupport::RenamedProgramLock lock;
  testsupport::TempFolder folder;
  RenamedProgram child(folder / "child");
  const std::vector<DWORD> ids = processIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), DWORD(::getpid())), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), DWORD(child.pid)), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), DWORD(0)), ids.end());
  const pid_t gone = child.pid;
  child.stop();
  const std::vector<DWORD> after = processIds();
  EXPECT_EQ(std::find(after.begin(), after.end(), DWORD(gone)), after.end());

  // Four bytes an id: 11 bytes have room for two whole ones, so 8 are reported and the last 3 are
  // left alone.
  DWORD two[3] = {7, 7, 7};
  DWORD bytes = 0;
  // 11 bytes hold two ids; the third entry stays as it was.
  ASSERT_TRUE(K32EnumProcesses(two, 11, &bytes));
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(two[2], 7u);
  SetLastError(0);
  EXPECT_FALSE(K32EnumProcesses(nullptr, 16, &bytes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Process, TheBaseNameIsTheLastPartOfTheExecutableInUtf16) {
  const testsupport::RenamedProgramLock lock;
  testsupport::TempFolder folder;
  struct Case {
    const char* file;
    std::u16string name;
    DWORD size;
  };
  // The size counts UTF-16 units with the terminator, so 4 leaves three for "long name". The
  // accented name takes more bytes in UTF-8 than units in UTF-16, which would show up a length
  // taken from the wrong form.
  const Case cases[] = {
      {"Maya.EXE", u"Maya.EXE", 1024},
      {"Cinema 4D.exe", u"Cinema 4D.exe", 1024},
      {"\xC3\x9C"
       "ber \xE2\x82\xAC.exe",
       u"\u00DCber \u20AC.exe", 1024},
      {"long name", u"lon", 4},  // cut to the buffer, terminated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RenamedProgram child(folder / c.file);
    EXPECT_EQ(baseName(DWORD(child.pid), c.size), c.name);
  }
  // A process gone between the listing and the look-up cannot be opened.
  pid_t gone = 0;
  {
    // Leaving the block destroys the child, while its id lives on outside for the look-up.
    RenamedProgram child(folder / "short lived");
    gone = child.pid;
  }
  EXPECT_EQ(baseName(DWORD(gone)), u"<not opened>");
  // Kernel threads have no executable to name.
  std::error_code error;
  // Process 2 is a kernel thread on a usual Linux system, but in a container it may be absent or
  // an ordinary program, so the check runs only if it has a name and no visible executable. The
  // error argument keeps an unreadable link from throwing.
  if (std::filesystem::exists("/proc/2/comm") && !std::filesystem::exists("/proc/2/exe", error)) {
    EXPECT_EQ(baseName(2), u"<no name>");
  }
}

}  // namespace
