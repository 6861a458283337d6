// The sample-scene list: which elements of the document become entries and
// with which indices, the names and addresses derived from an entry, and the
// fetch from a loopback configuration server with what it logs.
#include <gtest/gtest.h>

#include "app/home/sample_scene_list.h"
#include "sample_scene_fixture.h"
#include "support/log_capture.h"

namespace {

using samplescenes::SampleSceneTest;
using samplescenes::writeFile;

// Both arguments go into the JSON text unescaped, so a caller writes JSON escapes itself: "a\\\\b"
// in C++ is a\\b in the document and a\b once parsed.
std::string element(const std::string& name, const std::string& url) {
  return "{\"name\": \"" + name +
         "\", \"creator\": \"c\", \"size\": \"s\", \"thumbnail\": \"t\", \"downloadURL\": \"" + url + "\"}";
}

// The parser tests only parse this address and open no connection to it; its archive base name is
// "a", a plain one, so it never causes a refusal itself.
const std::string kUrl = "http://127.0.0.1:9/a.7z";

// An unusable element or a document without usable scenes is not a parse error: each body here
// must parse with true, and what differs is which elements become entries.
TEST(SampleSceneList, TakesOnlyCompleteSafeElements) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names;  // of the entries taken, in order
  };
  // In "other members are ignored", substr(1) drops the opening brace of the element so that "x"
  // becomes a member of the same object. In the archive-name case ".7z" and a URL ending in "/"
  // leave an empty base name, and the escaped backslash decodes to x\y. The address cases keep
  // https to a named host and http to localhost, and drop http to another host and the other
  // schemes.
  const Case cases[] = {
      {"one lacking a member uses no index",
       "{\"scenes\": [" + element("A", kUrl) + ", " + element("B", kUrl) +
           ", {\"name\": \"C\", \"size\": \"s\", \"thumbnail\": \"t\", \"downloadURL\": \"" + kUrl + "\"}, " +
           element("D", kUrl) + "]}",
       {"A", "B", "D"}},
      {"other members are ignored",
       "{\"scenes\": [{\"x\": 1, " + element("A", kUrl).substr(1) + "], \"y\": 2}",
       {"A"}},
      {"no scenes", "{\"other\": []}", {}},
      {"root not an object", "[" + element("A", kUrl) + "]", {}},
      {"scenes not an array", "{\"scenes\": " + element("A", kUrl) + "}", {}},
      {"element not an object", "{\"scenes\": [3, \"x\", null, " + element("A", kUrl) + "]}", {"A"}},
      {"member not a string",
       "{\"scenes\": [{\"name\": 1, \"creator\": \"c\", \"size\": \"s\", \"thumbnail\": \"t\", "
       "\"downloadURL\": \"" +
           kUrl + "\"}, " + element("A", kUrl) + "]}",
       {"A"}},
      {"names that are not one plain file name",
       "{\"scenes\": [" + element("..", kUrl) + ", " + element("a/b", kUrl) + ", " + element("", kUrl) +
           ", " + element("a\\\\b", kUrl) + ", " + element(".", kUrl) + ", " + element("a\\u0001b", kUrl) +
           ", " + element("a\\nb", kUrl) + ", " + element("Ok name", kUrl) + "]}",
       {"Ok name"}},
      {"archive base names that are not plain",
       "{\"scenes\": [" + element("A", "http://127.0.0.1:9/.7z") + ", " +
           element("B", "http://127.0.0.1:9/x\\\\y.7z") + ", " + element("C", "http://127.0.0.1:9/") + ", " +
           element("D", "http://127.0.0.1:9/d.7z") + "]}",
       {"D"}},
      {"addresses outside the server's rule",
       "{\"scenes\": [" + element("A", "file:///etc/hostname") + ", " + element("B", "qrc:/res/x.7z") + ", " +
           element("C", "http://example.com/c.7z") + ", " + element("D", "ftp://127.0.0.1/d.7z") + ", " +
           element("E", "https://example.com/e.7z") + ", " + element("F", "http://localhost:8/f.7z") + "]}",
       {"E", "F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVector<SampleSceneData> entries;
    QString error;
    ASSERT_TRUE(parseSampleSceneList(QByteArray::fromStdString(c.body), entries, error))
        << error.toStdString();
    // The size has to match before the loop indexes c.names, hence ASSERT; it ends the whole test,
    // not just this case.
    ASSERT_EQ(entries.size(), int(c.names.size()));
    for (int i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name.toStdString(), c.names[size_t(i)]);
      // Indices count the entries taken, not the elements read: in the first case D is the fourth
      // element but gets index 2.
      EXPECT_EQ(entries[i].index, i);
      EXPECT_EQ(entries[i].state, NotDownloaded);
      EXPECT_EQ(entries[i].progress, 0);
      EXPECT_TRUE(entries[i].projectPath.isEmpty());
    }
  }
}

