// Reading channel pixels out of a render region, converted to a requested pixel format.
#include <algorithm>
#include <cstring>
#include <memory>

#include "utils/imagefile/channel_conversion.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/multi_threaded.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/thread_manager.h"
#include "utils/core/vector2.h"

namespace ZUtils {
namespace {

constexpr const char* kWhere = "ZUtils::RenderRegionData::getChannelPixels";
// 4096 pixels of a 12-byte Color take exactly 0xC000 bytes, the size of the scratch arrays in
// CopyColorChannelJob::run, so the two have to change together.
constexpr int kRunPixels = 4096;

// Pixels of storage element k up to the end of its block: a run read in place never leaves it.
int32_t leftInBlock(const MBVTable& t, int64_t k) {
  // With 1000 elements per block, k = 2500 gives 500 and k = 3000 gives 1000. The result is at
  // least 1, so the loops that step by it move on.
  return t.elementsPerBlock - int32_t(k % t.elementsPerBlock);
}

// Runs of one row of a channel, and of its alpha channel when there is one, read in place or
// enlarged from half resolution into scratch buffers.
class RowSampler {
 public:
  // Both indices must have been validated: a negative alphaChannel means no alpha, but channel is
  // used unchecked. The scratch buffers are borrowed and need scratchBytes bytes each. The
  // std::max keeps the division defined for a type whose size is 0.
  RowSampler(const RenderRegionData& region, int channel, int alphaChannel, bool enlargeChannel,
             bool enlargeAlpha, void* scratch1, void* scratch2, int scratchBytes)
      : m_width(region.width),
        m_height(region.height),
        m_channel(region.channels[channel]),
        m_alpha(alphaChannel >= 0 ? &region.channels[alphaChannel] : nullptr),
        m_pixelSize(channelTypeSize(m_channel.type)),
        m_scratch1(scratch1),
        m_scratch2(static_cast<Color*>(scratch2)),
        m_channelFit(scratchBytes / std::max(m_pixelSize, 1)),
        m_alphaFit(scratchBytes / int(sizeof(Color))),
        m_enlargeChannel(enlargeChannel),
        m_enlargeAlpha(enlargeAlpha && m_alpha) {}

  // Up to n pixels from (x, y): the count, the channel run and the alpha run (or null).
  int readRow(int x, int y, int n, const void** run, const Color** alpha) {
    // Channel and alpha runs must cover the same pixels, so the count shrinks to the tightest
    // limit: scratch capacity for an enlarged side, the end of the storage block for a side read
    // in place. Callers loop until the row is done.
    int c = n;
    if (m_enlargeAlpha) c = std::min(c, m_alphaFit);
    if (m_enlargeChannel) c = std::min(c, m_channelFit);
    const int64_t k = int64_t(y) * m_width + x;
    const MBVTable& storage = *m_channel.storage;
    if (!m_enlargeChannel) c = std::min(c, leftInBlock(storage, k));
    if (m_alpha && !m_enlargeAlpha) c = std::min(c, leftInBlock(*m_alpha->storage, k));

    if (!m_enlargeChannel) {
      *run = storage.element(int32_t(k));
    } else if ((m_channel.flags & kChannelHalfResRepeat) || m_channel.type == kChannelInt) {
      // Each source pixel is repeated instead of interpolated. Integer channels come here with or
      // without the repeat flag, so their values are copied unchanged. The element is looked up
      // for each pixel because a block boundary may fall inside the run.
      auto* out = static_cast<uint8_t*>(m_scratch1);
      // Half-resolution rows are still spaced by the full width in storage. With width 100, pixel
      // (7, 5) has rowStart 2 * 100 = 200 and reads element 200 + 7 / 2 = 203.
      const int64_t rowStart = int64_t(y / 2) * m_width;
      for (int i = 0; i < c; ++i)
        std::memcpy(out + size_t(i) * m_pixelSize, storage.element(int32_t(rowStart + (x + i) / 2)),
                    size_t(m_pixelSize));
      *run = out;
    } else {
      // The row carries absolute coordinates and the count already cut to m_channelFit, so the
      // output stays within the scratch buffer.
      const HalfResRow row{m_width, m_height, x, y, c};
      if (m_channel.type == kChannelFloat) {
        upsampleHalfResRow(row, storage, static_cast<float*>(m_scratch1));
      } else if (m_channel.type == kChannelVector2) {
        upsampleHalfResRow(row, storage, static_cast<Vector2*>(m_scratch1));
      } else {
        // Every remaining type is written as Color, which suits the three-float vector and colour
        // channels the callers pass in.
        upsampleHalfResRow(row, storage, static_cast<Color*>(m_scratch1));
      }
      *run = m_scratch1;
    }

    // Alpha uses the same c as the channel, and its own scratch buffer, because the caller reads
    // both runs together.
    if (m_enlargeAlpha) {
      upsampleHalfResRow(HalfResRow{m_width, m_height, x, y, c}, *m_alpha->storage, m_scratch2);
      *alpha = m_scratch2;
    } else if (m_alpha) {
      *alpha = static_cast<const Color*>(m_alpha->storage->element(int32_t(k)));
    } else {
      *alpha = nullptr;
    }
    // The pointers handed out stay valid only until the next readRow, which may overwrite the
    // scratch buffers.
    return c;
  }

