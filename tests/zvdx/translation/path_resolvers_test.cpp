// The asset path resolvers: the simple search beside the scene and in its
// standard subfolders, the cache, the folder-tree scan with its choice among
// files of one name (on a copy of a real icon theme), the live-link fallback,
// the time limit and use from many threads.
#include "zvdx/translation/advanced_path_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "utils/core/file_system.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAdwaita = "/usr/share/icons/Adwaita";
constexpr const char* kMultipleWays = "There are multiple ways to resolve file '";

// The renderer log while it lives; safe to log into from many threads.
class Log {
 public:
  Log() : m_previous(logHandler) { logHandler = {&Log::write, this}; }
  ~Log() { logHandler = m_previous; }
  // Lines at `level` that contain `part`.
  int count(int level, const std::string& part) const {
    std::lock_guard guard(m_mutex);
    int n = 0;
    for (const auto& [l, text] : m_lines) n += l == level && text.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> at(int level) const {
    std::lock_guard guard(m_mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : m_lines)
      if (l == level) out.push_back(text);
    return out;
  }

 private:
  static void write(void* self, const char* text, int level, int) {
    Log* log = static_cast<Log*>(self);
    std::lock_guard guard(log->m_mutex);
    log->m_lines.emplace_back(level, text);
  }
  LogHandler m_previous;
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, std::string>> m_lines;
};

// A live-link asset manager that counts its calls and answers as told.
class AssetManagerStub : public ZUtils::TransferAssetsCallback {
 public:
  bool resolveMissingAsset(ZUtils::CharString& path, int flags, int reload,
                           ZUtils::PreTransferAssetCallback* entry) override {
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(reload, 0);
    EXPECT_EQ(entry, nullptr);
    ++calls;
    if (onCall) onCall();
    if (answer.empty()) return false;
    path = answer.c_str();
    return true;
  }
  std::atomic<int> calls{0};
  std::string answer;  // the fetched file; empty: the host has none
  std::function<void()> onCall;
};

std::atomic<int> fileExistsCalls{0};
void countFileExists(const char*) { ++fileExistsCalls; }

std::string text(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

class PathResolvers : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = folder / "scene";
    fs::create_directories(scene);
    write("s.zvscene");
    resolver.init(sceneFile().c_str(), nullptr);
  }
  void TearDown() override {
    ZUtils::setFileExistsObserverForTesting(nullptr);
    ZUtils::Timer::setCounterForTesting(nullptr);
  }
  std::string sceneFile() const { return scene + "/s.zvscene"; }
  // Writes `bytes` to scene/<relative>, making its folders.
  std::string write(const std::string& relative, const std::string& bytes = "x") {
    const fs::path path = fs::path(scene) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The icon theme under scene/Adwaita, with the package's sizes and times.
  void copyAdwaita() {
    ASSERT_TRUE(fs::is_directory(kAdwaita)) << "adwaita-icon-theme is missing (scripts/install-deps)";
    ASSERT_EQ(std::system(("cp -rp " + std::string(kAdwaita) + " '" + scene + "/Adwaita'").c_str()), 0);
  }
  std::string resolve(const char* path, bool* found = nullptr) {
    return text(resolver.resolvePath(path, found));
  }
  bool cached(const char* path) const { return resolver.pathCache.contains(path); }

  testsupport::TempFolder folder;
  std::string scene;
  AdvancedPathResolver resolver;
};

TEST_F(PathResolvers, SimpleSearchTriesThePathThenItsNameBesideTheSceneAndInTheSubfolders) {
  write("local.png");
  write("sub/rel.png");
  write("textures/wood.png");
  write("maps/both.png");
  write("textures/both.png");
  write("assets/both.png", "earlier than maps");
  write("textures/last.png");
  write("zorv_proxy/last.png");
  write("zorv_proxy/proxy.zvmesh");
  write("sub/twice.png");
  write("sub/TWICE.png");
  const std::string none = "D:\\proj\\x\\nowhere.png";
  const struct {
    const char* path;
    std::string answer;
    bool found;
  } kCases[] = {
      {"", "", false},
      {"sub/rel.png", scene + "/sub/rel.png", true},
      {"sub\\rel.png", scene + "/sub/rel.png", true},
      {"\\sub\\rel.png", scene + "/sub/rel.png", true},  // one leading backslash stays in the scene folder
      {"sub\\REL.png", scene + "/sub/rel.png", true},        // a name in another case, as made on Windows
      {"sub/Twice.png", "sub/Twice.png", false},               // twice in other cases: neither is guessed
      {"./sub/../local.png", scene + "/local.png", true},
      {"D:\\proj\\x\\wood.png", scene + "/textures/wood.png", true},
      {"D:\\proj\\x\\both.png", scene + "/assets/both.png", true},
      {"//server/share/local.png", scene + "/local.png", true},  // beside the scene before the subfolders
      {"/elsewhere/last.png", scene + "/textures/last.png", true},
      {"C:/cache/proxy.zvmesh", scene + "/zorv_proxy/proxy.zvmesh", true},
      {none.c_str(), none, false},
      {"nowhere.png", "nowhere.png", false},
  };
  const std::string absolute = scene + "/sub/../local.png";  // existing: kept as given
  bool found = true;
  EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath(absolute.c_str(), &found)), absolute);
  EXPECT_TRUE(found);
  EXPECT_EQ(resolver.SimplePathResolver::resolvePath(nullptr, &found).ptr(), nullptr);
  EXPECT_FALSE(found);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    found = !c.found;
    EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath(c.path, &found)), c.answer);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(cached(c.path), c.found);  // only what was found is kept
    EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath(c.path, nullptr)), c.answer);
  }
  // The remaining order of the standard subfolders.
  fs::remove(scene + "/assets/both.png");
  EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath("E:\\both.png", nullptr)),
            scene + "/maps/both.png");
  EXPECT_EQ(resolver.scanCount, 0);
}

