/*
 * Prepares a mip-map buffer's texels and answers questions about them. Most of the work is cut
 * into bands of rows, one per thread, which a job object runs on the thread pool. Coarser levels
 * are built in order, each from the one before it, and published through an atomic flag that
 * readers load without the lock. The opacity and grey checks of level 0 decide whether alpha may
 * be replaced by luminance and whether a smaller format can hold the image.
 */
#pragma once
// What is done to a mip-map buffer before lookups start: building the coarser
// levels in parallel, the opacity and grey checks of level 0, alpha from
// luminance, compact copies, and the queries of range, pixels and memory.
// Included by mip_map_buffer_impl.h only.
#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {

namespace mip_map_detail {

// The format's type alone selects the overload and its alpha rule; the pointer argument is unnamed
// and not read, which is why the constants below can pass null.
template <class R, class L, pixel_rules::Alpha A>
constexpr bool storesAlphaOf(const pixel_rules::Components<R, L, A>*) {
  return A == pixel_rules::Alpha::kStored;
}
template <int Maya>
constexpr bool storesAlphaOf(const pixel_rules::RGBE<Maya>*) {
  return false;
}
template <int Maya>
constexpr bool isMonoOf(const pixel_rules::RGBE<Maya>*) {
  return false;
}

template <class P>
constexpr bool kStoresAlpha = storesAlphaOf(static_cast<const typename P::format*>(nullptr));
template <class P>
constexpr bool kIsMono = isMonoOf(static_cast<const typename P::format*>(nullptr));

// Rows [first, last) of band k of n over h rows.
inline void bandRows(int band, int bands, int32_t h, int32_t& first, int32_t& last) {
  // Each band ends where the next begins, so the rows are covered once with no gaps: 10 rows in 4
  // bands give 0-2, 2-5, 5-7 and 7-10, ends excluded. The product is taken in 64 bits so that it
  // cannot overflow for tall images. With more bands than rows some bands are empty.
  first = int32_t(int64_t(band) * h / bands);
  last = int32_t(int64_t(band + 1) * h / bands);
}

inline AColor addColors(const AColor& a, const AColor& b) {
  return AColor(a.color.r + b.color.r, a.color.g + b.color.g, a.color.b + b.color.b, a.alpha + b.alpha);
}
inline AColor scaleColor(const AColor& a, float s) {
  return AColor(a.color.r * s, a.color.g * s, a.color.b * s, a.alpha * s);
}
inline AColor addScaled(const AColor& acc, float w, const AColor& t) {
  return AColor(acc.color.r + w * t.color.r, acc.color.g + w * t.color.g, acc.color.b + w * t.color.b,
                acc.alpha + w * t.alpha);
}

// How the kernels decode a tap, fixed per build so the texel loop does not
// branch: as a single-texel decode does, through the table, the formula, or
// neither.
enum class TapMode { kPlain, kTable, kFormula };

template <TapMode M, class P>
inline AColor decodeTap(const PixelDecoder& d, const P& p) {
  // The inner test lets the table mode compile for formats without a table; tapModeOf does not
  // choose that mode for them.
  if constexpr (M == TapMode::kTable) {
    if constexpr (P::format::kHasTable) return P::format::decodeTable(p.data, d.lut->values.get());
  }
  AColor c = p.decode();
  if constexpr (M == TapMode::kFormula) d.transfer->applyTo(c);
  return c;
}

template <class P>
TapMode tapModeOf(const PixelDecoder& d) {
  // The table is preferred when the decoder has one and the format can use it; otherwise an active
  // transfer is computed by formula for each tap.
  if (!d.applyTransfer) return TapMode::kPlain;
  if (d.lut && P::format::kHasTable) return TapMode::kTable;
  return TapMode::kFormula;
}

// The source rows or columns one destination texel covers, and their
// weights: destination index i of dstSize from srcSize, a ratio between 1
// and 2. A weight that is not positive marks a tap that is not read.
inline void resampleTaps(int32_t i, int32_t srcSize, int32_t dstSize, int32_t taps[3], double weights[3]) {
  // Destination texel i covers the source interval from p0 to p1, and each weight is the covered
  // length of a source texel divided by the interval's length, so the weights add up to 1. From 5
  // to 3, texel 0 covers 0 to 1.67 and gets weights 0.6 and 0.4.
  const double s = double(srcSize) / double(dstSize);
  const double r = double(dstSize) / double(srcSize);
  const double p0 = double(i) * s, p1 = p0 + s;
  const int32_t m = int32_t(p0), o = int32_t(p1);
  if (m == o - 1) {
    taps[0] = m, taps[1] = o, taps[2] = o;
    weights[0] = (double(m) + 1.0 - p0) * r, weights[1] = (p1 - double(o)) * r, weights[2] = 0.0;
  } else {
    // Here a whole source texel lies between the two partly covered ones. From 5 to 3, texel 1
    // covers 1.67 to 3.33 and takes texels 1, 2 and 3 with weights 0.2, 0.6 and 0.2.
    taps[0] = m, taps[1] = o - 1, taps[2] = o;
    weights[0] = (double(m) + 1.0 - p0) * r, weights[1] = r, weights[2] = (p1 - double(o)) * r;
  }
  // An interval ending at the source's edge puts o one past the last texel, with weight 0. The tap
  // is still moved inside, because resampleRows forms a row pointer for every tap before it looks
  // at the weights.
  if (o >= srcSize) taps[2] = taps[1];
  // Only a side of 1 from a side of 1 gets here; its weight there is 0.
  if (taps[1] >= srcSize) taps[1] = srcSize - 1, taps[2] = srcSize - 1;
}

// Folded constants of the compact copies: one multiply per value.
inline constexpr float kMeanToU8 = float(256.0 / 765.0);
// 381 is three times 127, so one factor both averages three channels and rescales from 127 to 128
// steps.
inline constexpr float kMeanToS8 = float(128.0 / 381.0);
// Stretches 255 to 256 before the value is cut back to an integer. 100 becomes about 100.39 and
// ends as 100 again, while 255 becomes 256 and relies on the limit of 255.
inline constexpr float kU8Again = float(256.0 / 255.0);
inline constexpr float kS8Again = float(128.0 / 127.0);

template <class P, class... Q>
constexpr bool kIsOneOf = (std::is_same_v<P, Q> || ...);

// One source pixel to one compact pixel, in the stored domain.
template <class Dst, class Src>
inline void compactPixel(const Src& s, Dst& d) {
  using pixel_rules::clampFloor;
  using pixel_rules::clampTrunc;
  // Alpha is not read, so whatever the source stores there is lost. The branches test the source
  // type first; the integer sources are then told apart by destination.
  const auto& c = s.data.c;
  if constexpr (std::is_same_v<Src, AColorBmp>) {
    d.data.c[0] = ((c[0] + c[1]) + c[2]) * pixel_rules::kOneThird;
  } else if constexpr (std::is_same_v<Src, HalfBmp>) {
    const float r = halfToFloatFlushed(c[0]), g = halfToFloatFlushed(c[1]), b = halfToFloatFlushed(c[2]);
    d.data.c[0] = floatToHalf(((r + g) + b) * pixel_rules::kOneThird);
  } else if constexpr (kIsOneOf<Dst, MonoU8Bmp, MonoU8BmpMaya>) {
    // The channels are added as integers, so the sum is exact before the single multiply: three
    // times 100 gives 300, then about 100.39, stored as 100.
    d.data.c[0] = clampFloor<uint8_t, 255>(float(int(c[0]) + int(c[1]) + int(c[2])) * kMeanToU8);
  } else if constexpr (kIsOneOf<Dst, MonoS8Bmp, MonoS8BmpMaya>) {
    d.data.c[0] = clampTrunc<int8_t, 127>(float(int(c[0]) + int(c[1]) + int(c[2])) * kMeanToS8);
  } else if constexpr (kIsOneOf<Dst, RGB24Bmp, RGB24BmpMaya>) {
    for (int k = 0; k < 3; ++k) d.data.c[k] = clampFloor<uint8_t, 255>(float(c[k]) * kU8Again);
  } else {
    static_assert(kIsOneOf<Dst, RGB24BmpSigned, RGB24BmpMayaSigned>);
    // B, G, R in the source; R first in the destination.
    for (int k = 0; k < 3; ++k) d.data.c[k] = clampTrunc<int8_t, 127>(float(c[2 - k]) * kS8Again);
  }
}

}  // namespace mip_map_detail

