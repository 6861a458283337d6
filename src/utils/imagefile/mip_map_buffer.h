#pragma once
// The texture object of the utility library: one image in one pixel format
// with its chain of mip levels, its filter settings and its colour transfer.
// One template for every format and both storage kinds:
//   Tiled = 0, in memory: level 0 is an Array2D; coarser levels are built
//     from it on demand.
//   Tiled = 1, tiled: the levels are those of a tiled TIFF or OpenEXR file,
//     each a MipMapTiledArray2D registered with the residency manager.
// Only the concrete classes are made: MipMapBmpBuf (22 formats),
// MipMapTIFBuf (20: not the RGBE formats) and MipMapEXRBuf (8 float and half
// formats).
//
// Level tables, tiled levels and the tiled file-name copy come from the
// renderer runtime's allocator under memory tag 1 (in memory) or 2 (tiled);
// an allocation failure there leaves by std::bad_alloc, the tag popped.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "utils/image/array_2d.h"
#include "utils/image/bmp_float_buf_interfaces.h"
#include "utils/core/critical_section.h"
#include "utils/core/error_code.h"
#include "utils/image/ewa_filter.h"
#include "utils/image/gaussian_weights.h"
#include "utils/image/mip_map_bmp_float_buf.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/image/mip_map_tile_loader_params.h"
#include "utils/core/multi_threaded.h"
#include "utils/image/pixel_decoder.h"
#include "utils/image/texture_pixel_formats.h"
#include "utils/image/texture_window.h"
#include "utils/image/tiled_array_2d.h"

