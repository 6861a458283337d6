/*
 * Finds the file behind an asset path by trying sources in turn: remembered answers, the simple
 * search, an index of the scene's folder tree, and the live-link host. resolvePath runs this
 * chain, and chooseBestMatch fills the index through scanSubfolders when it finds it empty, so the
 * tree is read only after a first miss. Paths enter and leave as UTF-8, while the index holds wide
 * text under lower-case file names. The methods take `lock` themselves and call one another while
 * holding it, so it must let its own thread enter again.
 */
#include "zvdx/translation/advanced_path_resolver.h"

#include <utility>

#include "platform/win32/win32_file.h"
#include "platform/win32/win32_wide_text.h"
#include "utils/core/text_conversion.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

// The first call measures and the second converts; the spare units are then cut off at the length
// the second call returns. Null gives an empty string.
std::u16string toWide(const char* text) {
  if (!text) return {};
  const int32_t needed = ZUtils::utf8ToWide(text, nullptr, 0);
  std::u16string wide(size_t(needed) + 2, u'\0');
  wide.resize(size_t(ZUtils::utf8ToWide(text, wide.data(), needed + 2)));
  return wide;
}

ZUtils::CharString toUtf8(const std::u16string& wide) {
  const int32_t needed = ZUtils::wideToUtf8(wide.c_str(), nullptr, 0);
  ZUtils::CharString text;
  text.reserve(needed, false);
  char* out = text.makeUnique();
  if (!out) return text;
  ZUtils::wideToUtf8(wide.c_str(), out, needed + 1);
  return text;
}

std::u16string lowerCase(std::u16string text) {
  for (char16_t& c : text) c = win32::towlower(c);
  return text;
}

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Scene files made on Windows write '\' where this system writes '/'.
bool sameUnit(char16_t a, char16_t b) {
  // "Maps\Wood" and "maps/wood" therefore agree in every unit.
  return (isSeparator(a) && isSeparator(b)) || win32::towlower(a) == win32::towlower(b);
}

// The result is also the length of the folder part with its separator: 5 for "maps/wood.png".
size_t fileNameOffset(const std::u16string& path) {
  return size_t(win32::PathFindFileNameW(path.c_str()) - path.c_str());
}

}  // namespace

AdvancedPathResolver::AdvancedPathResolver() = default;
AdvancedPathResolver::~AdvancedPathResolver() = default;

bool AdvancedPathResolver::resolveMissingAsset(ZUtils::CharString& name, int, int,
                                               ZUtils::PreTransferAssetCallback*) {
  return resolveInPlace(name);
}

bool AdvancedPathResolver::assetFound(const char*, ZUtils::PreTransferAssetCallback*) { return true; }

void AdvancedPathResolver::preprocessName(ZUtils::CharString&) {}

void AdvancedPathResolver::init(const char* sceneFile, ZUtils::TransferAssetsCallback* assetManager) {
  ZUtils::ScopedCriticalSection guard(lock);
  setSceneFile(sceneFile);
  FileIndex().swap(fileIndex);
  liveLinkAssetManager = assetManager;
}

// The lock covers both the search and the assignment, so the locks taken inside resolvePath are
// re-entries. `path` is replaced only after the search has finished reading it.
bool AdvancedPathResolver::resolveInPlace(ZUtils::CharString& path) {
  ZUtils::ScopedCriticalSection guard(lock);
  bool found = false;
  path = resolvePath(path.ptr(), &found);
  return found;
}

ZUtils::CharString AdvancedPathResolver::resolvePath(const char* path, bool* foundOut) {
  bool ignored = false;
  bool& found = foundOut ? *foundOut : ignored;
  found = false;
  if (!path || !*path) return ZUtils::CharString(path);
  {
    ZUtils::ScopedCriticalSection guard(lock);
    const auto cached = pathCache.find(path);
    if (cached != pathCache.end()) {
      // An empty entry is a remembered failure: the path comes back unchanged and `found` stays
      // false, with no new search.
      if (cached.value().isEmpty()) return ZUtils::CharString(path);
      found = true;
      return cached.value();
    }
  }

  ZUtils::CharString answer = SimplePathResolver::resolvePath(path, &found);
  if (found) return answer;

  // Keeps the folders as requested, since chooseBestMatch compares them; only the file name is
  // lowered to serve as the index key.
  const std::u16string requested = toWide(path);
  const std::u16string lowerName = lowerCase(std::u16string(win32::PathFindFileNameW(requested.c_str())));
  std::u16string chosen;
  bool unique = false;
  if (chooseBestMatch(requested, lowerName, chosen, unique)) {
    answer = toUtf8(chosen);
    // Several candidates are chosen again on every request, so that the
    // warning names the ambiguity each time.
    if (unique) remember(path, answer);
    found = true;
    return answer;
  }

  // The host may take as long as the transfer needs; other threads go on
  // resolving meanwhile.
  if (ZUtils::TransferAssetsCallback* assets = liveLinkAssetManager) {
    // Goes in as the requested path and is what the host may rewrite, so its value after a
    // successful call is the answer.
    ZUtils::CharString fetched(path);
    if (assets->resolveMissingAsset(fetched, 0, 0, nullptr)) {
      remember(path, fetched);
      found = true;
      return fetched;
    }
  }
  // As long as this entry stays, later requests stop at the cache even if the file has appeared in
  // the meantime.
  remember(path, ZUtils::CharString());
  return ZUtils::CharString(path);
}

