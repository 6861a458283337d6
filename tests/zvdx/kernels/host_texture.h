#pragma once
// A w x h texture of one level in host memory, and its view, for kernel tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/resource_view.h"

namespace zvdx::kernels {

struct HostTexture {
  HostTexture(d3d12::engine::Format f, uint32_t w, uint32_t h)
      : bytes(d3d12::engine::formatInfo(f).bytes), data(size_t(w) * h * bytes) {
    sub = {0, w, h, 1, w * bytes, uint64_t(w) * h * bytes};
    view.kind = d3d12::engine::ViewKind::Texture2D;
    view.format = f;
    view.data = data.data();
    view.subresources = &sub;
    view.mipLevels = view.arraySize = view.sliceStride = 1;
  }
  // The view points into this object.
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;
  std::byte* at(uint32_t x, uint32_t y) { return data.data() + size_t(y) * sub.rowPitch + size_t(x) * bytes; }

  uint32_t bytes;
  std::vector<std::byte> data;
  d3d12::engine::Subresource sub;
  d3d12::engine::ResourceView view;
};

}  // namespace zvdx::kernels
