#pragma once
// The files and folders matching a wildcard pattern, as folder + name.
#include <cstdint>

namespace ZUtils {

class FileList {
 public:
  FileList() = default;
  // Lists the entries matching `pattern` ('*' and '?' in its last
  // component), skipping ".", ".." and names starting with "..". The folder
  // part of the pattern is kept in front of every name, written with '/'.
  explicit FileList(const char* pattern);
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;
  ~FileList() { clear(); }

  // The name at the cursor, advancing it; null after the last one.
  const char* next() { return cursor < count ? names[cursor++] : nullptr; }
  void rewind() { cursor = 0; }
  // By unsigned byte values.
  void sort();
  void clear();

  char** names = nullptr;  // each allocated with malloc
  int32_t count = 0;
  int32_t cursor = 0;
};

}  // namespace ZUtils
