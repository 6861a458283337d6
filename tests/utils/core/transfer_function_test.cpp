/*
 * Checks the colour transfer curves, sRGB and a power law, against double-precision formulas,
 * along with their inverses and lookup tables. create() gives the decoding direction, or null when
 * there is no curve to apply, and getInverse() gives the encoding one. Inverses and tables are
 * built on first request and kept, so repeated and simultaneous requests must get the same
 * pointer.
 */
#include "utils/core/transfer_function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace transfer_function_test {

using ZUtils::AColor;
using ZUtils::TransferFunction;
using ZUtils::TransferFunctionParams;

// Mode 1 is the power law and uses gamma; mode 2 is sRGB. The result can be null, which callers
// must check for other modes or a gamma near 1.
std::unique_ptr<TransferFunction> tfMake(int mode, float gamma = 1.0f) {
  return std::unique_ptr<TransferFunction>(TransferFunction::create({mode, gamma}));
}

float tfApply(const TransferFunction& t, float x) {
  // The three channels get the same value and must stay equal, while alpha has to pass through
  // unchanged.
  AColor c(x, x, x, 0.25f);
  t.applyTo(c);
  EXPECT_EQ(c.alpha, 0.25f);
  EXPECT_EQ(c.color.r, c.color.g);
  EXPECT_EQ(c.color.r, c.color.b);
  return c.color.r;
}

// The curves of IEC 61966-2-1 and the power law in double precision, on the
// float input and the float thresholds.
double tfSrgbDecode(float x) { return x < 0.04045f ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double tfSrgbEncode(float x) {
  return x <= 0.0031308f ? 12.92 * x : 1.055 * std::pow(double(x), 1 / 2.4) - 0.055;
}

TEST(TransferFunction, CreateGivesDecodeTransfersOnlyForRealCurves) {
  EXPECT_EQ(tfMake(0), nullptr);
  EXPECT_EQ(tfMake(3), nullptr);
  // A gamma this close to 1 would change nothing, so it counts as no curve.
  EXPECT_EQ(tfMake(1, 1.0f + 5e-7f), nullptr);
  const auto g = tfMake(1, 2.2f);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->decode, 1);
  EXPECT_FLOAT_EQ(g->exponent, 1 / 2.2f);
  EXPECT_EQ(g->refCount, 1);
  const auto s = tfMake(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->exponent, 1.0f);
  // The exponent is 1 / gamma, so gamma 0 gets a large finite value in place of a division by
  // zero.
  EXPECT_EQ(tfMake(1, 0.0f)->exponent, 1e18f);
}

TEST(TransferFunction, CurvesMatchADoublePrecisionReference) {
  const auto srgb = tfMake(2);
  TransferFunction* encode = srgb->getInverse();
  const auto gamma = tfMake(1, 2.2f);
  struct Curve {
    const char* name;
    const TransferFunction* t;
    double (*reference)(float);
  } curves[] = {
      {"sRGB decode", srgb.get(), tfSrgbDecode},
      {"sRGB encode", encode, tfSrgbEncode},
      {"gamma 2.2", gamma.get(), [](float x) { return std::pow(double(x), 1 / double(2.2f)); }},
  };
  for (const Curve& c : curves) {
    double worst = 0;
    for (int i = 0; i <= 100000; ++i) {
      const float x = float(i) / 100000.0f;
      const double want = c.reference(x);
      const double got = tfApply(*c.t, x);
      // The error is relative, except where the reference is 0, as at x = 0, which would divide by
      // zero.
      const double err = want == 0 ? std::fabs(got) : std::fabs(got - want) / want;
      worst = std::max(worst, err);
    }
    EXPECT_LT(worst, 1e-5) << c.name;
  }
}

