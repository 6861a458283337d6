/*
 * Runs the wind animation kernel on a five-vertex stalk and compares the moved vertices with a
 * sway worked out on the CPU. The fixture's setup builds a complete default case of mesh, bounds,
 * constants and texture; a test changes the parts it cares about, runs the kernel and reads the
 * output buffer. Because the texture is uniform, the expected move depends only on strength,
 * height, weight and time. The last test stands apart: it checks that the shader blob names a
 * kernel that the registry can find.
 */
#include "zvdx/kernels/wind_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/records/wind_constants.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;
using W = WindGeometryWords;

// A stalk of five vertices standing on the floor of its bounds, y = 0 to 4,
// with the wind texture a constant (gust 0.5, turbulence 0.5): the sway is
// then exactly strength x 0.5 at time 0 (flutter sin(pi) = 0).
class WindKernelTest : public ::testing::Test {
 public:
  static constexpr uint32_t kVertices = 5;

  void SetUp() override {
    registerWindKernels(m_registry);
    m_kernel = m_registry.findCompute(kWindAnimateKernelName);
    ASSERT_NE(m_kernel, nullptr);
    for (auto& set : uvSets) set.clear();
    // The stride has to be set before the vertices are placed, because setVertex uses it to find
    // each vertex.
    record[W::kVertexStride] = 3;
    orig.clear();
    for (uint32_t v = 0; v < kVertices; ++v) setVertex(v, 0.0f, float(v), 0.0f);
    // Together the triangles reach all five vertices, several of them more than once. The expected
    // sway is that of a single move, so a shared vertex must not be moved again for each triangle.
    triangles = {0, 1, 2, 2, 3, 4, 1, 2, 3};
    // The bounds give the floor, y = 0, and the height, 4, by which the sway is scaled.
    setBounds({0, 0, 0}, {0, 4, 0});
    record[W::kDeformationCount] = 1;
    // An index of -1 means no UV set is used: the weight is then full and the phase adds nothing.
    record[W::kWeightUVSet] = uint32_t(-1);
    record[W::kPhaseUVSet] = uint32_t(-1);
    // The wind's first three numbers are a horizontal direction of length 1, so x and z take 0.6
    // and 0.8 of the sway; the fourth, 0.2, is the strength.
    constants = {{0.6f, 0.0f, 0.8f, 0.2f}, {0.3f, 0.7f}, {0.1f, 0.2f}, 1.5f, 0.0f, 1.0f, kWindHeightWeighted};
    m_textureLayout =
        computeTextureLayout(Format::R32G32B32A32Float, ResourceDimension::Texture2D, 4, 4, 1, 1);
    m_texture.assign(m_textureLayout.totalBytes, std::byte{});
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const float texel[4] = {0.5f, 0.5f, 0.0f, 1.0f};
        // Rows are 64 bytes apart, four texels of 16 bytes each, so a different width or format
        // needs new factors here. With all texels equal, the place where the kernel samples does
        // not matter.
        std::memcpy(m_texture.data() + m_textureLayout.subresources[0].offset + y * 64 + x * 16, texel, 16);
      }
  }

  void setVertex(uint32_t v, float x, float y, float z) {
    const uint32_t stride = record[W::kVertexStride] ? record[W::kVertexStride] : 3;
    // Grows the buffer with zeros when needed and writes three floats only, so whatever else a
    // wider vertex holds is left as it was.
    if (orig.size() < (v + 1) * stride) orig.resize((v + 1) * stride, 0.0f);
    orig[v * stride] = x;
    orig[v * stride + 1] = y;
    orig[v * stride + 2] = z;
  }
  void setBounds(const float (&lo)[3], const float (&hi)[3]) {
    // The record is an array of integer words, so the floats are copied in as bits.
    std::memcpy(&record[W::kBoundsMin], lo, 12);
    std::memcpy(&record[W::kBoundsMax], hi, 12);
  }
  static ResourceView floats(std::vector<float>& v, Format format) {
    return bufferView(reinterpret_cast<std::byte*>(v.data()), v.size() * 4, 4, format);
  }

  // Runs the kernel over `groups` groups; `out` starts as `initial` (the
  // undeformed vertices unless given).
  void run(uint32_t groups, const std::vector<float>* initial = nullptr) {
    // Each run starts from a fresh copy, so two runs in one test do not add up.
    out = initial ? *initial : orig;
    std::vector<float> tri(triangles.size());
    // The indices move into a float vector bit by bit because the view helper takes floats; the
    // kernel reads them back through an integer format.
    std::memcpy(tri.data(), triangles.data(), triangles.size() * 4);
    FixedBindings b;
    b.setConstants(0, 10, &constants, sizeof constants);
    b.setConstants(1, 0, record, sizeof record);
    b.setShaderResource(
        0, 0, textureView(m_texture.data(), m_textureLayout, ViewKind::Texture2D, Format::R32G32B32A32Float));
    b.setUnorderedAccess(2, 0, floats(out, Format::R32Float));
    b.setShaderResource(3, 0, floats(tri, Format::R32Uint));
    b.setShaderResource(4, 0, floats(orig, Format::R32Float));
    // UV set i goes to slot 5 + i, and empty sets stay unbound.
    for (int i = 0; i < 8; ++i)
      if (!uvSets[i].empty()) b.setShaderResource(5 + i, 0, floats(uvSets[i], Format::R32Float));
    SamplerState wrap, mirror;
    wrap.addressU = wrap.addressV = AddressMode::Wrap;
    mirror.addressU = mirror.addressV = AddressMode::Mirror;
    b.setSampler(0, 0, wrap);
    b.setSampler(1, 0, mirror);
    dispatchCompute(d3d12::deviceExecutor(), *m_kernel, b, groups, 1, 1);
  }

  float outAt(uint32_t v, int c) const { return out[v * (record[W::kVertexStride]) + c]; }
  // The documented sway of a vertex of the stalk at height r: the move
  // along the wind, before the clamp to r.
  float sway(float r) const {
    // The height share is squared: the tip at r = 4 sways 0.2 x 0.5 x 4 = 0.4, and the middle at r
    // = 2 only a quarter of that, 0.1.
    const float h = r / 4.0f;
    return constants.wind[3] * constants.amplitude * 0.5f * 4.0f * h * h;
  }

  WindConstants constants;
  uint32_t record[W::kRecordBytes / 4] = {};
  std::vector<float> orig, out;
  std::vector<uint32_t> triangles;
  std::vector<float> uvSets[8];

 private:
  KernelRegistry m_registry;
  const ComputeKernel* m_kernel = nullptr;
  TextureLayout m_textureLayout;
  std::vector<std::byte> m_texture;
};

