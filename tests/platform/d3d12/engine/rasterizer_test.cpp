/*
 * Draws small scenes through the rasterizer and reads the target surfaces back pixel by pixel. A
 * Scene holds the pipeline, bindings, draw state and vertices; a test changes what it needs, adds
 * shapes in pixel coordinates and calls draw, which binds the vertices and runs the rasterizer
 * kept for that executor. Coverage tests sum ones in a float target, while others compare colours,
 * depths or integer ids with expected values. The draw state points into the surfaces, so they
 * must stay alive until the draw is done.
 */
#include "platform/d3d12/engine/rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine_test_support.h"
#include "platform/d3d12/engine/fixed_bindings.h"

namespace {

using namespace enginetest;

// Attribute 0 is the position and attribute 1 holds the four varyings, in the order of the input
// layout that Scene sets up.
void passVertex(const VertexInput& in, const KernelContext&, VertexOutput& out) {
  out.position = in.attributes[0];
  for (int i = 0; i < 4; ++i) out.varyings[i] = in.attributes[1][i];
}
const VertexKernel kPassVertex{"test.passVertex", 4, 0, 0, nullptr, &passVertex};
// The mask 0xF makes all four varyings flat. The function is the same as above, so the two kernels
// differ in interpolation alone.
const VertexKernel kFlatVertex{"test.flatVertex", 4, 0xF, 0, nullptr, &passVertex};

bool colorPixel(const PixelInput& in, const KernelContext&, PixelOutput& out) {
  // Every slot gets the colour, bound or not, so the same kernel serves draws with one target and
  // with eight.
  for (int t = 0; t < kMaxRenderTargets; ++t)
    out.color[t] = {in.varyings[0], in.varyings[1], in.varyings[2], in.varyings[3]};
  return true;
}
const PixelKernel kColorPixel{"test.colorPixel", 0, nullptr, &colorPixel};

bool onePixel(const PixelInput&, const KernelContext&, PixelOutput& out) {
  out.color[0] = {1, 1, 1, 1};
  return true;
}
const PixelKernel kOnePixel{"test.onePixel", 0, nullptr, &onePixel};
// The same by spans: the rasteriser takes the span function where it can.
void oneSpan(const PixelSpan& span, const KernelContext&, PixelOutput* out, bool*) {
  // out is indexed from the start of the span and not by pixel column, and x1 is one past the last
  // pixel.
  for (int32_t x = span.x0; x < span.x1; ++x) out[x - span.x0].color[0] = {1, 1, 1, 1};
}
// Carries both functions, which must agree, since the rasterizer decides which one runs.
const PixelKernel kOneSpan{"test.oneSpan", 0, nullptr, &onePixel, &oneSpan};

// The flat varyings carry integers as floats; the target is R32_UINT.
bool idPixel(const PixelInput& in, const KernelContext&, PixelOutput& out) {
  // Puts the varying, the primitive id and the facing flag in x, y and z, so a four-channel
  // integer target shows all three and a one-channel target just the varying. The varying must fit
  // a uint32_t, because the conversion is undefined otherwise.
  out.setUint(0, uint32_t(in.varyings[0]), in.primitiveId, in.frontFacing ? 1u : 0u);
  return true;
}
const PixelKernel kIdPixel{"test.idPixel", 0, nullptr, &idPixel};

// Discards pixels left of a threshold read from b0 once per draw.
struct DiscardState {
  // In target pixels, and compared with the pixel centre: at 4.0, pixel 3 (centre 3.5) is dropped
  // and pixel 4 (centre 4.5) is kept.
  float threshold;
};
// Fills the state block whose size the kernel descriptor gives. discardPixel reads the same block,
// so both must agree on its type.
void discardSetup(const BindingContext& b, void* state) {
  static_cast<DiscardState*>(state)->threshold = b.constants(0, 0).load<float>(0);
}
bool discardPixel(const PixelInput& in, const KernelContext& c, PixelOutput& out) {
  out.color[0] = {1, 1, 1, 1};
  // False discards the pixel. Its colour has been set by then and must still not reach the target.
  return in.position.x >= c.stateAs<DiscardState>().threshold;
}
const PixelKernel kDiscardPixel{"test.discardPixel", sizeof(DiscardState), &discardSetup, &discardPixel};

// All that one draw needs, with culling and depth testing off, so that a test turns on just what
// it checks. The draw state points at the pipeline and bindings of the same object: a Scene that
// was moved would still refer to the old one, so keep it where it was built.
struct Scene {
  Scene(uint32_t w, uint32_t h) : width(w), height(h) {
    pipeline.vertexKernel = &kPassVertex;
    pipeline.pixelKernel = &kColorPixel;
    // Both attributes come from slot 0. The second starts at byte 16, behind the four position
    // floats, which must match the layout of Vertex.
    pipeline.inputLayout[0] = {0, 0, Format::R32G32B32A32Float};
    pipeline.inputLayout[1] = {0, 16, Format::R32G32B32A32Float};
    pipeline.inputCount = 2;
    pipeline.rasterizer.cullMode = CullMode::None;
    pipeline.depth.depthEnable = false;
    state.pipeline = &pipeline;
    state.bindings = &bindings;
    state.viewport = {0, 0, float(w), float(h), 0, 1};
    state.scissor = {0, 0, int32_t(w), int32_t(h)};
  }
  void target(uint32_t slot, Surface& s) {
    state.renderTargets[slot] = s.target();
    // The count reaches to the highest slot in use, so slots can be bound in any order: slot 1
    // alone already gives a count of 2.
    state.renderTargetCount = std::max(state.renderTargetCount, slot + 1);
  }
  // Additive blending of ones into an R32_FLOAT target: every value is a coverage count.
  void counting(Surface& s, bool spans = false) {
    target(0, s);
    pipeline.pixelKernel = spans ? &kOneSpan : &kOnePixel;
    // With both factors at one, a write adds 1 to the stored value. A Surface starts zeroed, so a
    // missed pixel reads 0 and one drawn twice reads 2.
    pipeline.blend[0].blendEnable = true;
    pipeline.blend[0].srcBlend = Blend::One;
    pipeline.blend[0].destBlend = Blend::One;
  }
  // Called right before a draw and not when shapes are added, because a growing vector can move
  // its storage and leave an older pointer dangling.
  void bindVertices() {
    state.vertexBuffers[0] = {reinterpret_cast<const std::byte*>(vertices.data()),
                              vertices.size() * sizeof(Vertex), sizeof(Vertex)};
  }
  // One rasterizer per executor, kept across draws as a command queue keeps its own.
  Rasterizer& rasterizer(const Executor& executor) {
    // Executors are told apart by address, which works because the shared ones are static objects.
    if (!m_rasterizer || m_executor != &executor) {
      m_rasterizer = std::make_unique<Rasterizer>(executor);
      m_executor = &executor;
    }
    return *m_rasterizer;
  }
  // Draws all vertices in order, without indices. The error text is stored after success as well
  // as failure, so it belongs to the latest call of this method.
  bool draw(const Executor& executor = pooled(), uint32_t instances = 1) {
    bindVertices();
    Rasterizer& r = rasterizer(executor);
    const bool ok = r.drawInstanced(state, uint32_t(vertices.size()), instances, 0, 0);
    error = r.lastError();
    return ok;
  }
  // 32-bit indices, or 16-bit ones made from them.
  bool drawIndexed(const Executor& executor, uint32_t count, int32_t baseVertex, uint32_t instances = 1,
                   bool sixteenBit = false) {
    bindVertices();
    // Narrowing to 16 bits keeps the meaning only for indices below 65536. The copy is made for
    // 32-bit draws too, but bound only for 16-bit ones.
    shortIndices.assign(indices.begin(), indices.end());
    if (sixteenBit)
      state.indexBuffer = {reinterpret_cast<const std::byte*>(shortIndices.data()), shortIndices.size() * 2,
                           Format::R16Uint};
    else
      state.indexBuffer = {reinterpret_cast<const std::byte*>(indices.data()), indices.size() * 4,
                           Format::R32Uint};
    // Unlike draw, this leaves the error member as it was.
    return rasterizer(executor).drawIndexedInstanced(state, count, instances, 0, baseVertex, 0);
  }
  // A rectangle in pixel coordinates as two clockwise triangles.
  void rect(float x0, float y0, float x1, float y1, float z = 0.5f, Float4 c = {1, 1, 1, 1}) {
    // The corners are a at the top left, b at the top right, d at the bottom left and e at the
    // bottom right. Pixel rows count downwards, and ndcY turns them over.
    const Vertex a = vertex(ndcX(x0, width), ndcY(y0, height), z, 1, c);
    const Vertex b = vertex(ndcX(x1, width), ndcY(y0, height), z, 1, c);
    const Vertex d = vertex(ndcX(x0, width), ndcY(y1, height), z, 1, c);
    const Vertex e = vertex(ndcX(x1, width), ndcY(y1, height), z, 1, c);
    // The triangles share the diagonal from a to e. Both run clockwise on screen, so they are
    // front faces unless frontCounterClockwise is set.
    vertices.insert(vertices.end(), {a, b, e, a, e, d});
  }
  void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float z = 0.5f,
                Float4 c = {1, 1, 1, 1}) {
    // The corners keep the caller's order, so the caller decides the winding. Calls add to the
    // vertices already there until a test clears them.
    vertices.push_back(vertex(ndcX(x0, width), ndcY(y0, height), z, 1, c));
    vertices.push_back(vertex(ndcX(x1, width), ndcY(y1, height), z, 1, c));
    vertices.push_back(vertex(ndcX(x2, width), ndcY(y2, height), z, 1, c));
  }

