#pragma once
// Render images as OpenEXR files: ExrFile is the render-image file over EXR, writing a region's
// channels as named EXR channels (one part, one part per render element, or tiles) with the
// renderer's metadata in header attributes, and reading such files back through RIFileCallback.
// The file object delegates to a data object: ExrFileData (scanline output, and all reading) or
// ExrTiledFileData (tiled output, one tile per WTRegion).
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/core/error_code.h"
#include "utils/renderimage/ri_attribute.h"
#include "utils/renderimage/ri_file.h"
#include "utils/core/zorv_info.h"

class EXRInputFile;
class EXRMultiPartOutputFile;
class EXRTiledOutputFile;

// The OpenEXR compression of a writer compression code (1..10 select NO..DWAB; any other value ZIP)
// and the scanlines per compressed block of that compression.
int exrCompressionOfCode(int code);
int exrLinesPerChunk(int compression);

// Entries {alias, index, flags, type} by key, in the order added; a key added twice keeps its first
// entry. Its text is the "zorvChannelInfo" attribute.
class ExrChannelInfoSet {
 public:
  struct Entry {
    std::string key;
    int alias = 0, index = 0, flags = 0, type = 7;
  };
  void add(const std::string& key, int alias, int index, int flags, int type);
  std::string toJson() const;
  // Members that are objects with integer "alias", "index" and "flags" (and optional integer
  // "type", 7 when missing); anything else adds nothing.
  void parse(const char* text);
  const Entry* find(const std::string& key) const;
  const std::vector<Entry>& entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

class ExrFileDataBase {
 public:
  using ErrorCode = ZUtils::ErrorCode;
  ExrFileDataBase();
  virtual ~ExrFileDataBase();
  ExrFileDataBase(const ExrFileDataBase&) = delete;
  ExrFileDataBase& operator=(const ExrFileDataBase&) = delete;

  virtual ErrorCode create(int createArgument) = 0;
  virtual ErrorCode close() = 0;
  // The eleven camera attributes.
  virtual ErrorCode setCameraInfo(const RawCameraInfo* camera);
  // "zorvInfo/" + key for every entry.
  virtual ErrorCode setZorvInfo(const ZUtils::ZorvInfoTable* table);
  virtual ErrorCode setChannels(const ZUtils::Table<void*, 100>* channels) = 0;
  virtual void setBitsPerChannel(int bits);
  virtual void setCompression(int code) { compressionCode = code; }
  virtual void setDataWindowMode(int) {}
  virtual void setFileName(const char* name) { fileName = name ? name : ""; }
  virtual ErrorCode setExtraAttributes(const ZUtils::RIAttributeList* attributes);
  virtual ErrorCode setExtraAttributes(const char* text);
  virtual ErrorCode writeRegion(ZUtils::RenderRegionData* region, ZUtils::ProgressCallback* progress,
                                uint32_t flags) = 0;
  virtual ErrorCode setStampText(const char* text);
  // "zwk2_layers_json" and "applied_color_corrections" for a text that is not empty.
  virtual ErrorCode setZwk2LayersInfo(const char* text);

  ErrorCode open();
  // The header the attribute operations write into; null before it exists.
  virtual Imf::Header* firstHeader() = 0;

  int32_t width = 0, height = 0;
  float pixelAspect = 1.0f;
  int32_t tileWidth = 0, tileHeight = 0, variableBucketSize = 0;
  bool severalDepthChannels = false;
  Imf::PixelType pixelType = Imf::HALF;
  int32_t compressionCode = 3;
  CropRegion renderRegion;
  int32_t tag278Value = 0;
  int32_t hasUpscaling = 0;
  std::unique_ptr<EXRInputFile> inputFile;
  std::string fileName;
  bool created = false;
  int32_t colorCorrectionMode = 0, colorCorrectionCount = 0;
  ColCor** colorCorrections = nullptr;
};

struct ExrChannelRecord {
  int32_t sourceIndex = 0;
  int32_t kind = 0;
  int32_t alias = 0;
  uint32_t flags = 0;
  std::string name;
  std::string components[4];
  int32_t partIndex = -1;
  Imf::PixelType type = Imf::HALF;
};

class ExrFileData : public ExrFileDataBase {
 public:
  explicit ExrFileData(bool multiPart);
  ~ExrFileData() override;

  ErrorCode create(int) override { return ErrorCode(); }
  ErrorCode close() override;
  ErrorCode setCameraInfo(const RawCameraInfo* camera) override;
  ErrorCode setZorvInfo(const ZUtils::ZorvInfoTable* table) override;
  ErrorCode setChannels(const ZUtils::Table<void*, 100>* channels) override;
  void setDataWindowMode(int mode) override { dataWindowMode = mode; }
  ErrorCode setExtraAttributes(const ZUtils::RIAttributeList* attributes) override;
  ErrorCode setExtraAttributes(const char* text) override;
  ErrorCode writeRegion(ZUtils::RenderRegionData* region, ZUtils::ProgressCallback* progress,
                        uint32_t flags) override;
  ErrorCode setStampText(const char* text) override;
  ErrorCode setZwk2LayersInfo(const char* text) override;
  Imf::Header* firstHeader() override { return headers.empty() ? nullptr : &headers[0]; }