TEST_F(PathResolvers, ARelativeSceneNameResolvesAgainstTheSceneFolderFromAnyWorkingFolder) {
  const std::string wanted = fs::canonical(folder.path()).string() + "/tex/grad.png";
  fs::create_directories(fs::path(wanted).parent_path());
  std::ofstream(wanted) << "x";
  write("tex/grad.png", "a decoy the joined text would name");
  struct KeepWorkingFolder {
    fs::path previous = fs::current_path();
    ~KeepWorkingFolder() { fs::current_path(previous); }
  } keep;
  const struct {
    fs::path workingFolder;
    const char* sceneName;
  } kCases[] = {
      {folder.path(), "scene/s.zvscene"},
      {scene, "s.zvscene"},
      {scene, "./s.zvscene"},
      {fs::path(scene) / "tex", "../s.zvscene"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sceneName);
    fs::current_path(c.workingFolder);
    resolver.init(c.sceneName, nullptr);
    bool found = false;
    EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath("../tex/grad.png", &found)), wanted);
    EXPECT_TRUE(found);
  }
}

TEST_F(PathResolvers, OnlyTheAdvancedSearchReadsTheCache) {
  const std::string wood = write("textures/wood.png");
  resolver.pathCache.findOrInsert("D:\\x\\wood.png", ZUtils::CharString("/planted/answer.png"));
  resolver.pathCache.findOrInsert("D:\\x\\gone.png", ZUtils::CharString(""));
  bool found = false;
  EXPECT_EQ(text(resolver.SimplePathResolver::resolvePath("D:\\x\\wood.png", &found)), wood);
  EXPECT_TRUE(found);
  EXPECT_EQ(resolve("D:\\x\\wood.png", &found), "/planted/answer.png");
  EXPECT_TRUE(found);
  write("gone.png");  // known unresolvable until the next init, even though it exists now
  EXPECT_EQ(resolve("D:\\x\\gone.png", &found), "D:\\x\\gone.png");
  EXPECT_FALSE(found);

  // A file found once is answered from the cache after it was deleted,
  // without asking the file system again.
  const std::string maps = write("maps/stone.png");
  EXPECT_EQ(resolve("D:\\y\\stone.png"), maps);
  fs::remove(maps);
  ZUtils::setFileExistsObserverForTesting(&countFileExists);
  fileExistsCalls = 0;
  EXPECT_EQ(resolve("D:\\y\\stone.png", &found), maps);
  EXPECT_TRUE(found);
  EXPECT_EQ(fileExistsCalls.load(), 0);
  EXPECT_EQ(resolve("D:\\y\\Stone.png", &found), "D:\\y\\Stone.png");  // the cache keys are exact texts
  EXPECT_FALSE(found);
  EXPECT_GT(fileExistsCalls.load(), 0);
  EXPECT_EQ(resolve("", &found), "");
  EXPECT_FALSE(found);
  EXPECT_FALSE(cached(""));
}