 private:
  int m_width, m_height;
  // Refers into the region's channel table, so the region must outlive the sampler and keep its
  // channels in place.
  const RegionChannel& m_channel;
  const RegionChannel* m_alpha;
  int m_pixelSize;
  void* m_scratch1;
  Color* m_scratch2;
  // Capacities in pixels, not bytes: 16384 bytes of scratch hold 4096 floats but only 1365 Colors.
  int m_channelFit, m_alphaFit;
  bool m_enlargeChannel, m_enlargeAlpha;
};

// Takes n pixels of row y from x through the sampler into colour and alpha runs.
void fillRuns(RowSampler& sampler, int x, int y, int n, Color* colors, Color* alphas, bool* hasAlpha) {
  // readRow may stop early at a block end, so the pieces are joined until n pixels are gathered. A
  // null colors skips the colour copy while alpha is still read. Both buffers need room for n
  // Colors, and the channel itself must store Color-sized pixels.
  for (int k = 0; k < n;) {
    const void* run;
    const Color* alpha;
    const int c = sampler.readRow(x + k, y, n - k, &run, &alpha);
    if (colors) std::memcpy(colors + k, run, size_t(c) * sizeof(Color));
    if (alpha) std::memcpy(alphas + k, alpha, size_t(c) * sizeof(Color));
    *hasAlpha = alpha != nullptr;
    k += c;
  }
}

// Null entries do not count, so an array holding nothing but nulls takes the same direct path as
// no array at all.
int liveCorrections(int count, ColCor** corrections) {
  if (!corrections) return 0;
  int live = 0;
  for (int i = 0; i < count; ++i) live += corrections[i] != nullptr;
  return live;
}

// Corrections follow a begin, apply, end protocol, and all three helpers skip null entries. They
// index cc without testing the array itself, so a null array needs a count of 0.
void beginCorrections(int count, ColCor** cc, int mode, int multiThreaded, int argument) {
  for (int i = 0; i < count; ++i)
    if (cc[i]) cc[i]->begin(mode, multiThreaded, argument);
}
void endCorrections(int count, ColCor** cc, int mode) {
  for (int i = 0; i < count; ++i)
    if (cc[i]) cc[i]->end(mode);
}
// Corrections run in array order on the same buffers, so reordering the array can change the
// result. A null alphas means that the channel is read without alpha.
void applyCorrections(int count, ColCor** cc, Color* colors, Color* alphas, int n, int x, int y, int mode) {
  for (int i = 0; i < count; ++i)
    if (cc[i]) cc[i]->apply(colors, alphas, n, x, y, mode);
}

// Only the two vector types depend on the mode: 2 selects their raw form, any other value their
// display form.
SampleKind kindOf(int type, int mode) {
  switch (type) {
    case kChannelFloat:
      return SampleKind::Float;
    case kChannelVector2:
      return mode == 2 ? SampleKind::RawVector2 : SampleKind::DisplayVector2;
    case kChannelInt:
      return SampleKind::Integer;
    case kChannelVector:
      return mode == 2 ? SampleKind::Color : SampleKind::DisplayVector;
    default:
      return SampleKind::Color;
  }
}

}  // namespace

// Rows of a colour channel, one slice per pool thread.
class CopyColorChannelJob : public MultiThreaded {
 public:
  // The rectangle is copied, but the region, the output buffer, the corrections and the dither
  // table are borrowed and must outlive the run.
  CopyColorChannelJob(RenderRegionData& region, int channel, int alphaChannel, const RegionRect& rect,
                      PixelFormat format, void* buffer, int blueFirst, int count, ColCor** cc, int ccMode,
                      bool enlargeChannel, bool enlargeAlpha, const DitherTable* dither)
      : m_region(region),
        m_channel(channel),
        m_alphaChannel(alphaChannel),
        m_rect(rect),
        m_format(format),
        m_buffer(buffer),
        m_blueFirst(blueFirst),
        m_count(count),
        m_cc(cc),
        m_ccMode(ccMode),
        m_enlargeChannel(enlargeChannel),
        m_enlargeAlpha(enlargeAlpha),
        m_dither(dither) {}