  uint32_t width, height;
  GraphicsPipeline pipeline;
  FixedBindings bindings;
  DrawState state;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<uint16_t> shortIndices;
  std::string error;

 private:
  std::unique_ptr<Rasterizer> m_rasterizer;
  const Executor* m_executor = nullptr;
};

// Compares exactly, which is sound here because small whole counts have exact float values. Five
// differing pixels are described and the rest are just counted, so a broken fill does not flood
// the log.
void expectCounts(Surface& s, const std::function<float(uint32_t, uint32_t)>& expected) {
  int wrong = 0;
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x) {
      if (s.red(x, y) != expected(x, y) && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << s.red(x, y) << ", expected "
                      << expected(x, y);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// --- coverage and fill rule ---

// On the pool and inline, shaded per pixel and by spans.
class RasterCoverage : public testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  // The first parameter picks the executor, the second the shading path.
  const Executor& executor() { return std::get<0>(GetParam()) ? pooled() : inlineOnly(); }
  bool spans() const { return std::get<1>(GetParam()); }
};

TEST_P(RasterCoverage, Rasterizer_FullScreenQuadWritesEveryPixelOnce) {
  // Odd sizes: the diagonal is not at 45 degrees and tiles are partial.
  for (auto [w, h] : {std::pair{67u, 45u}, {200u, 131u}, {1u, 1u}}) {
    Surface count(Format::R32Float, w, h);
    Scene scene(w, h);
    scene.counting(count, spans());
    // The pixels along the shared diagonal are the ones at risk: without a consistent fill rule
    // they would read 0 or 2.
    scene.rect(0, 0, float(w), float(h));
    ASSERT_TRUE(scene.draw(executor()));
    expectCounts(count, [](uint32_t, uint32_t) { return 1.0f; });
  }
}

TEST_P(RasterCoverage, Rasterizer_SharedEdgesOfAMeshCoverEachPixelOnce) {
  // A jittered grid whose vertices include exact pixel centres and sub-pixel
  // positions: shared edges pass through centres, where only the top-left
  // rule decides.
  const uint32_t w = 96, h = 80, n = 8;
  Surface count(Format::R32Float, w, h);
  Scene scene(w, h);
  scene.counting(count, spans());
  std::vector<std::pair<float, float>> grid;
  // A fixed seed repeats the same mesh from run to run, so a failing pixel can be found again.
  uint32_t seed = 12345;
  // A linear congruential step that wraps in 32 bits. The low bits of such a sequence repeat after
  // few steps, so the lowest eight are shifted out.
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      float x = float(i) * w / n, y = float(j) * h / n;
      // Nodes on the left and right border keep their x, and those on the top and bottom keep
      // their y, so the mesh still ends exactly at the target's edges. Inner nodes move by -4 to
      // just under 5 pixels while the spacing is 12 by 10, so neighbours in a row or column never
      // change places.
      if (i > 0 && i < n)
        x += float(int(next() % 9) - 4) + ((next() & 1) ? 0.5f : float(next() % 256) / 256.0f);
      if (j > 0 && j < n)
        y += float(int(next() % 9) - 4) + ((next() & 1) ? 0.5f : float(next() % 256) / 256.0f);
      grid.push_back({x, y});
    }
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const auto& a = grid[j * (n + 1) + i];
      const auto& b = grid[j * (n + 1) + i + 1];
      const auto& c = grid[(j + 1) * (n + 1) + i];
      const auto& d = grid[(j + 1) * (n + 1) + i + 1];
      // Alternate the diagonal and the winding.
      if ((i + j) % 2) {
        // Odd cells are cut from a to d, and their second triangle runs counter-clockwise. Culling
        // is off, so it must be filled too, and the shared edge has to come out the same whichever
        // way it is walked.
        scene.triangle(a.first, a.second, b.first, b.second, d.first, d.second);
        scene.triangle(a.first, a.second, c.first, c.second, d.first, d.second);
      } else {
        // Even cells are cut from b to c, with both triangles clockwise.
        scene.triangle(a.first, a.second, b.first, b.second, c.first, c.second);
        scene.triangle(b.first, b.second, d.first, d.second, c.first, c.second);
      }
    }
  }
  ASSERT_TRUE(scene.draw(executor()));
  expectCounts(count, [](uint32_t, uint32_t) { return 1.0f; });
}

