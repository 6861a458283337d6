#pragma once
// The sinks textures are decoded into: pixels already in the element type
// and channel count of the GPU texture, rows bottom-up at a 256-byte pitch,
// so the decoded array becomes the texture's data without another copy.
// While pixels arrive each buffer notes whether the image is grey and fully
// opaque, so that channels carrying nothing can be dropped afterwards.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "utils/image/half_float.h"
#include "utils/image/img_buffer.h"
#include "utils/core/table.h"

namespace zvdx {

// Elements of one stored row of `width` pixels of `channels` elements of
// `elementSize` bytes, rounded up to a whole multiple of 256 bytes.
inline int32_t texturePitchElements(int32_t width, int32_t channels, int32_t elementSize) {
  if (width <= 0) return 0;
  const int64_t bytes = (int64_t(width) * channels * elementSize + 255) / 256 * 256;
  return int32_t(bytes / elementSize);
}

// False when the three halves, read as floats, are equal (+0 equals -0, a
// NaN equals nothing).
inline bool halfChannelsDiffer(uint16_t a, uint16_t b, uint16_t c) {
  const float x = ZUtils::halfToFloatFlushed(a), y = ZUtils::halfToFloatFlushed(b), z = ZUtils::halfToFloatFlushed(c);
  return !(x == y && y == z);
}

template <class T, int N>
class TexMgrImgBufferBase {
 public:
  static constexpr int32_t kMaxSide = 16384;
  using Element = T;
  static constexpr int kChannels = N;

  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // elements
  bool monochrome = true;
  bool opaque = true;
  ZUtils::PtrArray<T> pixels;

 protected:
  void sizeTo(int w, int h) {
    width = w;
    height = h;
    pitch = texturePitchElements(w, N, int32_t(sizeof(T)));
  }
  int allocatePixels() {
    // No texture is larger: a reader whose header read gave a smaller size
    // must not make the buffer take more.
    if (width > kMaxSide || height > kMaxSide) {
      pixels.freeMem();
      return 0;
    }
    const int64_t n = int64_t(pitch) * height;
    if (n < 1) {
      pixels.freeMem();
      return 1;
    }
    if (n > INT32_MAX) {
      pixels.freeMem();
      return 0;
    }
    ZUtils::PtrArray<T> fresh(static_cast<int32_t>(n));
    pixels = fresh;
    return pixels.count() == n ? 1 : 0;
  }
  T* at(int x, int y) const { return pixels.data() + (size_t(height - 1 - y) * size_t(pitch) + size_t(x) * N); }
};

// 8-bit unsigned channels (0 to 255); N = 1, 2 or 4.
template <int N>
class TexMgrImgBuffer8bit : public TexMgrImgBufferBase<uint8_t, N>, public ImgBuffer {
  using Base = TexMgrImgBufferBase<uint8_t, N>;

 public:
  void setSize(int w, int h) override { Base::sizeTo(w, h); }
  int allocate() override { return Base::allocatePixels(); }
  void freeMem() override { Base::pixels.freeMem(); }
  void setPixel(int x, int y, uint32_t argb) override {
    uint8_t* p = Base::at(x, y);
    const uint8_t a = uint8_t(argb >> 24), r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), b = uint8_t(argb);
    if constexpr (N == 1) {
      p[0] = r;
    } else if constexpr (N == 2) {
      p[0] = r;
      p[1] = a;
      if (a < 255) Base::opaque = false;
    } else {
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
      if (a < 255) Base::opaque = false;
      if (r != g || g != b) Base::monochrome = false;
    }
  }
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    uint32_t bytes[4];
    for (int k = 0; k < 4; ++k) bytes[k] = uint32_t(std::floor(std::fmin(std::fmax(c[k] * 256.0f, 0.0f), 255.0f)));
    setPixel(x, y, (bytes[3] << 24) | (bytes[0] << 16) | (bytes[1] << 8) | bytes[2]);
  }
};

// Packed bytes as floats: byte x (1/255 in single precision).
inline ZUtils::AColor unpackTexel(uint32_t argb) {
  constexpr float k = 1.0f / 255.0f;
  return ZUtils::AColor(float((argb >> 16) & 255) * k, float((argb >> 8) & 255) * k, float(argb & 255) * k,
                        float(argb >> 24) * k);
}

// Half-float channels; N = 1, 2 or 4.
template <int N>
class TexMgrImgBuffer16bit : public TexMgrImgBufferBase<uint16_t, N>, public ImgBuffer {
  using Base = TexMgrImgBufferBase<uint16_t, N>;

 public:
  void setSize(int w, int h) override { Base::sizeTo(w, h); }
  int allocate() override { return Base::allocatePixels(); }
  void freeMem() override { Base::pixels.freeMem(); }
  void setPixel(int x, int y, uint32_t argb) override { setPixel(x, y, unpackTexel(argb)); }
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    uint16_t* p = Base::at(x, y);
    static const float kFullAlpha = ZUtils::halfToFloatFlushed(ZUtils::floatToHalf(0.999f));
    if constexpr (N == 1) {
      p[0] = ZUtils::floatToHalf(c[0]);
    } else if constexpr (N == 2) {
      p[0] = ZUtils::floatToHalf(c[0]);
      p[1] = ZUtils::floatToHalf(c[3]);
      if (ZUtils::halfToFloatFlushed(p[1]) < kFullAlpha) Base::opaque = false;
    } else {
      for (int k = 0; k < 4; ++k) p[k] = ZUtils::floatToHalf(c[k]);
      if (ZUtils::halfToFloatFlushed(p[3]) < kFullAlpha) Base::opaque = false;
      if (halfChannelsDiffer(p[0], p[1], p[2])) Base::monochrome = false;
    }
  }
};

// 32-bit float channels; N = 1, 2, 3 or 4.
template <int N>
class TexMgrImgBufferFloat : public TexMgrImgBufferBase<float, N>, public ImgBuffer {
  using Base = TexMgrImgBufferBase<float, N>;

 public:
  void setSize(int w, int h) override { Base::sizeTo(w, h); }
  int allocate() override { return Base::allocatePixels(); }
  void freeMem() override { Base::pixels.freeMem(); }
  void setPixel(int x, int y, uint32_t argb) override { setPixel(x, y, unpackTexel(argb)); }
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    float* p = Base::at(x, y);
    if constexpr (N == 1) {
      p[0] = c[0];
    } else if constexpr (N == 2) {
      p[0] = c[0];
      p[1] = c[3];
      if (c[3] < 0.999999f) Base::opaque = false;
    } else {
      for (int k = 0; k < N; ++k) p[k] = c[k];
      if constexpr (N == 4) {
        if (c[3] < 0.999999f) Base::opaque = false;
      }
      if (std::fabs(c[0] - c[1]) > 0.000001f || std::fabs(c[1] - c[2]) > 0.000001f) Base::monochrome = false;
    }
  }
};

}  // namespace zvdx
