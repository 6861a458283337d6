#pragma once
// The in-memory image of one rendered rectangle: named channels, each with its own pixel type and
// storage, the fragment machinery with which a renderer accumulates the samples of a pixel, a
// compact serialised form of the whole region, and the pixel reads of the image writers.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/error_code.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/core/plugin_base.h"
#include "utils/image/region_rect.h"
#include "utils/core/sequence_st.h"
#include "utils/core/table.h"

class ColCor;

namespace ZUtils {

class MBVTable;
class OutputRegion;
class ThreadManager;
struct DitherTable;

// Channel pixel types.
enum RegionChannelType : int32_t {
  kChannelNone = 0,
  kChannelFloat = 1,
  kChannelColor = 2,
  kChannelVector2 = 3,
  kChannelInt = 4,
  kChannelVector = 5,
  kChannelAColor = 6,
};
// Bytes per pixel of a channel type; 0 for unset and unknown types.
int channelTypeSize(int type);

// Channel ids the writers understand.
inline constexpr int kChannelIdDepth = 117;
inline constexpr int kChannelIdAlpha = 125;
inline constexpr int kChannelIdColor = 126;
inline constexpr int kChannelIdHostName = 134;

// Channel flags.
inline constexpr int kChannelNoFragment = 0x1;
inline constexpr int kChannelNoStorage = 0x2;
inline constexpr int kChannelNoColorCorrection = 0x10;
inline constexpr int kChannelCallerStorage = 0x80;
inline constexpr int kChannelOptional = 0x10000;
inline constexpr int kChannelHalfRes = 0x80000;
inline constexpr int kChannelHalfResRepeat = 0x100000;

struct RegionFragment {
  RegionFragment* next = nullptr;
  int32_t key = 0;  // -2 background, -3 never the best one, -1 and above ordinary samples
  OutputRegion* owner = nullptr;
  int32_t flags = 0;
  int32_t objectId = -1;
  float normal[3] = {0, 0, 0};
  float depth = 0;
  float weight = 0;
  float colorAccumulators[6] = {0, 0, 0, 0, 0, 0};
  float accumulators[2] = {0, 0};  // the renderer's own sums
  uint8_t* pixel = nullptr;        // fragment pixel: every channel's value at its fragment offset
};

class FragmentManager : public PluginBase {
 public:
  virtual RegionFragment* newFragment() = 0;
  virtual void deleteFragment(RegionFragment* fragment) = 0;
};

// The fragments of one pixel.
struct FragmentList {
  FragmentManager* manager = nullptr;
  RegionFragment* first = nullptr;

  // The first fragment with that key; without one, a new fragment from the manager appended at
  // the end (null without a manager).
  RegionFragment* findOrCreate(int key);
};

// Source of a channel's defaults and of its fragment resolution.
class RegionChannelCallback : public PluginBase {
 public:
  virtual void clear(void* pixels, int count) = 0;
  virtual void writeDefault(void* destination, int kind) = 0;
  virtual void copyPixel(void* destination, const void* source) = 0;
  virtual void resolve(int x, int y, void* destination, RegionFragment* best, RegionFragment* background,
                       float weight, int channelIndex) = 0;
  virtual int getType() = 0;
  virtual int getId() = 0;
  virtual const char* getName() = 0;
  virtual int getFlags() = 0;
};

// Offered by a host-name overlay channel's callback: how the overlay is placed (1 right-aligned,
// 3 wrapped at the width, others from the left).
inline constexpr uint64_t kHostNameOverlayModeId = 2010110401;
class HostNameOverlayMode : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return kHostNameOverlayModeId; }
  virtual int getOverlayMode() = 0;
};

struct RegionChannel {
  int32_t type = kChannelFloat;
  CharString name;
  int32_t id = -1;
  MBVTable* storage = nullptr;
  RegionChannelCallback* callback = nullptr;
  int32_t fragmentOffset = 0;
  int32_t fragmentSize = 0;
  int32_t flags = 0;
};

class OutputRegion : public FragmentManager {
 public:
  virtual void getRegion(RegionRect& rect) = 0;
  virtual void setRegion(const RegionRect& rect) = 0;
  virtual void resolveFragments(int x, int y, FragmentList& list) = 0;
  virtual void clear() = 0;
  virtual void resetFragments() = 0;
  virtual int fragmentsDiffer(FragmentList& a, FragmentList& b, float weight) { return 0; }
  // The serialised region; with a null buffer the size it needs.
  virtual int getBuffer(void* buffer, int size) { return 0; }
  // Takes a serialised region of `length` bytes; false when nothing was taken.
  virtual bool setFromBuffer(const void* buffer, size_t length) { return false; }
};

// Makes the rows of channels that hold no storage of their own, so that a
// writer going by rows need not have every channel of the image at once.
class RegionRowSource {
 public:
  virtual ~RegionRowSource() = default;
  virtual bool makesChannel(int channel) const = 0;
  // Rows [y, y + rows) of the channel across the region's width, packed as
  // the channel type's floats; false when they could not be read.
  virtual bool readRows(int channel, int y, int rows, float* out) = 0;
};

// The colour of a text: a hue from a hash of its bytes at value 0.18.
Color regionSampleColor(const char* text);

class alignas(64) RenderRegionData : public OutputRegion, public PixelBufferInterface {
 public:
  static constexpr uint32_t kBufferMagic = 0x0F000002;
  static constexpr int kBufferHeaderBytes = 56;

