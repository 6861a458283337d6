/*
 * Samples keyframe tracks at a playback time and hands the blended values to properties or
 * destinations. The set snaps the time to a frame, each track remaps it, a binary search finds the
 * keys around it and a blend makes the value. The set's evaluation runs these searches in batches,
 * while a single track can also be sampled alone through the same steps. The set owns the tracks;
 * lists refer to them through pooled nodes. Keys must be sorted before sampling, since the search
 * relies on ascending times.
 */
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

// Weighting both ends gives exactly a at h = 0 and b at h = 1 for finite values, where a + h * (b
// - a) could miss b by rounding.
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
  // Keys 1 and 4 at h = 0.5 give 2.5, stored as 2; keys -1 and -4 give -2.
  const float v = blend(float(a), float(b), h);
  // Converting a float outside the int range is undefined, so both ends are tested first. The
  // negated comparison also catches NaN, which becomes 0.
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0f)) return INT32_MAX;
  return int32_t(v);
}

// Text cannot be mixed, so the earlier key holds until the next one is reached.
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
void setProperty(Property& property, const T& value) {
  // A Bool property gets whether an int value is non-zero. Because int blends truncate, a track
  // going from 0 to 1 stays false until it practically reaches the second key.
  if (property.desc && property.desc->type == Variant::Bool) {
    if constexpr (std::is_same_v<T, int32_t>)
      property.setValue(Variant(value != 0));
    else
      property.setValue(Variant(false));
    return;
  }
  property.setValue(variantOf(value));
}

// f.template operator()<T>() for the value type of a type code; false for
// an unknown code.
template <class F>
bool byType(int32_t type, F&& f) {
  switch (type) {
    case kAnimInt:
      return f.template operator()<int32_t>();
    case kAnimFloat:
      return f.template operator()<float>();
    case kAnimVector:
      return f.template operator()<ZUtils::Vector>();
    case kAnimColor:
      return f.template operator()<ZUtils::Color>();
    case kAnimAColor:
      return f.template operator()<ZUtils::AColor>();
    case kAnimMatrix:
      return f.template operator()<ZUtils::Matrix>();
    case kAnimTransform:
      return f.template operator()<ZUtils::Transform>();
    case kAnimString:
      return f.template operator()<ZUtils::CharString>();
    case kAnimFloatList:
      return f.template operator()<ZUtils::PtrArray<float>>();
    default:
      return false;
  }
}

// A lower-bound search over key times that lie `stride` bytes apart: the
// answer lies in [base, base + n]. Steps halve n without branching on the
// keys, so that an evaluation can run the searches of several tracks side by
// side and wait for their keys at once.
struct KeySearch {
  const char* times;
  size_t stride;
  int32_t base;
  int32_t n;
  double time;

  double timeAt(int32_t k) const { return *reinterpret_cast<const double*>(times + size_t(k) * stride); }
  // Keys before base are earlier than the time. Since half rounds down, n - half still covers base
  // + half when the probed key is not earlier. With times 0, 1, 2, 3, 4 and time 2.5, base goes 0,
  // 2, 2, 2 while n goes 5, 3, 2, 1; result() then sees 2 < 2.5 and answers 3.
  bool step() {
    if (n <= 1) return false;
    const int32_t half = n / 2;
    // Both keys the next step may read are fetched while this one waits.
    const int32_t next = (n - half) / 2;
    __builtin_prefetch(times + size_t(base + next) * stride);
    __builtin_prefetch(times + size_t(base + half + next) * stride);
    base = timeAt(base + half) < time ? base + half : base;
    n -= half;
    return true;
  }
  int32_t result() const { return n == 1 && timeAt(base) < time ? base + 1 : base; }
};

template <class T>
KeySearch searchOf(const AnimSequence<T>& track, double time) {
  // Takes the address of the first key, so the track must not be empty: lowerBound() returns early
  // for that and the set's evaluation asks selected() first. The stride is a whole key, which
  // steps over the values.
  return {reinterpret_cast<const char*>(&track.keys.items[0].time), sizeof(typename AnimSequence<T>::Key), 0,
          track.keys.count, time};
}

// Searches of this many tracks run side by side.
constexpr int kSearchBatch = 64;

}  // namespace

// Time remap.

double AnimTimeRemap::remap(double time, double fps) const {
  // Written as a negated comparison so that a NaN rate, like zero or a negative one, leaves the
  // time alone instead of reaching the division.
  if (!enabled || !(fps > 0.0)) return time;
  return ZUtils::computeAnimationFrame(time * fps, mode, start, length, offset, speed) / fps;
}

double AnimTimeRemap::remapFrame(double frame) const {
  if (!enabled) return frame;
  return ZUtils::computeAnimationFrame(frame, mode, start, length, offset, speed);
}

// Tracks.

AnimSequenceBase::~AnimSequenceBase() {
  // A record that already points at another track keeps that pointer.
  if (owner && owner->track == this) owner->track = nullptr;
}

template <class T>
void AnimSequence<T>::resize(int32_t count) {
  keys.setCount(count);
}

template <class T>
void AnimSequence<T>::sortKeys() {
  const int32_t n = keys.count;
  // Equal times count as ordered, so duplicates alone never start a sort and keep their sequence.
  // With fewer than two keys the loop does not run.
  int32_t i = 1;
  while (i < n && !(keys[i - 1].time > keys[i].time)) ++i;
  if (i >= n) return;
  ZUtils::quickSort(keys.items, n, [](const Key& a, const Key& b) { return a.time < b.time; });
}