bool AdvancedPathResolver::chooseBestMatch(const std::u16string& requested, const std::u16string& lowerName,
                                           std::u16string& chosen, bool& unique) {
  ZUtils::ScopedCriticalSection guard(lock);
  unique = false;
  if (fileIndex.empty()) scanSubfolders();
  // "." -> "." only marks a finished scan: a path ending in "\." names no file.
  if (lowerName == u".") return false;
  const auto entry = fileIndex.find(lowerName);
  if (entry == fileIndex.end() || entry->second.empty()) return false;
  const std::vector<std::u16string>& candidates = entry->second;
  if (candidates.size() == 1) {
    chosen = candidates.front();
    unique = true;
    return true;
  }

  logWarning(&logHandler, "There are multiple ways to resolve file '%s'. Trying to choose best match...",
             toUtf8(lowerName).ptr());
  // For "D:/proj/maps/wood.png" the folder part is 13 long. Against "/s/maps/wood.png" the units
  // of "/maps/" agree, so matched = 6 and j = 2; against "/s/old/wood.png" only the last separator
  // does, so matched = 1. The first one wins. "/s/x/maps/wood.png" would also reach 6 but leaves j
  // = 4, and on a tie the shorter rest is preferred.
  const size_t requestedFolder = fileNameOffset(requested);
  const std::u16string* best = nullptr;
  size_t bestMatched = 0, bestRest = 0;
  for (const std::u16string& candidate : candidates) {
    size_t i = requestedFolder, j = fileNameOffset(candidate), matched = 0;
    // Compares backwards from the end of the folders, in characters and not in whole folder names:
    // "bigmaps/" and "maps/" share 5.
    while (i > 0 && j > 0 && sameUnit(requested[i - 1], candidate[j - 1])) {
      --i;
      --j;
      ++matched;
    }
    // Without a single matching character the first candidate stays.
    if (!best || matched > bestMatched || (matched > 0 && matched == bestMatched && j < bestRest)) {
      best = &candidate;
      bestMatched = matched;
      bestRest = j;
    }
  }
  // Never null, since the list was checked not to be empty and the first candidate is always
  // taken.
  chosen = *best;
  return true;
}

void AdvancedPathResolver::scanSubfolders() {
  ZUtils::ScopedCriticalSection guard(lock);
  ++scanCount;
  const ZUtils::Timer timer;
  FileIndex().swap(fileIndex);
  // Without this entry a tree that holds no files would leave the index empty and be scanned again
  // at each miss.
  fileIndex[u"."].push_back(u".");

  struct FirstOfName {
    uint64_t writeTime;
    uint64_t size;
  };
  std::unordered_map<std::u16string, FirstOfName> seen;
  // Serves as a stack in place of recursion: the folder added last is read next, which also
  // settles the order of the candidates.
  std::vector<std::u16string> folders;
  if (!baseFolder.isEmpty()) folders.push_back(toWide(baseFolder.ptr()));
  win32::WIN32_FIND_DATA data;
  while (!folders.empty()) {
    const std::u16string folder = std::move(folders.back());
    folders.pop_back();
    const std::string pattern = std::string(toUtf8(folder).ptr()) + "/*";
    const win32::HANDLE find = win32::FindFirstFile(pattern.c_str(), &data);
    // A folder that cannot be opened is passed over, and the scan goes on with the others.
    if (find != win32::INVALID_HANDLE_VALUE) {
      do {
        // Covers "." and ".." too, which would otherwise send the walk round in circles until the
        // time limit. In this loop `continue` goes on to FindNextFile, so the next entry is still
        // read.
        if (data.cFileName[0] == '.') continue;
        std::u16string name = toWide(data.cFileName);
        std::u16string path;
        path.reserve(folder.size() + 1 + name.size());
        path += folder;
        path += u'/';
        path += name;
        if (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
          // A link or junction may lead back up the tree. So may a folder
          // whose own name holds a backslash (possible here, never on
          // Windows): it is opened as the path that separator makes, a name
          // "\" as the folder it sits in, "a\..\.." as one above the tree.
          if (!(data.dwFileAttributes & win32::FILE_ATTRIBUTE_REPARSE_POINT) &&
              name.find(u'\\') == std::u16string::npos)
            folders.push_back(std::move(path));
          continue;
        }
        // Lowered only after `path` was built, so the key ignores case while the stored path keeps
        // the spelling on disk.
        name = lowerCase(std::move(name));
        const FirstOfName file{
            uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime,
            uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow};
        // Only the first file of a name is kept for comparison. If a second one differs from it, a
        // third that equals the second is listed as well.
        const auto [first, fresh] = seen.try_emplace(name, file);
        if (!fresh && first->second.writeTime == file.writeTime && first->second.size == file.size) continue;
        fileIndex[std::move(name)].push_back(std::move(path));
      } while (win32::FindNextFile(find, &data));
      win32::FindClose(find);
    }
    // Tested between folders, so a folder once begun is read to its end. What was found stays in
    // the index, and later requests work with that part and do not resume the scan.
    if (timer.elapsed(ZUtils::Timer::kMilliseconds) > kScanTimeLimitMs) {
      logWarning(&logHandler, "Abandoning asset path resolving subfolder scan - it took over 10 seconds!");
      break;
    }
  }
}

}  // namespace zvdx
