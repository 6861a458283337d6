// Evaluating a scene's keyframe tracks against a plain loop over the same
// keys: 10,000 float and 10,000 transform tracks of 1,000 keys each, sampled
// at 1,000 successive times. The set's evaluation visits its hash set,
// dispatches on the type code, checks category and target, searches and
// blends, and hands each value to a destination that stores it in an array;
// the plain loop runs std::lower_bound and the same blend straight into an
// array. One iteration is the 1,000 times.
//
// The two alone, and side by side: on a shared machine the memory the
// searches wait on is not equally fast from one second to the next, so
// BM_SideBySide runs both at each time in turns and reports their times
// (milliseconds per 1,000 times) and the set's over the loop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zvdx/translation/anim_destination_pool.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace {

constexpr int kTracks = 10000;  // of each type
constexpr int kKeys = 1000;
constexpr int kTimes = 1000;
constexpr double kFps = 24.0;
constexpr double kDuration = kKeys / kFps;

// Pooled, as the destinations of materials and shading graphs are.
template <class T>
class ArraySlot final : public zvdx::AnimDestination<T> {
 public:
  using Pool = zvdx::AnimDestinationPool<ArraySlot, 1024>;
  explicit ArraySlot(T* target) : m_target(target) {}
  void setValue(const T& value, zvdx::AnimEvalContext&) override { *m_target = value; }
  void release() override { Pool::destroy(this); }

 private:
  T* m_target;
};

struct Scene {
  ArraySlot<float>::Pool floatSlots;
  ArraySlot<ZUtils::Transform>::Pool transformSlots;
  zvdx::AnimSequenceSet set;
  std::vector<zvdx::AnimSequence<float>*> floats;
  std::vector<zvdx::AnimSequence<ZUtils::Transform>*> transforms;
  std::vector<float> floatOut = std::vector<float>(kTracks);
  std::vector<ZUtils::Transform> transformOut = std::vector<ZUtils::Transform>(kTracks);

  static Scene& get() {
    static Scene* scene = [] {
      auto* s = new Scene;
      std::mt19937 random(42);
      std::uniform_real_distribution<float> value(-10.0f, 10.0f);
      std::uniform_real_distribution<double> jitter(0.0, 0.5 / kFps);
      auto times = [&](auto& keys) {
        for (int k = 0; k < kKeys; ++k) keys[k].time = k / kFps + jitter(random);
      };
      for (int i = 0; i < kTracks; ++i) {
        auto* f = static_cast<zvdx::AnimSequence<float>*>(
            s->set.createSequence(zvdx::kAnimLights, zvdx::kAnimFloat));
        f->resize(kKeys);
        times(f->keys);
        for (int k = 0; k < kKeys; ++k) f->keys[k].value = value(random);
        f->setDestination(s->floatSlots.make(&s->floatOut[size_t(i)]));
        s->floats.push_back(f);

        auto* t = static_cast<zvdx::AnimSequence<ZUtils::Transform>*>(
            s->set.createSequence(zvdx::kAnimObjects, zvdx::kAnimTransform));
        t->resize(kKeys);
        times(t->keys);
        for (int k = 0; k < kKeys; ++k) {
          ZUtils::Transform& x = t->keys[k].value;
          for (int c = 0; c < 3; ++c) x.m.c[c] = ZUtils::Vector(value(random), value(random), value(random));
          x.offset = ZUtils::Vector(value(random), value(random), value(random));
        }
        t->setDestination(s->transformSlots.make(&s->transformOut[size_t(i)]));
        s->transforms.push_back(t);
      }
      s->set.fps = kFps;
      return s;
    }();
    return *scene;
  }
};

double timeAt(int step) { return step * (kDuration / kTimes); }

void BM_TrackSetEvaluate(benchmark::State& state) {
  Scene& scene = Scene::get();
  zvdx::AnimEvalContext context;
  for (auto _ : state) {
    for (int step = 0; step < kTimes; ++step)
      benchmark::DoNotOptimize(
          scene.set.evaluate(timeAt(step), zvdx::kAnimCategoryMask | zvdx::kAnimFrameInterpolation, context));
    benchmark::ClobberMemory();
  }
  state.counters["tracks"] = double(scene.set.trackCount());
}

