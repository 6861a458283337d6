#pragma once
// The renderer's own lossless image, `.zvimg`: a 32-byte file header, then tags (a 40-byte tag
// header and its payload) one after the other, closed by a tag index that lists where the tags
// are. RIFileBase is the render-image file interface that the `.zvimg` and EXR render-image
// writers share; RIFileCallback is what a reader hands the tags it reads to.
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_interface.h"
#include "utils/image/region_rect.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/zorv_info.h"

class ColCor;
class PFileStream;
class PStream;
struct CropRegion;
struct RawCameraInfo;
struct SceneInfo;

namespace ZUtils {
class ImageWriterInterface;
class MBVTable;
class ProgressCallback;
class RIAttributeList;
class ZorvInfoInterface;
}  // namespace ZUtils

static_assert(std::endian::native == std::endian::little,
              "render-image records are stored as they lie in memory");

// Tag ids.
enum RITagId : uint32_t {
  kRITagResolution = 256,
  kRITagTileInfo = 257,
  kRITagChannel3Float = 258,
  kRITagChannel2Float = 259,
  kRITagChannelFloat = 260,
  kRITagChannelInt = 261,
  kRITagChannelList = 262,
  kRITagIndex = 263,
  kRITagCamera = 264,
  kRITagRenderRegion = 265,
  kRITagPreview = 266,
  kRITagSceneInfo = 267,
  kRITagStampData = 268,
  kRITagTextBlock = 269,
  kRITagChannel4Float = 270,
  kRITagStampText = 271,
  kRITagOverlayText = 272,
  kRITagZorvSettings = 273,
  kRITagColorCorrections = 274,
  kRITagZorvInfo = 275,
  kRITagZorvRTSettings = 276,
  kRITagResumingData = 277,
  kRITagFrameNumber = 278,
  kRITagExtraAttributes = 279,
  kRITagChannelUncorrected = 280,
  kRITagLongChannelNames = 281,
  kRITagColorCorrectionsZwk2 = 282,
};

// Write flags of channel-data tags (p5).
inline constexpr uint32_t kRIWriteCorrected = 0x1;
inline constexpr uint32_t kRIWriteHas153 = 0x2;
inline constexpr uint32_t kRIWriteZeroRows = 0x4;
inline constexpr uint32_t kRIWriteCorrectionsFill = 0x8;
inline constexpr uint32_t kRIWriteHalfRes = 0x10;
inline constexpr uint32_t kRIWriteAlphaHalfRes = 0x20;
inline constexpr uint32_t kRIWriteRepeat = 0x40;
inline constexpr uint32_t kRIWriteKeepFullRes = 0x80;

// Header flags: channel-data payloads are zlib streams.
inline constexpr uint32_t kRIHeaderCompressed = 0x1;
inline constexpr uint32_t kRIMagic = 0x565A4D50;  // "PMZV"

#pragma pack(push, 4)
struct RIFileHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t minorVersion = 0;
  uint64_t indexOffset = 0;
  uint32_t flags = 0;
  uint8_t reserved[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(RIFileHeader) == 32 && offsetof(RIFileHeader, indexOffset) == 12 &&
              offsetof(RIFileHeader, flags) == 20);

struct RITagHeader {
  uint32_t id = 0;
  uint32_t size = 0;  // the whole tag, these 40 bytes included
  uint32_t p[8] = {};
};
static_assert(sizeof(RITagHeader) == 40);

// One entry of the tag table and of the index.
struct RITagEntry {
  RITagHeader header;
  uint64_t offset = 0;  // of the tag header
};
static_assert(sizeof(RITagEntry) == 48 && offsetof(RITagEntry, offset) == 40);

// One entry of the channel list (tag 262).
struct RIChannelInfo {
  int32_t index = -1;
  int32_t type = 0;
  int32_t id = 0;
  uint32_t flags = 0;
  char name[64] = {};
};
static_assert(sizeof(RIChannelInfo) == 80);

