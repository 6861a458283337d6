#pragma once
// UV channels of materials: the list a material's blocks and graphs index
// (at most 8 distinct channels, the GPU's limit), the sorted set merged into
// parents and meshes, and the registry that numbers named channels for the
// materials and the mesh loaders alike.
#include <cstdint>

#include "utils/core/critical_section.h"
#include "utils/core/string_hash_map.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

struct HLSLBRDFData;

constexpr int32_t kMaxUVChannels = 8;
// Channel numbers (named ones included) must fit the GPU's 16-bit range.
constexpr int32_t kUVChannelLimit = 32768;

struct UVChannelEntry {
  uint8_t named = 0;  // 1: the number comes from the name registry
  int32_t channel = 0;
  uint8_t tileFlag = 0;  // used by a TexTenvorTile
  uint8_t uvFlag = 0;    // serves a bump or normal map

  bool sameChannel(const UVChannelEntry& o) const { return named == o.named && channel == o.channel; }
  // Order of the sorted sets: (named, channel) ascending.
  bool before(const UVChannelEntry& o) const {
    return named != o.named ? named < o.named : channel < o.channel;
  }
};

class UVChannelNameRegistry {
 public:
  // The number of a named channel, given on first use (dense from 0); -1 for
  // a null or empty name. Any thread.
  int32_t getChannelNumber(const char* name);
  int32_t nameCount();

 private:
  ZUtils::CriticalSection m_lock;  // spin count 2000
  ZUtils::StringHashMap<int32_t> m_numbers{10, 0.8f, 0.25f};
  int32_t m_next = 0;
};

struct UVChannelSet {
  uint32_t flags = 0;  // bit 31 bump or normal map; graph flags; material flags
  uint32_t secondFlags = 127;
  int32_t count = 0;
  UVChannelEntry entries[kMaxUVChannels];
  uint8_t defaultUsed = 0;
  uint8_t perObjectMerge = 0;  // a UVW-select material: its objects merge per object

  void clear() { *this = UVChannelSet(); }
  // Merges the other set in: flags within 0xFF070000, the second flags only
  // when asked, the entries into one sorted list of at most 8.
  void merge(const UVChannelSet& other, bool mergeSecondFlags);
  // Same flag words, entries (channel, named, flag bytes) and merge flag.
  bool sameAs(const UVChannelSet& other) const;
};

struct UVChannelList {
  UVChannelNameRegistry* registry = nullptr;
  int32_t count = 0;
  UVChannelEntry entries[kMaxUVChannels];
  uint8_t defaultUsed = 0;
  uint8_t outOfRange = 0;
  int32_t offendingChannel = 0;
  uint8_t overflow = 0;

  // Entries and state cleared; the registry stays.
  void reset();
  // The entry's position, or -1 (the default channel, out of range or full).
  int32_t addNumberedChannel(int32_t channel, int32_t defaultChannel, bool uvFlag, bool tileFlag);
  int32_t addNamedChannel(const char* name, bool uvFlag);
  int32_t addChannel(const UVChannelEntry& entry);
  // Each entry into the sorted set; a full set drops its largest.
  void mergeInto(UVChannelSet& set) const;
  // The record's channel count, bits and numbers.
  void writeTo(HLSLBRDFData& record) const;
};

// The position of the plug-in's channel in the list, or -1 (the default
// channel, or nothing usable). useCenterChannel and tileChannel99 only
// affect TexTenvorTile.
int32_t getUVWChannel(UVChannelList& list, ZUtils::ZorvPlugin* plugin, int32_t defaultChannel, bool uvFlag,
                      bool useCenterChannel = false, bool tileChannel99 = false);

}  // namespace zvdx
