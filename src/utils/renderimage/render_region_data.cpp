/*
 * Keeps the channels of a rendered rectangle in blocked tables and turns the fragments gathered
 * for each pixel into channel values. The region is set first, then allocateAll sizes the tables,
 * the fragment pixels and their defaults; after that fragments are handed out, accumulated and
 * resolved through the channel callbacks. Fragments and their pixels come from pools that are
 * recycled as a whole, so a reset invalidates each one still held. The same tables can be written
 * to, or refilled from, one flat buffer, and can be filled from a row source.
 */
#include "utils/renderimage/render_region_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/mbv_table.h"
#include "utils/core/system_info.h"
#include "utils/core/text_mask.h"

namespace ZUtils {
namespace {

// Indexed by RegionChannelType, at 4 bytes per component: kChannelColor (2) has three floats,
// hence 12.
constexpr int kTypeSizes[7] = {0, 4, 12, 8, 4, 12, 16};
constexpr int kPoolChunkBlocks = 1000;

// Writes the low byte first whatever the host's byte order, and needs no alignment. Only the
// header and type fields go through here; pixels are copied as they lie in memory.
void storeInt(uint8_t* at, int32_t v) {
  const uint32_t u = uint32_t(v);
  at[0] = uint8_t(u);
  at[1] = uint8_t(u >> 8);
  at[2] = uint8_t(u >> 16);
  at[3] = uint8_t(u >> 24);
}
int32_t loadInt(const uint8_t* at) {
  return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

// Copies pixels [0, n) of a table to or from packed bytes, a block at a time.
template <bool ToTable>
void copyPixels(MBVTable& t, std::conditional_t<ToTable, const uint8_t*, uint8_t*> bytes, int64_t n) {
  // The packed side is contiguous while the table is split into blocks, so the last copy may be
  // short: 10 pixels at 4 per block go as 4, 4 and 2.
  const int64_t per = t.elementsPerBlock;
  for (int64_t k = 0; k < n; k += per) {
    const size_t m = size_t(std::min(per, n - k)) * size_t(t.elementSize);
    uint8_t* block = static_cast<uint8_t*>(t.blocks.items[k / per]);
    if constexpr (ToTable) {
      std::memcpy(block, bytes, m);
    } else {
      std::memcpy(bytes, block, m);
    }
    bytes += m;
  }
}

}  // namespace

int channelTypeSize(int type) { return type >= 0 && type < 7 ? kTypeSizes[type] : 0; }

RegionFragment* FragmentList::findOrCreate(int key) {
  RegionFragment* last = nullptr;
  for (RegionFragment* f = first; f; f = f->next) {
    if (f->key == key) return f;
    last = f;
  }
  if (!manager) return nullptr;
  RegionFragment* f = manager->newFragment();
  f->key = key;
  // The fragment becomes the tail of the list, so its link has to be null whatever the manager
  // left in it.
  f->next = nullptr;
  (last ? last->next : first) = f;
  return f;
}

Color regionSampleColor(const char* text) {
  // h is the running hash and a holds the last four bytes of the text; a null text hashes like an
  // empty one.
  uint32_t h = 0x71E0FC17u, a = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    // The cast to signed char makes bytes above 127 sign-extend on every platform, so a name gets
    // the same colour everywhere.
    a = (a << 8) | uint32_t(int32_t(static_cast<signed char>(*p)));
    h = (h ^ ((a >> 7) | (a << 3))) * (a + 594595580u) + 2002845727u;
  }
  // Scales the low 16 bits of the hash to a hue in [0, 6): the whole part d picks one of six
  // sectors, the fraction f the place within it. A hue of 2.5 gives d = 2, f = 0.5 and the colour
  // {0, 0.18, 0.09}.
  const float t = float(h & 0xFFFFu) * std::bit_cast<float>(0x38C00001u);
  const float d = std::floor(t), f = t - d;
  constexpr float v = 0.18f;
  switch (int(d)) {
    case 1:
      return {(1.0f - f) * v, v, 0.0f};
    case 2:
      return {0.0f, v, f * v};
    case 3:
      return {0.0f, (1.0f - f) * v, v};
    case 4:
      return {f * v, 0.0f, v};
    case 5:
      return {v, 0.0f, (1.0f - f) * v};
    // Sector 0, from red towards yellow.
    default:
      return {v, f * v, 0.0f};
  }
}

// Fragment pixel pool.

uint8_t* RenderRegionData::FragmentPixelPool::take() {
  // Returned blocks go out first. Each holds the pointer to the next free one in its own first
  // bytes, read with memcpy because a block need not be aligned for a pointer.
  if (freeList) {
    uint8_t* block = freeList;
    std::memcpy(&freeList, block, sizeof freeList);
    return block;
  }
  if (fill >= chunkCapacity) {
    // After a rewind current is null, so the walk starts again at the first chunk and reuses those
    // already allocated; a new chunk is added only past the last one.
    Chunk* next = current ? current->next : first;
    if (!next) {
      next = static_cast<Chunk*>(zorv::allocate(sizeof(Chunk) + size_t(chunkCapacity) * size_t(blockLength)));
      if (!next) throw std::bad_alloc();
      next->next = nullptr;
      (current ? current->next : first) = next;
    }
    current = next;
    fill = 0;
  }
  return reinterpret_cast<uint8_t*>(current + 1) + size_t(fill++) * size_t(blockLength);
}

void RenderRegionData::FragmentPixelPool::give(uint8_t* block) {
  // Overwrites the start of the block with the link, so its contents are lost and it must be at
  // least as long as a pointer.
  std::memcpy(block, &freeList, sizeof freeList);
  freeList = block;
}

void RenderRegionData::FragmentPixelPool::rewind() {
  // Keeps the chunks but makes all their blocks available again. A fill of INT_MAX sends the next
  // take() to the first chunk, and the free list must go too, or a block could be handed out
  // twice.
  current = nullptr;
  fill = INT_MAX;
  freeList = nullptr;
}

void RenderRegionData::FragmentPixelPool::freeAll() {
  while (first) {
    // The link lies inside the chunk, so it is read before the chunk is freed.
    Chunk* next = first->next;
    zorv::free(first);
    first = next;
  }
  rewind();
}

// Construction and channels.

RenderRegionData::RenderRegionData() { resetSettings(); }

RenderRegionData::~RenderRegionData() {
  // Storage supplied by a caller is left for the caller to delete.
  for (RegionChannel& c : channels) freeChannelStorage(c);
  fragmentBlocks.freeAll();
  pixelPool.freeAll();
  for (uint8_t*& p : defaultPixels) {
    zorv::free(p);
    p = nullptr;
  }
}

void RenderRegionData::resetSettings() {
  regionFlags &= ~0x7;
  normalThreshold = 0.1f;
  depthThreshold = 10.0f;
  // Only the count is reset here, not the channel tables; releaseAll frees those before it calls
  // this.
  allocatedPixels = 0;
  x0 = y0 = x1 = y1 = width = height = 0;
  normalTestOn = depthTestOn = 0;
  coverageSelection = 0;
  colorCorrectionArgument = 0;
  for (uint8_t*& p : defaultPixels) {
    zorv::free(p);
    p = nullptr;
  }
  // A length of 0 differs from any that allocateAll computes, so the next allocateAll rebuilds the
  // default pixels and rewinds the pool.
  fragmentPixelLength = 0;
  uint32_t size = sizeof hostName;
  // A non-zero result means failure and leaves the name empty. The last byte is forced to 0, so at
  // most 31 characters remain.
  if (getComputerName(hostName, &size) != 0) hostName[0] = 0;
  hostName[sizeof hostName - 1] = 0;
}

void RenderRegionData::freeChannelStorage(RegionChannel& c) {
  if (c.storage && !(c.flags & kChannelCallerStorage)) delete c.storage;
  c.storage = nullptr;
}

void RenderRegionData::setNumChannels(int n) {
  // Must come first: the loop below overwrites the records that hold the storage pointers.
  freeStorage();
  channels.setCount(n);
  for (RegionChannel& c : channels) c = RegionChannel();
}

void RenderRegionData::setChannel(int i, int type, int id, const char* name, int flags) {
  if (i < 0 || i >= channels.count) return;
  RegionChannel& c = channels[i];
  c.type = type;
  c.id = id;
  c.name = name;
  // Has to run before the new flags are stored, because the old flags tell whether the region owns
  // the storage.
  freeChannelStorage(c);
  // Without a callback the channel is cleared to zeros and skipped when fragments are resolved; a
  // fragment size of 0 gives it no room in the fragment pixel.
  c.callback = nullptr;
  c.fragmentOffset = 0;
  c.fragmentSize = 0;
  c.flags = flags;
}

int RenderRegionData::addChannel(RegionChannelCallback* callback) {
  if (!callback) return -1;
  RegionChannel c;
  c.type = callback->getType();
  c.name = callback->getName();
  c.id = callback->getId();
  c.flags = callback->getFlags() | ((regionFlags & 2) ? kChannelHalfRes : 0);
  // The pointer is kept and called later, so the callback has to stay valid as long as the channel
  // uses it.
  c.callback = callback;
  c.fragmentSize = (c.flags & kChannelNoFragment) ? 0 : channelTypeSize(c.type);
  if (channels.count > 0) {
    const RegionChannel& previous = channels[channels.count - 1];
    // Channels are packed in the order they are added: a float, a colour and another float get
    // offsets 0, 4 and 16. The fragment pixels take on the new length at the next allocateAll.
    c.fragmentOffset = previous.fragmentOffset + previous.fragmentSize;
  }
  channels.append(c);
  return channels.count - 1;
}

void RenderRegionData::resetBlocks(RegionChannel& c, int64_t pixels) {
  MBVTable& t = *c.storage;
  const int64_t per = t.elementsPerBlock;
  for (int32_t b = 0; b < t.blocks.count; ++b) {
    // Stops at the pixels in use, which may be fewer than the table holds: 10 pixels at 4 per
    // block clear 4, 4 and 2, and later blocks stay as they are.
    const int64_t n = std::min<int64_t>(per, pixels - b * per);
    if (n <= 0) break;
    if (c.callback) {
      c.callback->clear(t.blocks.items[b], int(n));
    } else {
      std::memset(t.blocks.items[b], 0, size_t(n) * size_t(t.elementSize));
    }
  }
}

void RenderRegionData::allocateChannel(int i, int keepFlags) {
  if (i < 0 || i >= channels.count) return;
  RegionChannel& c = channels[i];
  // Lets a single channel be allocated before allocateAll has run; otherwise the size already in
  // force is kept, so that all tables match.
  if (allocatedPixels == 0) allocatedPixels = width * height;
  if ((c.flags & kChannelCallerStorage) || ((c.flags & kChannelOptional) && (options & 1))) return;
  // Leaves before storage or flags are touched. fillFromRows has to detach the source first for
  // this reason.
  if (madeFromRows(i)) return;
  if (c.flags & kChannelNoStorage) {
    freeChannelStorage(c);
  } else {
    // An existing table is kept with its contents; only a new one is initialised.
    if (c.storage) return;
    const int size = channelTypeSize(c.type);
    auto table = std::make_unique<MBVTable>(size);
    table->configure(allocatedPixels, size, MBVTable::kMaxBlockBytes, width);
    c.storage = table.release();
    if (c.callback) {
      resetBlocks(c, allocatedPixels);
    } else {
      for (int32_t b = 0; b < c.storage->blocks.count; ++b)
        std::memset(c.storage->blocks.items[b], 0, size_t(c.storage->blockBytes));
    }
  }
  // A non-zero keepFlags preserves the half-resolution mark the channel already has; otherwise it
  // follows bit 1 of regionFlags.
  if (!keepFlags) {
    c.flags &= ~kChannelHalfRes;
    if (regionFlags & 2) c.flags |= kChannelHalfRes;
  }
}

void RenderRegionData::allocateAll() {
  // Storage only grows: going from 100 x 100 to 50 x 50 keeps the 10000-pixel tables and their
  // contents.
  if (allocatedPixels < width * height) {
    freeStorage();
    allocatedPixels = width * height;
    for (int i = channels.count - 1; i >= 0; --i) allocateChannel(i, 0);
  }
  int32_t length = 0;
  for (const RegionChannel& c : channels) length += c.fragmentSize;
  // A freed fragment pixel stores the pool's 8-byte link, so it may not be shorter even when no
  // channel uses it.
  length = std::max(length, 8);
  const bool changed = length != fragmentPixelLength;
  if (changed) {
    // Chunks cut for another block length cannot be reused. With equal lengths, as after
    // resetSettings, they are kept and just rewound.
    if (pixelPool.blockLength != length || pixelPool.chunkCapacity != kPoolChunkBlocks) {
      pixelPool.freeAll();
      pixelPool.blockLength = length;
      pixelPool.chunkCapacity = kPoolChunkBlocks;
    }
    // Fragments handed out earlier now hold pixels that will be given out again, so they must not
    // be used after a change of length.
    pixelPool.rewind();
  }
  fragmentPixelLength = length;
  for (int kind = 0; kind < 3; ++kind) {
    uint8_t*& p = defaultPixels[kind];
    if (!p || changed) {
      zorv::free(p);
      p = static_cast<uint8_t*>(zorv::allocate(size_t(length)));
      if (!p) throw std::bad_alloc();
    }
    // Zeroed first, so bytes that no callback writes have a defined value. There is one default
    // pixel for each kind from 0 to 2.
    std::memset(p, 0, size_t(length));
    for (int i = channels.count - 1; i >= 0; --i) {
      const RegionChannel& c = channels[i];
      if (c.fragmentSize != 0 && c.callback) c.callback->writeDefault(p + c.fragmentOffset, kind);
    }
  }
}

void RenderRegionData::freeStorage() {
  for (RegionChannel& c : channels) {
    freeChannelStorage(c);
    c.flags &= ~kChannelHalfRes;
  }
  // Makes the next allocateAll rebuild the tables for any region that is not empty.
  allocatedPixels = 0;
}

void RenderRegionData::clearChannel(int i) {
  if (i < 0 || i >= channels.count) return;
  RegionChannel& c = channels[i];
  // Caller-supplied pixels are not cleared, though the half-resolution flag below is still
  // refreshed.
  if (c.storage && !(c.flags & kChannelCallerStorage)) resetBlocks(c, int64_t(width) * height);
  c.flags &= ~kChannelHalfRes;
  if (regionFlags & 2) c.flags |= kChannelHalfRes;
}

void RenderRegionData::releaseAll() {
  freeStorage();
  fragmentBlocks.freeAll();
  // The free list points into the blocks just freed, so it must be dropped with them.
  freeFragments = nullptr;
  liveFragments = 0;
  for (uint8_t*& p : defaultPixels) {
    zorv::free(p);
    p = nullptr;
  }
  resetSettings();
}

bool RenderRegionData::hasPlainChannel153() {
  const int i = findChannelById(153);
  // A channel with 0x100 or 0x200 set does not count. With several channels of this id the last
  // one decides.
  return i >= 0 && !(channels[i].flags & (0x100 | 0x200));
}

bool RenderRegionData::readSourceRows(int channel, int y, int rows, int x0, int x1, float* out) {
  if (!madeFromRows(channel)) return false;
  if (x0 == 0 && x1 == width) return rowSource->readRows(channel, y, rows, out);
  const int floats = channelTypeSize(channels[channel].type) / 4;
  // The source delivers whole rows only, so a narrower request reads them aside and cuts out the
  // columns. With width 100, columns 10 to 30 and 3 floats, each row gives 60 floats starting at
  // float 30.
  std::vector<float> whole(size_t(rows) * width * floats);
  if (!rowSource->readRows(channel, y, rows, whole.data())) return false;
  const size_t run = size_t(x1 - x0) * floats;
  for (int r = 0; r < rows; ++r)
    std::memcpy(out + r * run, whole.data() + (size_t(r) * width + x0) * floats, run * sizeof(float));
  return true;
}

bool RenderRegionData::fillFromRows(int batchRows) {
  RegionRowSource* source = rowSource;
  if (!source) return true;
  std::vector<int> made;
  for (int i = 0; i < channels.count; ++i)
    if (source->makesChannel(i)) made.push_back(i);
  // allocateChannel gives no storage to channels the source makes, so the source is detached
  // before the loop, after its channels have been listed.
  rowSource = nullptr;
  batchRows = std::max(batchRows, 1);
  std::vector<float> rows;
  for (const int i : made) {
    allocateChannel(i, 0);
    // Channels whose flags rule out storage are passed over without an error.
    if (!channels[i].storage) continue;
    const int floats = channelTypeSize(channels[i].type) / 4;
    for (int y = 0; y < height; y += batchRows) {
      // The last batch may be short: 150 rows by 64 are read as 64, 64 and 22.
      const int n = std::min(batchRows, height - y);
      rows.resize(size_t(n) * width * floats);
      if (!source->readRows(i, y, n, rows.data())) return false;
      const int64_t first = int64_t(y) * width;
      // Copied pixel by pixel, since a row may cross from one block of the table to the next.
      for (int64_t k = 0; k < int64_t(n) * width; ++k)
        std::memcpy(pixel(i, first + k), rows.data() + k * floats, size_t(floats) * sizeof(float));
    }
  }
  return true;
}

void* RenderRegionData::pixel(int channel, int64_t k) const {
  // The channel must hold storage, and k must lie within it.
  return channels[channel].storage->element(int32_t(k));
}

// Fragments.

RegionFragment* RenderRegionData::newFragment() {
  RegionFragment* f;
  if (freeFragments) {
    f = freeFragments;
    freeFragments = f->next;
  } else {
    f = fragmentBlocks.allocate(1);
  }
  *f = RegionFragment();
  // Before allocateAll has set a length, fragments come without a pixel; afterwards they start
  // from the default of kind 0.
  if (fragmentPixelLength != 0) {
    f->pixel = pixelPool.take();
    if (defaultPixels[0]) std::memcpy(f->pixel, defaultPixels[0], size_t(fragmentPixelLength));
  }
  f->owner = this;
  // The code for kind 0, as in resetFragmentPixel, where kind is stored as kind * 2 + 2.
  f->flags = 2;
  f->objectId = -1;
  ++liveFragments;
  return f;
}

void RenderRegionData::deleteFragment(RegionFragment* f) {
  if (!f) return;
  // The pool writes its link into the block, hence the minimum of 8 bytes.
  if (f->pixel && pixelPool.blockLength >= 8) pixelPool.give(f->pixel);
  f->pixel = nullptr;
  f->owner = nullptr;
  // The same link that chains a FragmentList now chains the free list, so the fragment must
  // already be out of its list.
  f->next = freeFragments;
  freeFragments = f;
  --liveFragments;
}

void RenderRegionData::resetFragmentPixel(RegionFragment* f, int kind) {
  // Bits 1 and 2 of flags hold the kind last applied: 2, 4 and 6 for kinds 0, 1 and 2. If it is
  // the same, the pixel is not rewritten and only the fields below are reset. Kinds above 2 have
  // no stored default and are asked of the callbacks each time.
  if ((f->flags & 6) != kind * 2 + 2 || kind > 2) {
    if (f->pixel) {
      if (kind <= 2) {
        if (defaultPixels[kind]) std::memcpy(f->pixel, defaultPixels[kind], size_t(fragmentPixelLength));
      } else {
        for (int i = channels.count - 1; i >= 0; --i) {
          const RegionChannel& c = channels[i];
          if (c.callback) c.callback->writeDefault(f->pixel + c.fragmentOffset, kind);
        }
      }
    }
  }
  f->flags = kind * 2 + 2;
  // Kind 0 starts weight and colour sums at 0, the other kinds at 1.
  const float on = kind != 0 ? 1.0f : 0.0f;
  for (float& a : f->accumulators) a = 0.0f;
  for (float& a : f->colorAccumulators) a = on;
  f->objectId = -1;
  f->normal[0] = f->normal[1] = f->normal[2] = 0.0f;
  f->depth = kind != 0 ? -1e18f : 0.0f;
  f->weight = on;
}

void RenderRegionData::resetForPass(int pass) {
  // A repeated call for the same pass leaves the channels alone and resets only the fragments.
  if (preparedPass != pass) {
    const int64_t pixels = int64_t(width) * height;
    for (int i = 0; i < channels.count; ++i) {
      RegionChannel& c = channels[i];
      // Above pass 2 each pixel is cleared by a call of its own, caller-supplied storage included,
      // which clearChannel would leave untouched.
      if (pass > 2 && c.callback && c.storage) {
        for (int64_t k = 0; k < pixels; ++k)
          if (void* p = pixel(i, k)) c.callback->clear(p, 1);
      } else {
        clearChannel(i);
      }
    }
    preparedPass = pass;
  }
  resetFragments();
}

void RenderRegionData::resetFragments() {
  // Invalidates every fragment handed out. Holders must empty their FragmentLists as well, since
  // the same memory is given out again.
  fragmentBlocks.clear();
  freeFragments = nullptr;
  liveFragments = 0;
  pixelPool.rewind();
}

void RenderRegionData::clear() {
  for (int i = channels.count - 1; i >= 0; --i) clearChannel(i);
  resetFragments();
}

int RenderRegionData::fragmentsDiffer(FragmentList& a, FragmentList& b, float weight) {
  // Only the background fragments are compared. Looking them up may append one to a list that has
  // none, so both lists can change.
  RegionFragment* fa = a.findOrCreate(-2);
  RegionFragment* fb = b.findOrCreate(-2);
  if (!fa || !fb) return 0;
  if ((regionFlags & 1) && fa->objectId != fb->objectId) return 1;
  if (normalTestOn) {
    auto lengthSquared = [](const float* n) { return n[0] * n[0] + n[1] * n[1] + n[2] * n[2]; };
    // A zero normal means there is nothing to compare, and the test is skipped.
    if (lengthSquared(fa->normal) > 0.0f && lengthSquared(fb->normal) > 0.0f) {
      double c = double(fa->normal[0]) * fb->normal[0] + double(fa->normal[1]) * fb->normal[1] +
                 double(fa->normal[2]) * fb->normal[2];
      // For unit normals c is the cosine of the angle between them; those facing apart count the
      // same as perpendicular ones.
      c = std::clamp(c, 0.0, 1.0);
      // Both sides are squared to avoid a root. With a threshold of 0.1 and weight 1 the pixels
      // differ once c falls below 0.9, with weight 4 already below 0.95.
      if ((1.0 - c) * (1.0 - c) * weight > double(normalThreshold) * normalThreshold) return 1;
    }
  }
  return depthTestOn && std::fabs(fb->depth - fa->depth) > depthThreshold ? 1 : 0;
}

void RenderRegionData::resolveFragments(int x, int y, FragmentList& list) {
  if (!list.first) return;
  RegionFragment* best = nullptr;
  RegionFragment* background = nullptr;
  // Lower than the -1e18 that resetFragmentPixel may store as depth, so such a fragment can still
  // be chosen.
  float bestValue = -1e28f;
  for (RegionFragment* f = list.first; f; f = f->next) {
    // Picks the fragment with the greatest depth per weight, or by default the one with the
    // greatest weight. Ties keep the earlier fragment, and one with depth and weight both 0 gives
    // NaN, which never wins.
    if (coverageSelection) {
      if (f->key >= -1 && f->depth / f->weight > bestValue) {
        bestValue = f->depth / f->weight;
        best = f;
      }
    } else if (f->key != -2 && f->key != -3 && f->weight > bestValue) {
      bestValue = f->weight;
      best = f;
    }
    if (f->key == -2) background = f;
  }
  if (!background) background = list.first;
  // best stays null when the list holds just keys -2 and -3, so callbacks must accept a null best
  // with weight 0.
  const float w = best ? best->weight : 0.0f;
  // x and y are region coordinates: with x0 = 10, y0 = 20 and width 100, the pixel (12, 21) has
  // index 102.
  const int64_t k = int64_t(y - y0) * width + (x - x0);
  for (int i = channels.count - 1; i >= 0; --i) {
    RegionChannel& c = channels[i];
    if (!c.callback) continue;
    // A channel flagged as having no storage is still resolved, with a null destination, so its
    // callback can use the result elsewhere; one merely not allocated is skipped.
    if (c.storage) {
      c.callback->resolve(x, y, c.storage->element(int32_t(k)), best, background, w, i);
    } else if (c.flags & kChannelNoStorage) {
      c.callback->resolve(x, y, nullptr, best, background, w, i);
    }
  }
}

void RenderRegionData::getRegion(RegionRect& rect) {
  rect.x0 = x0;
  rect.y0 = y0;
  rect.x1 = x1;
  rect.y1 = y1;
  rect.width = width;
  rect.height = height;
}

void RenderRegionData::setRegion(const RegionRect& rect) {
  x0 = rect.x0;
  y0 = rect.y0;
  x1 = rect.x1;
  y1 = rect.y1;
  // Derived from the corners; the rectangle's own width and height are ignored. Storage is not
  // resized here, so allocateAll must follow before a larger region is used.
  width = x1 - x0;
  height = y1 - y0;
}

// Serialised region.

int RenderRegionData::getBuffer(void* buffer, int size) {
  int64_t pixelBytes = 0;
  for (const RegionChannel& c : channels) pixelBytes += channelTypeSize(c.type);
  // In 64 bits: a region too large for the int result is refused rather than wrapped.
  const int64_t required = int64_t(width) * int64_t(height) * pixelBytes + 4 * int64_t(channels.count) + 60;
  if (required > INT32_MAX || width < 0 || height < 0) return 0;
  // An upper bound on what is written: a 2 x 2 region with one colour channel asks for 48 + 4 + 60
  // = 112 bytes and fills 108.
  if (!buffer) return int(required);
  if (size < required) {
    std::printf("[RenderRegionData::getBuffer] buffer not large enough\n");
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  storeInt(out, int32_t(kBufferMagic));
  std::memcpy(out + 4, hostName, sizeof hostName);
  storeInt(out + 36, x0);
  storeInt(out + 40, y0);
  storeInt(out + 44, x1);
  storeInt(out + 48, y1);
  storeInt(out + 52, channels.count);
  uint8_t* at = out + kBufferHeaderBytes;
  const int64_t pixels = int64_t(width) * height;
  for (RegionChannel& c : channels) {
    storeInt(at, c.type);
    at += 4;
    // A channel without storage contributes only its type, although its pixels were counted in the
    // size.
    if (c.storage) {
      copyPixels<false>(*c.storage, at, pixels);
      at += pixels * channelTypeSize(c.type);
    }
  }
  return 1;
}

bool RenderRegionData::setFromBuffer(const void* buffer, size_t length) {
  if (!buffer || length < size_t(kBufferHeaderBytes)) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (uint32_t(loadInt(in)) != kBufferMagic) return false;
  const int32_t bx0 = loadInt(in + 36), by0 = loadInt(in + 40), bx1 = loadInt(in + 44),
                by1 = loadInt(in + 48);
  const int32_t n = loadInt(in + 52);
  // Taken in 64 bits, since the difference of two int corners can overflow an int.
  const int64_t w = int64_t(bx1) - bx0, h = int64_t(by1) - by0;
  // Sizes beyond int (an empty width times a huge height included) are refused, not wrapped.
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX || w * h > INT32_MAX) return false;
  const int64_t pixels = w * h;

  // Every record the walk will take is checked against the length before anything changes. The
  // storage a channel has after allocateAll follows from its flags when the region is reallocated.
  const bool reallocates = allocatedPixels < pixels;
  auto willHaveStorage = [&](const RegionChannel& c) {
    if (!reallocates) return c.storage != nullptr;
    return !(c.flags & (kChannelCallerStorage | kChannelNoStorage)) &&
           !((c.flags & kChannelOptional) && (options & 1));
  };
  // Extra records in the buffer, or extra channels in the region, are ignored.
  const int walk = std::max(0, std::min(n, channels.count));
  size_t at = kBufferHeaderBytes;
  for (int i = 0; i < walk; ++i) {
    // at never exceeds length, so the subtraction cannot wrap.
    if (length - at < 4) return false;
    const int32_t type = loadInt(in + at);
    // A different type ends the walk without failing; the copy loop below stops at the same
    // record.
    if (type != channels[i].type) break;
    at += 4;
    // A record does not say whether pixels follow it. The receiving channel decides, so sender and
    // receiver need channels set up alike.
    if (willHaveStorage(channels[i])) {
      const uint64_t bytes = uint64_t(pixels) * uint64_t(channelTypeSize(type));
      if (length - at < bytes) return false;
      at += size_t(bytes);
    }
  }

  x0 = bx0;
  y0 = by0;
  x1 = bx1;
  y1 = by1;
  width = int32_t(w);
  height = int32_t(h);
  allocateAll();

  // One byte longer than the field, so a name filling all 32 bytes is still terminated.
  char name[33];
  std::memcpy(name, in + 4, 32);
  name[32] = 0;
  int overlay = -1;
  at = kBufferHeaderBytes;
  for (int i = 0; i < walk; ++i) {
    RegionChannel& c = channels[i];
    if (c.id == kChannelIdHostName) overlay = i;
    const int32_t type = loadInt(in + at);
    if (type != c.type) break;
    at += 4;
    if (c.storage) {
      copyPixels<true>(*c.storage, in + at, pixels);
      at += size_t(pixels) * size_t(channelTypeSize(type));
    }
  }
  // Drawn after the copy, which would otherwise overwrite it. The name is the one from the buffer,
  // so it shows where the pixels came from.
  if (overlay >= 0) drawHostName(overlay, name);
  return true;
}

void RenderRegionData::drawHostName(int channel, const char* name) {
  RegionChannel& c = channels[channel];
  // The overlay writes three floats per pixel: channels of fewer components are left alone.
  if (!c.storage || channelTypeSize(c.type) < 12 || width <= 0 || height <= 0) return;
  // Right-aligned unless the callback offers another mode.
  int mode = 1;
  if (c.callback)
    if (auto* m = static_cast<HostNameOverlayMode*>(c.callback->newInterface(kHostNameOverlayModeId)))
      mode = m->getOverlayMode();
  int maskWidth = 0, maskHeight = 0;
  // Mode 3 wraps at 4 pixels less than the width, leaving 2 on either side.
  const std::unique_ptr<uint8_t[]> mask =
      renderTextMask(name, &maskWidth, &maskHeight, mode == 3 ? width - 4 : 16777215);
  const Color color = regionSampleColor(name);
  for (int i = 0; i < height; ++i) {
    const int row = i - 2;
    for (int j = 0; j < width; ++j) {
      // Column within the mask. Right-aligned with width 100 and a mask of 40, columns 59 to 98
      // map to 0 to 39 and the last column stays free.
      const int d = mode == 1 ? maskWidth + j - width + 1 : j - 2;
      float e = 0.0f;
      if (mask && row >= 0 && row < maskHeight && d >= 0 && d < maskWidth)
        e = mask[size_t(row) * maskWidth + d];
      float* p = static_cast<float*>(c.storage->element(int32_t(int64_t(i) * width + j)));
      // Replaces the earlier pixel entirely: e = 0 gives the name's colour, e = 1 white.
      for (int k = 0; k < 3; ++k) p[k] = color[k] * (1.0f - e) + e;
    }
  }
}

// Pixel-buffer queries.

PluginInterface* RenderRegionData::newInterface(uint64_t id) {
  if (id == EXT_PIXEL_BUFFER_INTERFACE) return static_cast<PixelBufferInterface*>(this);
  return PluginBase::newInterface(id);
}

int RenderRegionData::getChannelInfo(int i, ChannelInfo* info) {
  if (i < 0 || i >= channels.count || !info) return 0;
  const RegionChannel& c = channels[i];
  info->type = c.type;
  info->name = c.name.ptr() ? c.name.ptr() : "";
  info->id = c.id;
  return 1;
}

int RenderRegionData::findChannelById(int id) {
  // Searched from the end, so the channel added last wins when ids repeat.
  for (int i = channels.count - 1; i >= 0; --i)
    if (channels[i].id == id) return i;
  return -1;
}

int RenderRegionData::getChannelFlags(int i) {
  if (i < 0 || i >= channels.count || channels[i].type == kChannelNone) return 0;
  return channels[i].flags;
}

int RenderRegionData::findChannelByName(const char* name) {
  if (!name) return -1;
  for (int i = channels.count - 1; i >= 0; --i) {
    const char* own = channels[i].name.ptr();
    // A channel without a name matches the empty string.
    if (std::strcmp(own ? own : "", name) == 0) return i;
  }
  return -1;
}

int RenderRegionData::getChannelPixelsSimple(int channel, int alphaChannel, const RegionRect* rect,
                                             PixelFormat format, int bufferBytes, void* buffer, int blueFirst,
                                             int colorCorrectionCount, ColCor** colorCorrections, int mode) {
  // Runs without a thread manager, enlargement or dither table, with bracket 1.
  const ErrorCode e = getChannelPixels(channel, alphaChannel, rect, format, bufferBytes, buffer, blueFirst,
                                       colorCorrectionCount, colorCorrections, mode, nullptr, 0, 1, nullptr);
  // Turns the error code into a success flag; which error it was is lost.
  return e ? 0 : 1;
}

}  // namespace ZUtils
