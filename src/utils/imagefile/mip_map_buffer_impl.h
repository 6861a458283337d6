/*
 * Fills mip-map buffers from memory or files, lays out their level tables and releases them again.
 * In-memory buffers hold their pixels in baseLevel, while tiled ones read just a header on loading
 * and get level objects that draw on a tile pool. Loading ends in resetToSingleLevel, which leaves
 * a one-entry table; prepareFiltering then replaces it with the full chain that filtered lookups
 * need. The parallel tables are indexed by level and walked up to numLevels, so numLevels is 0
 * while they are being replaced. The instance count and the shared thread manager are used under
 * instanceLock.
 */
#pragma once
// Member definitions of the mip-map buffers, included only by the units that
// instantiate them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/c_string.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"
#include "utils/image/img_info.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/image/residency_manager.h"
#include "utils/core/thread_manager.h"
#include "utils/imagefile/tif_reader.h"
#include "utils/core/win_thread_manager.h"

namespace ZUtils {

namespace mip_map_detail {

// Turns a null result into an exception, so callers can write to the memory without a test of
// their own.
inline void* allocateOrThrow(size_t bytes) {
  if (void* p = zorv::allocate(bytes)) return p;
  throw std::bad_alloc();
}

// The pointer serves only to deduce the template arguments from a format type; it is not
// dereferenced, so a null one will do. slotsOf works the same way.
template <class R, class L, pixel_rules::Alpha A>
constexpr bool isMonoOf(const pixel_rules::Components<R, L, A>*) {
  return L::kMono;
}
template <class R, class L, pixel_rules::Alpha A>
constexpr int slotsOf(const pixel_rules::Components<R, L, A>*) {
  return L::kSlots;
}

template <class P>
constexpr bool kIsRGBE = std::is_same_v<P, RGBE32Bmp<0>> || std::is_same_v<P, RGBE32Bmp<1>>;

// How initFromImage reads colour and alpha elements in layouts 1 and 2:
// components of the format's own kind in R, G, B order (three floats for the
// float colour formats, one value for mono), normalised as decoding does.
template <class P, bool RGBE = kIsRGBE<P>>
struct SourceElements {
  using Rule = typename P::format::Rules;
  using T = typename Rule::T;
  // Null on purpose: isMonoOf and slotsOf need its type alone.
  static constexpr const typename P::format* kFormat = nullptr;
  static constexpr bool kMono = isMonoOf(kFormat);
  static constexpr int kPerColour =
      kMono ? 1 : (std::is_same_v<Rule, pixel_rules::F32> ? 3 : slotsOf(kFormat));