TEST_F(PathResolvers, IconThemeCopiesAreChosenByTheirFolders) {
  copyAdwaita();
  Log log;
  const std::string theme = scene + "/Adwaita";
  const struct {
    const char* path;
    const char* answer;
    uintmax_t size;
  } kCases[] = {
      {"D:\\x\\24x24\\legacy\\edit-copy.png", "/24x24/legacy/edit-copy.png", 591},
      {"D:\\x\\48x48\\legacy\\edit-copy.png", "/48x48/legacy/edit-copy.png", 1103},
      {"D:\\X\\24X24\\LEGACY\\EDIT-COPY.PNG", "/24x24/legacy/edit-copy.png", 591},
      {"/home/artist/48x48/legacy/edit-copy.png", "/48x48/legacy/edit-copy.png", 1103},
      {"D:\\x\\24x24\\legacy\\edit-copy.png", "/24x24/legacy/edit-copy.png", 591},  // again: chosen again
  };
  int warnings = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    bool found = false;
    const std::string answer = resolve(c.path, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(answer, theme + c.answer);
    EXPECT_EQ(fs::file_size(answer), c.size);
    EXPECT_FALSE(cached(c.path));
    EXPECT_EQ(
        log.count(kLogWarning, std::string(kMultipleWays) + "edit-copy.png'. Trying to choose best match..."),
        ++warnings);
  }

  // A copy with the same size and time is the same file: one candidate.
  fs::create_directories(scene + "/copies");
  ASSERT_EQ(
      std::system(
          ("cp -p '" + theme + "/48x48/legacy/applications-games.png' '" + scene + "/copies/'").c_str()),
      0);
  resolver.init(sceneFile().c_str(), nullptr);
  bool found = false;
  const std::string answer = resolve("D:\\x\\copies\\applications-games.png", &found);
  EXPECT_TRUE(found);
  // The first found of the two, whichever folder the scan visited first.
  const std::vector<std::u16string>& indexed = resolver.fileIndex.at(u"applications-games.png");
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(answer, std::string(indexed[0].begin(), indexed[0].end()));
  EXPECT_TRUE(answer == theme + "/48x48/legacy/applications-games.png" ||
              answer == scene + "/copies/applications-games.png")
      << answer;
  EXPECT_TRUE(cached("D:\\x\\copies\\applications-games.png"));
  EXPECT_EQ(log.count(kLogWarning, "applications-games.png"), 0);
  EXPECT_EQ(resolver.scanCount, 2);
}

TEST_F(PathResolvers, BestMatchComparesFolderTailsBackwards) {
  const std::string aTex = write("a/tex/wood.png", "1");
  const std::string bSub = write("b/tex/sub/wood.png", "22");
  const std::string cTex = write("c/TEX/wood.png", "333");
  const struct {
    const char* path;
    std::string answer;
  } kCases[] = {
      {"D:\\b\\tex\\sub\\wood.png", bSub},
      {"D:\\job\\a\\tex\\wood.png", aTex},
      {"Q:\\c\\tex\\wood.png", cTex},    // case does not matter
      {"D:\\other\\tex\\wood.png", ""},  // "\tex\" in a and c alike: the shorter remainder, a/ or c/
      {"wood.png", ""},                  // nothing in common: the first found stays
  };
  std::vector<std::string> answers;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    answers.push_back(resolve(c.path));
    if (!c.answer.empty()) EXPECT_EQ(answers.back(), c.answer);
  }
  // Ties keep the earlier candidate in scan order; the scan order is the
  // index's own.
  const std::vector<std::u16string>& order = resolver.fileIndex.at(u"wood.png");
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(answers[4], text(ZUtils::CharString(std::string(order[0].begin(), order[0].end()).c_str())));
  const auto position = [&](const std::string& path) {
    for (size_t i = 0; i < order.size(); ++i)
      if (std::string(order[i].begin(), order[i].end()) == path) return i;
    return order.size();
  };
  EXPECT_EQ(answers[3], position(aTex) < position(cTex) ? aTex : cTex);
}

