// The scatter engine's view of a baked texture map: which texel a UV reads
// (the rectangle's ends on the first and last texel, clamped outside), the
// answers of a map that was not baked, the UV channel planar mapping
// selects, and many workers
// evaluating one map at once (scripts/tsan-scatter-maps runs this file
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/shade_context.h"
#include "zvdx/scene/scatter_texture_handler.h"

namespace zvdx::testing {
namespace {

// Channel 0 and channel 1 give different UVs.
class SthContext : public Ostrel::NullShadeContext {
 public:
  SthContext(Ostrel::Pos planar, Ostrel::Pos mesh) : m_planar(planar), m_mesh(mesh) {}
  Ostrel::Pos getUvw(int channel) const override { return channel == 0 ? m_planar : m_mesh; }

 private:
  Ostrel::Pos m_planar, m_mesh;
};

// A w x h map over [minU, maxU] x [minV, maxV] whose texel (x, y) holds
// (x, y, x + y, 7) in rows of w + 3 texels (a row pitch beyond the width).
MorvaScatterEx::TextureData sthMap(int32_t w, int32_t h, float minU, float maxU, float minV, float maxV) {
  MorvaScatterEx::TextureData map;
  map.width = w;
  map.height = h;
  map.stride = 4 * (w + 3);
  map.minU = minU, map.maxU = maxU, map.minV = minV, map.maxV = maxV;
  map.texels.assign(size_t(map.stride) * size_t(h), -1.0f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float* t = &map.texels[size_t(y) * size_t(map.stride) + 4 * size_t(x)];
      t[0] = float(x), t[1] = float(y), t[2] = float(x + y), t[3] = 7.0f;
    }
  return map;
}

TEST(ScatterTextureLookup, AUvReadsTheNearestTexelOfTheRectangleClampedAtItsEnds) {
  const MorvaScatterEx::TextureData map = sthMap(5, 3, 2.0f, 4.0f, -1.0f, 1.0f);
  struct Case {
    float u, v;
    int32_t x, y;
  };
  const Case cases[] = {
      {2.0f, -1.0f, 0, 0},    // the minimum is the first texel's centre
      {4.0f, 1.0f, 4, 2},     // the maximum the last one's
      {1.0f, -5.0f, 0, 0},    // below: clamped to the first
      {9.0f, 3.0f, 4, 2},     // above: to the last
      {2.49f, -0.49f, 1, 1},  // half a step from the centre rounds up
      {2.24f, -0.51f, 0, 0}, {3.0f, 0.0f, 2, 1},
  };
  for (const Case& c : cases) {
    const float* t = scatterTexelAt(map, c.u, c.v);
    ASSERT_TRUE(t) << c.u << ", " << c.v;
    EXPECT_EQ(t[0], float(c.x)) << c.u << ", " << c.v;
    EXPECT_EQ(t[1], float(c.y)) << c.u << ", " << c.v;
  }
  // A rectangle of no extent reads its first texel.
  const MorvaScatterEx::TextureData flat = sthMap(4, 4, 0.5f, 0.5f, 0.5f, 0.5f);
  ASSERT_TRUE(scatterTexelAt(flat, 0.5f, 0.5f));
  EXPECT_EQ(scatterTexelAt(flat, 0.5f, 0.5f)[0], 0.0f);
  EXPECT_EQ(scatterTexelAt(flat, 0.7f, 0.5f)[0], 3.0f);
}

TEST(ScatterTextureLookup, EvaluatorsAnswerTheTexelOrTheNeutralValuesOfAnUnbakedMap) {
  const MorvaScatterEx::TextureData baked = sthMap(5, 3, 0.0f, 1.0f, 0.0f, 1.0f);
  const MorvaScatterEx::TextureData unbaked;
  const SthContext at({0, 0, 0}, {1.0f, 0.5f, 0});
  struct Case {
    const MorvaScatterEx::TextureData* map;
    Ostrel::Rgb color;
    float value;
    Ostrel::Float4 all;
  };
  const Case cases[] = {
      {&baked, {4, 1, 5}, 4.0f, {4, 1, 5, 7}},
      {&unbaked, {0, 0, 0}, 1.0f, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const ScatterTextureEvaluator e(nullptr, c.map, false);
    EXPECT_EQ(e.evaluateColor(at), c.color);
    EXPECT_EQ(e.evaluateFloat(at), c.value);
    EXPECT_EQ(e.evaluateFloat4(at), c.all);
    // The same through the shading library's colour-or-map value.
    const Ostrel::ColorOrMap value(
        Ostrel::SharedPtr<Ostrel::IMap>(ScatterTextureHandler::make(nullptr, c.map, false)));
    EXPECT_EQ(value.makeEvaluator().color(at), c.color);
    EXPECT_EQ(value.makeEvaluator().value(at), c.value);
  }
}

TEST(ScatterTextureLookup, PlanarMappingReadsChannelZeroAndTheMeshsUvsChannelOne) {
  const MorvaScatterEx::TextureData map = sthMap(5, 3, 0.0f, 1.0f, 0.0f, 1.0f);
  const SthContext at({0.0f, 0.0f, 0}, {1.0f, 1.0f, 0});
  for (const bool planar : {false, true}) {
    const auto handler = ScatterTextureHandler::make(nullptr, &map, planar);
    EXPECT_EQ(handler->className(), ScatterTextureHandler::kClassName);
    EXPECT_EQ(handler->planar(), planar);
    EXPECT_EQ(handler->createEvaluator()->evaluateFloat(at), planar ? 0.0f : 4.0f);
    EXPECT_EQ(handler->clone()->createEvaluator()->evaluateFloat(at), planar ? 0.0f : 4.0f);
  }
}

// Sixteen threads read one map at once through their own evaluators and
// through one shared evaluator; every answer is the texel of its UV.
TEST(ScatterTextureLookup, SixteenThreadsEvaluateOneMapAtOnce) {
  const MorvaScatterEx::TextureData map = sthMap(64, 64, 0.0f, 63.0f, 0.0f, 63.0f);
  const auto handler = ScatterTextureHandler::make(nullptr, &map, false);
  const Ostrel::SharedPtr<Ostrel::IMapEvaluator> shared = handler->createEvaluator();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([&, k] {
      const Ostrel::SharedPtr<Ostrel::IMapEvaluator> own = handler->createEvaluator();
      for (int i = 0; i < 4096; ++i) {
        const int x = (i * 7 + k) % 64, y = (i * 13 + 3 * k) % 64;
        const SthContext at({0, 0, 0}, {float(x), float(y), 0});
        const Ostrel::IMapEvaluator& e = (i & 1) ? *own : *shared;
        const Ostrel::Rgb c = e.evaluateColor(at);
        if (c.r != float(x) || c.g != float(y) || e.evaluateFloat(at) != float(x)) wrong.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zvdx::testing