TEST_P(RasterCoverage, Rasterizer_TriangleFanCoversEachPixelOnce) {
  const uint32_t w = 64, h = 64;
  Surface count(Format::R32Float, w, h);
  Scene scene(w, h);
  scene.counting(count, spans());
  // 24 spokes from a centre on a pixel centre out to a square's border.
  const float cx = 32.5f, cy = 31.5f;
  std::vector<std::pair<float, float>> rim;
  // Six points on each side, clockwise on screen. A side stops short of its last corner, because
  // the next side begins there.
  for (int i = 0; i < 6; ++i) rim.push_back({i * 64.0f / 6, 0});
  for (int i = 0; i < 6; ++i) rim.push_back({64, i * 64.0f / 6});
  for (int i = 0; i < 6; ++i) rim.push_back({64 - i * 64.0f / 6, 64});
  for (int i = 0; i < 6; ++i) rim.push_back({0, 64 - i * 64.0f / 6});
  for (size_t i = 0; i < rim.size(); ++i) {
    const auto& a = rim[i];
    // The modulo joins the last rim point to the first and closes the fan.
    const auto& b = rim[(i + 1) % rim.size()];
    scene.triangle(cx, cy, a.first, a.second, b.first, b.second);
  }
  ASSERT_TRUE(scene.draw(executor()));
  // All 24 triangles meet at the centre of pixel (32, 31), and exactly one of them may take it.
  expectCounts(count, [](uint32_t, uint32_t) { return 1.0f; });
}

TEST_P(RasterCoverage, Rasterizer_TriangleBeyondTheGuardBandStillFillsExactly) {
  const uint32_t w = 50, h = 40;
  Surface count(Format::R32Float, w, h);
  Scene scene(w, h);
  scene.counting(count, spans());
  // One triangle reaching far past the guard band on three sides.
  scene.vertices = {vertex(-5000, -5000), vertex(-5000, 20000), vertex(20000, -5000)};
  // The long edge is the line x + y = 15000 in clip space, far from the view, which spans -1 to 1.
  // The triangle therefore covers every pixel, and if clipping cuts it into pieces, the seams
  // between them must not show.
  ASSERT_TRUE(scene.draw(executor()));
  expectCounts(count, [](uint32_t, uint32_t) { return 1.0f; });
}

// Runs all four combinations under names such as PoolSpans. GoogleTest pairs tests with
// instantiations when the run starts, so a TEST_P further down joins the suite too.
INSTANTIATE_TEST_SUITE_P(PoolAndInline, RasterCoverage, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Pool" : "Inline") +
                                  (std::get<1>(info.param) ? "Spans" : "Pixels");
                         });

TEST_P(RasterCoverage, Rasterizer_PixelCentresDecideCoverage) {
  // Edges through centres: the left edge at 2.5 takes pixel 2, the right
  // edge at 6.5 leaves pixel 6 out; from 2.4 to 6.6 both are in.
  Surface count(Format::R32Float, 10, 3);
  Scene scene(10, 3);
  scene.counting(count, spans());
  scene.rect(2.5f, 0, 6.5f, 1);
  // In this row the centres from 2.5 to 6.5 lie strictly inside, which makes five pixels where the
  // first row has four. No rectangle reaches the third row.
  scene.rect(2.4f, 1, 6.6f, 2);
  ASSERT_TRUE(scene.draw(executor()));
  for (uint32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(count.red(x, 0), (x >= 2 && x <= 5) ? 1.0f : 0.0f) << x;
    EXPECT_EQ(count.red(x, 1), (x >= 2 && x <= 6) ? 1.0f : 0.0f) << x;
    EXPECT_EQ(count.red(x, 2), 0.0f);
  }
}

// Targets that spanTexels writes, and those the span and the codecs write.
bool texelsPixel(const PixelInput&, const KernelContext&, PixelOutput& out) {
  // The pixel and the span function give the same grey, so a test can tell the direct path from
  // these two by its column numbers.
  out.color[0] = {0.5f, 0.5f, 0.5f, 0.5f};
  return true;
}
void texelsSpan(const PixelSpan& span, const KernelContext&, PixelOutput* out, bool*) {
  for (int32_t x = span.x0; x < span.x1; ++x) out[x - span.x0].color[0] = {0.5f, 0.5f, 0.5f, 0.5f};
}
// Writes the texel's column as bytes, so that the row position shows too.
bool texelsDirect(const PixelSpan& span, const KernelContext&, Format format, std::byte* texels) {
  // False means that nothing was written, so the caller has to shade the span and encode it
  // instead.
  if (format != Format::R8G8B8A8Unorm) return false;
  for (int32_t x = span.x0; x < span.x1; ++x)
    for (int c = 0; c < 4; ++c) texels[4 * (x - span.x0) + c] = std::byte(x);
  // True tells the caller that the texels are final. The columns must stay below 256 to fit a
  // byte, and the test's target is 150 wide.
  return true;
}
const PixelKernel kTexelsPixel{"test.texelsPixel", 0, nullptr, &texelsPixel, &texelsSpan, &texelsDirect};

