#pragma once
// Questions put to the operating system: computer name, physical memory,
// executable path and folder, temporary folder; and the return of freed heap
// pages. Text is UTF-8.
#include <cstdint>

namespace ZUtils {

// The computer name, lower-cased, into `out`; `size` is the buffer size in
// and the stored byte count (with the terminator) out. Returns 0, or -1 with
// `size` 0 on any failure (a buffer that is too small included).
int32_t getComputerName(char* out, uint32_t* size);

// Total physical memory in MiB, rounded up to a multiple of 16; 0 when it
// cannot be read.
int32_t getTotalMemoryMB();

// The executable path of this process (processId 0) or of another one, into
// `out` of `size` bytes. False, with `out` empty, when the process cannot be
// opened or its name cannot be read or does not fit.
bool getModuleFileName(char* out, int32_t size, uint32_t processId);

// The folder of this process's executable with its trailing separator. The
// first character is never taken as the separator: a name without a later
// one keeps only its first character. False when the name cannot be read.
bool getModuleDirectory(char* out, int32_t size);

// The system's temporary folder without trailing separators (the first
// character always stays); "/tmp" (cut to size - 1 characters) when it cannot
// be read or does not fit. Nothing is written for size below 1.
void getTempPath(char* out, int32_t size);

// Hands the pages of freed heap memory back to the system, so that what a
// load freed stops counting as the process's resident memory. What is
// allocated stays as it is.
void releaseFreedHeapPages();

}  // namespace ZUtils
