#pragma once
// Destinations that come from a pool and know their track: releasing one (as
// its track does) hands its memory back to the pool, and the owner of a set
// of destinations can delete their tracks without keeping the track set:
// while a destination lives, its track and the set holding it live too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {

// The link of a destination into its owner's list.
struct OwnedAnimDestination {
  OwnedAnimDestination() = default;
  OwnedAnimDestination(const OwnedAnimDestination&) = delete;
  OwnedAnimDestination& operator=(const OwnedAnimDestination&) = delete;
  ~OwnedAnimDestination() { unlink(); }

  void link(OwnedAnimDestination** head, AnimSequenceSet* trackSet, AnimSequenceBase* ownTrack) {
    unlink();
    set = trackSet;
    track = ownTrack;
    owner = head;
    next = *head;
    if (next) next->prev = this;
    prev = nullptr;
    *head = this;
  }
  void unlink() {
    if (!owner) return;
    if (prev) prev->next = next;
    else *owner = next;
    if (next) next->prev = prev;
    owner = nullptr;
    prev = next = nullptr;
  }

  AnimSequenceSet* set = nullptr;
  AnimSequenceBase* track = nullptr;
  OwnedAnimDestination** owner = nullptr;
  OwnedAnimDestination* prev = nullptr;
  OwnedAnimDestination* next = nullptr;
};

// Deletes the tracks of every destination in the list (which deletes the
// destinations and empties the list).
inline void destroyOwnedTracks(OwnedAnimDestination*& head) {
  while (OwnedAnimDestination* d = head) {
    if (!d->set || !d->set->destroyTrack(d->track)) d->unlink();
  }
}

// Blocks of N objects of T; T's release() must call destroy().
template <class T, int N>
class AnimDestinationPool {
 public:
  AnimDestinationPool() = default;
  AnimDestinationPool(const AnimDestinationPool&) = delete;
  AnimDestinationPool& operator=(const AnimDestinationPool&) = delete;

  template <class... Args>
  T* make(Args&&... args) {
    Element* e = m_free;
    if (e) {
      m_free = e->next;
    } else {
      if (m_blocks.empty() || m_used == N) {
        m_blocks.push_back(std::make_unique<Element[]>(N));
        m_used = 0;
      }
      e = &m_blocks.back()[m_used++];
    }
    e->next = nullptr;
    e->pool = this;
    ++m_live;
    return new (e->storage) T(std::forward<Args>(args)...);
  }

  // Destroys an object made by make(); its memory goes back to its pool's
  // free list.
  static void destroy(T* object) {
    auto* e = reinterpret_cast<Element*>(reinterpret_cast<unsigned char*>(object) - offsetof(Element, storage));
    AnimDestinationPool* pool = e->pool;
    object->~T();
    e->next = pool->m_free;
    pool->m_free = e;
    --pool->m_live;
  }

  int32_t liveCount() const { return m_live; }
  int32_t blockCount() const { return int32_t(m_blocks.size()); }
  static constexpr int32_t kBlockSize = N;

 private:
  struct Element {
    Element* next = nullptr;
    AnimDestinationPool* pool = nullptr;
    alignas(T) unsigned char storage[sizeof(T)];
  };
  std::vector<std::unique_ptr<Element[]>> m_blocks;
  int32_t m_used = 0;
  Element* m_free = nullptr;
  int32_t m_live = 0;
};

}  // namespace zvdx
