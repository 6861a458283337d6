#pragma once
// An image of pixels of one format in memory, held as a table of row chunks
// of at least MinChunkBytes each (only the last, or the only chunk of a
// small image, is smaller), so that a large image never needs one huge
// block. Chunks and table come from the renderer runtime's allocator and so
// count under the caller's memory tag.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/zorv/zorv_alloc.h"
#include "utils/image/img_buffer.h"
#include "utils/image/texture_pixel_formats.h"

namespace ZUtils {

template <class P, int MinChunkBytes = 1048576>
class Array2D : public ImgBufferEx<P> {
 public:
  // Pixels a chunk holds at least (unless the image is smaller).
  static constexpr int64_t kChunkThreshold = MinChunkBytes / int64_t(sizeof(P));

  int32_t width = 0;
  int32_t height = 0;
  int32_t chunkCount = 0;
  // A chunk holds 2^rowShift whole rows.
  int32_t rowShift = 0;
  P** chunks = nullptr;
  // The running range of the colours written (as given, not as stored).
  AColor minColor;
  AColor maxColor;

  Array2D() = default;
  ~Array2D() override { freeMem(); }

  void setSize(int w, int h) override {
    width = w;
    height = h;
  }

  // 0, with the array empty, when a block cannot be had or the size is
  // negative or above 2^31 - 1 pixels (the level tables count pixels in
  // 32 bits). An empty size answers 1, allocates nothing and keeps the range.
  int allocate() override {
    freeMem();
    int32_t k = 0;
    if (width > 0)
      while ((int64_t(width) << k) < kChunkThreshold) ++k;
    rowShift = k;
    if (width < 0 || height < 0) return 0;
    const int64_t n = int64_t(width) * height;
    if (n == 0) return 1;
    if (n > INT32_MAX) return 0;

    const int64_t perChunk = std::min<int64_t>(int64_t(width) << k, n);
    const int64_t count = (n + perChunk - 1) / perChunk;
    chunks = static_cast<P**>(zorv::allocate(size_t(count) * sizeof(P*)));
    if (!chunks) return 0;
    std::memset(static_cast<void*>(chunks), 0, size_t(count) * sizeof(P*));
    chunkCount = int32_t(count);
    int64_t remaining = n;
    for (int64_t i = 0; i < count; ++i) {
      const size_t bytes = size_t(std::min(remaining, perChunk)) * sizeof(P);
      chunks[i] = static_cast<P*>(zorv::allocate(bytes));
      if (!chunks[i]) {
        freeMem();
        return 0;
      }
      std::memset(static_cast<void*>(chunks[i]), 0, bytes);
      remaining -= perChunk;
    }
    minColor = AColor(1e18f, 1e18f, 1e18f, 1e18f);
    maxColor = AColor(-1e18f, -1e18f, -1e18f, -1e18f);
    return 1;
  }

  // Width, height and range stay.
  void freeMem() override {
    if (chunks) {
      for (int32_t i = 0; i < chunkCount; ++i) zorv::free(chunks[i]);
      zorv::free(chunks);
    }
    chunks = nullptr;
    chunkCount = 0;
    rowShift = 0;
  }

  void setPixel(int x, int y, uint32_t packed) override {
    getPixelPtr(x, y)->storePacked(packed);
    updateRange(unpackColor(packed));
  }
  void setPixel(int x, int y, const AColor& c) override {
    getPixelPtr(x, y)->store(c);
    updateRange(c);
  }

  void updateRange(const AColor& c) override { widenColorRange(minColor, maxColor, c); }
  void getRange(AColor& min, AColor& max) override {
    min = minColor;
    max = maxColor;
  }
  bool isEmpty() override { return chunks == nullptr; }

  P* getPixelPtr(int x, int y) override {
    const int64_t rowInChunk = y & ((int64_t(1) << rowShift) - 1);
    return chunks[y >> rowShift] + (x + rowInChunk * width);
  }

  int64_t getMemUsage() override { return chunks ? int64_t(width) * height * int64_t(sizeof(P)) : 0; }
};

}  // namespace ZUtils