  RenderRegionData();
  ~RenderRegionData() override;

  void resetSettings();
  void setNumChannels(int n);
  void setChannel(int i, int type, int id, const char* name, int flags);
  int addChannel(RegionChannelCallback* callback);
  void allocateChannel(int i, int keepFlags);
  void allocateAll();
  void freeStorage();
  void clearChannel(int i);
  void releaseAll();
  bool hasPlainChannel153();
  void resetFragmentPixel(RegionFragment* fragment, int kind);
  // Prepares the pixel storage for the pass of that index: unless it was
  // prepared for it already, the channels are re-initialised (from the
  // channel table up to pass 2, by each channel's own callback above), then
  // the fragments and their counts start again.
  void resetForPass(int pass);
  int32_t preparedPass = -1;

  // Channels the row source makes get no storage; they are read through it.
  RegionRowSource* rowSource = nullptr;
  bool madeFromRows(int channel) const { return rowSource && rowSource->makesChannel(channel); }
  // Columns [x0, x1) of rows [y, y + rows) of a channel the source makes.
  bool readSourceRows(int channel, int y, int rows, int x0, int x1, float* out);
  // Gives the channels the source makes storage filled from it and lets the
  // source go; false, with the source gone, when a read failed.
  bool fillFromRows(int batchRows = 64);

  // Pixel k of a channel, k = (y - y0) x width + (x - x0).
  void* pixel(int channel, int64_t k) const;

  // The rectangle of a channel converted to format (region coordinates, x1 and y1 exclusive).
  ErrorCode getChannelPixels(int channel, int alphaChannel, const RegionRect* rect, PixelFormat format,
                             int64_t bufferBytes, void* buffer, int blueFirst, int colorCorrectionCount,
                             ColCor** colorCorrections, int mode, ThreadManager* threadManager, int enlarge,
                             int bracket, const DitherTable* dither);

  // PluginBase
  PluginInterface* newInterface(uint64_t id) override;
  // FragmentManager
  RegionFragment* newFragment() override;
  void deleteFragment(RegionFragment* fragment) override;
  // OutputRegion
  void getRegion(RegionRect& rect) override;
  void setRegion(const RegionRect& rect) override;
  void resolveFragments(int x, int y, FragmentList& list) override;
  void clear() override;
  void resetFragments() override;
  int fragmentsDiffer(FragmentList& a, FragmentList& b, float weight) override;
  int getBuffer(void* buffer, int size) override;
  bool setFromBuffer(const void* buffer, size_t length) override;
  // PixelBufferInterface
  PluginBase* getOwner() override { return this; }
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  ErrorCode getChannelPixelsMT(GetChannelPixelsCb& request) override;
  int getChannelPixelsSimple(int channel, int alphaChannel, const RegionRect* rect, PixelFormat format,
                             int bufferBytes, void* buffer, int blueFirst, int colorCorrectionCount,
                             ColCor** colorCorrections, int mode) override;
  int getNumChannels() override { return channels.count; }
  int getChannelInfo(int i, ChannelInfo* info) override;
  int findChannelById(int id) override;
  int getChannelFlags(int i) override;
  int findChannelByName(const char* name) override;

  int32_t options = 0;
  int32_t allocatedPixels = 0;
  Table<RegionChannel, 100> channels;
  char hostName[32] = {};
  RegionFragment* freeFragments = nullptr;
  int32_t liveFragments = 0;
  SequenceST<RegionFragment, 16000> fragmentBlocks;

  // Chunks of 1000 fragment pixels from the renderer's allocator; freed pixels are reused first.
  struct FragmentPixelPool {
    struct Chunk {
      Chunk* next;
    };
    Chunk* first = nullptr;
    Chunk* current = nullptr;
    int32_t fill = INT_MAX;
    int32_t blockLength = 0;
    int32_t chunkCapacity = 0;
    uint8_t* freeList = nullptr;

    uint8_t* take();
    void give(uint8_t* block);
    void rewind();
    void freeAll();
  } pixelPool;

  uint8_t* defaultPixels[3] = {nullptr, nullptr, nullptr};
  int32_t fragmentPixelLength = 0;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  int32_t width = 0, height = 0;
  int32_t colorCorrectionArgument = 0;
  uint8_t regionFlags = 0;  // bit 0: compare object ids; bit 1: channels are half resolution
  int32_t normalTestOn = 0;
  int32_t depthTestOn = 0;
  float normalThreshold = 0.1f;
  float depthThreshold = 10.0f;
  int32_t coverageSelection = 0;

 private:
  void freeChannelStorage(RegionChannel& c);
  void resetBlocks(RegionChannel& c, int64_t pixels);
  void drawHostName(int channel, const char* name);
  ErrorCode getChannelPixels4Float(int channel, const RegionRect& rect, PixelFormat format, void* buffer,
                                   int blueFirst, int count, ColCor** colorCorrections, int mode, int enlarge,
                                   int bracket, const DitherTable* dither);
  ErrorCode copyColorChannel(int channel, int alphaChannel, const RegionRect& rect, PixelFormat format,
                             void* buffer, int blueFirst, int count, ColCor** colorCorrections, int mode,
                             ThreadManager* threadManager, int enlarge, int bracket,
                             const DitherTable* dither);
  int compositionOf(int channel);
  friend class CopyColorChannelJob;
};

}  // namespace ZUtils