  // Colours are packed without padding, so pixel i starts at element i * kPerColour: with 3 per
  // colour, pixel 2 starts at element 6. Alpha is set to 1 here, and fillFromSource replaces it
  // when there is an alpha plane.
  static AColor colour(const void* colors, size_t i) {
    const T* c = static_cast<const T*>(colors) + i * kPerColour;
    if constexpr (kMono) {
      const float v = Rule::decode(c[0]);
      return AColor(v, v, v, 1.0f);
    } else {
      return AColor(Rule::decode(c[0]), Rule::decode(c[1]), Rule::decode(c[2]), 1.0f);
    }
  }
  static float alpha(const void* alphas, size_t i) { return Rule::decode(static_cast<const T*>(alphas)[i]); }
};

// B, G, R, E bytes; the exponent scales by 2^(E - 136), 0 meaning black.
template <class P>
struct SourceElements<P, true> {
  static AColor colour(const void* colors, size_t i) {
    const uint8_t* q = static_cast<const uint8_t*>(colors) + 4 * i;
    if (q[3] == 0) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
    // 136 is the exponent bias 128 plus 8 bits for the byte mantissa. Example: E = 129 gives a
    // scale of 1/128, so a byte of 128 decodes to 1.0.
    const float s = float(std::ldexp(1.0, int(q[3]) - 136));
    return AColor(float(q[2]) * s, float(q[1]) * s, float(q[0]) * s, 1.0f);
  }
  // The shared exponent takes the fourth byte, so the alpha plane is ignored and the result is
  // opaque.
  static float alpha(const void*, size_t) { return 1.0f; }
};

}  // namespace mip_map_detail

// Made on first use and not deleted, so buffers destroyed during static destruction can still take
// it. Each instantiation of the template has its own lock.
template <class P, int Tiled>
CriticalSection& MipMapBuffer<P, Tiled>::instanceLock() {
  static CriticalSection* const section = new CriticalSection(CriticalSection::WithoutSpinCount{});
  return *section;
}

template <class P, int Tiled>
MipMapBuffer<P, Tiled>::MipMapBuffer(ResidencyManager* resourceManager, ThreadManager* threadManager,
                                     MipMapTileLoaderParams* tileLoaderParams, TextureTilePool* tilePool,
                                     int maxLevelSize, TransferFunction* transfer, int unsignedColorSource)
    : maxLevelSize(maxLevelSize),
      tileLoaderParams(tileLoaderParams),
      tilePool(tilePool),
      resourceManager(resourceManager),
      threadManager(threadManager),
      unsignedColorSource(unsignedColorSource) {
  // May throw while the transfer makes its inverse or table; the count is
  // raised only after that.
  decoder.setTransferFunction<P>(transfer);
  ScopedCriticalSection guard(instanceLock());
  ++instanceCount;
}

// For the TIFF and EXR buffers this is the second freeMem: their destructors have already run one
// and cleared tileLoaderParams. The repeat does no harm, since the pointers it would free are null
// by then.
template <class P, int Tiled>
MipMapBuffer<P, Tiled>::~MipMapBuffer() {
  MipMapBuffer::freeMem();
  {
    ScopedCriticalSection guard(instanceLock());
    --instanceCount;
  }
  {
    // Test and delete under one hold: a buffer made in between keeps the manager.
    ScopedCriticalSection guard(instanceLock());
    if (sharedThreadManager && instanceCount == 0) {
      delete sharedThreadManager;
      sharedThreadManager = nullptr;
    }
  }
  ellipticWeights.table.freeMem();
}

// The casts matter: with several base classes, each interface may sit at a different address
// inside the object.
template <class P, int Tiled>
PluginInterface* MipMapBuffer<P, Tiled>::newInterface(uint64_t id) {
  if constexpr (!Tiled) {
    if (id == EXT_BMPFLOATBUF_CHECK_PIXELS) return static_cast<BmpFloatBufCheckPixels*>(this);
  }
  if (id == EXT_TIME_TRACKER_ACCESS_PLUGIN) return static_cast<TimeTrackerAccessInterface*>(this);
  return PluginBase::newInterface(id);
}

// Makes at least one entry per table, even for n = 0. It overwrites the old pointers, so callers
// run freeLevelTables first, and they raise numLevels only after it returns.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::allocateLevelTables(int32_t n) {
  // Zeroed, so that a failure part-way leaves tables freeMem can walk.
  const size_t count = size_t(std::max(n, 1));
  auto table = [count](size_t elementBytes) {
    void* p = mip_map_detail::allocateOrThrow(count * elementBytes);
    std::memset(p, 0, count * elementBytes);
    return p;
  };
  levelPixelCounts = static_cast<int32_t*>(table(sizeof(int32_t)));
  levels = static_cast<Level**>(table(sizeof(Level*)));
  levelWidths = static_cast<int32_t*>(table(sizeof(int32_t)));
  levelHeights = static_cast<int32_t*>(table(sizeof(int32_t)));
  levelBuilt = static_cast<std::atomic<int32_t>*>(table(sizeof(std::atomic<int32_t>)));
  // Zero bytes alone do not make an atomic object; placement new starts its lifetime.
  for (size_t i = 0; i < count; ++i) new (&levelBuilt[i]) std::atomic<int32_t>(0);
}

