/*
 * Exercises the wind animation pass from root signature and descriptor heap to the bent vertices
 * it writes. The fixture builds a command wrapper, a pass and a small wind texture, and makeStalk
 * adds the geometry that animate reads. Some tests swap the pass's pipeline for a spy's and check
 * thread groups, constants and descriptors, while others keep the real kernel and read the
 * resulting vertices straight from resource memory. In both kinds animate only records work, so
 * results are read after execute and waitForIdle. The batch count and the next-descriptor handle
 * are shared state that moves forward with each animation.
 */
#include "zvdx/device/wind_animate_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/dispatch_spy.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/kernels/records/wind_constants.h"
#include "zvdx/kernels/wind_kernels.h"

namespace zvdx {
namespace {

using testing::DispatchSpy;
using testing::GpuTest;

// Owns everything a test animates with. The geometry is left out of SetUp because not every test
// needs it and some want a different triangle count.
class WindAnimatePassTest : public GpuTest {
 protected:
  // The wrapper has to exist before the pass, since init takes it. The device gets a raw pointer
  // to it, while ownership stays with the fixture.
  void SetUp() override {
    GpuTest::SetUp();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
    pass = std::make_unique<WindAnimatePass>();
    const auto shader = kernels::windAnimateShader();
    pass->init(wrapper.get(), nullptr, shader.data(), shader.size());
    windTexture =
        committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT, texture2DDesc(4, 4, DXGI_FORMAT_R32G32B32A32_FLOAT, 1),
                  D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  }
  // Drops the fixture's objects before the base class takes its turn. The wrapper goes last, after
  // the pass that was initialised from it.
  void released() override {
    blas.reset();
    pass.reset();
    windTexture.reset();
    wrapper.reset();
    GpuTest::released();
  }

  // Unordered access is needed because the pass binds the vertex buffer as a UAV. COMMON is a
  // suitable start state, as D3D12 promotes buffers from it implicitly on first use.
  ID3D12ResourcePtr buffer(uint64_t bytes) {
    return committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
                     bufferDesc(bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                     D3D12_RESOURCE_STATE_COMMON);
  }
  // Direct CPU address of a resource, even in a default heap, so the tests need no upload or
  // readback copies. Contents written by a dispatch are meaningful only after waitForIdle.
  static uint8_t* host(ID3D12Resource* r) { return d3d12::Resource::from(r)->host(); }

  // One geometry on device 0: a stalk of five vertices from y = 0 to 4,
  // packed as vertices then triangles in category 0, its constant record in
  // category 1, no UV sets.
  void makeStalk(int64_t triangleCount = 3) {
    blas = std::make_unique<BLASWrapper>("stalk");
    auto* g = new BLASGeometry;
    g->vertexCount = 5;
    // Only this count follows the argument. The triangle channel and the index data stay at three
    // triangles, so larger counts suit tests whose pipeline is the spy's and does not run the
    // kernel.
    g->triangleCount = triangleCount;
    const float lo[3] = {0, 0, 0}, hi[3] = {0, 4, 0};
    // The bounds take words 0 to 2 and 4 to 6. Their y extent, 0 to 4, is the height of 4 that the
    // bending test expects.
    std::memcpy(&g->constants[0], lo, 12);
    std::memcpy(&g->constants[4], hi, 12);
    // The stride is in floats here, 3 per vertex, whereas the channels below give it as 12 bytes.
    g->constants[BLASGeometry::kVertexStrideWord] = 3;
    g->constants[BLASGeometry::kDeformationCountWord] = 1;
    g->constants[BLASGeometry::kDeformationUVSetWords] = uint32_t(-1);
    g->constants[BLASGeometry::kDeformationUVSetWords + 1] = uint32_t(-1);
    g->channels[BLASGeometry::kVertices] = {0, 5, 12};
    // Five vertices of 12 bytes end at byte 60, so the triangles start at 64 and their 36 bytes
    // end at 100, well inside the 256-byte buffers.
    g->channels[BLASGeometry::kTriangles] = {64, 3, 12};
    g->channels[BLASGeometry::kConstantRecord] = {0, 1, 240};
    blas->buildOrder.append(g);
    blas->perDevice.setCount(1);
    BLASWrapper::PerDevice& pd = blas->perDevice[0];
    pd.device = device.get();
    pd.categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer(256);
    pd.categoryBuffers[BLASWrapper::kConstData] = buffer(256);
    pd.origVerticesAndTris = buffer(256);
    float vertices[15] = {};
    for (int v = 0; v < 5; ++v) vertices[v * 3 + 1] = float(v);
    const uint32_t triangles[9] = {0, 1, 2, 2, 3, 4, 1, 2, 3};
    // Both copies start out equal. The kernel's output lands in the category buffer and the other
    // keeps the undeformed shape.
    for (ID3D12Resource* r : {pd.categoryBuffers[0].get(), pd.origVerticesAndTris.get()}) {
      std::memcpy(host(r), vertices, sizeof vertices);
      std::memcpy(host(r) + 64, triangles, sizeof triangles);
    }
    std::memcpy(host(pd.categoryBuffers[BLASWrapper::kConstData]), g->constants, 240);
  }

