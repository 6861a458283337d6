/*
 * Runs DisplacementTessellation against a single BLASWrapper on a test device and checks what it
 * derives from a geometry's tessellation code. A negative code splits each edge into that many
 * segments, a positive one halves the edges that many times, zero means no tessellation, and
 * kPerTriangle lets each base triangle have its own level. Tests append geometries to the build
 * order, call the displacement object, then read the results from per-device category sizes,
 * geometry channels or the host memory behind a buffer. Buffers must be allocated or filled before
 * the calls that bind them, because views and dispatches are refused without them.
 */
#include "zvdx/accel/displacement_tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/hub_pipelines.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/kernels/subdivision_kernels.h"

namespace zvdx {
namespace {

using D = DisplacementTessellation;
using testing::GpuTest;

class DisplacementTessellationTest : public GpuTest {
 protected:
  // The order follows the references: the displacement object is built on *blas, and the BLAS is
  // given device index 0 before anything asks for its per-device data. The device gets a raw
  // pointer to the command wrapper, which the fixture keeps owning.
  void SetUp() override {
    GpuTest::SetUp();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
    blas = std::make_unique<BLASWrapper>("mesh");
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
    displacement = std::make_unique<D>(*blas);
  }
  // Takes things down from user to used: the pass was initialised with the wrapper and the
  // displacement object refers to the BLAS, so both go before what they point to. The base class
  // runs last.
  void released() override {
    pass.reset();
    displacement.reset();
    blas.reset();
    wrapper.reset();
    GpuTest::released();
  }