// Frees the arrays but not the Level objects they point to, which must be released or kept through
// baseLevel beforehand. numLevels is left for the caller to reset.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::freeLevelTables() {
  zorv::free(levelPixelCounts);
  zorv::free(levels);
  zorv::free(levelWidths);
  zorv::free(levelHeights);
  zorv::free(levelBuilt);
  levelPixelCounts = nullptr;
  levels = nullptr;
  levelWidths = nullptr;
  levelHeights = nullptr;
  levelBuilt = nullptr;
}

// Needs levels and numLevels still intact, so it runs before the tables are freed. The entries are
// set to null, which lets a second call pass over them.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::releaseLevelObjects() {
  bool baseDeleted = false;
  if (levels) {
    for (int32_t i = 0; i < numLevels; ++i) {
      Level* level = levels[i];
      if (!level) continue;
      if constexpr (Tiled != 0) {
        // The level leaves the residency manager before it is deleted, or the manager would keep a
        // pointer to a dead object.
        level->pageOut(resourceManager, -1);
        if (resourceManager) resourceManager->unregisterResource(-1, level);
        level->freeMem();
      }
      // Notes whether the table held baseLevel, so that it is deleted exactly once.
      baseDeleted |= level == baseLevel;
      delete level;
      levels[i] = nullptr;
    }
  }
  // Level 0 is normally entry 0, but a failed prepareFiltering leaves it
  // without tables.
  if (!baseDeleted) delete baseLevel;
  baseLevel = nullptr;
}

// The name is the copy loadFile allocated with the zorv allocator, so it goes back through
// zorv::free. The pointer is cleared to keep a later call from freeing it twice.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::freeFileNameCopy() {
  if (!tileLoaderParams) return;
  zorv::free(const_cast<char*>(tileLoaderParams->fileName));
  tileLoaderParams->fileName = nullptr;
}

// Level objects go first, while numLevels still tells how many there are; the tables go last. The
// loader is closed but not deleted, so the buffer can load another file afterwards.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::freeMem() {
  if constexpr (Tiled != 0) {
    // A resized buffer holds a level also without a loader.
    releaseLevelObjects();
    if (tileLoaderParams) {
      freeFileNameCopy();
      tileLoaderParams->close();
    }
  } else {
    releaseLevelObjects();
  }
  width = 0;
  height = 0;
  numLevels = 0;
  timeTracker = nullptr;
  freeLevelTables();
}

// Rebuilds the tables around baseLevel, copying width and height, which must be set beforehand.
// In-memory levels above 0 are deleted here; tiled ones must already have gone through
// releaseLevelObjects, as loadFile does.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::resetToSingleLevel() {
  if constexpr (Tiled == 0) {
    if (levels)
      for (int32_t i = 1; i < numLevels; ++i)
        if (levels[i] && levels[i] != baseLevel) delete levels[i];
  }
  freeLevelTables();
  numLevels = 0;
  allocateLevelTables(1);
  levelPixelCounts[0] = width * height;
  levels[0] = baseLevel;
  levelWidths[0] = width;
  levelHeights[0] = height;
  // An in-memory base already has its pixels and counts as built; a tiled one does not. The
  // release order makes the entries written above visible to a thread that reads this flag with
  // acquire.
  levelBuilt[0].store(Tiled ? 0 : 1, std::memory_order_release);
  numLevels = 1;
}

// Both rectangles are x, y, width, height. Identical ones clear windowsDiffer, which is how
// callers without a crop use it: they pass the whole image twice.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::setCrop(const int32_t imageRect[4], const int32_t cropRect[4]) {
  windowMapping.dataX = imageRect[0];
  windowMapping.dataY = imageRect[1];
  windowMapping.dataWidth = imageRect[2];
  windowMapping.dataHeight = imageRect[3];
  windowMapping.displayX = cropRect[0];
  windowMapping.displayY = cropRect[1];
  windowMapping.displayWidth = cropRect[2];
  windowMapping.displayHeight = cropRect[3];
  windowMapping.windowsDiffer = std::equal(imageRect, imageRect + 4, cropRect) ? 0 : 1;
}

