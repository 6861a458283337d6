// libFuzzer target: the asset path resolvers on paths as scene files name
// them and on a folder tree of files the input names, with the live-link
// asset manager answering some of them. Checked on every request: a path
// nothing finds comes back unchanged; the simple search answers an existing
// file and the advanced search agrees with it; a file found by the folder
// scan exists under the scene folder, has the requested file name up to case
// and lies in no folder whose name begins with '.'; asking again and
// resolveInPlace give the same answer, and a path asked twice reaches the
// host once at most. Every file of the tree that the scan may see is found by
// its name under a foreign folder, in any ASCII case. The file index keys
// each path by its lower-case name.
// Input: lines. "+rel/path" makes a file below the scene folder (empty, "."
// and ".." parts dropped); every other line is a path to resolve, and the
// host sends a file for those that begin with '@'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_wide_text.h"
#include "support/fuzz_expect.h"
#include "utils/core/file_system.h"
#include "utils/core/text_conversion.h"
#include "utils/core/transfer_assets_callback.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace {

namespace fs = std::filesystem;
using fuzzsupport::expect;

constexpr size_t kMaxLines = 24;
constexpr size_t kMaxPart = 120;  // below every file system's name limit

const std::string& root() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz_path_resolver_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    const std::string path = made;
    static const std::string removed = path;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removed, ignored);
    });
    return path;
  }();
  return folder;
}

// Sends "/fetched/<path>" for a path that begins with '@'.
struct Host : ZUtils::TransferAssetsCallback {
  bool resolveMissingAsset(ZUtils::CharString& path, int, int, ZUtils::PreTransferAssetCallback*) override {
    ++calls;
    if (!path.ptr() || path.ptr()[0] != '@') return false;
    path = ZUtils::CharString(("/fetched/" + std::string(path.ptr())).c_str());
    return true;
  }
  bool assetFound(const char*, ZUtils::PreTransferAssetCallback*) override { return true; }
  void preprocessName(ZUtils::CharString&) override {}
  int calls = 0;
  std::map<std::string, std::string> sent;  // request -> answer, as the checks saw them
};

std::u16string wide(const std::string& text) {
  const int32_t needed = ZUtils::utf8ToWide(text.c_str(), nullptr, 0);
  std::u16string out(size_t(needed) + 2, u'\0');
  out.resize(size_t(ZUtils::utf8ToWide(text.c_str(), out.data(), needed + 2)));
  return out;
}

std::u16string lower(std::u16string text) {
  for (char16_t& c : text) c = win32::towlower(c);
  return text;
}

// The lower-case UTF-16 file name of a requested path, as the index is asked.
std::u16string lowerName(const std::string& path) {
  const std::u16string w = wide(path);
  return lower(win32::PathFindFileNameW(w.c_str()));
}

// The lower-case name of an indexed file: the scan joins with '/', and a
// name here may hold a '\'.
std::u16string indexKey(const std::u16string& path) { return lower(path.substr(path.rfind(u'/') + 1)); }

std::string text(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

// The parts of a file line that make a path below the scene folder.
std::vector<std::string> parts(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find('/', start);
    if (end == std::string::npos) end = line.size();
    std::string part = line.substr(start, std::min(end - start, kMaxPart));
    for (char& c : part)
      if (c == '\0') c = '_';
    if (!part.empty() && part != "." && part != "..") out.push_back(part);
    start = end + 1;
  }
  return out;
}

struct Made {
  std::string relative;  // joined with '/'
  bool seen;             // no part begins with '.' or holds a '\', so the scan lists it
};

