#pragma once
// The scene's keyframe tracks, grouped in track lists. This form keeps the
// lists' life cycle and the per-owner track lists that property copies push
// onto; sampling comes with the animation tracks.
#include <cstdint>
#include <deque>
#include <vector>

namespace zvdx {

class Property;

// What every track has whatever its value type: the property it writes
// into, when it drives one.
class AnimSequenceBase {
 public:
  virtual ~AnimSequenceBase() = default;
  Property* targetProperty = nullptr;
};

// One entry of a per-owner track list; the owner keeps the head pointer.
struct AnimSequenceNode {
  AnimSequenceBase* track = nullptr;
  AnimSequenceNode* next = nullptr;
};

class AnimSequenceSet {
 public:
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
  }
  bool isAlive(int32_t list) const {
    return list >= 0 && size_t(list) < m_alive.size() && m_alive[size_t(list)];
  }
  int32_t liveLists() const { return m_live; }

  // Pushes the track onto the front of the list whose head is given, with a
  // node of the set's pool; a null track or head is ignored.
  void linkSequence(AnimSequenceNode** listHead, AnimSequenceBase* track) {
    if (!listHead || !track) return;
    AnimSequenceNode& node = m_nodes.emplace_back();
    node.track = track;
    node.next = *listHead;
    *listHead = &node;
  }

  // Forgets every list; nodes handed out before are gone.
  void clear() {
    m_alive.clear();
    m_live = 0;
    m_nodes.clear();
  }

  double framesPerSecond = 24.0;
  double time = 0.0;
  int32_t frame = 0;
  double playbackRate = 0.0;

 private:
  std::vector<bool> m_alive;
  int32_t m_live = 0;
  std::deque<AnimSequenceNode> m_nodes;  // stable addresses
};

}  // namespace zvdx