template <class T>
int32_t AnimSequence<T>::lowerBound(double time) const {
  if (keys.count == 0) return 0;
  KeySearch search = searchOf(*this, time);
  while (search.step()) {
  }
  return search.result();
}

template <class T>
T AnimSequence<T>::valueAt(double time, int32_t lo) const {
  // Times up to the first key give its value and times after the last hold the last. In between,
  // prev.time < time <= next.time, so the divisor below is positive. Keys 10 at 1 s and 20 at 3 s,
  // read at 1.5 s, give h = 0.25 and 12.5.
  if (lo == 0) return keys[0].value;
  if (lo == keys.count) return keys[lo - 1].value;
  const Key& prev = keys[lo - 1];
  const Key& next = keys[lo];
  if (std::fabs(prev.time - time) < kKeyTolerance) return prev.value;
  // A frame time computed by division can fall a hair short of its key. Without this, a text track
  // would still show the previous text and an int track could truncate to one less.
  if (std::fabs(next.time - time) < kKeyTolerance) return next.value;
  const float h = float((time - prev.time) / (next.time - prev.time));
  return blend(prev.value, next.value, h);
}

template <class T>
void AnimSequence<T>::deliver(const T& value, AnimEvalContext& context) const {
  if (property)
    setProperty(*property, value);
  else if (destination)
    destination->setValue(value, context);
}

template <class T>
bool AnimSequence<T>::evaluate(double time, int32_t flags, double fps, AnimEvalContext& context) const {
  if (!selected(flags)) return false;
  deliver(valueAt(remap.remap(time, fps)), context);
  return true;
}

// The member bodies live in this file, so another value type needs an instantiation here, its
// extern twin in the header, a type code and a case in byType().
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
    : m_tracks(10, 0.8f, 0.25f),
      m_nodePool(sizeof(AnimSequenceNode), kNodeBlock, alignof(AnimSequenceNode)) {}

AnimSequenceSet::~AnimSequenceSet() { clear(); }

AnimSequenceBase* AnimSequenceSet::createSequence(int32_t category, int32_t type) {
  // Exactly one bit is accepted: cameras and lights combined, 3, are refused.
  if (category != kAnimCamera && category != kAnimLights && category != kAnimObjects &&
      category != kAnimMaterials)
    return nullptr;
  if (type < kAnimInt || type > kAnimFloatList) return nullptr;
  AnimSequenceBase* track = nullptr;
  byType(type, [&]<class T>() {
    track = new AnimSequence<T>();
    return true;
  });
  track->type = type;
  track->category = category;
  // Must be set before the insertion, because the set hashes a track by this number. Changing it
  // later would make lookups miss the track.
  track->serial = m_nextSerial++;
  m_tracks.insert(track);
  return track;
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
    if (AnimSequenceBase* track = node->track) {
      // The erasure reads the serial through the pointer, so it has to come before the delete.
      m_tracks.erase(track);
      delete track;
    }
    node->track = nullptr;
    node->next = m_freeNodes;
    // The node waits here for the next linkSequence(), which overwrites both its fields.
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
  // From here until the set is emptied its keys dangle, so no lookup may come between. A track's
  // destructor touches only its binder record, not the set.
  for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) delete it.key();
  m_tracks.clear();
  m_nextSerial = 0;
  // Free nodes lie in the pool's memory, so the list is dropped along with it.
  m_freeNodes = nullptr;
  m_nodesInUse = 0;
  m_nodePool.clear();
}

double AnimSequenceSet::snapTime(double time, int32_t flags) const {
  if ((flags & kAnimFrameInterpolation) || !(fps > 0.0)) return time;
  // Adding a half before the floor rounds to the nearest frame, halves upward. At 24 fps, 0.11 s
  // is frame 2.64, which becomes 3 and returns 0.125 s.
  const double x = fps * time + 0.5;
  if (std::isnan(x)) return time;
  double frame;
  // Clamping keeps the int conversion defined for very distant times.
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
  struct Pending {
    const AnimSequenceBase* track;
    KeySearch search;
  };
  Pending batch[kSearchBatch];
  int filled = 0;
  bool any = false;
  // Advances the batched searches together until none can step, then delivers in the order the
  // tracks were added. Delivery must not create, resize or delete tracks: the batch points into
  // their keys and the outer loop is still walking the set.
  auto finish = [&] {
    for (bool stepped = true; stepped;) {
      stepped = false;
      // The step stands left of the || so that it runs for every search; the other way round, the
      // first success would skip the rest of the round.
      for (int i = 0; i < filled; ++i) stepped = batch[i].search.step() || stepped;
    }
    for (int i = 0; i < filled; ++i) {
      const Pending& p = batch[i];
      byType(p.track->type, [&]<class T>() {
        const auto& track = *static_cast<const AnimSequence<T>*>(p.track);
        track.deliver(track.valueAt(p.search.time, p.search.result()), context);
        return true;
      });
    }
    any = any || filled > 0;
    filled = 0;
  };
  // Tracks in the set's order; each selected one is sampled at its remapped time.
  for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) {
    const AnimSequenceBase* track = it.key();
    byType(track->type, [&]<class T>() {
      const auto& typed = *static_cast<const AnimSequence<T>*>(track);
      if (!typed.selected(flags)) return false;
      batch[filled++] = {track, searchOf(typed, typed.remap.remap(t, fps))};
      return true;
    });
    if (filled == kSearchBatch) finish();
  }
  // Delivers the last partial batch: 70 selected tracks run as 64 and then 6.
  finish();
  return any;
}

}  // namespace zvdx