// What a reader hands its client. Set operations answer true for success; the storage, records and
// streams given belong to the reader and are released after the call, so a client that keeps data
// copies it.
class RIFileCallback {
 public:
  virtual ~RIFileCallback() = default;
  // 0 stops reading, -1 passes the tag over, anything else handles it.
  virtual int parseTag(const RITagHeader& header) { return 1; }
  virtual bool setResolution(int32_t width, int32_t height, float pixelAspect) { return true; }
  virtual bool setNumChannels(int32_t count) { return true; }
  virtual bool setChannel(int32_t index, int32_t type, int32_t id, const char* name, uint32_t flags) {
    return true;
  }
  virtual bool setImageData(ZUtils::MBVTable* storage, int32_t count, int32_t channel, int32_t x, int32_t y,
                            int32_t width, int32_t height, uint32_t flags, int32_t extra) {
    return true;
  }
  virtual bool setCameraInfo(const RawCameraInfo& camera) { return true; }
  virtual bool setZorvInfo(ZUtils::ZorvInfoTable& table) { return true; }
  virtual bool setRenderRegion(const CropRegion& region) { return true; }
  // count pixels of 3 bytes.
  virtual bool setPreview(ZUtils::MBVTable* storage, int32_t count, int32_t width, int32_t height) {
    return true;
  }
  virtual bool setSceneInfo(const SceneInfo& info) { return true; }
  virtual bool reserved10() { return true; }
  virtual bool setStampData(PStream* data) { return true; }
  // Null first asks whether the client takes the stored text; false makes the reader write
  // getTag269Text over it.
  virtual bool setTag269Text(const char* text) { return true; }
  virtual const char* getTag269Text() { return nullptr; }
  virtual bool setOverlayTextData(PStream* data) { return true; }
  virtual bool setZorvSettings(PStream* data) { return true; }
  virtual bool setColorCorrections(PStream* data) { return true; }
  virtual bool setColorCorrectionsZwk2(PStream* data) { return true; }
  virtual bool setZorvRTSettings(PStream* data) { return true; }
  virtual bool setResumingData(PStream* data) { return true; }
  virtual bool setFrameNumber(int32_t frame) { return true; }
  virtual bool setEXRExtraAttr(const ZUtils::CharString& text) { return true; }
  virtual bool setRIExtraAttributes(const ZUtils::RIAttributeList& attributes) { return true; }
  // The answer is ignored.
  virtual bool setStampText(const char* text) { return true; }
  // True: a corrected colour channel is read from its uncorrected copy.
  virtual bool wantsUncorrectedColor() { return true; }
  virtual bool setEXRCompression(int32_t compression, int32_t bits) { return true; }
  virtual bool setEXRFileKind(int32_t kind) { return true; }
  virtual bool setEXRDeep(bool deep) { return true; }
  virtual bool setEXRTileSize(int32_t width, int32_t height) { return true; }
};

// Offered by a channel callback of a channel list: flags added to the stored ones.
inline constexpr uint64_t kRegionChannelExtraFlagsId = 2022121420;
class RegionChannelExtraFlags : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return kRegionChannelExtraFlagsId; }
  virtual uint32_t getExtraFlags() = 0;
};

// Offered by an image writer whose frame buffer has colour corrections of its own: writes them as
// the bytes of tag 282.
inline constexpr uint64_t kFrameBufferLayersId = 2021011201;
class FrameBufferLayersInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return kFrameBufferLayersId; }
  virtual ZUtils::ErrorCode writeColorCorrections(PStream* target) = 0;
  // The layer description of EXR render images; an error, or success with an empty text, writes
  // no layer attributes.
  virtual ZUtils::ErrorCode getLayersJson(ZUtils::CharString& text) {
    text = ZUtils::CharString();
    return ZUtils::ErrorCode("FrameBufferLayersInterface::getLayersJson", -1, "No layer description");
  }
};

// The channel list entry of one region channel, as RIFile::WTChannelInfoRegion lists it.
class RIFileRegionChannelCallback : public ZUtils::RegionChannelCallback {
 public:
  explicit RIFileRegionChannelCallback(const ZUtils::RegionChannel& channel);
  void clear(void*, int) override {}
  void writeDefault(void*, int) override {}
  void copyPixel(void*, const void*) override {}
  void resolve(int, int, void*, ZUtils::RegionFragment*, ZUtils::RegionFragment*, float, int) override {}
  int getType() override { return m_type; }
  int getId() override { return m_id; }
  const char* getName() override { return m_name.ptr(); }
  int getFlags() override { return m_flags; }

 private:
  int m_type, m_id, m_flags;
  ZUtils::CharString m_name;
};

