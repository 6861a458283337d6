// Sample-scene downloads from a loopback server: a full download with the
// states it goes through and the files it leaves, the ways it fails, the
// states a download starts from, the project file alone (kept whole when its
// replacement fails), and the manager's end with downloads running.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "sample_scene_fixture.h"

namespace {

using samplescenes::ArchiveEntry;
using samplescenes::SampleSceneTest;
using samplescenes::sha256;
using samplescenes::someBytes;
using samplescenes::writeFile;
namespace fs = std::filesystem;

class SampleSceneDownload : public SampleSceneTest {};

TEST_F(SampleSceneDownload, AFullDownloadUnpacksAndFetchesTheProject) {
  serveLoft();
  startServer();
  auto* manager = fetch(listOf({{"Loft", server->url("Loft.final.7z")}}));
  ASSERT_EQ(manager->entryCount(), 1);
  manager->startDownload(0, false);
  ASSERT_TRUE(waitForDownloads(manager));
  // Downloading appears twice because the archive and the project file are fetched one after the
  // other; the second fetch starts only when the archive has been unpacked and cleaned up.
  EXPECT_EQ(statesSeen(0),
            (std::vector<int>{Downloading, WritingToDisk, Unzipping, CleaningUp, Downloading, Ready}));
  EXPECT_EQ(errorsSeen(), std::vector<std::string>());
  const SampleSceneData entry = manager->entry(0);
  EXPECT_EQ(entry.state, Ready);
  EXPECT_EQ(entry.progress, 100);
  const std::string scene = scenes + "/Loft/";
  EXPECT_EQ(entry.projectPath.toStdString(), scene + "Loft.solvane");
  EXPECT_EQ(sha256(scene + "Loft.zvscene"), sha256(folder / "made/Loft.zvscene"));
  EXPECT_EQ(sha256(scene + "tex/wood.png"), sha256(folder / "made/tex/wood.png"));
  EXPECT_EQ(testsupport::readWholeFile(scene + "Loft.solvane"), "{\"project\": 1}");
  EXPECT_FALSE(fs::exists(scene + "Loft.7z"));
  // The project's address is derived from the archive's: Loft.final.7z on the server leads to a
  // request for Loft.final.solvane, which is saved locally as Loft.solvane.
  EXPECT_NE(server->requests().find("/Loft.final.solvane\n"), std::string::npos);
  // What the folder holds now counts as downloaded.
  EXPECT_TRUE(manager->isSceneDownloaded(0));
}

// Each row sets up one way to fail, runs a full download against it and checks the end state, the
// single message, if one is due, and whether the archive is still on disk. The rows share one
// server and one set of folders, so each round clears what the last one left.
TEST_F(SampleSceneDownload, FailuresAreReportedAndLeaveWhatTheySay) {
  struct Case {
    const char* what;
    std::function<void(SampleSceneTest&)> setUp;
    std::string archive;  // served name of the archive
    bool cancel;
    int state;
    std::string error;  // the message, or its start when it ends in a space; empty: none
    bool archiveStays;
  };
  const std::string archivePath = scenes + "/Loft/Loft.7z";
  const std::string unzipError = "Error during unzipping of zip file (" + archivePath + ")";
  const Case cases[] = {
      {"cancelled while receiving", [](SampleSceneTest&) {}, "slow/Loft.final.7z", true, NotDownloaded, "",
       false},
      {"corrupt archive",
       [](SampleSceneTest& t) { writeFile(t.serverRoot + "/Loft.final.7z", someBytes(4000, 7)); },
       "Loft.final.7z", false, Failed, unzipError, true},
      {"no scene file in the archive",
       [](SampleSceneTest& t) {
         // The archive itself is valid and the project is served, so the only thing wrong is that
         // no Loft.zvscene comes out of it.
         samplescenes::write7z(t.serverRoot + "/Loft.final.7z", {{"Other.zvscene", "x"}});
         writeFile(t.serverRoot + "/Loft.final.solvane", "{}");
       },
       "Loft.final.7z", false, Failed, "ZVScene unzipping failed!", true},
      {"an entry climbing out of the folder",
       [](SampleSceneTest& t) {
         // The good entry comes first, so the unpacking has already begun when it meets the path
         // that leads out of the scene's folder. The download must still fail as a whole.
         samplescenes::write7z(t.serverRoot + "/Loft.final.7z",
                               {{"Loft.zvscene", "scene"}, {"../escape.txt", "out"}});
       },
       "Loft.final.7z", false, Failed, unzipError, true},
      {"no project file on the server",
       [](SampleSceneTest& t) {
         // The archive unpacks normally here and only the second fetch fails. By then the archive
         // has been cleaned up, which is why this row expects it gone while the unzip failures
         // keep it.
         t.serveLoft();
         fs::remove(t.serverRoot + "/Loft.final.solvane");
       },
       "Loft.final.7z", false, Failed, "ERROR during downloading! ", false},
      {"the sample-scenes folder is a file", [](SampleSceneTest& t) { writeFile(t.scenes, "in the way"); },
       "Loft.final.7z", false, Failed,
       "Could not create download directory (" + scenes + "), probably due to access rights!", false},
  };
  startServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last row puts a plain file where the scenes folder belongs, and earlier rows leave
    // archives behind, so local and served files are both wiped before the row's own setup runs.
    fs::remove_all(folder / "data");
    for (const auto& served : fs::directory_iterator(serverRoot)) fs::remove_all(served.path());
    seen.clear();
    errors.clear();
    c.setUp(*this);
    auto* manager = fetch(listOf({{"Loft", server->url(c.archive)}}));
    ASSERT_EQ(manager->entryCount(), 1);
    manager->startDownload(0, false);
    if (c.cancel) {
      // Waiting until bytes of the archive are on disk makes sure the cancel meets a transfer in
      // progress, not one that has yet to start.
      ASSERT_TRUE(testsupport::waitUntil(
          [&] { return fs::exists(archivePath) && fs::file_size(archivePath) > 0; }, 10));
      manager->cancelDownload(0);
      EXPECT_EQ(server->finished(), "") << "the cancel returned while the answer was still coming";
      EXPECT_EQ(manager->entry(0).progress, 0);
    }
    ASSERT_TRUE(waitForDownloads(manager));
    EXPECT_EQ(manager->entry(0).state, c.state);
    const std::vector<std::string> got = errorsSeen();
    if (c.error.empty()) {
      EXPECT_EQ(got, std::vector<std::string>());
    } else {
      ASSERT_EQ(got.size(), 1u);
      // A trailing space marks an expected message as a prefix, because the network's own error
      // text follows it. rfind with position 0 matches only at the start, so it works as a
      // starts-with test.
      if (c.error.back() == ' ') {
        EXPECT_EQ(got[0].rfind(c.error, 0), 0u) << got[0];
        EXPECT_GT(got[0].size(), c.error.size()) << "the reply's error follows";
      } else {
        EXPECT_EQ(got[0], c.error);
      }
    }
    EXPECT_EQ(fs::exists(archivePath), c.archiveStays);
    // Unpacked inside the Loft folder, "../escape.txt" would land here, one level up.
    EXPECT_FALSE(fs::exists(scenes + "/escape.txt"));
    EXPECT_FALSE(fs::exists(folder / "data/escape.txt"));
    // The manager is deleted so that the next row begins with a new one and no entries or states
    // carried over.
    delete manager;
  }
}

