/*
 * Lists the process ids, asks each process it can open for its main module's base name, and stops
 * at the first wanted one.
 */
#include "app/network/host_programs.h"

#include "platform/win32/win32_process.h"
#include "platform/win32/win32_wide_text.h"

namespace {

// A UTF-16 name against an ASCII one, ignoring case.
bool sameNameIgnoringCase(const char16_t* name, const char* ascii) {
  for (; *name && *ascii; ++name, ++ascii)
    if (win32::towlower(*name) != win32::towlower(char16_t(static_cast<unsigned char>(*ascii)))) return false;
  // Both names must end together, so a name that merely begins with the other does not match.
  return *name == 0 && *ascii == 0;
}

}  // namespace

bool isAnyProcessRunning(std::span<const char* const> executables, bool unreadableAnswer) {
  win32::DWORD ids[1024];
  win32::DWORD bytes = 0;
  if (!win32::K32EnumProcesses(ids, sizeof ids, &bytes)) return unreadableAnswer;
  char16_t name[1024];
  for (win32::DWORD i = 0; i < bytes / sizeof(win32::DWORD); ++i) {
    // Id 0 is the system's idle process, which cannot be opened.
    if (ids[i] == 0) continue;
    win32::HANDLE process =
        win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION | win32::PROCESS_VM_READ, 0, ids[i]);
    if (!process) continue;
    const win32::DWORD length = win32::K32GetModuleBaseNameW(process, nullptr, name, 1024);
    // Closed before the length test, so that neither the skip nor the early return leaks the
    // handle.
    win32::CloseHandle(process);
    if (length == 0) continue;
    for (const char* executable : executables)
      if (sameNameIgnoringCase(name, executable)) return true;
  }
  return false;
}