// The folder walk the scan should amount to, written with the standard
// library: folders from a stack, names beginning with '.' and links to
// folders left out, a file of a name seen before with the same size and
// write time (in the 100 ns steps the system reports) left out.
std::map<std::string, std::vector<std::string>> expectedIndex(const std::string& base) {
  std::map<std::string, std::vector<std::string>> index;
  index["."].push_back(".");
  std::map<std::string, std::pair<uintmax_t, long long>> seen;
  std::vector<std::string> folders{base};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.') continue;
      const std::string path = folder + "/" + name;
      if (e.is_directory()) {
        if (!e.is_symlink()) folders.push_back(path);
        continue;
      }
      std::string lower = name;
      for (char& c : lower) {
        EXPECT_GT(c, 0) << "non-ASCII names need a Unicode lower case here: " << path;
        c = char(std::tolower(static_cast<unsigned char>(c)));
      }
      const auto time = fs::last_write_time(e.path()).time_since_epoch();
      const std::pair<uintmax_t, long long> stamp{
          fs::file_size(e.path()), std::chrono::duration_cast<std::chrono::nanoseconds>(time).count() / 100};
      const auto [first, fresh] = seen.try_emplace(lower, stamp);
      if (!fresh && first->second == stamp) continue;
      index[lower].push_back(path);
    }
  }
  return index;
}

std::map<std::string, std::vector<std::string>> indexOf(const AdvancedPathResolver& resolver) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, paths] : resolver.fileIndex) {
    auto& list = out[std::string(name.begin(), name.end())];
    for (const std::u16string& p : paths) list.emplace_back(p.begin(), p.end());
  }
  return out;
}

TEST_F(PathResolvers, ScanIndexesTheTreeAsAPlainWalkDoes) {
  copyAdwaita();
  write(".hidden/secret.png");
  write("Adwaita/.cache/hidden.png");
  write("Adwaita/.dotfile.png");
  write("dup/edit-copy.png", "not the theme's");  // another size: a second candidate
  write("maps/Mixed.PNG");
  // A link back up the tree would be walked for ever.
  fs::create_directory_symlink("..", scene + "/Adwaita/48x48/loop");
  fs::create_directory_symlink(scene + "/Adwaita/24x24", scene + "/also24");

  resolver.scanSubfolders();  // returns: the loop was not walked for ever

  const auto index = indexOf(resolver);
  const auto expected = expectedIndex(scene);
  EXPECT_EQ(index.size(), expected.size());
  EXPECT_TRUE(index == expected);
  for (const auto& [name, paths] : expected) {
    const auto it = index.find(name);
    ASSERT_NE(it, index.end()) << name;
    EXPECT_EQ(it->second, paths) << name;
  }
  size_t files = 0;
  for (const auto& [name, paths] : index) {
    files += paths.size();
    for (const std::string& p : paths) {
      EXPECT_EQ(p.find("/loop/"), std::string::npos) << p;
      EXPECT_EQ(p.find("/also24/"), std::string::npos) << p;
      EXPECT_EQ(p.find("/."), std::string::npos) << p;
    }
  }
  EXPECT_GT(files, 5000u);
  EXPECT_EQ(index.at("."), std::vector<std::string>{"."});
  // That entry marks the finished scan; it is no file of the name ".".
  for (const char* dot : {"D:\\x\\.", "x/."}) {
    bool found = true;
    EXPECT_EQ(resolve(dot, &found), dot);
    EXPECT_FALSE(found) << dot;
  }
  EXPECT_EQ(index.at("mixed.png"), std::vector<std::string>{scene + "/maps/Mixed.PNG"});
  EXPECT_EQ(index.at("edit-copy.png").size(), 3u);
  EXPECT_EQ(index.count("secret.png") + index.count("hidden.png") + index.count(".dotfile.png"), 0u);
}

// Folder names with a backslash, which only this system allows, would be
// opened as the paths that separator makes: the folder itself again and
// again, or one above the scene.
TEST_F(PathResolvers, ScanStaysInsideTheTreeWhateverItsFoldersAreCalled) {
  write("textures/in.png");
  write("up/x.png");
  write("\\/a.png");
  write("up\\..\\../b.png");
  fs::create_directories(folder / "outside");
  std::ofstream(folder / "outside/secret.png") << "s";
  bool found = true;
  EXPECT_EQ(resolve("D:\\x\\secret.png", &found), "D:\\x\\secret.png");  // and returns
  EXPECT_FALSE(found);
  EXPECT_EQ(resolve("D:\\x\\x.png", &found), scene + "/up/x.png");
  EXPECT_EQ(resolver.scanCount, 1);
  size_t files = 0;
  for (const auto& [name, paths] : indexOf(resolver)) files += paths.size();
  EXPECT_EQ(files, 4u);  // ".", s.zvscene, in.png, x.png
}

