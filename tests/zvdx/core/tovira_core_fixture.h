/*
 * Stands in for the hub around a renderer core, so a test can drive the core without starting the
 * whole renderer. SetUp() configures the adapters, makes the devices and fills the hub's tables,
 * and makeCore() comes last because the core is given that hub. Derived fixtures change the layout
 * by overriding the small virtual functions that SetUp() asks. The transfer helpers record on a
 * direct wrapper, execute it and wait, so their results are ready on return. released() takes
 * everything down in dependency order and turns the device's validation messages into test
 * failures.
 */
#pragma once
// A renderer core on the software GPU, with the pieces the hub would give it
// built by hand: devices with their direct and copy wrappers, the worker
// pool, the registered option descriptions. The log is captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/dxgi_factory.h"
#include "platform/d3d12/engine/format.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/error_code.h"
#include "utils/core/system_info.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

// The process's plug-in manager as the hub makes it: the type catalogue
// library from "plugins" beside the test executable, loaded once.
inline PluginManager* cataloguePluginManager() {
  // A static local runs the lambda once per process, so the libraries are not loaded again for
  // each test. The manager is kept until the process ends.
  static DefaultPluginManager* manager = [] {
    DefaultPluginManager* m = ZUtils::newDefaultPluginManager();
    char folder[8192] = {};
    // If the directory cannot be found, the manager is still returned, just without libraries.
    if (ZUtils::getModuleDirectory(folder, sizeof folder))
      m->loadLibraries((std::string(folder) + "/plugins/*.*").c_str(), zorv::runtimeHost(), nullptr);
    return m;
  }();
  return manager;
}

class CoreTest : public d3d12::testing::DeviceTest {
 protected:
  // SetUp() calls this more than once, so an override must return the same list each time. The
  // first entry supplies deviceNodes() devices and each further entry adds one: two nodes and one
  // extra adapter make three devices.
  virtual std::vector<d3d12::AdapterConfig> adapters() { return {d3d12::AdapterConfig{}}; }
  // Nodes of the first adapter that become devices (1 = one device).
  virtual int deviceNodes() { return 1; }
  virtual int coreWidth() { return 64; }
  virtual int coreHeight() { return 32; }
  // Return false when the hub needs more before the core exists; the derived SetUp() then calls
  // makeCore() itself.
  virtual bool createCoreInSetUp() { return true; }
  virtual const char* deviceName() { return "Solvane CPU Device"; }

  void SetUp() override {
    DeviceTest::SetUp();
    // Must come before makeDevice(), so that the device is created on the configured adapters.
    d3d12::configureAdapters(adapters());
    // A message box would stop an unattended run until someone closed it. released() sets this
    // back.
    suppressMessageBoxes = true;
    log = std::make_unique<LogCapture>();
    makeDevice(d3dDevice, adapter);
    for (int node = 0; node < deviceNodes(); ++node) {
      // One bit for each node: node 0 gets mask 1 and node 1 gets mask 2. All of them share the
      // one d3dDevice.
      const uint32_t mask = 1u << node;
      direct.push_back(
          std::make_unique<CommandWrapper>(d3dDevice, mask, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT));
      copy.push_back(
          std::make_unique<CommandWrapper>(d3dDevice, mask, nullptr, 2, D3D12_COMMAND_LIST_TYPE_COPY));
      DeviceInfo info;
      info.name = deviceName();
      info.computeUnits = 4;
      // 8 GiB. The cast widens the 8 before the shift, since the result does not fit in 32 bits.
      info.memory = uint64_t(8) << 30;
      devices.push_back(
          std::make_unique<Device>(d3dDevice, mask, adapter, direct.back().get(), copy.back().get(), info));
      // The hub keeps a plain pointer while the vector owns the device. Growing the vector moves
      // only the owning pointers, so the devices stay at their addresses.
      hub.devices.append(devices.back().get());
    }
    // The descriptions have to be registered before makeCore(), since the hub passes them on to
    // the core.
    RendererOptionsImpl::createRendererOptionsPropertyDescs(descriptions);
    PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(descriptions);
    Scene::createLightPropertyDescs(descriptions);  // as the hub does
    Scene::createZorvFurPropertyDescs(descriptions);
    Scene::createMultiMattePropertyDescs(descriptions);
    pool.reset(ZUtils::newDefaultThreadManager());
    hub.propertyDescriptions = &descriptions;
    hub.pluginManager = cataloguePluginManager();
    hub.threadManager = pool.get();
    // One more device per further configured adapter (separate adapters).
    for (size_t a = 1; a < adapters().size(); ++a) addAdapterDevice(UINT(a));
    if (createCoreInSetUp()) makeCore();
  }