// Created on the first request and shared by all buffers of this instantiation. The destructor of
// the last one deletes it, so the pointer must not be kept beyond the buffers' lifetime.
template <class P, int Tiled>
ThreadManager* MipMapBuffer<P, Tiled>::getDefaultThreadManager() {
  ScopedCriticalSection guard(instanceLock());
  if (!sharedThreadManager) sharedThreadManager = newDefaultThreadManager();
  return sharedThreadManager;
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::applyInPlaceTransfer() {
  // Formats that never apply the transfer when decoding store transferred values.
  if constexpr (P::kTransfer == TransferKind::kInPlace) {
    if (!decoder.transfer || !baseLevel || baseLevel->isEmpty()) return;
    // Overwrites the stored pixels, so it may run once per load; a second pass would transform
    // values already transformed. width and height must be those of the new image.
    for (int y = 0; y < height; ++y)
      PixelDecoder::transferRunInPlace<P>(&decoder.transfer, baseLevel->getPixelPtr(0, y), width);
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::fillFromSource(const void* pixels, int w, int h, int layout) {
  using Source = mip_map_detail::SourceElements<P>;
  // Meaningful for the plane layouts only; with layout 0 the pointer is not dereferenced.
  const auto* planes = static_cast<const ColorAlphaPlanes*>(pixels);
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, ++i) {
      if (layout == 0) {
        baseLevel->setPixel(x, y, static_cast<const P*>(pixels)[i].decode());
        continue;
      }
      AColor c = Source::colour(planes->colors, i);
      // Layout 1 has a single alpha for the whole image, read from index 0 each time; layout 2 has
      // one per pixel. Without an alpha plane the value from colour stays.
      if (planes->alphas) c.alpha = Source::alpha(planes->alphas, layout == 1 ? 0 : i);
      baseLevel->setPixel(x, y, c);
    }
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::initFromImage(ErrorCode& error, const void* pixels, int w, int h, int layout) {
  if constexpr (Tiled != 0) {
    error = makeImgError(kImgErrorFileFormat);
  } else {
    // The layout test comes first because with layout 0 the pointer leads to pixels, not to a
    // ColorAlphaPlanes record.
    if (!pixels || (layout != 0 && !static_cast<const ColorAlphaPlanes*>(pixels)->colors)) {
      error = makeImgError(kImgErrorFileFormat);
      return;
    }
    MemoryTagGuard tag(kMemoryTag);
    if (!baseLevel) baseLevel = new Level();
    baseLevel->setSize(w, h);
    if (!baseLevel->allocate()) {
      freeMem();
      error = makeImgError(kImgErrorNoMemory);
      return;
    }
    fillFromSource(pixels, w, h, layout);
    width = w;
    height = h;
    valueScale = 1.0f;
    const int32_t whole[4] = {0, 0, w, h};
    setCrop(whole, whole);
    // Drops coarser levels left from an earlier image, which would otherwise be sampled beside the
    // new base.
    resetToSingleLevel();
    applyInPlaceTransfer();
    error = ErrorCode();
  }
}

// Checks the values that later code divides by, multiplies in 32 bits or uses as a table length.
// Requires tileLoaderParams to be set.
template <class P, int Tiled>
bool MipMapBuffer<P, Tiled>::tiledHeaderIsSound() const {
  constexpr int64_t kMax = INT32_MAX;
  const MipMapTileLoaderParams& p = *tileLoaderParams;
  if (p.tileWidth < 1 || p.tileHeight < 1) return false;
  // Example: a tile of 32768 by 32768 pixels of 4 bytes takes 2^32 bytes and is refused.
  if (int64_t(p.tileWidth) * p.tileHeight * int64_t(sizeof(P)) > kMax) return false;
  if (p.levelCount < 1 || p.levelCount > 32 || !p.levels) return false;
  for (int32_t i = 0; i < p.levelCount; ++i) {
    const MipMapLevel& level = p.levels[i];
    // Keeps the 32-bit products in levelPixelCounts in range: 65536 by 32768 is 2^31, one more
    // than fits, and is refused.
    if (level.width < 1 || level.height < 1 || int64_t(level.width) * level.height > kMax) return false;
  }
  return true;
}

// Tiled buffers read only the header here, and the layer arguments do not affect them; in-memory
// buffers decode the whole image into baseLevel. On a reported error the buffer is emptied through
// freeMem before the error is handed over.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::loadFile(ErrorCode& error, const char* fileName, const char* layers,
                                      const char* layerMode, ProgressCallback* log, int option) {
  MemoryTagGuard tag(kMemoryTag);
  if constexpr (Tiled != 0) {
    if (!tileLoaderParams) {
      error = makeImgError(kImgErrorFileFormat);
      return;
    }
    // A loaded buffer may be loaded again: its levels leave the manager
    // before the tables that list them go.
    releaseLevelObjects();
    freeLevelTables();
    numLevels = 0;
    freeFileNameCopy();
    if (fileName) {
      // One extra byte for the terminator. The buffer needs its own copy because the name is used
      // through tileLoaderParams, beyond the caller's argument.
      const size_t bytes = std::strlen(fileName) + 1;
      char* copy = static_cast<char*>(mip_map_detail::allocateOrThrow(bytes));
      std::memcpy(copy, fileName, bytes);
      tileLoaderParams->fileName = copy;
    }
    ErrorCode chain;
    // Reads the name through tileLoaderParams, so the copy has to be in place by now.
    loadHeader(chain);
    if (chain.code(0) != 0) {
      freeMem();
      error = chain;
      return;
    }
    // The header is outside input: a zero tile size would divide by zero in
    // the tile grid, and tile bytes above 2^31 - 1 wrap in 32 bits.
    if (!tiledHeaderIsSound()) {
      freeMem();
      error = makeImgError(kImgErrorFileFormat);
      return;
    }
    width = tileLoaderParams->levels[0].width;
    height = tileLoaderParams->levels[0].height;
    valueScale = 1.0f;
    const int32_t* data = tileLoaderParams->dataWindow;
    // A data window with zero width and height counts as absent, and the whole image is used, as
    // it is when option is 0.
    if (option && (data[2] != 0 || data[3] != 0)) {
      setCrop(data, tileLoaderParams->displayWindow);
    } else {
      const int32_t whole[4] = {0, 0, width, height};
      setCrop(whole, whole);
    }
    // Comes after width and height, which it copies. baseLevel is null here, so entry 0 stays
    // empty until prepareFiltering makes the level objects.
    resetToSingleLevel();
    error = ErrorCode();
  } else {
    if (!baseLevel) baseLevel = new Level();
    IMGINFO info;
    ErrorCode chain = LoadImageFile(fileName, layers, layerMode, baseLevel, &info);
    if (chain.code(0) != 0) {
      resetToSingleLevel();
      freeMem();
      error = chain;
      return;
    }
    width = info.width;
    height = info.height;
    valueScale = 1.0f;
    if (option && (info.dataWindow[2] != 0 || info.dataWindow[3] != 0)) {
      setCrop(info.dataWindow, info.displayWindow);
    } else {
      const int32_t whole[4] = {0, 0, width, height};
      setCrop(whole, whole);
    }
    // Relies on the width and height just taken from info, since it walks the pixels row by row.
    applyInPlaceTransfer();
    resetToSingleLevel();
    error = ErrorCode();
  }
}

// Other filter types do not use the table, so nothing is built for them. The flag is stored last
// with release order, so a thread that sees it with acquire also sees the finished table.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::buildWeightsIfElliptical() {
  if (filterType != 1) return;
  buildGaussianTable(ellipticWeights, filterParams.gaussAlpha);
  ellipticWeightFills.fetch_add(1, std::memory_order_relaxed);
  ellipticWeightsReady.store(1, std::memory_order_release);
}

// Lays out the chain but computes no pixels: entries above 0 stay null with levelBuilt 0. Does
// nothing when build is 0, the image is empty or a chain already exists.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::prepareFilteringInMemory(int build) {
  if (!baseLevel || baseLevel->isEmpty() || build == 0 || numLevels > 1) return;
  // The only level object is baseLevel, which stays.
  freeLevelTables();
  numLevels = 0;
  MemoryTagGuard tag(kMemoryTag);
  int32_t m = std::max(width, height), n = 1;
  while (m > 1) {
    // Halves upwards until the longer side is 1. Example: 5 by 3 gives 4 levels of 5x3, 3x2, 2x1
    // and 1x1.
    m = (m + 1) / 2;
    ++n;
  }
  // A 1x1 image still gets two levels, because filteredLookup treats fewer than two as not
  // prepared.
  if (n == 1) n = 2;
  allocateLevelTables(n);
  numLevels = n;
  int32_t w = width, h = height;
  for (int32_t k = 0; k < n; ++k) {
    levels[k] = nullptr;
    levelBuilt[k].store(0, std::memory_order_relaxed);
    levelWidths[k] = w;
    levelHeights[k] = h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    // Taken from the stored sizes, since w and h already hold those of the next level.
    levelPixelCounts[k] = levelWidths[k] * levelHeights[k];
  }
  levels[0] = baseLevel;
  levelBuilt[0].store(1, std::memory_order_release);
  buildWeightsIfElliptical();
}

