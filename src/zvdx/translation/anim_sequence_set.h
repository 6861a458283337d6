#pragma once
// The scene's keyframe tracks and the track lists that group them by owner.
// A track holds keys {time in frames, value}, a time remap, a category mask
// that playback selects it by, and the destination its sampled value goes
// to. Between keys numeric values are interpolated linearly; integers,
// strings and float lists hold the earlier key's value.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/core/animation_frame.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/matrix.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/translation/anim_destination.h"

namespace zvdx {

class Property;

// Value type codes of tracks, as parameters are read into keys.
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

// How the playback time maps to the track's own frames.
struct AnimTimeRemap {
  uint8_t timeOverride = 0;
  float speed = 1.0f;
  int32_t type = 0;
  int32_t offset = 0;
  int32_t start = 0;
  int32_t length = 0;
};

// What every track has whatever its value type.
class AnimSequenceBase {
 public:
  virtual ~AnimSequenceBase() = default;
  virtual int32_t keyCount() const = 0;
  virtual void resize(int32_t count) = 0;
  virtual double keyTime(int32_t index) const = 0;
  virtual void setKeyTime(int32_t index, double time) = 0;
  // Stable: keys of equal times keep their order.
  virtual void sortKeys() = 0;
  // The value at `frame` into the destination; false without keys or destination.
  virtual bool evaluate(double frame, AnimEvalContext& context) = 0;

  // The frame a playback frame reads, after the time remap.
  double remapFrame(double frame) const {
    if (!remap.timeOverride) return frame;
    return ZUtils::computeAnimationFrame(frame, remap.type, remap.start, remap.length, remap.offset, remap.speed);
  }

  Property* targetProperty = nullptr;  // the property it drives, when it drives one
  uint32_t category = 8;               // 1 cameras, 2 lights and sky, 4 textures, 8 other
  int32_t valueType = 0;
  AnimTimeRemap remap;
  void* boundParam = nullptr;  // the binder's record while the load fills the keys
  int32_t list = -1;           // the track list it belongs to, -1 none
};

template <class T>
class AnimSequence : public AnimSequenceBase {
 public:
  struct Key {
    double time = 0.0;
    T value{};
  };

  int32_t keyCount() const override { return int32_t(keys.size()); }
  void resize(int32_t count) override { keys.resize(size_t(std::max(count, 0))); }
  double keyTime(int32_t index) const override { return keys[size_t(index)].time; }
  void setKeyTime(int32_t index, double time) override { keys[size_t(index)].time = time; }
  void sortKeys() override {
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  }
  // Replaces the destination, deleting the previous one.
  void setDestination(AnimDestination<T>* destination) { m_destination.reset(destination); }
  AnimDestination<T>* destination() const { return m_destination.get(); }

  // The value at a frame: the first key before the first, the last after
  // the last.
  T valueAt(double frame) const {
    if (keys.size() == 1 || frame <= keys.front().time) return keys.front().value;
    if (frame >= keys.back().time) return keys.back().value;
    const auto next = std::upper_bound(keys.begin(), keys.end(), frame,
                                       [](double f, const Key& k) { return f < k.time; });
    const Key& b = *next;
    const Key& a = *(next - 1);
    const double span = b.time - a.time;
    if (!(span > 0.0)) return b.value;
    return interpolate(a.value, b.value, float((frame - a.time) / span));
  }

  bool evaluate(double frame, AnimEvalContext& context) override {
    if (keys.empty() || !m_destination) return false;
    m_destination->setValue(valueAt(remapFrame(frame)), context);
    return true;
  }

  std::vector<Key> keys;

 private:
  static T interpolate(const T& a, const T& b, float u) {
    if constexpr (std::is_same_v<T, float>) {
      return a + (b - a) * u;
    } else if constexpr (std::is_same_v<T, ZUtils::Transform>) {
      ZUtils::Transform t;
      for (int c = 0; c < 3; ++c) t.m.c[c] = a.m.c[c] + (b.m.c[c] - a.m.c[c]) * u;
      t.offset = a.offset + (b.offset - a.offset) * u;
      return t;
    } else if constexpr (requires(const T& x) { x + (x - x) * u; }) {
      return a + (b - a) * u;
    } else {
      return a;
    }
  }

  std::unique_ptr<AnimDestination<T>> m_destination;
};

// One entry of a per-owner track list; the owner keeps the head pointer.
struct AnimSequenceNode {
  AnimSequenceBase* track = nullptr;
  AnimSequenceNode* next = nullptr;
};

class AnimSequenceSet {
 public:
  AnimSequenceSet() = default;
  AnimSequenceSet(const AnimSequenceSet&) = delete;
  AnimSequenceSet& operator=(const AnimSequenceSet&) = delete;

