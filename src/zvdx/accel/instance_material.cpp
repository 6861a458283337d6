/*
 * Splits a material word into a lookup key, then uses that key to fetch channel usage and derive
 * the instance's mask and D3D12 flags.
 */
#include "zvdx/accel/instance_material.h"

namespace zvdx {

// Texture-only indices are complemented to keep them apart from table indices: 0x2000005 gives -6,
// 0x4000005 gives 5.
int32_t InstanceMaterial::key(uint32_t word) {
  const int32_t index = int32_t(word & kIndexMask);
  if (word & kTextureOnly) return (word & kDefaultMaterial) ? kDefaultKey : ~index;
  if ((word & kDefaultMaterial) || !(word & kTableMaterial)) return kDefaultKey;
  return index;
}

InstanceMaterial::Derived InstanceMaterial::derive(uint32_t word, bool hasFaceVisibilityList,
                                                   Source* source) {
  Derived d;
  uint32_t opacity = (word & kSelected) ? kForceNonOpaque : kForceOpaque;
  // Default and locked words skip the lookup and keep mask 127.
  if (!(word & (kDefaultMaterial | kLocked)) && source) {
    const ChannelUsage* found = source->channelUsage(key(word));
    const ChannelUsage usage = found ? *found : source->defaultChannelUsage();
    // Transparent or cut-out materials need the any-hit shaders.
    if (usage.flags & 0x30000) opacity = kForceNonOpaque;
    d.materialMask = usage.mask;
    // Bit 0x40000 alone also clears this mask bit, turning 127 into 63, but leaves the opacity as
    // it was.
    if (usage.flags & 0x70000) d.materialMask &= ~0x40u;
  }
  // Comes last so that it overrides the material's choice.
  if (hasFaceVisibilityList) opacity = kForceNonOpaque;
  d.instanceFlags = opacity | ((word & kFacingCullAllowed) ? 0 : kTriangleCullDisable);
  return d;
}

}  // namespace zvdx