// A document that is not valid JSON is refused as a whole, with the reason in error and the
// caller's entries untouched.
TEST(SampleSceneList, ParserErrorsGiveTheParsersMessage) {
  // The strings with a NUL are built with an explicit length, because the plain constructor would
  // stop at the NUL. The 17 bytes of the first are "{}", the NUL, 13 bytes of a second object and
  // the literal's own terminator, so it holds two NULs and the message must name the first, at
  // offset 2.
  const std::pair<std::string, std::string> cases[] = {
      {"", "The document is empty."},
      {"{\"scenes\": [1", "Missing a comma or ']' after an array element."},
      {"{} {}", "The document root must not be followed by other values."},
      // The reader ends at a NUL byte: what follows one must not pass unread.
      {std::string("{}\0{\"scenes\": 1}", 17), "a NUL byte at offset 2"},
      {std::string("{\"scenes\": []}\0", 15), "a NUL byte at offset 14"},
  };
  for (const auto& [body, message] : cases) {
    // Starting with one default entry makes a cleared or extended list visible in the size check
    // below.
    QVector<SampleSceneData> entries(1);
    QString error;
    EXPECT_FALSE(parseSampleSceneList(QByteArray::fromStdString(body), entries, error)) << body;
    EXPECT_EQ(error.toStdString(), message) << body;
    EXPECT_EQ(entries.size(), 1) << "a refused document leaves the entries";
  }
}

// The two names cut the last path segment differently: the base name ends at its first dot, while
// the project address replaces what follows its last dot. "Loft.final.7z" therefore gives "Loft"
// on disk but "Loft.final.solvane" on the server.
TEST(SampleSceneList, NamesAndAddressesOfAnEntry) {
  struct Case {
    const char* url;
    const char* base;
    const char* project;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8/s/Loft.final.7z", "Loft", "http://127.0.0.1:8/s/Loft.final.solvane"},
      {"https://h.example/Loft.7z", "Loft", "https://h.example/Loft.solvane"},
      // The host's dots are not the archive's extension.
      {"http://127.0.0.1/Loft", "Loft", "http://127.0.0.1/Loft.solvane"},
  };
  for (const Case& c : cases) {
    // Just the address is set, so both results must come from it and not from the entry's name.
    SampleSceneData entry;
    entry.downloadURL = QString::fromLatin1(c.url);
    EXPECT_EQ(archiveBaseName(entry).toStdString(), c.base) << c.url;
    EXPECT_EQ(projectFileUrl(entry).toStdString(), c.project) << c.url;
  }
}

// A suite name of its own for these tests; the fixture is used unchanged.
class SampleSceneFetch : public SampleSceneTest {};

