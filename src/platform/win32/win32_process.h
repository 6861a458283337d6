#pragma once
// The process list and module base names over /proc: the ids are the
// numeric entries of /proc, the base name of a process is the last part of
// its /proc/<pid>/exe link.
#include "platform/win32/win32_system.h"

namespace win32 {

// Fills `ids` with the ids of the running processes, at most `bytes` / 4 of
// them, and `bytesReturned` with the bytes written. A full buffer may mean
// that more processes run. Fails (ERROR_PATH_NOT_FOUND or the error of the
// listing) when /proc cannot be read.
BOOL K32EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytesReturned);

// The file name of a process's executable (`module` must be null) in
// UTF-16, from a handle of OpenProcess or GetCurrentProcess(). Answers the
// units copied without the terminator; a name that does not fit is cut to
// size - 1 units and terminated. 0 on failure, e.g. when the executable link
// cannot be read.
DWORD K32GetModuleBaseNameW(HANDLE process, HMODULE module, char16_t* buffer, DWORD size);

}  // namespace win32