TEST(Rasterizer, Rasterizer_SpanTexelsWriteTheOnlyUnblendedTargetTheyAccept) {
  struct Case {
    const char* what;
    Format format;
    // Each flag adds one thing that keeps the direct function from being used.
    bool blend, second, depth;
    // True if the column numbers are expected, false if the grey is.
    bool direct;
  };
  const Case cases[] = {
      {"one RGBA8 target", Format::R8G8B8A8Unorm, false, false, false, true},
      {"blending", Format::R8G8B8A8Unorm, true, false, false, false},
      {"a second target", Format::R8G8B8A8Unorm, false, true, false, false},
      {"depth testing", Format::R8G8B8A8Unorm, false, false, true, false},
      {"a format it refuses", Format::R16G16B16A16Float, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t w = 150, h = 70;  // rows longer than one span
    Surface target(c.format, w, h), other(c.format, w, h), depth(Format::D32Float, w, h);
    Scene scene(w, h);
    scene.pipeline.pixelKernel = &kTexelsPixel;
    scene.target(0, target);
    if (c.second) scene.target(1, other);
    // One and Zero make the blended colour equal to the source, so grey stays the right answer. It
    // is the enabled blending itself that must rule out the direct path.
    scene.pipeline.blend[0].blendEnable = c.blend;
    scene.pipeline.blend[0].srcBlend = Blend::One;
    scene.pipeline.blend[0].destBlend = Blend::Zero;
    if (c.depth) {
      depth.fill({1, 0, 0, 0});
      scene.state.depthStencil = depth.target();
      scene.pipeline.depth.depthEnable = true;
      // Lets every pixel pass, so that the depth test changes the path taken and not the picture.
      scene.pipeline.depth.depthFunc = ComparisonFunc::Always;
    }
    scene.rect(10, 5, 140, 60);
    ASSERT_TRUE(scene.draw());
    // The expected grey goes through the codec as well, since an RGBA8 target stores 0.5 as
    // 128/255.
    std::byte texel[16];
    encodeTexel(c.format, {0.5f, 0.5f, 0.5f, 0.5f}, texel);
    const Float4 shaded = decodeTexel(c.format, texel);
    int wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const bool inside = x >= 10 && x < 140 && y >= 5 && y < 60;
        // Pixels outside the rectangle keep the zeros of a new surface, which catches spans that
        // start too early or run too far.
        const Float4 expected = !inside    ? Float4{0, 0, 0, 0}
                                : c.direct ? Float4{x / 255.0f, x / 255.0f, x / 255.0f, x / 255.0f}
                                           : shaded;
        const Float4 got = target.texel(x, y);
        if ((got.x != expected.x || got.w != expected.w) && ++wrong <= 3)
          ADD_FAILURE() << "(" << x << ", " << y << "): " << got.x << ", expected " << expected.x;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// --- culling ---

struct CullCase {
  CullMode mode;
  bool frontCounterClockwise;
  bool clockwise;  // on screen
  bool drawn;
};

TEST(Rasterizer, Rasterizer_CullsByWindingAndMode) {
  // With mode Back and the flag off, the clockwise triangle is the front face and stays. Setting
  // frontCounterClockwise swaps front and back, so the other one stays.
  const CullCase cases[] = {
      {CullMode::Back, false, true, true},   {CullMode::Back, false, false, false},
      {CullMode::Back, true, true, false},   {CullMode::Back, true, false, true},
      {CullMode::Front, false, true, false}, {CullMode::Front, false, false, true},
      {CullMode::None, false, true, true},   {CullMode::None, false, false, true},
  };
  for (const CullCase& c : cases) {
    Surface ids(Format::R32Uint, 16, 16);
    Scene scene(16, 16);
    scene.target(0, ids);
    scene.pipeline.pixelKernel = &kIdPixel;
    scene.pipeline.rasterizer.cullMode = c.mode;
    scene.pipeline.rasterizer.frontCounterClockwise = c.frontCounterClockwise;
    // Both orders cover the same corner above the diagonal from (16, 0) to (0, 16), so pixel (2,
    // 2) lies inside either way and only the winding differs.
    if (c.clockwise)
      scene.triangle(0, 0, 16, 0, 0, 16);
    else
      scene.triangle(0, 0, 0, 16, 16, 0);
    ASSERT_TRUE(scene.draw());
    // The triangle's default varying is 1, which idPixel writes as an integer, so a zero word
    // means that nothing was drawn.
    EXPECT_EQ(ids.word(2, 2) != 0, c.drawn)
        << int(c.mode) << " " << c.frontCounterClockwise << " " << c.clockwise;
  }
}

TEST(Rasterizer, Rasterizer_ReportsFrontFacingAndPrimitiveIds) {
  Surface ids(Format::R32G32B32A32Uint, 8, 8);
  Scene scene(8, 8);
  scene.target(0, ids);
  scene.pipeline.pixelKernel = &kIdPixel;
  scene.triangle(0, 0, 8, 0, 0, 8);  // clockwise on screen: front facing
  scene.triangle(8, 0, 0, 8, 8, 8);  // counter-clockwise: back facing
  ASSERT_TRUE(scene.draw());
  // y holds the primitive id and z the facing flag. Ids count from 0 in the order of the vertices.
  EXPECT_EQ(float4ToBits(ids.texel(1, 1)).y, 0u);
  EXPECT_EQ(float4ToBits(ids.texel(1, 1)).z, 1u);
  EXPECT_EQ(float4ToBits(ids.texel(7, 7)).y, 1u);
  EXPECT_EQ(float4ToBits(ids.texel(7, 7)).z, 0u);
}

// --- depth ---

struct DepthCase {
  ComparisonFunc func;
  float second;  // depth of the second triangle; the first is at 0.5
  bool secondWins;
};

TEST(Rasterizer, Rasterizer_DepthTestByFunctionAndFormat) {
  const DepthCase cases[] = {
      {ComparisonFunc::Less, 0.25f, true},        {ComparisonFunc::Less, 0.75f, false},
      {ComparisonFunc::Less, 0.5f, false},        {ComparisonFunc::LessEqual, 0.5f, true},
      {ComparisonFunc::Greater, 0.75f, true},     {ComparisonFunc::Greater, 0.25f, false},
      {ComparisonFunc::GreaterEqual, 0.5f, true}, {ComparisonFunc::Equal, 0.5f, true},
      {ComparisonFunc::Equal, 0.25f, false},      {ComparisonFunc::NotEqual, 0.25f, true},
      {ComparisonFunc::Always, 0.75f, true},      {ComparisonFunc::Never, 0.25f, false},
  };
  for (Format depthFormat : {Format::D32Float, Format::D24UnormS8Uint, Format::D16Unorm}) {
    for (const DepthCase& c : cases) {
      Surface color(Format::R8G8B8A8Unorm, 8, 8);
      Surface depth(depthFormat, 8, 8);
      // Stencil bits of a D24S8 buffer must survive depth writes.
      depth.fill({1.0f, std::bit_cast<float>(0xabu), 0, 0});
      Scene scene(8, 8);
      scene.target(0, color);
      scene.state.depthStencil = depth.target();
      // The fields are depth test, depth write and function. Always stores 0.5 whatever the buffer
      // held, so the second draw meets a known depth.
      scene.pipeline.depth = {true, true, ComparisonFunc::Always};
      scene.rect(0, 0, 8, 8, 0.5f, {1, 0, 0, 1});
      ASSERT_TRUE(scene.draw());
      // Without this the second draw would repeat the first rectangle.
      scene.vertices.clear();
      scene.pipeline.depth.depthFunc = c.func;
      // Neither D16 nor D24 holds 0.5 exactly: D16 stores 32768/65535. The Equal case at 0.5
      // therefore passes only if the new depth is rounded like the stored one before the two are
      // compared.
      scene.rect(0, 0, 8, 8, c.second, {0, 1, 0, 1});
      ASSERT_TRUE(scene.draw());
      const Float4 px = color.texel(3, 3);
      EXPECT_EQ(px.y == 1.0f, c.secondWins)
          << uint32_t(depthFormat) << " func " << int(c.func) << " " << c.second;
      const float expectedDepth = c.secondWins ? c.second : 0.5f;
      // The tolerance is one step of the coarsest format, D16.
      EXPECT_NEAR(depth.texel(3, 3).x, expectedDepth, 1.0 / 65535) << uint32_t(depthFormat);
      if (depthFormat == Format::D24UnormS8Uint) {
        // Depth takes the low 24 bits of the word and stencil the top byte, so a depth write must
        // merge into the word and not replace it.
        EXPECT_EQ(depth.word(3, 3) >> 24, 0xabu);
      }
    }
  }
}

TEST(Rasterizer, Rasterizer_DepthKeepsTheNearerTriangleInEitherOrder) {
  for (bool nearFirst : {true, false}) {
    Surface color(Format::R8G8B8A8Unorm, 32, 32);
    Surface depth(Format::D32Float, 32, 32);
    depth.fill({1, 0, 0, 0});
    Scene scene(32, 32);
    scene.target(0, color);
    scene.state.depthStencil = depth.target();
    scene.pipeline.depth = {true, true, ComparisonFunc::Less};
    // Two crossing triangles: the near one is red, the far one green.
    auto nearTri = [&] { scene.triangle(0, 0, 32, 0, 0, 32, 0.2f, {1, 0, 0, 1}); };
    auto farTri = [&] { scene.triangle(0, 0, 32, 0, 32, 32, 0.8f, {0, 1, 0, 1}); };
    if (nearFirst)
      nearTri(), farTri();
    else
      farTri(), nearTri();
    // Both triangles go into one draw, so this checks the order of primitives inside a draw and
    // not that of two calls.
    ASSERT_TRUE(scene.draw());
    EXPECT_EQ(color.texel(10, 5).x, 1.0f);   // both cover it: the near one wins
    EXPECT_EQ(color.texel(30, 20).y, 1.0f);  // only the far one covers it
    // An exact comparison: all three corners have depth 0.2, and interpolating between equal
    // depths must give that same float back.
    EXPECT_EQ(depth.texel(10, 5).x, 0.2f);
  }
}

TEST(Rasterizer, Rasterizer_DepthWriteOffTestsWithoutWriting) {
  Surface color(Format::R8G8B8A8Unorm, 4, 4);
  Surface depth(Format::D32Float, 4, 4);
  depth.fill({0.6f, 0, 0, 0});
  Scene scene(4, 4);
  scene.target(0, color);
  scene.state.depthStencil = depth.target();
  // Testing is on and writing is off.
  scene.pipeline.depth = {true, false, ComparisonFunc::Less};
  scene.rect(0, 0, 4, 4, 0.5f, {1, 0, 0, 1});
  scene.rect(0, 0, 4, 4, 0.55f, {0, 1, 0, 1});  // still nearer than the unchanged 0.6
  ASSERT_TRUE(scene.draw());
  // Green proves that the second rectangle passed. Had the first one stored its depth, 0.55 < 0.5
  // would fail and the pixel would stay red.
  EXPECT_EQ(color.texel(1, 1).y, 1.0f);
  EXPECT_EQ(depth.texel(1, 1).x, 0.6f);
}

TEST(Rasterizer, Rasterizer_DiscardedPixelsWriteNeitherColourNorDepth) {
  Surface color(Format::R32Float, 8, 2);
  Surface depth(Format::D32Float, 8, 2);
  depth.fill({1, 0, 0, 0});
  Scene scene(8, 2);
  scene.target(0, color);
  scene.state.depthStencil = depth.target();
  scene.pipeline.depth = {true, true, ComparisonFunc::Less};
  scene.pipeline.pixelKernel = &kDiscardPixel;
  const float threshold = 4.0f;
  // Sets the four bytes that discardSetup loads from b0.
  scene.bindings.setConstants(0, 0, &threshold, sizeof threshold);
  scene.rect(0, 0, 8, 2, 0.25f);
  ASSERT_TRUE(scene.draw());
  for (uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(color.red(x, 0), x >= 4 ? 1.0f : 0.0f) << x;
    // If depth were written before the pixel kernel had its say, pixels 0 to 3 would hold 0.25 as
    // well.
    EXPECT_EQ(depth.red(x, 0), x >= 4 ? 0.25f : 1.0f) << x;
  }
}

// --- clipping ---

TEST(Rasterizer, Rasterizer_NearPlaneCutsWhereDepthTurnsNegative) {
  // Depth runs from -1 at the left edge to +1 at the right (w = 1): with
  // depth clipping only the right half is drawn; without it all of it is,
  // with depth clamped to the viewport range.
  for (bool depthClip : {true, false}) {
    Surface color(Format::R32Float, 40, 4);
    Surface depth(Format::D32Float, 40, 4);
    depth.fill({1, 0, 0, 0});
    Scene scene(40, 4);
    scene.target(0, color);
    scene.state.depthStencil = depth.target();
    // Always keeps the depth test from rejecting a pixel, so that clipping alone decides what is
    // missing.
    scene.pipeline.depth = {true, true, ComparisonFunc::Always};
    scene.pipeline.rasterizer.depthClipEnable = depthClip;
    const Float4 one{1, 1, 1, 1};
    // Each corner has z equal to x and w = 1, so depth crosses zero in the middle of the target.
    scene.vertices = {vertex(-1, 1, -1, 1, one), vertex(1, 1, 1, 1, one),  vertex(1, -1, 1, 1, one),
                      vertex(-1, 1, -1, 1, one), vertex(1, -1, 1, 1, one), vertex(-1, -1, -1, 1, one)};
    ASSERT_TRUE(scene.draw());
    for (uint32_t x = 0; x < 40; ++x) {
      // Depth 0 falls on pixel coordinate 20, and the first centre to its right is 20.5, in pixel
      // 20.
      const bool drawn = !depthClip || x >= 20;
      EXPECT_EQ(color.red(x, 2), drawn ? 1.0f : 0.0f) << x << " clip " << depthClip;
      // The depth here is negative, and the viewport's range of 0 to 1 clamps it to 0.
      if (!depthClip && x < 20) {
        EXPECT_EQ(depth.red(x, 2), 0.0f) << x;
      }
    }
  }
}

TEST(Rasterizer, Rasterizer_GroundPlaneReachingBehindTheEyeFillsBelowTheHorizon) {
  // Eye at height 1 looking along +z with a 90-degree field of view; the
  // ground y = 0 spans z from -100 (behind the eye) to 100.
  const uint32_t w = 64, h = 64;
  Surface color(Format::R32Float, w, h);
  Scene scene(w, h);
  scene.counting(color);
  const float n = 0.1f, f = 1000.0f;
  // The clip w is the distance along the view direction, so points behind the eye get a negative
  // w. Dividing by it would mirror them onto the screen, so the triangles have to be clipped
  // before the division.
  auto project = [&](float x, float y, float z) {
    // Row-vector perspective for depth in [0, 1]: clip = (x, y - 1, z f / (f - n) - n f / (f - n), z).
    return vertex(x, y - 1.0f, z * f / (f - n) - n * f / (f - n), z);
  };
  const Vertex a = project(-100, 0, -100), b = project(100, 0, -100), c = project(100, 0, 100),
               d = project(-100, 0, 100);
  // Two triangles that each have a corner in front of the eye and one behind it, so both need
  // clipping.
  scene.vertices = {a, d, c, a, c, b};
  ASSERT_TRUE(scene.draw());
  for (uint32_t y = 0; y < h; ++y) {
    // Rows whose centre lies below the horizon by more than the far edge's angle are ground.
    const float ndc = ndcY(float(y) + 0.5f, h);
    // The far edge projects to -1 / 100 = -0.01. Rows between -0.02 and 0 are left open, marked by
    // -1, and need only not be drawn twice. With 64 rows that is row 32, whose centre is at
    // -0.0156.
    const float expected = ndc < -0.02f ? 1.0f : (ndc > 0.0f ? 0.0f : -1.0f);
    for (uint32_t x = 0; x < w; ++x) {
      if (expected >= 0.0f)
        EXPECT_EQ(color.red(x, y), expected) << x << ", " << y;
      else
        EXPECT_LE(color.red(x, y), 1.0f);
    }
  }
}

// --- viewport and scissor ---

TEST(Rasterizer, Rasterizer_ScissorAndViewportLimitThePixels) {
  Surface count(Format::R32Float, 32, 24);
  Scene scene(32, 24);
  scene.counting(count);
  // The viewport is given as origin and size, the scissor as four edges. The viewport spans
  // columns 4 to 23 and rows 2 to 17, and the scissor moves the first row to 5.
  scene.state.viewport = {4, 2, 20, 16, 0, 1};
  scene.state.scissor = {0, 5, 30, 24};
  // A triangle much larger than the viewport, in its own coordinates.
  scene.vertices = {vertex(-3, -3), vertex(-3, 9), vertex(9, -3)};
  // The triangle spills over the viewport on all sides, so limiting it by the scissor alone would
  // also fill columns 0 to 3 and 24 to 29.
  ASSERT_TRUE(scene.draw());
  expectCounts(count, [](uint32_t x, uint32_t y) {
    const bool inViewport = x >= 4 && x < 24 && y >= 2 && y < 18;
    const bool inScissor = y >= 5;
    return inViewport && inScissor ? 1.0f : 0.0f;
  });

  Surface none(Format::R32Float, 8, 8);
  Scene empty(8, 8);
  empty.counting(none);
  // An empty scissor is a valid state: the draw must succeed and write nothing.
  empty.state.scissor = {0, 0, 0, 0};
  empty.rect(0, 0, 8, 8);
  EXPECT_TRUE(empty.draw());
  expectCounts(none, [](uint32_t, uint32_t) { return 0.0f; });
}

// --- interpolation ---

TEST(Rasterizer, Rasterizer_VaryingsArePerspectiveCorrect) {
  const uint32_t w = 48, h = 48;
  Surface out(Format::R32G32B32A32Float, w, h);
  Scene scene(w, h);
  scene.target(0, out);
  // Screen positions p, clip w values and a varying u per vertex.
  const float px[3] = {2, 46, 10}, py[3] = {3, 12, 45}, cw[3] = {1.0f, 4.0f, 2.0f}, u[3] = {0.0f, 1.0f, 0.5f};
  // Multiplying x, y and z by w cancels the later division, so the corners land on the chosen
  // screen positions at depth 0.5. The differing w values then show in the interpolation alone.
  for (int i = 0; i < 3; ++i)
    scene.vertices.push_back(
        vertex(ndcX(px[i], w) * cw[i], ndcY(py[i], h) * cw[i], 0.5f * cw[i], cw[i], {u[i], float(i), 0, 1}));
  ASSERT_TRUE(scene.draw());
  int checked = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double sx = x + 0.5, sy = y + 0.5;
      // Weights of the pixel centre from signed areas in screen space, with b1 belonging to corner
      // 1, b2 to corner 2 and b0 taking the rest up to 1.
      const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
      const double b1 = ((sx - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (sy - py[0])) / area;
      const double b2 = ((px[1] - px[0]) * (sy - py[0]) - (sx - px[0]) * (py[1] - py[0])) / area;
      const double b0 = 1 - b1 - b2;
      if (b0 < 0.01 || b1 < 0.01 || b2 < 0.01) continue;  // clear of the edges
      const double invW = b0 / cw[0] + b1 / cw[1] + b2 / cw[2];
      // u / w and 1 / w are linear on the screen, but u is not. Halfway between corners 0 and 1, u
      // is (0.5 * 1 / 4) / (0.5 / 1 + 0.5 / 4) = 0.125 / 0.625 = 0.2, where plain linear
      // interpolation would give 0.5.
      const double expected = (b0 * u[0] / cw[0] + b1 * u[1] / cw[1] + b2 * u[2] / cw[2]) / invW;
      EXPECT_NEAR(out.texel(x, y).x, expected, 2e-5) << x << ", " << y;
      EXPECT_NEAR(out.texel(x, y).w, 1.0, 1e-6);
      ++checked;
    }
  }
  // Keeps the test from passing because the edge margin skipped nearly everything. The triangle's
  // area is 888 pixels.
  EXPECT_GT(checked, 500);
}

TEST(Rasterizer, Rasterizer_FlatVaryingsComeFromTheFirstVertex) {
  Surface ids(Format::R32Uint, 16, 16);
  Scene scene(16, 16);
  scene.target(0, ids);
  scene.pipeline.vertexKernel = &kFlatVertex;
  scene.pipeline.pixelKernel = &kIdPixel;
  // Three different values, so taking another corner or mixing them gives a number other than 7.
  scene.vertices = {vertex(-1, 1, 0.5f, 1, {7, 0, 0, 0}), vertex(1, 1, 0.5f, 1, {9, 0, 0, 0}),
                    vertex(-1, -1, 0.5f, 1, {11, 0, 0, 0})};
  ASSERT_TRUE(scene.draw());
  // Stays inside the diagonal edge: centres with x + y = 15 lie exactly on it and are left to the
  // fill rule.
  for (uint32_t y = 0; y < 15; ++y)
    for (uint32_t x = 0; x + y < 15; ++x) ASSERT_EQ(ids.word(x, y), 7u) << x << ", " << y;
}

// --- blending, write masks and target formats ---

struct BlendCase {
  const char* name;
  Format format;
  BlendTargetState blend;
  // The target before the draw, the colour from the pixel kernel, and the target afterwards.
  Float4 destination, source, expected;
};

TEST(Rasterizer, Rasterizer_BlendsIntoTheTarget) {
  // The order is enable, then source factor, destination factor and operation for colour, the same
  // three for alpha, and the write mask. With source alpha 0.25 over blue, red is 0.25 * 255 =
  // 63.75, stored as 64, blue is 0.75 * 255 = 191.25, stored as 191, and alpha is 0.25 + 0.75 = 1.
  const BlendTargetState over{true,       Blend::SrcAlpha,    Blend::InvSrcAlpha, BlendOp::Add,
                              Blend::One, Blend::InvSrcAlpha, BlendOp::Add,       kColorWriteAll};
  const BlendTargetState add{true,       Blend::One, Blend::One,   BlendOp::Add,
                             Blend::One, Blend::One, BlendOp::Add, kColorWriteAll};
  // Blending is off and the mask has only the red bit, so red is replaced and the rest is kept.
  // The mask goes by channel and not by byte: in the BGRA case red is the third byte.
  const BlendTargetState maskRed{false,      Blend::One,  Blend::Zero,  BlendOp::Add,
                                 Blend::One, Blend::Zero, BlendOp::Add, 1};
  // Takes the source from the destination: blue becomes 1 - 2 = -1, which a float target keeps.
  // Alpha is the larger of 0.5 and 0.25.
  const BlendTargetState reverse{true,       Blend::One, Blend::One,   BlendOp::RevSubtract,
                                 Blend::One, Blend::One, BlendOp::Max, kColorWriteAll};
  const BlendCase cases[] = {
      {"over rgba8",
       Format::R8G8B8A8Unorm,
       over,
       {0, 0, 1, 1},
       {1, 0, 0, 0.25f},
       {64 / 255.f, 0, 191 / 255.f, 1}},
      {"over float", Format::R32G32B32A32Float, over, {0, 0, 1, 1}, {1, 0, 0, 0.25f}, {0.25f, 0, 0.75f, 1}},
      {"add half", Format::R16G16B16A16Float, add, {0.5f, 1, 2, 0}, {0.25f, 1, 2, 1}, {0.75f, 2, 4, 1}},
      {"add clamps unorm",
       Format::B8G8R8A8Unorm,
       add,
       {0.8f, 0.2f, 0, 0},
       {0.8f, 0.2f, 0, 0},
       {1, 0.4f, 0, 0}},
      {"mask red",
       Format::R8G8B8A8Unorm,
       maskRed,
       {0.2f, 0.4f, 0.6f, 0.8f},
       {1, 1, 1, 1},
       {1, 0.4f, 0.6f, 0.8f}},
      {"mask bgra",
       Format::B8G8R8A8Unorm,
       maskRed,
       {0.2f, 0.4f, 0.6f, 0.8f},
       {1, 1, 1, 1},
       {1, 0.4f, 0.6f, 0.8f}},
      {"reverse subtract, max alpha",
       Format::R32G32B32A32Float,
       reverse,
       {1, 1, 1, 0.5f},
       {0.25f, 0.5f, 2, 0.25f},
       {0.75f, 0.5f, -1, 0.5f}},
  };
  for (const BlendCase& c : cases) {
    Surface target(c.format, 4, 4);
    target.fill(c.destination);
    Scene scene(4, 4);
    scene.target(0, target);
    scene.pipeline.blend[0] = c.blend;
    scene.rect(0, 0, 4, 4, 0.5f, c.source);
    ASSERT_TRUE(scene.draw());
    // The tolerance below is one step of an eight-bit channel, because the destination is rounded
    // when it is filled and the result again when it is stored.
    const Float4 got = target.texel(2, 1);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], c.expected[i], 1.0 / 255 + 1e-6) << c.name << " channel " << i;
  }
}