// ---------------------------------------------------------------- levels

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::buildLevels(int level) {
  if constexpr (Tiled == 0) {
    // Level 0 is the image itself and is not built here. Nothing is returned, so a caller must
    // look at levelBuilt again to learn whether the level exists.
    if (level <= 0 || level >= numLevels || !levelBuilt) return;
    ScopedCriticalSection guard(lock);
    // Another thread may have built the level while this one waited for the lock.
    if (levelBuilt[level].load(std::memory_order_acquire)) return;
    MemoryTagGuard tag(kMemoryTag);
    if (!threadManager) threadManager = getDefaultThreadManager();
    const int n = getNumThreads();
    BuildPlaneMT job;
    job.buffer = this;
    job.itemCount = n;
    job.decoder = &decoder;
    // Each level is made from the one before it, so a request for level 3 first builds levels 1
    // and 2 where they are absent.
    for (int i = 1; i <= level; ++i) {
      // This function sets the flags while holding the lock, so a relaxed load is enough here,
      // unlike in the lock-free readers.
      if (levelBuilt[i].load(std::memory_order_relaxed)) continue;
      // A level enters the table only with its storage, so no reader ever
      // finds an image without texels.
      Level* image = new (std::nothrow) Level();
      if (!image) break;
      image->setSize(levelWidths[i], levelHeights[i]);
      // Levels already finished stay in use. The flag of this one stays clear, so a later lookup
      // tries again.
      if (!image->allocate()) {
        delete image;
        break;
      }
      levels[i] = image;
      // Exact halves in both directions, such as 512x256 to 256x128, take the plain average of
      // four. If either side differs, as from 5 to 3, the weighted path is used for both.
      job.halving = levelWidths[i - 1] == 2 * levelWidths[i] && levelHeights[i - 1] == 2 * levelHeights[i];
      job.level = i;
      job.destination = image;
      job.source = levels[i - 1];
      MultiThreadedFor::runOnPool(&job, threadManager, n, n, nullptr, 0);
      // Set after the job has filled every band. The release makes the image pointer and its
      // texels visible to a reader whose acquire load sees 1.
      levelBuilt[i].store(1, std::memory_order_release);
    }
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::BuildPlaneMT::processIndex(int index, int*, int, int) {
  // Bands write separate rows of the destination and only read the source, so they need no lock
  // among themselves.
  if (halving)
    halveBand(index);
  else
    resampleBand(index);
}

namespace mip_map_detail {

template <TapMode M, class P, class Level>
void halveRows(const PixelDecoder& d, Level& src, Level& dst, int32_t first, int32_t last, int32_t w) {
  // Averaging takes place on decoded colours, after the transfer if one applies. The inverse
  // transfer, when there is one, brings the mean back to the stored domain; without it the next
  // level would apply the transfer twice.
  const TransferFunction* inverse = d.inverseTransfer;
  for (int32_t i = first; i < last; ++i) {
    // Rows 2i and 2i + 1 and the matching column pairs exist because this path is taken for exact
    // halves alone.
    const P* top = src.getPixelPtr(0, 2 * i);
    const P* bottom = src.getPixelPtr(0, 2 * i + 1);
    P* out = dst.getPixelPtr(0, i);
    for (int32_t j = 0; j < w; ++j) {
      const AColor sum = addColors(addColors(addColors(decodeTap<M>(d, top[2 * j]), decodeTap<M>(d, top[2 * j + 1])),
                                             decodeTap<M>(d, bottom[2 * j])),
                                   decodeTap<M>(d, bottom[2 * j + 1]));
      AColor c = scaleColor(sum, 0.25f);
      if (inverse) inverse->applyTo(c);
      out[j].store(c);
    }
  }
}

template <TapMode M, class P, class Level>
void resampleRows(const PixelDecoder& d, Level& src, Level& dst, int32_t first, int32_t last, int32_t w,
                  int32_t srcW, int32_t h, int32_t srcH) {
  const TransferFunction* inverse = d.inverseTransfer;
  for (int32_t i = first; i < last; ++i) {
    int32_t rows[3];
    double rowWeights[3];
    // The row taps are the same for a whole destination row, so they are worked out once, outside
    // the column loop.
    resampleTaps(i, srcH, h, rows, rowWeights);
    const P* rowPtr[3] = {src.getPixelPtr(0, rows[0]), src.getPixelPtr(0, rows[1]), src.getPixelPtr(0, rows[2])};
    P* out = dst.getPixelPtr(0, i);
    for (int32_t j = 0; j < w; ++j) {
      int32_t cols[3];
      double colWeights[3];
      resampleTaps(j, srcW, w, cols, colWeights);
      AColor acc(0.0f, 0.0f, 0.0f, 0.0f);
      for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
          // A tap's weight is the product of its column and row shares: 0.2 across and 0.6 down
          // give 0.12. Both sets add up to 1, so the sum needs no division.
          const float weight = float(colWeights[p] * rowWeights[q]);
          // Skips unused taps, which carry weight 0 and may repeat another tap's index, and spares
          // their decoding.
          if (!(weight > 0.0f)) continue;
          acc = addScaled(acc, weight, decodeTap<M>(d, rowPtr[q][cols[p]]));
        }
      }
      if (inverse) inverse->applyTo(acc);
      out[j].store(acc);
    }
  }
}

}  // namespace mip_map_detail

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::BuildPlaneMT::halveBand(int band) {
  using mip_map_detail::TapMode;
  const int32_t w = buffer->levelWidths[level];
  int32_t first, last;
  mip_map_detail::bandRows(band, itemCount, buffer->levelHeights[level], first, last);
  if (first >= last) return;
  // The decode mode is the same for the whole band, so it is turned into a template argument once
  // here instead of being tested per texel.
  switch (mip_map_detail::tapModeOf<P>(*decoder)) {
    case TapMode::kPlain:
      return mip_map_detail::halveRows<TapMode::kPlain, P>(*decoder, *source, *destination, first, last, w);
    case TapMode::kTable:
      return mip_map_detail::halveRows<TapMode::kTable, P>(*decoder, *source, *destination, first, last, w);
    case TapMode::kFormula:
      return mip_map_detail::halveRows<TapMode::kFormula, P>(*decoder, *source, *destination, first, last, w);
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::BuildPlaneMT::resampleBand(int band) {
  using mip_map_detail::TapMode;
  const int32_t w = buffer->levelWidths[level], h = buffer->levelHeights[level];
  // The source sizes come from the level just before, which buildLevels has finished by the time
  // this job runs.
  const int32_t srcW = buffer->levelWidths[level - 1], srcH = buffer->levelHeights[level - 1];
  int32_t first, last;
  mip_map_detail::bandRows(band, itemCount, h, first, last);
  if (first >= last) return;
  Level& s = *source;
  Level& d = *destination;
  switch (mip_map_detail::tapModeOf<P>(*decoder)) {
    case TapMode::kPlain:
      return mip_map_detail::resampleRows<TapMode::kPlain, P>(*decoder, s, d, first, last, w, srcW, h, srcH);
    case TapMode::kTable:
      return mip_map_detail::resampleRows<TapMode::kTable, P>(*decoder, s, d, first, last, w, srcW, h, srcH);
    case TapMode::kFormula:
      return mip_map_detail::resampleRows<TapMode::kFormula, P>(*decoder, s, d, first, last, w, srcW, h, srcH);
  }
}

// ---------------------------------------------------------------- checks

template <class P, int Tiled>
template <class Predicate>
void MipMapBuffer<P, Tiled>::CheckImageMT<Predicate>::processIndex(int index, int*, int, int) {
  int32_t first, last;
  mip_map_detail::bandRows(index, itemCount, buffer->height, first, last);
  const int32_t w = buffer->width;
  for (int32_t y = first; y < last; ++y) {
    const P* row = buffer->baseLevel->getPixelPtr(0, y);
    for (int32_t x = 0; x < w; ++x) {
      // The predicate sees the decoded pixel without the buffer's transfer, so the answer concerns
      // the stored values.
      if (!(*predicate)(row[x].decode())) {
        // The result is only ever lowered to 0 by the bands, so they may store it in any order and
        // relaxed access is enough.
        result.store(0, std::memory_order_relaxed);
        return;
      }
    }
    // Looked at once per row, so that a failure found in one band soon stops the others without an
    // atomic load for each texel.
    if (result.load(std::memory_order_relaxed) == 0) return;
  }
}

template <class P, int Tiled>
int MipMapBuffer<P, Tiled>::checkOpacity() {
  // A tiled buffer is not examined and answers 0, as does an image without texels. A format that
  // stores no alpha answers 1 without a scan.
  if constexpr (Tiled != 0) {
    return 0;
  } else {
    if (!baseLevel || baseLevel->isEmpty()) return 0;
    if constexpr (!mip_map_detail::kStoresAlpha<P>) {
      return 1;
    } else {
      if (!threadManager) threadManager = getDefaultThreadManager();
      const int n = getNumThreads();
      const OpaquePredicate predicate;
      CheckImageMT<OpaquePredicate> job;
      job.buffer = this;
      job.predicate = &predicate;
      job.itemCount = n;
      MultiThreadedFor::runOnPool(&job, threadManager, n, n, nullptr, 0);
      return job.result.load(std::memory_order_relaxed);
    }
  }
}

template <class P, int Tiled>
int MipMapBuffer<P, Tiled>::checkIfMonochrome() {
  // Answers like checkOpacity: 0 for tiled or empty buffers, 1 at once for a format that is grey
  // by nature, and a scan of level 0 for the rest.
  if constexpr (Tiled != 0) {
    return 0;
  } else {
    if (!baseLevel || baseLevel->isEmpty()) return 0;
    if constexpr (mip_map_detail::kIsMono<P>) {
      return 1;
    } else {
      if (!threadManager) threadManager = getDefaultThreadManager();
      const int n = getNumThreads();
      const MonochromePredicate predicate;
      CheckImageMT<MonochromePredicate> job;
      job.buffer = this;
      job.predicate = &predicate;
      job.itemCount = n;
      MultiThreadedFor::runOnPool(&job, threadManager, n, n, nullptr, 0);
      return job.result.load(std::memory_order_relaxed);
    }
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::AlphaFromLuminanceMT::processIndex(int index, int*, int, int) {
  if constexpr (mip_map_detail::kStoresAlpha<P>) {
    int32_t first, last;
    mip_map_detail::bandRows(index, itemCount, buffer->height, first, last);
    const int32_t w = buffer->width;
    for (int32_t y = first; y < last; ++y) {
      P* row = buffer->baseLevel->getPixelPtr(0, y);
      for (int32_t x = 0; x < w; ++x) {
        // The luminance comes from the decoded colour without the transfer. The whole pixel is
        // stored again, since alpha is packed by the format's own store.
        AColor c = row[x].decode();
        c.alpha = pixel_rules::luminance(c.color.r, c.color.g, c.color.b);
        row[x].store(c);
      }
    }
  }
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::alphaFromLuminance() {
  if constexpr (Tiled == 0 && mip_map_detail::kStoresAlpha<P>) {
    if (!baseLevel || baseLevel->isEmpty()) return;
    // An image with a texel that is not opaque already carries an alpha of its own, which is kept.
    if (!checkOpacity()) return;
    if (!threadManager) threadManager = getDefaultThreadManager();
    const int n = getNumThreads();
    AlphaFromLuminanceMT job;
    job.buffer = this;
    job.itemCount = n;
    // Level 0 alone is rewritten. Coarser levels built earlier would keep the old alpha, so this
    // belongs before the first buildLevels.
    MultiThreadedFor::runOnPool(&job, threadManager, n, n, nullptr, 0);
  }
}

// ---------------------------------------------------------------- information

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::getValueRange(AColor& min, AColor& max) {
  // An image in memory knows its own range, a tiled one takes the range from its loader, and with
  // neither the range is zero.
  if (baseLevel) {
    baseLevel->getRange(min, max);
  } else if (tileLoaderParams) {
    const MipMapTileLoaderParams& p = *tileLoaderParams;
    min = AColor(p.minValue[0], p.minValue[1], p.minValue[2], p.minValue[3]);
    max = AColor(p.maxValue[0], p.maxValue[1], p.maxValue[2], p.maxValue[3]);
  } else {
    min = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    max = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // Applied last, so the transfer covers the range whichever source it came from.
  applyTransferToPair(decoder, min, max);
}

template <class P, int Tiled>
AColor MipMapBuffer<P, Tiled>::getPixel(int x, int y) {
  if constexpr (Tiled == 0) {
    // Returns the stored colour without the transfer. The coordinates are not checked, so they
    // must lie inside level 0; a tiled or empty buffer gives zero in all four channels.
    if (baseLevel) return baseLevel->getPixelPtr(x, y)->decode();
  }
  return AColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// ---------------------------------------------------------------- compact copies

template <class P, int Tiled>
template <class Src>
int MipMapBuffer<P, Tiled>::copy(MipMapBuffer<Src, 0>& src) {
  static_assert(Tiled == 0, "compact copies are in memory");
  // Returns 1 on success and 0 on failure. A failure further down can leave this buffer partly set
  // up, which is why newCompactCopy frees it.
  if (!src.baseLevel || src.baseLevel->isEmpty()) return 0;
  MemoryTagGuard tag(kMemoryTag);
  width = src.width;
  height = src.height;
  valueScale = src.valueScale;
  interpolation = src.interpolation;
  filterType = src.filterType;
  filterParams = src.filterParams;
  windowMapping = src.windowMapping;
  // The transfer is set anew for P instead of copying the decoder, which was prepared for the
  // source's format.
  decoder.template setTransferFunction<P>(src.decoder.transfer);
  unsignedColorSource = src.unsignedColorSource;
  if (!baseLevel) {
    baseLevel = new (std::nothrow) Level();
    if (!baseLevel) return 0;
  }
  baseLevel->setSize(width, height);
  if (!baseLevel->allocate()) return 0;
  if (!threadManager) threadManager = getDefaultThreadManager();

  class CopyPixelsMT : public MultiThreadedFor {
   public:
    Array2D<Src, 1048576>* source = nullptr;
    Array2D<P, 1048576>* destination = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t items = 1;

    void processIndex(int index, int* abortCode, int, int) override {
      int32_t first, last;
      mip_map_detail::bandRows(index, items, height, first, last);
      for (int32_t y = first; y < last; ++y) {
        const Src* in = source->getPixelPtr(0, y);
        P* out = destination->getPixelPtr(0, y);
        for (int32_t x = 0; x < width; ++x) mip_map_detail::compactPixel(in[x], out[x]);
        // Polled after each row through an atomic view, because the abort code is a plain int
        // shared by the threads.
        if (std::atomic_ref<int>(*abortCode).load(std::memory_order_relaxed)) return;
      }
    }
  };
  const int n = getNumThreads();
  CopyPixelsMT job;
  job.source = src.baseLevel;
  job.destination = baseLevel;
  job.width = width;
  job.height = height;
  job.items = n;
  MultiThreadedFor::runOnPool(&job, threadManager, n, n, nullptr, 0);

  AColor lo, hi;
  // The range is taken over from the source instead of being measured on the converted texels.
  src.baseLevel->getRange(lo, hi);
  baseLevel->updateRange(lo);
  baseLevel->updateRange(hi);
  try {
    // Setting up the level tables may throw; it is turned into the same 0 as the other allocation
    // failures.
    resetToSingleLevel();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

template <class Dst, class Src>
MipMapBmpBuf<Dst>* newCompactCopy(MipMapBuffer<Src, 0>& src, ThreadManager* threadManager) {
  // The null transfer is a placeholder, since copy() takes over the source's. On success the
  // caller owns the new buffer, and the source is left as it was.
  auto* copy = new (std::nothrow) MipMapBmpBuf<Dst>(threadManager, nullptr, 0);
  if (!copy) return nullptr;
  if (!copy->copy(src)) {
    copy->freeMem();
    delete copy;
    return nullptr;
  }
  return copy;
}

template <class P>
BmpFloatBuf* MipMapBmpBuf<P>::compactCopy32(int alphaFromLuminance) {
  if constexpr (mip_map_detail::kIsOneOf<P, RGB32Bmp, RGB32BmpSigned>) {
    constexpr bool kSigned = std::is_same_v<P, RGB32BmpSigned>;
    using Grey = std::conditional_t<kSigned, MonoS8Bmp, MonoU8Bmp>;
    using GreyMaya = std::conditional_t<kSigned, MonoS8BmpMaya, MonoU8BmpMaya>;
    using Colour = std::conditional_t<kSigned, RGB24BmpSigned, RGB24Bmp>;
    using ColourMaya = std::conditional_t<kSigned, RGB24BmpMayaSigned, RGB24BmpMaya>;
    // The compact formats cannot keep the source's alpha, so an image that is not fully opaque
    // gets no copy. Null tells the caller to stay with the original.
    if (!this->checkOpacity()) return nullptr;
    // A buffer on its class's shared pool leaves the copy to take its own.
    ThreadManager* threads = this->threadManager == this->sharedThreadManager ? nullptr : this->threadManager;
    // A grey image fits in one channel and a coloured one in three. In both cases the flag picks
    // the variant whose alpha is the luminance.
    if (this->checkIfMonochrome()) {
      if (alphaFromLuminance) return newCompactCopy<GreyMaya>(*this, threads);
      return newCompactCopy<Grey>(*this, threads);
    }
    if (alphaFromLuminance) return newCompactCopy<ColourMaya>(*this, threads);
    return newCompactCopy<Colour>(*this, threads);
  } else {
    return nullptr;
  }
}

template <class P>
BmpFloatBuf* MipMapBmpBuf<P>::makeCompactCopy(int alphaFromLuminance) {
  ThreadManager* threads = this->threadManager == this->sharedThreadManager ? nullptr : this->threadManager;
  if constexpr (mip_map_detail::kIsOneOf<P, RGB32Bmp, RGB32BmpSigned>) {
    // The 32-bit formats are passed on because they alone have a compact form for coloured images
    // too.
    return compactCopy32(alphaFromLuminance);
  } else if constexpr (mip_map_detail::kIsOneOf<P, AColorBmp, HalfBmp>) {
    constexpr bool kHalf = std::is_same_v<P, HalfBmp>;
    // The float and half formats shrink to one channel or not at all, so a coloured image gives
    // null.
    if (!this->checkOpacity() || !this->checkIfMonochrome()) return nullptr;
    if (alphaFromLuminance)
      return newCompactCopy<std::conditional_t<kHalf, MonoHalfBmpMaya, MonoFPBmpMaya>>(*this, threads);
    return newCompactCopy<std::conditional_t<kHalf, MonoHalfBmp, MonoFPBmp>>(*this, threads);
  } else if constexpr (mip_map_detail::kIsOneOf<P, RGB24Bmp, RGB24BmpMaya, RGB24BmpSigned, RGB24BmpMayaSigned>) {
    using Grey = std::conditional_t<
        std::is_same_v<P, RGB24Bmp>, MonoU8Bmp,
        std::conditional_t<std::is_same_v<P, RGB24BmpMaya>, MonoU8BmpMaya,
                           std::conditional_t<std::is_same_v<P, RGB24BmpSigned>, MonoS8Bmp, MonoS8BmpMaya>>>;
    // The flag is not consulted here: the source format already says whether alpha is the
    // luminance, and the grey format follows it.
    if (!this->checkIfMonochrome()) return nullptr;
    return newCompactCopy<Grey>(*this, threads);
  } else {
    return nullptr;
  }
}

}  // namespace ZUtils
