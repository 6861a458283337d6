#pragma once
// One RGBA8 texture, level 0 only, bound as slot 0 of the texture fetch, for
// the tests that run node callables or material blocks on the CPU.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::testing {

struct Rgba8FetchTexture {
  // `rgba` holds w x h texels, row by row.
  Rgba8FetchTexture(uint32_t w, uint32_t h, const std::string& rgba)
      : layout(d3d12::engine::computeTextureLayout(d3d12::engine::Format::R8G8B8A8Unorm,
                                                   d3d12::engine::ResourceDimension::Texture2D, w, h, 1, 1)) {
    using namespace d3d12::engine;
    bytes.resize(layout.totalBytes);
    const Subresource& level = layout.subresources[0];
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(bytes.data() + level.offset + size_t(y) * level.rowPitch, rgba.data() + size_t(y) * w * 4,
                  size_t(w) * 4);
    info = {3u | 4u, w, h, std::min(w, h), 0};
    bindings.setShaderResource(kernels::kTextureInfoRegister, 0,
                               bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
    bindings.setUnorderedAccess(kernels::kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
    bindings.setShaderResource(kernels::kTextureViewRegister, 0,
                               textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm, 0, ~0u));
  }
  Rgba8FetchTexture(const Rgba8FetchTexture&) = delete;  // the bindings point into it

  d3d12::engine::TextureLayout layout;
  std::vector<std::byte> bytes;
  TextureInfoRecord info;
  int32_t minMip = 256;
  d3d12::engine::FixedBindings bindings;
};

}  // namespace zvdx::testing
