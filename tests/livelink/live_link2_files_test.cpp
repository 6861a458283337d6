// The files of a version 2 job over loopback: what the host is told about
// its scene file, where the files it sends land, what the path resolver
// fetches, and names and folders a peer or another local user could use
// to make the viewer write or read elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache_root_fixture.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "live_link2_fixture.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "zvdx/scene/live_link2_asset_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace livelink2test;
using pumptest::sha256Of;

// Every path under `folder`, for a before-and-after listing.
std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> paths;
  std::error_code ignored;
  // The overloads with an error code are used because the others throw. A folder that is missing
  // or can't be read ends the loop, and what was gathered up to then is returned.
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    paths.insert(it->path().string());
  return paths;
}

// The logged lines holding `text`, from line `from` on.
std::vector<std::string> linesWith(const testsupport::LogCapture& log, const std::string& text, size_t from = 0) {
  std::vector<std::string> found;
  const auto lines = log.snapshot();
  // `from` is the log's line count taken earlier, so only lines logged after that moment are
  // searched. If nothing was added, the result is empty.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].second.find(text) != std::string::npos) found.push_back(lines[i].second);
  return found;
}

class LiveLink2Files : public ::testing::Test, public CacheRootEnv {
 public:
  void SetUp() override {
    ASSERT_FALSE(temp.path().empty());
    // R exists unless a case says otherwise: nothing lands in the shared
    // default root.
    std::filesystem::create_directories(root);
    Err error;
    // Port 0 lets the system pick a free one. The real number is read back right after, as the
    // tests need it both to connect and to work out the cache folder's name.
    ASSERT_TRUE(manager.start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
    port = manager.boundPort();
    ASSERT_NE(port, 0);
  }

  // Announces the scene with its identity; the status the viewer answers.
  int beginJob(Host& host, const std::string& scenePath, FileStatInfo identity) {
    // Connects on first use only, so a test can announce several jobs over one session. -1 means
    // no connection or no answer, and lies outside the statuses 0 to 3 that the tests expect.
    if (!host.session && !host.connect(port)) return -1;
    auto* job = new BeginLiveLinkJob();
    job->payload().set_scene_full_path(scenePath);
    job->payload().set_scene_file_stat_1(identity.size);
    job->payload().set_scene_file_stat_2(identity.modifiedTimeNs);
    // While conversation is 0 none has begun, and -1 is sent in its place. The number that send
    // returns is kept and goes with the later messages.
    conversation = host.send(job, conversation == 0 ? -1 : conversation);
    Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    if (!answer) return -1;
    // Read before the release, after which the answer may be gone.
    const int status = static_cast<JobAcceptedByLiveLinkServer*>(answer)->payload().scene_status();
    answer->release();
    return status;
  }

  // A message that carries `file` as a file attachment named `name`.
  static void attach(Message* message, const std::string& file, const std::string& name) {
    // The ASSERT macros return from this function only, not from the test. Callers that must stop
    // on a failure wrap the call in ASSERT_NO_FATAL_FAILURE.
    AssetFilePool pool;
    Err error;
    AssetFile* source = pool.newAssetFile(error, fs::path(file).parent_path().string(), fs::path(file).filename());
    ASSERT_NE(source, nullptr) << error.getErrMsg();
    Buffer header;
    // The attachment's header is the name with its closing zero byte, hence size() + 1.
    header.addData(name.c_str(), name.size() + 1);
    ASSERT_TRUE(message->addFileAttachment(1, source, AssetFile::kKeepSenderTime, &header));
    source->addRefCount(-1);
  }

  // A round trip that shows the session handled all that was sent before.
  void roundTrip(Host& host) {
    host.send(new BeginLiveLinkJob(), conversation);
    Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    ASSERT_NE(answer, nullptr);
    answer->release();
  }

  // Asks the host for `path` through the path resolver's callback while the
  // host answers with `reply` (null: no answer is sent by this helper).
  bool fetch(Host& host, ZUtils::CharString& path, const std::function<void(Message* ask)>& reply) {
    zvdx::LiveLink2AssetManager assets;
    assets.manager = &manager;
    bool found = false;
    // transferAsset waits for the host's answer, so it runs on a thread of its own while this one
    // plays the host. Both `path` and `found` are shared by reference and must be left alone until
    // the join.
    std::thread asker([&] { found = assets.transferAsset(path); });
    // If no request arrives, the reply is skipped and the join below lasts until transferAsset
    // gives up by itself.
    Message* ask = host.take(GetSceneAssetFile::kTypeId);
    if (ask) {
      reply(ask);
      ask->release();
    }
    asker.join();
    return found;
  }
  // A copy of the scene in the cache folder an earlier run left; the
  // copy's identity.
  FileStatInfo earlierRunsCopy(std::string& scene) {
    // Nothing is written at this path. The scene exists only as the copy in the cache folder, so a
    // match can't come from the host's own path.
    scene = temp / "elsewhere/copy.zvscene";
    // The name has to agree with what the viewer works out from the port, the scene's folder and
    // its stem, or the copy would not be found. The mode is then set to 0700 explicitly, because
    // create_directories leaves it to the umask.
    const std::string folder = folderName(root, port, temp / "elsewhere", "copy");
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    writeFile(folder + "/copy.zvscene", "the copy");
    return statOf(folder + "/copy.zvscene");
  }
  void activate(Host& host) {
    auto* begin = new BeginRendering();
    host.send(begin, conversation);
    // send doesn't wait for the viewer to handle the message, so the state is polled until the
    // rendering start has taken effect.
    EXPECT_TRUE(testsupport::waitUntil([&] { return manager.isActive(); }));
  }

  // Members are destroyed in reverse order, so the log goes last and still captures what the
  // manager writes while it shuts down.
  testsupport::LogCapture log;
  RecordingEndpoint endpoint;
  // Holds the address of the endpoint, which must therefore be declared before it and outlive it.
  zvdx::LiveLink2Manager manager{&endpoint};
  uint16_t port = 0;
  // 0 means that no conversation has begun. Tests that end a session and connect a new host set it
  // back to 0.
  int32_t conversation = 0;
};

TEST_F(LiveLink2Files, TheSceneStatusTellsTheHostWhetherToSendItsScene) {
  struct Case {
    const char* what;
    // Prepares the disk; the scene path and identity to announce.
    std::function<void(LiveLink2Files& t, std::string& scene, FileStatInfo& identity)> setUp;
    // 0 without an identity, 1 when no usable file matches it, 2 when the file at the host's own
    // path matches, and 3 when the copy in the cache folder does.
    int status;
    bool createFailure;
  };
  const Case cases[] = {
      {"no identity", [](LiveLink2Files& t, std::string& scene, FileStatInfo& identity) {
         scene = t.temp / "p/scene.zvscene";
         identity = {};
       }, 0, false},
      {"the host's own path holds it", [](LiveLink2Files& t, std::string& scene, FileStatInfo& identity) {
         scene = t.temp / "p/scene.zvscene";
         writeFile(scene, "the scene");
         identity = statOf(scene);
       }, 2, false},
      {"an earlier run's copy matches", [](LiveLink2Files& t, std::string& scene, FileStatInfo& identity) {
         identity = t.earlierRunsCopy(scene);
       }, 3, false},
      {"an earlier run's copy differs", [](LiveLink2Files& t, std::string& scene, FileStatInfo& identity) {
         identity = t.earlierRunsCopy(scene);
         // One byte more than the copy has, with the time left as it is, so the size alone must be
         // enough to break the match.
         identity.size += 1;
       }, 1, false},
      {"the cache folder cannot be made", [](LiveLink2Files& t, std::string& scene, FileStatInfo& identity) {
         scene = t.temp / "elsewhere/copy.zvscene";
         // A regular file at the root makes creating a folder below it fail with "Not a
         // directory", the text looked for in the log. The job is still answered, with 1.
         writeFile(t.root, "a file where the root should be");
         identity = {5, 6};
       }, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the case before left. The last case depends on it, since its file can't be
    // written at the root's path while a folder is there.
    fs::remove_all(root);
    fs::remove_all(temp / "p");
    setCacheRoot(root);
    std::string scene;
    FileStatInfo identity;
    c.setUp(*this, scene, identity);
    // Taken after the setup and before the job, so that a failure logged by an earlier case is not
    // counted again.
    const size_t mark = log.snapshot().size();
    Host host;
    EXPECT_EQ(beginJob(host, scene, identity), c.status);
    const auto failures = linesWith(log, "Scene cache directory create fail with error: ", mark);
    EXPECT_EQ(failures.size(), c.createFailure ? 1u : 0u);
    if (c.createFailure && !failures.empty())
      EXPECT_NE(failures[0].find("Not a directory"), std::string::npos) << failures[0];
    // The next case connects a new Host, so the session is ended and the conversation forgotten.
    // Its first message then goes out with -1 again.
    manager.endSession();
    conversation = 0;
  }
}

TEST_F(LiveLink2Files, AFolderAnotherUserCouldPlantFilesInIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  struct Case {
    const char* what;
    std::function<void(const std::string& root, const std::string& folder)> plant;
  };
  // Each case spoils one thing about a root and cache folder that are otherwise in order: the
  // owner, the mode of either one, or the folder being a real directory.
  const Case cases[] = {
      {"a root owned by nobody", [](const std::string& r, const std::string&) {
         run("chown nobody '" + r + "'");
       }},
      {"a root everybody may write to", [](const std::string& r, const std::string&) { ::chmod(r.c_str(), 0777); }},
      {"a cache folder everybody may write to",
       [](const std::string&, const std::string& folder) { ::chmod(folder.c_str(), 0777); }},
      {"a cache folder that is a link", [](const std::string& r, const std::string& folder) {
         const std::string target = r + "/elsewhere";
         // The folder is moved and a link put under its old name, so the scene can still be
         // reached by the expected path. Only a check of the entry itself, as lstat makes, tells
         // the difference.
         fs::rename(folder, target);
         fs::create_directory_symlink(target, folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    setCacheRoot(root);
    const std::string scene = temp / "host/planted.zvscene";
    const std::string folder = folderName(root, port, temp / "host", "planted");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/planted.zvscene", "planted");
    // Taken before the change, and the scene's content stays the same throughout. In an untouched
    // folder this identity would match and give status 3.
    const FileStatInfo identity = statOf(folder + "/planted.zvscene");
    c.plant(root, folder);
    Host host;
    // 1 asks the host to send the scene, which shows that the matching copy was passed over.
    EXPECT_EQ(beginJob(host, scene, identity), 1);
    const std::string used = manager.assetCache().sceneFolder().ptr();
    EXPECT_NE(used, folder);
    // The replacement must lie outside the root altogether, not merely under another name in it.
    EXPECT_EQ(used.find(root), std::string::npos) << used;
    EXPECT_EQ(modeOf(used), 0700u);
    struct stat st {};
    // lstat doesn't follow links, so the owner checked is that of the entry itself.
    ASSERT_EQ(::lstat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    manager.endSession();
    conversation = 0;
  }
}

TEST_F(LiveLink2Files, TheSentSceneAndProjectLandInTheCacheFolderAndTheSceneLoadsFromThere) {
  setCacheRoot(root);
  const std::string hostScene = temp / "host/scene.zvscene";
  writeFile(hostScene, std::string(200000, 's'));
  const std::string hostProject = temp / "host/scene.zvproj";
  writeFile(hostProject, "{\"project\": 1}");
  Host host;
  // The host's files lie on the same disk as the viewer, so their true identity would give status
  // 2 and nothing would need sending. {1, 2} doesn't fit the 200000-byte scene and forces status
  // 1.
  ASSERT_EQ(beginJob(host, hostScene, {1, 2}), 1);
  const std::string folder = folderName(root, port, temp / "host", "scene");
  EXPECT_EQ(std::string(manager.assetCache().sceneFolder().ptr()), folder);

  auto* begin = new BeginRendering();
  // A Windows path with folders that don't exist here. The scene is still expected directly in the
  // cache folder, under the plain name its attachment carries.
  begin->payload().set_scene_filename("C:\\Users\\host\\scene.zvscene");
  begin->payload().set_scene_source(1);
  begin->payload().set_solvane_filename("scene.zvproj");
  ASSERT_NO_FATAL_FAILURE(attach(begin, hostScene, "scene.zvscene"));
  AssetFilePool pool;
  Err error;
  // Attached by hand because attach always uses number 1, which the scene has taken, and the
  // project goes as number 2.
  AssetFile* project = pool.newAssetFile(error, temp / "host", "scene.zvproj");
  ASSERT_NE(project, nullptr);
  Buffer header;
  // 13 is the 12 characters of the name plus the closing zero byte, the same layout that attach
  // writes.
  header.addData("scene.zvproj", 13);
  ASSERT_TRUE(begin->addFileAttachment(2, project, AssetFile::kKeepSenderTime, &header));
  project->addRefCount(-1);
  host.send(begin, conversation);

  // The scene's change stream names the copy in the cache folder.
  ASSERT_TRUE(endpoint.waitFor([&] { return !endpoint.applied.empty(); }));
  {
    // The endpoint's records are filled from another thread, so they are read under its lock.
    std::lock_guard hold(endpoint.recordLock);
    EXPECT_NE(endpoint.applied[0].find(folder + "/scene.zvscene"), std::string::npos);
  }
  EXPECT_EQ(sha256Of(folder + "/scene.zvscene"), sha256Of(hostScene));
  EXPECT_EQ(sha256Of(folder + "/scene.zvproj"), sha256Of(hostProject));
  ZUtils::CharString projectPath;
  manager.getProjectFilePath(projectPath);
  EXPECT_EQ(std::string(projectPath.ptr()), folder + "/scene.zvproj");

  // A later rendering start without a project clears it.
  host.send(new BeginRendering(), conversation);
  // Without waiting for an answer, the path could be read before the viewer has handled the second
  // start, and the old project would still be there.
  ASSERT_NO_FATAL_FAILURE(roundTrip(host));
  manager.getProjectFilePath(projectPath);
  EXPECT_EQ(projectPath.length(), 0);
}

TEST_F(LiveLink2Files, AMissingTextureIsFetchedFromTheHostIntoTheCacheFolder) {
  setCacheRoot(root);
  const std::string texture = temp / "host/maps/wood.png";
  writeFile(texture, std::string(5000, 'w'));
  Host host;
  // No scene lies at the announced path, so the status is 1. The job still sets up the cache
  // folder that the texture is to land in.
  ASSERT_EQ(beginJob(host, temp / "host/scene.zvscene", {1, 2}), 1);
  activate(host);
  const std::string folder = manager.assetCache().sceneFolder().ptr();

  ZUtils::CharString path("D:\\maps\\wood.png");
  const bool found = fetch(host, path, [&](Message* ask) {
    auto* file = new SceneAssetFile();
    // The asked path is sent back unchanged, so that the answer names the request it belongs to.
    file->payload().set_original_asset_path(static_cast<GetSceneAssetFile*>(ask)->payload().asset_path());
    file->payload().set_asset_filename("wood.png");
    attach(file, texture, "wood.png");
    host.send(file, conversation);
  });
  ASSERT_TRUE(found);
  // On success the resolver's path is rewritten in place, from the host's path to the local copy.
  EXPECT_EQ(std::string(path.ptr()), folder + "/wood.png");
  EXPECT_EQ(sha256Of(folder + "/wood.png"), sha256Of(texture));
  EXPECT_TRUE(log.has("Transferring asset: D:\\maps\\wood.png"));
  EXPECT_TRUE(log.has("Asset " + folder + "/wood.png received"));

  ZUtils::CharString missing("D:\\maps\\stone.png");
  // An answer with neither a local name nor an attachment is how the host says that it doesn't
  // have the asset. The resolver gets false at once, and the log names the path asked for.
  EXPECT_FALSE(fetch(host, missing, [&](Message* ask) {
    auto* file = new SceneAssetFile();
    file->payload().set_original_asset_path(static_cast<GetSceneAssetFile*>(ask)->payload().asset_path());
    host.send(file, conversation);
  }));
  EXPECT_TRUE(log.has("Asset D:\\maps\\stone.png not found by the host"));
}

TEST_F(LiveLink2Files, NamesAPeerGivesThatLeadOutOfTheCacheFolderAreRefused) {
  setCacheRoot(root);
  const std::string source = temp / "host/data.bin";
  writeFile(source, "the peer's bytes");
  Host host;
  ASSERT_EQ(beginJob(host, temp / "host/scene.zvscene", {1, 2}), 1);
  activate(host);
  const std::string folder = manager.assetCache().sceneFolder().ptr();
  // One step up, an absolute path, both kinds of separator, the folder itself and no name at all.
  // The absolute one points into the test's folder, so a file written there would show up in the
  // listing.
  const std::string names[] = {"../x", temp / "planted", "a/b", "a\\b", ".", ""};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    // Listing and log mark are taken anew for each name, so what one name leaves behind is not
    // held against the next.
    const std::set<std::string> before = listing(temp.path());
    const size_t mark = log.snapshot().size();

    // As the name of an attachment.
    auto* begin = new BeginRendering();
    // The bad name is used twice in this message, as the project's file name and in the
    // attachment's header, yet exactly one session error is expected for it.
    begin->payload().set_solvane_filename(name);
    ASSERT_NO_FATAL_FAILURE(attach(begin, source, name));
    host.send(begin, conversation);
    // The answer shows that the start has been handled, so the log and the project path can be
    // checked without a race. It also shows that the session still replies after the error.
    ASSERT_NO_FATAL_FAILURE(roundTrip(host));
    EXPECT_EQ(linesWith(log, "LiveLink2 session error: ", mark).size(), 1u);
    ZUtils::CharString project;
    manager.getProjectFilePath(project);
    EXPECT_EQ(project.length(), 0);

    // As the local name of a requested asset.
    ZUtils::CharString path("D:\\maps\\wood.png");
    // No attachment goes with this answer, only the name. The resolver must report the asset as
    // not found and not take the name for a local path.
    EXPECT_FALSE(fetch(host, path, [&](Message* ask) {
      auto* file = new SceneAssetFile();
      file->payload().set_original_asset_path(static_cast<GetSceneAssetFile*>(ask)->payload().asset_path());
      file->payload().set_asset_filename(name);
      host.send(file, conversation);
    }));
    EXPECT_EQ(linesWith(log, "Asset D:\\maps\\wood.png not found by the host", mark).size(), 1u);

    std::set<std::string> added;
    // Only new paths that don't begin with the cache folder's path count. What lands inside that
    // folder is allowed.
    for (const std::string& p : listing(temp.path()))
      if (!before.count(p) && p.rfind(folder, 0) != 0) added.insert(p);
    // The text after << is evaluated only when the check fails. The set then has an element, so
    // begin() may be dereferenced.
    EXPECT_TRUE(added.empty()) << *added.begin();
    // The session goes on.
    EXPECT_EQ(manager.currentSession()->state(), zvdx::LiveLink2Session::kRunning);
  }
}

}  // namespace
