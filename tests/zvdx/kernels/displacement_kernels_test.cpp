/*
 * Runs the displacement kernels as plain function calls on small flat grids and compares the
 * geometry they write with values worked out by hand. A test sets the shared constants, sizes the
 * output vectors itself or through tessellate, and then run binds everything and walks the launch
 * indices. The views cover the vectors as they are at that moment, so outputs need their final
 * size before run. Outputs start filled with values that fail the later checks, which exposes
 * elements left unwritten. Grid indexing and normal packing are tested directly, without a kernel.
 */
#include "zvdx/kernels/displacement_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/displacement_grid.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

// Runs a ray-generation program over an N x 1 grid the way the device does:
// the setup once, then every launch index.
class GridContext final : public d3d12::rt::ShaderContext {
 public:
  GridContext(const BindingContext& b, const void* state, uint32_t width)
      : ShaderContext({0, 0, 0}, {width, 1, 1}, state), m_bindings(b) {}
  void setIndex(uint32_t x) { m_launchIndex = {x, 0, 0}; }
  const BindingContext& bindings() override { return m_bindings; }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t, void*) override {}

 private:
  const BindingContext& m_bindings;
};

// A flat grid of n x n unit quads in the plane z = 0 (normals +z unless the
// vertices are bare positions), two triangles each.
struct Grid {
  uint32_t stride = 6;
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;

  Grid(uint32_t n, uint32_t floatsPerVertex) : stride(floatsPerVertex) {
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x) {
        // Only the first stride floats are copied, so 3 gives bare positions and 6 adds the
        // normal; more than 6 would read past the array.
        const float v[6] = {float(x), float(y), 0, 0, 0, 1};
        vertices.insert(vertices.end(), v, v + stride);
      }
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        // Both triangles run counter-clockwise seen from +z, which outputArea needs to count them
        // as positive. With n = 4 the first quad has a = 0, b = 1, c = 5, d = 6 and gives 0 1 5
        // and 1 6 5.
        const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        triangles.insert(triangles.end(), {a, b, c, b, d, c});
      }
  }
  uint32_t triangleCount() const { return uint32_t(triangles.size() / 3); }
};

class DisplacementKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerDisplacementKernels(m_registry);
    constants = {};
    constants.uvwScale[0] = constants.uvwScale[1] = 1.0f;
    for (float& f : constants.inverseAxisScale) f = 1.0f;
    for (int i = 0; i < 9; i += 4) constants.nearestMatrix[i] = 1.0f;
    constants.nearestInstance = -1;
  }

  template <class T>
  static ResourceView view(std::vector<T>& v, Format format) {
    // The element size is fixed at 4 bytes, so T must be a 4-byte type. The view points into the
    // vector, which must not be resized while the bindings are in use.
    return bufferView(reinterpret_cast<std::byte*>(v.data()), v.size() * 4, 4, format);
  }

  void run(const char* kernel, Grid& grid, uint32_t width = 4) {
    const auto* k = static_cast<const d3d12::rt::RayGenerationKernel*>(
        m_registry.find(KernelKind::RayGeneration, kernel));
    // A failure here leaves only run, not the calling test, which then goes on to check untouched
    // outputs.
    ASSERT_NE(k, nullptr) << kernel;
    constants.baseTriangles = int32_t(grid.triangleCount());
    constants.vertexStride = int32_t(grid.stride);
    FixedBindings b;
    b.setConstants(127, 0, &constants, sizeof constants);
    b.setShaderResource(128, 0, view(grid.vertices, Format::R32Float));
    b.setShaderResource(129, 0, view(grid.triangles, Format::R32Uint));
    b.setUnorderedAccess(132, 0, view(outVertices, Format::R32Float));
    b.setUnorderedAccess(133, 0, view(outIndices, Format::R32Uint));
    b.setUnorderedAccess(134, 0, view(prepass, Format::R32Uint));
    b.setUnorderedAccess(135, 0, view(baseIndices, Format::R32Uint));
    // Has to come before setup, which is handed the finished bindings.
    if (bindMore) bindMore(b);
    std::vector<std::byte> state(k->stateSize);
    k->setup(b, state.data());
    GridContext context(b, state.data(), width);
    for (uint32_t x = 0; x < width; ++x) {
      context.setIndex(x);
      k->rayGeneration(context);
    }
  }

  // Uniform tessellation of the grid with L segments: both passes.
  void tessellate(Grid& grid, int32_t L) {
    // L segments per edge give (L + 1)(L + 2) / 2 vertices and L x L triangles. L = 3 gives 10 and
    // 9, so the 32 triangles of a 4 x 4 grid need 320 vertices of four floats and 864 indices.
    constants.segments = L;
    constants.verticesPerTriangle = (L + 1) * (L + 2) / 2;
    const size_t T = grid.triangleCount();
    // NAN fails every ASSERT_NEAR and ~0u is above any vertex count used here, so a slot that
    // neither pass writes is caught.
    outVertices.assign(T * constants.verticesPerTriangle * 4, NAN);
    outIndices.assign(T * L * L * 3, ~0u);
    run(kDisplaceMeshKernelName, grid);
    run(kDisplaceMeshPass2KernelName, grid);
  }

  // Sums the areas projected on the xy plane, so displacement along z does not change the result.
  // The indices are used unchecked; callers assert their range first.
  double outputArea() const {
    double area = 0;
    for (size_t t = 0; t + 2 < outIndices.size(); t += 3) {
      const float* a = &outVertices[outIndices[t] * 4];
      const float* b = &outVertices[outIndices[t + 1] * 4];
      const float* c = &outVertices[outIndices[t + 2] * 4];
      const double ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - a[0], vy = c[1] - a[1];
      area += 0.5 * (ux * vy - uy * vx);  // signed: a flipped triangle would subtract
    }
    return area;
  }

  DisplacementConstants constants;
  std::function<void(FixedBindings&)> bindMore;  // the material tables and textures, when a test has them
  // Four floats a vertex: the position, then the bits of the packed normal.
  std::vector<float> outVertices;
  // prepass holds three words per base triangle, baseIndices one word per output triangle.
  std::vector<uint32_t> outIndices, prepass, baseIndices;

 private:
  KernelRegistry m_registry;
};

