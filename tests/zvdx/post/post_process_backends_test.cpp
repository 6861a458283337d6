// The chain with its shipped back ends on the software device: every mode
// falls back to the own denoiser, with the vendor layers' warnings.
#include <gtest/gtest.h>

#include <string>

#include "zvdx/device/log_handler.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

using ShippedBackendsTest = PostProcessTest;

int countStartingWith(const LogCapture& log, int level, const std::string& prefix) {
  int n = 0;
  for (const std::string& t : log.at(level)) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(ShippedBackendsTest, PostProcess_EveryModeFallsBackToTheOwnDenoiser) {
  DenoiserOptix::cudaWarningLogged = false;
  LogCapture log;
  makeChain(16, 8);
  EXPECT_FALSE(chain->optixA->isAvailable());
  EXPECT_FALSE(chain->optixB->initialised);  // not an NVIDIA adapter
  EXPECT_FALSE(chain->intel->isAvailable());
  EXPECT_FALSE(chain->dlss->isAvailable());
  for (int mode = 0; mode <= 6; ++mode) {
    EXPECT_NO_THROW(EXPECT_TRUE(recreate(16, 8, DenoiserMode(mode))) << mode);
    EXPECT_EQ(chain->denoiserMode, SOLVANE) << mode;
  }
  // A second chain in the same process does not warn again.
  run();
  chain.reset();
  wrapper->waitForIdle();
  makeChain(16, 8);
  EXPECT_EQ(countStartingWith(log, kLogWarning,
                              "Failed to load CUDA dll. NVIDIA OptiX AI denoiser will not be available."),
            1);
  EXPECT_GE(countStartingWith(log, kLogWarning,
                              "NVIDIA NGX not available on this hardware/platform., code = 0xbad00001, info: "),
            1);
}

TEST_F(ShippedBackendsTest, DenoiserIntel_InitFailsWithoutADevice) {
  auto intel = std::make_unique<DenoiserIntel>();
  EXPECT_FALSE(intel->init(device.get(), 0));
  EXPECT_FALSE(intel->isAvailable());
  EXPECT_FALSE(intel->resize(false, false, 4, 4, nullptr, 0));
}

}  // namespace
}  // namespace zvdx::testing
