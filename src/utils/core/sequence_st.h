#pragma once
// Block allocator behind the worker pool's lists: elements are handed out
// from blocks of N and never freed singly, so their addresses stay valid
// until the whole sequence is cleared or freed. Not thread-safe (ST): the
// owner locks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "utils/core/exception_msg.h"

namespace ZUtils {

struct IntCounter {
  int32_t value = 0;
};

// Raw block memory from the general heap.
template <class T, class Counter>
struct DefaultAllocator {
  static void* allocateBlock(size_t bytes) { return std::malloc(bytes); }
  static void freeBlock(void* block) { std::free(block); }
};

template <class T, int N, int Flags = 0, class Allocator = DefaultAllocator<T, IntCounter>>
class SequenceST {
  struct Block {
    Block* next;
    Block* previous;
    int32_t used;
    int32_t capacity;
    T* elements() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kHeader); }
  };
  static constexpr size_t kHeader = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  struct List {
    Block* first = nullptr;
    Block* last = nullptr;
  };

 public:
  SequenceST() = default;
  SequenceST(const SequenceST&) = delete;
  SequenceST& operator=(const SequenceST&) = delete;
  ~SequenceST() { freeAll(); }

  // n consecutive value-initialised elements.
  T* allocate(int32_t n = 1) {
    Block* block = m_blocks.last;
    if (!block || block->capacity - block->used < n) {
      block = takeSpare(n);
      if (!block) block = newBlock(n > N ? n : N);
      append(m_blocks, block);
    }
    T* items = block->elements() + block->used;
    for (int32_t i = 0; i < n; ++i) ::new (static_cast<void*>(items + i)) T();
    block->used += n;
    m_count += n;
    return items;
  }

  // Destroys every element; the blocks are kept for reuse.
  void clear() {
    while (Block* block = m_blocks.first) {
      unlink(m_blocks, block);
      destroyElements(block);
      append(m_spare, block);
    }
    m_count = 0;
  }

  // Destroys every element and releases every block of both lists.
  void freeAll() {
    clear();
    while (Block* block = m_spare.first) {
      unlink(m_spare, block);
      Allocator::freeBlock(block);
    }
    m_count = 0;
    m_bytes = 0;
  }

  int32_t count() const { return m_count; }
  int64_t bytes() const { return m_bytes; }

  // Calls f(element) for every element, in allocation order.
  template <class F>
  void forEach(F&& f) {
    for (Block* block = m_blocks.first; block; block = block->next)
      for (int32_t i = 0; i < block->used; ++i) f(block->elements()[i]);
  }

 private:
  Block* newBlock(int32_t capacity) {
    const size_t elementBytes = size_t(capacity) * sizeof(T);
    auto* block = static_cast<Block*>(Allocator::allocateBlock(kHeader + elementBytes));
    if (!block) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
    block->next = block->previous = nullptr;
    block->used = 0;
    block->capacity = capacity;
    m_bytes += int64_t(elementBytes) + 32;
    return block;
  }

  Block* takeSpare(int32_t n) {
    for (Block* block = m_spare.first; block; block = block->next) {
      if (block->capacity - block->used >= n) {
        unlink(m_spare, block);
        return block;
      }
    }
    return nullptr;
  }

  static void destroyElements(Block* block) {
    for (int32_t i = 0; i < block->used; ++i) block->elements()[i].~T();
    block->used = 0;
  }

  static void append(List& list, Block* block) {
    block->next = nullptr;
    block->previous = list.last;
    if (list.last) {
      list.last->next = block;
    } else {
      list.first = block;
    }
    list.last = block;
  }

  static void unlink(List& list, Block* block) {
    (block->previous ? block->previous->next : list.first) = block->next;
    (block->next ? block->next->previous : list.last) = block->previous;
    block->next = block->previous = nullptr;
  }

  List m_blocks;
  List m_spare;
  int32_t m_count = 0;
  int64_t m_bytes = 0;
};

}  // namespace ZUtils
