// The live-link asset manager as the path resolver's last resort: nothing
// without an active session, else the host's copy of the file.
#include "zvdx/scene/live_link2_asset_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvdx/device/gpu_fixture.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx::testing {
namespace {

// The host records each request before answering. Its answer overwrites the path even on failure,
// so a caller that passes its own string straight through would lose the original.
struct Host : ILiveLink2Manager {
  bool isActive() const override { return active; }
  bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return true; }
  void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
  bool requestAsset(ZUtils::CharString& path) override {
    requests.emplace_back(path.ptr());
    if (local.empty()) {
      path = "spoiled by the host";
      return false;
    }
    path = local.c_str();
    return true;
  }
  bool active = true;
  std::string local;  // the received copy; empty: the host has none
  std::vector<std::string> requests;
};

TEST(LiveLink2AssetManager, FetchesFromTheHostOnlyDuringASession) {
  LogCapture log;
  LiveLink2AssetManager assets;
  Host host;
  ZUtils::CharString path("D:\\maps\\wood.png");
  // The conditions are added one at a time: no manager, then a manager without a session. Neither
  // may reach the host, write a log line or touch the path.
  EXPECT_FALSE(assets.resolveMissingAsset(path, 0, 0, nullptr));  // no manager
  host.active = false;
  assets.manager = &host;
  EXPECT_FALSE(assets.resolveMissingAsset(path, 0, 0, nullptr));  // no session
  EXPECT_TRUE(host.requests.empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_STREQ(path.ptr(), "D:\\maps\\wood.png");

  host.active = true;
  EXPECT_FALSE(assets.resolveMissingAsset(path, 0, 0, nullptr));
  // The host spoiled the string it was given, but the caller's path is unchanged after a failed
  // request.
  EXPECT_STREQ(path.ptr(), "D:\\maps\\wood.png");
  host.local = "/tmp/cache/wood.png";
  EXPECT_TRUE(assets.resolveMissingAsset(path, 0, 0, nullptr));
  EXPECT_STREQ(path.ptr(), "/tmp/cache/wood.png");
  // Both requests made during the session carry the original path, which also shows that the
  // failure is not remembered: the same file is asked for again and then found.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"D:\\maps\\wood.png", "D:\\maps\\wood.png"}));
  EXPECT_EQ(log.at(kLogInfo), (std::vector<std::string>{"Transferring asset: D:\\maps\\wood.png\n",
                                                        "Transferring asset: D:\\maps\\wood.png\n",
                                                        "Asset /tmp/cache/wood.png received\n"}));
  EXPECT_EQ(log.at(kLogWarning),
            std::vector<std::string>{"Asset D:\\maps\\wood.png not found by the host\n"});
  EXPECT_TRUE(assets.assetFound("x", nullptr));
  ZUtils::CharString name("as it is");
  assets.preprocessName(name);
  EXPECT_STREQ(name.ptr(), "as it is");
}

TEST(LiveLink2AssetManager, IsTheResolversLastResort) {
  LogCapture log;
  LiveLinkServices services;
  Host host;
  host.local = "/tmp/cache/remote.png";
  services.liveLink2 = &host;
  services.assetManager.manager = &host;
  AdvancedPathResolver resolver;
  // The scene folder does not exist, so the local search fails and the resolver falls through to
  // the asset manager.
  resolver.init("/nonexistent-scene-folder/s.zvscene", &services.assetManager);
  bool found = false;
  EXPECT_STREQ(resolver.resolvePath("D:\\remote.png", &found).ptr(), "/tmp/cache/remote.png");
  EXPECT_TRUE(found);
  EXPECT_STREQ(resolver.resolvePath("D:\\remote.png", &found).ptr(), "/tmp/cache/remote.png");
  // The second lookup gives the same answer without a second transfer, so the resolver keeps what
  // it found.
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
}  // namespace zvdx::testing