  // A new empty track list; its handle.
  int32_t createList() {
    m_alive.push_back(true);
    ++m_live;
    return int32_t(m_alive.size() - 1);
  }
  // Destroys a list and its tracks; unknown or destroyed handles do nothing.
  void destroyList(int32_t list) {
    if (list < 0 || size_t(list) >= m_alive.size() || !m_alive[size_t(list)]) return;
    m_alive[size_t(list)] = false;
    --m_live;
    std::erase_if(m_tracks, [list](const std::unique_ptr<AnimSequenceBase>& t) { return t->list == list; });
  }
  bool isAlive(int32_t list) const {
    return list >= 0 && size_t(list) < m_alive.size() && m_alive[size_t(list)];
  }
  int32_t liveLists() const { return m_live; }

  // A new track of a category mask (1, 2, 4 or 8) and value type (0-8),
  // owned by the set; null for another category or type.
  AnimSequenceBase* createSequence(uint32_t category, int32_t valueType);
  // Moves a track into a list, so that destroying the list destroys it.
  void assignToList(AnimSequenceBase* track, int32_t list) {
    if (track) track->list = list;
  }

  // Deletes one track (and with it its destination); false when the set
  // does not hold it.
  bool destroyTrack(AnimSequenceBase* track) {
    for (size_t i = 0; i < m_tracks.size(); ++i) {
      if (m_tracks[i].get() != track) continue;
      std::unique_ptr<AnimSequenceBase> doomed = std::move(m_tracks[i]);
      m_tracks.erase(m_tracks.begin() + std::ptrdiff_t(i));
      return true;
    }
    return false;
  }

  // Pushes the track onto the front of the list whose head is given, with a
  // node of the set's pool; a null track or head is ignored.
  void linkSequence(AnimSequenceNode** listHead, AnimSequenceBase* track) {
    if (!listHead || !track) return;
    AnimSequenceNode& node = m_nodes.emplace_back();
    node.track = track;
    node.next = *listHead;
    *listHead = &node;
  }

  // Samples every track of the selected categories at a frame into its
  // destination; true when a track wrote a value.
  bool evaluate(double frame, uint32_t categoryMask, AnimEvalContext& context) {
    bool any = false;
    for (const std::unique_ptr<AnimSequenceBase>& track : m_tracks)
      if (track->category & categoryMask) any = track->evaluate(frame, context) || any;
    return any;
  }

  int32_t trackCount() const { return int32_t(m_tracks.size()); }
  AnimSequenceBase* track(int32_t index) const { return m_tracks[size_t(index)].get(); }

  // Forgets every list and track; nodes handed out before are gone.
  void clear() {
    m_alive.clear();
    m_live = 0;
    m_nodes.clear();
    m_tracks.clear();
  }

  double framesPerSecond = 24.0;
  double time = 0.0;
  int32_t frame = 0;
  double playbackRate = 0.0;

 private:
  std::vector<bool> m_alive;
  int32_t m_live = 0;
  std::deque<AnimSequenceNode> m_nodes;  // stable addresses
  std::vector<std::unique_ptr<AnimSequenceBase>> m_tracks;
};

inline AnimSequenceBase* AnimSequenceSet::createSequence(uint32_t category, int32_t valueType) {
  if (category != 1 && category != 2 && category != 4 && category != 8) return nullptr;
  std::unique_ptr<AnimSequenceBase> track;
  switch (valueType) {
    case kAnimInt: track = std::make_unique<AnimSequence<int32_t>>(); break;
    case kAnimFloat: track = std::make_unique<AnimSequence<float>>(); break;
    case kAnimVector: track = std::make_unique<AnimSequence<ZUtils::Vector>>(); break;
    case kAnimColor: track = std::make_unique<AnimSequence<ZUtils::Color>>(); break;
    case kAnimAColor: track = std::make_unique<AnimSequence<ZUtils::AColor>>(); break;
    case kAnimMatrix: track = std::make_unique<AnimSequence<ZUtils::Matrix>>(); break;
    case kAnimTransform: track = std::make_unique<AnimSequence<ZUtils::Transform>>(); break;
    case kAnimString: track = std::make_unique<AnimSequence<ZUtils::CharString>>(); break;
    case kAnimFloatList: track = std::make_unique<AnimSequence<ZUtils::PtrArray<float>>>(); break;
    default: return nullptr;
  }
  track->category = category;
  track->valueType = valueType;
  m_tracks.push_back(std::move(track));
  return m_tracks.back().get();
}

}  // namespace zvdx
