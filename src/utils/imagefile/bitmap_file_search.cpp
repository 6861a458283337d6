/*
 * Turns a texture name into a path that fopen can open, trying candidates in a fixed order and
 * stopping at the first that opens. findBitmapFile works on an expanded copy and writes the
 * caller's name on success alone. The asset folders live in one process-wide list: loadAssetPaths
 * fills it under a lock and publishes it through an atomic flag, and findInAssetPaths walks it
 * without locking once it sees that flag. A search made before the list is published finds
 * nothing, so loadAssetPaths has to run first.
 */
#include "utils/imagefile/bitmap_file_search.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_sync.h"
#include "utils/core/critical_section.h"
#include "utils/core/env_string.h"
#include "utils/core/file_system.h"
#include "utils/core/progress_callback.h"
#include "utils/core/text_helpers.h"
#include "utils/core/transfer_assets_callback.h"

namespace ZUtils {

namespace {

constexpr size_t kMaxCandidate = 2047;

struct AssetFolders {
  CriticalSection lock;
  std::vector<CharString> folders;
  // Set, with release, once `folders` is complete; readers then take no lock.
  std::atomic<bool> filled{false};
};

AssetFolders& assetFolders() {
  static AssetFolders* list = new AssetFolders;  // lives until exit, also for late searches
  return *list;
}

bool opensForReading(const char* path) {
  if (!path || !*path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool endsInSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

CharString joinBitmapPath(const char* name, const char* folder) {
  if (!name || !isRelativePath(name)) return CharString(name);
  std::string joined = folder ? folder : "";
  if (!endsInSeparator(joined)) joined += '/';
  joined += (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
  return CharString(joined.c_str());
}

void loadAssetPaths(ProgressCallback* log) {
  AssetFolders& list = assetFolders();
  // Pairs with the release stores below: a thread that sees true here also sees the complete
  // vector, which must not change afterwards because readers hold no lock.
  if (list.filled.load(std::memory_order_acquire)) return;
  ScopedCriticalSection guard(list.lock);
  // Another thread may have filled the list while this one waited for the lock; without this
  // second test the folders would be added twice.
  if (list.filled.load(std::memory_order_relaxed)) return;
  const char* value = std::getenv("ZORV_ASSETS_PATH");
  if (!value) {
    list.folders.emplace_back();
    list.filled.store(true, std::memory_order_release);
    return;
  }
  // A set but empty variable adds nothing, so it is read again next time.
  if (!*value) return;
  const std::string text = value;
  size_t start = 0;
  while (start < text.size()) {
    // With no ";" left, find gives npos and min turns it into the end of the text. "a;;b" yields
    // "a", "" and "b", while "a;" yields just "a" because the loop ends at the text's size.
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string folder = text.substr(start, end - start);
    list.folders.emplace_back(folder.c_str());
    const uint64_t before = win32::GetTickCount64();
    // The result only words the message below; a folder that does not exist now still stays in the
    // list.
    const bool exists = !folder.empty() && fileExists(folder.c_str());
    const double seconds = double(win32::GetTickCount64() - before) * 0.001;
    if (seconds > 1.0 && log) {
      log->log(kLogLevelWarning, "Time for checking ZORV_ASSETS_PATH path \"%s\" : %.2f seconds! Path was %saccessible.\n",
               folder.c_str(), seconds, exists ? "" : "not ");
      log->log(kLogLevelWarning,
               "Removing \"%s\" from the ZORV_ASSETS_PATH environment variable will speed up rendering!\n",
               folder.c_str());
    }
    start = end + 1;
  }
  list.filled.store(true, std::memory_order_release);
}

bool findInAssetPaths(CharString& name) {
  if (name.isEmpty()) return false;
  AssetFolders& list = assetFolders();
  if (!list.filled.load(std::memory_order_acquire)) return false;
  const std::string whole = name.ptr();
  const size_t slash = whole.find_last_of("/\\");
  const std::string bare = slash == std::string::npos ? whole : whole.substr(slash + 1);
  const bool driveLetter = whole.size() > 1 && whole[1] == ':';
  for (const CharString& entry : list.folders) {
    if (entry.isEmpty()) continue;
    std::string folder = std::string(entry.ptr()).substr(0, kMaxCandidate);
    if (!endsInSeparator(folder)) folder += '/';
    // For "tex/wood.png" and the folder "/assets" this tries "/assets/wood.png"; the second
    // attempt below tries "/assets/tex/wood.png".
    const std::string first = (folder + bare).substr(0, kMaxCandidate);
    if (opensForReading(first.c_str())) {
      name = first.c_str();
      return true;
    }
    // A name such as "C:/tex/wood.png" cannot be appended to a folder as a whole, so only its bare
    // file name is tried.
    if (driveLetter) continue;
    const std::string second = (folder + whole).substr(0, kMaxCandidate);
    if (opensForReading(second.c_str())) {
      name = second.c_str();
      return true;
    }
  }
  return false;
}

bool findBitmapFile(CharString& name, ProgressCallback* log, const char* basePath, TransferAssetsCallback* resolver) {
  if (name.isEmpty()) return false;
  CharString copy(name.ptr());
  expandEnvVars(copy);
  if (resolver) resolver->preprocessName(copy);
  if (copy.isEmpty()) return false;
  if (isRelativePath(copy.ptr())) {
    const char* sceneBase = std::getenv("ZORV_SCENE_BASE_PATH");
    for (const char* base : {sceneBase, basePath}) {
      // An empty base has to be skipped, since joinBitmapPath would turn it into "/" and look in
      // the root folder.
      if (!base || !*base) continue;
      CharString candidate = joinBitmapPath(copy.ptr(), base);
      if (opensForReading(candidate.ptr())) {
        name = candidate;
        return true;
      }
    }
  }
  if (opensForReading(copy.ptr())) {
    name = copy;
    return true;
  }
  loadAssetPaths(log);
  AssetFolders& list = assetFolders();
  if (list.filled.load(std::memory_order_acquire) && !list.folders.empty() && !list.folders[0].isEmpty()) {
    CharString candidate = copy;
    if (findInAssetPaths(candidate)) {
      name = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace ZUtils
