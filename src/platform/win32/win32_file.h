#pragma once
// Win32 file calls on POSIX: files (CreateFile/ReadFile/WriteFile/...),
// deletion, moves, folders, attributes, wildcard search, full and temporary
// paths. Paths are UTF-8 and may use '/' or '\\' as separators; paths this
// layer writes use '/'. Failures set the thread's last error to the code
// Windows gives for the same case (2 file not found, 3 path not found,
// 5 access denied, 80 file exists, 87 bad parameter, 183 already exists, ...).
// Share modes are accepted and not enforced (POSIX has no mandatory locks).
#include <cstdint>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_sync.h"

namespace win32 {

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t(0));

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// 100 ns intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH * 4];  // UTF-8, the name without its folder
};

// Files. The handle is closed with CloseHandle (win32_sync.h).
HANDLE CreateFile(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
// The classic form: the 64-bit distance is low + (*high << 32) (low alone,
// sign-extended, when high is null); answers the new position's low part
// and stores its high part in *high. Failure answers INVALID_SET_FILE_POINTER
// with a non-zero last error; success clears the last error.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL FlushFileBuffers(HANDLE file);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);

// Names.
BOOL DeleteFile(const char* name);
BOOL MoveFileEx(const char* from, const char* to, DWORD flags);
BOOL CreateDirectory(const char* path, void* security);
BOOL RemoveDirectory(const char* path);
DWORD GetFileAttributes(const char* path);

// Wildcard search with the Windows rules: '*' matches any run of characters,
// '?' any one, letters match without regard to case, "*.*" matches every
// name and a pattern ending in '.' also matches names without a dot. "." and
// ".." are listed as on Windows. A symbolic link carries the reparse-point
// bit and its target's directory bit, size and times. Fails with 3 when the
// folder is missing and 2 when nothing matches.
HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
// Fails with ERROR_NO_MORE_FILES (18) after the last match.
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE find);
// Whether a name matches a pattern by the rules above.
bool matchWildcard(const char* pattern, const char* name);

// The absolute form of a path (relative paths are taken from the current
// folder), "." and ".." resolved, written with '/'. Answers the length
// without the terminator, or the size needed with it when `size` is too
// small (nothing written), or 0 on failure. `filePart`, when given, points
// into `buffer` at the last component.
DWORD GetFullPathName(const char* path, DWORD size, char* buffer, char** filePart);

// The temporary folder ending in '/': $TMPDIR when set to an existing
// folder, else /tmp. Answers as GetFullPathName.
DWORD GetTempPath(DWORD size, char* buffer);

// FILETIME from POSIX seconds and nanoseconds, and back to seconds.
FILETIME fileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
int64_t unixSecondsFromFileTime(const FILETIME& t);

}  // namespace win32
