#pragma once
// The scene's keyframe tracks, the set that owns them, and the per-owner
// track lists through which an owner's tracks die with it. A track holds
// keys {time in seconds, value} of one of nine value types, a time remap, one
// category bit that evaluations select it by, and its target: a property of
// the property model or, without one, a destination object.
#include <cstdint>
#include <memory>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/hash_set.h"
#include "utils/core/matrix.h"
#include "utils/core/pool_allocator.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/translation/anim_destination.h"
#include "zvdx/translation/anim_param_binder.h"

namespace zvdx {

class Property;

// Value type codes of tracks; the code selects the sampler.
enum AnimValueType : int32_t {
  kAnimInt = 0,
  kAnimFloat = 1,
  kAnimVector = 2,
  kAnimColor = 3,
  kAnimAColor = 4,
  kAnimMatrix = 5,
  kAnimTransform = 6,
  kAnimString = 7,
  kAnimFloatList = 8,
};

// Evaluation flags: the low byte names the categories to evaluate; without
// frame interpolation the time snaps to the nearest frame first.
enum AnimEvalFlags : int32_t {
  kAnimCamera = 1,
  kAnimLights = 2,
  kAnimObjects = 4,
  kAnimMaterials = 8,  // and textures
  kAnimCategoryMask = 0xFF,
  kAnimFrameInterpolation = 0x100,
};

// How the playback time maps to the time a track reads, in frames of the
// set's rate; disabled, the time stays as it is.
struct AnimTimeRemap {
  bool enabled = false;
  float speed = 1.0f;
  int32_t mode = 0;     // 0 loop, 1 clamp, 2 ping-pong, 3 still
  float offset = 0.0f;  // frames
  int32_t start = 0;    // first frame
  int32_t length = 0;   // frames

  double remap(double time, double fps) const;
  double remapFrame(double frame) const;
};

// What every track has whatever its value type.
class AnimSequenceBase {
 public:
  AnimSequenceBase() = default;
  AnimSequenceBase(const AnimSequenceBase&) = delete;
  AnimSequenceBase& operator=(const AnimSequenceBase&) = delete;
  // Clears the binder record's pointer to the track; the property is not
  // touched.
  virtual ~AnimSequenceBase();
  virtual void resize(int32_t count) = 0;
  virtual int32_t keyCount() const = 0;
  // Indices run from 0 to keyCount() - 1.
  virtual void setKeyTime(int32_t index, double time) = 0;
  virtual double keyTime(int32_t index) const = 0;
  // Ascending time; keys already in order are left as they are.
  virtual void sortKeys() = 0;

  Property* property = nullptr;  // not owned; when set, the value goes here
  AnimTimeRemap remap;
  int32_t type = kAnimInt;
  AnimParamBinder::BoundParam* owner = nullptr;  // points back at the track while the load fills it
  int32_t category = kAnimMaterials;
  uint32_t serial = 0;  // creation number within the set: its hash
};

template <class T>
class AnimSequence final : public AnimSequenceBase {
 public:
  struct Key {
    double time = 0.0;
    T value{};
  };
  using Destination = std::unique_ptr<AnimDestination<T>, AnimDestinationRelease>;

  void resize(int32_t count) override;
  int32_t keyCount() const override { return keys.count; }
  void setKeyTime(int32_t index, double time) override { keys[index].time = time; }
  double keyTime(int32_t index) const override { return keys[index].time; }
  void sortKeys() override;

  // Releases the previous destination.
  void setDestination(AnimDestination<T>* target) { destination.reset(target); }