// Makes an object for each level at once, with sizes from the file header instead of by halving.
// Without a loader n is 0 and the loop does not run.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::prepareFilteringTiled() {
  if constexpr (Tiled != 0) {
    if (numLevels > 1) return;
    freeLevelTables();
    numLevels = 0;
    MemoryTagGuard tag(kMemoryTag);
    const int32_t fileLevels = tileLoaderParams ? tileLoaderParams->levelCount : 0;
    int32_t n = fileLevels;
    if (n == 1) n = 2;
    allocateLevelTables(n);
    // The tables exist; level objects made before a failure are in them.
    numLevels = n;
    for (int32_t i = 0; i < n; ++i) {
      levels[i] = nullptr;
      levelBuilt[i].store(0, std::memory_order_relaxed);
      // A single-level file gets a second level of the same size.
      const MipMapLevel& record = tileLoaderParams->levels[i < fileLevels ? i : 0];
      levelWidths[i] = record.width;
      levelHeights[i] = record.height;
      // Picks the finest level whose longer side fits. Example: sides 4096, 2048 and 1024 with a
      // limit of 1024 give firstLevel 2.
      if (firstLevel == -1 && std::max(record.width, record.height) <= maxLevelSize) firstLevel = i;
      Level* level = new Level(tilePool, &decoder);
      level->index = i;
      level->handle = nullptr;
      // Stored before it is registered, so that releaseLevelObjects finds the level if
      // registration throws.
      levels[i] = level;
      if (resourceManager) resourceManager->registerResource(0, level, this);
      levelPixelCounts[i] = levelWidths[i] * levelHeights[i];
    }
    // No level was small enough, so the coarsest is used. A limit of 0 or less leaves firstLevel
    // at -1.
    if (firstLevel == -1 && maxLevelSize > 0) firstLevel = n - 1;
    buildWeightsIfElliptical();
  }
}

