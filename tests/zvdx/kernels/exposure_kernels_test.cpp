// The firefly filter works in place, so a pixel can see a neighbour the
// filter has already written. Its passes must still give one image however
// the workers take the groups: a job has to be the same at any thread count.
#include "zvdx/kernels/exposure_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/texture_layout.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

enum class Order { Forward, Reverse, Shuffled };

struct FireflyImage {
  uint32_t width, height;
  std::vector<uint16_t> halves;  // four a pixel
  float at(uint32_t x, uint32_t y) const { return halfToFloat(halves[(size_t(y) * width + x) * 4]); }
};

FireflyImage fireflyImageOf(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& value) {
  FireflyImage image{w, h, std::vector<uint16_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t v = floatToHalf(value(x, y));
      uint16_t* p = &image.halves[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = floatToHalf(1.0f);
    }
  return image;
}

class FireflyKernelTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    registerExposureKernels(m_registry);
    m_kernel = m_registry.findCompute(GetParam());
    ASSERT_NE(m_kernel, nullptr);
  }

  // The filter's passes as the post chain dispatches them, each pass's
  // groups taken in `order`. Box filter: no variance buffers.
  FireflyImage filtered(FireflyImage image, Order order, uint32_t seed = 1) const {
    FixedBindings b;
    b.setUnorderedAccess(
        0, 0, bufferView(reinterpret_cast<std::byte*>(image.halves.data()), image.halves.size() * 2, 8));
    std::mt19937 random(seed);
    for (uint32_t p = 0; p < kFireflyPassCount; ++p) {
      const FireflyPass pass = fireflyPass(image.width, image.height, p);
      const float varLimit = 1000.0f;
      uint32_t constants[6] = {image.width, image.height, 0, 1, 0, pass.pass};
      std::memcpy(&constants[2], &varLimit, 4);
      b.setConstants(0, 0, constants, sizeof constants);
      std::vector<Uint3> groups;
      for (uint32_t y = 0; y < pass.groupsY; ++y)
        for (uint32_t x = 0; x < pass.groupsX; ++x) groups.push_back({x, y, 0});
      if (order == Order::Reverse) std::reverse(groups.begin(), groups.end());
      if (order == Order::Shuffled) std::shuffle(groups.begin(), groups.end(), random);
      const KernelState state(b, m_kernel->stateSize, m_kernel->setup);
      const KernelContext context{b, state.get()};
      ComputeGroup group;
      group.groupSize = m_kernel->groupSize;
      group.groupCount = {pass.groupsX, pass.groupsY, 1};
      for (const Uint3& id : groups) {
        group.groupId = id;
        m_kernel->group(group, context);
      }
    }
    return image;
  }

 private:
  KernelRegistry m_registry;
  const ComputeKernel* m_kernel = nullptr;
};

TEST_P(FireflyKernelTest, GivesOneImageWhateverOrderTheGroupsRunIn) {
  struct Case {
    const char* name;
    uint32_t width, height;
    std::function<float(uint32_t, uint32_t)> value;
  };
  // Each bright pixel hides a dimmer one beside it across a group border;
  // the dimmer one stands out only once the bright one is filtered.
  const auto pairs = [](uint32_t x, uint32_t y) {
    if ((x == 7 && y == 3) || (x == 3 && y == 7) || (x == 15 && y == 15)) return 100.0f;
    if ((x == 8 && y == 3) || (x == 3 && y == 8) || (x == 16 && y == 16)) return 1.0f;
    return 0.01f;
  };
  std::mt19937 noise(188);
  std::vector<float> sparkles(37 * 21);
  for (float& v : sparkles) {
    const uint32_t r = noise();
    v = r % 7 == 0 ? float(1u << (r >> 8) % 12) : 0.02f * float(r % 5);
  }
  const Case cases[] = {
      {"pairs across group borders", 24, 24, pairs},
      {"sparkles of many sizes, edges not on a group", 37, 21, [&](uint32_t x, uint32_t y) { return sparkles[y * 37 + x]; }},
  };
  for (const Case& c : cases) {
    const FireflyImage before = fireflyImageOf(c.width, c.height, c.value);
    const FireflyImage forward = filtered(before, Order::Forward);
    EXPECT_NE(forward.halves, before.halves) << c.name;
    EXPECT_EQ(filtered(before, Order::Reverse).halves, forward.halves) << c.name;
    for (uint32_t seed : {1u, 2u, 3u}) EXPECT_EQ(filtered(before, Order::Shuffled, seed).halves, forward.halves) << c.name;
  }
}

TEST_P(FireflyKernelTest, ThePassesReachALoneOutlierInEveryGroup) {
  // 37 x 21: the last column and row of groups are partial.
  const auto lone = [](uint32_t x, uint32_t y) { return x % 8 == 4 && y % 8 == 4 ? 500.0f : 0.5f; };
  const FireflyImage out = filtered(fireflyImageOf(37, 21, lone), Order::Forward);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) ASSERT_NEAR(out.at(x, y), 0.5f, 1e-3f) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, FireflyKernelTest, ::testing::Values("postFireflySmall", "postFireflyLarge"));

}  // namespace
}  // namespace zvdx::kernels