TEST(Rasterizer, Rasterizer_SrgbTargetsBlendInLinearSpace) {
  Surface target(Format::R8G8B8A8UnormSrgb, 2, 2);
  target.fill({0, 0, 0, 1});
  Scene scene(2, 2);
  scene.target(0, target);
  scene.pipeline.blend[0] = {true,       Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add,
                             Blend::One, Blend::Zero,     BlendOp::Add,       kColorWriteAll};
  // Half-transparent white over black. Blending the stored codes instead of linear values would
  // end near 128, halfway between 0 and 255.
  scene.rect(0, 0, 2, 2, 0.5f, {1, 1, 1, 0.5f});
  ASSERT_TRUE(scene.draw());
  // Half of linear white is sRGB code 188.
  EXPECT_EQ(uint8_t(target.at(0, 0)[0]), 188);
}

TEST(Rasterizer, Rasterizer_WritesEveryTargetFormatOfEightTargets) {
  const Format formats[kMaxRenderTargets] = {
      Format::R8G8B8A8Unorm,     Format::R8G8B8A8UnormSrgb, Format::B8G8R8A8Unorm,  Format::R16G16B16A16Float,
      Format::R32G32B32A32Float, Format::R32Float,          Format::R11G11B10Float, Format::R10G10B10A2Unorm};
  std::vector<Surface> targets;
  for (Format f : formats) targets.emplace_back(f, 8, 8);
  Scene scene(8, 8);
  // Fills all the slots there are, so a mix-up of formats or slots shows in the comparison.
  for (uint32_t i = 0; i < kMaxRenderTargets; ++i) scene.target(i, targets[i]);
  const Float4 value{0.25f, 0.5f, 0.75f, 1.0f};
  scene.rect(0, 0, 8, 8, 0.5f, value);
  ASSERT_TRUE(scene.draw());
  for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
    std::byte expected[16] = {};
    // The expected bytes come from the same codec that is under the draw, so this checks that each
    // slot is written at the right place in its own format, and not the codec's numbers.
    encodeTexel(formats[i], value, expected);
    EXPECT_EQ(std::memcmp(targets[i].at(5, 6), expected, targets[i].bytes), 0) << uint32_t(formats[i]);
  }
}

