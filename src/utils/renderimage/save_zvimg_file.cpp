// The save sequence of a `.zvimg` file, as the render-image road of the image writer runs it.
#include <utility>

#include "utils/imagefile/default_image_writer.h"
#include "utils/core/p_variable_buf_stream.h"
#include "utils/renderimage/ri_file.h"
#include "utils/renderimage/ri_file_mt.h"

using ZUtils::ErrorCode;

ErrorCode SaveZVIMGFile(const char* path, PluginBase* writer, ZUtils::ZorvInfoInterface* info,
                        bool applyColorCorrections, PStream* stream) {
  static constexpr const char* kWhere = "SaveZVIMGFile";
  auto* settings =
      writer ? static_cast<ZUtils::RawImageSettingsInterface*>(writer->newInterface(EXT_RAW_IMAGE_SETTINGS))
             : nullptr;
  if (!settings) return ErrorCode(kWhere, -3, "No raw image settings.");
  auto* exr = static_cast<ZUtils::ExrSettingsInterface*>(writer->newInterface(EXT_EXRSETTINGS));
  RIFileMT file(nullptr, 0);
  if (applyColorCorrections)
    (void)file.setColorCorrections(1, settings->getColourCorrectionCount(), settings->getColourCorrections());
  ZUtils::RenderRegionData* region = settings->getRegionData();
  file.halfResolution = region && (region->regionFlags & 2) ? 1 : 0;
  if (file.Create(path, stream))
    return ErrorCode(kWhere, -3, "Error creating image file \"%s\".", path ? path : "");

  const ZUtils::CharString extra = exr ? exr->getExtraAttributes() : ZUtils::CharString();
  struct Step {
    int code;
    const char* message;
  };
  auto fail = [&](const Step& s) { return ErrorCode(kWhere, s.code, "%s", s.message); };
  if (file.WriteHeader(settings->getBitsPerChannel())) return fail({-3, "Error writing header."});
  if (file.WTResolution(settings->getWidth(), settings->getHeight(), settings->getPixelAspect()))
    return fail({-3, "Error writing resolution."});
  if (file.WTRenderRegion(settings->getCropRegion())) return fail({-3, "Error writing render region info."});
  if (file.WTTileInfo(settings->getTileWidth(), settings->getTileHeight(), settings->getVariableTileSize()))
    return fail({-3, "Error writing tile info."});
  if (file.WTChannelInfo(settings->getChannelList())) return fail({-4, "Error writing channel list."});
  if (file.WTCameraInfo(settings->getCamera())) return fail({-5, "Error writing camera information."});
  if (file.WTSceneInfo(settings->getSceneInfo())) return fail({-3, "Error writing scene info."});
  if (file.WTExtraAttributes(extra.ptr())) return fail({-3, "Error writing extra attributes."});
  if (region && file.WTRegionMT(region, 0, applyColorCorrections ? 1 : 0, 0, nullptr))
    return fail({-4, "Error writing render region to raw image file."});

  // The frame buffer's own colour corrections; a failure here costs only that tag.
  if (auto* layers = static_cast<FrameBufferLayersInterface*>(writer->newInterface(kFrameBufferLayersId))) {
    PVariableBufStream corrections(1024, 0.0f);
    (void)corrections.Open();
    if (!layers->writeColorCorrections(&corrections))
      (void)file.WTColorCorrectionsZwk2(corrections.getBuffer() ? corrections.getBuffer() : "",
                                        int32_t(corrections.GetSize()));
  }
  if (info) {
    const std::unique_ptr<ZUtils::ZorvInfoTable> table = info->getZorvInfo();
    if (file.WTZorvInfo(table.get())) {
      (void)file.Close();
      return fail({-6, "Error writing Zorv information."});
    }
  }
  // The last buffer and the tag index go out here.
  if (ErrorCode e = file.Close()) return ErrorCode(std::move(e), kWhere, -3, "Error closing image file.");
  return ErrorCode();
}
