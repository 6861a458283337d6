#pragma once
// How an instance's material word decides its material key, its visibility
// mask and its D3D12 instance flags, and what the instance operations read
// and count of the materials themselves.
#include <cstdint>

namespace zvdx {

struct InstanceMaterial {
  // Bits of the material word.
  static constexpr uint32_t kIndexMask = 0xFFFFFF;
  static constexpr uint32_t kDefaultMaterial = 0x1000000;
  static constexpr uint32_t kTextureOnly = 0x2000000;
  static constexpr uint32_t kTableMaterial = 0x4000000;
  static constexpr uint32_t kLocked = 0x8000000;
  static constexpr uint32_t kFacingCullAllowed = 0x10000000;
  static constexpr uint32_t kSelected = 0x20000000;
  // Only in the GPU copy of the word.
  static constexpr uint32_t kMirrored = 0x40000000;
  static constexpr uint32_t kHasFaceVisibility = 0x80000000;

  static constexpr int32_t kDefaultKey = 0x7fffffff;

  // D3D12 raytracing instance flags.
  static constexpr uint32_t kTriangleCullDisable = 1;
  static constexpr uint32_t kForceOpaque = 4;
  static constexpr uint32_t kForceNonOpaque = 8;

  // A material's channel-usage record: the flag word and the mask word.
  struct ChannelUsage {
    uint32_t flags = 0;
    uint32_t mask = 127;
  };

  // The material records the instance operations consult and count.
  class Source {
   public:
    virtual ~Source() = default;
    // The channel-usage record of the key's material; null when it has none.
    virtual const ChannelUsage* channelUsage(int32_t key) = 0;
    virtual ChannelUsage defaultChannelUsage() = 0;
    // The instance use count of the key's material; null when it has none.
    virtual int32_t* useCount(int32_t key) = 0;
    virtual void setMaterialsChanged() = 0;
  };

  struct Derived {
    uint32_t materialMask = 127;
    uint32_t instanceFlags = 0;
  };

  static int32_t key(uint32_t word);
  // Mask and flags of an instance with `word`; `source` may be null.
  static Derived derive(uint32_t word, bool hasFaceVisibilityList, Source* source);
};

}  // namespace zvdx
