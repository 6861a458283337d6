#pragma once
// The scene's keyframe tracks, grouped in track lists. This form keeps the
// lists' life cycle only; sampling comes with the animation tracks.
#include <cstdint>
#include <vector>

namespace zvdx {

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
  void clear() {
    m_alive.clear();
    m_live = 0;
  }

  double framesPerSecond = 24.0;
  double time = 0.0;
  int32_t frame = 0;
  double playbackRate = 0.0;

 private:
  std::vector<bool> m_alive;
  int32_t m_live = 0;
};

}  // namespace zvdx