  int run(int* abortCode, int*, int threadIndex, int numThreads) override {
    // Slices are contiguous and do not overlap, so threads write separate output rows without
    // locking. Ten rows over four threads split at 0, 2, 5, 7 and 10. The 64-bit height keeps the
    // product from overflowing.
    const int64_t h = m_rect.y1 - m_rect.y0;
    const int yBegin = m_rect.y0 + int(threadIndex * h / numThreads);
    const int yEnd = m_rect.y0 + int((threadIndex + 1) * h / numThreads);
    const int64_t stride = m_rect.x1 - m_rect.x0;
    // Without live corrections the runs can be converted straight from storage or scratch, with no
    // intermediate copy.
    if (liveCorrections(m_count, m_cc) == 0) {
      // The two arrays take 96 KB of stack in each thread that runs a slice.
      alignas(16) uint8_t scratch1[0xC000], scratch2[0xC000];
      RowSampler sampler(m_region, m_channel, m_alphaChannel, m_enlargeChannel, m_enlargeAlpha, scratch1,
                         scratch2, kRunPixels * int(sizeof(Color)));
      for (int y = yBegin; y < yEnd; ++y) {
        for (int x = m_rect.x0; x < m_rect.x1;) {
          const void* run;
          const Color* alpha;
          const int c = sampler.readRow(x, y, m_rect.x1 - x, &run, &alpha);
          // The output index is relative to the rectangle, while x and y stay absolute for the
          // dither. For a rectangle 100 wide starting at (10, 20), pixel (15, 22) goes to index 5
          // + 2 * 100 = 205.
          convertChannelPixels(SampleKind::Color, run, alpha, m_buffer, m_format,
                               (x - m_rect.x0) + (y - m_rect.y0) * stride, c, m_blueFirst, m_dither, x, y);
          x += c;
        }
      }
      return 0;
    }
    // Colour corrections work on copies of the runs.
    const int composition = m_region.compositionOf(m_channel);
    // Each slice has its own pair of buffers, so concurrent apply calls never share a run.
    auto colors = std::make_unique<Color[]>(kRunPixels);
    auto alphas = std::make_unique<Color[]>(kRunPixels);
    alignas(16) uint8_t scratch1[0xC000], scratch2[0xC000];
    RowSampler sampler(m_region, m_channel, m_alphaChannel, m_enlargeChannel, m_enlargeAlpha, scratch1,
                       scratch2, kRunPixels * int(sizeof(Color)));
    for (int y = yBegin; y < yEnd; ++y) {
      for (int x = m_rect.x0; x < m_rect.x1;) {
        // Bounded by the size of the two heap buffers; fillRuns hides the shorter block and
        // scratch limits behind this count.
        const int n = std::min(kRunPixels, m_rect.x1 - x);
        bool hasAlpha = false;
        fillRuns(sampler, x, y, n, composition == 0 ? colors.get() : nullptr, alphas.get(), &hasAlpha);
        // With composition 1 the stored colours are not used. The run is reset each time, or the
        // corrected colours of the previous run would feed into this one.
        if (composition == 1) std::fill_n(colors.get(), n, Color());
        applyCorrections(m_count, m_cc, colors.get(), hasAlpha ? alphas.get() : nullptr, n, x, y, m_ccMode);
        convertChannelPixels(SampleKind::Color, colors.get(), hasAlpha ? alphas.get() : nullptr, m_buffer,
                             m_format, (x - m_rect.x0) + (y - m_rect.y0) * stride, n, m_blueFirst, m_dither,
                             x, y);
        x += n;
      }
    }
    (void)abortCode;
    return 0;
  }

