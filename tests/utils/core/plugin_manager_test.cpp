/*
 * Runs the default and local plugin managers against real shared libraries and checks the return
 * values, log lines, registered descriptors and modules left in the process. The tests that need
 * libraries work on copies in a temporary folder, and a small dlopen probe shows independently of
 * the manager whether a module is resident. A host object counts attached and detached
 * descriptors, while a recording sink keeps the log for exact comparison. Declaration order
 * matters in the tests: folder, host and sink come before the manager, so they are still alive
 * when its destruction unloads the libraries.
 */
#include "utils/core/plugin_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/quiet_progress.h"
#include "test_plugin_api.h"
#include "test_plugin_paths.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/p_mem_stream.h"
#include "utils/core/progress_callback.h"

namespace fs = std::filesystem;

namespace {

// The copies in the temporary folder carry these names, and getLibraryProc is later asked for a
// library by the same bare file name, without its folder.
constexpr const char* kAlphaFile = "solvane_test_plugin_alpha.so";
constexpr const char* kBetaFile = "solvane_test_plugin_beta.so";

// Keeps every log line with its level.
class RecordingSink : public testsupport::QuietProgress {
 public:
  void vlog(int level, const char* format, va_list args) override {
    // vsnprintf cuts anything beyond 2047 characters, so an expected message has to fit in the
    // buffer to compare equal.
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, args);
    lines.emplace_back(level, buf);
  }
  bool has(int level, const std::string& text) const {
    for (const auto& [l, t] : lines)
      if (l == level && t == text) return true;
    return false;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test; the resulting bool adds 0 or 1.
    for (const auto& line : lines) n += line.second.rfind(prefix, 0) == 0;
    return n;
  }
  std::string dump() const {
    std::string s;
    for (const auto& [l, t] : lines) s += std::to_string(l) + " " + t + "\n";
    return s;
  }
  std::vector<std::pair<int, std::string>> lines;
};

// RTLD_NOLOAD yields a handle only when the module is already resident and never loads it. A
// successful probe still adds a reference, so it is closed at once; otherwise the probe itself
// would keep the library in memory and later checks for unloading would fail.
bool isLoaded(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

// A temporary folder with a "plugins" folder holding copies of the test
// libraries and, on request, a file that is no library.
class PluginFolder {
 public:
  explicit PluginFolder(bool withLibraries = true, bool withJunk = true) {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/solvane_plugins_XXXXXX";
    root = ::mkdtemp(tmpl);
    // The trailing slash lets callers append a file name or the pattern "*.*" directly.
    folder = root + "/plugins/";
    fs::create_directory(folder);
    if (withLibraries) {
      fs::copy_file(SOLVANE_TEST_PLUGIN_ALPHA, folder + kAlphaFile);
      fs::copy_file(SOLVANE_TEST_PLUGIN_BETA, folder + kBetaFile);
    }
    if (withJunk) {
      FILE* f = std::fopen((folder + "readme.txt").c_str(), "w");
      std::fputs("not a library\n", f);
      std::fclose(f);
    }
  }
  ~PluginFolder() { fs::remove_all(root); }
  std::string alpha() const { return folder + kAlphaFile; }
  std::string beta() const { return folder + kBetaFile; }

  std::string root;
  std::string folder;
};

// Sets a variable for the lifetime of the object. The destructor removes the variable and does not
// bring back an earlier value, and the name is kept as a pointer, so it must outlive the object;
// the callers pass string literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(m_name); }

 private:
  const char* m_name;
};

// Managers are destroyed through deletePluginManager, the same call the tests use for a local
// manager, so the unique_ptr needs its own deleter.
struct ManagerDeleter {
  void operator()(PluginManager* m) const { ZUtils::deletePluginManager(m); }
};
using ManagerPtr = std::unique_ptr<DefaultPluginManager, ManagerDeleter>;

ManagerPtr newManager() { return ManagerPtr(ZUtils::newDefaultPluginManager()); }

