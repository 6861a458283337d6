// A version 2 host in a started application: it announces a job, streams
// the room by its path, moves one node and leaves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/room_app.h"
#include "app/shell/started_app.h"
#include "livelink/cache_root_fixture.h"
#include "livelink/live_link2_fixture.h"
#include "livelink/live_link2_manager.h"
#include "livelink/proto/livelink.pb.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/change_buffer.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace live_link2 {

// Each test here plays the host itself against a running application: it connects one port above
// the first server's, sends a job and its attachments, and waits under the live-link lock until
// the endpoint reports pending changes. Only then does it call onIdleTick, which performs the load
// on the test's own thread. The fixture keeps the services pointer and the lock helper that these
// steps share.
class LiveLink2App : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    // The application installs the version 2 server at start-up as well.
    zvdx::installLiveLinkFactory();
    // The argument asks for one more free port after the returned one, because the version 2
    // server listens on the next number. The port has to be chosen before start(), which brings
    // the servers up on it; 0 means none was found.
    liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
    ASSERT_NE(liveLinkPortAtStart, 0);
    // A fatal assertion inside start() returns only from start(), so this wrapper is what stops
    // SetUp before it uses an application that did not come up.
    ASSERT_NO_FATAL_FAILURE(start());
    services = app->liveLinkServices();
    ASSERT_NE(services, nullptr);
  }
  // The factory is cleared after the base teardown, so it is still in place while that runs and is
  // gone before the next test.
  void TearDown() override {
    StartedAppTest::TearDown();
    zvdx::setLiveLink2Factory(nullptr);
  }
  // Runs f while holding the live-link lock and hands back its result. The plain auto return type
  // drops references, so a caller gets a copy and no reference into guarded data.
  template <class F>
  auto underLock(F&& f) {
    const zvdx::LiveLinkLockHold hold(services);
    return f();
  }
  // Returns the link's state code and writes the port it belongs to. The tests see 1 while the
  // servers wait for a host and 3 during a version 2 job.
  int state(int* port) {
    return underLock([&] { return app->core()->getLiveLinkState(port); });
  }

  // Opens a job for a scene the viewer lacks (status 1) and sends it with
  // BeginRendering: `files` are (local file, header name) pairs, the first
  // the scene; `project` names the project file among them. The job's
  // conversation once the scene is complete, 0 on a failure.
  int32_t sendScene(livelink2test::Host& host, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& project = std::string()) {
    using namespace livelink2test;
    if (!host.connect(uint16_t(liveLinkPortAtStart + 1))) return 0;
    auto* job = new BeginLiveLinkJob();
    job->payload().set_scene_full_path("C:\\Users\\host\\" + files[0].second);
    job->payload().set_scene_file_stat_1(1);
    job->payload().set_scene_file_stat_2(2);
    // The conversation -1 opens a new one, and the number returned is what later messages of the
    // job must carry. Messages are not released here after send; only one that never reaches send
    // is.
    const int32_t conversation = host.send(job, -1);
    if (conversation == 0) return 0;
    Message* accepted = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    if (!accepted) return 0;
    // The status is copied out before the release, since the payload belongs to the message.
    const int status = static_cast<JobAcceptedByLiveLinkServer*>(accepted)->payload().scene_status();
    accepted->release();
    EXPECT_EQ(status, 1) << "send it";

    auto* begin = new BeginRendering();
    // Source 1 goes with files attached to the message; the test that names the room by its path
    // alone uses 2.
    begin->payload().set_scene_source(1);
    begin->payload().set_scene_filename("C:\\Users\\host\\" + files[0].second);
    begin->payload().set_scene_stream_attached(true);
    if (!project.empty()) begin->payload().set_solvane_filename(project);
    // The stream is a completed buffer at index 1 that appends no scene, so the objects can come
    // only from the attached files.
    const std::vector<uint8_t> stream = testsupport::ChangeBuffer(1).complete().bytes();
    begin->addMemAttachment(kSceneStreamAttachment, stream.data(), stream.size());
    // Attachment ids count up from 1 in list order, so the scene has id 1 and its includes follow.
    uint32_t id = 1;
    for (const auto& [path, name] : files)
      if (!attach(begin, id++, path, name)) {
        // The message has not been sent yet, so it must be released on this way out.
        begin->release();
        return 0;
      }
    if (host.send(begin, conversation) == 0) return 0;
    zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
    // The message is taken in by another thread, hence the polling under the lock. After it the
    // caller can run one idle tick and find the scene waiting.
    if (!testsupport::waitUntil([&] { return underLock([&] { return endpoint->hasPendingChanges(); }); })) return 0;
    return conversation;
  }
  // The room and the two files it includes, as sendScene takes them.
  static std::vector<std::pair<std::string, std::string>> roomFiles() {
    const std::string sample = std::filesystem::path(kStatesRoom).parent_path().string();
    return {{kStatesRoom, "room.zvscene"},
            {sample + "/room_geometry.zvscene", "room_geometry.zvscene"},
            {sample + "/room_materials.zvscene", "room_materials.zvscene"}};
  }
  // Adds `path` to `message` as file attachment `id` under header `name`.
  static bool attach(livelink2test::Message* message, uint32_t id, const std::string& path, const std::string& name) {
    using namespace livelink2test;
    AssetFilePool pool;
    Err error;
    const std::filesystem::path file(path);
    AssetFile* source = pool.newAssetFile(error, file.parent_path().string(), file.filename().string());
    if (!source) {
      ADD_FAILURE() << error.getErrMsg();
      return false;
    }
    Buffer header;
    // The length includes the terminating zero: "room.zvscene" has 12 characters and is sent as 13
    // bytes.
    header.addData(name.c_str(), name.size() + 1);
    const bool added = message->addFileAttachment(id, source, AssetFile::kKeepSenderTime, &header);
    // Drops the reference newAssetFile gave, whether or not the attachment was added.
    source->addRefCount(-1);
    return added;
  }

  // Borrowed from the application, set in SetUp once it has started.
  zvdx::LiveLinkServices* services = nullptr;
};