TEST_F(DisplacementKernelTest, FlatGridWithConstantDisplacementLiesAtTheExpectedHeight) {
  const struct {
    const char* name;
    float amount, shift, minBound, maxBound;
    uint32_t stride;
    float height;
  } cases[] = {
      {"amount and shift", 0.5f, 0.1f, 0, 0, 6, 0.6f},
      {"negative amount", -0.25f, 0.0f, 0, 0, 6, -0.25f},
      {"clamped to the upper bound", 0.5f, 0.1f, 0.0f, 0.5f, 6, 0.35f},
      {"face normal without vertex normals", 0.5f, 0.1f, 0, 0, 3, 0.6f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Grid grid(4, k.stride);
    constants.amount = k.amount;
    constants.shift = k.shift;
    // min and max keep the limits in order when a negative amount swaps the products. The clamped
    // case gives 0.1 and 0.35, so 0.5 x 1 + 0.1 = 0.6 comes down to 0.35. With both bounds 0 the
    // limits are equal, and the expected 0.6 shows that equal limits do not clamp.
    constants.rangeLo[2] = std::min(k.amount * k.minBound, k.amount * k.maxBound) + k.shift;
    constants.rangeHi[2] = std::max(k.amount * k.minBound, k.amount * k.maxBound) + k.shift;
    tessellate(grid, 3);
    const size_t vertexCount = outVertices.size() / 4;
    ASSERT_EQ(vertexCount, grid.triangleCount() * 10u);
    for (size_t v = 0; v < vertexCount; ++v) {
      ASSERT_NEAR(outVertices[4 * v + 2], k.height, 1e-6f) << v;
      ASSERT_GE(outVertices[4 * v], 0.0f);
      ASSERT_LE(outVertices[4 * v], 4.0f);
      float n[3];
      uint32_t bits;
      std::memcpy(&bits, &outVertices[4 * v + 3], 4);
      unpackNormal(bits, n[0], n[1], n[2]);
      ASSERT_NEAR(n[2], 1.0f, 1e-4f);
    }
    for (uint32_t i : outIndices) ASSERT_LT(i, vertexCount);
    // Nine triangles per base triangle cover it exactly, none flipped.
    EXPECT_NEAR(outputArea(), 16.0, 1e-4);
  }
}

TEST_F(DisplacementKernelTest, AxisScalesShrinkTheObjectSpaceOffset) {
  Grid grid(2, 6);
  constants.amount = 1.0f;
  constants.inverseAxisScale[2] = 0.5f;  // the instance doubles z
  tessellate(grid, 2);
  for (size_t v = 0; v < outVertices.size() / 4; ++v) ASSERT_NEAR(outVertices[4 * v + 2], 0.5f, 1e-6f);
}

TEST_F(DisplacementKernelTest, PrepassScalesTheUniformLevelByTriangleSize) {
  // Two triangles, the second three times the size of the first.
  Grid grid(1, 6);
  grid.vertices = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1,
                   0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1};
  grid.triangles = {0, 1, 2, 3, 4, 5};
  // The uniform level is scaled by a triangle's size relative to the mean: sizes p and 3p average
  // 2p. The measure is a length; by area the ratio would be 1 to 9, not 1 to 3.
  constants.segments = 4;
  constants.maxUniformLevel = 128;
  // Three words per triangle, with the level as a 16-bit value two bytes in; if left unwritten it
  // would read back as part of this pattern and fail.
  prepass.assign(6, 0xDEADBEEF);
  run(kDisplacePrepassKernelName, grid);
  int16_t levels[2];
  for (int t = 0; t < 2; ++t)
    std::memcpy(&levels[t], reinterpret_cast<const uint8_t*>(&prepass[3 * t]) + 2, 2);
  EXPECT_EQ(levels[0], 2);  // 4 x p / 2p
  EXPECT_EQ(levels[1], 6);  // 4 x 3p / 2p

  constants.maxUniformLevel = 5;
  run(kDisplacePrepassKernelName, grid);
  std::memcpy(&levels[1], reinterpret_cast<const uint8_t*>(&prepass[3]) + 2, 2);
  EXPECT_EQ(levels[1], 5) << "capped by the quality's largest level";
}

