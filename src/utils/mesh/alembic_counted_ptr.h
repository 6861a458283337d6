#pragma once
// The owning pointer through which the Alembic readers hand out samplers and
// shared name tables: an object and a plain (not atomic) shared counter, so
// copies that share one object stay on one thread at a time.
#include <memory>
#include <utility>

namespace ZUtils {

template <class T>
class CountedPtr {
 public:
  CountedPtr() = default;
  CountedPtr(const CountedPtr& other) : object(other.object), counter(other.counter) {
    if (counter) ++*counter;
  }
  CountedPtr(CountedPtr&& other) noexcept
      : object(std::exchange(other.object, nullptr)), counter(std::exchange(other.counter, nullptr)) {}
  CountedPtr& operator=(const CountedPtr& other) {
    if (this != &other) {
      CountedPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }
  ~CountedPtr() { release(); }

  // Drops this holder's share; the last one deletes the object and the counter.
  void release() {
    if (counter && --*counter == 0) {
      delete object;
      delete counter;
    }
    object = nullptr;
    counter = nullptr;
  }
  // Releases, then holds `p` alone.
  void reset(T* p) {
    std::unique_ptr<T> held(p);
    int* fresh = new int(1);
    release();
    object = held.release();
    counter = fresh;
  }
  void swap(CountedPtr& other) noexcept {
    std::swap(object, other.object);
    std::swap(counter, other.counter);
  }

  T* get() const { return object; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
  explicit operator bool() const { return object != nullptr; }
  T* object = nullptr;
  int* counter = nullptr;
};

}  // namespace ZUtils