// A built-in descriptor owned by the test.
class BuiltinDesc : public PluginDesc {
 public:
  BuiltinDesc(uint64_t id, const char* name) : m_id(id), m_name(name) {}
  uint64_t getPluginID() override { return m_id; }
  // No instance can be made from this descriptor; it serves only to observe registration, lookup,
  // attach and detach.
  Plugin* newPlugin(void*) override { return nullptr; }
  int deletePlugin(Plugin*) override { return 0; }
  const char* getName() override { return m_name; }
  // Both the latest context and the number of calls are kept, so a test can tell a repeated attach
  // from a single one.
  void attach(void* c) override { attachedWith = c, ++attaches; }
  void detach(void* c) override { detachedWith = c, ++detaches; }
  int attaches = 0, detaches = 0;
  void* attachedWith = nullptr;
  void* detachedWith = nullptr;

 private:
  uint64_t m_id;
  const char* m_name;
};

}  // namespace

// Loads both libraries with one wildcard call. The expected log includes failures for entries that
// are not libraries, because these are reported and skipped without stopping the load.
TEST(PluginManager, LoadingAFolderReportsEveryFileAtItsLevel) {
  PluginFolder dir;
  TestPluginHost host;
  RecordingSink sink;
  {
    // The manager lives in an inner scope so that the checks after it see the effect of its
    // destruction, while host and sink are still alive.
    ManagerPtr m = newManager();
    const std::string pattern = dir.folder + "*.*";
    PluginLibDesc* last = m->loadLibraries(pattern.c_str(), &host, &sink);
    ASSERT_NE(last, nullptr) << sink.dump();
    // Attaches the whole log to each failure reported from here to the end of the scope.
    SCOPED_TRACE(sink.dump());

    EXPECT_EQ(sink.lines.front(), std::make_pair(39998, "loadLibrary(" + pattern + ")"));
    EXPECT_EQ(sink.lines.back(), std::make_pair(20000, std::string("2 plugin(s) loaded successfully")));
    // The pattern also matches the directory entries "." and "..", so five load attempts are
    // expected: those two, the text file and the two libraries.
    for (const char* entry : {".", "..", "readme.txt", kAlphaFile, kBetaFile})
      EXPECT_TRUE(sink.has(39998, "Loading plugin \"" + dir.folder + entry + "\"")) << entry;
    EXPECT_TRUE(sink.has(9998, "Error loading plugin library \"" + dir.folder +
                                   ".\": [loadLibEx] 5: LoadLibrary failed (5): Access is denied."));
    EXPECT_TRUE(sink.has(9998, "Error loading plugin library \"" + dir.folder +
                                   "..\": [loadLibEx] 5: LoadLibrary failed (5): Access is denied."));
    EXPECT_TRUE(
        sink.has(9998, "Error loading plugin library \"" + dir.folder +
                           "readme.txt\": [loadLibEx] 193: LoadLibrary failed (193): %1 is not a valid "
                           "Win32 application."));
    EXPECT_TRUE(sink.has(39998, "Found plugin \"BetaType\""));
    EXPECT_EQ(sink.count("Found plugin \"SharedName\""), 2);
    // The libraries hold five descriptors, but AlphaType and BetaDup share an ID. Only the one met
    // first is reported as found, which gives 5 - 1 = 4.
    EXPECT_EQ(sink.count("Found plugin "), 4);
    EXPECT_TRUE(sink.has(39998, "Plugin library \"" + dir.alpha() + "\" loaded"));
    EXPECT_TRUE(sink.has(39998, "Plugin library \"" + dir.beta() + "\" loaded"));
    // Which library comes first depends on the folder's order.
    EXPECT_EQ(sink.count("Duplicate plugin IDs: "), 1);
    EXPECT_TRUE(sink.has(19998, "Duplicate plugin IDs: AlphaType and BetaDup") ||
                sink.has(19998, "Duplicate plugin IDs: BetaDup and AlphaType"));
    // The three failures are ".", ".." and readme.txt.
    EXPECT_EQ(sink.count("Error loading plugin library"), 3);

    // The manager's built-in library is counted along with alpha and beta, so a manager with
    // nothing loaded reports 1 and this one 1 + 2 = 3.
    EXPECT_EQ(m->enumLibraries(nullptr), 3);
    EXPECT_EQ(m->enumPluginDescs(nullptr), 5);  // every descriptor of every library
    EXPECT_EQ(host.attached, 4);                // the duplicate is not attached
    EXPECT_TRUE(isLoaded(dir.alpha()));
    EXPECT_TRUE(isLoaded(dir.beta()));
  }
  // Nothing was unloaded explicitly, so destroying the manager must have closed both modules.
  EXPECT_FALSE(isLoaded(dir.alpha()));
  EXPECT_FALSE(isLoaded(dir.beta()));
}

