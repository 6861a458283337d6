// Fills the keys of the tracks a load bound: every track gets the key times
// of its parameter, in seconds, and the parameter's value at each of them,
// so playback never goes back to the parsed scene. Keys are read in the
// order a walk over every frame of the key range reads them, but only the
// frames where something is read are visited: a range of a billion frames
// loads at once.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

using BoundParam = AnimParamBinder::BoundParam;

template <class T>
T& keyValue(AnimSequenceBase* track, int32_t key) {
  return static_cast<AnimSequence<T>*>(track)->keys[key].value;
}

// (M, o) x (N, p) = (M N, M p + o)
ZUtils::Transform multiply(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  return ZUtils::Transform(a.m * b.m, a.m * b.offset + a.offset);
}

// Reads the parameter at `time` into key `key` of the record's track.
void readKey(BoundParam& record, int32_t key, double time) {
  ZUtils::ZorvPluginParameter* p = record.parameter;
  AnimSequenceBase* track = record.track;
  const int e = record.element;
  switch (record.valueType) {
    case kAnimInt: keyValue<int32_t>(track, key) = p->getInt(e, time); break;
    case kAnimFloat:
      if (record.component != -1) {
        ZUtils::Vector v;
        p->getVector(v, e, time);
        keyValue<float>(track, key) = v[std::clamp(record.component, 0, 2)];
      } else {
        keyValue<float>(track, key) = p->getFloat(e, time);
      }
      break;
    case kAnimVector: p->getVector(keyValue<ZUtils::Vector>(track, key), e, time); break;
    case kAnimColor: p->getColor(keyValue<ZUtils::Color>(track, key), e, time); break;
    case kAnimAColor: p->getAColor(keyValue<ZUtils::AColor>(track, key), e, time); break;
    case kAnimMatrix: p->getMatrix(keyValue<ZUtils::Matrix>(track, key), e, time); break;
    case kAnimTransform: {
      ZUtils::TransformD d;
      p->getTransform(d, e, time);
      ZUtils::Transform t(d.m, ZUtils::Vector(float(d.offset[0]), float(d.offset[1]), float(d.offset[2])));
      if (record.hasPreTransform) t = multiply(t, record.preTransform);
      if (record.hasPostTransform) t = multiply(record.postTransform, t);
      keyValue<ZUtils::Transform>(track, key) = t;
      break;
    }
    case kAnimString: {
      const char* s = p->getString(e, time);
      keyValue<ZUtils::CharString>(track, key) = ZUtils::CharString(s ? s : "");
      break;
    }
    case kAnimFloatList: {
      ZUtils::PtrArray<float> list;
      p->getFloatList(list, time);
      if (list.count() == 0) {
        int n = p->getCount(time);
        if (n == -1) n = 1;
        if (n >= 1) {
          list = ZUtils::PtrArray<float>(n);
          for (int i = 0; i < n; ++i) list[i] = p->getFloat(i, time);
        }
      }
      keyValue<ZUtils::PtrArray<float>>(track, key) = std::move(list);
      break;
    }
    default: break;
  }
}

// The limit of key times sampled while frame f is stepped.
double frameLimit(double f, double ratio) { return (f + 1.0) * ratio + 1e-6; }

// The first frame of [first, last] whose limit reaches the key time.
double firstFrameOf(double keyTime, double first, double last, double ratio) {
  double f = std::floor((keyTime - 1e-6) / ratio - 1.0);
  f = std::clamp(std::isfinite(f) ? f : first, first, last);
  // The estimate may be a frame off in floating point: settle on the
  // frame the limit itself gives. Far out, where a frame is below the
  // precision of the times, a few steps change nothing and the estimate stays.
  for (int step = 0; step < 4 && f > first && keyTime <= frameLimit(f - 1.0, ratio); ++step) f -= 1.0;
  for (int step = 0; step < 4 && f < last && keyTime > frameLimit(f, ratio); ++step) f += 1.0;
  return f;
}

int clampToInt(double v) { return int(std::clamp(v, double(INT_MIN), double(INT_MAX))); }

}  // namespace

void Scene::loadAnimation(const ZorvPluginMap&, LoadTempData& load) {
  const ZUtils::Timer timer;
  logDebug(&logHandler, "Loading animation...");
  AnimParamBinder& binder = load.binder;
  const double ratio = load.animationSettings.speedRatio > 0.0 ? load.animationSettings.speedRatio : 1.0;
  // The file's times scaled by the ratio count the output's frames; the
  // tracks keep seconds.
  const double frameDuration = load.animationSettings.frameDuration;
  const double secondsPerTime = ratio * (frameDuration > 0.0 && std::isfinite(frameDuration) ? frameDuration : 1.0);

  // The walk compares the parameters' own times (sorted as the keys are), so
  // that each key is read at its time exactly.
  struct Loaded {
    BoundParam* record;
    std::vector<double> times;
  };
  std::vector<Loaded> records;
  double smallest = FLT_MAX, largest = -FLT_MAX;
  bool anyKey = false;
  for (BoundParam* record : binder.records()) {
    if (!record->track || !record->parameter) continue;
    record->nextKey = 0;
    Loaded& loaded = records.emplace_back(Loaded{record, {}});
    auto* keys = static_cast<ZUtils::ZorvKeyTimesInterface*>(
        record->parameter->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID));
    if (!keys) continue;
    const int n = keys->getKeyCount();
    record->track->resize(n);
    for (int k = 0; k < n; ++k) {
      const double t = keys->getKeyTime(k);
      loaded.times.push_back(t);
      record->track->setKeyTime(k, t * secondsPerTime);
      smallest = std::min(smallest, t);
      largest = std::max(largest, t);
      anyKey = true;
    }
    record->parameter->deleteInterface(keys);
    record->track->sortKeys();
    std::sort(loaded.times.begin(), loaded.times.end());
  }

  if (anyKey) {
    const double first = std::floor(smallest), last = std::ceil(largest);
    // A walk over every frame reads each key at the first frame whose limit
    // reaches it; only those frames read anything. Progress names the frames
    // that hold keys (the frame a key time lies in).
    struct Step {
      double frame;
      bool holdsKey;
    };
    std::vector<Step> steps;
    for (const Loaded& loaded : records)
      for (const double time : loaded.times) {
        const double t = time * ratio;
        steps.push_back({firstFrameOf(t, first, last, ratio), false});
        steps.push_back({std::clamp(std::floor(time), first, last), true});
      }
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    const int total = clampToInt(last - first + 1.0);
    for (size_t i = 0; i < steps.size();) {
      const double f = steps[i].frame;
      bool holdsKey = false;
      for (; i < steps.size() && steps[i].frame == f; ++i) holdsKey = holdsKey || steps[i].holdsKey;
      const double limit = frameLimit(f, ratio);
      for (Loaded& loaded : records) {
        BoundParam* record = loaded.record;
        while (size_t(record->nextKey) < loaded.times.size() && loaded.times[size_t(record->nextKey)] * ratio <= limit) {
          readKey(*record, record->nextKey, loaded.times[size_t(record->nextKey)]);
          ++record->nextKey;
        }
      }
      if (!holdsKey) continue;
      const int current = clampToInt(f - first + 1.0);
      updateProgress(load, current, total, "Loaded animation frame %d of %d", current, total);
    }
  }

  binder.clear();
  loadStatistics.animatedParamSeconds = float(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0f;
  logDebug(&logHandler, "Animation loaded in %.2f seconds.", double(loadStatistics.animatedParamSeconds));
}

}  // namespace zvdx
