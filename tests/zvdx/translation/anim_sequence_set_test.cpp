// Keyframe tracks: sampling of the nine value types, evaluation flags, time
// remapping, delivery to properties and destinations, key sorting and
// growth, and the lifetime of tracks, lists and destinations.
#include "zvdx/translation/anim_sequence_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/anim_keys.h"
#include "support/counting_new.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/core/quick_sort.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/translation/anim_destination_pool.h"

namespace zvdx {
namespace {

using testsupport::setKeys;
using FloatArray = ZUtils::PtrArray<float>;

// With this mask the set samples at the exact time asked for; without the interpolation flag the
// time would first snap to a frame.
constexpr int32_t kAll = kAnimCategoryMask | kAnimFrameInterpolation;

FloatArray floats(std::initializer_list<float> values) {
  FloatArray a(int32_t(values.size()));
  int32_t i = 0;
  for (float v : values) a[i++] = v;
  return a;
}

// Equality of sampled values; arrays by their elements.
template <class T>
bool same(const T& a, const T& b) {
  // The comparison is exact, with no tolerance, so the expected values in the tests must be ones
  // that float arithmetic hits exactly, such as quarters of small integers.
  return a == b;
}
template <>
bool same(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  // A CharString may hold a null pointer, and building a std::string from null is undefined, so
  // null is compared as empty text.
  return std::string(a.ptr() ? a.ptr() : "") == std::string(b.ptr() ? b.ptr() : "");
}
template <>
bool same(const FloatArray& a, const FloatArray& b) {
  // The counts are compared first, which keeps the loop from indexing past the end of a shorter b.
  if (a.count() != b.count()) return false;
  for (int32_t i = 0; i < a.count(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A plain destination that records what it receives, and says when it is
// released.
template <class T>
class Recorder final : public AnimDestination<T> {
 public:
  // Both pointers are borrowed and must outlive every delivery; `released` may be null when a test
  // does not count releases.
  Recorder(std::vector<T>* seen, int* released) : m_seen(seen), m_released(released) {}
  void setValue(const T& value, AnimEvalContext&) override { m_seen->push_back(value); }
  // The object deletes itself, so it must come from new. The counter is raised before the delete
  // because m_released is a member and is gone afterwards.
  void release() override {
    if (m_released) ++*m_released;
    delete this;
  }

 private:
  std::vector<T>* m_seen;
  int* m_released;
};

// A destination that writes into a slot of the test, allocating nothing.
template <class T>
class Slot final : public AnimDestination<T> {
 public:
  explicit Slot(T* target) : m_target(target) {}
  // Each delivery overwrites the one before, so a test that must notice a missing delivery has to
  // reset the target first.
  void setValue(const T& value, AnimEvalContext&) override { *m_target = value; }

 private:
  T* m_target;
};

// The cast is unchecked: T has to be the value type that belongs to the code given to
// createSequence, or the keys are accessed as the wrong type.
template <class T>
AnimSequence<T>* typed(AnimSequenceBase* track) {
  return static_cast<AnimSequence<T>*>(track);
}

// The value a track of keys delivers at `time`, through a set's evaluation
// with frame interpolation.
template <class T>
T sampled(std::initializer_list<typename AnimSequence<T>::Key> keys, double time, int32_t type) {
  // Every call builds a fresh set with one track and evaluates it once, so exactly one delivery is
  // expected and no state carries over between samples.
  AnimSequenceSet set;
  auto* track = typed<T>(set.createSequence(kAnimLights, type));
  setKeys(*track, keys);
  std::vector<T> seen;
  track->setDestination(new Recorder<T>(&seen, nullptr));
  AnimEvalContext context;
  EXPECT_TRUE(set.evaluate(time, kAll, context));
  EXPECT_EQ(seen.size(), 1u);
  // Calling front() on an empty vector is undefined, so a missing delivery returns a default value
  // and the failed size check above reports it.
  return seen.empty() ? T{} : seen.front();
}

// --- Sampling ---

// Two keys of one type at 1 s and 3 s, and the value a quarter of the way.
template <class T>
struct SamplingRow {
  const char* name;
  // Must name the same value type as T, since sampled() passes it to createSequence and then casts
  // the track to T.
  int32_t type;
  T first, second, quarter;
};

TEST(AnimSequence, SamplingHoldsTheEndsTakesKeysExactlyAndBlendsByType) {
  const ZUtils::Matrix five{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
  // A quarter of the way from the default matrix to all fives: the diagonal gives 1 + (5 - 1) *
  // 0.25 = 2, the rest 0 + 5 * 0.25 = 1.25.
  const ZUtils::Matrix quarterMatrix{{2, 1.25f, 1.25f}, {1.25f, 2, 1.25f}, {1.25f, 1.25f, 2}};
  // A tuple, because each row has its own value type. The int row blends to 1.25 and truncates to
  // 1. The float array gives 1 + (5 - 1) * 0.25 = 2 and 2 + (6 - 2) * 0.25 = 3, then keeps the 3
  // that has no partner in the later key.
  const auto rows = std::make_tuple(
      SamplingRow<int32_t>{"int", kAnimInt, 1, 2, 1},
      SamplingRow<float>{"float", kAnimFloat, 2.0f, 6.0f, 3.0f},
      SamplingRow<ZUtils::Vector>{"vector", kAnimVector, {0, 4, 8}, {4, 8, 0}, {1, 5, 6}},
      SamplingRow<ZUtils::Color>{"color", kAnimColor, {0, 4, 8}, {4, 8, 0}, {1, 5, 6}},
      SamplingRow<ZUtils::AColor>{"acolor", kAnimAColor, {0, 4, 8, 1}, {4, 8, 0, 0}, {1, 5, 6, 0.75f}},
      SamplingRow<ZUtils::Matrix>{"matrix", kAnimMatrix, ZUtils::Matrix(), five, quarterMatrix},
      SamplingRow<ZUtils::Transform>{
          "transform", kAnimTransform, ZUtils::Transform(ZUtils::Matrix(), {0, 0, 0}),
          ZUtils::Transform(five, {4, 8, 12}), ZUtils::Transform(quarterMatrix, {1, 2, 3})},
      SamplingRow<ZUtils::CharString>{"string", kAnimString, "first", "second", "first"},
      // Longer than the later key: the third element is the first key's.
      SamplingRow<FloatArray>{"float array", kAnimFloatList, floats({1, 2, 3}), floats({5, 6}),
                              floats({2, 3, 3})});
  // std::apply unpacks the tuple into a pack, and the comma fold runs the generic check once for
  // each row, in order.
  std::apply(
      [](const auto&... row) {
        auto check = [](const auto& r) {
          using T = std::decay_t<decltype(r.first)>;
          // All rows fail on the same source lines, so the trace is what tells which type went
          // wrong.
          SCOPED_TRACE(r.name);
          auto value = [&](double time) {
            return sampled<T>({{1.0, r.first}, {3.0, r.second}}, time, r.type);
          };
          EXPECT_TRUE(same(value(-50.0), r.first)) << "before the first key";
          EXPECT_TRUE(same(value(1.0), r.first));
          EXPECT_TRUE(same(value(1.0 + 5e-10), r.first)) << "within 1e-9 of a key";
          // The string and float array rows show the tolerance best: a blend this close to 3 s
          // would still hold "first" and would still have three elements, while the key itself
          // gives "second" and two elements.
          EXPECT_TRUE(same(value(3.0 - 5e-10), r.second)) << "within 1e-9 of a key";
          // The fraction is (1.5 - 1) / (3 - 1) = 0.25.
          EXPECT_TRUE(same(value(1.5), r.quarter)) << "a quarter of the way";
          EXPECT_TRUE(same(value(3.0), r.second));
          EXPECT_TRUE(same(value(1e6), r.second)) << "after the last key";
        };
        (check(row), ...);
      },
      rows);
}

TEST(AnimSequence, IntsTruncateTowardZeroAndStringsHoldUpToTheNextKey) {
  EXPECT_EQ(sampled<int32_t>({{0.0, 1}, {1.0, 2}}, 0.5, kAnimInt), 1);
  // The blend is -1.5. Truncation gives -1, where rounding down would give -2.
  EXPECT_EQ(sampled<int32_t>({{0.0, -1}, {1.0, -2}}, 0.5, kAnimInt), -1);
  // The blend is 9.9, which rounding to nearest would turn into 10.
  EXPECT_EQ(sampled<int32_t>({{0.0, 0}, {1.0, 10}}, 0.99, kAnimInt), 9);
  // The last of these times is 2e-9 before the key, just outside the 1e-9 tolerance, so the
  // earlier text still holds.
  for (double t : {0.5, 0.99, 1.0 - 2e-9})
    EXPECT_STREQ(sampled<ZUtils::CharString>({{0.0, "a"}, {1.0, "b"}}, t, kAnimString).ptr(), "a") << t;
  // At 5e-10 before the key the time counts as the key's own, so the later text is taken.
  EXPECT_STREQ(sampled<ZUtils::CharString>({{0.0, "a"}, {1.0, "b"}}, 1.0 - 5e-10, kAnimString).ptr(), "b");
}

TEST(AnimSequence, TransformsBlendElementByElementIntoASingularMatrix) {
  // A half turn about z against none: the average has no x and y axes.
  const ZUtils::Transform none(ZUtils::Matrix(), {0, 0, 0});
  const ZUtils::Transform halfTurn(ZUtils::Matrix{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {2, 0, 0});
  const ZUtils::Transform half =
      sampled<ZUtils::Transform>({{0.0, none}, {2.0, halfTurn}}, 1.0, kAnimTransform);
  // The x and y diagonal elements average to (1 + -1) / 2 = 0, z stays 1 and the offset goes from
  // 2 to 1. Blending the rotations instead would give a quarter turn, so this pins the plain
  // element average.
  const ZUtils::Transform expected(ZUtils::Matrix{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}, {1, 0, 0});
  EXPECT_EQ(half, expected);
}

TEST(AnimSequence, EqualKeyTimesBlendTowardTheFirstHoldItAndLeaveFromTheLast) {
  // At 0.5 s the blend runs from 0 to 10 and gives 5; at 1.5 s it runs from 20 to 40 and gives 30.
  // Picking the wrong key of the equal pair would give 10 and 25 instead.
  const std::initializer_list<AnimSequence<float>::Key> keys = {
      {0.0, 0.0f}, {1.0, 10.0f}, {1.0, 20.0f}, {2.0, 40.0f}};
  EXPECT_FLOAT_EQ(sampled<float>(keys, 0.5, kAnimFloat), 5.0f);   // toward the first of them
  EXPECT_FLOAT_EQ(sampled<float>(keys, 1.0, kAnimFloat), 10.0f);  // the first holds
  EXPECT_FLOAT_EQ(sampled<float>(keys, 1.5, kAnimFloat), 30.0f);  // from the last
}

// 1,000 random keys sampled at 10,000 random times equal numpy.interp of the
// same keys; the script reads both columns back.
constexpr const char* kInterpCheck = R"PY(
import sys
import numpy as np
keys = np.loadtxt(sys.argv[1], ndmin=2)
samples = np.loadtxt(sys.argv[2], ndmin=2)
expected = np.interp(samples[:, 0], keys[:, 0], keys[:, 1])
span = keys[:, 1].max() - keys[:, 1].min()
worst = np.abs(expected - samples[:, 1]).max() / span
print('ok' if worst <= 1e-6 else 'off by %g of the range' % worst)
)PY";

TEST(AnimSequence, RandomKeysSampleAsNumpyInterpolates) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(20240101);
  std::uniform_real_distribution<double> time(0.0, 100.0), value(-500.0, 500.0);
  std::vector<double> times(1000);
  for (double& t : times) t = time(random);
  // The keys are written straight into the track without sortKeys, and numpy.interp also needs
  // ascending times, so the order is made here.
  std::sort(times.begin(), times.end());
  AnimSequenceSet set;
  auto* track = typed<float>(set.createSequence(kAnimObjects, kAnimFloat));
  track->resize(int32_t(times.size()));
  testsupport::TempFolder folder;
  {
    // The stream lives in its own block so that it is flushed and closed before the script opens
    // the file.
    std::ofstream keys(folder / "keys.txt");
    // Seventeen significant digits bring a double back from text unchanged, so the script works on
    // the same times and values as the track.
    keys.precision(17);
    for (int32_t k = 0; k < track->keyCount(); ++k) {
      track->keys[k] = {times[size_t(k)], float(value(random))};
      // Written from the track rather than from the random source, so the script sees the value
      // after its rounding to float.
      keys << track->keys[k].time << ' ' << track->keys[k].value << '\n';
    }
  }
  float received = 0.0f;
  track->setDestination(new Slot<float>(&received));
  // The range reaches 10 s past both ends of the keys' range, so holding the end values is
  // compared with numpy too.
  std::uniform_real_distribution<double> when(-10.0, 110.0);
  std::ofstream samples(folder / "samples.txt");
  samples.precision(17);
  AnimEvalContext context;
  for (int i = 0; i < 10000; ++i) {
    const double t = when(random);
    // Without the interpolation flag the times would snap to frames and the samples would no
    // longer match the curve.
    ASSERT_TRUE(set.evaluate(t, kAnimObjects | kAnimFrameInterpolation, context));
    samples << t << ' ' << received << '\n';
  }
  // This stream is still in scope when the tool runs, so it must be closed here or the script
  // could miss buffered lines.
  samples.close();
  // The dash makes python3 read its script from standard input. Error output is merged into the
  // result, so a traceback appears in the failed comparison. The script allows 1e-6 of the value
  // range, about 0.001 for values between -500 and 500.
  EXPECT_EQ(testsupport::runToolOnBytes(
                "/usr/bin/python3 - " + (folder / "keys.txt") + " " + (folder / "samples.txt") + " 2>&1",
                kInterpCheck),
            "ok\n");
}

// --- Evaluation flags ---

TEST(AnimSequenceSet, TimesSnapToFramesUnlessInterpolated) {
  AnimSequenceSet set;
  // At 24 frames per second 0.02 s is frame 0.48, which snaps to 0, and 0.03 s is frame 0.72,
  // which snaps to 1. With interpolation the same fractions are delivered unrounded.
  set.fps = 24.0;
  auto* track = typed<float>(set.createSequence(kAnimCamera, kAnimFloat));
  setKeys(*track, {{0.0, 0.0f}, {1.0, 24.0f}});  // the value counts frames
  float received = -1.0f;
  track->setDestination(new Slot<float>(&received));
  const struct {
    double time;
    int32_t flags;
    float value;
  } cases[] = {
      {0.02, kAnimCamera, 0.0f},  // frame 0
      {0.0, kAnimCamera, 0.0f},
      {0.03, kAnimCamera, 1.0f},  // frame 1, at 1/24 s
      {0.02, kAnimCamera | kAnimFrameInterpolation, 0.48f},
      {0.03, kAnimCamera | kAnimFrameInterpolation, 0.72f},
  };
  AnimEvalContext context;
  for (const auto& c : cases) {
    // The slot is reset to a value no case expects; otherwise a missing delivery could pass on the
    // result of the case before.
    received = -1.0f;
    EXPECT_TRUE(set.evaluate(c.time, c.flags, context));
    EXPECT_FLOAT_EQ(received, c.value) << c.time << " flags " << c.flags;
  }
  // With flags 0 there is no interpolation, so the time goes to the nearest frame and back to
  // seconds.
  EXPECT_EQ(set.snapTime(0.03, 0), 1.0 / 24.0);
  // Frames beyond 32 bits stop at the ends of the range.
  EXPECT_EQ(set.snapTime(1e12, 0), 2147483647.0 / 24.0);
  // 1e12 s is frame 2.4e13 at this rate, far outside a 32-bit frame number, so the result stays at
  // the lowest frame instead of wrapping.
  EXPECT_EQ(set.snapTime(-1e12, 0), -2147483648.0 / 24.0);
}

TEST(AnimSequenceSet, FlagsSelectCategoriesAndSkippedTracksDeliverNothing) {
  AnimSequenceSet set;
  float values[4] = {};
  // The order matches the columns of `changed` below: slot i belongs to the track of category i.
  int32_t categories[4] = {kAnimCamera, kAnimLights, kAnimObjects, kAnimMaterials};
  for (int i = 0; i < 4; ++i) {
    auto* track = typed<float>(set.createSequence(categories[i], kAnimFloat));
    setKeys(*track, {{0.0, 1.0f}});
    track->setDestination(new Slot<float>(&values[i]));
  }
  // Neither of these is ever delivered: no keys, no target.
  auto* empty = typed<float>(set.createSequence(kAnimCamera, kAnimFloat));
  float unused = 0.0f;
  empty->setDestination(new Slot<float>(&unused));
  // This track has a key but neither a destination nor a property. Like the one without keys it is
  // a camera track, so the camera flag does select it.
  setKeys(*typed<float>(set.createSequence(kAnimCamera, kAnimFloat)), {{0.0, 1.0f}});

  // The flags are bit masks: 0x0C picks objects and materials only. 0x10 and 0x100 match no
  // category present here, so nothing is written and evaluate returns false, as it does for 0.
  const struct {
    int32_t flags;
    bool result;
    std::vector<float> changed;
  } cases[] = {
      {0x01, true, {1, 0, 0, 0}},  {0x0C, true, {0, 0, 1, 1}},   {0x0F, true, {1, 1, 1, 1}},
      {0x1FF, true, {1, 1, 1, 1}}, {0x100, false, {0, 0, 0, 0}}, {0, false, {0, 0, 0, 0}},
      {0x10, false, {0, 0, 0, 0}},
  };
  AnimEvalContext context;
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison shows only what this one evaluation wrote.
    std::fill(std::begin(values), std::end(values), 0.0f);
    EXPECT_EQ(set.evaluate(0.0, c.flags, context), c.result) << c.flags;
    EXPECT_EQ(std::vector<float>(std::begin(values), std::end(values)), c.changed) << c.flags;
  }
  EXPECT_EQ(unused, 0.0f);

  // Alone, the skipped tracks do not make an evaluation true.
  AnimSequenceSet skipped;
  // The set holds one track of each skipped kind, one without a target and one without keys. A
  // selected category alone is thus not enough for a true result.
  setKeys(*typed<float>(skipped.createSequence(kAnimCamera, kAnimFloat)), {{0.0, 1.0f}});
  typed<float>(skipped.createSequence(kAnimCamera, kAnimFloat))->setDestination(new Slot<float>(&unused));
  EXPECT_FALSE(skipped.evaluate(0.0, 0xFF, context));
}

// --- Time remapping ---

TEST(AnimTimeRemap, ModesMapTheTimeThroughTheFrames) {
  // In the loop case the range starts at frame 2 and has 5 frames, so 7.5 wraps to 2.5 and 1 wraps
  // up to 6. Clamp stops at the last frame, 2 + 5 - 1 = 6. Ping-pong over 5 frames repeats every
  // 8. With speed 2 and offset 1, frame 5 becomes 11 and wraps to 1 in a range of 10. Disabled
  // ignores the other fields.
  const struct {
    const char* name;
    AnimTimeRemap remap;
    std::vector<std::pair<double, double>> frames;  // playback frame -> frame read
  } cases[] = {
      {"disabled", {false, 2.0f, 1, 3.0f, 5, 2}, {{7.5, 7.5}, {-3.0, -3.0}}},
      {"loop", {true, 1.0f, 0, 0.0f, 2, 5}, {{2, 2}, {6, 6}, {7.5, 2.5}, {9, 4}, {1, 6}}},
      {"clamp", {true, 1.0f, 1, 0.0f, 2, 5}, {{-3, 2}, {4, 4}, {20, 6}}},
      {"ping-pong",
       {true, 1.0f, 2, 0.0f, 0, 5},
       {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {8, 0}, {9, 1}}},
      {"still", {true, 1.0f, 3, 3.0f, 10, 5}, {{0, 4}, {50, 4}, {99, 4}}},
      {"speed and offset", {true, 2.0f, 0, 1.0f, 0, 10}, {{2, 5}, {5, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A track whose value is the frame it reads; at 32 frames per second
    // the frames convert to times and back exactly.
    AnimSequenceSet set;
    set.fps = 32.0;
    auto* track = typed<float>(set.createSequence(kAnimObjects, kAnimFloat));
    // The line from -100 to 100 makes the value equal to the frame. The expected frames all lie
    // inside it, so a held end value cannot hide a wrong remap.
    setKeys(*track, {{-100.0 / 32.0, -100.0f}, {100.0 / 32.0, 100.0f}});
    track->remap = c.remap;
    float received = 0.0f;
    track->setDestination(new Slot<float>(&received));
    AnimEvalContext context;
    for (const auto& [frame, read] : c.frames) {
      // The mapping is checked at three levels: on frames, on times converted at the given rate,
      // and through a whole evaluation of a track that carries the remap.
      EXPECT_DOUBLE_EQ(c.remap.remapFrame(frame), read) << frame;
      EXPECT_DOUBLE_EQ(c.remap.remap(frame / 32.0, 32.0), read / 32.0) << frame;
      ASSERT_TRUE(set.evaluate(frame / 32.0, kAll, context));
      // The delivered value is a blended float, hence a wider tolerance than for the double
      // results above.
      EXPECT_NEAR(received, float(read), 1e-4f) << frame;
    }
  }
}

// --- Delivery ---

class Observer : public PropertyObserver {
 public:
  // The kind is read at the moment of the call, so "before" records the old value's kind and
  // "after" the new one's.
  void beforeValueChange(Property& p) override { calls.push_back("before " + kind(p)); }
  void afterValueChange(Property& p) override { calls.push_back("after " + kind(p)); }
  static std::string kind(const Property& p) { return std::to_string(p.value.type); }
  std::vector<std::string> calls;
};

TEST(AnimSequence, PropertiesReceiveTheVariantKindOfTheirTrack) {
  const ZUtils::Matrix m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // `delivered` is the kind the property ends up with. It follows the track's type except for a
  // Bool property, which turns ints and floats into Bool, and for a float list, which arrives as
  // Empty.
  const struct {
    int32_t type;
    int32_t propertyKind;
    int32_t delivered;
  } cases[] = {
      {kAnimInt, Variant::Int, Variant::Int},
      {kAnimFloat, Variant::Float, Variant::Float},
      {kAnimVector, Variant::Vector, Variant::Vector},
      {kAnimColor, Variant::Color, Variant::Color},
      {kAnimAColor, Variant::AColor, Variant::AColor},
      {kAnimMatrix, Variant::Matrix, Variant::Matrix},
      {kAnimTransform, Variant::Transform, Variant::Transform},
      {kAnimString, Variant::String, Variant::String},
      {kAnimFloatList, Variant::Float, Variant::Empty},
      {kAnimInt, Variant::Bool, Variant::Bool},
      {kAnimFloat, Variant::Bool, Variant::Bool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " into kind " << c.propertyKind);
    PropertyDesc desc;
    desc.type = c.propertyKind;
    PropertyOwner owner;
    Observer observer;
    owner.addObserver(&observer);
    // The property, its description and its owner are declared before the set, so they outlive the
    // track that points to them.
    Property property(&desc, &owner);
    AnimSequenceSet set;
    AnimSequenceBase* track = set.createSequence(kAnimLights, c.type);
    track->property = &property;
    // One key, so the value is the key's.
    switch (c.type) {
      case kAnimInt:
        setKeys(*typed<int32_t>(track), {{0.0, 3}});
        break;
      case kAnimFloat:
        setKeys(*typed<float>(track), {{0.0, 2.5f}});
        break;
      case kAnimVector:
        setKeys(*typed<ZUtils::Vector>(track), {{0.0, {1, 2, 3}}});
        break;
      case kAnimColor:
        setKeys(*typed<ZUtils::Color>(track), {{0.0, {1, 2, 3}}});
        break;
      case kAnimAColor:
        setKeys(*typed<ZUtils::AColor>(track), {{0.0, {1, 2, 3, 4}}});
        break;
      case kAnimMatrix:
        setKeys(*typed<ZUtils::Matrix>(track), {{0.0, m}});
        break;
      case kAnimTransform:
        setKeys(*typed<ZUtils::Transform>(track), {{0.0, {m, {7, 8, 9}}}});
        break;
      case kAnimString:
        setKeys(*typed<ZUtils::CharString>(track), {{0.0, "text"}});
        break;
      case kAnimFloatList:
        setKeys(*typed<FloatArray>(track), {{0.0, floats({1, 2})}});
        break;
      default:
        break;
    }
    // Starting from an Int of -7 gives the observer a known old kind and differs from every value
    // a key delivers.
    property.value = Variant(int32_t(-7));
    AnimEvalContext context;
    EXPECT_TRUE(set.evaluate(0.0, kAll, context));
    EXPECT_EQ(property.value.type, c.delivered);
    // The whole list is compared, so the change must be announced exactly once on each side of the
    // assignment. The 2 is the kind number of the Int stored just above.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"before 2", "after " + std::to_string(c.delivered)}));
    // Kinds that fall to the default are covered by the kind check above alone.
    switch (c.delivered) {
      case Variant::Bool:
        // For a Bool property the int key 3 arrives as 1 and the float key 2.5 as 0.
        EXPECT_EQ(property.value.payload.b, c.type == kAnimInt ? 1 : 0);
        break;
      case Variant::Int:
        EXPECT_EQ(property.value.payload.i, 3);
        break;
      case Variant::Float:
        EXPECT_EQ(property.value.payload.f, 2.5f);
        break;
      case Variant::Matrix:
        EXPECT_EQ(*property.value.matrixValue(), m);
        break;
      case Variant::Transform:
        EXPECT_EQ(*property.value.transformValue(), ZUtils::Transform(m, {7, 8, 9}));
        break;
      case Variant::String:
        EXPECT_STREQ(property.value.stringValue().ptr(), "text");
        break;
      default:
        break;
    }
  }
}

TEST(AnimSequence, ATrackWithAPropertyLeavesItsDestinationAlone) {
  PropertyDesc desc;
  desc.type = Variant::Float;
  // The property has no owner here, so delivery also has to work without observers.
  Property property(&desc, nullptr);
  AnimSequenceSet set;
  auto* track = typed<float>(set.createSequence(kAnimLights, kAnimFloat));
  setKeys(*track, {{0.0, 4.0f}});
  std::vector<float> seen;
  track->setDestination(new Recorder<float>(&seen, nullptr));
  // Both targets are set on the same track; the property takes the value and the destination gets
  // no call.
  track->property = &property;
  AnimEvalContext context;
  EXPECT_TRUE(set.evaluate(0.0, kAll, context));
  EXPECT_EQ(property.value.payload.f, 4.0f);
  EXPECT_TRUE(seen.empty());
}

// Numeric values reach destinations without a heap allocation.
TEST(AnimSequenceSet, EvaluatingIntoDestinationsAllocatesNothing) {
  AnimSequenceSet set;
  int32_t i = 0;
  float f = 0;
  ZUtils::Vector v;
  ZUtils::Color c;
  ZUtils::AColor a;
  ZUtils::Matrix m;
  ZUtils::Transform t;
  // T comes from the target's type, so the slot, the keys and the cast agree; only the type code
  // must be matched by hand.
  auto add = [&](auto* target, int32_t type, auto first, auto second) {
    using T = std::decay_t<decltype(*target)>;
    auto* track = typed<T>(set.createSequence(kAnimObjects, type));
    setKeys(*track, {{0.0, T(first)}, {1.0, T(second)}});
    track->setDestination(new Slot<T>(target));
  };
  // This makes 350 tracks, with the fifty of each type writing into the same slot. Strings and
  // float lists are left out because the claim covers numeric values only.
  for (int n = 0; n < 50; ++n) {
    add(&i, kAnimInt, 0, 10);
    add(&f, kAnimFloat, 0.0f, 1.0f);
    add(&v, kAnimVector, ZUtils::Vector(0, 0, 0), ZUtils::Vector(1, 2, 3));
    add(&c, kAnimColor, ZUtils::Color(0, 0, 0), ZUtils::Color(1, 2, 3));
    add(&a, kAnimAColor, ZUtils::AColor(0, 0, 0, 0), ZUtils::AColor(1, 2, 3, 4));
    add(&m, kAnimMatrix, ZUtils::Matrix(), ZUtils::Matrix{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
    add(&t, kAnimTransform, ZUtils::Transform(), ZUtils::Transform(ZUtils::Matrix(), {1, 1, 1}));
  }
  AnimEvalContext context;
  g_allocations = 0;
  // Counting is on only around the evaluations: the setup above allocates tracks and slots, and
  // the checks below may allocate too.
  g_countAllocations = true;
  bool delivered = true;
  for (int step = 0; step <= 100; ++step) {
    // evaluate stands to the left of &&, so it runs at every step even after an earlier one has
    // returned false.
    delivered = set.evaluate(step / 100.0, kAll, context) && delivered;
    delivered = set.evaluate(step / 100.0, kAnimObjects, context) && delivered;  // snapped
  }
  g_countAllocations = false;
  EXPECT_TRUE(delivered);
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_FLOAT_EQ(f, 1.0f);
  EXPECT_EQ(t.offset, ZUtils::Vector(1, 1, 1));
}

// --- Keys ---

TEST(AnimSequence, KeysOutOfOrderSortAsTheirTimesDo) {
  std::mt19937 random(7);
  // There are at most 2001 different times for 10000 keys, so equal times are certain to occur.
  std::uniform_int_distribution<int> tick(0, 2000);  // equal times among them
  for (const char* order : {"random", "descending"}) {
    SCOPED_TRACE(order);
    AnimSequence<int32_t> track;
    track.resize(10000);
    std::vector<double> times;
    for (int32_t k = 0; k < track.keyCount(); ++k) {
      const double t = std::string(order) == "random" ? tick(random) * 0.01 : (10000 - k) * 0.5;
      track.setKeyTime(k, t);
      // The value is computed from the time, so keys of equal time have equal values and their
      // order among themselves does not affect the check.
      track.keys[k].value = int32_t(t * 100.0);  // the value travels with its time
      times.push_back(t);
    }
    track.sortKeys();
    std::sort(times.begin(), times.end());
    for (int32_t k = 0; k < track.keyCount(); ++k) {
      ASSERT_EQ(track.keyTime(k), times[size_t(k)]) << k;
      // The same formula on the sorted time gives the same truncated int, so a mismatch means a
      // value was parted from its time.
      ASSERT_EQ(track.keys[k].value, int32_t(times[size_t(k)] * 100.0)) << k;
    }
  }
}

TEST(AnimSequence, KeysInOrderAreNotTouched) {
  // Twelve keys of one time in order: the quicksort would move them.
  using Key = AnimSequence<int32_t>::Key;
  AnimSequence<int32_t> track;
  track.resize(12);
  // The times never decrease, and each value is the key's starting index, which makes any move
  // visible.
  for (int32_t k = 0; k < 12; ++k) track.keys[k] = {k < 3 ? 0.0 : 1.0, k};
  std::vector<Key> sorted(track.keys.begin(), track.keys.end());
  ZUtils::quickSort(sorted.data(), 12, [](const Key& a, const Key& b) { return a.time < b.time; });
  bool moved = false;
  for (int32_t k = 0; k < 12; ++k) moved = moved || sorted[size_t(k)].value != k;
  // This guards the premise: if quickSort left these keys in place, the check after sortKeys would
  // prove nothing.
  ASSERT_TRUE(moved) << "the case must be one the sort reorders";

  track.sortKeys();
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(track.keys[k].value, k);
}

TEST(AnimSequence, ResizeDoublesKeepsSharedValuesAndNeverShrinks) {
  AnimSequence<ZUtils::CharString> strings;
  // The steps run on one track. The first takes exactly the 3 asked for; after that capacity
  // doubles until the count fits, so 13 goes from 6 over 12 to 24. Going down to 2 keeps 24, and
  // 25 then gives 48.
  const struct { int32_t count, capacity; } steps[] = {{3, 3}, {4, 6}, {6, 6}, {13, 24}, {2, 24}, {25, 48}};
  for (const auto& s : steps) {
    strings.resize(s.count);
    EXPECT_EQ(strings.keyCount(), s.count);
    EXPECT_EQ(strings.keys.capacity, s.capacity) << s.count;
  }
  // Grown, the keys keep their texts shared and the new ones start empty.
  AnimSequence<ZUtils::CharString> shared;
  shared.resize(1);
  shared.keys[0].value = ZUtils::CharString("kept");
  const char* text = shared.keys[0].value.ptr();
  shared.resize(5);
  // The same address means that growing moved the key without copying its characters.
  EXPECT_EQ(shared.keys[0].value.ptr(), text);
  // An empty text may be a null pointer or an empty string, and both are accepted.
  for (int32_t k = 1; k < 5; ++k) EXPECT_TRUE(!shared.keys[k].value.ptr() || !*shared.keys[k].value.ptr());

  AnimSequence<FloatArray> arrays;
  arrays.resize(1);
  arrays.keys[0].value = floats({1, 2});
  const float* data = &arrays.keys[0].value[0];
  arrays.resize(3);
  EXPECT_EQ(&arrays.keys[0].value[0], data);
  EXPECT_EQ(arrays.keys[2].value.count(), 0);
}

// --- Lifetime ---

class PooledDestination;
using PooledPool = AnimDestinationPool<PooledDestination, 4>;
class PooledDestination final : public AnimDestination<float> {
 public:
  void setValue(const float&, AnimEvalContext&) override {}
  // Goes back to the pool instead of being deleted, since the pool made it. The call is static, so
  // the object needs no pointer to its pool.
  void release() override { PooledPool::destroy(this); }
};

TEST(AnimSequenceSet, DestroyingAListDeletesItsTracksAndReleasesTheirDestinations) {
  AnimSequenceSet set;
  PooledPool pool;
  int released = 0;
  std::vector<float> seen;
  // Record and track point at each other; deleting the track must clear the record's pointer,
  // which is checked after destroyList.
  AnimParamBinder::BoundParam records[3];
  AnimSequenceNode* list = nullptr;
  AnimSequenceNode* other = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto* track = typed<float>(set.createSequence(kAnimLights, kAnimFloat));
    records[i].track = track;
    track->owner = &records[i];
    if (i == 0)
      track->setDestination(new Recorder<float>(&seen, &released));
    else
      track->setDestination(pool.make());
    set.linkSequence(&list, track);
  }
  AnimSequenceBase* kept = set.createSequence(kAnimLights, kAnimInt);
  set.linkSequence(&other, kept);
  set.linkSequence(&other, nullptr);  // ignored
  set.linkSequence(nullptr, kept);    // ignored
  // Three tracks are in the first list and one is in the other. The two ignored links must not
  // have used up a node.
  EXPECT_EQ(set.trackCount(), 4);
  EXPECT_EQ(set.nodesInUse(), 4);
  EXPECT_EQ(pool.liveCount(), 2);

  // Takes the address of the list pointer so that it can set it to null. The other list keeps its
  // track and its node.
  set.destroyList(&list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(set.trackCount(), 1);
  EXPECT_TRUE(set.contains(kept));
  EXPECT_EQ(set.nodesInUse(), 1);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(pool.liveCount(), 0);  // back in the pool
  for (const auto& r : records) EXPECT_EQ(r.track, nullptr);

  // Nodes given back are handed out again; a destination replaced is released.
  auto* again = typed<float>(set.createSequence(kAnimLights, kAnimFloat));
  again->setDestination(new Recorder<float>(&seen, &released));
  // Replacing the destination releases the Recorder set just before, which brings the count to 2.
  again->setDestination(pool.make());
  EXPECT_EQ(released, 2);
  set.linkSequence(&list, again);
  EXPECT_EQ(set.nodesInUse(), 2);

  // The pool is declared after the set and so is destroyed before it; clearing here gives the
  // pooled destination back while its pool still exists.
  set.clear();
  EXPECT_EQ(set.trackCount(), 0);
  EXPECT_EQ(set.nodesInUse(), 0);
  EXPECT_EQ(pool.liveCount(), 0);
}

TEST(AnimSequenceSet, CreatesTracksOfTheNineTypesAndOneCategoryBit) {
  AnimSequenceSet set;
  for (int32_t type = 0; type <= 8; ++type) {
    AnimSequenceBase* track = set.createSequence(kAnimMaterials, type);
    ASSERT_NE(track, nullptr) << type;
    EXPECT_EQ(track->type, type);
    EXPECT_EQ(track->category, kAnimMaterials);
    EXPECT_EQ(track->keyCount(), 0);
    EXPECT_FALSE(track->remap.enabled);
    EXPECT_EQ(track->remap.speed, 1.0f);
    EXPECT_EQ(track->property, nullptr);
  }
  EXPECT_EQ(set.createSequence(kAnimMaterials, 9), nullptr);
  EXPECT_EQ(set.createSequence(kAnimMaterials, -1), nullptr);
  // A category must be exactly one bit: 3 has two and 0 has none. Refused requests add no track,
  // so the count stays at 9.
  EXPECT_EQ(set.createSequence(3, kAnimFloat), nullptr);
  EXPECT_EQ(set.createSequence(0, kAnimFloat), nullptr);
  EXPECT_EQ(set.trackCount(), 9);
  // One track deleted alone; a track of another set is not this one's.
  AnimSequenceSet other;
  AnimSequenceBase* foreign = other.createSequence(kAnimCamera, kAnimFloat);
  // A refused deletion leaves the track alone, so its own set can still delete it on the next
  // line.
  EXPECT_FALSE(set.destroyTrack(foreign));
  EXPECT_TRUE(other.destroyTrack(foreign));
  EXPECT_EQ(other.trackCount(), 0);
  EXPECT_TRUE(set.destroyTrack(set.createSequence(kAnimCamera, kAnimFloat)));
  EXPECT_EQ(set.trackCount(), 9);
}

// Evaluations visit the tracks in the order they were made, whatever their
// addresses, also once the set has grown.
TEST(AnimSequenceSet, EvaluationFollowsTheOrderOfCreation) {
  AnimSequenceSet set;
  std::vector<int32_t> order;
  class Mark final : public AnimDestination<int32_t> {
   public:
    explicit Mark(std::vector<int32_t>* order) : m_order(order) {}
    void setValue(const int32_t& value, AnimEvalContext&) override { m_order->push_back(value); }

   private:
    std::vector<int32_t>* m_order;
  };
  for (int32_t i = 0; i < 1000; ++i) {
    auto* track = typed<int32_t>(set.createSequence(kAnimObjects, kAnimInt));
    // The value is the creation index, so the recorded list is the visiting order itself.
    setKeys(*track, {{0.0, i}});
    track->setDestination(new Mark(&order));
  }
  AnimEvalContext context;
  ASSERT_TRUE(set.evaluate(0.0, kAll, context));
  ASSERT_EQ(order.size(), 1000u);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(order[size_t(i)], i);
}

}  // namespace
}  // namespace zvdx
