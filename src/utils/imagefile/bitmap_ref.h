#pragma once
// A counted handle to an image buffer object that carries its own reference
// count, pixel data and deleter, so that buffers made by different owners
// (renderer, image savers, panels) are freed by whoever made them.
#include <atomic>

namespace ZUtils {

struct RefCountedBitmap {
  std::atomic<int> refCount{0};
  void* pixels = nullptr;
  // Releases `pixels`; null when the object does not own them.
  void (*releasePixels)(RefCountedBitmap* bitmap) = nullptr;
  // Frees the object itself once its pixels are released.
  void (*deleter)(RefCountedBitmap* bitmap) = nullptr;
};

class BitmapRef {
 public:
  BitmapRef() = default;
  explicit BitmapRef(RefCountedBitmap* bitmap) : m_bitmap(bitmap) { addRef(m_bitmap); }
  BitmapRef(const BitmapRef& other) : m_bitmap(other.m_bitmap) { addRef(m_bitmap); }
  ~BitmapRef() { release(m_bitmap); }

  // The new object gains a reference before the old one loses its own, so
  // assigning a handle to itself (or to another handle of the same object)
  // leaves the count as it was.
  BitmapRef& operator=(const BitmapRef& other) {
    RefCountedBitmap* old = m_bitmap;
    addRef(other.m_bitmap);
    m_bitmap = other.m_bitmap;
    release(old);
    return *this;
  }

  RefCountedBitmap* get() const { return m_bitmap; }
  explicit operator bool() const { return m_bitmap != nullptr; }

 private:
  static void addRef(RefCountedBitmap* bitmap) {
    if (bitmap) bitmap->refCount.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(RefCountedBitmap* bitmap) {
    if (!bitmap || bitmap->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (bitmap->releasePixels) bitmap->releasePixels(bitmap);
    bitmap->pixels = nullptr;
    if (bitmap->deleter) bitmap->deleter(bitmap);
  }

  RefCountedBitmap* m_bitmap = nullptr;
};

}  // namespace ZUtils
