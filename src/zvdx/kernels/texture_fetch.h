#pragma once
// The texture fetch of bitmap nodes and material blocks: one slot of the
// texture manager read through the scene heap's bindings (space 0): t25 the
// texture-info records, t(165 + slot) the slot's view, u99 the MinMip words.
// Texels are expanded by the slot's channel code and decoded by the caller's
// transfer, then filtered bilinearly within a level and linearly between
// levels with wrap addressing. The level follows the footprint and is
// clamped to the resident levels; the finest level wanted lowers the slot's
// MinMip word, which the dynamic-texture mode turns into residency.
#include <cstdint>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/vector_types.h"
#include "zvdx/kernels/records/texture_info.h"

namespace zvdx::kernels {

inline constexpr uint32_t kTextureInfoRegister = 25;
inline constexpr uint32_t kTextureViewRegister = 165;
inline constexpr uint32_t kMinMipRegister = 99;

// How stored colour channels become linear values; alpha is never changed.
enum TextureTransfer : int32_t {
  kTransferLinear = 0,
  kTransferPower = 1,  // c^exponent
  kTransferSrgb = 2,
  kTransferAuto = 3,  // sRGB when the slot's sRGB bit is set, else linear
};

// One fetch request. `footprint` is the ray's footprint on the texture in
// UV units (a ray cone's width, or the larger differential); 0 samples
// level 0.
struct TextureFetchRequest {
  int32_t slot = -1;
  float u = 0.0f, v = 0.0f;
  float footprint = 0.0f;
  int32_t transfer = kTransferAuto;
  float exponent = 1.0f;
};

// Resolves the shared bindings once; each thread (or group) keeps its own,
// which caches the views of the slot it fetched last.
class TextureFetcher {
 public:
  explicit TextureFetcher(const d3d12::engine::BindingContext& bindings);

  // Zeros for a slot outside the table or without resident levels (its
  // MinMip word is still lowered, so that the slot becomes resident).
  d3d12::engine::Float4 fetch(const TextureFetchRequest& request);

  // False for a slot outside the table or one that holds no image (its file
  // could not be loaded); true for an image not yet resident.
  bool hasImage(int32_t slot);

  // The slot level a footprint asks for, before clamping to what is resident.
  static float levelOf(const TextureInfoRecord& info, float footprint);

  // The finest resident level of a slot as stored (tables read texel by
  // texel, not filtered): false when the slot has none. Asks for the slot's
  // level 0 as a fetch of footprint 0 does.
  struct StoredLevel {
    const std::byte* base = nullptr;
    uint32_t width = 0, height = 0, rowPitch = 0;
    d3d12::engine::Format format{};
  };
  bool finestLevel(int32_t slot, StoredLevel& out);

 private:
  struct Level {
    const std::byte* base = nullptr;
    uint32_t width = 0, height = 0, rowPitch = 0, bytes = 0;
  };
  bool resolve(int32_t slot);
  // Inlined: eight of each per trilinear fetch.
  [[gnu::always_inline]] inline d3d12::engine::Float4 texel(const Level& level, uint32_t x, uint32_t y) const;
  [[gnu::always_inline]] inline d3d12::engine::Float4 bilinear(const Level& level, float u, float v) const;
  void lowerMinMip(int32_t slot, int32_t level) const;

  const d3d12::engine::BindingContext& m_bindings;
  d3d12::engine::ResourceView m_info;
  int32_t* m_minMip = nullptr;
  uint32_t m_minMipCount = 0;

  // The cached slot.
  int32_t m_slot = -1;
  TextureInfoRecord m_record{};
  Level m_levels[15];
  int32_t m_levelCount = 0;
  d3d12::engine::TexelDecoder m_decode = nullptr;
  d3d12::engine::Format m_format{};
  bool m_rgba8 = false;
  bool m_twoChannels = false;
  int m_transferMode = 0;  // for the request being served
  float m_exponent = 1.0f;
};

}  // namespace zvdx::kernels