  // Adds the adapter at this index as a device of its own, with node mask 1 because it has its own
  // ID3D12Device. Index 0 is left to SetUp(). A failed ASSERT leaves only this function, so the
  // hub then has fewer devices than adapters().
  void addAdapterDevice(UINT index) {
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    IDXGIAdapter1Ptr a1;
    ASSERT_EQ(factory->EnumAdapters1(index, a1.put()), S_OK);
    IDXGIAdapter3Ptr other = a1.as<IDXGIAdapter3>();
    ID3D12DevicePtr otherDevice;
    ASSERT_EQ(D3D12CreateDevice(other, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(otherDevice.put())), S_OK);
    direct.push_back(
        std::make_unique<CommandWrapper>(otherDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT));
    copy.push_back(
        std::make_unique<CommandWrapper>(otherDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_COPY));
    DeviceInfo info;
    info.name = deviceName();
    info.computeUnits = 4;
    devices.push_back(
        std::make_unique<Device>(otherDevice, 1, other, direct.back().get(), copy.back().get(), info));
    hub.devices.append(devices.back().get());
  }

  // The new core is built before the old one, if there is one, is released. The core receives a
  // pointer to the hub and so must be gone before the hub's parts are.
  void makeCore() { core = std::make_unique<ToviraCore>(coreWidth(), coreHeight(), &hub, 1); }

  // Also copes with a SetUp() that stopped early: the device and the pool are tested before use,
  // and the other resets do nothing when empty.
  void released() override {
    core.reset();
    // What a debug layer would have printed: nothing.
    if (d3dDevice) {
      // Read after the core has gone, so messages from its teardown count too, and before
      // d3dDevice is released below.
      for (const auto& m : d3d12::Device::from(d3dDevice)->validationMessages()) ADD_FAILURE() << m;
    }
    // Empties the hub's plain pointers before the devices they point to are destroyed.
    hub.devices.freeMem();
    // As the hub: the wrappers go first, so what they defer goes back to live memory managers.
    direct.clear();
    copy.clear();
    devices.clear();
    // The threads are stopped before the pool that owns them is deleted.
    if (pool) pool->terminateAllThreads(true);
    pool.reset();
    d3dDevice.reset();
    adapter.reset();
    // Goes late so that lines logged during the teardown still have somewhere to go.
    log.reset();
    suppressMessageBoxes = false;
  }

  d3d12::PhysicalAdapter& physical() { return *d3d12::DxgiAdapter::physicalOf(adapter); }

