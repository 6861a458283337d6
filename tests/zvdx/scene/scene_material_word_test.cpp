/*
 * Checks the pure functions that pack material indices and multimatte ids into 32-bit words, and
 * the one that derives the light cache factor from image size and quality. The tests are tables of
 * inputs and expected results and need no scene. Most rows sit at the edges of a range, where an
 * index no longer fits its bits or a value is clamped.
 */
#include <gtest/gtest.h>

#include <climits>

#include "zvdx/accel/scene_material_word.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/scene_light_cache_factor.h"

namespace {

using zvdx::decodeMaterialWord;
using zvdx::encodeMaterialWord;
using zvdx::kInvalidMaterialIndex;

TEST(SceneMaterialWord, EncodesIndicesAndDecodingInvertsThem) {
  struct Case {
    int32_t index;
    uint32_t word;
    int32_t decoded;
  };
  // An index from 0 to 0xFFFFFF is stored as it is under 0x4000000. A negative one is stored as
  // its complement under 0x2000000: -3 becomes ~(-3) = 2, so 0x2000002. Anything that needs more
  // than 24 bits becomes 0x5000000 or 0x3000000, and both decode to the invalid index.
  const Case cases[] = {
      {5, 0x4000005, 5},
      {0, 0x4000000, 0},
      {0xFFFFFF, 0x4FFFFFF, 0xFFFFFF},
      {kInvalidMaterialIndex, 0x5000000, kInvalidMaterialIndex},
      {0x1000000, 0x5000000, kInvalidMaterialIndex},
      {-1, 0x2000000, -1},
      {-3, 0x2000002, -3},
      {~0xFFFFFF, 0x2FFFFFF, ~0xFFFFFF},
      {~0x1000000, 0x3000000, kInvalidMaterialIndex},
      {INT_MIN, 0x3000000, kInvalidMaterialIndex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeMaterialWord(c.index), c.word) << c.index;
    EXPECT_EQ(decodeMaterialWord(c.word), c.decoded) << std::hex << c.word;
    int tagged = 0;
    EXPECT_EQ(zvdx::makeTaggedId(&tagged, c.index), &tagged);
    EXPECT_EQ(uint32_t(tagged), c.word) << c.index;  // one function under two names
  }
  int tagged = 0;
  EXPECT_EQ(*zvdx::makeTaggedId(&tagged, -6), 0x2000005);
}

TEST(SceneMaterialWord, LightAndSelectedBitsDecode) {
  EXPECT_EQ(decodeMaterialWord(0x8000003), kInvalidMaterialIndex);
  EXPECT_EQ(decodeMaterialWord(0x9000000), kInvalidMaterialIndex);
  // The extra high bit is ignored and the index 7 still comes out.
  EXPECT_EQ(decodeMaterialWord(0x20000000 | 0x4000007), 7);
  EXPECT_EQ(decodeMaterialWord(0x7), kInvalidMaterialIndex);  // no kind bit
}

TEST(MultiMatteWords, IdAndSetWords) {
  // The top bit carries the flag and the lower 31 the magnitude, so -3 with the flag gives
  // 0x80000003.
  EXPECT_EQ(zvdx::multiMatteIdWord(-3, true), 0x80000003u);
  EXPECT_EQ(zvdx::multiMatteIdWord(7, false), 7u);
  // The magnitude of INT_MIN saturates instead of overflowing into bit 31.
  EXPECT_EQ(zvdx::multiMatteIdWord(INT_MIN, false), 0x7FFFFFFFu);
  EXPECT_EQ(zvdx::multiMatteIdWord(INT_MIN, true), 0xFFFFFFFFu);
  EXPECT_EQ(zvdx::multiMatteSetWord(1, 5, -1, true), 0xC0000005u);
  EXPECT_EQ(zvdx::multiMatteSetWord(0, -1, -1, true), 0xCFFFFFFFu);
  EXPECT_EQ(zvdx::multiMatteSetWord(0, -1, -1, false), 0x8FFFFFFFu);
  EXPECT_EQ(zvdx::multiMatteSetWord(3, -1, 2, false), 2u);
  EXPECT_EQ(zvdx::multiMatteSetWord(3, -1, -1, false), 0x8FFFFFFFu);
}

TEST(LightCacheFactor, ScalesWithImageSizeAndQualityWithAFloor) {
  struct Case {
    int width, height;
    bool flag;
    float quality, expected;
  };
  // At one image size the factor falls as quality rises: 2.78 at 0.01, 0.28 at 0.1, 0.14 at 0.2.
  // An empty image gets the floor of 0.05 and causes no division by zero.
  const Case cases[] = {
      {1920, 1080, true, 0.1f, 0.28f},   {1920, 1080, true, 0.5f, 0.14f},  // quality clamped to 0.2
      {7680, 4320, true, 0.2f, 0.05f},                                     // floor
      {1920, 1080, false, 0.1f, 0.56f},                                    // doubled without the flag
      {1920, 1080, true, 0.001f, 2.78f},                                   // quality clamped to 0.01
      {0, 0, true, 0.1f, 0.05f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(zvdx::computeLightCacheFactor(c.width, c.height, c.flag, c.quality), c.expected)
        << c.width << "x" << c.height << " q " << c.quality;
}

}  // namespace