TEST_F(WindKernelTest, WindKernel_BendsAlongTheWindRootedAtTheFloor) {
  run(1);
  for (uint32_t v = 0; v < kVertices; ++v) {
    SCOPED_TRACE(v);
    const float r = float(v), m = sway(r);
    EXPECT_NEAR(outAt(v, 0), m * 0.6f, 1e-5f);
    EXPECT_NEAR(outAt(v, 2), m * 0.8f, 1e-5f);
    // The distance to the floor point below the rest position is kept.
    const float dx = outAt(v, 0), dz = outAt(v, 2), y = outAt(v, 1);
    // The vertex swings on an arc instead of sliding sideways: at the tip, a move of 0.4 lowers y
    // to sqrt(16 - 0.16), about 3.98.
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz + y * y), r, 1e-4f);
  }
  EXPECT_EQ(outAt(0, 1), 0.0f);  // the root does not move
}

TEST_F(WindKernelTest, WindKernel_CasesThatLeaveOrLimitTheMove) {
  // Each case changes the default setup through a function and names one vertex to check. In the
  // strong wind the sway would be 100; it is held to the tip's height of 4, which leaves sqrt(16 -
  // 16) = 0 for y. In the last case vertex 1 moves by the full 0.4, where height weighting would
  // give 0.025.
  const struct {
    const char* name;
    void (*change)(WindKernelTest&);
    uint32_t vertex;
    float x, y, z;  // expected position
  } cases[] = {
      {"no strength", [](WindKernelTest& t) { t.constants.wind[3] = 0.0f; }, 4, 0, 4, 0},
      {"strong wind: moved at most its height, down to the floor",
       [](WindKernelTest& t) { t.constants.wind[3] = 50.0f; }, 4, 4 * 0.6f, 0, 4 * 0.8f},
      {"zero bend weight from the weight UV set",
       [](WindKernelTest& t) {
         t.record[W::kWeightUVSet] = 2;
         t.uvSets[2].assign(3 * kVertices, 1.0f);
         // Three floats per vertex, so this is the first component for vertex 4, the tip. The
         // others keep weight 1, and the zero alone holds the tip still.
         t.uvSets[2][3 * 4] = 0.0f;
       },
       4, 0, 4, 0},
      {"vertical component lifts by the sway",
       [](WindKernelTest& t) {
         t.constants.wind[0] = 0.0f;
         t.constants.wind[1] = 1.0f;
         t.constants.wind[2] = 0.0f;
       },
       4, 0, 4 + 0.2f * 0.5f * 4, 0},
      {"uniform weight without height weighting", [](WindKernelTest& t) { t.constants.flags = 0; }, 1,
       0.4f * 0.6f, std::sqrt(1.0f - 0.4f * 0.4f), 0.4f * 0.8f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the defaults before each change; otherwise the zero strength of the first case
    // would carry over into the next ones.
    SetUp();
    c.change(*this);
    run(1);
    EXPECT_NEAR(outAt(c.vertex, 0), c.x, 1e-5f);
    EXPECT_NEAR(outAt(c.vertex, 1), c.y, 1e-5f);
    EXPECT_NEAR(outAt(c.vertex, 2), c.z, 1e-5f);
  }
}

TEST_F(WindKernelTest, WindKernel_WritesOnlyPositionsOfReferencedVertices) {
  // Stride 5: the two floats after each position belong to someone else.
  record[W::kVertexStride] = 5;
  orig.assign(5 * 6, 9.0f);
  // Vertex 5 is placed level with vertex 4 so that it stays within the bounds. No triangle refers
  // to it.
  for (uint32_t v = 0; v < 6; ++v) setVertex(v, 0.0f, float(std::min(v, 4u)), 0.0f);
  triangles = {0, 1, 2, 2, 3, 4, 4, 77, 3};  // 77 is past the buffer
  // The output starts at -1 everywhere, a value no expected position has, so any float the kernel
  // wrote stands out.
  std::vector<float> initial(orig.size(), -1.0f);
  run(3, &initial);  // more threads than triangles
  for (uint32_t v = 0; v <= 4; ++v) {
    // Vertices 3 and 4 must still be right although they share a triangle with index 77, which
    // would begin at float 385 of a 30-float buffer.
    EXPECT_NEAR(outAt(v, 0), sway(float(v)) * 0.6f, 1e-5f) << v;
    EXPECT_EQ(outAt(v, 3), -1.0f);
    EXPECT_EQ(outAt(v, 4), -1.0f);
  }
  EXPECT_EQ(outAt(5, 0), -1.0f);  // no triangle uses it
}

TEST_F(WindKernelTest, WindKernel_GeometryWithoutDeformationIsNotTouched) {
  record[W::kDeformationCount] = 0;
  std::vector<float> initial(orig.size(), -1.0f);
  run(1, &initial);
  // Exact equality over the whole buffer: a kernel that copied the rest positions would fail too,
  // since the buffer began at -1.
  EXPECT_EQ(out, initial);
}

TEST_F(WindKernelTest, WindKernel_FlutterFollowsTimeAndPhase) {
  // A quarter second later the flutter is sin(2 pi (0.25 + 0.5)) = -1;
  // a phase UV set of 0.5 brings it back to +1.
  constants.time = 0.25f;
  run(1);
  const float later = outAt(4, 0);
  // Gust 0.5 and a flutter of 0.1 pull in opposite directions here, giving 0.2 x 4 x 0.4 x 0.6 =
  // 0.192, against 0.24 at time 0.
  EXPECT_NEAR(later, constants.wind[3] * 4.0f * (0.5f - 0.1f) * 0.6f, 1e-5f);
  record[W::kPhaseUVSet] = 0;
  uvSets[0].assign(3 * kVertices, 0.5f);
  // The phase makes the argument 0.25 + 0.5 + 0.5 = 1.25 turns, where the sine is +1, so the same
  // 0.1 now adds and x becomes 0.288.
  run(1);
  EXPECT_NEAR(outAt(4, 0), constants.wind[3] * 4.0f * (0.5f + 0.1f) * 0.6f, 1e-5f);
}

TEST(WindKernels, WindShader_NamesTheRegisteredKernel) {
  const std::span<const std::byte> blob = windAnimateShader();
  const auto info = readKernelBlob(blob.data(), blob.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, KernelKind::Compute);
  KernelRegistry registry;
  registerWindKernels(registry);
  // The lookup uses the name stored in the blob, not the constant the fixture uses, so the test
  // fails if blob and registration ever disagree.
  const ComputeKernel* k = registry.findCompute(info->name);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->groupSize.x * k->groupSize.y * k->groupSize.z, kWindGroupSize);
}

}  // namespace
}  // namespace zvdx::kernels