// The entry is forced into a state by hand, and startDownload must then leave it alone: no state
// change, no progress and no request to the server.
TEST_F(SampleSceneDownload, AFullDownloadStartsOnlyFromNotDownloaded) {
  serveLoft();
  startServer();
  for (const int state : {int(Downloading), int(Failed), int(Unzipping)}) {
    auto* manager = fetch(listOf({{"Loft", server->url("Loft.final.7z")}}));
    manager->setEntryState(0, state);
    // Cleared after the forced state, so that setting it is not mistaken for a change made by the
    // download.
    seen.clear();
    // Taken after the list was fetched, since that fetch is itself a request; the comparison below
    // then covers the download alone.
    const std::string before = server->requests();
    manager->startDownload(0, false);
    ASSERT_TRUE(waitForDownloads(manager, 5)) << "the thread leaves the list when it ends";
    const SampleSceneData entry = manager->entry(0);
    EXPECT_EQ(entry.state, state);
    EXPECT_EQ(entry.progress, 0);
    EXPECT_EQ(statesSeen(0), std::vector<int>());
    EXPECT_EQ(server->requests(), before);
    delete manager;
  }
}

TEST_F(SampleSceneDownload, AProjectOnlyDownloadReplacesTheProjectOrKeepsItWhole) {
  startServer();
  const std::string scene = scenes + "/Loft/";
  struct Case {
    const char* what;
    bool served;
    int state;
  };
  const Case cases[] = {{"served", true, Ready}, {"not found", false, Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With both the scene and the project on disk the fetched entry starts out Ready, the state
    // this test replaces the project from.
    writeFile(scene + "Loft.zvscene", "scene");
    writeFile(scene + "Loft.solvane", "old project");
    const std::string old = sha256(scene + "Loft.solvane");
    // The first round leaves its project on the server, so it is removed before the round that
    // expects it to be missing.
    fs::remove(serverRoot + "/Loft.final.solvane");
    if (c.served) writeFile(serverRoot + "/Loft.final.solvane", "new project");
    errors.clear();
    auto* manager = fetch(listOf({{"Loft", server->url("Loft.final.7z")}}));
    ASSERT_EQ(manager->entry(0).state, Ready);
    // The second argument asks for the project file alone; the scene file stays as it is.
    manager->startDownload(0, true);
    ASSERT_TRUE(waitForDownloads(manager));
    EXPECT_EQ(manager->entry(0).state, c.state);
    if (c.served) {
      EXPECT_EQ(testsupport::readWholeFile(scene + "Loft.solvane"), "new project");
      EXPECT_EQ(errorsSeen(), std::vector<std::string>());
    } else {
      EXPECT_EQ(sha256(scene + "Loft.solvane"), old);
      ASSERT_EQ(errorsSeen().size(), 1u);
      EXPECT_EQ(errorsSeen()[0].rfind("ERROR during downloading! ", 0), 0u) << errorsSeen()[0];
      EXPECT_GT(errorsSeen()[0].size(), std::string("ERROR during downloading! ").size());
    }
    // Nothing but the scene's own files is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(scene), fs::directory_iterator()), 2);
    delete manager;
  }
}

// A child process whose files may not grow past 64 KiB receives a project
// file of 1 MiB: the write is cut off, which must not replace the old one.
TEST_F(SampleSceneDownload, AProjectWriteCutOffKeepsTheOldProject) {
  startServer();
  const std::string scene = scenes + "/Loft/";
  writeFile(scene + "Loft.zvscene", "scene");
  writeFile(scene + "Loft.solvane", "old project");
  writeFile(serverRoot + "/Loft.final.solvane", someBytes(1 << 20, 9));
  // The child fetches the list itself, so the list is put on the server before the fork.
  writeFile(serverRoot + "/solvane/sample_scenes.json", listOf({{"Loft", server->url("Loft.final.7z")}}));
  const std::string old = sha256(scene + "Loft.solvane");
  // Only the calling thread survives a fork, so the manager and its download threads are first
  // used in the child. The size limit also stays with the child and does not touch the test
  // process or the server.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 << 10 is 65,536 bytes against a project of 1 << 20, or 1,048,576, so the write must fail
    // well before its end.
    const rlimit limit{64 << 10, 64 << 10};
    // By default this signal kills the process that passes the limit. Ignored, it lets the write
    // fail with EFBIG instead, whose text is the "File too large" checked below.
    signal(SIGXFSZ, SIG_IGN);
    // Each failing step leaves with its own code, 10 to 14, which the parent's check prints. _exit
    // skips destructors and exit handlers, so the child neither stops the parent's server nor runs
    // the rest of the tests.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    setServerAddress("http://127.0.0.1:" + std::to_string(server->port));
    auto* manager = ToviraSampleSceneManager::instance();
    manager->setSampleScenesFolder(QString::fromStdString(scenes));
    manager->fetchSampleSceneList();
    if (manager->entry(0).state != Ready) _exit(11);
    QString message;
    // A direct connection runs the lambda in the thread that emits the signal, without needing an
    // event loop to deliver it. The message is read only after the downloads have ended.
    QObject::connect(
        manager, &ToviraSampleSceneManager::errorDuringDownload, manager,
        [&message](const QString& text) { message = text; }, Qt::DirectConnection);
    manager->startDownload(0, true);
    if (!waitForDownloads(manager)) _exit(12);
    if (manager->entry(0).state != Failed) _exit(13);
    // The message names the file and the system's reason.
    const QString path = QString::fromStdString(scene + "Loft.solvane");
    if (!message.startsWith(QStringLiteral("Could not save %1 to disk! ").arg(path)) ||
        !message.endsWith(QStringLiteral(": File too large")))
      _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sha256(scene + "Loft.solvane"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(scene), fs::directory_iterator()), 2)
      << "no temporary file stays";
}

