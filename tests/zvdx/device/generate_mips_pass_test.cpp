/*
 * Checks the mip generation pass by two routes. Most tests swap in the spy pipeline, so they see
 * the dispatches, root constants and descriptors that a call records without depending on the real
 * shader. The last test runs the real kernel and compares its texels with averages computed on the
 * CPU. An instance owns one descriptor heap and one counter buffer, which it fills anew for each
 * call, so a later call has to wait for the earlier one.
 */
#include "zvdx/device/generate_mips_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/format.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/dispatch_spy.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/texture.h"
#include "zvdx/kernels/records/mip_constants.h"

namespace zvdx {
namespace {

using testing::DispatchSpy;
using testing::GpuTest;

class GenerateMipsPassTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    // The device needs its direct wrapper before the instance is built, because the constructor
    // submits the counter clear through it and waits.
    device->directWrapper = wrapper.get();
    pass = std::make_unique<GenerateMipsPass>();
    pass->init(device.get());
    instance = std::make_unique<GenerateMipsPassInstance>(pass.get());
  }
  void released() override {
    // Teardown runs against the order of construction: the instance points at the pass, and the
    // wrapper goes after both.
    instance.reset();
    pass.reset();
    wrapper.reset();
    GpuTest::released();
  }

  Texture texture(int w, int h, DXGI_FORMAT format, uint16_t mips = 0) {
    Texture t;
    // Zero mips asks D3D12 for the full chain down to 1 x 1. The unordered access flag is needed
    // because the pass writes its levels through such views.
    t.resource = committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
                           texture2DDesc(w, h, format, mips, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                           D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    t.dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    t.format = format;
    // The tracked state has to match the state the resource was created in, or barriers derived
    // from it would be wrong.
    t.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    t.width = w;
    t.height = h;
    t.channels = 4;
    return t;
  }
  const d3d12::Descriptor& descriptor(int slot) const {
    const UINT inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE h = instance->descriptorHeap->GetCPUDescriptorHandleForHeapStart();
    // Descriptors lie one handle increment apart, so a slot is found by offsetting the heap's
    // start handle.
    h.ptr += size_t(slot) * inc;
    return *d3d12::descriptorAt(h);
  }
  // Replaces the pipeline only. The root signature stays the pass's own, so the table and
  // constants are still bound as for the real kernel.
  void useSpy() { pass->pipelineState = DispatchSpy::pipeline(d3dDevice, pass->rootSignature); }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<GenerateMipsPass> pass;
  std::unique_ptr<GenerateMipsPassInstance> instance;
};

TEST_F(GenerateMipsPassTest, GenerateMipsPass_BuildsItsLayoutAndClearsTheCounter) {
  ASSERT_TRUE(pass->rootSignature);
  ASSERT_TRUE(pass->pipelineState);
  EXPECT_EQ(d3d12::objectName(pass->rootSignature), u"Generate Mips Root Signature");
  const D3D12_ROOT_SIGNATURE_DESC1& d = d3d12::RootSignature::from(pass->rootSignature)->layout().desc();
  ASSERT_EQ(d.NumParameters, 2u);
  const D3D12_ROOT_DESCRIPTOR_TABLE1& table = d.pParameters[0].DescriptorTable;
  // The ranges take 1 + 1 + 1 + 12 = 15 consecutive slots, the same number as the heap checked
  // below holds.
  ASSERT_EQ(table.NumDescriptorRanges, 4u);
  const struct {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    UINT count, base, offset;
  } ranges[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1, 1},
                {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 2, 2},
                {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 12, 3, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table.pDescriptorRanges[i].RangeType, ranges[i].type) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].NumDescriptors, ranges[i].count) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].BaseShaderRegister, ranges[i].base) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].OffsetInDescriptorsFromTableStart, ranges[i].offset) << i;
  }
  // Eight 32-bit values in space 10, which is where the spy reads the constants it records.
  EXPECT_EQ(d.pParameters[1].Constants.Num32BitValues, 8u);
  EXPECT_EQ(d.pParameters[1].Constants.RegisterSpace, 10u);
  ASSERT_EQ(d.NumStaticSamplers, 1u);
  EXPECT_EQ(d.pStaticSamplers[0].RegisterSpace, 1u);
  EXPECT_EQ(d.pStaticSamplers[0].AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(d.pStaticSamplers[0].Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);

  const D3D12_DESCRIPTOR_HEAP_DESC heap = instance->descriptorHeap->GetDesc();
  EXPECT_EQ(heap.NumDescriptors, 15u);
  EXPECT_EQ(heap.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  EXPECT_EQ(instance->counterBuffer->GetDesc().Width, 4u);
  // Cleared on the GPU and waited for: the instance is ready at once.
  EXPECT_EQ(wrapper->lastSignalledValue, 1u);
  EXPECT_EQ(wrapper->fence->GetCompletedValue(), 1u);
  EXPECT_EQ(d3d12::Resource::from(instance->counterBuffer)->state(), D3D12_RESOURCE_STATE_COMMON);  // decayed
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(GenerateMipsPassTest, GenerateMips_RecordsOneDispatchOrOnePerLevel) {
  const struct {
    int width, height;
    uint32_t levels;
    bool perLevel;
    std::vector<std::pair<uint32_t, uint32_t>> groups;  // per dispatch
  } cases[] = {
      {4096, 4096, 12, false, {{64, 64}}},
      {8192,
       8192,
       12,
       true,
       {{4096, 4096},
        {2048, 2048},
        {1024, 1024},
        {512, 512},
        {256, 256},
        {128, 128},
        {64, 64},
        {32, 32},
        {16, 16},
        {8, 8},
        {4, 4},
        {2, 2}}},
      {100, 60, 6, true, {{50, 30}, {25, 15}, {12, 7}, {6, 3}, {3, 1}, {1, 1}}},
      {2, 1, 1, false, {{1, 1}}},
      {128, 32, 7, false, {{2, 1}}},
  };
  useSpy();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    // Constructing the spy clears the shared records, so each case counts its own dispatches only.
    DispatchSpy spy;
    const Texture source = texture(c.width, c.height, DXGI_FORMAT_R8_UNORM);
    instance->generateMips(wrapper.get(), source, nullptr, 2, 2.0f);
    // The spy notes a dispatch when it executes, not when it is recorded, so the queue must be
    // idle before the records are read.
    wrapper->waitForIdle();
    const std::vector<testing::SpiedDispatch> d = spy.dispatches();
    for (const std::string& m : d3d12::Device::from(d3dDevice)->validationMessages()) ADD_FAILURE() << m;
    ASSERT_EQ(d.size(), c.groups.size());
    for (size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d[i].groups.x, c.groups[i].first) << i;
      EXPECT_EQ(d[i].groups.y, c.groups[i].second) << i;
      EXPECT_EQ(d[i].groups.z, 1u);
      const MipConstants k = d[i].as<MipConstants>();
      EXPECT_EQ(k.levels, c.levels);
      // Rounds up to 64-texel groups over the whole source: 100 x 60 gives 2 * 1 = 2. The value is
      // the same even when levels are dispatched one by one.
      EXPECT_EQ(k.workGroups, uint32_t(((c.width - 1) / 64 + 1) * ((c.height - 1) / 64 + 1)));
      EXPECT_EQ(k.invWidth, 1.0f / float(c.width));  // the source's, on every level
      EXPECT_EQ(k.invHeight, 1.0f / float(c.height));
      EXPECT_EQ(k.mode, 2);
      EXPECT_EQ(k.exponent, 2.0f);
      EXPECT_EQ(k.invExponent, 0.5f);
      // -1 marks the single dispatch that covers the chain; otherwise this is the zero-based
      // number of the level.
      EXPECT_EQ(k.levelIndex, c.perLevel ? int32_t(i) : -1);
    }
    // The table: counter, source, level 6 only with six levels or more,
    // then one view per generated level from slot 3.
    EXPECT_EQ(descriptor(0).resource, instance->counterBuffer.get());
    EXPECT_EQ(descriptor(0).uav.Buffer.StructureByteStride, 4u);
    EXPECT_EQ(descriptor(0).uav.Buffer.NumElements, 1u);
    EXPECT_EQ(descriptor(1).kind, d3d12::DescriptorKind::ShaderResource);
    EXPECT_EQ(descriptor(1).resource, source.resource.get());
    // Level 6 has a view of its own in slot 2 besides the one in its regular place, slot 2 + 6 =
    // 8.
    if (c.levels >= 6) {
      EXPECT_EQ(descriptor(2).kind, d3d12::DescriptorKind::UnorderedAccess);
      EXPECT_EQ(descriptor(2).uav.Texture2D.MipSlice, 6u);
    }
    for (uint32_t k = 1; k <= c.levels; ++k) {
      EXPECT_EQ(descriptor(2 + int(k)).resource, source.resource.get()) << k;
      EXPECT_EQ(descriptor(2 + int(k)).uav.Texture2D.MipSlice, k) << k;
    }
    // Three fixed slots plus one per level. Twelve levels end at 15, which fills the heap exactly.
    EXPECT_EQ(instance->descriptorOffset, int32_t(3 + c.levels));
    EXPECT_EQ(instance->batchCount, 1);
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(GenerateMipsPassTest, GenerateMips_OneTexelRecordsNothing) {
  useSpy();
  DispatchSpy spy;
  const Texture source = texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
  const uint64_t signalled = wrapper->lastSignalledValue;
  instance->generateMips(wrapper.get(), source, nullptr, 0, 1.0f);
  wrapper->waitForIdle();
  // A 1 x 1 source has log2(1) = 0 levels below it, so the call returns before it touches the heap
  // or submits.
  EXPECT_TRUE(spy.dispatches().empty());
  EXPECT_EQ(wrapper->lastSignalledValue, signalled);
  EXPECT_EQ(instance->batchCount, 0);
  EXPECT_EQ(instance->descriptorOffset, 0);
}

TEST_F(GenerateMipsPassTest, GenerateMips_FewLevelsSkipTheLevel6Slot) {
  useSpy();
  const Texture source = texture(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  instance->generateMips(wrapper.get(), source, nullptr, 0, 1.0f);
  wrapper->waitForIdle();
  // 16 x 8 has four levels, in slots 3 to 6. Slot 2 is still reserved, which keeps the level views
  // at fixed positions and ends the offset at 7.
  EXPECT_EQ(descriptor(2).kind, d3d12::DescriptorKind::Empty);
  for (uint32_t k = 1; k <= 4; ++k) EXPECT_EQ(descriptor(2 + int(k)).uav.Texture2D.MipSlice, k);
  EXPECT_EQ(descriptor(7).kind, d3d12::DescriptorKind::Empty);
  EXPECT_EQ(instance->descriptorOffset, 7);
}

TEST_F(GenerateMipsPassTest, GenerateMips_DestinationTakesEachLevelOneSliceLower) {
  useSpy();
  const Texture source = texture(256, 256, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  // The destination has half the source size, so its slice 0 is level 1 of the source's chain.
  // Eight levels fill its eight slices, and level 6 lands in slice 5.
  const Texture half = texture(128, 128, DXGI_FORMAT_R8G8B8A8_UNORM, 8);
  instance->generateMips(wrapper.get(), source, half.resource, 0, 1.0f);
  wrapper->waitForIdle();
  EXPECT_EQ(descriptor(1).resource, source.resource.get());
  EXPECT_EQ(descriptor(2).resource, half.resource.get());
  EXPECT_EQ(descriptor(2).uav.Texture2D.MipSlice, 5u);
  for (uint32_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(descriptor(2 + int(k)).resource, half.resource.get()) << k;
    EXPECT_EQ(descriptor(2 + int(k)).uav.Texture2D.MipSlice, k - 1) << k;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(GenerateMipsPassTest, GenerateMips_NextCallWaitsBeforeReusingTheHeap) {
  useSpy();
  const Texture a = texture(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM);
  const Texture b = texture(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM);
  instance->generateMips(wrapper.get(), a, nullptr, 0, 1.0f);
  const uint64_t first = wrapper->lastSignalledValue;
  // 64 x 64 has six levels, 3 + 6 = 9. The second call starts again at slot 0 and ends at 3 + 5 =
  // 8, overwriting the first call's views.
  EXPECT_EQ(instance->descriptorOffset, 9);
  instance->generateMips(wrapper.get(), b, nullptr, 0, 1.0f);
  // The first generation had finished before its descriptors were overwritten.
  EXPECT_GE(wrapper->fence->GetCompletedValue(), first);
  EXPECT_EQ(wrapper->lastSignalledValue, first + 2);  // the wait's submission, then this one
  EXPECT_EQ(instance->batchCount, 1);
  EXPECT_EQ(instance->descriptorOffset, 8);
  EXPECT_EQ(descriptor(1).resource, b.resource.get());
  wrapper->waitForIdle();
}

TEST_F(GenerateMipsPassTest, GenerateMipsPassInstance_HeapFailureIsReportedThenRefusedByUse) {
  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  // The constructor logs the failure and still completes, with the counter buffer made and the
  // heap left null. The error reaches the caller at the first use.
  GenerateMipsPassInstance broken(pass.get());
  EXPECT_FALSE(broken.descriptorHeap);
  EXPECT_TRUE(broken.counterBuffer);
  const auto errors = log->at(8);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("at zvdx::GenerateMipsPassInstance::GenerateMipsPassInstance:72"),
            std::string::npos)
      << errors[0];
  const Texture source = texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  // Caught by hand because the error code is checked too, not just the exception type.
  try {
    broken.generateMips(wrapper.get(), source, nullptr, 0, 1.0f);
    ADD_FAILURE() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.error(), E_POINTER);
  }
}

// The real kernel through the device: every level equals the plain 2 x 2
// average of the stored level above (colour mode 0), within one code.
TEST_F(GenerateMipsPassTest, GenerateMips_FillsTheChainOnTheDevice) {
  // The sizes cover a square chain, one with odd levels such as 25 x 15, one whose height reaches
  // 1 long before its width, and one written to a separate texture.
  const struct {
    int width, height;
    bool toDestination;
  } cases[] = {{128, 128, false}, {100, 60, false}, {256, 16, false}, {128, 64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.toDestination ? " to half" : ""));
    const Texture source = texture(c.width, c.height, DXGI_FORMAT_R8G8B8A8_UNORM, c.toDestination ? 1 : 0);
    const Texture half =
        c.toDestination ? texture(c.width / 2, c.height / 2, DXGI_FORMAT_R8G8B8A8_UNORM) : Texture{};
    d3d12::Resource* src = d3d12::Resource::from(source.resource);
    // A fixed seed per case keeps the pixels, and so a failure, repeatable.
    std::mt19937 rng(uint32_t(c.width));
    const d3d12::SubresourceLayout& l0 = src->layout().subresources[0];
    for (UINT y = 0; y < l0.height; ++y)
      for (UINT x = 0; x < l0.width * 4; ++x) src->host()[l0.offset + y * l0.rowPitch + x] = uint8_t(rng());
    instance->generateMips(wrapper.get(), source, half.resource, 0, 1.0f);
    wrapper->waitForIdle();
    for (const std::string& m : d3d12::Device::from(d3dDevice)->validationMessages()) ADD_FAILURE() << m;

    const uint32_t levels = uint32_t(std::floor(std::log2(float(std::max(c.width, c.height)))));
    d3d12::Resource* dst = c.toDestination ? d3d12::Resource::from(half.resource) : src;
    // Level 0 comes from the source. With a destination, level k is its slice k - 1; without one,
    // it is slice k of the source.
    auto texel = [&](uint32_t k, uint32_t x, uint32_t y) -> const uint8_t* {
      d3d12::Resource* r = k == 0 ? src : dst;
      const d3d12::SubresourceLayout& l =
          r->layout().subresources[k == 0 ? 0 : k - (c.toDestination ? 1 : 0)];
      return r->host() + l.offset + y * l.rowPitch + x * 4;
    };
    int worst = 0;
    uint32_t w = uint32_t(c.width), h = uint32_t(c.height);
    for (uint32_t k = 1; k <= levels; ++k) {
      const uint32_t pw = w, ph = h;
      // Sizes halve rounding down but not below 1, as D3D12 mip chains do, so 25 becomes 12 and
      // the last column of the parent goes unused.
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            // Clamping the coordinates matters once the parent is one texel wide or high: both
            // samples then read the same texel, and the sum still has four terms.
            int sum = 0;
            for (uint32_t j = 0; j < 2; ++j)
              for (uint32_t i = 0; i < 2; ++i)
                sum += texel(k - 1, std::min(2 * x + i, pw - 1), std::min(2 * y + j, ph - 1))[ch];
            // The expected value averages the stored parent, already rounded to 8 bits, so
            // rounding errors do not build up from level to level and one code of tolerance is
            // enough.
            const int expected = int(std::lround(sum / 4.0));
            worst = std::max(worst, std::abs(int(texel(k, x, y)[ch]) - expected));
          }
    }
    EXPECT_LE(worst, 1);
  }
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx
