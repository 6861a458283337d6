#include "zvdx/translation/anim_sequence_set.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <type_traits>

#include "utils/core/animation_frame.h"
#include "utils/core/quick_sort.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/variant.h"

namespace zvdx {

namespace {

// Keys closer than this to the sampled time are taken as they are.
constexpr double kKeyTolerance = 1e-9;
constexpr int32_t kNodeBlock = 256;

float blend(float a, float b, float h) { return (1.0f - h) * a + h * b; }

ZUtils::Vector blend(const ZUtils::Vector& a, const ZUtils::Vector& b, float h) {
  return ZUtils::Vector(blend(a.x, b.x, h), blend(a.y, b.y, h), blend(a.z, b.z, h));
}

ZUtils::Color blend(const ZUtils::Color& a, const ZUtils::Color& b, float h) {
  return ZUtils::Color(blend(a.r, b.r, h), blend(a.g, b.g, h), blend(a.b, b.b, h));
}

ZUtils::AColor blend(const ZUtils::AColor& a, const ZUtils::AColor& b, float h) {
  return ZUtils::AColor(blend(a.color, b.color, h), blend(a.alpha, b.alpha, h));
}

// Element by element: a blend of two rotations is no rotation, and stays so.
ZUtils::Matrix blend(const ZUtils::Matrix& a, const ZUtils::Matrix& b, float h) {
  ZUtils::Matrix m;
  for (int c = 0; c < 3; ++c) m.c[c] = blend(a.c[c], b.c[c], h);
  return m;
}

ZUtils::Transform blend(const ZUtils::Transform& a, const ZUtils::Transform& b, float h) {
  return ZUtils::Transform(blend(a.m, b.m, h), blend(a.offset, b.offset, h));
}

// Truncated toward zero; a blend beyond the int range stops at its ends.
int32_t blend(int32_t a, int32_t b, float h) {
  const float v = blend(float(a), float(b), h);
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0f)) return INT32_MAX;
  return int32_t(v);
}

ZUtils::CharString blend(const ZUtils::CharString& a, const ZUtils::CharString&, float) { return a; }

// As long as the earlier array; elements the later one lacks are copied.
ZUtils::PtrArray<float> blend(const ZUtils::PtrArray<float>& a, const ZUtils::PtrArray<float>& b, float h) {
  ZUtils::PtrArray<float> out(a.count());
  const int32_t shared = std::min(out.count(), b.count());
  for (int32_t i = 0; i < out.count(); ++i) out[i] = i < shared ? h * b[i] + (1.0f - h) * a[i] : a[i];
  return out;
}

template <class T>
Variant variantOf(const T& value) {
  if constexpr (std::is_same_v<T, ZUtils::PtrArray<float>>) {
    return Variant();
  } else {
    return Variant(value);
  }
}

template <class T>
void deliver(Property& property, const T& value) {
  if (property.desc && property.desc->type == Variant::Bool) {
    if constexpr (std::is_same_v<T, int32_t>)
      property.setValue(Variant(value != 0));
    else
      property.setValue(Variant(false));
    return;
  }
  property.setValue(variantOf(value));
}

template <class T>
AnimSequenceBase* newTrack() {
  return new AnimSequence<T>();
}

template <class T>
bool evaluateAs(const AnimSequenceBase* track, double time, int32_t flags, double fps, AnimEvalContext& context) {
  return static_cast<const AnimSequence<T>*>(track)->evaluate(time, flags, fps, context);
}

}  // namespace

// Time remap.

double AnimTimeRemap::remap(double time, double fps) const {
  if (!enabled || !(fps > 0.0)) return time;
  return ZUtils::computeAnimationFrame(time * fps, mode, start, length, offset, speed) / fps;
}

double AnimTimeRemap::remapFrame(double frame) const {
  if (!enabled) return frame;
  return ZUtils::computeAnimationFrame(frame, mode, start, length, offset, speed);
}

// Tracks.

AnimSequenceBase::~AnimSequenceBase() {
  if (owner && owner->track == this) owner->track = nullptr;
}

template <class T>
void AnimSequence<T>::resize(int32_t count) {
  keys.setCount(count);
}

template <class T>
void AnimSequence<T>::sortKeys() {
  const int32_t n = keys.count;
  int32_t i = 1;
  while (i < n && !(keys[i - 1].time > keys[i].time)) ++i;
  if (i >= n) return;
  ZUtils::quickSort(keys.items, n, [](const Key& a, const Key& b) { return a.time < b.time; });
}

template <class T>
T AnimSequence<T>::valueAt(double time) const {
  int32_t lo = 0, hi = keys.count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (time > keys[mid].time)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return keys[0].value;
  if (lo == keys.count) return keys[lo - 1].value;
  const Key& prev = keys[lo - 1];
  const Key& next = keys[lo];
  if (std::fabs(prev.time - time) < kKeyTolerance) return prev.value;
  if (std::fabs(next.time - time) < kKeyTolerance) return next.value;
  const float h = float((time - prev.time) / (next.time - prev.time));
  return blend(prev.value, next.value, h);
}

template <class T>
bool AnimSequence<T>::evaluate(double time, int32_t flags, double fps, AnimEvalContext& context) const {
  if ((!property && !destination) || !(category & flags & kAnimCategoryMask) || keys.count == 0) return false;
  const T value = valueAt(remap.remap(time, fps));
  if (property)
    deliver(*property, value);
  else
    destination->setValue(value, context);
  return true;
}