  // Reads back what the pass wrote into a heap slot, counted from the start of the heap and not
  // from the current table.
  const d3d12::Descriptor& descriptor(size_t slot) const {
    const UINT inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE h = pass->descriptorHeap->GetCPUDescriptorHandleForHeapStart();
    h.ptr += slot * inc;
    return *d3d12::descriptorAt(h);
  }
  // Converts the pass's write position into a slot index: after one animation it is 13, after 64
  // it is 832.
  size_t nextSlot() const {
    const UINT inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    return (pass->nextDescriptor.ptr - pass->descriptorHeap->GetCPUDescriptorHandleForHeapStart().ptr) / inc;
  }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<WindAnimatePass> pass;
  std::unique_ptr<BLASWrapper> blas;
  ID3D12ResourcePtr windTexture;
};

// The per-object phase as the mix defines it, for the value the pass feeds
// it (the wrapper's address).
double phaseOf(const void* object) {
  uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(object));
  x ^= 0x38ECAC5FB3251675ull;
  x ^= x >> 20;
  x ^= x << 41;
  x ^= x >> 5;
  x *= 0x6A5D39EAE116586Dull;
  x ^= x >> 20;
  x ^= x << 41;
  return double(uint32_t(uint32_t(x ^ (x >> 5)) * 0xE116586Du)) / 4294967296.0;
}

TEST_F(WindAnimatePassTest, WindAnimatePass_BuildsItsLayoutAndHeap) {
  ASSERT_TRUE(pass->rootSignature);
  ASSERT_TRUE(pass->pipelineState);
  EXPECT_EQ(d3d12::objectName(pass->rootSignature), u"Wind Animate Root Signature");
  const D3D12_ROOT_SIGNATURE_DESC1& d = d3d12::RootSignature::from(pass->rootSignature)->layout().desc();
  ASSERT_EQ(d.NumParameters, 2u);
  const D3D12_ROOT_DESCRIPTOR_TABLE1& table = d.pParameters[0].DescriptorTable;
  const D3D12_DESCRIPTOR_RANGE_TYPE types[] = {
      D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
      D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV};
  ASSERT_EQ(table.NumDescriptorRanges, 6u);
  for (UINT i = 0; i < 6; ++i) {
    EXPECT_EQ(table.pDescriptorRanges[i].RangeType, types[i]) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].BaseShaderRegister, i) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].OffsetInDescriptorsFromTableStart, i) << i;
    // Five single ranges plus the last one of eight make 13 descriptors, the size of one
    // animation's table.
    EXPECT_EQ(table.pDescriptorRanges[i].NumDescriptors, i == 5 ? 8u : 1u) << i;
  }
  // Twelve words match the constants checked in the dispatch test: wind 4, the two offsets 2 each,
  // then tiling, time, amplitude and flags.
  EXPECT_EQ(d.pParameters[1].Constants.Num32BitValues, 12u);
  EXPECT_EQ(d.pParameters[1].Constants.RegisterSpace, 10u);
  ASSERT_EQ(d.NumStaticSamplers, 2u);
  EXPECT_EQ(d.pStaticSamplers[0].AddressU, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  EXPECT_EQ(d.pStaticSamplers[1].AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
  EXPECT_EQ(d.pStaticSamplers[1].ShaderRegister, 1u);
  EXPECT_EQ(d.pStaticSamplers[0].Filter, D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT);
  // Room for 64 tables of 13, or 832 slots, before the heap has to be reused.
  EXPECT_EQ(pass->descriptorHeap->GetDesc().NumDescriptors, 13u * 64u);
  EXPECT_EQ(nextSlot(), 0u);
}

TEST_F(WindAnimatePassTest, WindAnimatePass_ReleasesTheRootSignatureItIsGiven) {
  ID3D12RootSignaturePtr given = pass->rootSignature;  // any signature will do
  WindAnimatePass other;
  const auto shader = kernels::windAnimateShader();
  other.init(wrapper.get(), given, shader.data(), shader.size());
  EXPECT_NE(other.rootSignature.get(), given.get());
  // AddRef returns the count including its own reference. A reference still held by the second
  // pass would make it 4. The Release below undoes this probe.
  EXPECT_EQ(given->AddRef(), 3u);  // the test's, the first pass's and this one
  given->Release();
  // The plain dispatch does nothing.
  DispatchSpy spy;
  other.dispatch(nullptr, nullptr, 4, 4);
  wrapper->execute();
  wrapper->waitForIdle();
  EXPECT_TRUE(spy.dispatches().empty());
}

TEST_F(WindAnimatePassTest, WindAnimatePass_HeapFailureIsReported) {
  // Injected after SetUp, so the fixture's own pass already has its heap and the failure meets the
  // init below.
  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  WindAnimatePass broken;
  const auto shader = kernels::windAnimateShader();
  broken.init(wrapper.get(), nullptr, shader.data(), shader.size());
  // A failed heap leaves the pipeline in place and init does not throw. The error surfaces as an
  // exception only when animate is called.
  EXPECT_TRUE(broken.pipelineState);
  EXPECT_FALSE(broken.descriptorHeap);
  const auto errors = log->at(8);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("at zvdx::WindAnimatePass::init:73"), std::string::npos) << errors[0];
  makeStalk();
  EXPECT_THROW(broken.animate(0, blas.get(), windTexture), ComError);
}