  // Whether an evaluation with these flags samples the track: it has a
  // target, its category is among the flags' and it has keys.
  bool selected(int32_t flags) const {
    return (property || destination) && (category & flags & kAnimCategoryMask) && keys.count > 0;
  }
  // The first key whose time is not before `time`; keyCount() when none is.
  int32_t lowerBound(double time) const;
  // The sampled value at a remapped time, given its lower bound; the track
  // must have keys.
  T valueAt(double time, int32_t lowerBound) const;
  T valueAt(double time) const { return valueAt(time, lowerBound(time)); }
  // To the property when there is one, else to the destination.
  void deliver(const T& value, AnimEvalContext& context) const;
  // Samples at `time` (already snapped) and delivers the value; false when
  // the track is not selected.
  bool evaluate(double time, int32_t flags, double fps, AnimEvalContext& context) const;

  // Written straight by the loader; grows by doubling and never shrinks.
  ZUtils::Table<Key, -1> keys;
  Destination destination;
};

extern template class AnimSequence<int32_t>;
extern template class AnimSequence<float>;
extern template class AnimSequence<ZUtils::Vector>;
extern template class AnimSequence<ZUtils::Color>;
extern template class AnimSequence<ZUtils::AColor>;
extern template class AnimSequence<ZUtils::Matrix>;
extern template class AnimSequence<ZUtils::Transform>;
extern template class AnimSequence<ZUtils::CharString>;
extern template class AnimSequence<ZUtils::PtrArray<float>>;

// Tracks hash by their creation number, so that the set's slots, and with
// them every evaluation, follow the order in which the tracks (and their
// keys) were made rather than their addresses. A track is hashed through
// itself: only live tracks are looked up.
struct AnimSequenceOrder {
  uint32_t operator()(const AnimSequenceBase* track) const { return track->serial; }
};

// One entry of a per-owner track list; the owner keeps the head pointer.
struct AnimSequenceNode {
  AnimSequenceBase* track = nullptr;
  AnimSequenceNode* next = nullptr;
};

class AnimSequenceSet {
 public:
  AnimSequenceSet();
  ~AnimSequenceSet();
  AnimSequenceSet(const AnimSequenceSet&) = delete;
  AnimSequenceSet& operator=(const AnimSequenceSet&) = delete;

  // A new track of a value type code 0..8, registered and owned by the set:
  // no keys, no target, the remap disabled. Null for another type code or a
  // category that is not one of the four bits.
  AnimSequenceBase* createSequence(int32_t category, int32_t type);
  // Pushes the track onto the front of the list whose head is given, with a
  // node from the set's pool; a null track or head is ignored.
  void linkSequence(AnimSequenceNode** listHead, AnimSequenceBase* track);
  // Deletes every track of the list and gives its nodes back; the list is
  // empty afterwards. A listed track goes only with its list.
  void destroyList(AnimSequenceNode** listHead);
  // Deletes one live track that no list holds; false when another set holds it.
  bool destroyTrack(AnimSequenceBase* track);
  // Deletes every track. Every list is void afterwards: owners drop their
  // heads first, and the nodes go back to the pool.
  void clear();

  // Samples and delivers every track the flags select at `time` seconds;
  // true when a track delivered a value. Tracks are visited in the set's
  // order, which follows no rule.
  bool evaluate(double time, int32_t flags, AnimEvalContext& context) const;
  // The time an evaluation with these flags samples at.
  double snapTime(double time, int32_t flags) const;

  int32_t trackCount() const { return int32_t(m_tracks.count()); }
  bool contains(const AnimSequenceBase* track) const {
    return m_tracks.contains(const_cast<AnimSequenceBase*>(track));
  }
  int32_t nodesInUse() const { return m_nodesInUse; }
  // Calls f(track) for every track, in the set's order.
  template <class F>
  void forEachTrack(F&& f) const {
    for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) f(it.key());
  }

  double fps = 24.0;          // frames per second of the scene
  double playbackRate = 0.0;  // the scene's playback speed; 0 while it stands

 private:
  ZUtils::HashSet<AnimSequenceBase*, AnimSequenceOrder> m_tracks;
  uint32_t m_nextSerial = 0;
  AnimSequenceNode* m_freeNodes = nullptr;
  int32_t m_nodesInUse = 0;
  ZUtils::PoolAllocator m_nodePool;
};

}  // namespace zvdx
