/*
 * Configures two adapters, finds them again through the DXGI factory and builds one Node from
 * each, with later members made from the earlier ones. released() takes the nodes apart before the
 * log capture ends, and devices() hands a test borrowed pointers that stay valid only until then.
 */
#pragma once
// Renderer devices on two software adapters, each with its direct command
// wrapper, as the hub makes them; the log is captured.
#include <gtest/gtest.h>

#include <memory>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/dxgi_factory.h"
#include "utils/core/table.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx::testing {

class TwoDeviceTest : public d3d12::testing::DeviceTest {
 protected:
  struct Node {
    IDXGIAdapter3Ptr adapter;
    ID3D12DevicePtr d3dDevice;
    std::unique_ptr<CommandWrapper> direct;
    std::unique_ptr<Device> device;
  };

  void SetUp() override {
    DeviceTest::SetUp();
    d3d12::AdapterConfig first, second;
    second.description = u"Second CPU Device";
    d3d12::configureAdapters({first, second});
    suppressMessageBoxes = true;
    log = std::make_unique<LogCapture>();
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    for (UINT k = 0; k < 2; ++k) {
      Node& n = nodes[k];
      IDXGIAdapter1Ptr a1;
      ASSERT_EQ(factory->EnumAdapters1(k, a1.put()), S_OK);
      n.adapter = a1.as<IDXGIAdapter3>();
      ASSERT_EQ(D3D12CreateDevice(n.adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(n.d3dDevice.put())), S_OK);
      n.direct = std::make_unique<CommandWrapper>(n.d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
      DeviceInfo info;
      info.computeUnits = 1;
      n.device = std::make_unique<Device>(n.d3dDevice, 1, n.adapter, n.direct.get(), nullptr, info);
    }
    // With one D3D12 device behind both nodes, a test that mixes up the two could still pass, so
    // setup insists on two.
    ASSERT_NE(nodes[0].d3dDevice.get(), nodes[1].d3dDevice.get());
  }
  void released() override {
    for (Node& n : nodes) {
      // The wrapper goes before the renderer device, as in the hub, and the D3D12 device and
      // adapter references are dropped last.
      n.direct.reset();
      n.device.reset();
      n.d3dDevice.reset();
      n.adapter.reset();
    }
    log.reset();
    suppressMessageBoxes = false;
  }

  // The first `count` devices.
  ZUtils::Table<Device*, 100> devices(int count = 2) {
    ZUtils::Table<Device*, 100> t;
    // count must not exceed 2, the length of nodes; devices(1) gives only the first adapter's
    // device.
    for (int k = 0; k < count; ++k) t.append(nodes[k].device.get());
    return t;
  }

  Node nodes[2];
  std::unique_ptr<LogCapture> log;
};

}  // namespace zvdx::testing