// The abstract render-image file.
class RIFileBase {
 public:
  using ErrorCode = ZUtils::ErrorCode;
  virtual ~RIFileBase() = default;
  // stream null: the file at path; otherwise the caller's stream, which stays the caller's.
  virtual ErrorCode Create(const char* path, PStream* stream) = 0;
  virtual ErrorCode Open(const char* path, PStream* stream) = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode ParseFile(RIFileCallback* callback) = 0;
  virtual ErrorCode WriteHeader(int bits) = 0;
  virtual ErrorCode WTResolution(int32_t width, int32_t height, float pixelAspect) = 0;
  virtual ErrorCode WTTileInfo(int32_t a, int32_t b, int32_t c) = 0;
  virtual ErrorCode WTRegion(ZUtils::RenderRegionData* region, int ignored, uint32_t flags, int32_t extra,
                             ZUtils::ProgressCallback* progress) = 0;
  // A table of ZUtils::RegionChannelCallback pointers.
  virtual ErrorCode WTChannelInfo(const ZUtils::Table<void*, 100>* channels) = 0;
  virtual ErrorCode WTChannelInfoRegion(ZUtils::RenderRegionData* region) = 0;
  virtual ErrorCode WTCameraInfo(const RawCameraInfo* camera) = 0;
  virtual ErrorCode WTZorvInfo(const ZUtils::ZorvInfoTable* table) = 0;
  virtual ErrorCode WTRenderRegion(const CropRegion* region) = 0;
  virtual ErrorCode WTRIExtraAttributes(const ZUtils::RIAttributeList* attributes) = 0;
  virtual ErrorCode WTExtraAttributes(const char* text) = 0;
  virtual ErrorCode WTSceneInfo(const SceneInfo* info) = 0;
  virtual ErrorCode WTStampText(const char* text) = 0;
  virtual ErrorCode writeTag278(int32_t frame) = 0;
  virtual ErrorCode WTZorvSettings(const void* buffer, int32_t size) = 0;
  virtual ErrorCode setColorCorrections(int32_t enabled, int32_t count, ColCor** list) = 0;
};

class RIFile : public RIFileBase {
 public:
  RIFile();
  ~RIFile() override;
  RIFile(const RIFile&) = delete;
  RIFile& operator=(const RIFile&) = delete;

  ErrorCode Create(const char* path, PStream* stream = nullptr) override;
  ErrorCode Open(const char* path, PStream* stream = nullptr) override;
  // Read and write, existing files only; the caller reads the index next (ReadInfoTags), which cuts
  // the old index off, and Close writes a new one.
  ErrorCode OpenForUpdate(const char* path, PStream* stream = nullptr);
  ErrorCode Close() override;
  ErrorCode ParseFile(RIFileCallback* callback) override;
  ErrorCode WriteHeader(int bits) override;
  ErrorCode WriteTagHeader(uint32_t id, uint32_t payloadSize, uint32_t p0 = 0, uint32_t p1 = 0,
                           uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0, uint32_t p5 = 0,
                           uint32_t p6 = 0, uint32_t p7 = 0);

  // The tag table, from the index or, when there is none or it is damaged, by scanning the tags.
  ErrorCode ReadInfoTags();
  // The payload of table entry index into buffer, which holds size - 40 bytes.
  ErrorCode ReadTag(int index, void* buffer);
  ErrorCode ParseOneTag(int index, RIFileCallback* callback);
  const RITagEntry* getTagEntry(int index) const;
  int64_t getTagDataSize(int index) const;
  int findTag(uint32_t id, int start) const;
  int nextChannelTag(int index) const;
  int getTagCount() const { return int(m_tags.size()); }

  // Reads the payload of one tag from the current position (the payload start).
  ErrorCode ParseTag(const RITagHeader& header, RIFileCallback* callback);

  ErrorCode WTResolution(int32_t width, int32_t height, float pixelAspect) override;
  ErrorCode WTTileInfo(int32_t a, int32_t b, int32_t c) override;
  ErrorCode WTRegion(ZUtils::RenderRegionData* region, int ignored, uint32_t flags, int32_t extra,
                     ZUtils::ProgressCallback* progress) override;
  ErrorCode WTChannelInfo(const ZUtils::Table<void*, 100>* channels) override;
  ErrorCode WTChannelInfoRegion(ZUtils::RenderRegionData* region) override;
  ErrorCode WTCameraInfo(const RawCameraInfo* camera) override;
  ErrorCode WTZorvInfo(const ZUtils::ZorvInfoTable* table) override;
  ErrorCode WTRenderRegion(const CropRegion* region) override;
  ErrorCode WTRIExtraAttributes(const ZUtils::RIAttributeList*) override { return ErrorCode(); }
  ErrorCode WTExtraAttributes(const char* text) override;
  ErrorCode WTSceneInfo(const SceneInfo* info) override;
  ErrorCode WTStampText(const char* text) override;
  ErrorCode writeTag278(int32_t frame) override;
  ErrorCode WTZorvSettings(const void* buffer, int32_t size) override;
  ErrorCode setColorCorrections(int32_t enabled, int32_t count, ColCor** list) override;
  ErrorCode WTColorCorrectionsZwk2(const void* buffer, int32_t size);