// Three entries share one archive address but have different names, so each download works in a
// folder of its own.
TEST_F(SampleSceneDownload, ThreeDownloadsAtOnceAllFinish) {
  serveLoft();
  startServer();
  auto* manager = fetch(listOf({{"One", server->url("Loft.final.7z")},
                                {"Two", server->url("Loft.final.7z")},
                                {"Three", server->url("Loft.final.7z")}}));
  ASSERT_EQ(manager->entryCount(), 3);
  for (int i = 0; i < 3; ++i) manager->startDownload(i, false);
  // Read before any waiting: a download must count as running as soon as startDownload has
  // returned.
  EXPECT_EQ(manager->runningDownloadCount(), 3);
  ASSERT_TRUE(waitForDownloads(manager));
  for (int i = 0; i < 3; ++i) {
    const SampleSceneData entry = manager->entry(i);
    EXPECT_EQ(entry.state, Ready) << i << " " << ::testing::PrintToString(errorsSeen());
    // The folder is named after the entry while the scene file keeps its name from the archive, as
    // in One/Loft.zvscene.
    EXPECT_EQ(sha256(scenes + "/" + entry.name.toStdString() + "/Loft.zvscene"),
              sha256(folder / "made/Loft.zvscene"));
  }
}

TEST_F(SampleSceneDownload, DestroyingTheManagerEndsRunningDownloads) {
  startServer();
  auto* manager = fetch(listOf({{"One", server->url("slow/One.7z")},
                                {"Two", server->url("slow/Two.7z")},
                                {"Three", server->url("slow/Three.7z")}}));
  ASSERT_EQ(manager->entryCount(), 3);
  for (int i = 0; i < 3; ++i) manager->startDownload(i, false);
  // All three archives must exist on disk before the manager is deleted, so that its destructor
  // has three transfers to end and three partial files to remove.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        for (const char* name : {"One", "Two", "Three"})
          if (!fs::exists(scenes + "/" + name + "/" + name + ".7z")) return false;
        return true;
      },
      10));
  delete manager;
  EXPECT_EQ(server->finished(), "") << "the manager went while the answers were still coming";
  for (const char* name : {"One", "Two", "Three"})
    EXPECT_FALSE(fs::exists(scenes + "/" + name + "/" + name + ".7z"));
  // After the deletion, instance() has to build a new manager, not hand back the old pointer. The
  // fetched list went with the old one, so the new one starts empty.
  ToviraSampleSceneManager* fresh = ToviraSampleSceneManager::instance();
  EXPECT_EQ(fresh->entryCount(), 0);
  EXPECT_EQ(fresh->runningDownloadCount(), 0);
}

}  // namespace