TEST(TransferFunction, EdgesOfTheCurves) {
  const auto srgb = tfMake(2);
  EXPECT_EQ(tfApply(*srgb, 0.04f), 0.04f * 0.07739938f);  // linear segment
  // The threshold itself already belongs to the power segment when decoding; the encoder below
  // still treats its own threshold as linear.
  EXPECT_NEAR(tfApply(*srgb, 0.04045f), std::pow((0.04045 + 0.055) / 1.055, 2.4), 1e-8);
  EXPECT_FLOAT_EQ(tfApply(*srgb, 1.0f), 1.0f);
  // Negative input continues along the linear segment, whereas the power law further down gives 0
  // for it.
  EXPECT_EQ(tfApply(*srgb, -0.5f), -0.5f * 0.07739938f);
  TransferFunction* encode = srgb->getInverse();
  EXPECT_EQ(tfApply(*encode, 0.0031308f), 12.92f * 0.0031308f);
  EXPECT_FLOAT_EQ(tfApply(*encode, 1.0f), 1.0f);
  EXPECT_EQ(tfApply(*encode, 0.0f), 0.0f);

  // Gamma 0: exponent 1e18, so below 1 is 0 (exactly: the clamped exponential
  // has no exponent bits left), 1 stays 1, above 1 the clamped maximum.
  const auto flat = tfMake(1, 0.0f);
  EXPECT_EQ(tfApply(*flat, 0.5f), 0.0f);
  EXPECT_EQ(tfApply(*flat, 1.0f), 1.0f);
  EXPECT_NEAR(tfApply(*flat, 2.0f), 2.4061436e38f, 2.4061436e38f * 1e-6f);
  const auto gamma = tfMake(1, 2.2f);
  EXPECT_EQ(tfApply(*gamma, 0.0f), 0.0f);
  EXPECT_EQ(tfApply(*gamma, -3.0f), 0.0f);
  // The input lies below the smallest normal float, and the expected value shows that it is raised
  // to that float before the power is taken.
  EXPECT_NEAR(tfApply(*gamma, 1e-39f), std::pow(1.1754944e-38, 1 / 2.2), 1e-22);
}

TEST(TransferFunction, InverseUndoesTheDecode) {
  for (const auto& t : {tfMake(2), tfMake(1, 2.2f)}) {
    TransferFunction* inv = t->getInverse();
    EXPECT_EQ(inv, t->getInverse());
    EXPECT_EQ(inv->decode, 0);
    EXPECT_EQ(inv->mode, t->mode);
    if (t->mode == 1) {
      // Compared exactly: the inverse must carry the original gamma, not a value rounded by
      // inverting twice.
      EXPECT_EQ(inv->exponent, 2.2f);
    }
    for (int i = 0; i <= 1000; ++i) {
      const float x = float(i) / 1000.0f;
      ASSERT_NEAR(tfApply(*inv, tfApply(*t, x)), x, 1e-5f) << "mode " << t->mode << " x " << x;
    }
  }
}

TEST(TransferFunction, LookupTablesSampleTheCurveOnce) {
  const auto srgb = tfMake(2);
  EXPECT_EQ(srgb->getLUT(0), nullptr);
  ZUtils::TransferLUT* eight = srgb->getLUT(1);
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight, srgb->getLUT(1));
  EXPECT_EQ(eight->kind, 1);
  EXPECT_EQ(eight->values[0], 0.0f);
  EXPECT_FLOAT_EQ(eight->values[255], 1.0f);
  // Entry i samples the curve at i / 255, so entry 128 stands for about 0.50196.
  EXPECT_FLOAT_EQ(eight->values[128], float(tfSrgbDecode(128 * 0.003921569f)));
  ZUtils::TransferLUT* sixteen = srgb->getLUT(2);
  EXPECT_EQ(sixteen->kind, 2);
  EXPECT_FLOAT_EQ(sixteen->values[65535], 1.0f);
  // Three requests for two kinds leave two tables, because the second request for kind 1 reused
  // the first.
  EXPECT_EQ(srgb->lookupTables.count, 2);
}

// One fresh transfer shared by loader threads: one table and one inverse.
TEST(TransferFunction, ConcurrentRequestsBuildEachCacheOnce) {
  const auto srgb = tfMake(2);
  constexpr int kThreads = 16;
  std::vector<ZUtils::TransferLUT*> tables(kThreads);
  std::vector<TransferFunction*> inverses(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Each thread spins until all sixteen have started, so that the first requests meet while
      // nothing is cached yet.
      while (ready.load() < kThreads) {
      }
      // Each thread writes only its own slot, so the vectors need no lock; they are read after the
      // joins.
      tables[i] = srgb->getLUT(2);
      inverses[i] = srgb->getInverse();
    });
  }
  for (auto& t : threads) t.join();
  // A set drops equal pointers, so size 1 means that each thread got the same table.
  EXPECT_EQ(std::set<ZUtils::TransferLUT*>(tables.begin(), tables.end()).size(), 1u);
  EXPECT_EQ(std::set<TransferFunction*>(inverses.begin(), inverses.end()).size(), 1u);
  EXPECT_EQ(srgb->lookupTables.count, 1);
}

}  // namespace transfer_function_test
