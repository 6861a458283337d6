// A version 2 host in a started application: it announces a job, streams
// the room by its path, moves one node and leaves.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdint>
#include <string>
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
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace live_link2 {

class LiveLink2App : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    // The application installs the version 2 server at start-up as well.
    zvdx::installLiveLinkFactory();
    liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
    ASSERT_NE(liveLinkPortAtStart, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    services = app->liveLinkServices();
    ASSERT_NE(services, nullptr);
  }
  void TearDown() override {
    StartedAppTest::TearDown();
    zvdx::setLiveLink2Factory(nullptr);
  }
  template <class F>
  auto underLock(F&& f) {
    const zvdx::LiveLinkLockHold hold(services);
    return f();
  }
  int state(int* port) {
    return underLock([&] { return app->core()->getLiveLinkState(port); });
  }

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
  ASSERT_GT(directInstances, 2);

  Host host;
  ASSERT_TRUE(host.connect(uint16_t(port + 1)));
  auto* job = new BeginLiveLinkJob();
  for (const bool granted : {true, true, true, true, true}) job->payload().add_host_capabilities(granted);
  const int32_t conversation = host.send(job, -1);
  ASSERT_NE(conversation, 0);
  Message* accepted = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(static_cast<JobAcceptedByLiveLinkServer*>(accepted)->payload().scene_status(), 0);
  accepted->release();

  // The stream completes the scene; the room's path comes with it.
  auto* begin = new BeginRendering();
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
  ASSERT_GE(tracked->secondIndex, 0) << "the node's instance";
  const ZUtils::Vector before = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  // Past the converted stream's end index, its two records.
  const std::vector<uint8_t> move = testsupport::ChangeBuffer(3)
                                        .changedOffset(node->pluginID, "transform", 2.5, -1.25, 0.75)
                                        .complete()
                                        .bytes();
  auto* update = new ReceiveSceneUpdateFromClient();
  update->addMemAttachment(kSceneUpdateAttachment, move.data(), move.size());
  ASSERT_NE(host.send(update, conversation), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock([&] { return endpoint->endIndex == 3; }); }));
  ASSERT_TRUE(tickFrames(1));
  const ZUtils::Vector after = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  EXPECT_FLOAT_EQ(after.x, 2.5f);
  EXPECT_FLOAT_EQ(after.y, -1.25f);
  EXPECT_FLOAT_EQ(after.z, 0.75f);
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
  CacheRootEnv cache;
  std::filesystem::create_directories(cache.root);
  cache.setCacheRoot(cache.root);
  const int port = liveLinkPortAtStart;
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  const int directInstances = app->core()->scene->tlas->instanceCount();

  Host host;
  ASSERT_TRUE(host.connect(uint16_t(port + 1)));
  auto* job = new BeginLiveLinkJob();
  job->payload().set_scene_full_path("C:\\Users\\host\\room.zvscene");
  job->payload().set_scene_file_stat_1(1);
  job->payload().set_scene_file_stat_2(2);
  const int32_t conversation = host.send(job, -1);
  ASSERT_NE(conversation, 0);
  Message* accepted = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(static_cast<JobAcceptedByLiveLinkServer*>(accepted)->payload().scene_status(), 1) << "send it";
  accepted->release();

  auto* begin = new BeginRendering();
  begin->payload().set_scene_source(1);
  begin->payload().set_scene_filename("C:\\Users\\host\\room.zvscene");
  begin->payload().set_scene_stream_attached(true);
  const std::vector<uint8_t> stream = testsupport::ChangeBuffer(1).complete().bytes();
  begin->addMemAttachment(kSceneStreamAttachment, stream.data(), stream.size());
  // The room and the two files it includes.
  Morva::Networking::AssetFilePool pool;
  Err error;
  const std::filesystem::path room(kStatesRoom);
  uint32_t id = 1;
  for (const std::string name : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"}) {
    Morva::Networking::AssetFile* file = pool.newAssetFile(error, room.parent_path().string(), name);
    ASSERT_NE(file, nullptr) << error.getErrMsg();
    Buffer header;
    header.addData(name.c_str(), name.size() + 1);
    ASSERT_TRUE(begin->addFileAttachment(id++, file, Morva::Networking::AssetFile::kKeepSenderTime, &header));
    file->addRefCount(-1);
  }
  ASSERT_NE(host.send(begin, conversation), 0);
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return underLock([&] { return endpoint->hasPendingChanges(); }); }));

  const std::string folder = folderName(cache.root, port + 1, "C:/Users/host", "room");
  EXPECT_EQ(underLock([&] { return std::string(endpoint->appendFile.ptr()); }), folder + "/room.zvscene");
  EXPECT_EQ(pumptest::sha256Of(folder + "/room.zvscene"), pumptest::sha256Of(kStatesRoom));
  app->onIdleTick();
  zvdx::Scene* loaded = app->core()->scene;
  EXPECT_TRUE(loaded->liveLinkSceneLoaded);
  EXPECT_EQ(loaded->tlas->instanceCount(), directInstances);
}

}  // namespace live_link2
}  // namespace apptest