TEST_F(SampleSceneFetch, FetchFillsEntriesOrLogsWhy) {
  struct Case {
    const char* what;
    std::string list;  // served as the list document
    enum { Served, ClosedPort, NoSetting } server;
    std::vector<std::pair<std::string, int>> entries;  // name and start state
    std::string log;                                   // a line that must be logged, if any
  };
  // The fetch tests never download this archive. Its base name "Loft" decides which files count as
  // being on disk.
  const std::string url = "http://127.0.0.1:9/Loft.final.7z";
  // An entry starts as Ready when its folder holds both Loft.zvscene and Loft.solvane; the project
  // alone is not enough. A document without "scenes" gives no entries and needs no log line, while
  // an empty body must be logged as a parser error.
  const Case cases[] = {
      {"four elements, one lacking creator",
       "{\"scenes\": [" + element("A", url) + ", " + element("B", url) +
           ", {\"name\": \"C\", \"size\": \"s\", \"thumbnail\": \"t\", \"downloadURL\": \"" + url + "\"}, " +
           element("D", url) + "]}",
       Case::Served,
       {{"A", NotDownloaded}, {"B", NotDownloaded}, {"D", NotDownloaded}},
       ""},
      {"on disk already",
       "{\"scenes\": [" + element("Both", url) + ", " + element("ProjectOnly", url) + "]}",
       Case::Served,
       {{"Both", Ready}, {"ProjectOnly", NotDownloaded}},
       ""},
      {"no scenes", "{\"something\": 1}", Case::Served, {}, ""},
      {"empty body",
       "",
       Case::Served,
       {},
       "Couldn't fetch Sample Scenes! Parser error: The document is empty."},
      {"closed port", "{}", Case::ClosedPort, {}, "Couldn't fetch Sample Scenes! Reply error: "},
      {"unsafe entries",
       "{\"scenes\": [" + element("..", url) + ", " + element("a/b", url) + ", " + element("", url) + ", " +
           element("File", "file:///etc/hostname") + ", " + element("Kept", url) + "]}",
       Case::Served,
       {{"Kept", NotDownloaded}},
       ""},
  };
  startServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folders are there in each round, but matter just to the case that lists entries named
    // Both and ProjectOnly.
    writeFile(scenes + "/Both/Loft.zvscene", "scene");
    writeFile(scenes + "/Both/Loft.solvane", "project");
    writeFile(scenes + "/ProjectOnly/Loft.solvane", "project");
    writeFile(serverRoot + "/solvane/sample_scenes.json", c.list);
    // The setting has to be written before the fetch, which takes the server's address from it.
    // For the closed port the running server still holds the list, but the address leads
    // elsewhere.
    setServerAddress(c.server == Case::ClosedPort
                         ? "http://127.0.0.1:" + std::to_string(samplescenes::closedPort())
                         : "http://127.0.0.1:" + std::to_string(server->port));
    testsupport::LogCapture log;
    auto* manager = ToviraSampleSceneManager::instance();
    manager->setSampleScenesFolder(QString::fromStdString(scenes));
    // The list or the refusal ends the fetch, as the entries and the log show,
    // not a timeout.
    manager->fetchSampleSceneList();
    // The count is checked right after the call without waiting, so the fetch must have finished
    // by the time it returns.
    ASSERT_EQ(manager->entryCount(), int(c.entries.size()));
    for (int i = 0; i < manager->entryCount(); ++i) {
      const SampleSceneData entry = manager->entry(i);
      EXPECT_EQ(entry.name.toStdString(), c.entries[size_t(i)].first);
      EXPECT_EQ(entry.index, i);
      EXPECT_EQ(entry.state, c.entries[size_t(i)].second);
      // The folder comes from the entry's name and the file from the archive's base name:
      // scenes/Both/Loft.solvane. An entry that is not Ready has no project path, even when the
      // project file exists.
      EXPECT_EQ(entry.projectPath.toStdString(),
                entry.state == Ready ? scenes + "/" + entry.name.toStdString() + "/Loft.solvane" : "");
    }
    // An empty log text means that no line is demanded, not that nothing may be logged.
    if (!c.log.empty()) EXPECT_TRUE(log.has(c.log)) << c.log;
    // The next round and TearDown call instance() again, so each case works with a manager that
    // has not seen the earlier lists.
    delete manager;
  }
}

TEST_F(SampleSceneFetch, WithoutTheSettingNoRequestIsSent) {
  // The server runs and has a valid list, so that the missing setting alone can explain an empty
  // result.
  startServer();
  writeFile(serverRoot + "/solvane/sample_scenes.json", listOf({{"A", server->url("Loft.final.7z")}}));
  // Elsewhere setServerAddress creates the application; here it must not be called yet, so the
  // application is set up directly.
  testsupport::testApplication();
  auto* manager = ToviraSampleSceneManager::instance();
  manager->setSampleScenesFolder(QString::fromStdString(scenes));
  manager->fetchSampleSceneList();
  EXPECT_EQ(manager->entryCount(), 0);
  EXPECT_EQ(server->requests(), "");
  // With the setting the same server is asked, and only then: the one
  // request it sees is this one.
  setServerAddress("http://127.0.0.1:" + std::to_string(server->port));
  // The same manager is asked again, which shows that a fetch without the setting does not block a
  // later one.
  manager->fetchSampleSceneList();
  EXPECT_EQ(manager->entryCount(), 1);
  EXPECT_EQ(server->requests(), "/solvane/sample_scenes.json\n");
}

}  // namespace