void check(zvdx::AdvancedPathResolver& resolver, Host& host, const std::string& scene,
           const std::string& request) {
  const char* path = request.c_str();
  bool simpleFound = true;
  const std::string simple = text(resolver.SimplePathResolver::resolvePath(path, &simpleFound));
  if (simpleFound)
    expect(ZUtils::fileExists(simple.c_str()), "the simple search answers an existing file");
  else
    expect(simple == request, "the simple search gives back what it cannot find");

  const int callsBefore = host.calls;
  bool found = !simpleFound;
  const std::string answer = text(resolver.resolvePath(path, &found));
  if (simpleFound) {
    expect(found && answer == simple, "the advanced search agrees with the simple one");
  } else if (!found) {
    expect(answer == request, "an unresolvable path comes back unchanged");
  } else if (host.calls > callsBefore) {
    expect(request[0] == '@' && answer == "/fetched/" + request, "the host's file is the answer");
    host.sent[request] = answer;
  } else if (const auto sent = host.sent.find(request); sent != host.sent.end()) {
    expect(answer == sent->second, "the host's file is kept");
  } else {
    expect(ZUtils::fileExists(answer.c_str()), "the scan answers an existing file");
    expect(answer.compare(0, scene.size() + 1, scene + "/") == 0, "the scan answers a file under the scene");
    expect(answer.find("/.", scene.size()) == std::string::npos, "the scan skips names beginning with '.'");
    const std::u16string name = lowerName(request);
    expect(indexKey(wide(answer)) == name, "the scan answers a file of the requested name");
    const auto entry = resolver.fileIndex.find(name);
    bool indexed = false;
    if (entry != resolver.fileIndex.end())
      for (const std::u16string& p : entry->second) indexed = indexed || p == wide(answer);
    expect(indexed, "the scan's answer is in the file index");
  }

  bool again = !found;
  expect(text(resolver.resolvePath(path, &again)) == answer && again == found, "asking again answers alike");
  ZUtils::CharString inPlace(path);
  expect(resolver.resolveInPlace(inPlace) == found && text(inPlace) == answer,
         "resolveInPlace answers as resolvePath");
  expect(host.calls <= callsBefore + 1, "a path reaches the host once at most");
}

void silent(void*, const char*, int, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvdx::logHandler = {&silent, nullptr};
  const std::string scene = root() + "/scene";
  std::error_code error;
  fs::remove_all(scene, error);
  fs::create_directories(scene, error);
  std::ofstream(scene + "/s.zvscene") << "scene";
  fs::create_directory_symlink("..", scene + "/up", error);  // a loop the scan must not follow

  std::vector<std::string> requests;
  std::vector<Made> made;
  const fs::file_time_type stamp = fs::file_time_type::clock::now();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t line = 0; start <= input.size() && line < kMaxLines; ++line) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string text = input.substr(start, end - start);
    start = end + 1;
    if (text.empty() || text[0] != '+') {
      requests.push_back(text.c_str());  // the resolver sees the text up to a zero byte
      continue;
    }
    const std::vector<std::string> p = parts(text.substr(1));
    if (p.empty() || p[0] == "up") continue;  // the link leads out of the scene folder
    std::string relative;
    bool seen = true;
    for (const std::string& part : p) {
      relative += (relative.empty() ? "" : "/") + part;
      seen = seen && part[0] != '.' && part.find('\\') == std::string::npos;
    }
    const fs::path file = scene + "/" + relative;
    fs::create_directories(file.parent_path(), error);
    if (fs::exists(fs::symlink_status(file, error))) continue;
    // One stamp for all: files of one name and size are copies of each other.
    std::ofstream(file, std::ios::binary) << std::string(line % 3, 'x');
    if (!fs::is_regular_file(fs::symlink_status(file, error))) continue;
    fs::last_write_time(file, stamp, error);
    made.push_back({relative, seen});
  }

  Host host;
  zvdx::AdvancedPathResolver resolver;
  resolver.init((scene + "/s.zvscene").c_str(), &host);
  for (const std::string& request : requests) check(resolver, host, scene, request);
  for (const Made& m : made) {
    std::string foreign = "Q:\\far\\" + m.relative, upper = foreign;
    for (char& c : foreign)
      if (c == '/') c = '\\';
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const std::string& request : {foreign, upper}) {
      check(resolver, host, scene, request);
      bool found = false;
      resolver.resolvePath(request.c_str(), &found);
      if (m.seen) expect(found, "every file the scan lists is found by its name");
    }
  }

  for (const auto& [name, paths] : resolver.fileIndex) {
    if (name == u".") continue;
    for (const std::u16string& p : paths)
      expect(indexKey(p) == name, "the file index keys a path by its lower-case name");
  }
  return 0;
}