namespace ZUtils {

class ResidencyManager;
class ThreadManager;
class TimeTracker;
class TransferFunction;

// The source of initFromImage in layouts 1 and 2: width * height colour
// elements row after row, and one alpha for all (layout 1) or one per pixel
// (layout 2); null alphas mean opaque.
struct ColorAlphaPlanes {
  const void* colors = nullptr;
  const void* alphas = nullptr;
};

namespace mip_map_detail {

template <class R, class L, pixel_rules::Alpha A>
constexpr int formatClassOf(const pixel_rules::Components<R, L, A>*) {
  return (R::kInteger ? 0 : 1) + (L::kMono ? 2 : 0);
}
template <int Maya>
constexpr int formatClassOf(const pixel_rules::RGBE<Maya>*) {
  return 1;
}

}  // namespace mip_map_detail

// 0 integer colour, 1 floating-point colour, 2 integer mono, 3 floating-point mono.
template <class P>
constexpr int formatClass() {
  return mip_map_detail::formatClassOf(static_cast<const typename P::format*>(nullptr));
}

template <class P>
class MipMapBmpBuf;

namespace mip_map_detail {

// The n indices of one axis of a block that starts at a, on an axis of
// `size` texels: (a + j) mod size when wrapping, else a + j clamped into
// [0, size - 1] (a at most size - 1).
template <int N>
inline void blockIndices(int32_t a, int32_t size, bool wrap, int32_t* out) {
  if (wrap) {
    int32_t k = a % size;
    if (k < 0) k += size;
    for (int j = 0; j < N; ++j) {
      out[j] = k;
      if (++k == size) k = 0;
    }
  } else {
    for (int j = 0; j < N; ++j) out[j] = std::min(std::max(a + j, 0), size - 1);
  }
}

}  // namespace mip_map_detail

template <class P, int Tiled>
class MipMapBuffer : public MipMapBmpFloatBuf,
                     public BmpFloatBufCheckPixels,
                     public TimeTrackerAccessInterface {
 public:
  using Level = std::conditional_t<Tiled != 0, MipMapTiledArray2D<P>, Array2D<P, 1048576>>;
  static constexpr uint64_t kMemoryTag = Tiled ? 2 : 1;

  // In memory: level 0. Tiled: null after a load.
  Level* baseLevel = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // Divisor of point lookups; every load sets it to 1.
  float valueScale = 1.0f;
  int32_t numLevels = 0;
  // The level tables, numLevels entries each, allocated and freed together.
  int32_t* levelPixelCounts = nullptr;
  int32_t* levelWidths = nullptr;
  int32_t* levelHeights = nullptr;
  Level** levels = nullptr;
  // 1 once a level's pixels exist; stored with release, read with acquire.
  std::atomic<int32_t>* levelBuilt = nullptr;
  // Guards lazy level building and the lazy weight table.
  CriticalSection lock{CriticalSection::WithoutSpinCount{}};
  int32_t interpolation = 0;
  // Largest side of the finest level tiled lookups use; 0 or less: no limit.
  int32_t maxLevelSize;
  // Finest level tiled per-level sampling may use; -1 while unset.
  int32_t firstLevel = -1;
  int32_t filterType = 0;
  FilterParams filterParams;
  GaussianWeights ellipticWeights;
  // 1 once ellipticWeights matches filterParams.gaussAlpha.
  std::atomic<int32_t> ellipticWeightsReady{0};
  // How often the weight table was filled.
  std::atomic<int32_t> ellipticWeightFills{0};
  TextureWindow windowMapping;
  // Tiled only. Owned by the TIFF and OpenEXR classes.
  MipMapTileLoaderParams* tileLoaderParams;
  // Borrowed.
  TextureTilePool* tilePool;
  ResidencyManager* resourceManager;
  ThreadManager* threadManager;
  PixelDecoder decoder;
  // Set for unsigned-integer colour images of three or more channels.
  int32_t unsignedColorSource;
  TimeTracker* timeTracker = nullptr;

  // Per instantiation. The lock is made on first use and never destroyed,
  // so that a buffer released during static destruction still finds it.
  static CriticalSection& instanceLock();
  static inline int32_t instanceCount = 0;
  static inline ThreadManager* sharedThreadManager = nullptr;

  MipMapBuffer(ResidencyManager* resourceManager, ThreadManager* threadManager,
               MipMapTileLoaderParams* tileLoaderParams, TextureTilePool* tilePool, int maxLevelSize,
               TransferFunction* transfer, int unsignedColorSource);
  ~MipMapBuffer() override;

  // PluginBase
  PluginInterface* newInterface(uint64_t id) override;

  // BmpFloatBuf
  using MipMapBmpFloatBuf::getHeight;
  using MipMapBmpFloatBuf::getWidth;
  void freeMem() override;
  void initFromImage(ErrorCode& error, const void* pixels, int width, int height, int layout) override;
  // option nonzero takes the file's data and display windows when it has them.
  void loadFile(ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                ProgressCallback* log, int option) override;
  bool isTiled() override { return Tiled != 0; }
  void alphaFromLuminance() override;
  void prepareFiltering(int build) override;
  void pointLookup(AColor& out, const float uv[2], int wrap) override;
  void unfilteredLookup(AColor& out, const float uv[2], int wrap) override;
  // Blends the two levels around log2 of the footprint's size in texels,
  // less one half; the missing-texture colour without a mip chain.
  void filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) override;
  void resize(int width, int height, int option) override;
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return valueScale; }
  void getValueRange(AColor& min, AColor& max) override;
  void setPixel(int x, int y, const AColor& c) override;
  AColor getPixel(int x, int y) override;
  int64_t getMemUsage() override;
  void setTransferFunction(TransferFunction* transfer) override { decoder.setTransferFunction<P>(transfer); }

  // MipMapBmpFloatBuf
  // One texel of a level, decoded and normalised, without wrapping, scaling
  // or the crop; (0, 0, 0, 0) for a level or texel out of range and for a
  // level that cannot be read.
  void getLevelTexel(AColor& out, int x, int y, int level) override;
  // Interpolated within one level by the buffer's mode (or the override of
  // TexFilteringOverride); (0, 0, 0, 0) outside.
  void levelLookup(AColor& out, const float uv[2], int level, int wrap) override;
  int getNumLevels() override { return numLevels; }
  const int* getLevelPixelCounts() override { return levelPixelCounts; }
  const int* getLevelWidths() override { return levelWidths; }
  const int* getLevelHeights() override { return levelHeights; }
  // 3 (automatic) stores 1 for integer formats and 0 for the others.
  void setInterpolation(int mode) override;
  // By filterType: 1 the elliptical Gaussian, 2 anisotropic, 3 minor-axis,
  // any other value the box around both vectors.
  void derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2],
                        int wrap) override;
  void setFilterType(int type) override { filterType = type; }
  void setFilterParams(FilterParams params) override;

  // Reads the header of tileLoaderParams->fileName into tileLoaderParams.
  virtual ErrorCode& loadHeader(ErrorCode& result) = 0;

  // The side interfaces
  PluginBase* getOwner() override { return this; }
  int checkOpacity() override;
  int checkIfMonochrome() override;
  void setTimeTracker(TimeTracker* tracker) override { timeTracker = tracker; }
  TimeTracker* getTimeTracker() override { return timeTracker; }

  // Replaces the level tables by one level describing baseLevel: built in
  // memory, not built when tiled.
  void resetToSingleLevel();
  // Data window from imageRect, display window from cropRect ({x, y, width,
  // height} each); windowsDiffer when they differ in any value.
  void setCrop(const int32_t imageRect[4], const int32_t cropRect[4]);
  // The class's shared thread manager, made on first use.
  ThreadManager* getDefaultThreadManager();

  // In memory: makes every missing level from 1 to `level` under `lock`, each
  // from the one before. A level whose storage cannot be had stops the walk;
  // it and the levels above stay unbuilt and out of `levels`.
  void buildLevels(int level);

  // levelLookup after the crop mapping: u and v run from 0 to 1 across the
  // stored array, v from its first stored row.
  void sampleLevel(AColor& out, double u, double v, int level, int wrap);

  // The decoded N x N block (N = 2, 3, 4) of a level whose first texel is
  // (x0, y0), row-major; each axis wraps or clamps (blockIndices). In memory
  // the level is built first; a level that cannot be built gives zeros. The
  // level must exist; thread is the caller's index (-1 outside the pool).
  template <int N>
  void readBlock(int x0, int y0, bool wrapX, bool wrapY, int level, int thread, AColor* out);
  // Tiled: the block of columns xs and rows ys (inside the level), each
  // distinct tile locked once while its texels are copied, decoded after the
  // releases. Zeros when the level or a tile cannot be read.
  template <int N>
  void readTiledBlock(const int32_t* xs, const int32_t* ys, int level, int thread, AColor* out);
  // Locks a registered level or tile unless its record keeps it resident
  // without a lock; true when the caller owes an unlock. Timed as "load
  // tiled bitmap" for pool threads.
  bool ensureResident(ResidencyManager* manager, ManagedResource* resource, int threadIndex);
  // Tiled: texel (x, y) of a level, each axis wrapped or clamped.
  AColor fetchTiledTexel(int x, int y, int level, int wrapX, int wrapY);
  // Texel (0, 0) of the last level: what filters give for a footprint that
  // is not finite or lies beyond the mip chain.
  AColor coarsestTexel();
  // The elliptical Gaussian over the level chosen from the footprint,
  // blended with the next one. The point is mapped to the stored array and
  // the derivatives' v already negated. A level that cannot be read gives
  // the missing-texture colour, and so does a blend that includes it.
  AColor& ellipticalLookup(AColor& out, const float uv[2], const float d1[2], const float d2[2],
                           EWAFilter& state, EWALookupContext<P>& context);
  AColor& ellipticalLookupTiled(AColor& out, const float uv[2], const float d1[2], const float d2[2],
                                EWAFilter& state, EWATiledLookupContext<P>& context);
  // The Gaussian-weighted average of level state.levelIndex after a set-up;
  // texel indices wrap. When every weight reached is 0, the texel nearest
  // the centre.
  AColor& ellipticalSampleLevel(AColor& out, const EWAFilter& state, EWALookupContext<P>& context);
  // Walks the box through the tile grid holding the level and the tile
  // under the cursor, inside the thread's access.
  AColor& ellipticalSampleTiledLevel(AColor& out, const EWAFilter& state, EWATiledLookupContext<P>& context);
  // Fills the weight table under `lock` unless it matches gaussAlpha.
  void ensureEllipticWeights();
  // Trilinear samples along the footprint's major axis, Gaussian-weighted.
  void anisotropicLookup(AColor& out, const float uv[2], const float d1[2], const float d2[2],
                         const FilterParams& params, int wrap);

  // Fills the rows of one band of a new level from the level before it.
  class BuildPlaneMT : public MultiThreadedFor {
   public:
    MipMapBuffer* buffer = nullptr;
    int32_t itemCount = 0;
    int32_t level = 0;
    // 1 when the level is exactly half the one before on both axes.
    int32_t halving = 0;
    Level* destination = nullptr;
    Level* source = nullptr;
    const PixelDecoder* decoder = nullptr;

    void processIndex(int index, int* abortCode, int threadIndex, int numThreads) override;
    // 2 x 2 means.
    void halveBand(int band);
    // Coverage weights over up to 3 x 3 texels.
    void resampleBand(int band);
  };

  struct OpaquePredicate {
    bool operator()(const AColor& c) const { return c.alpha >= 0.999999f; }
  };
  struct MonochromePredicate {
    bool operator()(const AColor& c) const {
      return !(std::fabs(c.color.r - c.color.g) >= 1e-6f || std::fabs(c.color.g - c.color.b) >= 1e-6f ||
               std::fabs(c.color.r - c.color.b) >= 1e-6f);
    }
  };

  // Tests every texel of level 0, decoded without the transfer.
  template <class Predicate>
  class CheckImageMT : public MultiThreadedFor {
   public:
    MipMapBuffer* buffer = nullptr;
    const Predicate* predicate = nullptr;
    int32_t itemCount = 0;
    // Only ever lowered to 0; slices read it after each row to stop early.
    std::atomic<int32_t> result{1};

    void processIndex(int index, int* abortCode, int threadIndex, int numThreads) override;
  };

  // Replaces every alpha of level 0 by the luminance of its colour.
  class AlphaFromLuminanceMT : public MultiThreadedFor {
   public:
    MipMapBuffer* buffer = nullptr;
    int32_t itemCount = 0;

    void processIndex(int index, int* abortCode, int threadIndex, int numThreads) override;
  };

  // Makes this buffer's only level a conversion of the source's level 0 in
  // the stored domain: 1 on success, 0 when the source has no pixels or
  // memory runs out.
  template <class Src>
  int copy(MipMapBuffer<Src, 0>& src);

 private:
  void allocateLevelTables(int32_t n);
  void freeLevelTables();
  // Deletes the level objects (tiled ones paged out and removed from the
  // manager first) and baseLevel.
  void releaseLevelObjects();
  void freeFileNameCopy();
  void applyInPlaceTransfer();
  void fillFromSource(const void* pixels, int width, int height, int layout);
  bool tiledHeaderIsSound() const;
  int lookupThreadIndex();
  // Tiled: the level object when it can be read (a manager, a registered
  // level and the tile size), else null.
  Level* readableTiledLevel(int level);
  // Tiled: locks the level and the tile of (x, y), inside the level, and
  // decodes the texel; false, out untouched, when a part cannot be read.
  bool readTiledTexel(Level& level, int x, int y, int thread, AColor& out);
  void prepareFilteringInMemory(int build);
  void prepareFilteringTiled();
  void buildWeightsIfElliptical();
  // ensureResident's rule without its timing: true when the caller owes an unlock.
  static bool acquireForFilter(ResidencyManager* manager, ManagedResource* resource, int threadIndex);
  template <class Sampler>
  AColor& runElliptical(AColor& out, const float uv[2], const float d1[2], const float d2[2], EWAFilter& state,
                        Sampler&& sample);
};

