/*
 * Runs the subdivision compute kernel on small meshes and checks the geometry it produces. The
 * fixture finds the kernel by name in a registry; its subdivide step then dispatches one level
 * after another, each reading the vertices of the level before, and leaves the final vertices and
 * indices in members for the test to examine. One test uses a cube with flat faces, where counts,
 * extent and area are known exactly. The other uses a single triangle with leaning normals, where
 * the lifted edge point can be worked out by hand.
 */
#include "zvdx/kernels/subdivision_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/displacement_grid.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

// Points in the triangular grid of one base triangle whose edges are cut into 2^level segments: 3
// at level 0, 6 at level 1, 15 at level 2.
uint32_t points(int level) { return uint32_t(gridPoints(uint64_t(1) << level)); }

// The unit cube [-1, 1]^3 as 12 triangles over 8 bare positions.
struct Cube {
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;
  Cube() {
    // The bits of i choose the signs of x, y and z in that order, so vertex 5 (binary 101) is (1,
    // -1, 1). The triangle list relies on this numbering.
    for (int i = 0; i < 8; ++i)
      vertices.insert(vertices.end(), {i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f});
    triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  }
};

class SubdivisionKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerSubdivisionKernels(m_registry);
    m_kernel = m_registry.findCompute(kSubdivisionKernelName);
    ASSERT_NE(m_kernel, nullptr);
  }
  template <class T>
  static ResourceView raw(std::vector<T>& v) {
    // Sizes assume four-byte elements. The view refers to the vector's own storage, so the vector
    // must not be resized between binding and dispatch.
    return bufferView(reinterpret_cast<std::byte*>(v.data()), v.size() * 4, 4, Format::Unknown, true);
  }

  // Levels 1..n as the BLAS records them, alternating two vertex buffers.
  void subdivide(std::vector<float>& base, std::vector<uint32_t>& triangles, uint32_t stride, uint32_t w,
                 uint32_t uvOffset, int n) {
    const uint32_t T = uint32_t(triangles.size() / 3);
    std::vector<float> levels[2];
    indices.assign(size_t(T) << (2 * n), 0);
    // Room for three indices in each of T x 4^n triangles: 12 triangles at n = 2 give 192
    // triangles and 576 indices. The part added here starts at ~0u, so an entry left unwritten
    // there fails the range check.
    indices.resize(indices.size() * 3, ~0u);
    for (int k = 1; k <= n; ++k) {
      // The buffer is chosen counting back from the last level, so level n always ends in
      // levels[0]. For n = 3 the outputs are 0, 1, 0, and each level reads the one it does not
      // write.
      std::vector<float>& out = levels[(n - k) % 2];
      std::vector<float>& previous = levels[(n - k + 1) % 2];
      // NaN marks vertices the kernel never wrote: they fail the comparisons in the tests instead
      // of passing as zeros.
      out.assign(size_t(T) * points(k) * w, NAN);
      FixedBindings b;
      const uint32_t last = k == n;
      // The last level is dispatched twice, as pass 0 and then pass 1, over the same buffers;
      // earlier levels need pass 0 alone. The index buffer is bound for the last level only.
      for (uint32_t pass = 0; pass < (last ? 2u : 1u); ++pass) {
        const uint32_t c[9] = {T, uint32_t(k - 1), last, pass, points(k - 1), points(k), stride, w, uvOffset};
        b.setConstants(0, 0, c, sizeof c);
        b.setShaderResource(1, 0, raw(base));
        b.setShaderResource(2, 0, raw(triangles));
        // Level 1 starts from the base mesh and has no previous level to bind.
        if (k > 1) b.setShaderResource(4, 0, raw(previous));
        if (last) b.setUnorderedAccess(5, 0, raw(indices));
        b.setUnorderedAccess(6, 0, raw(out));
        // Rounds up to whole groups of 64, so 12 triangles take one group and 65 would take two.
        dispatchCompute(d3d12::deviceExecutor(), *m_kernel, b, (T + 63) / 64, 1, 1);
      }
    }
    vertices = levels[0];
  }

  std::vector<float> vertices;
  std::vector<uint32_t> indices;

 private:
  KernelRegistry m_registry;
  const ComputeKernel* m_kernel = nullptr;
};

TEST_F(SubdivisionKernelTest, SubdividedCubeKeepsItsCountsAndItsFlatFaces) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Cube cube;
    subdivide(cube.vertices, cube.triangles, 3, 4, 0, n);
    const uint32_t P = (1u << n) + 1, expectedPoints = P * (P + 1) / 2;  // (2^n+1)(2^n+2)/2
    ASSERT_EQ(vertices.size(), 12u * expectedPoints * 4);
    // Points are not shared between base triangles, so both counts are simply 12 times those of
    // one triangle: at n = 1, 72 vertices and 48 triangles.
    ASSERT_EQ(indices.size(), 12u * (1u << (2 * n)) * 3);  // 4^n per base triangle
    for (size_t v = 0; v < vertices.size() / 4; ++v) {
      const float* p = &vertices[4 * v];
      // The largest absolute coordinate is 1 exactly on the cube's surface, so one number tests
      // all six faces.
      const float m = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
      ASSERT_NEAR(m, 1.0f, 1e-5f) << "vertex " << v << " left the cube";
    }
    double area = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
      ASSERT_LT(indices[t], 12 * expectedPoints);
      ASSERT_LT(indices[t + 1], 12 * expectedPoints);
      ASSERT_LT(indices[t + 2], 12 * expectedPoints);
      const float *a = &vertices[4 * indices[t]], *b = &vertices[4 * indices[t + 1]],
                  *c = &vertices[4 * indices[t + 2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                   w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2],
                   z = u[0] * w[1] - u[1] * w[0];
      area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    // Six faces of 2 x 2 make 24. A missing, repeated or collapsed triangle would change the sum
    // even when its indices are in range.
    EXPECT_NEAR(area, 24.0, 1e-3);
  }
}

TEST_F(SubdivisionKernelTest, CurvedNormalsBulgeEdgesAndUVsInterpolate) {
  // One triangle whose corner normals lean outwards, with a UV after the
  // normal (six floats and then u, v: stride 8, UV at 6).
  const float s = std::sqrt(0.5f);
  std::vector<float> base = {0, 0, 0, -s, 0, s, 0, 0,   // corner 0
                             2, 0, 0, s,  0, s, 1, 0,   // corner 1
                             0, 2, 0, 0,  0, 1, 0, 1};  // corner 2
  std::vector<uint32_t> tri = {0, 1, 2};
  subdivide(base, tri, 8, 6, 6, 1);
  ASSERT_EQ(vertices.size(), 6u * 6);
  // Point (1, 0) halfway along edge 0-1: lifted by the edge's cubic.
  const float* m = &vertices[6 * gridIndex(2, 1, 0)];
  EXPECT_NEAR(m[0], 1.0f, 1e-6f);
  // The cubic with control points (1/3, 0, 1/3) and (5/3, 0, 1/3) at t = 1/2.
  EXPECT_NEAR(m[2], 0.25f, 1e-5f);
  // The UV sits in the last two of the six output floats and is interpolated linearly, so u is
  // halfway between 0 and 1 even though the position is lifted.
  EXPECT_NEAR(m[4], 0.5f, 1e-6f);
  EXPECT_NEAR(m[5], 0.0f, 1e-6f);
  // Corners stay where they were.
  const float* c1 = &vertices[6 * gridIndex(2, 2, 0)];
  EXPECT_EQ(c1[0], 2.0f);
  EXPECT_EQ(c1[2], 0.0f);
}

}  // namespace
}  // namespace zvdx::kernels
