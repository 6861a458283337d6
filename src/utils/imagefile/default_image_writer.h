#pragma once
// The image writer through which rendered images reach files: one object with a dozen settings
// interfaces over a single options record, the list of formats it can write, and the write that
// chooses between one render-image file and one file per channel.
#include <cstdint>
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/renderimage/ri_attribute.h"
#include "utils/core/table.h"
#include "utils/core/zorv_info.h"

class ColCor;

namespace ZUtils {
class PixelBufferInterface;
class RenderRegionData;
}  // namespace ZUtils

// Camera attributes of per-channel EXR files; the transform in the element order of Imath's M44f.
struct ExrCameraInfo {
  bool present = false;
  float transform[16] = {};
  int32_t projection = 0;
  float aperture = 0, fieldOfView = 0, targetDistance = 0, nearRange = 0, farRange = 0, nearClip = 0,
        farClip = 0, focalLength = 0, fNumber = 0;
};

// wholeImage non-zero: the rest is ignored.
struct CropRegion {
  int32_t wholeImage = -1;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The camera block of render-image files.
struct RawCameraInfo {
  float transform[16] = {};
  int32_t projection = 0;
  float aperture = 0, fieldOfView = 0, targetDistance = 0, nearRange = 0, farRange = 0, nearClip = 0,
        farClip = 0, focalLength = 0, fNumber = 0;
};

// The texts are owned by whoever holds the record (copies in the options).
struct SceneInfo {
  int32_t renderTime = 0;
  int32_t value = 0;
  char* sceneName = nullptr;
  char* projectPath = nullptr;
};

// One entry of the writer's format list: lower-case extensions without dots separated by ';', the
// first being the canonical one.
struct ImageFormatInfo {
  char extensions[64];
  char description[64];
  char reserved[64];
};

struct ImageWriterOptions {
  ImageWriterOptions();
  ~ImageWriterOptions();
  ImageWriterOptions(const ImageWriterOptions&) = delete;
  ImageWriterOptions& operator=(const ImageWriterOptions&) = delete;

  int32_t pngCompressionLevel = 5;
  int32_t pngBitsPerChannel = 8;
  int32_t sgiBitsPerChannel = 8;
  int32_t tgaImageType = 2;
  int32_t jpegQuality = 85;
  int32_t tiffBitsPerChannel = 8;
  int32_t tiffInterleaved = 0;
  int32_t exrLayout = 0;
  int32_t exrCompression = 0;
  int32_t exrBitsPerChannel = 32;
  ZUtils::CharString exrExtraAttributes;
  ZUtils::RIAttributeList exrAttributes;
  ExrCameraInfo exrCamera;
  ZUtils::ZorvInfoTable zorvInfo;
  int32_t dataWindowOffsetX = 0, dataWindowOffsetY = 0;
  int32_t rawBitsPerChannel = 0;
  int32_t rawWidth = 0, rawHeight = 0;
  float rawPixelAspect = 0.0f;
  CropRegion cropRegion;
  int32_t tileWidth = 0, tileHeight = 0, variableTileSize = 0;
  ZUtils::Table<void*, 100> channelList;
  RawCameraInfo rawCamera;
  SceneInfo sceneInfo;
  ZUtils::RenderRegionData* regionData = nullptr;
  char separator = '.';
  int32_t frameDigits = 4;
  bool channelSubfolders = false;
  bool nameColourChannel = false;
  int32_t writeColourCorrections = 1;
  int32_t colourCorrectionCount = 0;
  ColCor** colourCorrections = nullptr;  // not owned
};

// Holds the options record; the per-format writers find it on the image's owner.
class ImageWriterOptionsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_IMAGE_WRITER_OPTIONS)
  ImageWriterOptions options;
};

namespace ZUtils {

// Write flags.
inline constexpr int kWriteSkipAlpha = 0x2;
inline constexpr int kWriteInsertFrame = 0x4;
inline constexpr int kWriteNoAlphaPairing = 0x8;
inline constexpr int kWriteSkipColour = 0x20;
inline constexpr int kWriteExrIntegers = 0x40;
inline constexpr int kWriteRenderImageExr = 0x100;
inline constexpr int kWriteColourCorrections = 0x200;
inline constexpr int kWriteFloatExr = 0x1000;
inline constexpr int kWriteRequestFlag10 = 0x2000;
inline constexpr int kWriteNoChannelFrame = 0x4000;

inline constexpr int kImageFormatCount = 11;

class ImageWriterInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_IMAGE_WRITER_INTERFACE)
  // formatIndex -1 takes the format from the file name; frame only names files.
  virtual ErrorCode write(const char* fileName, int formatIndex, PixelBufferInterface* source, int flags,
                          int frame) = 0;
  // The colour channel's file name; true when the name carried the channel-name tag.
  virtual bool getOutputFileName(const char* fileName, int formatIndex, int flags, int frame, char* buffer,
                                 int bufferLength) = 0;
  virtual int getFormatCount() = 0;
  // False, nothing copied, for an index outside the list.
  virtual bool getFormatInfo(int index, ImageFormatInfo* info) = 0;
};

class ExrSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_EXRSETTINGS)
  virtual void setCompression(int value) = 0;
  virtual void setBitsPerChannel(int value) = 0;
  virtual void setExtraAttributes(const CharString& text) = 0;
  virtual void setCamera(const ExrCameraInfo& camera) = 0;
  virtual int getCompression() = 0;
  virtual int getBitsPerChannel() = 0;
  virtual CharString getExtraAttributes() = 0;
  virtual ExrCameraInfo getCamera() = 0;
  virtual void setDataWindowOffset(int x, int y) = 0;
  virtual void getDataWindowOffset(int* x, int* y) = 0;
};

class ExrSettingsInterface2 : public ExrSettingsInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_EXRSETTINGS2)
  virtual void setLayout(int layout) = 0;
  virtual int getLayout() = 0;
  virtual void setAttributes(const RIAttributeList& attributes) = 0;
  virtual RIAttributeList getAttributes() = 0;
};

class FileNameFormatInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_IMAGE_WRITER_FILENAME_FORMAT)
  virtual void setSeparator(char separator) = 0;
  virtual void setFrameDigits(int digits) = 0;
  virtual void setChannelSubfolders(bool on) = 0;
  virtual void setNameColourChannel(bool on) = 0;
};

class PngSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_PNGSETTINGS)
  virtual void setCompressionLevel(int level) = 0;
  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getCompressionLevel() = 0;
  virtual int getBitsPerChannel() = 0;
};

class JpegSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_JPEGSETTINGS)
  virtual void setQuality(int quality) = 0;
  virtual int getQuality() = 0;
};

class TiffSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TIFFSETTINGS)
  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getBitsPerChannel() = 0;
  virtual void setInterleaved(int interleaved) = 0;
  virtual int getInterleaved() = 0;
};

class SgiSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_SGISETTINGS)
  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getBitsPerChannel() = 0;
};

class RawImageSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_RAW_IMAGE_SETTINGS)
  virtual void setBitsPerChannel(int bits) = 0;
  virtual void setWidth(int width) = 0;
  virtual void setHeight(int height) = 0;
  virtual void setPixelAspect(float aspect) = 0;
  virtual void setCropRegion(const CropRegion& region) = 0;
  virtual void setTileWidth(int width) = 0;
  virtual void setTileHeight(int height) = 0;
  virtual void setVariableTileSize(int on) = 0;
  // Clears the list, then appends the given table's pointers; null leaves it empty.
  virtual void setChannelList(const Table<void*, 100>* list) = 0;
  virtual void setCamera(const RawCameraInfo& camera) = 0;
  virtual void setRegionData(RenderRegionData* region) = 0;
  virtual int getBitsPerChannel() = 0;
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  virtual float getPixelAspect() = 0;
  virtual CropRegion* getCropRegion() = 0;
  virtual int getTileWidth() = 0;
  virtual int getTileHeight() = 0;
  virtual int getVariableTileSize() = 0;
  virtual Table<void*, 100>* getChannelList() = 0;
  virtual RawCameraInfo* getCamera() = 0;
  virtual RenderRegionData* getRegionData() = 0;
  // Stores copies of both texts (null stays null).
  virtual void setSceneInfo(const SceneInfo& info) = 0;
  virtual SceneInfo* getSceneInfo() = 0;
  virtual void setColourCorrections(int count, ColCor** list) = 0;
  virtual int getColourCorrectionCount() = 0;
  virtual ColCor** getColourCorrections() = 0;
};

class TgaSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TGASETTINGS)
  virtual void setImageType(int type) = 0;
};

class ColorCorrectionSettingsInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_COLOR_CORRECTION_SETTINGS)
  virtual void setWriteColourCorrections(int on) = 0;
};

class ZorvInfoInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_ZORV_INFO)
  // Replaces the stored table by the given entries (the build entry survives only when given).
  virtual void setZorvInfo(const ZorvInfoTable& table) = 0;
  // A copy in a new table sized for 10 entries.
  virtual std::unique_ptr<ZorvInfoTable> getZorvInfo() = 0;
};

// The bit-depth setters and getters of the PNG, TIFF, SGI, EXR and raw-image interfaces share one
// signature; each interface gets a part of its own so that one override does not serve all five.
// The parts reach the options through writerOptions, which the writer answers once for all.
class WriterOptionsAccess {
 protected:
  virtual ImageWriterOptions& writerOptions() = 0;
  virtual ~WriterOptionsAccess() = default;
};

class PngSettingsPart : public PngSettingsInterface, protected virtual WriterOptionsAccess {
 public:
  void setCompressionLevel(int level) override { writerOptions().pngCompressionLevel = level; }
  void setBitsPerChannel(int bits) override { writerOptions().pngBitsPerChannel = bits; }
  int getCompressionLevel() override { return writerOptions().pngCompressionLevel; }
  int getBitsPerChannel() override { return writerOptions().pngBitsPerChannel; }
};

class TiffSettingsPart : public TiffSettingsInterface, protected virtual WriterOptionsAccess {
 public:
  void setBitsPerChannel(int bits) override { writerOptions().tiffBitsPerChannel = bits; }
  int getBitsPerChannel() override { return writerOptions().tiffBitsPerChannel; }
  void setInterleaved(int interleaved) override { writerOptions().tiffInterleaved = interleaved; }
  int getInterleaved() override { return writerOptions().tiffInterleaved; }
};

class SgiSettingsPart : public SgiSettingsInterface, protected virtual WriterOptionsAccess {
 public:
  void setBitsPerChannel(int bits) override { writerOptions().sgiBitsPerChannel = bits; }
  int getBitsPerChannel() override { return writerOptions().sgiBitsPerChannel; }
};

class ExrSettingsPart : public ExrSettingsInterface2, protected virtual WriterOptionsAccess {
 public:
  void setCompression(int value) override { writerOptions().exrCompression = value; }
  void setBitsPerChannel(int bits) override { writerOptions().exrBitsPerChannel = bits; }
  void setExtraAttributes(const CharString& text) override { writerOptions().exrExtraAttributes = text; }
  void setCamera(const ExrCameraInfo& camera) override { writerOptions().exrCamera = camera; }
  int getCompression() override { return writerOptions().exrCompression; }
  int getBitsPerChannel() override { return writerOptions().exrBitsPerChannel; }
  CharString getExtraAttributes() override { return writerOptions().exrExtraAttributes; }
  ExrCameraInfo getCamera() override { return writerOptions().exrCamera; }
  void setDataWindowOffset(int x, int y) override {
    writerOptions().dataWindowOffsetX = x;
    writerOptions().dataWindowOffsetY = y;
  }
  void getDataWindowOffset(int* x, int* y) override {
    if (x) *x = writerOptions().dataWindowOffsetX;
    if (y) *y = writerOptions().dataWindowOffsetY;
  }
  void setLayout(int layout) override { writerOptions().exrLayout = layout; }
  int getLayout() override { return writerOptions().exrLayout; }
  void setAttributes(const RIAttributeList& attributes) override {
    writerOptions().exrAttributes = attributes;
  }
  RIAttributeList getAttributes() override { return writerOptions().exrAttributes; }
};