TEST_F(PathResolvers, UnresolvableNamesAreCachedAndAskTheHostOnce) {
  write("deep/er/found.png");
  AssetManagerStub host;
  resolver.init(sceneFile().c_str(), &host);
  bool found = true;
  EXPECT_EQ(resolve("D:\\none\\missing.png", &found), "D:\\none\\missing.png");
  EXPECT_FALSE(found);
  EXPECT_EQ(host.calls.load(), 1);
  EXPECT_EQ(resolver.scanCount, 1);
  EXPECT_TRUE(cached("D:\\none\\missing.png"));
  EXPECT_TRUE(text(resolver.pathCache.find("D:\\none\\missing.png").value()).empty());
  EXPECT_EQ(resolve("D:\\none\\missing.png", &found), "D:\\none\\missing.png");
  EXPECT_FALSE(found);
  EXPECT_EQ(host.calls.load(), 1);
  EXPECT_EQ(resolver.scanCount, 1);

  // Found by the scan: the host is not asked.
  EXPECT_EQ(resolve("D:\\q\\found.png", &found), scene + "/deep/er/found.png");
  EXPECT_TRUE(found);
  EXPECT_EQ(host.calls.load(), 1);

  // The host's file is the answer and is kept.
  host.answer = folder / "fetched/remote.png";
  EXPECT_EQ(resolve("D:\\remote.png", &found), host.answer);
  EXPECT_TRUE(found);
  EXPECT_EQ(text(resolver.pathCache.find("D:\\remote.png").value()), host.answer);
  EXPECT_EQ(resolve("D:\\remote.png"), host.answer);
  EXPECT_EQ(host.calls.load(), 2);

  // resolveInPlace is the bitmap manager's question; it passes no entry.
  ZUtils::CharString path("D:\\a\\found.png");
  EXPECT_TRUE(resolver.resolveMissingAsset(path, 0, 1, nullptr));
  EXPECT_EQ(text(path), scene + "/deep/er/found.png");
  EXPECT_TRUE(resolver.assetFound("whatever", nullptr));
  ZUtils::CharString name("kept as it is");
  resolver.preprocessName(name);
  EXPECT_EQ(text(name), "kept as it is");
  EXPECT_EQ(resolver.scanCount, 1);
}

TEST_F(PathResolvers, SetSceneFileKeepsTheIndexAndInitStartsANewOne) {
  write("old/only-here.png");
  const std::string other = folder / "other";
  fs::create_directories(other + "/textures");
  std::ofstream(other + "/textures/t.png") << "t";
  EXPECT_EQ(resolve("D:\\only-here.png"), scene + "/old/only-here.png");
  EXPECT_EQ(resolver.scanCount, 1);

  resolver.setSceneFile((other + "/o.zvscene").c_str());
  EXPECT_EQ(text(resolver.baseFolder), other);
  EXPECT_FALSE(cached("D:\\only-here.png"));
  EXPECT_EQ(resolve("D:\\only-here.png"), scene + "/old/only-here.png");  // the old tree's index
  EXPECT_EQ(resolve("D:\\t.png"), other + "/textures/t.png");
  EXPECT_EQ(resolver.scanCount, 1);

  resolver.init((other + "/o.zvscene").c_str(), nullptr);
  EXPECT_TRUE(resolver.fileIndex.empty());
  bool found = true;
  EXPECT_EQ(resolve("D:\\only-here.png", &found), "D:\\only-here.png");
  EXPECT_FALSE(found);
  EXPECT_EQ(resolver.scanCount, 2);
  EXPECT_EQ(resolver.fileIndex.count(u"t.png"), 1u);

  // Without a scene file there is no tree to scan.
  resolver.init(nullptr, nullptr);
  EXPECT_TRUE(resolver.baseFolder.isEmpty());
  EXPECT_EQ(resolve("D:\\t.png", &found), "D:\\t.png");
  EXPECT_FALSE(found);
  EXPECT_EQ(resolver.fileIndex.size(), 1u);  // "." alone
}

