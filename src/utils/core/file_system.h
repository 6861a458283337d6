#pragma once
// File-system operations, queries, the temporary folder and temporary names.
// Paths are UTF-8 with either separator. Operations answer an empty
// ErrorCode on success.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"

namespace ZUtils {

struct FileStat {
  int64_t size;
  // Seconds since 1970-01-01 UTC.
  int64_t modificationTime;
  int64_t accessTime;
  int64_t creationTime;
};

// Creates every missing folder of the path, the last component included.
// A component that exists as a file fails with code 183.
ErrorCode createPath(const char* path);
// A missing file is no error.
ErrorCode deleteFile(const char* path);
// Renames or moves a file, replacing an existing target.
ErrorCode moveFile(const char* from, const char* to);
// Removes an empty folder; errors carry errno values.
ErrorCode removeDirectory(const char* path);
// Gives the owner read and write permission (clears a read-only state).
ErrorCode setPathRWByAll(const char* path);

// Files and folders alike.
bool fileExists(const char* path);
// Called with the path at the start of every fileExists, so that a test can
// count the file-system queries of a search; null removes it.
using FileExistsObserver = void (*)(const char* path);
void setFileExistsObserverForTesting(FileExistsObserver observer);
bool isDirectory(const char* path);
// 0 with `out` filled, else the errno value (22 when errno is 0).
int getFileStat(FileStat& out, const char* path);
// -1 for a null or empty path or a failed query.
int64_t getFileSize(const char* path);
// 0 for a null or empty path or a failed query.
int64_t getFileModificationTime(const char* path);

// The temporary folder, ending in '/'; computed once per process.
const char* getTempDirectory();
// Creates a new folder named prefix (or the temporary folder + "morva_tmp_")
// + "<seconds>_<random>". The folder is created exclusively, never reused.
// 0 with `out` set, or -1 with `out` empty.
int makeTempDirectory(CharString& out, const char* prefix);
// A new private folder (mode 0700) in the temporary folder, named
// "morva_tmp_" + "<seconds>_<random>": 0 with `out` set, else -1.
int makeTempFileName(CharString& out);
// Creates a new empty file named folder + seven random characters + suffix
// and sets `out` to it. On failure `out` is empty and the error says why.
ErrorCode makeUniqueTempFile(CharString& out, const char* folder, const char* suffix);

// Unloads a plug-in library; true on success.
bool freeLibrary(void* handle);

}  // namespace ZUtils
