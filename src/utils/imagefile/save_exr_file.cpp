// The save sequence of an EXR render image, the EXR road of the image writer's render-image output.
#include <utility>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/exr_file.h"
#include "utils/renderimage/render_region_data.h"

using ZUtils::ErrorCode;

// Writes the header and its attributes first, then the pixels, and returns at the first required
// step that reports nonzero. The writer must supply raw image settings, while the EXR settings may
// be null, which gives layout 0 and empty extra attributes.
ErrorCode SaveEXRFile(const char* fileName, PluginBase* writer, ZUtils::ZorvInfoInterface* info, int flags) {
  static constexpr const char* kWhere = "SaveEXRFile";
  auto* settings =
      writer ? static_cast<ZUtils::RawImageSettingsInterface*>(writer->newInterface(EXT_RAW_IMAGE_SETTINGS))
             : nullptr;
  if (!settings) return ErrorCode(kWhere, -3, "No raw image settings.");
  auto* exr = static_cast<ZUtils::ExrSettingsInterface2*>(writer->newInterface(EXT_EXRSETTINGS2));
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  auto fail = [&](int code, const char* message) { return ErrorCode(kWhere, code, "%s", message); };

  ExrFile file(exr ? exr->getLayout() : 0);
  // A failure here does not stop the save, unlike one in the steps below.
  if (flags & ZUtils::kWriteColourCorrections)
    (void)file.setColorCorrections(1, settings->getColourCorrectionCount(), settings->getColourCorrections());
  ZUtils::RenderRegionData* region = settings->getRegionData();
  file.setHasUpscaling(region && (region->regionFlags & 2) ? 1 : 0);
  if (file.Create(fileName, nullptr))
    return ErrorCode(kWhere, -3, "Error creating image file \"%s\".", fileName ? fileName : "");
  if (file.WriteHeader(settings->getBitsPerChannel())) return fail(-3, "Error writing header.");
  // Only a nonzero setting is passed on, so 0 leaves the compression of ExrFile as it is.
  if (exr && exr->getCompression() != 0) file.setCompression(exr->getCompression());
  if (file.WTResolution(settings->getWidth(), settings->getHeight(), settings->getPixelAspect()))
    return fail(-3, "Error writing resolution.");
  CropRegion* crop = settings->getCropRegion();
  if (file.WTRenderRegion(crop)) return fail(-3, "Error writing render region info.");
  // Mode 2 needs a crop region with wholeImage set and bit 0x800 clear; with flags = 0x800 or a
  // null crop the mode is 0.
  file.setDataWindowMode(!(flags & 0x800) && crop && crop->wholeImage != 0 ? 2 : 0);
  if (file.WTTileInfo(settings->getTileWidth(), settings->getTileHeight(), settings->getVariableTileSize()))
    return fail(-3, "Error writing tile info.");
  if (file.WTChannelInfo(settings->getChannelList())) return fail(-4, "Error writing channel list.");
  if (file.WTCameraInfo(settings->getCamera())) return fail(-5, "Error writing camera information.");
  if (file.WTSceneInfo(settings->getSceneInfo())) return fail(-3, "Error writing scene info.");
  // Held in a local so that the pointer given to WTExtraAttributes stays valid during the call.
  const ZUtils::CharString extra = exr ? exr->getExtraAttributes() : ZUtils::CharString();
  if (file.WTExtraAttributes(extra.ptr())) return fail(-3, "Error writing extra attributes.");
  const ZUtils::RIAttributeList attributes = exr ? exr->getAttributes() : ZUtils::RIAttributeList();
  if (file.WTRIExtraAttributes(&attributes)) return fail(-3, "Error writing RI extra attributes.");
  if (auto* layers = static_cast<FrameBufferLayersInterface*>(writer->newInterface(kFrameBufferLayersId))) {
    ZUtils::CharString text;
    // A nonzero return or empty text merely leaves the layers out; only a failed write ends the
    // save.
    if (!layers->getLayersJson(text) && text.ptr() && *text.ptr() && file.WTZwk2LayersInfo(text.ptr()))
      return fail(-3, "Error writing Zwk2 layers info");
  }
  if (info) {
    const std::unique_ptr<ZUtils::ZorvInfoTable> table = info->getZorvInfo();
    if (file.WTZorvInfo(table.get())) {
      (void)file.Close();
      return fail(-6, "Error writing Zorv information.");
    }
  }
  // Without region data this step is skipped and the save can still succeed, with the attributes
  // alone written here.
  if (region) {
    // The library's own reason (a read-only folder, a full disk) stays below as the cause.
    if (ErrorCode e = file.WTRegion(region, -1, (flags & ZUtils::kWriteColourCorrections) ? 1 : 0, 0, nullptr))
      return ErrorCode(std::move(e), kWhere, -4, "Error writing render region to raw image file.");
  }
  // A failure on closing also fails the save, and its own error is kept as the cause.
  if (ErrorCode e = file.Close()) return ErrorCode(std::move(e), kWhere, -3, "Error closing image file.");
  return ErrorCode();
}
