/*
 * Collects the UV channels that texture plug-ins ask for and packs them for a BRDF record.
 * getUVWChannel turns a plug-in into a numbered or a named channel and adds it to a UVChannelList,
 * whose slots stay in order of first use because the returned index is the position writeTo later
 * gives the channel in the record. Names become numbers through a registry guarded by a lock. A
 * UVChannelSet instead keeps its entries sorted, which both ways of merging into it rely on.
 */
#include "zvdx/materials/uv_channels.h"

#include <cstdlib>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

// Lookup and insertion happen under one lock, so two threads asking for the same new name cannot
// give it two numbers. A null or empty name yields -1 and uses up no number.
int32_t UVChannelNameRegistry::getChannelNumber(const char* name) {
  if (!name || !*name) return -1;
  ZUtils::ScopedCriticalSection guard(m_lock);
  const auto it = m_numbers.find(name);
  if (it != m_numbers.end()) return it.value();
  const int32_t n = m_next++;
  m_numbers.findOrInsert(name, n);
  return n;
}

int32_t UVChannelNameRegistry::nameCount() {
  ZUtils::ScopedCriticalSection guard(m_lock);
  return m_next;
}

void UVChannelSet::merge(const UVChannelSet& other, bool mergeSecondFlags) {
  flags |= other.flags & 0xFF070000u;
  if (mergeSecondFlags) secondFlags |= other.secondFlags;
  if (other.defaultUsed) defaultUsed = 1;
  if (other.perObjectMerge) perObjectMerge = 1;
  bool same = count == other.count;
  for (int32_t i = 0; same && i < count; ++i)
    same = entries[i].sameChannel(other.entries[i]) && entries[i].uvFlag == other.entries[i].uvFlag;
  if (same) return;
  UVChannelEntry merged[kMaxUVChannels];
  int32_t n = 0, a = 0, b = 0;
  // Merges two sorted runs, so both sets must already be in the order of before(): A, C with B, C
  // gives A, B, C, the flags of the two Cs being combined. When the result is full, the entries
  // last in order are dropped.
  while (n < kMaxUVChannels && (a < count || b < other.count)) {
    if (b >= other.count || (a < count && entries[a].before(other.entries[b]))) {
      merged[n++] = entries[a++];
    } else if (a >= count || other.entries[b].before(entries[a])) {
      merged[n++] = other.entries[b++];
    } else {
      UVChannelEntry e = entries[a++];
      e.tileFlag |= other.entries[b].tileFlag;
      e.uvFlag |= other.entries[b++].uvFlag;
      merged[n++] = e;
    }
  }
  count = n;
  for (int32_t i = 0; i < n; ++i) entries[i] = merged[i];
}

bool UVChannelSet::sameAs(const UVChannelSet& o) const {
  if (flags != o.flags || secondFlags != o.secondFlags || count != o.count || perObjectMerge != o.perObjectMerge)
    return false;
  // Entries are compared position by position, which works because equal sets hold them in the
  // same order.
  for (int32_t i = 0; i < count; ++i) {
    const UVChannelEntry& x = entries[i];
    const UVChannelEntry& y = o.entries[i];
    if (!x.sameChannel(y) || x.tileFlag != y.tileFlag || x.uvFlag != y.uvFlag) return false;
  }
  return true;
}

// Old entries stay in the array and are ignored beyond count. The registry is kept, so names hold
// their numbers across resets.
void UVChannelList::reset() {
  count = 0;
  defaultUsed = 0;
  outOfRange = 0;
  offendingChannel = 0;
  overflow = 0;
}

// The default channel takes no slot: with a default of 1, asking for 1 or -1 returns -1 and at
// most marks the default as used, while 2 goes on to addChannel.
int32_t UVChannelList::addNumberedChannel(int32_t channel, int32_t defaultChannel, bool uvFlag, bool tileFlag) {
  if (channel == -1 || channel == defaultChannel) {
    if (uvFlag) defaultUsed = 1;
    return -1;
  }
  return addChannel({0, channel, uint8_t(tileFlag), uint8_t(uvFlag)});
}

int32_t UVChannelList::addNamedChannel(const char* name, bool uvFlag) {
  // Without a registry or a usable name the request falls back to the default channel.
  const int32_t n = registry ? registry->getChannelNumber(name) : -1;
  if (n == -1) {
    if (uvFlag) defaultUsed = 1;
    return -1;
  }
  return addChannel({1, n, 0, uint8_t(uvFlag)});
}