  // Writes tightly packed texels into a 2D texture resting in
  // NON_PIXEL_SHADER_RESOURCE, through an upload buffer on device 0.
  void uploadTexture(ID3D12Resource* texture, const void* texels, int bytesPerPixel) {
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
    UINT64 total = 0;
    // Asks the device for the row layout of a copy, since rows in the buffer are aligned and the
    // caller's are not.
    d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
    ID3D12ResourcePtr upload = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(total),
                                         D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, &mapped), S_OK);
    // Source rows are packed while buffer rows start at multiples of 256 bytes. For 10 texels of 4
    // bytes, 40 bytes are copied per row and each row moves 256 bytes on, so one memcpy of the
    // whole image would shear it.
    const size_t row = size_t(desc.Width) * size_t(bytesPerPixel);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(static_cast<uint8_t*>(mapped) + y * footprint.Footprint.RowPitch,
                  static_cast<const uint8_t*>(texels) + y * row, row);
    upload->Unmap(0, nullptr);
    CommandWrapper& w = *direct[0];
    w.transition(texture, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = texture;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload.get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = footprint;
    w.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    w.transition(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    w.execute();
    // The upload buffer is released on return, so the copy must have finished by then.
    w.waitForIdle();
  }

  // Whether a line at `level` contains `text`.
  bool logged(int level, const std::string& text) const {
    for (const std::string& l : log->at(level))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<LogCapture> log;
  ID3D12DevicePtr d3dDevice;
  IDXGIAdapter3Ptr adapter;
  // The bytes of a buffer of device 0, copied through a read-back buffer.
  std::vector<uint8_t> readBytes(ID3D12Resource* buffer) {
    // For a buffer, Width is its size in bytes.
    const UINT64 size = buffer->GetDesc().Width;
    ID3D12ResourcePtr readback = committed(d3dDevice.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(size),
                                           D3D12_RESOURCE_STATE_COPY_DEST);
    CommandWrapper& w = *direct[0];
    // No barrier is recorded, so the buffer must already be in a state that can be copied from.
    w.commandList->CopyResource(readback.get(), buffer);
    w.execute();
    w.waitForIdle();
    void* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    // If mapping fails, the test is marked as failed and the result stays all zeros at the full
    // size.
    if (mapped) std::memcpy(out.data(), mapped, out.size());
    readback->Unmap(0, nullptr);
    return out;
  }
  // The same as half floats widened to floats.
  std::vector<float> readHalf4(ID3D12Resource* buffer) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    // Gives one float for every two bytes, without grouping: a texel of four halves, 8 bytes,
    // becomes four consecutive floats.
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      out[i] = d3d12::engine::halfToFloat(h);
    }
    return out;
  }

  // A mesh instanced once at the identity with `materialWord`, its structure
  // built and compacted as loading builds it.
  void addBuiltMesh(TLASWrapper& tlas, const char* name, const MeshGeometryData& mesh,
                    uint32_t materialWord = 0) {
    // The steps depend on each other: geometry is added before the instance, the buffers are
    // packed before the build, and the barriers that packing returns are recorded ahead of it.
    BLASWrapper* blas = tlas.createBLAS(name);
    ASSERT_TRUE(blas);
    ASSERT_EQ(blas->addGeometry(mesh, false), 0);
    const ZUtils::Transform identity;
    ASSERT_GE(tlas.addInstance(blas, &identity, materialWord), 0);
    std::vector<std::vector<D3D12_RESOURCE_BARRIER>> barriers;
    blas->packGeometryBuffers(barriers);
    // There is one barrier list for each device, in the order of direct, and devices without
    // barriers are skipped.
    for (size_t d = 0; d < barriers.size(); ++d)
      if (!barriers[d].empty())
        direct[d]->commandList->ResourceBarrier(UINT(barriers[d].size()), barriers[d].data());
    ZUtils::Table<BLASWrapper*> build;
    build.append(blas);
    ZUtils::ErrorCode error;
    tlas.buildAndCompactBLASes(error, build);
    ASSERT_FALSE(error);
  }

  // The floats of subresource `subresource` of a texture resting in `state`
  // on device `d`, in its copyable-footprint layout (row pitch in floats in
  // `pitch`).
  std::vector<float> readTextureFloats(ID3D12Resource* texture, int d, D3D12_RESOURCE_STATES state,
                                       uint32_t* pitch = nullptr, UINT subresource = 0) {
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
    UINT64 total = 0;
    // The layout depends only on the texture's description, so d3dDevice can answer for any device
    // d.
    d3dDevice->GetCopyableFootprints(&desc, subresource, 1, 0, &footprint, nullptr, nullptr, &total);
    ID3D12ResourcePtr readback = committed(d3dDevice.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(total),
                                           D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = readback.get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = footprint;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = texture;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = subresource;
    CommandWrapper& w = *direct[size_t(d)];
    // The texture must really be in the given state; it is put back there after the copy, so the
    // core's own record of the state stays true.
    w.transition(texture, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    w.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    w.transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
    w.execute();
    w.waitForIdle();
    // Converts bytes to floats: a pitch of 1024 bytes is 256 floats. Channel c of texel (x, y) is
    // then at y * pitch + x * channels + c.
    if (pitch) *pitch = footprint.Footprint.RowPitch / 4;
    std::vector<float> out(size_t(total / 4));
    readBuffer(out.data(), readback, total);
    return out;
  }

  // Entry i of direct, copy and devices belong together. The members are destroyed from the last
  // to the first, so even without released() the core goes before everything it uses.
  std::vector<std::unique_ptr<CommandWrapper>> direct;
  std::vector<std::unique_ptr<CommandWrapper>> copy;
  std::vector<std::unique_ptr<Device>> devices;
  PropertyDescriptionsManager descriptions;
  std::unique_ptr<ZUtils::WinThreadManager> pool;
  HubContext hub;
  std::unique_ptr<ToviraCore> core;
};

// The same fixture over two nodes of one adapter.
template <class Base>
class OnTwoNodes : public Base {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig c;
    // Has to cover deviceNodes() below: node masks 1 and 2 both need a node on the adapter.
    c.nodeCount = 2;
    return {c};
  }
  int deviceNodes() override { return 2; }
};

}  // namespace zvdx::testing