TEST_F(DisplacementKernelTest, PerTriangleRecordsPlaceEachTriangleAndNameItsBase) {
  Grid grid(1, 6);  // two triangles
  // Zero makes the kernels take the levels from prepass. Each record holds the level, the first
  // output triangle and the first output vertex: base triangle 0 writes 1 triangle and 3 vertices,
  // so the next one starts at 1 and 3.
  constants.segments = 0;
  // Levels 1 and 3: 1 + 9 triangles, 3 + 10 vertices.
  prepass = {1, 0, 0, 3, 1, 3};
  outVertices.assign(13 * 4, NAN);
  outIndices.assign(10 * 3, ~0u);
  baseIndices.assign(10, ~0u);
  run(kDisplaceMeshKernelName, grid);
  run(kDisplaceMeshPass2KernelName, grid);
  for (float f : outVertices) ASSERT_FALSE(std::isnan(f));
  for (uint32_t i : outIndices) ASSERT_LT(i, 13u);
  EXPECT_EQ(baseIndices, (std::vector<uint32_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  std::set<uint32_t> firstTriangle(outIndices.begin(), outIndices.begin() + 3);
  EXPECT_EQ(firstTriangle, (std::set<uint32_t>{0, 1, 2}));
  EXPECT_NEAR(outputArea(), 1.0, 1e-5);
}

TEST(DisplacementGrid, PointAndTriangleCountsOfATriangularGrid) {
  for (uint64_t s : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(s);
    std::set<uint64_t> seen;
    for (uint64_t j = 0; j <= s; ++j)
      for (uint64_t i = 0; i + j <= s; ++i) seen.insert(gridIndex(s, i, j));
    // The right number of distinct indices, with the largest one below that number, means the
    // points fill the range without gaps or clashes; s = 3 gives 10 points, indices 0 to 9.
    EXPECT_EQ(seen.size(), gridPoints(s));
    EXPECT_EQ(*seen.rbegin(), gridPoints(s) - 1);
    uint64_t triangles = 0;
    forEachGridTriangle(s, [&](uint64_t, uint64_t, uint64_t) { ++triangles; });
    EXPECT_EQ(triangles, s * s);
  }
}

TEST(DisplacementGrid, PackedNormalsRoundTrip) {
  const float normals[][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0.6f, -0.8f, 0}, {0.48f, 0.6f, -0.64f}};
  for (const auto& n : normals) {
    float x, y, z;
    unpackNormal(packNormal(n[0], n[1], n[2]), x, y, z);
    EXPECT_NEAR(x, n[0], 1e-4f);
    EXPECT_NEAR(y, n[1], 1e-4f);
    EXPECT_NEAR(z, n[2], 1e-4f);
  }
}

// A float RGBA image of w x 1 texels bound as slot 0 of the texture fetch.
struct DispTexture {
  explicit DispTexture(const std::vector<float>& values)
      : layout(computeTextureLayout(Format::R32G32B32A32Float, ResourceDimension::Texture2D, uint32_t(values.size()),
                                    1, 1, 1)),
        info{3u | 4u, uint32_t(values.size()), 1, 1, 0} {
    bytes.resize(layout.totalBytes);
    for (size_t x = 0; x < values.size(); ++x) {
      const float rgba[4] = {values[x], values[x], values[x], 1.0f};
      std::memcpy(bytes.data() + layout.subresources[0].offset + 16 * x, rgba, 16);
    }
  }
  // The views point into this object, so it must stay alive and in place until the run is over.
  void bind(FixedBindings& b) {
    b.setShaderResource(kTextureInfoRegister, 0,
                        bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
    b.setUnorderedAccess(kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
    b.setShaderResource(kTextureViewRegister, 0,
                        textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R32G32B32A32Float, 0, ~0u));
  }
  TextureLayout layout;
  std::vector<std::byte> bytes;
  TextureInfoRecord info;
  int32_t minMip = 256;
};

// A flat grid whose material's displacement record reads a two-value image
// (0.2 on its left half, 0.8 on its right): each vertex takes the height its
// texel gives, where the constant texture gave every vertex one height.
TEST_F(DisplacementKernelTest, GridTakesItsHeightsFromTheDisplacementTexture) {
  Grid grid(4, 6);
  // Position, normal, then UVs at texel centres of the half the vertex lies in.
  std::vector<float> vertices;
  for (size_t v = 0; v < grid.vertices.size() / 6; ++v) {
    vertices.insert(vertices.end(), grid.vertices.begin() + 6 * v, grid.vertices.begin() + 6 * v + 6);
    // On eight texels u = 0.125 lands at 1.0, between texels 0 and 1, and 0.875 at 7.0, between 6
    // and 7. Each pair holds equal values, so filtering still gives exactly one half's value.
    vertices.insert(vertices.end(), {grid.vertices[6 * v] < 2.0f ? 0.125f : 0.875f, 0.5f});
  }
  grid.vertices = vertices;
  grid.stride = 8;
  DispTexture texture({0.2f, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f, 0.8f});
  std::vector<HLSLBRDFData> brdfs(2);
  for (HLSLBRDFData& r : brdfs) r.setDefaults();
  HLSLTextureParam& block = brdfs[1].blocks[0];
  block.setDefaults(false, 0.0f);
  block.textureIndex = 0;
  block.multiplier = 1.0f;
  // Captures locals by reference, so it may only be called while this test is running.
  bindMore = [&](FixedBindings& b) {
    texture.bind(b);
    b.setShaderResource(23, 0,
                        bufferView(reinterpret_cast<std::byte*>(brdfs.data()), brdfs.size() * sizeof(HLSLBRDFData),
                                   sizeof(HLSLBRDFData)));
  };
  constants.amount = 0.5f;
  constants.shift = 0.1f;
  // ~1 names record 1, the one filled above: 0.5 x 0.2 + 0.1 = 0.2 and 0.5 x 0.8 + 0.1 = 0.5. The
  // positive value names no record and ~7 lies past the two-entry table; both fall back to a
  // displacement value of 1, hence 0.6.
  const struct {
    const char* name;
    int32_t textureMaterial;
    float left, right;
  } cases[] = {
      {"the displacement record", ~1, 0.2f, 0.5f},
      {"no record: the constant", 0x7FFFFFFF, 0.6f, 0.6f},
      {"a record outside the table: the constant", ~7, 0.6f, 0.6f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    constants.textureMaterial = k.textureMaterial;
    // One segment keeps the output to the corners, each with its own UV. More would add vertices
    // between x = 1 and x = 2 with interpolated UVs, whose heights would not follow the split at
    // 2.
    tessellate(grid, 1);
    std::set<float> heights;
    for (size_t v = 0; v < outVertices.size() / 4; ++v) {
      const float x = outVertices[4 * v], z = outVertices[4 * v + 2];
      ASSERT_NEAR(z, x < 2.0f ? k.left : k.right, 1e-5f) << v;
      heights.insert(z);
    }
    // The set compares exact floats, so all vertices of one half must agree bit for bit.
    EXPECT_EQ(heights.size(), k.left == k.right ? 1u : 2u);
  }
}

}  // namespace
}  // namespace zvdx::kernels