float lerp(float a, float b, float h) { return (1.0f - h) * a + h * b; }

template <class Key, class Blend>
auto plainSample(const Key* keys, int count, double t, Blend blend) {
  const Key* end = keys + count;
  const Key* next = std::lower_bound(keys, end, t, [](const Key& k, double time) { return k.time < time; });
  if (next == keys) return keys[0].value;
  if (next == end) return end[-1].value;
  const Key& prev = next[-1];
  const float h = float((t - prev.time) / (next->time - prev.time));
  return blend(prev.value, next->value, h);
}

ZUtils::Transform blendTransform(const ZUtils::Transform& a, const ZUtils::Transform& b, float h) {
  ZUtils::Transform r;
  for (int c = 0; c < 3; ++c)
    r.m.c[c] = ZUtils::Vector(lerp(a.m.c[c].x, b.m.c[c].x, h), lerp(a.m.c[c].y, b.m.c[c].y, h),
                              lerp(a.m.c[c].z, b.m.c[c].z, h));
  r.offset = ZUtils::Vector(lerp(a.offset.x, b.offset.x, h), lerp(a.offset.y, b.offset.y, h),
                            lerp(a.offset.z, b.offset.z, h));
  return r;
}

// Every track of both kinds at one time, into the plain arrays.
void plainPass(const Scene& scene, double t, std::vector<float>& floatOut,
               std::vector<ZUtils::Transform>& transformOut) {
  for (int i = 0; i < kTracks; ++i) {
    const auto& f = scene.floats[size_t(i)]->keys;
    floatOut[size_t(i)] =
        plainSample(f.items, f.count, t, [](float a, float b, float h) { return lerp(a, b, h); });
    const auto& x = scene.transforms[size_t(i)]->keys;
    transformOut[size_t(i)] =
        plainSample(x.items, x.count, t, [](const ZUtils::Transform& a, const ZUtils::Transform& b, float h) {
          return blendTransform(a, b, h);
        });
  }
  benchmark::ClobberMemory();
}

void BM_PlainLoop(benchmark::State& state) {
  Scene& scene = Scene::get();
  std::vector<float> floatOut(kTracks);
  std::vector<ZUtils::Transform> transformOut(kTracks);
  for (auto _ : state)
    for (int step = 0; step < kTimes; ++step) plainPass(scene, timeAt(step), floatOut, transformOut);
  benchmark::DoNotOptimize(floatOut.data());
  benchmark::DoNotOptimize(transformOut.data());
}

// Both at each time, in turns: whatever the machine does meanwhile falls on
// both alike. The counters give the milliseconds of each per 1,000 times and
// the set's time over the loop's.
void BM_SideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Scene& scene = Scene::get();
  std::vector<float> floatOut(kTracks);
  std::vector<ZUtils::Transform> transformOut(kTracks);
  zvdx::AnimEvalContext context;
  Clock::duration plain{}, set{};
  int64_t passes = 0;
  for (auto _ : state) {
    for (int step = 0; step < kTimes; ++step) {
      const double t = timeAt(step);
      for (int turn = 0; turn < 2; ++turn) {
        const Clock::time_point start = Clock::now();
        if ((turn == 0) == (step % 2 == 0)) {
          plainPass(scene, t, floatOut, transformOut);
          plain += Clock::now() - start;
        } else {
          benchmark::DoNotOptimize(
              scene.set.evaluate(t, zvdx::kAnimCategoryMask | zvdx::kAnimFrameInterpolation, context));
          benchmark::ClobberMemory();
          set += Clock::now() - start;
        }
      }
    }
    passes += kTimes;
  }
  const double perThousand = 1000.0 / double(passes) * 1e3;
  state.counters["plain_ms"] = std::chrono::duration<double>(plain).count() * perThousand;
  state.counters["set_ms"] = std::chrono::duration<double>(set).count() * perThousand;
  state.counters["ratio"] =
      std::chrono::duration<double>(set).count() / std::chrono::duration<double>(plain).count();
}

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_TrackSetEvaluate)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->MinTime(10.0);

}  // namespace

BENCHMARK_MAIN();