// build matters to in-memory buffers alone; tiled ones prepare their levels whatever its value.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::prepareFiltering(int build) {
  if constexpr (Tiled != 0)
    prepareFilteringTiled();
  else
    prepareFilteringInMemory(build);
}

// Writes to level 0 only. A tiled buffer, or one without a base level, ignores the call.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::setPixel(int x, int y, const AColor& c) {
  if constexpr (Tiled == 0) {
    if (baseLevel) baseLevel->setPixel(x, y, c);
  }
}

template <class P, int Tiled>
int64_t MipMapBuffer<P, Tiled>::getMemUsage() {
  // Tiles are the residency manager's to account.
  if constexpr (Tiled != 0) return 0;
  int64_t bytes = 0;
  if (levels)
    for (int32_t i = 0; i < numLevels; ++i)
      if (levels[i]) bytes += levels[i]->getMemUsage();
  return bytes;
}

// Mode 3 leaves the choice to the pixel format: a set low bit in its class gives 0, a clear one
// gives 1. Other modes are stored unchanged.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::setInterpolation(int mode) {
  if (mode == 3) mode = (formatClass<P>() & 1) ? 0 : 1;
  interpolation = mode;
}

// The elliptical table depends on gaussAlpha alone, so changing just blur or maxAnisotropy keeps
// it. Clearing the flag marks the table as stale.
template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::setFilterParams(FilterParams params) {
  // An ordered comparison: a NaN on either side is no change.
  if (params.gaussAlpha < filterParams.gaussAlpha || params.gaussAlpha > filterParams.gaussAlpha)
    ellipticWeightsReady.store(0, std::memory_order_release);
  filterParams = params;
}

