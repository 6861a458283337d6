/*
 * Runs one wildcard search, collects a malloc'd folder + name string for each accepted entry, then
 * moves the pointers into an exactly sized array. The list owns both array and strings until
 * `clear`. With no match, or no memory for the array, it stays empty.
 */
#include "utils/core/file_list.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/win32_file.h"
#include "utils/core/table.h"

namespace ZUtils {
namespace {

// Null names sort first: a null x against a non-null y gives 0 - 1 = -1.
int compareNames(const void* a, const void* b) {
  const char* x = *static_cast<char* const*>(a);
  const char* y = *static_cast<char* const*>(b);
  if (!x || !y) return (x != nullptr) - (y != nullptr);
  return std::strcmp(x, y);  // compares as unsigned char
}

}  // namespace

FileList::FileList(const char* pattern) {
  if (!pattern) return;
  size_t folderLen = 0;
  for (size_t i = 0; pattern[i]; ++i)
    if (pattern[i] == '/' || pattern[i] == '\\') folderLen = i + 1;

  win32::WIN32_FIND_DATA data;
  win32::HANDLE find = win32::FindFirstFile(pattern, &data);
  if (find == win32::INVALID_HANDLE_VALUE) return;
  Table<char*, 100> found;
  do {
    const char* name = data.cFileName;
    // `continue` in a do-while still evaluates the condition, so the search advances past skipped
    // entries.
    if (name[0] == '.' && (name[1] == 0 || name[1] == '.')) continue;
    const size_t nameLen = std::strlen(name);
    char* entry = static_cast<char*>(std::malloc(folderLen + nameLen + 1));
    if (!entry) continue;
    // For "logs\*.txt" folderLen is 5, and the entry starts with "logs/".
    for (size_t i = 0; i < folderLen; ++i) entry[i] = pattern[i] == '\\' ? '/' : pattern[i];
    std::memcpy(entry + folderLen, name, nameLen + 1);
    found.append(entry);
  } while (win32::FindNextFile(find, &data));
  win32::FindClose(find);

  if (found.count > 0) {
    names = static_cast<char**>(std::malloc(sizeof(char*) * size_t(found.count)));
    if (!names) {
      for (char* n : found) std::free(n);
      return;
    }
    std::memcpy(names, found.items, sizeof(char*) * size_t(found.count));
    count = found.count;
  }
}

void FileList::sort() {
  if (count > 1) std::qsort(names, size_t(count), sizeof(char*), compareNames);
}

void FileList::clear() {
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
  names = nullptr;
  count = 0;
  cursor = 0;
}

}  // namespace ZUtils
