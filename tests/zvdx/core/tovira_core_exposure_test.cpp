// Auto exposure through the renderer core: the default scene rendered with
// the option on settles at a finite exposure the application can read back,
// heap slot 57 shows the core's history buffer, and the device sees no
// barrier that contradicts a resource's state.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "default_scene.h"
#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr int kExposureW = 64, kExposureH = 48;

TEST(CoreAutoExposure, RenderedFramesSettleAndSlot57ShowsTheHistory) {
  ID3D12DevicePtr device;
  ASSERT_TRUE(SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))));
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  auto hub = std::make_unique<ToviraHub>(nullptr, devices, 0, nullptr);
  std::unique_ptr<ToviraCore> core(hub->createCore(kExposureW, kExposureH, 0));
  ASSERT_TRUE(core && core->scene && core->changeResolution(kExposureW, kExposureH));
  core->refreshShaderTables();
  ASSERT_TRUE(benchscene::buildDefaultScene(*core));
  EXPECT_EQ(core->postProcess->readAutoExposure(), 0.0f);  // off by default

  core->postProcessOptions->auto_exposure->setValue(Variant(true));
  for (int f = 0; f < 4; ++f) {
    core->restartRendering(1, false, false);
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  }
  CommandWrapper& w = *hub->context->devices[0]->directWrapper;
  w.execute();
  w.waitForIdle();
  const float ev = core->postProcess->readAutoExposure();
  EXPECT_TRUE(std::isfinite(ev));
  EXPECT_GE(ev, -8.0f);
  EXPECT_LE(ev, 8.0f);
  EXPECT_NE(ev, 0.0f);

  ASSERT_GT(core->autoExposureBuffers.count, 0);
  EXPECT_EQ(core->scene->deviceData[0].autoExposure.get(), core->autoExposureBuffers[0].get());
  ID3D12DescriptorHeap* heap = core->scene->deviceData[0].sceneDescriptorHeap.get();
  ASSERT_TRUE(heap);
  D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
  h.ptr += 57 * uint64_t(device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV));
  EXPECT_EQ(d3d12::descriptorAt(h)->resource, core->autoExposureBuffers[0].get());
  for (const auto& m : d3d12::Device::from(device.get())->validationMessages()) ADD_FAILURE() << m;
  core.reset();
  hub.reset();
}

}  // namespace
}  // namespace zvdx::testing