template class AnimSequence<int32_t>;
template class AnimSequence<float>;
template class AnimSequence<ZUtils::Vector>;
template class AnimSequence<ZUtils::Color>;
template class AnimSequence<ZUtils::AColor>;
template class AnimSequence<ZUtils::Matrix>;
template class AnimSequence<ZUtils::Transform>;
template class AnimSequence<ZUtils::CharString>;
template class AnimSequence<ZUtils::PtrArray<float>>;

// The set.

AnimSequenceSet::AnimSequenceSet()
    : m_tracks(10, 0.8f, 0.25f), m_nodePool(sizeof(AnimSequenceNode), kNodeBlock, alignof(AnimSequenceNode)) {}

AnimSequenceSet::~AnimSequenceSet() { clear(); }

AnimSequenceBase* AnimSequenceSet::createSequence(int32_t category, int32_t type) {
  if (category != kAnimCamera && category != kAnimLights && category != kAnimObjects && category != kAnimMaterials)
    return nullptr;
  AnimSequenceBase* (*make)() = nullptr;
  switch (type) {
    case kAnimInt: make = newTrack<int32_t>; break;
    case kAnimFloat: make = newTrack<float>; break;
    case kAnimVector: make = newTrack<ZUtils::Vector>; break;
    case kAnimColor: make = newTrack<ZUtils::Color>; break;
    case kAnimAColor: make = newTrack<ZUtils::AColor>; break;
    case kAnimMatrix: make = newTrack<ZUtils::Matrix>; break;
    case kAnimTransform: make = newTrack<ZUtils::Transform>; break;
    case kAnimString: make = newTrack<ZUtils::CharString>; break;
    case kAnimFloatList: make = newTrack<ZUtils::PtrArray<float>>; break;
    default: return nullptr;
  }
  std::unique_ptr<AnimSequenceBase> track(make());
  track->type = type;
  track->category = category;
  m_tracks.insert(track.get());
  return track.release();
}

void AnimSequenceSet::linkSequence(AnimSequenceNode** listHead, AnimSequenceBase* track) {
  if (!listHead || !track) return;
  AnimSequenceNode* node = m_freeNodes;
  if (node)
    m_freeNodes = node->next;
  else
    node = new (m_nodePool.allocate()) AnimSequenceNode;
  node->track = track;
  node->next = *listHead;
  *listHead = node;
  ++m_nodesInUse;
}

void AnimSequenceSet::destroyList(AnimSequenceNode** listHead) {
  if (!listHead) return;
  while (AnimSequenceNode* node = *listHead) {
    *listHead = node->next;
    // A track another path deleted already is no longer in the set.
    if (node->track && m_tracks.erase(node->track)) delete node->track;
    node->track = nullptr;
    node->next = m_freeNodes;
    m_freeNodes = node;
    --m_nodesInUse;
  }
}

bool AnimSequenceSet::destroyTrack(AnimSequenceBase* track) {
  if (!track || !m_tracks.erase(track)) return false;
  delete track;
  return true;
}

void AnimSequenceSet::clear() {
  for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) delete it.key();
  m_tracks.clear();
  m_freeNodes = nullptr;
  m_nodesInUse = 0;
  m_nodePool.clear();
}

double AnimSequenceSet::snapTime(double time, int32_t flags) const {
  if ((flags & kAnimFrameInterpolation) || !(fps > 0.0)) return time;
  const double x = fps * time + 0.5;
  if (std::isnan(x)) return time;
  double frame;
  if (x >= 2147483647.0)
    frame = 2147483647.0;
  else if (x <= -2147483648.0)
    frame = -2147483648.0;
  else
    frame = double(int32_t(std::floor(x)));
  return frame / fps;
}

bool AnimSequenceSet::evaluate(double time, int32_t flags, AnimEvalContext& context) const {
  if (!(flags & kAnimCategoryMask)) return false;
  const double t = snapTime(time, flags);
  bool any = false;
  for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) {
    const AnimSequenceBase* track = it.key();
    bool delivered = false;
    switch (track->type) {
      case kAnimInt: delivered = evaluateAs<int32_t>(track, t, flags, fps, context); break;
      case kAnimFloat: delivered = evaluateAs<float>(track, t, flags, fps, context); break;
      case kAnimVector: delivered = evaluateAs<ZUtils::Vector>(track, t, flags, fps, context); break;
      case kAnimColor: delivered = evaluateAs<ZUtils::Color>(track, t, flags, fps, context); break;
      case kAnimAColor: delivered = evaluateAs<ZUtils::AColor>(track, t, flags, fps, context); break;
      case kAnimMatrix: delivered = evaluateAs<ZUtils::Matrix>(track, t, flags, fps, context); break;
      case kAnimTransform: delivered = evaluateAs<ZUtils::Transform>(track, t, flags, fps, context); break;
      case kAnimString: delivered = evaluateAs<ZUtils::CharString>(track, t, flags, fps, context); break;
      case kAnimFloatList: delivered = evaluateAs<ZUtils::PtrArray<float>>(track, t, flags, fps, context); break;
      default: break;
    }
    any = delivered || any;
  }
  return any;
}

}  // namespace zvdx
