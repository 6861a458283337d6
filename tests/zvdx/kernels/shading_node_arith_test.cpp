// The arithmetic node callables on hand-made records: TexFloatOp against
// <cmath> inside each function's domain and its finite value outside, no
// NaN or infinity out of any callable, and sub-graphs run on demand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/shading_graph_building.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_arith.h"

namespace zvdx::kernels {
namespace {

// Node streams are integer words, so a float constant travels as its bit pattern; a numeric
// conversion would turn 0.25 into 0.
int32_t arithBits(float v) { return std::bit_cast<int32_t>(v); }

// A TexFloatOp record of two constants selecting `output`, then -1.
std::vector<int32_t> floatOpGraph(int32_t output, float a, float b, int32_t slot = 0) {
  // The second word, 8, is the length of the record in words, without the closing -1. The records
  // in the other tests follow the same pattern, so adding or removing a word means changing that
  // number too.
  return {62, 8, slot, output, 0, arithBits(a), arithBits(b), 0, -1};
}

// Runs the whole path of stream, evaluator and callable for one node, rather than calling the
// arithmetic directly. The payload points at the local stream and slots, so both have to outlive
// the evaluation.
float runFloatOp(int32_t output, float a, float b) {
  const std::vector<int32_t> stream = floatOpGraph(output, a, b);
  // Filled with 7 so that a slot nobody wrote can be told from a result of 0, which is a valid
  // answer for many of the inputs below.
  float slots[4] = {7, 7, 7, 7};
  PayloadShadingNode p{};
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots;
  p.localResultCount = 4;
  testing::NodeCallableContext context;
  evaluateShadingGraph(p, context, 0);
  // One record before the -1 means exactly one callable invocation; a higher count would mean the
  // walk went past the end mark.
  EXPECT_EQ(context.calls, 1);
  EXPECT_EQ(slots[1], 7.0f) << "one slot written";
  return slots[0];
}

TEST(ShadingNodeArith, FloatOpFollowsCmathInsideTheDomainAndIsFiniteOutside) {
  using F = float (*)(float, float);
  // Each row pairs an output number with the <cmath> function it must agree with. Functions of one
  // argument ignore the second, which is then passed as 0. The fmod row covers all four sign pairs
  // because the result takes the sign of the dividend: -5.5 by 2 gives -1.5, and 5.5 by -2 gives
  // 1.5.
  const struct {
    const char* name;
    int32_t output;
    F expected;
    std::vector<std::pair<float, float>> inside;
  } functions[] = {
      {"product", 1, [](float a, float b) { return a * b; }, {{0.5f, -3.0f}, {2.0f, 4.0f}}},
      {"ratio", 2, [](float a, float b) { return a / b; }, {{1.0f, 4.0f}, {-3.0f, 0.5f}}},
      {"sum", 3, [](float a, float b) { return a + b; }, {{1.0f, 4.0f}}},
      {"difference", 4, [](float a, float b) { return a - b; }, {{1.0f, 4.0f}}},
      {"power", 5, [](float a, float b) { return std::pow(a, b); }, {{2.0f, 3.0f}, {-2.0f, 3.0f}, {4.0f, 0.5f}}},
      {"sin", 6, [](float a, float) { return std::sin(a); }, {{0.5f, 0}, {-2.0f, 0}}},
      {"cos", 7, [](float a, float) { return std::cos(a); }, {{0.5f, 0}, {-2.0f, 0}}},
      {"asin", 8, [](float a, float) { return std::asin(a); }, {{0.5f, 0}, {-1.0f, 0}}},
      {"acos", 9, [](float a, float) { return std::acos(a); }, {{0.5f, 0}, {1.0f, 0}}},
      {"atan", 10, [](float a, float) { return std::atan(a); }, {{3.0f, 0}}},
      {"atan2", 11, [](float a, float b) { return std::atan2(a, b); },
       {{1.0f, 2.0f}, {1.0f, -2.0f}, {-1.0f, -2.0f}, {-1.0f, 2.0f}}},
      {"min", 12, [](float a, float b) { return std::min(a, b); }, {{1.0f, -2.0f}}},
      {"max", 13, [](float a, float b) { return std::max(a, b); }, {{1.0f, -2.0f}}},
      {"abs", 14, [](float a, float) { return std::fabs(a); }, {{-1.5f, 0}}},
      {"ceil", 15, [](float a, float) { return std::ceil(a); }, {{-1.5f, 0}, {1.25f, 0}}},
      {"exp", 16, [](float a, float) { return std::exp(a); }, {{1.5f, 0}}},
      {"floor", 17, [](float a, float) { return std::floor(a); }, {{-1.5f, 0}}},
      {"log", 18, [](float a, float) { return std::log(a); }, {{2.5f, 0}}},
      {"log10", 19, [](float a, float) { return std::log10(a); }, {{250.0f, 0}}},
      {"sqrt", 20, [](float a, float) { return std::sqrt(a); }, {{2.25f, 0}, {0.0f, 0}}},
      {"fmod", 21, [](float a, float b) { return std::fmod(a, b); },
       {{5.5f, 2.0f}, {-5.5f, 2.0f}, {5.5f, -2.0f}, {-5.5f, -2.0f}}},
      {"average", 22, [](float a, float b) { return (a + b) / 2; }, {{1.0f, 4.0f}}},
      {"tan", 23, [](float a, float) { return std::tan(a); }, {{0.5f, 0}}},
  };
  // The tolerance is absolute up to a magnitude of 1 and relative above it: exp(1.5) is about
  // 4.48, so it may be off by about 4.5e-6.
  for (const auto& f : functions)
    for (const auto& [a, b] : f.inside)
      EXPECT_NEAR(runFloatOp(f.output, a, b), f.expected(a, b), 1e-6f * std::max(1.0f, std::fabs(f.expected(a, b))))
          << f.name << "(" << a << ", " << b << ")";

  // Outside the domain: 0.
  const float inf = std::numeric_limits<float>::infinity();
  // In plain float arithmetic each of these rows gives an infinity or a NaN: 1 / 0 and exp(1000)
  // are infinite, the square root of -1 is NaN. The expected answer is 0 in each case, not the
  // nearest value inside the domain.
  const struct {
    const char* what;
    int32_t output;
    float a, b;
  } outside[] = {
      {"ratio by 0", 2, 1.0f, 0.0f},      {"power of a negative base", 5, -2.0f, 0.5f},
      {"asin above 1", 8, 1.5f, 0},       {"acos below -1", 9, -1.5f, 0},
      {"exp overflow", 16, 1000.0f, 0},   {"log of 0", 18, 0.0f, 0},
      {"log of -1", 18, -1.0f, 0},        {"log10 of -1", 19, -1.0f, 0},
      {"sqrt of -1", 20, -1.0f, 0},       {"fmod by 0", 21, 1.0f, 0.0f},
      {"product of infinities", 1, inf, inf}, {"sum of a NaN", 3, std::nanf(""), 1.0f},
  };
  // Comparing for equality also rejects a NaN, since a NaN equals nothing.
  for (const auto& o : outside) EXPECT_EQ(runFloatOp(o.output, o.a, o.b), 0.0f) << o.what;

  // Output 0 is the one the mode selects: mode 2 is "sum".
  EXPECT_EQ(shadingFloatOp(0, 2, 1.0f, 4.0f), 5.0f);
}

TEST(ShadingNodeArith, InvertAndCombineFollowTheirFormulas) {
  // TexCombineColor: color (0.2, 0.4, 0.6), texture constant (1, 0.5, 0, 0.25),
  // texture_multiplier 0.25, result_multiplier 2; once with result_invert.
  for (const bool invert : {false, true}) {
    const std::vector<int32_t> stream = {2, 14, 0, 0x2, arithBits(0.2f), arithBits(0.4f), arithBits(0.6f),
                                         arithBits(1.0f), arithBits(0.5f), arithBits(0.0f), arithBits(0.25f),
                                         arithBits(0.25f), invert ? 1 : 0, arithBits(2.0f), -1};
    float slots[4] = {};
    PayloadShadingNode p{};
    p.nodes = stream.data();
    p.nodeWordCount = uint32_t(stream.size());
    p.localResults = slots;
    p.localResultCount = 4;
    testing::NodeCallableContext context;
    evaluateShadingGraph(p, context, 0);
    // The inverted texture colour (0, 0.5, 1) enters the blend before the multiplier is applied.
    // Blue then reaches (0.45 + 0.25) x 2 = 1.4, so the result is not limited to 1.
    const float t[3] = {invert ? 0.0f : 1.0f, 0.5f, invert ? 1.0f : 0.0f};
    const float color[3] = {0.2f, 0.4f, 0.6f};
    for (int k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(slots[k], (color[k] * 0.75f + t[k] * 0.25f) * 2.0f) << invert << " channel " << k;
  }
  // TexInvertFloat: 1 − x.
  const std::vector<int32_t> invert = {69, 5, 0, 0, arithBits(0.25f), -1};
  // A single float serves as the whole slot array, which is why the count below is 1. The starting
  // 7 differs from the expected 0.75, so a callable that wrote nothing would fail.
  float slot = 7;
  PayloadShadingNode p{};
  p.nodes = invert.data();
  p.nodeWordCount = uint32_t(invert.size());
  p.localResults = &slot;
  p.localResultCount = 1;
  testing::NodeCallableContext context;
  evaluateShadingGraph(p, context, 0);
  EXPECT_EQ(slot, 0.75f);
}

TEST(ShadingNodeArith, OnDemandSubGraphGivesWhatTheSameNodesGiveInPlace) {
  // A sub-graph (prefix 0, 2) of a TexAColor of a constant and a TexAColorOp
  // "sum" of it and a constant, with the sum at slot 0.
  const std::vector<int32_t> nodes = {
      13, 8, 4, 0, arithBits(0.5f), arithBits(1.5f), arithBits(-2.0f), arithBits(1.0f),
      11, 18, 0, 5, 4, 0x1, 4, 0, 0, 0, arithBits(1.0f), arithBits(2.0f), arithBits(3.0f), arithBits(4.0f),
      arithBits(2.0f), arithBits(1.0f), arithBits(0.5f), 0};
  // The stream holds the same nodes twice: first behind the sub-graph prefix, then on their own.
  // Each copy has its own -1, so evaluating one cannot run on into the other.
  std::vector<int32_t> stream = {0, 2};
  stream.insert(stream.end(), nodes.begin(), nodes.end());
  stream.push_back(-1);
  // Taken after the first -1, so it is the index of the second copy's first word: 2 prefix words +
  // 26 node words + 1 end mark = 29.
  const int32_t inPlaceStart = int32_t(stream.size());
  stream.insert(stream.end(), nodes.begin(), nodes.end());
  stream.push_back(-1);

  std::vector<float> slots(32, 0.0f);
  PayloadShadingNode p{};
  // The pointer is read only once the stream is complete, since a later insert could move its
  // storage.
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  testing::NodeCallableContext context;
  // Starting at the second copy passes over the sub-graph, so this run gives the reference result
  // without using the on-demand route.
  evaluateShadingGraph(p, context, inPlaceStart);
  const std::vector<float> inPlace(slots.begin(), slots.begin() + 4);
  EXPECT_EQ(inPlace, (std::vector<float>{2.0f, 5.0f, -1.0f, 0.5f})) << "0.5×2 + 1, 1.5×2 + 2, −2×2 + 3; alpha 0.5";

  // Cleared so that the on-demand run cannot pass by finding the sum that the first run left in
  // slot 0.
  std::fill(slots.begin(), slots.end(), 0.0f);
  float out[4];
  evaluateOnDemandInput(p, context, 0, 3, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), inPlace);
  // The sub-graph's sum is addressed to slot 0 as well, yet the caller's slot 0 remains clear:
  // on-demand results go to a different part of the slots, and the base is back at 0 after the
  // call.
  EXPECT_EQ(slots[0], 0.0f) << "the caller's slots below its own count stay";
  EXPECT_EQ(p.localResultBase, 0u);

  // The array still holds the previous sum, so the four zeros show that a start of -1 writes the
  // output and does not merely leave it alone.
  evaluateOnDemandInput(p, context, -1, 3, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 0, 0, 0})) << "no sub-graph";
}

}  // namespace
}  // namespace zvdx::kernels