TEST_F(LiveLink2App, AHostStreamsTheRoomByItsPathMovesANodeAndLeaves) {
  using namespace livelink2test;
  const int port = liveLinkPortAtStart;
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  int reported = 0;
  ASSERT_EQ(state(&reported), 1);
  ASSERT_EQ(services->liveLink2Manager->listenPort(), port + 1);

  // What opening the file directly makes.
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  const int directInstances = app->core()->scene->tlas->instanceCount();
  // A scene of more than two instances keeps the later comparison of counts from passing on an
  // empty or nearly empty load.
  ASSERT_GT(directInstances, 2);

  Host host;
  ASSERT_TRUE(host.connect(uint16_t(port + 1)));
  auto* job = new BeginLiveLinkJob();
  for (const bool granted : {true, true, true, true, true}) job->payload().add_host_capabilities(granted);
  const int32_t conversation = host.send(job, -1);
  ASSERT_NE(conversation, 0);
  Message* accepted = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(accepted, nullptr);
  // This job names no scene file and is answered with 0, where sendScene's job expects 1.
  EXPECT_EQ(static_cast<JobAcceptedByLiveLinkServer*>(accepted)->payload().scene_status(), 0);
  accepted->release();

  // The stream completes the scene; the room's path comes with it.
  auto* begin = new BeginRendering();
  // Source 2 with a full local path: no file is attached, the viewer opens the room from disk.
  begin->payload().set_scene_source(2);
  begin->payload().set_scene_filename(kStatesRoom);
  begin->payload().set_scene_stream_attached(true);
  const std::vector<uint8_t> stream = testsupport::ChangeBuffer(1).complete().bytes();
  begin->addMemAttachment(kSceneStreamAttachment, stream.data(), stream.size());
  ASSERT_NE(host.send(begin, conversation), 0);
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return underLock([&] { return endpoint->hasPendingChanges(); }); }));

  // The next idle tick loads the room the host named as the current scene.
  app->onIdleTick();
  // Fetched after the tick, because the load is what makes this scene the current one.
  zvdx::Scene* loaded = app->core()->scene;
  EXPECT_TRUE(loaded->liveLinkSceneLoaded);
  EXPECT_FALSE(underLock([&] { return endpoint->hasPendingChanges(); }));
  EXPECT_EQ(loaded->tlas->instanceCount(), directInstances);
  EXPECT_EQ(state(&reported), 3) << "a version 2 job";
  EXPECT_EQ(reported, port + 1);
  EXPECT_EQ(underLock([&] { return endpoint->endIndex; }), 2) << "the stream's record and the room's";

  // A scene update moves one node; the next frame shows it.
  ZUtils::ZorvPlugin* node = services->scene.getZorvScene().findPlugin("node_crate_1");
  ASSERT_NE(node, nullptr);
  const zvdx::ToviraZorvDistributedRenderer::PluginNode* tracked = endpoint->findNode(node->pluginID);
  ASSERT_NE(tracked, nullptr);
  // The index is used for getInstance just below, so a negative one, a node without an instance,
  // must stop the test here.
  ASSERT_GE(tracked->secondIndex, 0) << "the node's instance";
  // Copied by value, so the update cannot change the position kept for comparison.
  const ZUtils::Vector before = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  // Past the converted stream's end index, its two records.
  const std::vector<uint8_t> move = testsupport::ChangeBuffer(3)
                                        .changedOffset(node->pluginID, "transform", 2.5, -1.25, 0.75)
                                        .complete()
                                        .bytes();
  auto* update = new ReceiveSceneUpdateFromClient();
  update->addMemAttachment(kSceneUpdateAttachment, move.data(), move.size());
  ASSERT_NE(host.send(update, conversation), 0);
  // An end index of 3 shows that the update's record has arrived. The frame ticked next carries it
  // into the instance's transform.
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock([&] { return endpoint->endIndex == 3; }); }));
  ASSERT_TRUE(tickFrames(1));
  const ZUtils::Vector after = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  EXPECT_FLOAT_EQ(after.x, 2.5f);
  EXPECT_FLOAT_EQ(after.y, -1.25f);
  EXPECT_FLOAT_EQ(after.z, 0.75f);
  // Rules out a room whose crate already stood at the target position.
  EXPECT_NE(after.x, before.x);

  // The host leaves: the job ends and the servers wait for the next one.
  host.session->abort();
  ASSERT_TRUE(host.waitFor([&] { return host.finished; }));
  ASSERT_TRUE(testsupport::waitUntil([&] { return state(&reported) == 1; }));
  EXPECT_EQ(reported, port);
  EXPECT_FALSE(endpoint->active);
}