int32_t UVChannelList::addChannel(const UVChannelEntry& entry) {
  // Widened to 64 bits first, since the absolute value of the smallest 32-bit integer does not fit
  // in 32 bits.
  if (std::abs(int64_t(entry.channel)) >= kUVChannelLimit) {
    outOfRange = 1;
    offendingChannel = entry.channel;
    return -1;
  }
  // A repeated channel returns its existing slot, so indices already handed out stay valid.
  for (int32_t i = 0; i < count; ++i) {
    if (!entries[i].sameChannel(entry)) continue;
    if (entry.tileFlag) entries[i].tileFlag = 1;
    return i;
  }
  if (count >= kMaxUVChannels) {
    overflow = 1;
    return -1;
  }
  entries[count] = entry;
  return count++;
}

// The list is in order of first use, so each entry is inserted at its sorted place in the set.
void UVChannelList::mergeInto(UVChannelSet& set) const {
  for (int32_t i = 0; i < count; ++i) {
    const UVChannelEntry& e = entries[i];
    int32_t at = 0;
    while (at < set.count && set.entries[at].before(e)) ++at;
    if (at < set.count && set.entries[at].sameChannel(e)) {
      if (e.tileFlag) set.entries[at].tileFlag = 1;
      if (e.uvFlag) set.entries[at].uvFlag = 1;
      continue;
    }
    if (at >= kMaxUVChannels) continue;  // larger than everything in a full set
    // In a full set the shift starts at the last slot and overwrites it, so the largest entry
    // gives way to the smaller newcomer and count stays unchanged.
    const int32_t last = set.count < kMaxUVChannels ? set.count : kMaxUVChannels - 1;
    for (int32_t j = last; j > at; --j) set.entries[j] = set.entries[j - 1];
    set.entries[at] = e;
    if (set.count < kMaxUVChannels) ++set.count;
  }
  if (defaultUsed) set.defaultUsed = 1;
}

// Each slot owns two bits: bit 2i for named, bit 2i + 1 for tiled. A named slot 0 and a tiled slot
// 1 give 1 + 8 = 9. Unused slots are written as channel 0.
void UVChannelList::writeTo(HLSLBRDFData& record) const {
  record.uvChannelCount = count;
  record.uvChannelBits = 0;
  for (int32_t i = 0; i < kMaxUVChannels; ++i) {
    record.uvChannels[i] = i < count ? entries[i].channel : 0;
    if (i >= count) continue;
    if (entries[i].named) record.uvChannelBits |= 1u << (2 * i);
    if (entries[i].tileFlag) record.uvChannelBits |= 1u << (2 * i + 1);
  }
}

namespace {

int32_t intParam(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
const char* stringParam(ZUtils::ZorvPlugin* p, const char* name) {
  return getParamString(p, getParamIndex(p, name));
}
bool isType(ZUtils::ZorvPlugin* p, const char* type) { return std::strcmp(p->getTypeName(), type) == 0; }

}  // namespace

// A result of -1 covers a null plug-in, a type not handled here, the default channel and a channel
// the list refused; the list's own flags tell the last two apart.
int32_t getUVWChannel(UVChannelList& list, ZUtils::ZorvPlugin* p, int32_t defaultChannel, bool uvFlag,
                      bool useCenterChannel, bool tileChannel99) {
  if (!p) return -1;
  if (isType(p, "TexMultiX")) return list.addNumberedChannel(99, defaultChannel, uvFlag, false);
  if (isType(p, "TexTenvorTile")) {
    // tileChannel99 takes precedence over useCenterChannel, and both matter to this type alone.
    const int32_t channel =
        tileChannel99 ? 99 : intParam(p, useCenterChannel ? "center_channel" : "uv_channel");
    return list.addNumberedChannel(channel, defaultChannel, uvFlag, true);
  }
  if (isType(p, "UVWGenTenvor")) return list.addNumberedChannel(intParam(p, "channel"), defaultChannel, uvFlag, false);
  if (isType(p, "UVWGenChannel"))
    return list.addNumberedChannel(intParam(p, "uvw_channel"), defaultChannel, uvFlag, false);
  if (isType(p, "UVWGenMayaPlace2dTexture")) {
    const char* name = stringParam(p, "uv_set_name");
    // A set name wins; the numeric channel is read only when the name is null or empty.
    if (name && *name) return list.addNamedChannel(name, uvFlag);
    return list.addNumberedChannel(intParam(p, "uvw_channel"), defaultChannel, uvFlag, false);
  }
  if (isType(p, "TexMeshVertexColorChannel")) {
    const char* name = stringParam(p, "channel_name");
    if (name && *name) return list.addNamedChannel(name, uvFlag);
    return list.addNumberedChannel(intParam(p, "channelIndex"), defaultChannel, uvFlag, false);
  }
  // This type has no numeric channel to fall back on, so an empty attribute counts as the default
  // channel.
  if (isType(p, "TexUserColor")) return list.addNamedChannel(stringParam(p, "user_attribute"), uvFlag);
  return -1;
}

}  // namespace zvdx
