#pragma once
// A hub and core on one software device holding the benchmarks' default
// scene (bench/default_scene.h) at its small view, 128 x 96.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "default_scene.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {

class DefaultSceneCoreTest : public ::testing::Test {
 protected:
  static constexpr int kW = benchscene::kDenoiserViewWidth, kH = benchscene::kDenoiserViewHeight;

  // animatedNoise: a new noise pattern for every restart, or one for all;
  // build: the scene put into the core's scene.
  void SetUp(bool animatedNoise, bool (*build)(ToviraCore&) = benchscene::buildDefaultScene) {
    ASSERT_TRUE(SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))));
    devices.append(device);
    hub = std::make_unique<ToviraHub>(nullptr, devices, 0, nullptr);
    core.reset(hub->createCore(kW, kH, 0));
    ASSERT_TRUE(core && core->scene && core->changeResolution(kW, kH));
    core->refreshShaderTables();
    ASSERT_TRUE(build(*core));
    core->rendererOptions->animated_noise_pattern->setValue(Variant(animatedNoise));
  }
  void TearDown() override {
    core.reset();
    hub.reset();
    devices.setCount(0);
    device = ID3D12DevicePtr();
  }

  // Two runs from a restart trace the same samples: one noise pattern for
  // every restart and no light cache, whose cells carry light from one run
  // into the next and sum in the order the threads reach them. The view is
  // width x height, and one frame is traced.
  void SetUpRepeatable(int width, int height) {
    SetUp(false);
    if (::testing::Test::HasFatalFailure()) return;
    core->rendererOptions->lc_enabled->setValue(Variant(false));
    ASSERT_TRUE(core->changeResolution(width, height));
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    idle();
  }

  // The bytes of the beauty and the noise level the last frame traced.
  std::vector<uint8_t> tracedImage() const {
    std::vector<uint8_t> out;
    for (int kind : {kOutputBeauty, kOutputNoiseLevel}) {
      const d3d12::Resource* r = d3d12::Resource::from(core->outputBuffer(0, core->frameSlot ^ 1, kind));
      EXPECT_TRUE(r) << kind;
      if (r) out.insert(out.end(), r->host(), r->host() + r->allocationSize());
    }
    return out;
  }

  // Submits what the device recorded and waits for it.
  void idle() {
    CommandWrapper& w = *hub->context->devices[0]->directWrapper;
    w.execute();
    w.waitForIdle();
  }

  ID3D12DevicePtr device;
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  std::unique_ptr<ToviraHub> hub;
  std::unique_ptr<ToviraCore> core;
};

}  // namespace zvdx::testing
