/*
 * Decides whether a process is the console wrapper by opening it, reading its executable's path
 * and searching the file name in it.
 */
#include "app/shell/console_wrapper.h"

#include <cstring>

#include "platform/win32/win32_sync.h"
#include "platform/win32/win32_system.h"

bool startedFromConsoleWrapper = false;

bool isConsoleWrapperProcess(int parentPid) {
  win32::HANDLE parent =
      win32::OpenProcess(win32::PROCESS_QUERY_LIMITED_INFORMATION, 0, win32::DWORD(parentPid));
  if (!parent) return false;
  char path[4096];
  const win32::DWORD length = win32::K32GetModuleFileNameEx(parent, nullptr, path, sizeof path);
  win32::CloseHandle(parent);
  if (length == 0) return false;
  // The folder does not count: /opt/solvane_console/bash is no match.
  const char* name = std::strrchr(path, '/');
  return std::strstr(name ? name + 1 : path, "solvane_console") != nullptr;
}