TEST(Rasterizer, Rasterizer_IntegerTargetsTakeTheBits) {
  Surface ids(Format::R32Uint, 4, 4);
  Surface signedIds(Format::R32Sint, 4, 4);
  Scene scene(4, 4);
  scene.target(0, ids);
  scene.target(1, signedIds);
  // Flat varyings reach the pixel kernel unchanged, whereas interpolation would do arithmetic on
  // these bits as if they were a number and could alter them.
  scene.pipeline.vertexKernel = &kFlatVertex;
  scene.pipeline.pixelKernel = &kColorPixel;
  const Float4 bits = bitsToFloat4({0xdeadbeefu, 0, 0, 0});
  scene.rect(0, 0, 4, 4, 0.5f, bits);
  ASSERT_TRUE(scene.draw());
  EXPECT_EQ(ids.word(1, 1), 0xdeadbeefu);
  // The signed target stores the same pattern. Treated as an unsigned number it would be out of
  // range and be clamped.
  EXPECT_EQ(signedIds.word(1, 1), 0xdeadbeefu);
}

// --- lines ---

TEST(Rasterizer, Rasterizer_LinesLeaveOutTheirLastPixel) {
  Surface count(Format::R32Float, 16, 8);
  Scene scene(16, 8);
  scene.counting(count);
  scene.state.topology = PrimitiveTopology::LineList;
  auto at = [&](float x, float y) { return vertex(ndcX(x, 16), ndcY(y, 8)); };
  // The first line is eight pixels long. It leaves pixel 10, which holds its end point, to a line
  // that might start there.
  scene.vertices = {at(2.5f, 3.5f), at(10.5f, 3.5f),    // row 3, pixels 2..9
                    at(14.5f, 0.5f), at(14.5f, 6.5f)};  // column 14, rows 0..5
  ASSERT_TRUE(scene.draw());
  expectCounts(count, [](uint32_t x, uint32_t y) {
    if (y == 3 && x >= 2 && x <= 9) return 1.0f;
    if (x == 14 && y <= 5) return 1.0f;
    return 0.0f;
  });
}