TEST(PluginManager, AFolderWithoutLibrariesLoadsNothing) {
  // Neither libraries nor the text file are created, which leaves only the two dot entries for the
  // pattern to match.
  PluginFolder dir(false, false);
  RecordingSink sink;
  ManagerPtr m = newManager();
  EXPECT_EQ(m->loadLibraries((dir.folder + "*.*").c_str(), nullptr, &sink), nullptr);
  EXPECT_EQ(sink.count("Error loading plugin library"), 2);  // "." and ".."
  EXPECT_TRUE(sink.has(20000, "0 plugin(s) loaded successfully"));
  EXPECT_EQ(m->enumPluginDescs(nullptr), 0);
  // Without a callback nothing is reported and nothing fails.
  EXPECT_EQ(m->loadLibraries((dir.folder + "*.*").c_str(), nullptr, nullptr), nullptr);
  // A null pattern gives a null result even though a callback is present.
  EXPECT_EQ(m->loadLibraries(nullptr, nullptr, &sink), nullptr);
}

TEST(PluginManager, DuplicateIdKeepsTheFirstAndUnloadingKeepsOthersFindable) {
  PluginFolder dir;
  TestPluginHost host;
  RecordingSink sink;
  ManagerPtr m = newManager();
  // The libraries are loaded one by one, alpha first, to fix who wins the shared ID. This is why
  // the duplicate message below has only one accepted order, unlike in the folder test.
  PluginLibDesc* alpha = m->loadLibraries(dir.alpha().c_str(), &host, &sink);
  PluginLibDesc* beta = m->loadLibraries(dir.beta().c_str(), &host, &sink);
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  EXPECT_STREQ(alpha->getName(), "alpha");
  EXPECT_TRUE(sink.has(19998, "Duplicate plugin IDs: AlphaType and BetaDup"));

  // Names and aliases both resolve, and case matters. SharedName exists in both libraries and
  // resolves to the one loaded first, alpha's 0x1002, while beta's remains reachable through its
  // alias as 0x2002. BetaDup lost its ID to AlphaType, so its name is not found either.
  struct Lookup {
    const char* name;
    uint64_t id;  // 0: not found
  } lookups[] = {
      {"AlphaType", 0x1001}, {"AlphaAlias", 0x1001}, {"AlphaTwo", 0x1001},   {"", 0},
      {"alphatype", 0},      {"BetaDup", 0},         {"SharedName", 0x1002}, {"BetaShared", 0x2002},
      {"BetaType", 0x2001}};
  for (const Lookup& l : lookups) {
    PluginDesc* d = m->getPluginDescByName(l.name);
    EXPECT_EQ(d ? d->getPluginID() : 0, l.id) << l.name;
  }
  EXPECT_STREQ(m->getPluginDescByID(0x1001)->getName(), "AlphaType");

  EXPECT_TRUE(m->unloadLibrary(beta, static_cast<PluginHost*>(&host)));
  EXPECT_EQ(host.detached, 2);  // BetaType and beta's SharedName; the duplicate was never attached
  EXPECT_FALSE(isLoaded(dir.beta()));
  EXPECT_EQ(m->getPluginDescByName("BetaType"), nullptr);
  EXPECT_EQ(m->getPluginDescByName("BetaShared"), nullptr);
  // Unloading beta may remove only the entries that belong to beta. Alpha's descriptor must still
  // answer to the shared name, and ID 0x1001 must still lead to AlphaType although beta had a
  // descriptor with that ID.
  ASSERT_NE(m->getPluginDescByName("SharedName"), nullptr);
  EXPECT_EQ(m->getPluginDescByName("SharedName")->getPluginID(), 0x1002u);
  EXPECT_STREQ(m->getPluginDescByID(0x1001)->getName(), "AlphaType");
  // A library that is already unloaded is refused, as is null, and the count below stays at the
  // built-in library plus alpha.
  EXPECT_FALSE(m->unloadLibrary(beta, nullptr));
  EXPECT_FALSE(m->unloadLibrary(nullptr, nullptr));
  EXPECT_EQ(m->enumLibraries(nullptr), 2);

  EXPECT_TRUE(m->unloadAllLibraries(nullptr));
  // Unloading everything leaves the built-in library in place.
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  EXPECT_FALSE(isLoaded(dir.alpha()));
  EXPECT_EQ(m->getPluginDescByName("AlphaType"), nullptr);
}

