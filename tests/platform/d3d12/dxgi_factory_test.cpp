/*
 * Drives adapter enumeration, device creation, memory queries, injected failures and HRESULT texts
 * through the public entry points. The adapter tests follow one path: configure adapters if
 * needed, make a factory, enumerate an adapter, then query it or create a device on it. The
 * adapter list and the armed failures are global state, so configuration has to come before
 * makeFactory, and the fixture resets both around every test. The message test needs no adapter at
 * all.
 */
#include "platform/d3d12/dxgi_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/d3d12/device_fixture.h"

namespace d3d12::testing {
namespace {

using DxgiFactoryTest = DeviceTest;

// Checks with EXPECT because a fatal ASSERT returns void and cannot be used in a function that
// returns a value. The caller's first ASSERT then stops the test.
IDXGIFactory4Ptr makeFactory() {
  IDXGIFactory4Ptr f;
  EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(f.put())), S_OK);
  return f;
}

TEST_F(DxgiFactoryTest, DefaultAdapter_PassesTheStartUpChecks) {
  IDXGIFactory4Ptr factory = makeFactory();
  IDXGIAdapter1Ptr adapter;
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.put()), S_OK);
  DXGI_ADAPTER_DESC1 desc;
  ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
  EXPECT_EQ(std::u16string(desc.Description), u"Solvane CPU Device");
  for (UINT vendor : {0x10DEu, 0x1002u, 0x8086u}) EXPECT_NE(desc.VendorId, vendor);
  // Not weak (3.7 GB or more) and not integrated.
  EXPECT_GE(double(desc.DedicatedVideoMemory + desc.DedicatedSystemMemory), 3.7e9);
  // With no dedicated system memory, the sum checked above has to be reached by video memory
  // alone.
  EXPECT_EQ(desc.DedicatedSystemMemory, 0u);
  // The software flag has to be clear even though the description calls this a CPU device, since
  // programs commonly skip adapters that carry it.
  EXPECT_EQ(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, 0u);

  IDXGIAdapter1Ptr none;
  // Index 1 is one past the single default adapter. DXGI_ERROR_NOT_FOUND is the result that ends
  // an enumeration loop, and the output pointer must stay null.
  EXPECT_EQ(factory->EnumAdapters1(1, none.put()), DXGI_ERROR_NOT_FOUND);
  EXPECT_FALSE(none);

  ID3D12DevicePtr device;
  ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options), S_OK);
  EXPECT_EQ(options.RaytracingTier, D3D12_RAYTRACING_TIER_1_1);
  // NodeIndex is an input of this query, so the zeroed struct asks about node 0.
  D3D12_FEATURE_DATA_ARCHITECTURE1 arch{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch, sizeof arch), S_OK);
  EXPECT_FALSE(arch.UMA);
  EXPECT_EQ(device->GetNodeCount(), 1u);
  EXPECT_TRUE(device.as<ID3D12Device5>());
}

TEST_F(DxgiFactoryTest, ConfiguredAdapters_AreEnumeratedAndFoundByLuid) {
  AdapterConfig first;
  first.description = u"First";
  first.vendorId = 0x10DE;
  first.deviceId = 0x2204;
  first.nodeCount = 2;
  AdapterConfig second;
  second.description = u"Second";
  // Only the second adapter gets an explicit LUID. The first keeps its default, and the two must
  // still differ for lookup by LUID to work.
  second.luid = {0x1234, 7};
  second.uma = true;
  configureAdapters({first, second});
  IDXGIFactory4Ptr factory = makeFactory();
  configureAdapters({});  // a factory keeps the list it was made with

  DXGI_ADAPTER_DESC1 d0, d1;
  IDXGIAdapter1Ptr a0, a1;
  ASSERT_EQ(factory->EnumAdapters1(0, a0.put()), S_OK);
  ASSERT_EQ(factory->EnumAdapters1(1, a1.put()), S_OK);
  ASSERT_EQ(a0->GetDesc1(&d0), S_OK);
  ASSERT_EQ(a1->GetDesc1(&d1), S_OK);
  EXPECT_EQ(std::u16string(d0.Description), u"First");
  EXPECT_EQ(d0.VendorId, 0x10DEu);
  EXPECT_EQ(d0.DeviceId, 0x2204u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(d1.AdapterLuid, (LUID{0x1234, 7}));
  EXPECT_FALSE(d0.AdapterLuid == d1.AdapterLuid);

  IDXGIAdapter3Ptr byLuid;
  ASSERT_EQ(factory->EnumAdapterByLuid(d0.AdapterLuid, IID_PPV_ARGS(byLuid.put())), S_OK);
  DXGI_ADAPTER_DESC plain;
  ASSERT_EQ(byLuid->GetDesc(&plain), S_OK);
  EXPECT_EQ(std::u16string(plain.Description), u"First");
  IDXGIAdapter3Ptr unknown;
  // An unknown LUID gives E_INVALIDARG, unlike an index past the end, which gives
  // DXGI_ERROR_NOT_FOUND.
  EXPECT_EQ(factory->EnumAdapterByLuid(LUID{99, 99}, IID_PPV_ARGS(unknown.put())), E_INVALIDARG);

  ID3D12DevicePtr device, umaDevice;
  ASSERT_EQ(D3D12CreateDevice(byLuid, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
  EXPECT_EQ(device->GetNodeCount(), 2u);
  EXPECT_EQ(device->GetAdapterLuid(), d0.AdapterLuid);
  ASSERT_EQ(D3D12CreateDevice(a1, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(umaDevice.put())), S_OK);
  D3D12_FEATURE_DATA_ARCHITECTURE1 arch{};
  arch.NodeIndex = 0;
  ASSERT_EQ(umaDevice->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch, sizeof arch), S_OK);
  EXPECT_TRUE(arch.UMA);
  // Node indices run from 0 to the node count less one. This adapter keeps the default node count,
  // so 1 is already out of range.
  arch.NodeIndex = 1;
  EXPECT_EQ(umaDevice->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch, sizeof arch), E_INVALIDARG);

  // Adapters know their factory.
  IDXGIFactory4Ptr parent;
  ASSERT_EQ(a0->GetParent(IID_PPV_ARGS(parent.put())), S_OK);
  // Compares interface pointers, so an equal but separate factory would not pass.
  EXPECT_EQ(parent.get(), factory.get());
}

TEST_F(DxgiFactoryTest, QueryVideoMemoryInfo_ReportsBudgetAndBaseUsagePerSegment) {
  AdapterConfig c;
  // The shifts are done in int: 2000 << 20 is 2,097,152,000 and still fits, while 2048 << 20 would
  // not.
  c.localBudget = 1000 << 20;
  c.localBaseUsage = 10 << 20;
  c.nonLocalBudget = 2000 << 20;
  configureAdapters({c});
  IDXGIFactory4Ptr factory = makeFactory();
  IDXGIAdapter1Ptr a1;
  ASSERT_EQ(factory->EnumAdapters1(0, a1.put()), S_OK);
  IDXGIAdapter3Ptr adapter = a1.as<IDXGIAdapter3>();
  DXGI_QUERY_VIDEO_MEMORY_INFO local, nonLocal;
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local), S_OK);
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &nonLocal), S_OK);
  EXPECT_EQ(local.Budget, 1000u << 20);
  EXPECT_EQ(local.CurrentUsage, 10u << 20);
  EXPECT_EQ(nonLocal.Budget, 2000u << 20);
  // No base usage was configured for the non-local segment, so it must report 0 and not pick up
  // the local segment's 10 MB.
  EXPECT_EQ(nonLocal.CurrentUsage, 0u);
  EXPECT_EQ(adapter->QueryVideoMemoryInfo(1, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local), E_INVALIDARG);

  ASSERT_EQ(adapter->SetVideoMemoryReservation(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, 5 << 20), S_OK);
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local), S_OK);
  // The reservation shows up in a fresh query; the struct filled earlier is not updated by itself.
  EXPECT_EQ(local.CurrentReservation, 5u << 20);
}