TEST(Rasterizer, Rasterizer_ClosedLoopOfLinesDrawsEachCornerOnce) {
  Surface count(Format::R32Float, 32, 32);
  Scene scene(32, 32);
  scene.counting(count);
  scene.state.topology = PrimitiveTopology::LineList;
  auto at = [&](float x, float y) { return vertex(ndcX(x, 32), ndcY(y, 32)); };
  // A square and a diamond, corner to corner.
  const std::pair<float, float> loop[] = {{4.5f, 4.5f},  {27.5f, 4.5f},  {27.5f, 27.5f}, {4.5f, 27.5f},
                                          {16.5f, 8.5f}, {24.5f, 16.5f}, {16.5f, 24.5f}, {8.5f, 16.5f}};
  for (int shape = 0; shape < 2; ++shape) {
    for (int i = 0; i < 4; ++i) {
      const auto& a = loop[shape * 4 + i];
      // The index wraps within each group of four, so the last corner connects back to the first
      // of the same shape.
      const auto& b = loop[shape * 4 + (i + 1) % 4];
      scene.vertices.push_back(at(a.first, a.second));
      scene.vertices.push_back(at(b.first, b.second));
    }
  }
  ASSERT_TRUE(scene.draw());
  float total = 0, highest = 0;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) total += count.red(x, y), highest = std::max(highest, count.red(x, y));
  // No pixel above 1 means that corners are not drawn by both of their lines. The sum below rules
  // out the opposite error, pixels that no line draws.
  EXPECT_EQ(highest, 1.0f);
  // The square's sides are 27.5 - 4.5 = 23 pixels long, and each side of the diamond moves 8
  // columns and 8 rows, which counts as 8. The shapes do not touch, so the total is 92 + 32 = 124.
  EXPECT_EQ(total, 4 * 23 + 4 * 8);  // each segment draws its length in major-axis pixels
  EXPECT_EQ(count.red(4, 4), 1.0f);
  EXPECT_EQ(count.red(27, 27), 1.0f);
  EXPECT_EQ(count.red(20, 12), 1.0f);  // on the diamond's diagonal
}

// --- indexed and instanced draws ---