  // Rows per batch for a data window of that width and height under the compression code.
  static int batchRows(int dataWidth, int dataHeight, int compressionCode);
  // `rows` cut so one batch of a part's channels, `floatsPerPixel` floats a
  // pixel together, holds about kPartBatchBytes: many channels would
  // otherwise hold 2 MiB each. Whole chunks, at least one.
  static int partBatchRows(int rows, int dataWidth, int floatsPerPixel, int compressionCode);
  static constexpr int64_t kPartBatchBytes = 8 << 20;

  bool multiPart;
  int32_t dataWindowMode = 0;
  int32_t dataWindow[4] = {0, 0, 0, 0};  // x0, y0, x1, y1; x1 and y1 exclusive
  RawCameraInfo cameraInfo;
  std::string extraAttributeText;
  ZUtils::RIAttributeList extraAttributes;
  ZUtils::ZorvInfoTable rendererInfo;
  std::string zwk2LayersJson;
  std::string stampText;
  std::vector<Imf::Header> headers;
  std::vector<std::string> partNames;
  int32_t partCount = 0;
  std::unique_ptr<EXRMultiPartOutputFile> outputFile;
  std::vector<ExrChannelRecord> channelTable;
  int32_t colorPartIndex = -1;
  int32_t lastBatchRows = 0;  // the largest batch a part of the last region written took

 private:
  int partIndexFor(std::string& name, bool useOther);
  int namedPart(const std::string& part);
  void buildHeaders();
  ErrorCode createFile(int threads);
  // False when the region's row source could not give a batch.
  bool writePart(int part, ZUtils::RenderRegionData* region, int rows, uint32_t writeFlags);
};

class ExrTiledFileData : public ExrFileDataBase {
 public:
  ExrTiledFileData();
  ~ExrTiledFileData() override;

  ErrorCode create(int) override;
  ErrorCode close() override;
  ErrorCode setChannels(const ZUtils::Table<void*, 100>* channels) override;
  ErrorCode writeRegion(ZUtils::RenderRegionData* region, ZUtils::ProgressCallback* progress,
                        uint32_t flags) override;
  Imf::Header* firstHeader() override { return header.get(); }

  std::unique_ptr<Imf::Header> header;
  std::unique_ptr<EXRTiledOutputFile> outputFile;
  ErrorCode createError;
  std::vector<std::vector<uint8_t>> channelBuffers;
};

class ExrFile : public RIFileBase {
 public:
  // 0 scanline, 1 tiled, 2 multi-part scanline.
  explicit ExrFile(int kind = 0);
  ~ExrFile() override;
  ExrFile(const ExrFile&) = delete;
  ExrFile& operator=(const ExrFile&) = delete;

  // The stream argument is not used: EXR render images are always files.
  ErrorCode Create(const char* path, PStream* stream = nullptr) override;
  ErrorCode Open(const char* path, PStream* stream = nullptr) override;
  ErrorCode Close() override;
  ErrorCode ParseFile(RIFileCallback* callback) override;
  ErrorCode WriteHeader(int bits) override;
  ErrorCode WTResolution(int32_t width, int32_t height, float pixelAspect) override;
  ErrorCode WTTileInfo(int32_t tileWidth, int32_t tileHeight, int32_t variable) override;
  ErrorCode WTRegion(ZUtils::RenderRegionData* region, int createArgument, uint32_t flags, int32_t extra,
                     ZUtils::ProgressCallback* progress) override;
  ErrorCode WTChannelInfo(const ZUtils::Table<void*, 100>* channels) override;
  ErrorCode WTChannelInfoRegion(ZUtils::RenderRegionData* region) override;
  ErrorCode WTCameraInfo(const RawCameraInfo* camera) override;
  ErrorCode WTZorvInfo(const ZUtils::ZorvInfoTable* table) override;
  ErrorCode WTRenderRegion(const CropRegion* region) override;
  ErrorCode WTRIExtraAttributes(const ZUtils::RIAttributeList* attributes) override;
  ErrorCode WTExtraAttributes(const char* text) override;
  ErrorCode WTSceneInfo(const SceneInfo*) override { return ErrorCode(); }
  ErrorCode WTStampText(const char* text) override;
  ErrorCode writeTag278(int32_t frame) override;
  ErrorCode WTZorvSettings(const void*, int32_t) override { return ErrorCode(); }
  ErrorCode setColorCorrections(int32_t mode, int32_t count, ColCor** list) override;

  void setCompression(int code);
  void setDataWindowMode(int mode);
  void setHasUpscaling(int flag);
  ErrorCode WTZwk2LayersInfo(const char* text);

  int kind() const { return m_kind; }
  bool deep() const { return m_deep; }
  ExrFileDataBase* data() { return m_data.get(); }

 private:
  void makeData(int kind);

  std::unique_ptr<ExrFileDataBase> m_data;
  int m_kind = 0;
  bool m_deep = false;
};

// Writes the writer's region data as one EXR render image (layout from the EXR settings: 0
// scanline, 1 tiled, 2 multi-part). flags: 0x200 colour corrections; without 0x800 a whole-image
// crop writes the whole image as data window.
ZUtils::ErrorCode SaveEXRFile(const char* fileName, PluginBase* writer, ZUtils::ZorvInfoInterface* info,
                              int flags);