std::atomic<int> counterReads{0};
// The first reading starts the scan's timer; every later one is 10.001 s on.
int64_t slowCounter() { return counterReads++ == 0 ? 0 : 10'001'000'000LL; }

TEST_F(PathResolvers, ScanStopsAfterTheFolderThatPassesTenSeconds) {
  write("top.png");
  write("a/inner.png");
  write("b/c/deeper.png");
  Log log;
  counterReads = 0;
  ZUtils::Timer::setCounterForTesting(&slowCounter);
  bool found = false;
  EXPECT_EQ(resolve("D:\\top.png", &found), scene + "/top.png");  // beside the scene: no scan
  EXPECT_EQ(resolver.scanCount, 0);
  EXPECT_EQ(resolve("D:\\inner.png", &found), "D:\\inner.png");
  EXPECT_FALSE(found);
  ZUtils::Timer::setCounterForTesting(nullptr);
  EXPECT_EQ(log.at(kLogWarning),
            std::vector<std::string>{
                "Abandoning asset path resolving subfolder scan - it took over 10 seconds!\n"});
  // What the first folder held stays.
  EXPECT_EQ(resolver.fileIndex.count(u"top.png"), 1u);
  EXPECT_EQ(resolver.fileIndex.count(u"s.zvscene"), 1u);
  EXPECT_EQ(resolver.fileIndex.count(u"inner.png") + resolver.fileIndex.count(u"deeper.png"), 0u);
  EXPECT_EQ(resolve("D:\\deeper.png"), "D:\\deeper.png");
  EXPECT_EQ(resolver.scanCount, 1);
}

TEST_F(PathResolvers, ThreadsGetTheSingleThreadAnswers) {
  write("sub/rel.png");
  write("textures/wood.png");
  write("a/tex/dup.png", "1");
  write("b/tex/sub/dup.png", "22");
  write("deep/nested/scanned.png");
  for (int i = 0; i < 200; ++i)
    write("bulk/f" + std::to_string(i / 20) + "/file" + std::to_string(i) + ".png");
  const std::vector<std::string> requests = {
      "D:\\q\\scanned.png",  // the first request that misses the simple search starts the scan
      "sub/rel.png",         "D:\\x\\wood.png",      "D:\\none\\missing.png", "D:\\b\\tex\\sub\\dup.png",
      "D:\\a\\tex\\dup.png", "E:\\bulk\\file77.png", "missing-too.png",       "D:\\x\\wood.png",
  };
  std::vector<std::string> expected;
  {
    AdvancedPathResolver single;
    single.init(sceneFile().c_str(), nullptr);
    for (const std::string& r : requests) expected.push_back(text(single.resolvePath(r.c_str(), nullptr)));
  }
  EXPECT_EQ(expected[0], scene + "/deep/nested/scanned.png");
  EXPECT_EQ(expected[4], scene + "/b/tex/sub/dup.png");

  Log log;  // the several-candidate name warns on every request, from every thread
  constexpr int kThreads = 8, kRounds = 1000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < requests.size(); ++k) {
          const size_t i = (k + size_t(t)) % requests.size();  // the threads start at different requests
          bool found = false;
          if (text(resolver.resolvePath(requests[i].c_str(), &found)) != expected[i]) ++mismatches;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(resolver.scanCount, 1);
  EXPECT_EQ(log.count(kLogWarning, "dup.png"), 2 * kThreads * kRounds);
}

TEST_F(PathResolvers, CacheHitsGoOnWhileTheHostSendsAFile) {
  write("textures/wood.png");
  AssetManagerStub host;
  host.answer = folder / "fetched.png";
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, hitsDone = false;
  std::atomic<bool> returned{false};
  // The host answers only once the hits below are done: a hit that waited
  // for the host would hold the call here until the deadline.
  host.onCall = [&] {
    std::unique_lock guard(mutex);
    inside = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(30), [&] { return hitsDone; });
    returned = true;
  };
  resolver.init(sceneFile().c_str(), &host);
  ASSERT_EQ(resolve("D:\\x\\wood.png"), scene + "/textures/wood.png");
  resolver.scanSubfolders();

  std::thread fetching([&] { EXPECT_EQ(resolve("D:\\remote\\asset.png"), host.answer); });
  {
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return inside; });
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(resolve("D:\\x\\wood.png"), scene + "/textures/wood.png");
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard guard(mutex);
    hitsDone = true;
  }
  changed.notify_all();
  fetching.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace zvdx