class RawImageSettingsPart : public RawImageSettingsInterface, protected virtual WriterOptionsAccess {
 public:
  void setBitsPerChannel(int bits) override { writerOptions().rawBitsPerChannel = bits; }
  void setWidth(int width) override { writerOptions().rawWidth = width; }
  void setHeight(int height) override { writerOptions().rawHeight = height; }
  void setPixelAspect(float aspect) override { writerOptions().rawPixelAspect = aspect; }
  void setCropRegion(const CropRegion& region) override { writerOptions().cropRegion = region; }
  void setTileWidth(int width) override { writerOptions().tileWidth = width; }
  void setTileHeight(int height) override { writerOptions().tileHeight = height; }
  void setVariableTileSize(int on) override { writerOptions().variableTileSize = on; }
  void setChannelList(const Table<void*, 100>* list) override;
  void setCamera(const RawCameraInfo& camera) override { writerOptions().rawCamera = camera; }
  void setRegionData(RenderRegionData* region) override { writerOptions().regionData = region; }
  int getBitsPerChannel() override { return writerOptions().rawBitsPerChannel; }
  int getWidth() override { return writerOptions().rawWidth; }
  int getHeight() override { return writerOptions().rawHeight; }
  float getPixelAspect() override { return writerOptions().rawPixelAspect; }
  CropRegion* getCropRegion() override { return &writerOptions().cropRegion; }
  int getTileWidth() override { return writerOptions().tileWidth; }
  int getTileHeight() override { return writerOptions().tileHeight; }
  int getVariableTileSize() override { return writerOptions().variableTileSize; }
  Table<void*, 100>* getChannelList() override { return &writerOptions().channelList; }
  RawCameraInfo* getCamera() override { return &writerOptions().rawCamera; }
  RenderRegionData* getRegionData() override { return writerOptions().regionData; }
  void setSceneInfo(const SceneInfo& info) override;
  SceneInfo* getSceneInfo() override { return &writerOptions().sceneInfo; }
  void setColourCorrections(int count, ColCor** list) override {
    writerOptions().colourCorrectionCount = count;
    writerOptions().colourCorrections = list;
  }
  int getColourCorrectionCount() override { return writerOptions().colourCorrectionCount; }
  ColCor** getColourCorrections() override { return writerOptions().colourCorrections; }
};

class DefaultImageWriter : public PluginBase,
                           public ImageWriterInterface,
                           public ExrSettingsPart,
                           public FileNameFormatInterface,
                           public PngSettingsPart,
                           public JpegSettingsInterface,
                           public TiffSettingsPart,
                           public SgiSettingsPart,
                           public RawImageSettingsPart,
                           public TgaSettingsInterface,
                           public ColorCorrectionSettingsInterface,
                           public ZorvInfoInterface,
                           public ImageWriterOptionsInterface {
 public:
  DefaultImageWriter();
  ~DefaultImageWriter() override;

  // The writer's own 13 interfaces (both EXR ids give the second EXR part), then added ones.
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return this; }

  // ImageWriterInterface
  ErrorCode write(const char* fileName, int formatIndex, PixelBufferInterface* source, int flags,
                  int frame) override;
  bool getOutputFileName(const char* fileName, int formatIndex, int flags, int frame, char* buffer,
                         int bufferLength) override;
  int getFormatCount() override { return kImageFormatCount; }
  bool getFormatInfo(int index, ImageFormatInfo* info) override;

  // FileNameFormatInterface
  void setSeparator(char separator) override { options.separator = separator; }
  void setFrameDigits(int digits) override { options.frameDigits = digits; }
  void setChannelSubfolders(bool on) override { options.channelSubfolders = on; }
  void setNameColourChannel(bool on) override { options.nameColourChannel = on; }

  // JpegSettingsInterface
  void setQuality(int quality) override { options.jpegQuality = quality; }
  int getQuality() override { return options.jpegQuality; }

  // TgaSettingsInterface
  void setImageType(int type) override { options.tgaImageType = type; }

  // ColorCorrectionSettingsInterface
  void setWriteColourCorrections(int on) override { options.writeColourCorrections = on; }

  // ZorvInfoInterface
  void setZorvInfo(const ZorvInfoTable& table) override;
  std::unique_ptr<ZorvInfoTable> getZorvInfo() override;

 protected:
  ImageWriterOptions& writerOptions() override { return options; }
};

ImageWriterInterface* newDefaultImageWriter();
// Null is ignored.
void deleteDefaultImageWriter(ImageWriterInterface* writer);

// The options the writer put on the source's owner during a write; null without them.
ImageWriterOptionsInterface* getWriterOptions(PixelBufferInterface* source);

// Index of the first format entry whose alternatives begin (case aside) with the name's extension
// (the text after the last '.', or the whole name without one); its canonical extension into the
// buffer. -1 for a null or empty name or no match.
int findImageFormat(const char* fileName, char* extension, int extensionLength);

// Index of the format one of whose alternatives is exactly the extension (case aside, without the
// dot); its canonical extension into the buffer. -1 for a null or empty extension or no match.
int findImageFormatExact(const char* extension, char* canonical, int canonicalLength);

// The canonical extension of format index, or of the file name for index -1; code 5 when there is
// none or the index is above 10.
ErrorCode getImageFormatExtension(int formatIndex, const char* fileName, char* buffer, int bufferLength);

}  // namespace ZUtils