template <class P>
class MipMapBmpBuf : public MipMapBuffer<P, 0> {
 public:
  MipMapBmpBuf(ThreadManager* threadManager, TransferFunction* transfer, int unsignedColorSource)
      : MipMapBuffer<P, 0>(nullptr, threadManager, nullptr, nullptr, 0, transfer, unsignedColorSource) {}

  const char* getName(char* buffer, int size) override;
  int getFormatClass() override { return formatClass<P>() + (this->unsignedColorSource ? 4 : 0); }
  BmpFloatBuf* makeCompactCopy(int alphaFromLuminance) override;
  // The choice of the two 32-bit formats: a grey or a three-channel copy
  // when the image is opaque, else null.
  BmpFloatBuf* compactCopy32(int alphaFromLuminance);
  // An in-memory image has no separate header.
  ErrorCode& loadHeader(ErrorCode& result) override {
    result = ErrorCode();
    return result;
  }
};

template <class P>
class MipMapTIFBuf : public MipMapBuffer<P, 1> {
 public:
  // Takes over tileLoaderParams.
  MipMapTIFBuf(ResidencyManager* resourceManager, ThreadManager* threadManager,
               MipMapTileLoaderParams* tileLoaderParams, TextureTilePool* tilePool, int maxLevelSize,
               TransferFunction* transfer, int unsignedColorSource)
      : MipMapBuffer<P, 1>(resourceManager, threadManager, tileLoaderParams, tilePool, maxLevelSize, transfer,
                           unsignedColorSource) {}
  // Levels are released and the loader closed while it exists, then deleted.
  ~MipMapTIFBuf() override;