 private:
  // Not const, because compositionOf is a non-const method.
  RenderRegionData& m_region;
  int m_channel, m_alphaChannel;
  RegionRect m_rect;
  PixelFormat m_format;
  void* m_buffer;
  int m_blueFirst, m_count;
  ColCor** m_cc;
  int m_ccMode;
  bool m_enlargeChannel, m_enlargeAlpha;
  const DitherTable* m_dither;
};

// A region that does not offer the query counts as composition 0, the case where stored colours
// are read.
int RenderRegionData::compositionOf(int channel) {
  auto* query = static_cast<ChannelCompositionQuery*>(newInterface(kChannelCompositionQueryId));
  return query ? query->getComposition(channel) : 0;
}

// Checks the request, settles which alpha and corrections apply, then dispatches on the channel
// type. Float, integer and vector channels are converted here on the calling thread, without
// corrections or dithering. Colour channels go to copyColorChannel, and pixels with built-in alpha
// to getChannelPixels4Float.
ErrorCode RenderRegionData::getChannelPixels(int channel, int alphaChannel, const RegionRect* rectIn,
                                             PixelFormat format, int64_t bufferBytes, void* buffer,
                                             int blueFirst, int count, ColCor** cc, int mode,
                                             ThreadManager* threadManager, int enlarge, int bracket,
                                             const DitherTable* dither) {
  if (!rectIn || rectIn->x0 < 0 || rectIn->y0 < 0 || rectIn->x1 > width || rectIn->y1 > height)
    return ErrorCode(kWhere, -1, "Region is outside of the image size");
  // The size comes from the corners, so that the buffer test and the row stride always agree.
  RegionRect rect = *rectIn;
  // Inverted corners become an empty rectangle instead of an error: x0 = 50 with x1 = 40 gives
  // width 0, so the loops write nothing.
  rect.x1 = std::max(rect.x1, rect.x0);
  rect.y1 = std::max(rect.y1, rect.y0);
  rect.width = rect.x1 - rect.x0;
  rect.height = rect.y1 - rect.y0;
  // Rows are packed without padding, and the product is formed in 64 bits. A 100 x 50 rectangle at
  // 12 bytes per pixel needs 60000 bytes.
  if (bufferBytes < int64_t(rect.width) * rect.height * getPixelFormatSize(format))
    return ErrorCode(kWhere, -2, "Buffer size is not large enough to hold the result");
  if (channel < 0 || channel >= channels.count || !channels[channel].storage)
    return ErrorCode(kWhere, -3, "The specified color channel with index %i does not exist or has no storage",
                     channel);
  const RegionChannel& c = channels[channel];
  // Alpha runs are read as colour triples: only a channel of three-float pixels can give them.
  const bool alphaUsable = alphaChannel >= 0 && alphaChannel < channels.count &&
                           channels[alphaChannel].storage &&
                           channelTypeSize(channels[alphaChannel].type) == int(sizeof(Color));
  // An unusable alpha channel is not an error; the colour is then read without alpha.
  if (!alphaUsable) alphaChannel = -1;
  // Clearing both values here turns every later begin, apply and end into a loop over nothing.
  if ((c.flags & kChannelNoColorCorrection) || c.id == kChannelIdAlpha) {
    count = 0;
    cc = nullptr;
  }
  // The correction helpers trust count, so a null array must not keep a positive one.
  if (!cc) count = 0;
  // Without enlarge, a half-resolution channel is read at (x, y) just as it lies in storage.
  const bool enlargeChannel = enlarge && (c.flags & kChannelHalfRes);
  const bool enlargeAlpha = enlarge && alphaChannel >= 0 && (channels[alphaChannel].flags & kChannelHalfRes);

  switch (c.type) {
    case kChannelFloat:
    case kChannelVector2:
    case kChannelInt:
    case kChannelVector: {
      // An enlarged alpha limits runs to 1365 pixels (16384 / 12) even when the channel itself is
      // a narrower type.
      alignas(16) uint8_t scratch1[16384], scratch2[16384];
      RowSampler sampler(*this, channel, alphaChannel, enlargeChannel, enlargeAlpha, scratch1, scratch2,
                         int(sizeof scratch1));
      const SampleKind kind = kindOf(c.type, mode);
      for (int y = rect.y0; y < rect.y1; ++y) {
        for (int x = rect.x0; x < rect.x1;) {
          const void* run;
          const Color* alpha;
          const int n = sampler.readRow(x, y, rect.x1 - x, &run, &alpha);
          convertChannelPixels(kind, run, alpha, buffer, format,
                               (x - rect.x0) + int64_t(y - rect.y0) * rect.width, n, blueFirst, nullptr, x,
                               y);
          x += n;
        }
      }
      return ErrorCode();
    }
    case kChannelColor:
      return copyColorChannel(channel, alphaChannel, rect, format, buffer, blueFirst, count, cc, mode,
                              threadManager, enlarge, bracket, dither);
    // Neither alphaChannel nor the thread manager is passed on: alpha comes from the pixel itself
    // and the work stays on this thread.
    case kChannelAColor:
      return getChannelPixels4Float(channel, rect, format, buffer, blueFirst, count, cc, mode, enlarge,
                                    bracket, dither);
    default:
      return ErrorCode(kWhere, -4, "Input channel type %i is not supported", c.type);
  }
}

ErrorCode RenderRegionData::copyColorChannel(int channel, int alphaChannel, const RegionRect& rect,
                                             PixelFormat format, void* buffer, int blueFirst, int count,
                                             ColCor** cc, int mode, ThreadManager* threadManager, int enlarge,
                                             int bracket, const DitherTable* dither) {
  const bool enlargeChannel = enlarge && (channels[channel].flags & kChannelHalfRes);
  const bool enlargeAlpha = enlarge && alphaChannel >= 0 && (channels[alphaChannel].flags & kChannelHalfRes);
  // Small areas stay on the calling thread: 255 x 257 = 65535 pixels run serially, 256 x 256 =
  // 65536 in parallel.
  const bool parallel = threadManager && int64_t(rect.width) * rect.height > 0xFFFF;
  const int ccMode = colorCorrectionMode(mode);
  // Begin and end are called once around the whole job, outside the slices. With bracket 0 they
  // are left to the caller, which can then enclose several reads in one pair.
  if (bracket) beginCorrections(count, cc, ccMode, parallel, colorCorrectionArgument);
  CopyColorChannelJob job(*this, channel, alphaChannel, rect, format, buffer, blueFirst, count, cc, ccMode,
                          enlargeChannel, enlargeAlpha, dither);
  if (parallel) {
    // The job lives in this stack frame and the corrections end right after, so this relies on run
    // returning only when every slice has finished.
    threadManager->run(0, &job, nullptr, 0);
  } else {
    int abort = 0, progress = 0;
    // Slice 0 of 1 covers the whole rectangle, so both paths share the same code.
    job.run(&abort, &progress, 0, 1);
  }
  if (bracket) endCorrections(count, cc, ccMode);
  return ErrorCode();
}

// Serves pixels that hold colour and alpha together. Indices, rectangle and buffer size must
// already have been checked, as getChannelPixels does.
ErrorCode RenderRegionData::getChannelPixels4Float(int channel, const RegionRect& rect, PixelFormat format,
                                                   void* buffer, int blueFirst, int count, ColCor** cc,
                                                   int mode, int enlarge, int bracket,
                                                   const DitherTable* dither) {
  const RegionChannel& c = channels[channel];
  const MBVTable& storage = *c.storage;
  const int ccMode = colorCorrectionMode(mode);
  if (bracket) beginCorrections(count, cc, ccMode, 0, colorCorrectionArgument);
  const int composition = compositionOf(channel);
  const bool enlarged = enlarge && (c.flags & kChannelHalfRes);
  const int64_t stride = rect.width;

  // All three conditions matter: enlarging, a composition other than 0 or a live correction each
  // need editable copies of the runs.
  if (!enlarged && composition == 0 && liveCorrections(count, cc) == 0) {
    // Straight from storage: the colour and its alpha convert in place.
    for (int y = rect.y0; y < rect.y1; ++y) {
      for (int x = rect.x0; x < rect.x1;) {
        const int64_t k = int64_t(y) * width + x;
        // An in-place run must not cross a storage block, since neighbouring blocks need not be
        // adjacent in memory.
        const int n = std::min(rect.x1 - x, leftInBlock(storage, k));
        convertChannelPixels(SampleKind::AColor, storage.element(int32_t(k)), nullptr, buffer, format,
                             (x - rect.x0) + (y - rect.y0) * stride, n, blueFirst, dither, x, y);
        x += n;
      }
    }
  } else {
    auto colors = std::make_unique<Color[]>(kRunPixels);
    auto alphas = std::make_unique<Color[]>(kRunPixels);
    for (int y = rect.y0; y < rect.y1; ++y) {
      for (int x = rect.x0; x < rect.x1;) {
        const int n = std::min(kRunPixels, rect.x1 - x);
        // When the composition is not 0, the stored colours are left out but the alpha is still
        // taken from storage.
        Color* colorRun = composition == 0 ? colors.get() : nullptr;
        if (enlarged && !(c.flags & kChannelHalfResRepeat)) {
          upsampleHalfResRow(HalfResRow{width, height, x, y, n}, storage, colorRun, alphas.get());
        } else {
          for (int i = 0; i < n; ++i) {
            // With width 100, pixel (7, 5) reads element 2 * 100 + 3 = 203 when enlarged and 507
            // otherwise.
            const int64_t k = enlarged ? int64_t(y / 2) * width + (x + i) / 2 : int64_t(y) * width + x + i;
            const AColor& p = *static_cast<const AColor*>(storage.element(int32_t(k)));
            if (colorRun) colorRun[i] = p.color;
            // The single alpha is spread over three components because corrections and converter
            // take alpha as Color runs.
            alphas[i] = Color(p.alpha, p.alpha, p.alpha);
          }
        }
        // Clears what the corrections left in the buffer from the previous run.
        if (composition == 1) std::fill_n(colors.get(), n, Color());
        applyCorrections(count, cc, colors.get(), alphas.get(), n, x, y, ccMode);
        convertChannelPixels(SampleKind::Color, colors.get(), alphas.get(), buffer, format,
                             (x - rect.x0) + (y - rect.y0) * stride, n, blueFirst, dither, x, y);
        x += n;
      }
    }
  }
  if (bracket) endCorrections(count, cc, ccMode);
  return ErrorCode();
}

}  // namespace ZUtils
