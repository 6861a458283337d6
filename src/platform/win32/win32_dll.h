#pragma once
// Dynamic libraries as LoadLibraryEx/GetProcAddress/FreeLibrary, mapped onto
// dlopen/dlsym/dlclose. Paths are UTF-8. Failures set the thread's last error
// to the code Windows gives for the same case:
//   126 the file (or a library it needs) is missing,
//   5   the path is a folder,
//   193 the file is not a loadable library for this machine,
//   127 a symbol the library imports (or one asked for) does not exist.
#include <cstdint>

#include "platform/win32/win32_error.h"

namespace win32 {

using BOOL = int;
using HMODULE = void*;
using FARPROC = void (*)();

inline constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x200;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x1000;

// Loads a library. A path with a separator is loaded as given; a bare name is
// looked for in the executable's folder first when `flags` asks for the
// application folder (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS includes it), then by
// the system loader's own search. Symbols are bound at load time, so a library
// with an unresolved import fails here, as on Windows. Null on failure.
HMODULE LoadLibraryEx(const char* path, void* reserved, DWORD flags);

// The address of an exported symbol; null (last error 127) when missing.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Drops one load reference; non-zero on success.
BOOL FreeLibrary(HMODULE module);

}  // namespace win32