TEST_F(LiveLink2App, ASceneTheHostSendsLoadsFromTheCacheFolder) {
  using namespace livelink2test;
  // The cache root is moved into a temporary folder before the host sends anything, so the
  // received files land there. Being declared before the host, it also outlives it.
  CacheRootEnv cache;
  std::filesystem::create_directories(cache.root);
  cache.setCacheRoot(cache.root);
  const int port = liveLinkPortAtStart;
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  const int directInstances = app->core()->scene->tlas->instanceCount();

  Host host;
  ASSERT_NE(sendScene(host, roomFiles()), 0);

  // The folder name is built from the version 2 port, the host's directory and the scene's stem:
  // "C:\Users\host\room.zvscene" gives "C:/Users/host" with forward slashes, and "room".
  const std::string folder = folderName(cache.root, port + 1, "C:/Users/host", "room");
  EXPECT_EQ(underLock([&] { return std::string(endpoint->appendFile.ptr()); }), folder + "/room.zvscene");
  // Compared before the idle tick, so it is the receipt of the message that writes the file, not
  // the load.
  EXPECT_EQ(pumptest::sha256Of(folder + "/room.zvscene"), pumptest::sha256Of(kStatesRoom));
  app->onIdleTick();
  zvdx::Scene* loaded = app->core()->scene;
  EXPECT_TRUE(loaded->liveLinkSceneLoaded);
  EXPECT_EQ(loaded->tlas->instanceCount(), directInstances);
}

TEST_F(LiveLink2App, TheProjectTheHostSendsIsAppliedByTheLoad) {
  using namespace livelink2test;
  CacheRootEnv cache;
  std::filesystem::create_directories(cache.root);
  cache.setCacheRoot(cache.root);
  // A project of the room with a field of view no load sets by itself.
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  // The value 52 is saved into the project and then replaced by 61 in the application. Finding 52
  // after the load therefore proves it came from the file and was not left over.
  app->sceneProps()->setCamFov(52.0);
  const std::string project = cache.temp / "host/room.solvane";
  std::filesystem::create_directories(cache.temp / "host");
  ASSERT_TRUE(app->saveConfig(QString::fromStdString(project), false, false, true));
  app->sceneProps()->setCamFov(61.0);

  const std::string sample = std::filesystem::path(kStatesRoom).parent_path().string();
  Host host;
  ASSERT_NE(sendScene(host,
                      {{kStatesRoom, "room.zvscene"},
                       {sample + "/room_geometry.zvscene", "room_geometry.zvscene"},
                       {sample + "/room_materials.zvscene", "room_materials.zvscene"},
                       {project, "room.solvane"}},
                      "room.solvane"),
            0);
  const std::string folder = folderName(cache.root, liveLinkPortAtStart + 1, "C:/Users/host", "room");
  ZUtils::CharString cached;
  services->liveLink2->getProjectFilePath(cached);
  // An unset path has a null pointer, which std::string must not be built from, so it is compared
  // as an empty string.
  EXPECT_EQ(std::string(cached.ptr() ? cached.ptr() : ""), folder + "/room.solvane");

  app->onIdleTick();
  EXPECT_TRUE(app->core()->scene->liveLinkSceneLoaded);
  // A load sets 75 degrees before it applies a project.
  EXPECT_EQ(app->sceneProps()->camFov(), 52.0);
}