  // One channel's tag(s): a corrected colour channel gives a corrected 258 and an uncorrected 280.
  ErrorCode WTChan(ZUtils::MBVTable* storage, int index, const char* name, int type, int id, int x, int y,
                   int width, int height, int correctionValue, uint32_t flags, int32_t extra,
                   ZUtils::MBVTable* alphaStorage);
  // width x height elements of a channel into target, enlarging half-resolution content and
  // applying colour corrections; *written counts the bytes.
  ErrorCode writeChannelBuffer(ZUtils::MBVTable* storage, int id, int type, int x, int y, int width,
                               int height, int correctionValue, uint32_t flags, PStream* target,
                               int64_t* written, ZUtils::MBVTable* alphaStorage);
  // Tag 258 with the parameters as given and p3 x p4 x 12 raw bytes, whatever the header flags say.
  ErrorCode _WT3Float(const void* data, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                      uint32_t p5, uint32_t p6, uint32_t p7);

  const RIFileHeader& header() const { return m_header; }
  RIFileHeader& header() { return m_header; }
  int32_t halfResolution = 0;

 protected:
  struct ColorCorrectionRecord {
    int32_t enabled = 0;
    int32_t count = 0;
    ColCor** list = nullptr;
  };
  // Whether the record corrects channel id under these write flags.
  bool correctionsApply(int id, uint32_t flags) const;
  // The channel-data tag of a type: 0 for an unknown type.
  static uint32_t channelTagOf(int type, bool secondCopy);
  static int elementSizeOfTag(uint32_t id);
  static bool isChannelTag(uint32_t id);
  // width x height of a tag, or INT32_MAX + 1 for anything larger than an element table can hold.
  static int64_t elementCount(uint32_t width, uint32_t height) {
    const uint64_t n = uint64_t(width) * height;
    return n > uint64_t(INT32_MAX) ? int64_t(INT32_MAX) + 1 : int64_t(n);
  }
  // The write flags of a region channel under the region write's flags.
  static uint32_t channelWriteFlags(ZUtils::RenderRegionData* region, int channel, uint32_t flags);
  static ZUtils::MBVTable* alphaStorageOf(ZUtils::RenderRegionData* region, uint32_t* flags);
  // Prepares storage for n elements of size s in rows of width w.
  static void configureStorage(ZUtils::MBVTable& storage, int64_t n, int s, int w);
  // size - 40 bytes of tag payload must lie within the stream.
  bool payloadFits(int64_t bytes);
  // Whether skipping from tag header to tag header from the file header
  // lands exactly on the offset.
  bool tagChainReaches(int64_t offset);

  ErrorCode parseChannelData(const RITagHeader& h, RIFileCallback* cb);
  ErrorCode parseMetadataTag(const RITagHeader& h, RIFileCallback* cb, bool* handled);
  ErrorCode writeOwnTagHeader(uint32_t id, uint32_t size, uint32_t p0 = 0, uint32_t p1 = 0);

  PStream* m_stream = nullptr;
  std::unique_ptr<PFileStream> m_ownedStream;
  bool m_writeMode = false;
  std::vector<RIChannelInfo> m_channelInfo;
  std::vector<RITagEntry> m_tags;
  RIFileHeader m_header;
  std::vector<uint8_t> m_compressed;
  std::vector<uint8_t> m_uncompressed;
  std::unique_ptr<ColorCorrectionRecord> m_colorCorrections;
};

// Writes a complete `.zvimg` file from the writer's raw-image settings and region data; with a
// stream, into that stream instead of the file at path.
ZUtils::ErrorCode SaveZVIMGFile(const char* path, PluginBase* writer, ZUtils::ZorvInfoInterface* info,
                                bool applyColorCorrections, PStream* stream = nullptr);