// The text goes into the caller's buffer, which is also the result, so the name lasts only as long
// as that buffer.
template <class P>
const char* MipMapBmpBuf<P>::getName(char* buffer, int size) {
  ZUtils::snprintf(buffer, size, "MipMapBmpBuf<%s>", P::kName);
  return buffer;
}

// freeMem must come before the delete, as it frees the file name and closes the loader through
// tileLoaderParams. The null pointer then tells the freeMem in the base destructor to skip the
// loader, which this class owns.
template <class P>
MipMapTIFBuf<P>::~MipMapTIFBuf() {
  MipMapBuffer<P, 1>::freeMem();
  delete this->tileLoaderParams;
  this->tileLoaderParams = nullptr;
}

template <class P>
const char* MipMapTIFBuf<P>::getName(char* buffer, int size) {
  ZUtils::snprintf(buffer, size, "MipMapTIFBuf<%s>", P::kName);
  return buffer;
}

// Called by loadFile after the name is stored. Fills tileLoaderParams with the sizes and levels
// that loadFile then checks, and returns the caller's own ErrorCode by reference.
template <class P>
ErrorCode& MipMapTIFBuf<P>::loadHeader(ErrorCode& result) {
  result = LoadTIFHeaderEx(this->tileLoaderParams->fileName, this->tileLoaderParams);
  return result;
}

// Same order as for TIFF: release through the loader, delete it, then clear the pointer before the
// base destructor runs.
template <class P>
MipMapEXRBuf<P>::~MipMapEXRBuf() {
  MipMapBuffer<P, 1>::freeMem();
  delete this->tileLoaderParams;
  this->tileLoaderParams = nullptr;
}

template <class P>
const char* MipMapEXRBuf<P>::getName(char* buffer, int size) {
  ZUtils::snprintf(buffer, size, "MipMapEXRBuf<%s>", P::kName);
  return buffer;
}

// Differs from the TIFF version only in the reader it calls, so both formats share the checks and
// the level setup in the base class.
template <class P>
ErrorCode& MipMapEXRBuf<P>::loadHeader(ErrorCode& result) {
  result = LoadEXRHeaderEx(this->tileLoaderParams->fileName, this->tileLoaderParams);
  return result;
}

}  // namespace ZUtils

#include "utils/imagefile/mip_map_buffer_elliptical.h"
#include "utils/imagefile/mip_map_buffer_fill.h"
#include "utils/imagefile/mip_map_buffer_filtered.h"
#include "utils/imagefile/mip_map_buffer_lookups.h"