// Each case makes one library fail at a different stage of loading. Whatever the stage, the call
// must return null, leave no module resident and leave no descriptor registered.
TEST(PluginManager, LibrariesThatFailAChecksAreReportedAndUnloaded) {
  PluginFolder dir;
  struct Case {
    const char* what;
    // Null means that the library runs without a switch and the failure comes from the host
    // version alone.
    const char* env;      // switch name
    const char* library;  // "alpha" or "beta"
    int hostVersion;
    int level;  // 0: no message of its own
    std::string message;
    size_t lines;  // including "loadLibrary(...)", "Loading plugin ..." and the count
  } cases[] = {
      {"old SDK", "SOLVANE_TEST_PLUGIN_NO_API", "alpha", kTestPluginApiVersion, 19998,
       "Error getting API version information from library description for library \"" + dir.alpha() +
           "\". Probably the library is built against an old SDK! Skipping library!",
       4},
      {"version mismatch", nullptr, "alpha", 2, 19998,
       "Major API version mismatch expected 2 got 1 for library \"" + dir.alpha() + "\". Skipping library!\n",
       4},
      {"vetoed", "SOLVANE_TEST_PLUGIN_VETO", "beta", kTestPluginApiVersion, 0, "", 3},
      // The first descriptor was found and attached before the library threw.
      {"throws", "SOLVANE_TEST_PLUGIN_THROW", "beta", kTestPluginApiVersion, 9998,
       "Error loading plugin library \"" + dir.beta() + "\"", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScopedEnv> env;
    // The switch is set before the load and, being declared ahead of the manager, is removed only
    // after the manager is gone.
    if (c.env) env = std::make_unique<ScopedEnv>(c.env, c.library);
    const std::string path = std::strcmp(c.library, "alpha") == 0 ? dir.alpha() : dir.beta();
    TestPluginHost host;
    host.majorVersion = c.hostVersion;
    RecordingSink sink;
    ManagerPtr m = newManager();
    EXPECT_EQ(m->loadLibraries(path.c_str(), &host, &sink), nullptr);
    EXPECT_FALSE(isLoaded(path));
    EXPECT_EQ(m->enumLibraries(nullptr), 1);
    // This matters most in the throwing case, where a descriptor had already been accepted and has
    // to be withdrawn again.
    EXPECT_EQ(m->getPluginDescByName("BetaType"), nullptr);
    EXPECT_EQ(m->getPluginDescByID(0x2001), nullptr);
    EXPECT_TRUE(sink.has(20000, "0 plugin(s) loaded successfully"));
    if (c.level) {
      EXPECT_TRUE(sink.has(c.level, c.message)) << sink.dump();
    }
    // The exact line count catches extra messages that the single lookup above would miss.
    EXPECT_EQ(sink.lines.size(), c.lines) << sink.dump();
  }

  // A library without "getLibDesc".
  RecordingSink sink;
  ManagerPtr m = newManager();
  // zlib is a genuine shared library without that export, so it loads and the failure comes only
  // when its description is requested.
  const char* zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  EXPECT_EQ(m->loadLibraries(zlib, nullptr, &sink), nullptr);
  EXPECT_TRUE(sink.has(9998, std::string("Error getting library description \"") + zlib + "\""))
      << sink.dump();
}

TEST(PluginManager, InstanceIdsAreAllocatedAndReused) {
  PluginFolder dir;
  ManagerPtr m = newManager();
  ASSERT_NE(m->loadLibraries(dir.alpha().c_str(), nullptr, nullptr), nullptr);

  // Returns the new instance's ID, or 0 when creation fails. Passing 0 asks the manager to choose
  // the ID.
  auto make = [&](uint64_t requested) -> uint64_t {
    Plugin* p = m->newPlugin("AlphaType", nullptr, requested);
    return p ? p->pluginID : 0;
  };
  EXPECT_EQ(make(0), 1u);
  EXPECT_EQ(make(0), 2u);
  m->setLastPluginID(10);
  // A free ID below the counter is granted without moving the counter, so the next automatic ID
  // follows 10 and is 11.
  EXPECT_EQ(make(5), 5u);
  EXPECT_EQ(make(0), 11u);
  EXPECT_EQ(make(5), 0u);  // in use
  // A requested ID above the counter moves it along: after 20 the next automatic ID is 21.
  EXPECT_EQ(make(20), 20u);
  EXPECT_EQ(make(0), 21u);
  // An unknown name fails before an ID is taken. The unknown type ID on the next line does use up
  // 22, so the following instance gets 23.
  EXPECT_EQ(m->newPlugin("NoSuchType", nullptr, 0), nullptr);
  EXPECT_EQ(m->newPlugin(uint64_t(0x9999), nullptr, 0), nullptr);  // the id is used up all the same
  EXPECT_EQ(make(0), 23u);
  EXPECT_EQ(m->newPlugin("AlphaAlias", nullptr, 0)->pluginID, 24u);

  // Ascending order, stopping when asked.
  struct Collect : EnumPluginCallback {
    int process(Plugin* p) override {
      ids.push_back(p->pluginID);
      // A nonzero result continues the enumeration. With a limit of 3, the third call returns 0
      // and ends it.
      return ids.size() < limit;
    }
    std::vector<uint64_t> ids;
    size_t limit = 100;
  } all, three;
  three.limit = 3;
  EXPECT_EQ(m->enumPlugins(&all), 8);
  EXPECT_EQ(all.ids, (std::vector<uint64_t>{1, 2, 5, 11, 20, 21, 23, 24}));
  // The return value is the number of instances held, not the number visited, so it is 8 even
  // though the callback stops after three.
  EXPECT_EQ(m->enumPlugins(&three), 8);
  EXPECT_EQ(three.ids.size(), 3u);

  Plugin* p5 = m->getPlugin(5);
  ASSERT_NE(p5, nullptr);
  EXPECT_STREQ(ZUtils::getPluginTypeName(p5), "AlphaType");
  EXPECT_EQ(ZUtils::getPluginClassInfo(p5), 0x1001u);
  EXPECT_EQ(ZUtils::getPluginTypeName(nullptr), nullptr);

  char name[512];
  ASSERT_TRUE(m->getPluginFileName(p5, name, sizeof name));
  EXPECT_EQ(std::string(name), dir.alpha());
  // The filler shows whether a terminator was written. A size of 5 leaves room for four characters
  // and the terminator, so only the first four characters of the path are expected.
  char small[8] = "xxxxxxx";
  ASSERT_TRUE(m->getPluginFileName(p5, small, 5));
  EXPECT_STREQ(small, dir.alpha().substr(0, 4).c_str());
  EXPECT_TRUE(m->getPluginFileName(p5, small, 0));
  EXPECT_FALSE(m->getPluginFileName(nullptr, name, sizeof name));

  // Changing the ID must move the instance to the new key as well as update its pluginID field;
  // the old key no longer finds it.
  m->setPluginID(p5, 100);
  EXPECT_EQ(m->getPlugin(5), nullptr);
  EXPECT_EQ(m->getPlugin(100), p5);
  EXPECT_EQ(p5->pluginID, 100u);
  EXPECT_EQ(m->deletePlugin(p5), 1);
  EXPECT_EQ(m->getPlugin(100), nullptr);

  m->deleteAllPlugins();
  EXPECT_EQ(m->enumPlugins(nullptr), 0);
  // Deleting all instances also restarts the counter, so automatic IDs begin at 1 again.
  EXPECT_EQ(make(0), 1u);
  m->deleteAllPlugins();
}

TEST(PluginManager, StateRoundTripsAndRefusesOtherVersions) {
  PluginFolder dir;
  ManagerPtr m = newManager();
  ASSERT_NE(m->loadLibraries(dir.alpha().c_str(), nullptr, nullptr), nullptr);
  m->setLastPluginID(0x123456789A);
  PMemStream stream(16);
  // The stream calls return false on success, the opposite of saveState and loadState, hence the
  // mix of ASSERT_FALSE and ASSERT_TRUE.
  ASSERT_FALSE(stream.Open());
  ASSERT_TRUE(m->saveState(stream));
  EXPECT_EQ(stream.GetSize(), 12);
  unsigned char bytes[12];
  ASSERT_FALSE(stream.Seek(0));
  ASSERT_FALSE(stream.ReadBuffer(bytes, 12));
  // The layout is a four-byte version followed by the eight-byte last ID, both with the low byte
  // first: 00 01 00 00 is 256, and 9A 78 56 34 12 00 00 00 is 0x123456789A.
  const unsigned char expected[12] = {0x00, 0x01, 0x00, 0x00, 0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);

  ManagerPtr other = newManager();
  ASSERT_FALSE(stream.Seek(0));
  ASSERT_TRUE(other->loadState(stream));
  EXPECT_EQ(other->lastPluginID(), 0x123456789Au);

  // Version 255, and a stream that ends after the version.
  for (const auto& data : {std::vector<unsigned char>{0xFF, 0x00, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0, 0},
                           std::vector<unsigned char>{0x00, 0x01, 0x00, 0x00}}) {
    PMemStream bad(16);
    ASSERT_FALSE(bad.Open());
    ASSERT_FALSE(bad.WriteBuffer(data.data(), int32_t(data.size())));
    ASSERT_FALSE(bad.Seek(0));
    // The value 7 differs from the 1 stored in the version 255 data, so a refused load that still
    // changed the counter would be noticed.
    other->setLastPluginID(7);
    EXPECT_FALSE(other->loadState(bad));
    EXPECT_EQ(other->lastPluginID(), 7u);
  }
}

TEST(PluginManager, LocalManagersKeepOwnInstancesAndFindTypesThroughTheParent) {
  PluginFolder dir;
  ManagerPtr parent = newManager();
  ASSERT_NE(parent->loadLibraries(dir.alpha().c_str(), nullptr, nullptr), nullptr);
  // The local manager is held by a raw pointer and deleted by hand at the end, while its parent
  // still exists.
  LocalPluginManager* local = ZUtils::newLocalPluginManager(parent.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->getParent(), parent.get());
  EXPECT_EQ(parent->getParent(), nullptr);

  Plugin* a = local->newPlugin("AlphaType", nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pluginID, 1u);
  Plugin* b = parent->newPlugin(uint64_t(0x1002), nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->pluginID, 1u);  // each manager counts its own
  EXPECT_EQ(local->getPlugin(1), a);
  EXPECT_EQ(parent->getPlugin(1), b);
  // AlphaTwo is an alias of the type with ID 0x1001, so the local lookup by name and the parent's
  // lookup by ID must give the same descriptor object.
  EXPECT_EQ(local->getPluginDescByName("AlphaTwo"), parent->getPluginDescByID(0x1001));
  // The local manager has loaded nothing itself; both counts are those of the parent, with the
  // built-in library included in the second.
  EXPECT_EQ(local->enumPluginDescs(nullptr), 2);
  EXPECT_EQ(local->enumLibraries(nullptr), 2);

  char name[512];
  EXPECT_TRUE(local->getPluginFileName(a, name, sizeof name));
  EXPECT_EQ(std::string(name), dir.alpha());

  auto answer = reinterpret_cast<int (*)()>(local->getLibraryProc(kAlphaFile, "solvaneTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The file name is matched with regard to case.
  EXPECT_EQ(local->getLibraryProc("SOLVANE_TEST_PLUGIN_ALPHA.so", "solvaneTestAnswer"), nullptr);
  EXPECT_EQ(local->getLibraryProc(kAlphaFile, nullptr), nullptr);
  EXPECT_EQ(parent->getLibraryProc(nullptr, "x"), nullptr);

  // A local manager refuses to unload libraries, since they belong to the parent and may be in use
  // there.
  EXPECT_FALSE(local->unloadAllLibraries(nullptr));
  EXPECT_TRUE(isLoaded(dir.alpha()));
  EXPECT_EQ(parent->enumLibraries(nullptr), 2);

  local->deleteAllPlugins();
  parent->deleteAllPlugins();
  ZUtils::deletePluginManager(local);
  ZUtils::deletePluginManager(nullptr);
}

TEST(PluginManager, BuiltinDescriptorsRegisterOnceAndDetachOnUnregister) {
  ManagerPtr m = newManager();
  // These descriptors are declared after the manager and are destroyed before it, so they must be
  // unregistered before the test ends or the manager would hold dangling pointers.
  BuiltinDesc one(0x77, "One"), two(0x78, "Two");
  int context = 0;
  EXPECT_EQ(m->registerPluginDesc(&one, &context), 1);
  EXPECT_EQ(m->registerPluginDesc(&two, nullptr), 1);
  EXPECT_EQ(m->registerPluginDesc(&one, &context), 1);  // moved to the end, not added twice
  EXPECT_EQ(m->enumPluginDescs(nullptr), 2);
  // Registering again calls attach again but not detach, which is why the detach count is still
  // only 1 at the end.
  EXPECT_EQ(one.attaches, 2);
  EXPECT_EQ(one.attachedWith, &context);
  EXPECT_EQ(m->getPluginDescByName("One"), &one);
  EXPECT_EQ(m->getPluginDescByID(0x78), &two);

  // The built-in library enumerates in table order and stops when asked.
  struct Names : EnumPluginDescCallback {
    int process(PluginDesc* d) override {
      names += d->getName();
      // Zero stops the enumeration after the first descriptor. That is Two, because registering
      // One again moved it behind.
      return 0;
    }
    std::string names;
  } first;
  // Here the result is the number of descriptors visited, unlike enumPlugins, which returns the
  // full count after an early stop.
  EXPECT_EQ(m->enumPluginDescs(&first), 1);
  EXPECT_EQ(first.names, "Two");

  EXPECT_EQ(m->unregisterPluginDesc(&two, &context), 1);
  EXPECT_EQ(two.detaches, 1);
  EXPECT_EQ(two.detachedWith, &context);
  EXPECT_EQ(m->getPluginDescByName("Two"), nullptr);
  // Unregistering an absent descriptor still returns 1, but detach is not called a second time.
  EXPECT_EQ(m->unregisterPluginDesc(&two, &context), 1);
  EXPECT_EQ(two.detaches, 1);
  EXPECT_EQ(m->unregisterAllPluginDescs(nullptr), 1);
  EXPECT_EQ(one.detaches, 1);
  EXPECT_EQ(m->enumPluginDescs(nullptr), 0);
  EXPECT_EQ(m->getPluginDescByID(0x77), nullptr);
}

TEST(PluginManager, WithUnloadDsoZeroModulesStayLoadedButDescriptorsGo) {
  PluginFolder dir;
  // The variable is set before the manager is created and outlasts it, so it applies to the
  // explicit unload and to the manager's destruction alike.
  ScopedEnv env("ZORV_UNLOAD_DSO", "0");
  {
    ManagerPtr m = newManager();
    PluginLibDesc* lib = m->loadLibraries(dir.alpha().c_str(), nullptr, nullptr);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(m->unloadLibrary(lib, nullptr));
    EXPECT_EQ(m->getPluginDescByName("AlphaType"), nullptr);
    EXPECT_EQ(m->enumLibraries(nullptr), 1);
  }
  EXPECT_TRUE(isLoaded(dir.alpha()));
  // Release the reference the manager left behind.
  void* h = ::dlopen(dir.alpha().c_str(), RTLD_NOW | RTLD_NOLOAD);
  // The dlopen above added one reference to the one left behind, so two closes are needed to bring
  // the count to zero.
  ASSERT_NE(h, nullptr);
  ::dlclose(h);
  ::dlclose(h);
  EXPECT_FALSE(isLoaded(dir.alpha()));
}
