#include "zvdx/kernels/path_accumulation.h"

#include <gtest/gtest.h>
#include <array>
#include <bit>
#include <limits>
#include <vector>

#include "support/resident_bytes.h"
#include "utils/image/half_float.h"
#include "zvdx/kernels/records/multimatte_record.h"

namespace zvdx::kernels {
namespace {

TEST(AccumulationMultimattes, RecordsMatchByIdInstanceAndIncludeBit) {
  // A hit of instance 5, object id 12, face material id 3, include bits 2 and 63.
  const uint64_t mask = (1ull << 2) | (1ull << 63);
  struct Case {
    const char* name;
    MultiMatteRecord record;
    bool matches;
  };
  const Case cases[] = {
      {"object id", {12, kMultiMatteNoSet}, true},
      {"other object id", {13, kMultiMatteNoSet}, false},
      {"material id", {0x80000003u, kMultiMatteNoSet}, true},
      {"material id against the object id", {0x8000000Cu, kMultiMatteNoSet}, false},
      {"id restricted by its one excluded instance", {12, 0x80000005u}, false},
      {"id with another instance excluded", {12, 0x80000006u}, true},
      {"id restricted by an include bit", {12, 2u}, false},
      {"id restricted by an unset bit", {12, 3u}, true},
      {"other id widened by the instance", {13, 0xC0000005u}, true},
      {"other id widened by bit 63", {13, 0x4000003Fu}, true},
      {"other id, inclusive set without it", {13, 0x40000004u}, false},
      {"no id, inclusive instance", {0, 0xC0000005u}, true},
      {"no id, inclusive bit without it", {0, 0x40000001u}, false},
      {"no id, exclusive bit with it", {0, 2u}, false},
      {"no id, exclusive bit without it", {0, 1u}, true},
      {"no id, empty inclusive list", {0, kMultiMatteNoSet | 0x40000000u}, false},
      {"no id, empty exclusive list", {0, kMultiMatteNoSet}, true},
      {"bit index past 63", {0, 0x40000040u}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(multiMatteMatches(c.record, 5, 12, 3, mask), c.matches) << c.name;
  // Negative ids match by magnitude, as the id word stores them.
  EXPECT_TRUE(multiMatteMatches({12, kMultiMatteNoSet}, 5, -12, 3, 0));
}

TEST(AccumulationMultimattes, CountStopsAt255AndARestartForgets) {
  std::vector<uint8_t> count(2, 0), a(8, 0), b(8, 0);
  PathOutputs out;
  out.pixels = 2;
  out.multimatteCount = count.data();
  out.multimattes[0] = a.data();
  out.multimattes[1] = b.data();
  out.multimatteBufferCount = 2;
  PathSample hit;
  hit.alpha = 1.0f;
  PathHitIds ids;
  // Matte 0 red and alpha, matte 1 blue; bit 8 names a third matte, which has no buffer.
  ids.multimatteBits = (1u << 0) | (1u << 3) | (1u << 6) | (1u << 8);
  for (int s = 0; s < 300; ++s) {
    // Every other sample matches nothing.
    PathHitIds none;
    accumulatePathSample(out, 1, hit, s == 0, {}, s % 2 ? none : ids);
  }
  EXPECT_EQ(count[1], 255u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 4, a.end()), (std::vector<uint8_t>{128, 0, 0, 128}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.end()), (std::vector<uint8_t>{0, 0, 128, 0}));
  EXPECT_EQ(count[0], 0u);  // other pixels untouched

  // The background matches nothing whatever the ids say; a restart starts over.
  PathSample miss;
  accumulatePathSample(out, 1, miss, true, {}, ids);
  EXPECT_EQ(count[1], 1u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 4, a.end()), (std::vector<uint8_t>(4, 0)));
}

// The elements keep sums over the samples since the restart (the reader
// divides by the count), the masks at full precision.
TEST(AccumulationElements, ElementsAndMasksAreFullPrecisionSumsSinceTheRestart) {
  std::vector<float> lighting(3), gi(3), atmosphere(3, 9.0f), filter(3), objectMask(3, 7.0f);
  std::vector<uint32_t> counts(1);
  PathOutputs out;
  out.pixels = 1;
  out.sampleCount = counts.data();
  out.lighting = lighting.data();
  out.gi = gi.data();
  out.atmosphere = atmosphere.data();
  out.diffuseFilter = filter.data();
  out.objectMask = objectMask.data();
  PathSample s1, s2;
  s1.alpha = 1.0f;
  s1.lighting = {1.0f, 2.0f, 3.0f};
  s1.gi = {0.5f, 0.5f, 0.5f};
  s1.diffuseFilter = {0.6f, 0.6f, 0.6f};
  s2.lighting = {3.0f, 0.0f, 1.0f};  // a sample that saw the background: no mask colour
  accumulatePathSample(out, 0, s1, true, {}, {42, 0});
  accumulatePathSample(out, 0, s2, false, {}, {42, 0});
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(lighting, (std::vector<float>{4.0f, 2.0f, 4.0f}));
  EXPECT_EQ(gi, (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(atmosphere, (std::vector<float>{0.0f, 0.0f, 0.0f}));  // the restart forgot the 9s
  EXPECT_FLOAT_EQ(filter[0], 0.6f);
  const PtVec3 colour = idMaskColour(42);
  EXPECT_GT(maxComponent(colour), 0.0f);
  EXPECT_EQ(objectMask, (std::vector<float>{colour.x, colour.y, colour.z}));

  // Many samples of a colour that halves do not hold: the mean of the sum
  // keeps it to float rounding, far below a half's step (about 5e-4 here).
  for (int s = 0; s < 1000; ++s) accumulatePathSample(out, 0, s1, s == 0, {}, {42, 0});
  EXPECT_EQ(counts[0], 1000u);
  EXPECT_NEAR(objectMask[0] / 1000.0f, colour.x, 1e-5f);
  EXPECT_NEAR(filter[1] / 1000.0f, 0.6f, 1e-5f);
}

// The masks' colours must stay the quotients the saved masks have always
// had (each hash byte divided by 255), to the bit: files compare by value.
TEST(AccumulationElements, AMaskColourIsEachHashByteDividedBy255) {
  const auto divided = [](int32_t id) {
    uint32_t h = uint32_t(id) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    return PtVec3{float(h & 0xFF) / 255.0f, float((h >> 8) & 0xFF) / 255.0f, float((h >> 16) & 0xFF) / 255.0f};
  };
  const auto bits = [](PtVec3 c) {
    return std::array<uint32_t, 3>{std::bit_cast<uint32_t>(c.x), std::bit_cast<uint32_t>(c.y),
                                   std::bit_cast<uint32_t>(c.z)};
  };
  // Enough ids that every byte value shows in every channel, and the extremes.
  std::vector<int32_t> ids = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  for (int32_t id = -2000; id < 20000; ++id) ids.push_back(id);
  for (int32_t id : ids) ASSERT_EQ(bits(idMaskColour(id)), bits(divided(id))) << "id " << id;
}

// An element a scene never lights (a diffuse scene's reflection) holds zeros
// everywhere. Device buffers are fresh zero pages, so it costs memory only
// if the accumulation stores those zeros.
TEST(AccumulationElements, ZeroElementsLeaveTheirPagesUntouched) {
  for (const bool coverage : {true, false}) {
    SCOPED_TRACE(coverage ? "with the coverage" : "without the coverage");
    const uint32_t pixels = 64 * 1024;
    const size_t bytes = size_t(pixels) * 12, page = testsupport::pageBytes();
    using testsupport::FreshPages;
    FreshPages lighting(bytes), reflection(bytes), objectMask(bytes), additional(bytes * 4 / 3);
    for (const FreshPages* g : {&lighting, &reflection, &objectMask, &additional})
      ASSERT_NE(g->data(), nullptr);
    std::vector<uint32_t> counts(pixels);
    PathOutputs out;
    out.pixels = pixels;
    out.sampleCount = counts.data();
    out.lighting = lighting.as<float>();
    out.reflection = reflection.as<float>();
    out.objectMask = objectMask.as<float>();
    out.additional = additional.as<float>();
    out.additionalCoverage = coverage;
    PathSample lit;
    lit.alpha = 1.0f;
    lit.lighting = {0.25f, 0.5f, 1.0f};
    // Lit and covered only in the first eighth of the pixels; the rest is background.
    for (int sample = 0; sample < 3; ++sample)
      for (uint32_t p = 0; p < pixels; ++p)
        accumulatePathSample(out, p, p < pixels / 8 ? lit : PathSample{}, sample == 0, {}, {7, 0});
    const long long litPages = (long long)(size_t(pixels / 8) * 12 + page - 1) / page + 1;
    EXPECT_EQ(reflection.writtenPages(), 0);
    EXPECT_LE(lighting.writtenPages(), litPages);
    EXPECT_LE(objectMask.writtenPages(), litPages);
    // "Additional" keeps the coverage: the background's part stays untouched;
    // without it, nothing of a scene that shows no emission is written.
    EXPECT_LE(additional.writtenPages(), coverage ? litPages * 4 / 3 + 1 : 0);
    EXPECT_EQ(out.lighting[3 * 5 + 2], 3.0f);
    EXPECT_EQ(out.lighting[3 * size_t(pixels - 1)], 0.0f);
  }
}

// Leaving the coverage out leaves the emission's running mean as it was, bit
// for bit: the denoiser reads it; w stays zero.
TEST(AccumulationElements, TheEmissionsMeanDoesNotDependOnTheCoverage) {
  const struct {
    PtVec3 emission;
    float alpha;
  } samples[] = {{{0, 0, 0}, 1.0f},         {{0.3f, 0.7f, 0.1f}, 0.0f}, {{0, 0, 0}, 1.0f},
                 {{1.1f, 0, 2.5f}, 0.5f},   {{-0.0f, 0, 0}, 1.0f},      {{0, 0, 0}, 0.0f},
                 {{0.9f, 0.2f, 0.4f}, 1.0f}};
  std::array<float, 4> with{}, without{};
  for (const bool coverage : {true, false}) {
    std::array<float, 4>& additional = coverage ? with : without;
    std::vector<uint32_t> counts(1);
    PathOutputs out;
    out.pixels = 1;
    out.sampleCount = counts.data();
    out.additional = additional.data();
    out.additionalCoverage = coverage;
    for (size_t i = 0; i < std::size(samples); ++i) {
      PathSample s;
      s.additional = samples[i].emission;
      s.alpha = samples[i].alpha;
      accumulatePathSample(out, 0, s, i == 0);
    }
  }
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::bit_cast<uint32_t>(with[size_t(k)]), std::bit_cast<uint32_t>(without[size_t(k)])) << k;
  EXPECT_GT(with[3], 0.0f);
  EXPECT_EQ(without[3], 0.0f);
}

// Leaving a store out must give the bits the store would: a zero sample over
// a stale value (a restart), and the signs of zeros, which a sum keeps.
TEST(AccumulationElements, ASkippedZeroStoreGivesTheBitsOfTheStore) {
  const float nz = -0.0f;
  struct Case {
    const char* name;
    std::vector<float> before;     // one float3 pixel, as the buffer held it
    std::vector<PtVec3> samples;   // the first one restarts
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"zeros over zeros", {0, 0, 0}, {{}, {}, {}}, {0, 0, 0}},
      {"a restart with a zero over a stale sum", {5, 0, 2}, {{}, {}}, {0, 0, 0}},
      {"a restart with a zero over stale negative zeros", {nz, nz, nz}, {{}}, {0, 0, 0}},
      {"a negative zero first", {0, 0, 0}, {{nz, 0, nz}}, {nz, 0, nz}},
      {"a negative zero added to zeros", {0, 0, 0}, {{}, {nz, nz, nz}}, {0, 0, 0}},
      {"negative zeros stay until a positive zero", {0, 0, 0}, {{nz, nz, nz}, {nz, 0, nz}}, {nz, 0, nz}},
      {"a light, then zeros", {0, 0, 0}, {{1, 2, 3}, {}, {}}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<float> reflection = c.before;
    std::vector<uint32_t> counts(1);
    PathOutputs out;
    out.pixels = 1;
    out.sampleCount = counts.data();
    out.reflection = reflection.data();
    for (size_t i = 0; i < c.samples.size(); ++i) {
      PathSample s;
      s.reflection = c.samples[i];
      accumulatePathSample(out, 0, s, i == 0);
    }
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<uint32_t>(reflection[size_t(k)]), std::bit_cast<uint32_t>(c.expected[size_t(k)]))
          << c.name << ", component " << k;
  }
}

// The frame slots alternate pass by pass and each has its own "Normal & Depth"
// (and, with several devices, "Velocity"); only the restart pass sees the
// first sample, so every later pass must carry its depth and velocity over
// from the other slot, and take the mean normal so far from there. The mean
// normal is what shows the denoiser a pixel that covers two surfaces.
TEST(AccumulationElements, FirstSampleDepthAndTheMeanNormalReachBothFrameSlots) {
  std::vector<uint16_t> normalDepth[2] = {std::vector<uint16_t>(4), std::vector<uint16_t>(4)};
  std::vector<float> velocity[2] = {std::vector<float>(2), std::vector<float>(2)};
  std::vector<uint32_t> counts(1);
  PathSample first, later;
  first.alpha = later.alpha = 1.0f;
  first.normal = {0.0f, 0.0f, 1.0f};
  first.depth = 4.0f;
  later.normal = {1.0f, 0.0f, 0.0f};
  later.depth = 9.0f;
  for (int pass = 0; pass < 6; ++pass) {
    const int slot = pass % 2;
    PathOutputs out;
    out.pixels = 1;
    out.sampleCount = counts.data();
    out.normalDepth = normalDepth[slot].data();
    out.previousNormalDepth = normalDepth[1 - slot].data();
    out.velocity = velocity[slot].data();
    out.previousVelocity = velocity[1 - slot].data();
    accumulatePathSample(out, 0, pass == 0 ? first : later, pass == 0, pass == 0 ? PathMotion{1.5f, -2.0f} : PathMotion{});
    const float n = float(pass + 1);
    const float expected[4] = {float(pass) / n, 0.0f, 1.0f / n, 4.0f};
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(ZUtils::halfToFloatFlushed(normalDepth[slot][size_t(c)]), expected[c], 2e-3f)
          << "pass " << pass << " component " << c;
    EXPECT_EQ(ZUtils::halfToFloatFlushed(normalDepth[slot][3]), 4.0f) << "pass " << pass;
    EXPECT_EQ(velocity[slot], (std::vector<float>{1.5f, -2.0f})) << "pass " << pass;
  }

  // One buffer for both slots (one device) is updated in place.
  std::vector<uint16_t> shared(4);
  PathOutputs out;
  out.pixels = 1;
  out.sampleCount = counts.data();
  out.normalDepth = shared.data();
  out.previousNormalDepth = shared.data();
  accumulatePathSample(out, 0, first, true);
  accumulatePathSample(out, 0, later, false);
  EXPECT_EQ(ZUtils::halfToFloatFlushed(shared[0]), 0.5f);
  EXPECT_EQ(ZUtils::halfToFloatFlushed(shared[2]), 0.5f);
  EXPECT_EQ(ZUtils::halfToFloatFlushed(shared[3]), 4.0f);
}

// A preview's sample at a block's top-left pixel covers the block: every
// guide and the count are copied over it, cut at the image's edges, and
// nothing outside the block changes.
TEST(AccumulationPreview, ABlockTakesItsCornersFirstSampleInsideTheImage) {
  constexpr uint32_t W = 7, H = 5;
  std::vector<uint16_t> beauty(4 * W * H, 1), normalDepth(4 * W * H, 2), albedo(4 * W * H, 3);
  std::vector<float> noise(W * H, 4.0f), depth(W * H, 5.0f), velocity(2 * W * H, 6.0f),
      additional(4 * W * H, 7.0f);
  std::vector<uint32_t> counts(W * H, 9);
  std::vector<int32_t> ids(W * H, 8);
  PathOutputs out;
  out.pixels = W * H;
  out.beauty = beauty.data();
  out.normalDepth = normalDepth.data();
  out.albedo = albedo.data();
  out.noiseLevel = noise.data();
  out.sampleCount = counts.data();
  out.depth = depth.data();
  out.velocity = velocity.data();
  out.svgfId = ids.data();
  out.additional = additional.data();
  PathSample s;
  s.radiance = {0.5f, 0.25f, 0.125f};
  s.alpha = 1.0f;
  s.albedo = {0.75f, 0.5f, 0.25f};
  s.normal = {0.0f, 1.0f, 0.0f};
  s.depth = 3.0f;
  s.instance = 42;
  s.additional = {1.0f, 2.0f, 3.0f};
  // The block of side 4 at (4, 2) reaches past the right and bottom edges.
  const uint32_t x0 = 4, y0 = 2, corner = y0 * W + x0;
  accumulatePathSample(out, corner, s, true, PathMotion{1.0f, -1.0f});
  fillPathBlock(out, x0, y0, 4, W, H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t p = y * W + x;
      const uint32_t from = x >= x0 && y >= y0 ? corner : 0;  // pixel 0 keeps what it was
      SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(beauty[4 * p + c], from ? beauty[4 * corner + c] : 1);
        EXPECT_EQ(normalDepth[4 * p + c], from ? normalDepth[4 * corner + c] : 2);
        EXPECT_EQ(albedo[4 * p + c], from ? albedo[4 * corner + c] : 3);
        EXPECT_EQ(additional[4 * p + c], from ? additional[4 * corner + c] : 7.0f);
      }
      EXPECT_EQ(counts[p], from ? 1u : 9u);
      EXPECT_EQ(ids[p], from ? 42 : 8);
      EXPECT_EQ(depth[p], from ? 3.0f : 5.0f);
      EXPECT_EQ(noise[p], from ? noise[corner] : 4.0f);
      EXPECT_EQ(velocity[2 * p], from ? 1.0f : 6.0f);
      EXPECT_EQ(velocity[2 * p + 1], from ? -1.0f : 6.0f);
    }
  // A corner outside the image, or an image larger than the buffers, writes nothing.
  const std::vector<uint32_t> before = counts;
  fillPathBlock(out, W, 0, 4, W, H);
  fillPathBlock(out, 0, 0, 4, W + 1, H);
  EXPECT_EQ(counts, before);
}

}  // namespace
}  // namespace zvdx::kernels