void offsetVertex(const VertexInput& in, const KernelContext&, VertexOutput& out) {
  out.position = in.attributes[0];
  // Added in clip space. The test's vertices have w = 1, so an offset of 1 moves the shape by half
  // the target's width, here 8 pixels.
  out.position.x += in.attributes[2].x;  // per-instance offset
  for (int i = 0; i < 4; ++i) out.varyings[i] = 1.0f;
}
const VertexKernel kOffsetVertex{"test.offsetVertex", 4, 0, 0, nullptr, &offsetVertex};

TEST(Rasterizer, Rasterizer_IndexedInstancedDrawUsesBaseVertexAndInstanceData) {
  for (bool sixteenBit : {false, true}) {
    Surface count(Format::R32Float, 16, 4);
    Scene scene(16, 4);
    scene.counting(count);
    scene.pipeline.vertexKernel = &kOffsetVertex;
    // Read from slot 1 at offset 0 and stepped once per instance, so all vertices of an instance
    // get the same offset.
    scene.pipeline.inputLayout[2] = {1, 0, Format::R32Float, true, 1};
    scene.pipeline.inputCount = 3;
    const float offsets[2] = {0.0f, 1.0f};  // the second instance half a screen to the right
    scene.state.vertexBuffers[1] = {reinterpret_cast<const std::byte*>(offsets), sizeof offsets, 4};
    // Two unused vertices first: the indices are relative to base vertex 2.
    scene.vertices = {vertex(5, 5),     vertex(5, 5),   vertex(-1, 1),
                      vertex(-0.5f, 1), vertex(-1, -1), vertex(-0.5f, -1)};
    // Index 0 plus base vertex 2 is the corner (-1, 1). The rectangle spans x from -1 to -0.5,
    // columns 0 to 3, and the second instance lands on columns 8 to 11.
    scene.indices = {0, 1, 3, 0, 3, 2};
    // Six indices, then base vertex 2, then two instances.
    ASSERT_TRUE(scene.drawIndexed(pooled(), 6, 2, 2, sixteenBit));
    expectCounts(count, [](uint32_t x, uint32_t) { return (x < 4 || (x >= 8 && x < 12)) ? 1.0f : 0.0f; });
  }
}

TEST(Rasterizer, Rasterizer_SparseIndicesShadeTheVerticesTheyName) {
  Surface count(Format::R32Float, 8, 8);
  Scene scene(8, 8);
  scene.counting(count);
  // The filler vertices share one point outside the view, so fetching a wrong one changes or
  // removes the triangle.
  scene.vertices.assign(3000, vertex(5, 5));
  scene.vertices[0] = vertex(-1, 1);
  scene.vertices[1500] = vertex(1, 1);
  scene.vertices[2999] = vertex(-1, -1);
  // Indices 3 to 5 lie past the index buffer and read as 0: a degenerate triangle.
  scene.indices = {0, 1500, 2999};
  ASSERT_TRUE(scene.drawIndexed(inlineOnly(), 6, 0));
  // The long edge runs from (8, 0) to (0, 8). Centres with x + y = 7 lie exactly on it, and as it
  // is neither a top nor a left edge, they stay empty.
  expectCounts(count, [](uint32_t x, uint32_t y) { return x + y < 7 ? 1.0f : 0.0f; });
}

// --- determinism and refusals ---

TEST(Rasterizer, Rasterizer_OverlappingBlendedTrianglesGiveTheSameBitsOnEveryExecutor) {
  auto render = [](const Executor& executor) {
    Surface target(Format::R16G16B16A16Float, 200, 150);
    Scene scene(200, 150);
    scene.target(0, target);
    scene.pipeline.blend[0] = {true,       Blend::SrcAlpha,    Blend::InvSrcAlpha, BlendOp::Add,
                               Blend::One, Blend::InvSrcAlpha, BlendOp::Add,       kColorWriteAll};
    // The seed is local to the lambda, so both renders get the same triangles.
    uint32_t seed = 7;
    // Divides a 24-bit number by 2 to the 24th, which a float holds exactly, so the result is at
    // least 0 and below 1.
    auto next = [&] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24); };
    for (int i = 0; i < 600; ++i) {
      const Float4 c{next(), next(), next(), 0.3f + 0.5f * next()};
      // The corners range up to 10 pixels beyond the 200 by 150 target, so some triangles hang
      // over its edges.
      scene.triangle(next() * 220 - 10, next() * 170 - 10, next() * 220 - 10, next() * 170 - 10,
                     next() * 220 - 10, next() * 170 - 10, 0.5f, c);
    }
    EXPECT_TRUE(scene.draw(executor));
    return target.data;
  };
  // This kind of blending depends on order, so equal bytes mean that each pixel took its triangles
  // in the order of the draw, however the work was shared among the threads.
  EXPECT_EQ(render(pooled()), render(inlineOnly()));
}

TEST(Rasterizer, Rasterizer_NonFiniteInputDrawsNothingWrong) {
  Surface count(Format::R32Float, 16, 16);
  Scene scene(16, 16);
  scene.counting(count);
  const float inf = std::numeric_limits<float>::infinity();
  // One triangle with a NaN, one with infinities and one whose corners all have w = 0, where the
  // division has no result.
  scene.vertices = {vertex(NAN, 0),        vertex(1, 1),          vertex(-1, -1),
                    vertex(inf, 0),        vertex(1, inf),        vertex(-1, -1),
                    vertex(0, 0, 0.5f, 0), vertex(1, 0, 0.5f, 0), vertex(0, 1, 0.5f, 0)};
  EXPECT_TRUE(scene.draw());
  // What such triangles cover is left open, but no pixel may be written twice. A NaN in the target
  // would fail this comparison too.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_LE(count.red(x, y), 1.0f);
  // A viewport with a NaN origin and a huge width. The draw must come back and report success, and
  // the pixels are not looked at again.
  scene.state.viewport = {NAN, 0, 1e30f, 16, 0, 1};
  EXPECT_TRUE(scene.draw());
}

TEST(Rasterizer, Rasterizer_RefusesStatesItCannotDraw) {
  Surface color(Format::R8G8B8A8Unorm, 4, 4);
  Scene scene(4, 4);
  scene.target(0, color);
  scene.rect(0, 0, 4, 4);
  scene.state.topology = PrimitiveTopology::TriangleStrip;
  EXPECT_FALSE(scene.draw());
  // The text must name what was refused, so that a caller can tell the reasons apart.
  EXPECT_NE(scene.error.find("topology"), std::string::npos);

  // Each step first restores what the one before it broke, so every refusal has a single cause.
  scene.state.topology = PrimitiveTopology::TriangleList;
  // As wide as a D32 texel but not a depth format, so the format and not the size must be the
  // ground for refusal.
  Surface notDepth(Format::R32Float, 4, 4);
  scene.state.depthStencil = notDepth.target();
  EXPECT_FALSE(scene.draw());

  scene.state.depthStencil = {};
  scene.state.renderTargets[0].rowPitch = 12;  // a 4-pixel RGBA8 row needs 16 bytes
  EXPECT_FALSE(scene.draw());

  // Binds the surface again with its proper row pitch, which leaves the absent vertex kernel as
  // the last fault.
  scene.state.renderTargets[0] = color.target();
  scene.pipeline.vertexKernel = nullptr;
  EXPECT_FALSE(scene.draw());
}

}  // namespace