TEST_F(LiveLink2App, ATextureTheHostSendsOnDemandShowsInTheFrame) {
  using namespace livelink2test;
  CacheRootEnv cache;
  std::filesystem::create_directories(cache.root);
  cache.setCacheRoot(cache.root);
  // A plane that fills the view under a white environment, its diffuse a
  // texture on the host's disk only; a Lambert surface shows its albedo.
  const std::string hostFolder = cache.temp / "host";
  std::filesystem::create_directories(hostFolder);
  const std::string scene = hostFolder + "/plane.zvscene";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is sent. The camera at height 5 with a field of view of 0.39479112 sees 5 x tan(0.1974) = 1
  // unit to each side, and the plane reaches 2.
  std::ofstream(scene)
      << "SettingsEnvironment \"env\" { bg_color = color(1 1 1); gi_color = color(1 1 1); }\n"
         "RenderView \"view\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5); fov = float 0.39479112; }\n"
         "GeomStaticMesh \"plane\" { vertices = vectors [ -2 -2 0 2 -2 0 2 2 0 -2 2 0 ];"
         " normals = vectors [ 0 0 1 0 0 1 0 0 1 0 0 1 ]; faces = ints [ 0 1 2 0 2 3 ];"
         " faceNormals = ints [ 0 1 2 0 2 3 ];"
         " map_channels = list [ list [ int 1 vectors [ 0 0 0 1 0 0 1 1 0 0 1 0 ] ints [ 0 1 2 0 2 3 ] ] ]; }\n"
         "UVWGenChannel \"uvw\" { uvw_channel = int 1; }\n"
         "BitmapBuffer \"buf\" { file = string \"D:\\\\maps\\\\red.png\"; }\n"
         "TexBitmap \"tex\" { bitmap = ref \"buf\"; uvwgen = ref \"uvw\"; }\n"
         "BRDFDiffuse \"brdf\" { color = color(0.5 0.5 0.5); color_tex = ref \"tex\"; }\n"
         "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
         "Node \"node\" { geometry = ref \"plane\"; material = ref \"mtl\"; }\n";
  const std::string texture = hostFolder + "/red.png";
  // One solid colour, so texture filtering and the exact mapping cannot shift the mean measured
  // below.
  QImage red(16, 16, QImage::Format_RGB888);
  red.fill(QColor(230, 20, 20));
  ASSERT_TRUE(red.save(QString::fromStdString(texture)));
  testsupport::LogCapture log;

  Host host;
  // Only the scene is attached. Its bitmap path on drive D is not among the files sent, so the
  // load has to ask for it.
  const int32_t conversation = sendScene(host, {{scene, "plane.zvscene"}});
  ASSERT_NE(conversation, 0);
  const std::string folder = folderName(cache.root, liveLinkPortAtStart + 1, "C:/Users/host", "plane");
  // The host answers the viewer's request while the load waits for it.
  std::string asked;
  // The answer needs its own thread because onIdleTick keeps this one busy until the texture is
  // there; answering after the tick would come too late. The variable asked is read only after
  // join.
  std::thread answerer([&] {
    Message* ask = host.take(GetSceneAssetFile::kTypeId);
    if (!ask) return;
    asked = static_cast<GetSceneAssetFile*>(ask)->payload().asset_path();
    auto* file = new SceneAssetFile();
    // The reply repeats the path that was asked for and adds the file name under which the viewer
    // stores the texture in the job's folder.
    file->payload().set_original_asset_path(asked);
    file->payload().set_asset_filename("red.png");
    if (attach(file, 1, texture, "red.png"))
      host.send(file, conversation);
    else
      file->release();
    ask->release();
  });
  app->onIdleTick();
  answerer.join();
  EXPECT_EQ(asked, "D:\\maps\\red.png");
  EXPECT_TRUE(log.has("Transferring asset: D:\\maps\\red.png"));
  EXPECT_TRUE(log.has("Asset " + folder + "/red.png received"));
  EXPECT_EQ(pumptest::sha256Of(folder + "/red.png"), pumptest::sha256Of(texture));
  ASSERT_TRUE(app->core()->scene->liveLinkSceneLoaded);

  ASSERT_TRUE(tickFrames(8));
  const QImage frame = app->mainWindow()->viewportWidget()->presentedImage();
  ASSERT_FALSE(frame.isNull());
  // The middle half of the frame, all plane: its mean is the texel's colour,
  // where the untextured colour would be grey (and a texture that failed
  // to load, black).
  double sum[3] = {0, 0, 0};
  int n = 0;
  // For a frame 800 pixels wide this takes columns 200 to 599, well away from the borders.
  for (int y = frame.height() / 4; y < frame.height() * 3 / 4; ++y)
    for (int x = frame.width() / 4; x < frame.width() * 3 / 4; ++x) {
      const QColor c = frame.pixelColor(x, y);
      sum[0] += c.red();
      sum[1] += c.green();
      sum[2] += c.blue();
      ++n;
    }
  // Guards the division below against a frame too small to have a middle half.
  ASSERT_GT(n, 0);
  const double texel[3] = {230, 20, 20};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / n, texel[k], 12.0) << "channel " << k;
}

}  // namespace live_link2
}  // namespace apptest
