#pragma once
// Shared pieces of the engine tests: a worker pool, owned surfaces, and a
// vertex layout of clip-space position plus four varyings.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/render_state.h"
#include "utils/core/win_thread_manager.h"

namespace enginetest {

using namespace d3d12::engine;

inline ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

// The pool with 8 workers, and the calling thread alone.
inline const Executor& pooled() {
  static const Executor executor(pool(), 8);
  return executor;
}
inline const Executor& inlineOnly() {
  static const Executor executor;
  return executor;
}

struct Surface {
  Surface(Format f, uint32_t w, uint32_t h) : format(f), width(w), height(h), bytes(formatInfo(f).bytes) {
    data.resize(size_t(w) * h * bytes);
  }
  TargetSurface target() { return {data.data(), format, width, height, uint64_t(width) * bytes}; }
  std::byte* at(uint32_t x, uint32_t y) { return data.data() + (size_t(y) * width + x) * bytes; }
  Float4 texel(uint32_t x, uint32_t y) { return decodeTexel(format, at(x, y)); }
  float red(uint32_t x, uint32_t y) { return texel(x, y).x; }
  uint32_t word(uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, at(x, y), 4);
    return v;
  }
  void fill(const Float4& v) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) encodeTexel(format, v, at(x, y));
  }

  Format format;
  uint32_t width, height, bytes;
  std::vector<std::byte> data;
};

// Clip-space position and four varyings, both as R32G32B32A32_FLOAT.
struct Vertex {
  float position[4];
  float color[4];
};

inline Vertex vertex(float x, float y, float z = 0.5f, float w = 1.0f, Float4 c = {1, 1, 1, 1}) {
  return {{x, y, z, w}, {c.x, c.y, c.z, c.w}};
}

// Pixel (x, y) of a w x h viewport in normalised device coordinates.
inline float ndcX(float px, uint32_t w) { return 2.0f * px / float(w) - 1.0f; }
inline float ndcY(float py, uint32_t h) { return 1.0f - 2.0f * py / float(h); }

}  // namespace enginetest
