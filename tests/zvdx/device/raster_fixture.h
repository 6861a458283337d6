#pragma once
// A renderer device with a direct command wrapper and a raster pass context,
// the raster kernels registered, and helpers to run the recorded work and
// read back what the software device wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/raster_kernels.h"

namespace zvdx::testing {

class RasterTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
    context = std::make_unique<RasterPassContext>(device.get());
  }
  void released() override {
    context.reset();
    wrapper.reset();  // waits for its queue
    GpuTest::released();
  }

  // Submits what was recorded and waits for it.
  void run() {
    const uint64_t value = wrapper->execute();
    wrapper->waitForFenceValue(value);
  }

  ID3D12GraphicsCommandList* list() { return wrapper->commandList.get(); }
  // Commands recorded on the open list so far (one per transition barrier).
  size_t recorded() { return d3d12::CommandList::from(list())->recording()->commands.size(); }

  static D3D12_RESOURCE_STATES deviceState(const Texture& t) {
    return d3d12::Resource::from(t.resource.get())->state();
  }
  // Row `y` of mip 0 as the device holds it.
  template <class T>
  static const T* row(const Texture& t, int y) {
    const d3d12::Resource* r = d3d12::Resource::from(t.resource.get());
    const d3d12::SubresourceLayout& s = r->layout().subresources[0];
    return reinterpret_cast<const T*>(r->host() + s.offset + uint64_t(s.rowPitch) * uint64_t(y));
  }
  d3d12::Descriptor& shaderDescriptor(uint32_t slot) {
    return *d3d12::descriptorAt(context->shaderCpuHandle(slot));
  }

  Texture renderTarget(int width, int height, int channels, int bytesPerChannel, int pixelType, int slot) {
    Texture t = context->createTexture2D(width, height, channels, bytesPerChannel, 0.0f, 0, pixelType,
                                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                         D3D12_RESOURCE_STATE_RENDER_TARGET, "target");
    context->createRenderTargetView(t, slot);
    return t;
  }
  Texture depthTarget(int width, int height, int slot) {
    Texture t = context->createDepthTexture(width, height, "depth");
    d3dDevice->CreateDepthStencilView(t.resource.get(), nullptr, context->dsvHandle(slot));
    t.viewSlot = slot;
    return t;
  }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<RasterPassContext> context;
};

}  // namespace zvdx::testing