TEST_F(WindAnimatePassTest, WindAnimate_DispatchesOneThreadPerTriangleWithItsTable) {
  // The spy's pipeline uses the pass's own root signature, so the bindings stay valid while the
  // dispatch arguments are recorded.
  pass->pipelineState = DispatchSpy::pipeline(d3dDevice, pass->rootSignature);
  pass->wind[0] = 0.6f, pass->wind[1] = 0.1f, pass->wind[2] = 0.8f, pass->wind[3] = 2.0f;
  pass->noiseOffsets[0] = 0.9f, pass->noiseOffsets[1] = 0.25f, pass->noiseOffsets[2] = 0.5f;
  pass->noiseOffsets[3] = 0.75f;
  pass->time = 3.5f;
  const struct {
    int64_t triangles;
    uint32_t groups;
  } cases[] = {{1, 1}, {32, 1}, {33, 2}, {100, 4}, {0, 0}};
  // Groups are triangles divided by 32, rounded up: 33 gives 2 and 100 gives 4. Zero triangles
  // give no dispatch at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.triangles);
    makeStalk(c.triangles);
    DispatchSpy spy;
    // Rewinds the pass so each case writes its table from slot 0. This is sound because the
    // previous case ended with waitForIdle, which also lets makeStalk replace the old geometry.
    pass->batchCount = 0;
    pass->nextDescriptor = pass->descriptorHeap->GetCPUDescriptorHandleForHeapStart();
    pass->animate(0, blas.get(), windTexture);
    EXPECT_EQ(pass->batchCount, 1);
    // Holds for the zero-triangle case too: a table and a batch entry are used even when nothing
    // is dispatched.
    EXPECT_EQ(nextSlot(), 13u);
    wrapper->execute();
    wrapper->waitForIdle();
    const auto d = spy.dispatches();
    if (!c.groups) {
      EXPECT_TRUE(d.empty());
      continue;
    }
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].groups.x, c.groups);
    EXPECT_EQ(d[0].groups.y, 1u);
    const WindConstants k = d[0].as<WindConstants>();
    EXPECT_EQ(k.wind[0], 0.6f);
    EXPECT_EQ(k.wind[1], 0.1f);
    EXPECT_EQ(k.wind[2], 0.8f);
    EXPECT_EQ(k.wind[3], 2.0f);
    const double p = phaseOf(blas.get());
    // The object's phase shifts the large-scale offset, and only the fraction is kept: a phase of
    // 0.3 with offset 0.9 gives 1.2, hence 0.2. The small-scale offset below passes through
    // without a phase.
    EXPECT_FLOAT_EQ(k.largeOffset[0], float(p + double(0.9f) - std::floor(p + double(0.9f))));
    EXPECT_FLOAT_EQ(k.largeOffset[1], float(p + double(0.25f) - std::floor(p + double(0.25f))));
    EXPECT_EQ(k.smallOffset[0], 0.5f);
    EXPECT_EQ(k.smallOffset[1], 0.75f);
    EXPECT_EQ(k.smallTiling, 1.5f);
    EXPECT_EQ(k.time, 3.5f);
    EXPECT_EQ(k.amplitude, 1.0f);
    EXPECT_EQ(k.flags, 1u);
  }
  // The table: wind texture, then the geometry's twelve views.
  EXPECT_EQ(descriptor(0).kind, d3d12::DescriptorKind::ShaderResource);
  EXPECT_EQ(descriptor(0).resource, windTexture.get());
  // This geometry comes from the last case, with zero triangles, so the views are checked where no
  // dispatch took place.
  const BLASWrapper::PerDevice& pd = blas->perDevice[0];
  EXPECT_EQ(descriptor(1).kind, d3d12::DescriptorKind::ConstantBuffer);
  EXPECT_EQ(descriptor(1).cbv.BufferLocation, pd.categoryBuffers[1]->GetGPUVirtualAddress());
  EXPECT_EQ(descriptor(2).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(descriptor(2).resource, pd.categoryBuffers[0].get());
  EXPECT_EQ(descriptor(3).srv.Format, DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(descriptor(4).resource, pd.origVerticesAndTris.get());
  for (size_t i = 5; i < 13; ++i) EXPECT_EQ(descriptor(i).resource, nullptr) << i;  // no UV sets
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(WindAnimatePassTest, WindAnimate_65thAnimationWaitsAndRestartsTheHeap) {
  pass->pipelineState = DispatchSpy::pipeline(d3dDevice, pass->rootSignature);
  DispatchSpy spy;
  makeStalk();
  // Nothing is executed here, so all 64 tables are still needed by pending commands when the heap
  // is full.
  for (int i = 0; i < 64; ++i) pass->animate(0, blas.get(), windTexture);
  EXPECT_EQ(nextSlot(), 64u * 13u);
  EXPECT_EQ(pass->batchCount, 64);
  const uint64_t submitted = wrapper->lastSignalledValue;
  // A different texture makes the rewrite of slot 0 visible, since the first 64 tables all point
  // at the fixture's.
  const ID3D12ResourcePtr otherTexture =
      committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT, texture2DDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 1),
                D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  pass->animate(0, blas.get(), otherTexture);
  // The 64 recorded animations were submitted and finished before slot 0
  // was written again.
  EXPECT_EQ(wrapper->lastSignalledValue, submitted + 1);
  EXPECT_GE(wrapper->fence->GetCompletedValue(), submitted + 1);
  // The spy already sees 64 dispatches although the test has not called execute: the 65th animate
  // submitted them itself. Its own dispatch is still pending and appears after the execute below.
  EXPECT_EQ(spy.dispatches().size(), 64u);
  EXPECT_EQ(pass->batchCount, 1);
  EXPECT_EQ(nextSlot(), 13u);
  EXPECT_EQ(descriptor(0).resource, otherTexture.get());
  wrapper->execute();
  wrapper->waitForIdle();
  EXPECT_EQ(spy.dispatches().size(), 65u);
}

TEST_F(WindAnimatePassTest, WindAnimate_BendsTheStalkOnTheDevice) {
  // A blank wind texture: no gust and turbulence at its lowest, so at time 0
  // the sway is -0.25 x strength (into the wind).
  makeStalk();
  // The horizontal direction (0.6, 0.8) has unit length, so the sway splits into x and z without
  // changing its size. The fourth component is the strength.
  pass->wind[0] = 0.6f, pass->wind[2] = 0.8f, pass->wind[3] = 0.4f;
  pass->animate(0, blas.get(), windTexture);
  wrapper->execute();
  wrapper->waitForIdle();
  const float* out = reinterpret_cast<const float*>(host(blas->perDevice[0].categoryBuffers[0]));
  for (int v = 0; v < 5; ++v) {
    SCOPED_TRACE(v);
    // Sway grows with the square of the relative height, and y shrinks so that each vertex keeps
    // its distance from the root. At the tip m is -0.4, giving x -0.24, z -0.32 and y about 3.98;
    // at the root everything stays 0.
    const float r = float(v), m = -0.25f * 0.4f * 4.0f * (r / 4) * (r / 4);
    EXPECT_NEAR(out[v * 3], m * 0.6f, 1e-5f);
    EXPECT_NEAR(out[v * 3 + 2], m * 0.8f, 1e-5f);
    EXPECT_NEAR(out[v * 3 + 1], std::sqrt(r * r - m * m), 1e-5f);
  }
  // The undeformed copy stays as it was.
  const float* orig = reinterpret_cast<const float*>(host(blas->perDevice[0].origVerticesAndTris));
  EXPECT_EQ(orig[4 * 3 + 1], 4.0f);
  EXPECT_EQ(orig[4 * 3], 0.0f);
  EXPECT_EQ(validationMessages(), 0u);
}


// The gust comes from the noise at the object's large-scale offset, which the
// scene moves every frame: with a noise texture the stalk's tip moves between
// frames of equal time, with the null view it stays. The red of the texture
// is a triangle wave along u (0, 0.5, 1, 0.5), so shifts of one and two
// texels from any phase change the gust by at least a third.
TEST_F(WindAnimatePassTest, WindAnimate_TheNoiseMovesTheStalkBetweenFrames) {
  makeStalk();
  const d3d12::Resource* r = d3d12::Resource::from(windTexture.get());
  const d3d12::SubresourceLayout& level = r->layout().subresources[0];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Rows are addressed through the layout's pitch because they may be padded beyond the 64
      // bytes that four texels need. Rows are filled alike, so the v coordinate has no influence.
      float* texel = reinterpret_cast<float*>(r->host() + level.offset + uint64_t(level.rowPitch) * y) + 4 * x;
      texel[0] = x == 0 ? 0.0f : x == 2 ? 1.0f : 0.5f;
      texel[1] = 0.5f;  // turbulence at its middle adds nothing
    }
  pass->wind[0] = 0.6f, pass->wind[2] = 0.8f, pass->wind[3] = 0.4f;
  const auto tipAfterFrames = [&](ID3D12ResourcePtr noise) {
    std::vector<float> tips;
    // A step of 0.25 is one texel of the four-texel width.
    for (float offset : {0.0f, 0.25f, 0.5f}) {
      pass->noiseOffsets[0] = offset;
      pass->animate(0, blas.get(), noise);
      wrapper->execute();
      wrapper->waitForIdle();
      // The x coordinate of vertex 4, the tip, read once the frame has finished.
      tips.push_back(reinterpret_cast<const float*>(host(blas->perDevice[0].categoryBuffers[0]))[4 * 3]);
      pass->batchCount = 0;
      pass->nextDescriptor = pass->descriptorHeap->GetCPUDescriptorHandleForHeapStart();
    }
    return tips;
  };
  const auto spread = [](const std::vector<float>& v) {
    // Largest minus smallest, since the phase comes from the geometry's address and the order in
    // which the tips rise and fall is not known in advance.
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
  };
  // Tip x = 0.6 x strength 0.4 x height 4 x gust: a third of gust is 0.32.
  EXPECT_GT(spread(tipAfterFrames(windTexture)), 0.25f);
  // Equal tips over three frames also show that each frame bends the undeformed copy and does not
  // build on the previous result.
  EXPECT_LT(spread(tipAfterFrames(ID3D12ResourcePtr())), 1e-6f);
  EXPECT_EQ(validationMessages(), 0u);
}
}  // namespace
}  // namespace zvdx