  const char* getName(char* buffer, int size) override;
  int getFormatClass() override { return formatClass<P>() + (this->unsignedColorSource ? 4 : 0); }
  ErrorCode& loadHeader(ErrorCode& result) override;
};

template <class P>
class MipMapEXRBuf : public MipMapBuffer<P, 1> {
 public:
  MipMapEXRBuf(ResidencyManager* resourceManager, ThreadManager* threadManager,
               MipMapTileLoaderParams* tileLoaderParams, TextureTilePool* tilePool, int maxLevelSize,
               TransferFunction* transfer, int unsignedColorSource)
      : MipMapBuffer<P, 1>(resourceManager, threadManager, tileLoaderParams, tilePool, maxLevelSize, transfer,
                           unsignedColorSource) {}
  ~MipMapEXRBuf() override;

  const char* getName(char* buffer, int size) override;
  // OpenEXR images are never unsigned-integer sources.
  int getFormatClass() override { return formatClass<P>(); }
  ErrorCode& loadHeader(ErrorCode& result) override;
};

// A new in-memory buffer of format Dst holding src's level 0 converted, with
// the thread manager given; null when nothing could be copied.
template <class Dst, class Src>
MipMapBmpBuf<Dst>* newCompactCopy(MipMapBuffer<Src, 0>& src, ThreadManager* threadManager);