TEST_F(DxgiFactoryTest, InjectedFailures_ReachEachCallOnce) {
  struct Case {
    Call call;
    HRESULT result;
  };
  const Case cases[] = {{Call::CreateDXGIFactory, E_OUTOFMEMORY},
                        {Call::EnumAdapters, DXGI_ERROR_NOT_FOUND},
                        {Call::GetAdapterDesc, E_FAIL},
                        {Call::QueryVideoMemoryInfo, DXGI_ERROR_DEVICE_REMOVED},
                        {Call::CreateDevice, E_OUTOFMEMORY}};
  for (const Case& c : cases) {
    injectFailure(c.call, c.result, 1, 1);  // the second call fails, the third works again
    HRESULT results[3];
    // Each pass makes the five calls in order and stops at the first failure, so hr ends up
    // holding the armed call's result. For CreateDevice, for instance, the second pass gets
    // through four calls and then stores E_OUTOFMEMORY. The pointers are declared inside the loop
    // so that every pass starts with null outputs and drops its objects before the next.
    for (HRESULT& hr : results) {
      IDXGIFactory4Ptr factory;
      IDXGIAdapter1Ptr adapter;
      ID3D12DevicePtr device;
      DXGI_ADAPTER_DESC1 desc;
      DXGI_QUERY_VIDEO_MEMORY_INFO info;
      hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
      if (SUCCEEDED(hr)) hr = factory->EnumAdapters1(0, adapter.put());
      if (SUCCEEDED(hr)) hr = adapter->GetDesc1(&desc);
      if (SUCCEEDED(hr))
        hr = adapter.as<IDXGIAdapter3>()->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info);
      if (SUCCEEDED(hr)) hr = D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
    }
    EXPECT_EQ(results[0], S_OK) << int(c.call);
    EXPECT_EQ(results[1], c.result) << int(c.call);
    EXPECT_EQ(results[2], S_OK) << int(c.call);
  }
}

TEST_F(DxgiFactoryTest, HResultMessages_EndInLineBreakOrAreMissing) {
  char text[512];
  const uint32_t n = formatHResultMessage(E_OUTOFMEMORY, text, sizeof text);
  EXPECT_EQ(std::string(text), "Not enough memory resources are available to complete this operation.\r\n");
  // The returned count leaves out the terminating zero.
  EXPECT_EQ(n, std::string(text).size());
  // Facility-7 codes take the Win32 texts.
  formatHResultMessage(HRESULT_FROM_WIN32(2), text, sizeof text);
  EXPECT_EQ(std::string(text), "The system cannot find the file specified.\r\n");
  // A code without a text returns 0 and also empties the buffer, which still held the previous
  // message.
  EXPECT_EQ(formatHResultMessage(HRESULT(0x80991234), text, sizeof text), 0u);
  EXPECT_EQ(text[0], 0);
  // Cut to the buffer, terminated.
  EXPECT_EQ(formatHResultMessage(E_FAIL, text, 5), 4u);
  EXPECT_EQ(std::string(text), "Unsp");
}

}  // namespace
}  // namespace d3d12::testing