  // The build order receives a raw pointer, and clearGeometries() is how most tests empty it. The
  // stride of 3 words suits plain positions; tests that need another value overwrite it
  // afterwards.
  BLASGeometry* addGeometry(int64_t triangles, int32_t code) {
    auto* g = new BLASGeometry;
    g->name = "mesh";
    g->triangleCount = triangles;
    g->constants[D::kVertexStrideWord] = 3;
    g->setSubdivision(code);
    blas->buildOrder.append(g);
    return g;
  }
  uint64_t size(int category) const { return blas->perDevice[0].categorySizes[category]; }
  static uint8_t* host(ID3D12Resource* r) { return d3d12::Resource::from(r)->host(); }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<BLASWrapper> blas;
  std::unique_ptr<D> displacement;
  std::unique_ptr<ComputeShaderPass> pass;
};

// Code -3 gives 3 segments per edge and so (3 + 1) * (3 + 2) / 2 = 10 vertices per base triangle.
// The record is asked for three more times below, to show which states refuse it.
TEST_F(DisplacementTessellationTest, ConstantsRecordOfATessellatedGeometry) {
  BLASGeometry* g = addGeometry(1000, -3);
  g->constants[D::kVertexStrideWord] = 8;
  DisplacementParams p;
  p.subdivLevel = -1;
  p.mode = 1;
  p.textureMaterial = 42;
  p.amount = 2.0f;
  p.shift = 0.5f;
  p.minBound[2] = -1.0f;
  p.maxBound[2] = 0.25f;
  p.minBound[0] = 3.0f;
  p.scale[0] = 0.5f;  // the other component is 0: the record says (1, 1)
  p.axisScale[0] = 2.0f, p.axisScale[1] = 4.0f, p.axisScale[2] = 0.5f;
  displacement->setDisplacement(p, nullptr);
  displacement->nearestInstance = 7;
  displacement->nearestMatrix[0][1] = 5.0f;  // row 0, column 1
  displacement->nearestOffset[2] = -3.0f;

  DisplacementConstants c;
  ASSERT_TRUE(displacement->getDisplacementConstants(0, c));
  EXPECT_EQ(c.textureMaterial, 42);
  EXPECT_EQ(c.uvwScale[0], 1.0f);
  EXPECT_EQ(c.uvwScale[1], 1.0f);
  EXPECT_FLOAT_EQ(c.inverseAxisScale[0], 0.5f);
  EXPECT_FLOAT_EQ(c.inverseAxisScale[1], 0.25f);
  EXPECT_FLOAT_EQ(c.inverseAxisScale[2], 2.0f);
  EXPECT_EQ(c.threadCount, 0);
  EXPECT_EQ(c.baseTriangles, 1000);
  EXPECT_EQ(c.vertexStride, 8);
  EXPECT_EQ(c.segments, 3);
  EXPECT_EQ(c.verticesPerTriangle, 10);
  EXPECT_EQ(c.mode, 1);
  // The bounds are multiplied by the amount and then put in order. Component 0 has minimum 3 and
  // maximum 0, so 2 * 3 = 6 becomes the high end and 0 the low one.
  EXPECT_FLOAT_EQ(c.rangeLo[0], 0.0f);
  EXPECT_FLOAT_EQ(c.rangeHi[0], 6.0f);
  // Component 2 also gets the shift: 2 * -1 + 0.5 = -1.5 and 2 * 0.25 + 0.5 = 1. Component 0 above
  // stays at 0 and 6, so the shift does not reach it.
  EXPECT_FLOAT_EQ(c.rangeLo[2], -1.5f);
  EXPECT_FLOAT_EQ(c.rangeHi[2], 1.0f);
  EXPECT_FLOAT_EQ(c.targetFactor, 3.0f);  // quality index 2
  EXPECT_EQ(c.maxUniformLevel, 256);
  EXPECT_EQ(c.nearestInstance, 7);
  EXPECT_FLOAT_EQ(c.nearestOffset[2], -3.0f);
  EXPECT_FLOAT_EQ(c.nearestMatrix[3], 5.0f) << "column 1 starts at word 3";

  // Mirrored (negative) or tiny axis scales fall back to 1.
  p.axisScale[2] = -1.0f;
  displacement->setDisplacement(p, nullptr);
  ASSERT_TRUE(displacement->getDisplacementConstants(0, c));
  // One unusable component resets all three: component 0 is still 2, which by itself would give
  // 0.5.
  EXPECT_EQ(c.inverseAxisScale[0], 1.0f);
  EXPECT_EQ(c.inverseAxisScale[2], 1.0f);

  g->setSubdivision(D::kPerTriangle);
  ASSERT_TRUE(displacement->getDisplacementConstants(0, c));
  // With a level per triangle there is no single segment count to report, so the field is 0.
  EXPECT_EQ(c.segments, 0);

  EXPECT_FALSE(displacement->getDisplacementConstants(1, c));
  // A refused request also clears the record, which held 1000 base triangles from the call before.
  EXPECT_EQ(c.baseTriangles, 0);
  g->setSubdivision(2);
  EXPECT_FALSE(displacement->getDisplacementConstants(0, c)) << "subdivision is not tessellation";
}

// With s segments per edge a base triangle yields (s + 1) * (s + 2) / 2 vertices and s * s
// triangles. Subdivision n has s = 2^n, a uniform code -n has s = n. Subdivision 3 therefore has s
// = 8, giving 45 vertices and 64 triangles, while uniform 7 has s = 7, giving 36 and 49.
TEST_F(DisplacementTessellationTest, OutputBuffersSizedForTheCode) {
  const struct {
    const char* name;
    int32_t code;
    bool uv;
    int64_t vertices, triangles;  // per base triangle
    // Words per output vertex. UVs widen it from 4 to 6 for a subdivision only: the uniform 7 row
    // has UVs too and stays at 4.
    uint32_t w;
    // Room for the vertices of the level before the last: level 5 needs the 153 of level 4, level
    // 3 the 15 of level 2. One subdivision reads the base mesh directly and needs none, nor do
    // uniform rates.
    uint64_t temp;  // bytes per base triangle
  } cases[] = {
      {"subdivision 1", 1, false, 6, 4, 4, 0},
      {"subdivision 2", 2, false, 15, 16, 4, 4 * 4 * 6},
      {"subdivision 3 with UVs", 3, true, 45, 64, 6, 4 * 6 * 15},
      {"subdivision 5", 5, false, 561, 1024, 4, 4 * 4 * 153},
      {"uniform 2", -2, false, 6, 4, 4, 0},
      {"uniform 7", -7, true, 36, 49, 4, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    blas->clearGeometries();
    BLASGeometry* g = addGeometry(12, k.code);
    g->constants[D::kUVSetsWord] = k.uv;
    ASSERT_TRUE(displacement->allocateSubdivisionBuffers());
    EXPECT_EQ(D::verticesPerTriangle(k.code), k.vertices);
    EXPECT_EQ(D::trianglesPerTriangle(k.code), k.triangles);
    EXPECT_EQ(size(D::kSubdividedVerticesCategory), uint64_t(12 * k.vertices * k.w * 4));
    EXPECT_EQ(size(D::kSubdividedIndicesCategory), uint64_t(12 * k.triangles * 12));
    EXPECT_EQ(size(D::kTempCategory), 12 * k.temp);
    EXPECT_EQ(size(D::kBaseIndicesCategory), 0u);
    // Channel counts are in 4-byte elements, not in vertices or triangles, hence the factors w
    // here and 3 below.
    EXPECT_EQ(g->channels[D::kSubdividedVerticesKind].elementCount, uint32_t(12 * k.vertices * k.w));
    EXPECT_EQ(g->channels[D::kSubdividedIndicesKind].elementCount, uint32_t(12 * k.triangles * 3));
    displacement->releaseSubdivisionTemporaries();
    EXPECT_EQ(size(D::kTempCategory), 0u);
  }
}

// One BLAS holds one kind of tessellation, so allocation first brings its geometries to a common
// code and then lays their ranges out one after the other in shared buffers.
TEST_F(DisplacementTessellationTest, GeometriesShareOneCodeAndPerTriangleWins) {
  BLASGeometry* a = addGeometry(10, -4);
  BLASGeometry* b = addGeometry(20, -6);
  ASSERT_TRUE(displacement->allocateSubdivisionBuffers());
  EXPECT_EQ(a->tessellationCode, -6) << "the finest uniform level";
  // Six segments give 7 * 8 / 2 = 28 vertices of 16 bytes. The second geometry starts after the 10
  // base triangles of the first, at 10 * 28 * 16 = 4480.
  EXPECT_EQ(b->channels[D::kSubdividedVerticesKind].offset, int64_t(10 * 28 * 16));
  EXPECT_EQ(size(D::kSubdividedVerticesCategory), uint64_t(30 * 28 * 16));

  b->setSubdivision(D::kPerTriangle);
  // Under per-triangle rates sizes can't be derived from a code, so they come from these stored
  // totals: 50 + 90 vertices and 30 + 70 triangles.
  a->tessellatedTriangles = 30, a->tessellatedVertices = 50;
  b->tessellatedTriangles = 70, b->tessellatedVertices = 90;
  ASSERT_TRUE(displacement->allocateSubdivisionBuffers());
  EXPECT_EQ(a->tessellationCode, D::kPerTriangle);
  EXPECT_EQ(size(D::kSubdividedVerticesCategory), uint64_t(140 * 16));
  EXPECT_EQ(size(D::kSubdividedIndicesCategory), uint64_t(100 * 12));
  // Each output triangle has one 4-byte word here, needed because the number of output triangles
  // per base triangle now varies. Uniform rates and subdivisions leave this category empty.
  EXPECT_EQ(size(D::kBaseIndicesCategory), uint64_t(100 * 4));
  EXPECT_EQ(b->channels[D::kBaseIndicesKind].offset, 30 * 4);
  EXPECT_EQ(b->channels[D::kSubdividedIndicesKind].elementCount, 70u * 3);
  D::DisplacedBuffers out;
  ASSERT_TRUE(displacement->getDisplacedBuffers(0, out));
  EXPECT_NE(out.baseIndices, nullptr);
}

// Having nothing to allocate counts as success, but having nothing to subdivide does not, so
// callers can't treat the two return values alike.
TEST_F(DisplacementTessellationTest, UntessellatedBLASAllocatesNothing) {
  addGeometry(12, 0);
  EXPECT_TRUE(displacement->allocateSubdivisionBuffers());
  EXPECT_FALSE(displacement->subdivide());
  EXPECT_EQ(size(D::kSubdividedVerticesCategory), 0u);
  EXPECT_EQ(displacement->createPrepassData(0), nullptr);
  D::DisplacedBuffers out;
  EXPECT_FALSE(displacement->getDisplacedBuffers(0, out));
}

// The uniform cost is U * U * T triangles, compared with VT for per-triangle rates. In the first
// case 16 * 100,000 = 1,600,000 against 100,000 saves enough on both tests. The second saves
// 15,000 of 16,000, below the 50,000 floor. The third saves 100,000 of 400,000, only a quarter.
// The fourth goes per-triangle without saving anything, because M is three times U.
TEST_F(DisplacementTessellationTest, RateChoiceBetweenUniformAndPerTriangle) {
  const struct {
    const char* name;
    int U, M, VT, VV;
    int64_t T;
    bool regenerate;
    int64_t storedTriangles;
    int32_t code;
    bool changed;
  } cases[] = {
      {"saves more than half and 50,000", 4, 1, 100000, 300000, 100000, false, 0, D::kPerTriangle, true},
      {"saves half but too few triangles", 4, 1, 1000, 3000, 1000, false, 0, -4, false},
      {"saves too little", 2, 2, 300000, 900000, 100000, false, 0, -2, false},
      {"some triangles far finer", 2, 6, 1000, 3000, 10, false, 0, D::kPerTriangle, true},
      {"per-triangle, same totals within 3%", 4, 1, 100000, 300000, 100000, false, 102000, D::kPerTriangle,
       false},
      {"per-triangle, regenerate", 4, 1, 100000, 300000, 100000, true, 100000, D::kPerTriangle, true},
      {"uniform, regenerate", 4, 1, 1000, 3000, 1000, true, 0, -4, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    blas->clearGeometries();
    BLASGeometry* g = addGeometry(k.T, -4);
    // Cleared by hand, so that a set flag afterwards comes from the choice itself.
    g->tessellationChanged = false;
    // The stored total is what new totals are compared with: 102,000 against 100,000 differs by
    // 2%, so the fifth case is not marked as changed unless regeneration is forced.
    g->tessellatedTriangles = k.storedTriangles;
    ZUtils::Table<int> perTriangle, perGeometry;
    perTriangle.setCount(3);
    perGeometry.setCount(4);
    // Same four-word layout that updatePerTriangleTessellation() appends for a geometry: word 1 is
    // the finest level, words 2 and 3 the triangle and vertex totals.
    perGeometry[0] = k.U, perGeometry[1] = k.M, perGeometry[2] = k.VT, perGeometry[3] = k.VV;
    displacement->chooseTessellationRate(k.regenerate, perTriangle, perGeometry);
    EXPECT_EQ(g->tessellationCode, k.code);
    EXPECT_EQ(g->tessellationChanged, k.changed);
    if (k.code == D::kPerTriangle && k.changed) {
      EXPECT_EQ(g->tessellatedTriangles, k.VT);
      EXPECT_EQ(g->tessellatedVertices, k.VV);
    }
  }
}

// Each base triangle gets three words: its level, its first output triangle and its first output
// vertex. The last two run on from the totals passed in, so that several geometries can be chained
// through the same counters.
TEST_F(DisplacementTessellationTest, PrepassLevelsBecomeRunningPerTriangleRecords) {
  BLASGeometry* g = addGeometry(3, -2);
  g->tessellationLevel = 2;
  ID3D12Resource* prepass = displacement->createPrepassData(0);
  ASSERT_NE(prepass, nullptr);
  EXPECT_EQ(displacement->createPrepassData(0), prepass) << "made once";
  // Three base triangles with a 12-byte record each.
  ASSERT_EQ(size(D::kPrepassCategory), 36u);
  // The prepass wrote levels 1, 3 and 2 at byte 2 of each record.
  const int16_t levels[3] = {1, 3, 2};
  for (int t = 0; t < 3; ++t) std::memcpy(host(prepass) + 12 * t + 2, &levels[t], 2);
  ZUtils::Table<int> perTriangle, perGeometry;
  int triangles = 5, vertices = 7;
  displacement->updatePerTriangleTessellation(0, perTriangle, perGeometry, triangles, vertices);
  ASSERT_EQ(perTriangle.count, 9);
  // Starting at 5 and 7, level 1 adds 1 triangle and 3 vertices, giving 6 and 10; level 3 adds 9
  // and 10, giving 15 and 20; level 2 adds the last 4 and 6.
  const int expected[9] = {1, 5, 7, 3, 6, 10, 2, 15, 20};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(perTriangle[i], expected[i]) << i;
  EXPECT_EQ(triangles, 5 + 1 + 9 + 4);
  EXPECT_EQ(vertices, 7 + 3 + 10 + 6);
  ASSERT_EQ(perGeometry.count, 4);
  EXPECT_EQ(perGeometry[1], 3);
  // The per-geometry totals leave out the starting values: 1 + 9 + 4 = 14 triangles, not the
  // running 19.
  EXPECT_EQ(perGeometry[2], 14);
  EXPECT_EQ(perGeometry[3], 19);

  // Level 0 needs no prepass, and asking again then releases the buffer made earlier and marks its
  // channel as unplaced with offset -1.
  g->tessellationLevel = 0;
  EXPECT_EQ(displacement->createPrepassData(0), nullptr);
  EXPECT_EQ(size(D::kPrepassCategory), 0u);
  EXPECT_EQ(g->channels[D::kPrepassKind].offset, -1);
}

// Dispatches the real kernel on a closed cube at levels 1 to 3 and checks the output by properties
// that hold for any vertex order.
TEST_F(DisplacementTessellationTest, SubdivideOnTheDeviceKeepsTheCubeCounts) {
  kernels::ensureRegistered();
  pass = std::make_unique<ComputeShaderPass>();
  const auto shader = kernels::subdivisionShader();
  pass->init(wrapper.get(), createSubdivRootSig(d3dDevice), shader.data(), shader.size());
  ASSERT_TRUE(pass->pipelineState);
  // Set by hand, since the test device has no subdivision pipeline of its own and subdivide()
  // fails without one.
  displacement->subdivisionPass = pass.get();

  // The cube [-1, 1]^3: 8 positions, then 12 triangles, packed in category 0.
  std::vector<uint32_t> packed;
  for (int i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) {
      // Bit a of the corner number picks the sign on axis a: corner 5, binary 101, is (1, -1, 1).
      const float f = (i >> a) & 1 ? 1.0f : -1.0f;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      packed.push_back(bits);
    }
  const uint32_t tris[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  packed.insert(packed.end(), tris, tris + 36);
  BLASWrapper::PerDevice& pd = blas->perDevice[0];
  device->defaultMemory.newBufferResource(pd.categoryRefs[0], 0, packed.size() * 4, nullptr,
                                          D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, "cube", "");
  pd.categoryBuffers[0] = pd.categoryRefs[0].resource();
  ASSERT_TRUE(pd.categoryBuffers[0]);
  std::memcpy(host(pd.categoryBuffers[0]), packed.data(), packed.size() * 4);
  pd.categorySizes[0] = packed.size() * 4;

  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    BLASGeometry* g = addGeometry(12, n);
    g->vertexCount = 8;
    // A channel is a byte offset, an element count and an element size: 8 * 3 floats from byte 0,
    // then the 36 indices from byte 96, where the floats end.
    g->channels[BLASGeometry::kVertices] = {0, 24, 4};
    g->channels[BLASGeometry::kTriangles] = {96, 36, 4};
    ASSERT_TRUE(displacement->subdivide());
    // The host pointers below read what the dispatch wrote, so the device must have finished
    // first.
    wrapper->waitForIdle();
    const uint32_t s = 1u << n, P = (s + 1) * (s + 2) / 2;
    ASSERT_EQ(size(D::kSubdividedVerticesCategory), 12u * P * 16);
    ASSERT_EQ(size(D::kSubdividedIndicesCategory), 12u * s * s * 12);
    EXPECT_EQ(size(D::kTempCategory) != 0, n > 1);
    const auto* v = reinterpret_cast<const float*>(host(pd.categoryBuffers[D::kSubdividedVerticesCategory]));
    const auto* idx =
        reinterpret_cast<const uint32_t*>(host(pd.categoryBuffers[D::kSubdividedIndicesCategory]));
    // New vertices are blends of points on a flat face, so they stay on the cube's surface, where
    // the largest absolute coordinate is 1. A wrong read of positions or indices would move some
    // off it.
    for (uint32_t i = 0; i < 12 * P; ++i)
      ASSERT_NEAR(std::max({std::fabs(v[4 * i]), std::fabs(v[4 * i + 1]), std::fabs(v[4 * i + 2])}), 1.0f,
                  1e-5f);
    for (uint32_t i = 0; i < 12 * s * s * 3; ++i) ASSERT_LT(idx[i], 12 * P);
    displacement->releaseSubdivisionTemporaries();
    EXPECT_EQ(size(D::kTempCategory), 0u);
    // Keep category 0 for the next level.
    blas->buildOrder.setCount(0);
    // Cutting the count to 0 took the geometry out of the list without freeing it, so it is freed
    // here.
    delete g;
  }
}

// The same eight-slot layout serves the prepass and the displacement itself, chosen by the first
// argument. What differs is which buffers must exist: the prepass needs its own data, the
// displacement needs neighbour data and output buffers.
TEST_F(DisplacementTessellationTest, DisplacementViewsOverTheGeometrysRanges) {
  BLASGeometry* g = addGeometry(4, -2);
  g->channels[BLASGeometry::kVertices] = {0, 30, 4};
  g->channels[BLASGeometry::kTriangles] = {120, 12, 4};
  BLASWrapper::PerDevice& pd = blas->perDevice[0];
  device->defaultMemory.newBufferResource(pd.categoryRefs[0], 0, 168, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COMMON, "mesh", "");
  pd.categoryBuffers[0] = pd.categoryRefs[0].resource();
  pd.categorySizes[0] = 168;

  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ID3D12DescriptorHeapPtr heap;
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  const uint32_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  const auto record = [&](UINT i) -> const d3d12::Descriptor& {
    return *d3d12::DescriptorHeap::from(heap)->at(i);
  };
  const D3D12_CPU_DESCRIPTOR_HANDLE start = heap->GetCPUDescriptorHandleForHeapStart();

  EXPECT_FALSE(displacement->writeDisplacementViews(true, 0, 0, start, increment)) << "no prepass buffer yet";
  ASSERT_NE(displacement->createPrepassData(0), nullptr);
  ASSERT_TRUE(displacement->writeDisplacementViews(true, 0, 0, start, increment));
  EXPECT_EQ(record(0).resource, pd.categoryBuffers[0].get());
  EXPECT_EQ(record(0).srv.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(record(0).srv.Buffer.NumElements, 30u);
  EXPECT_EQ(record(1).srv.Format, DXGI_FORMAT_R32_UINT);
  // Views count elements, so byte offset 120 becomes element 30.
  EXPECT_EQ(record(1).srv.Buffer.FirstElement, 30u);
  EXPECT_EQ(record(3).resource, nullptr) << "no neighbour data: a null view keeps the layout";
  EXPECT_EQ(record(6).kind, d3d12::DescriptorKind::UnorderedAccess);
  // Four base triangles with 12-byte records, seen as 4-byte words.
  EXPECT_EQ(record(6).uav.Buffer.NumElements, 12u);

  EXPECT_FALSE(displacement->writeDisplacementViews(false, 0, 0, start, increment))
      << "needs the neighbour data";
  device->defaultMemory.newBufferResource(pd.categoryRefs[7], 0, 48, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COMMON, "mesh", " - Neighbor Data");
  pd.categoryBuffers[7] = pd.categoryRefs[7].resource();
  g->channels[BLASGeometry::kNeighborData] = {0, 12, 4};
  // Slots 4 and 5 view the output buffers, which don't exist until this call. Code -2 gives 6
  // vertices and 4 triangles per base triangle.
  ASSERT_TRUE(displacement->allocateSubdivisionBuffers());
  ASSERT_TRUE(displacement->writeDisplacementViews(false, 0, 0, start, increment));
  EXPECT_EQ(record(3).srv.Format, DXGI_FORMAT_R32_SINT);
  EXPECT_EQ(record(4).resource, pd.categoryBuffers[D::kSubdividedVerticesCategory].get());
  EXPECT_EQ(record(4).uav.Buffer.NumElements, 4u * 6 * 4);
  EXPECT_EQ(record(5).uav.Buffer.NumElements, 4u * 4 * 3);
  EXPECT_EQ(record(7).resource, nullptr) << "no base indices under uniform rates";
  // There is one device and one geometry, so index 1 names nothing.
  EXPECT_FALSE(displacement->writeDisplacementViews(false, 0, 1, start, increment));
  EXPECT_EQ(validationMessages(), 0u);
}

// Covers both ways to fail: no pipeline to dispatch with, and no memory for the output. The second
// asks for 2^36 triangles of 12 bytes, 768 GiB of indices alone, and must end in a log line and
// false.
TEST_F(DisplacementTessellationTest, SubdivisionThatCannotRunIsNoSuccess) {
  addGeometry(12, 2);
  EXPECT_FALSE(displacement->subdivide()) << "the device has no subdivision pipeline";
  blas->clearGeometries();
  addGeometry(int64_t(1) << 30, 3);  // 2^30 x 64 output triangles: no memory for them
  EXPECT_FALSE(displacement->subdivide());
  bool logged = false;
  for (const auto& line : log->lines)
    logged |= line.text.find("Failed to allocate memory for subdivision of mesh mesh") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace zvdx