// Formats by storage kind, in the canonical order.
using TiledPixelFormats =
    std::tuple<AColorBmp, ColorBmp, Float2Bmp, HalfBmp, MonoFPBmp, MonoFPBmpMaya, MonoHalfBmp,
               MonoHalfBmpMaya, MonoS8Bmp, MonoS8BmpMaya, MonoU8Bmp, MonoU8BmpMaya, RGB24Bmp, RGB24BmpMaya,
               RGB24BmpMayaSigned, RGB24BmpSigned, RGB32Bmp, RGB32BmpSigned, RGB64Bmp, RGB64BmpSigned>;
using EXRPixelFormats = std::tuple<AColorBmp, ColorBmp, Float2Bmp, HalfBmp, MonoFPBmp, MonoFPBmpMaya,
                                   MonoHalfBmp, MonoHalfBmpMaya>;

// The instantiations live in the library.
#define ZUTILS_MIP_MAP_MEMORY(P)            \
  extern template class MipMapBuffer<P, 0>; \
  extern template class MipMapBmpBuf<P>;
#define ZUTILS_MIP_MAP_TILED(P)                \
  extern template class MipMapTiledArray2D<P>; \
  extern template class MipMapBuffer<P, 1>;    \
  extern template class MipMapTIFBuf<P>;
#define ZUTILS_MIP_MAP_EXR(P) extern template class MipMapEXRBuf<P>;
#include "utils/imagefile/mip_map_buffer_formats.inc"

}  // namespace ZUtils
