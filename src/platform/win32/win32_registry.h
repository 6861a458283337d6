#pragma once
// The per-user registry on Linux: each key is one small file under the user's
// application-data folder ($XDG_DATA_HOME, else ~/.local/share), in
// "solvane-registry/<hive>/<key path>". Values keep their Win32 type and raw
// bytes (REG_SZ with its terminator, as RegSetValueEx was given it); a value
// or key that was never written answers ERROR_FILE_NOT_FOUND, as an absent
// one does on Windows. Writes replace the key's file in one rename, so a
// reader in another process sees the old or the new key, never half of one.
#include <cstdint>

#include "platform/win32/win32_error.h"

namespace win32 {

using LSTATUS = int32_t;
using BYTE = uint8_t;
using REGSAM = DWORD;

struct RegistryKey;
using HKEY = RegistryKey*;

// The predefined roots this store keeps. The machine hive is a folder of the
// same store beside the user's: nothing the system would write is in it, so
// its keys exist only where a test or an administrator made them.
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;

inline constexpr DWORD ERROR_MORE_DATA = 234;

// The folder that holds the hives (for tests and diagnostics).
const char* registryRoot();

// Opens an existing key (ERROR_FILE_NOT_FOUND when it was never created).
LSTATUS RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// Opens a key, creating it (with no values) when absent.
LSTATUS RegCreateKeyEx(HKEY root, const char* subKey, HKEY* result);
LSTATUS RegCloseKey(HKEY key);

// Reads a value as RegQueryValueEx does: `type` and `size` (bytes) are
// answered when given; data that does not fit in *size bytes gives
// ERROR_MORE_DATA with the size needed and nothing copied. Null data only
// asks for type and size.
LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Stores `size` bytes of `data` under the name with the type (a key opened
// without KEY_SET_VALUE refuses with ERROR_ACCESS_DENIED).
LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValue(HKEY key, const char* name);

}  // namespace win32
