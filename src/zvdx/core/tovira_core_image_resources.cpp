// The image resources the renderer options name: the background image and
// the colour look-up table, and the size rule of the environment's
// importance map.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "utils/core/paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/device.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/color_lut.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

// The image is decoded on the manager's workers; the core waits for it so
// that a file that cannot be read is reported at once. An image that failed
// to decode gives the empty handle.
TextureHandle ToviraCore::loadCoreImage(TextureManager* manager, const char* path, bool gamma) {
  // Without a manager the result is the same empty handle a failed decode gives, so
  // loadBackgroundImage, which passes null when there is no scene, ends with its load error text.
  if (!manager || !path || !path[0]) return {};
  TextureLoadOptions options;
  options.noMipMaps = true;
  options.colorSpace = gamma ? 1 : 0;
  options.gamma = 1.0f;
  TextureHandle handle = manager->getTextureFromFile(path, nullptr, options);
  manager->waitForTextureLoads(false, nullptr, nullptr);
  int32_t width = 0, height = 0;
  // A size of zero is how a failed decode shows itself, which holds only once the wait above is
  // over.
  if (!manager->textureSize(handle.index, width, height) || width == 0 || height == 0) return {};
  return handle;
}

namespace {

// A null pointer counts as an empty string, because strcmp must not be given null.
bool sameText(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  const char* x = a.ptr() ? a.ptr() : "";
  const char* y = b.ptr() ? b.ptr() : "";
  return std::strcmp(x, y) == 0;
}

}  // namespace

int32_t ToviraCore::backgroundNeedsGamma(const char* path) {
  // The comparison ignores case, so "sky.EXR" gives 0 just as "sky.exr" does. A path without an
  // extension gives 1, like "sky.png".
  const ZUtils::CharString ext = ZUtils::getFileExtension(path);
  const char* e = ext.ptr();
  return e && (strcasecmp(e, "exr") == 0 || strcasecmp(e, "hdr") == 0) ? 0 : 1;
}

int32_t ToviraCore::envImportanceMapSize(int32_t width, int32_t height) {
  // The longer side decides, up to the cap: 1024 by 512 gives 1024, 8192 by 4096 gives 2048.
  return std::min(std::max(width, height), 2048);
}

void ToviraCore::loadBackgroundImage() {
  // Frames still running on a device may read the old texture, so the wait has to come before it
  // is released or replaced.
  waitForAllDevices();
  RendererOptionsImpl& o = *rendererOptions;
  const ZUtils::CharString path = o.bg_image_path->value.stringValue();
  if (path.isEmpty()) {
    backgroundTexture.release();
    // An index of -1 stands for no background image; the failed load below sets it too.
    renderConstants.bgTextureIndex = -1;
    o.bg_image_path_error->setValue(Variant(ZUtils::CharString("")));
    return;
  }
  const int32_t gamma = backgroundNeedsGamma(path.ptr());
  renderConstants.bgNeedsGamma = uint32_t(gamma);
  backgroundTexture = loadCoreImage(scene ? scene->textureManager : nullptr, path.ptr(), gamma != 0);
  if (backgroundTexture.empty()) {
    renderConstants.bgTextureIndex = -1;
    o.bg_image_path_error->setValue(Variant(ZUtils::CharString("Error loading background image !")));
  } else {
    renderConstants.bgTextureIndex = backgroundTexture.index;
    o.bg_image_path_error->setValue(Variant(ZUtils::CharString("")));
  }
}

void ToviraCore::reloadLut() {
  if (!scene) return;
  PostProcessOptionsImpl& o = *postProcessOptions;
  const ZUtils::CharString path = o.lut_path->value.stringValue();
  const int32_t colorSpace = o.lut_colorspace->value.intValue();
  // Both values are stored before the load is tried, so a file that failed is not read again on
  // each call. A file edited under the same path is not picked up either, until the path or colour
  // space changes.
  if (sameText(path, lutPath) && colorSpace == lutColorSpace) return;

  waitForAllDevices();
  lutPath = path;
  lutColorSpace = colorSpace;
  if (path.isEmpty()) {
    o.lut_path_error->setValue(Variant(ZUtils::CharString("")));
    // Size 0 marks the absence of a table; an empty path and a failed load both end in this state.
    frameConstants.lutSize = 0;
    scene->clearLutEntries();
  } else {
    ColorLut lut;
    if (lut.load(path.ptr(), colorSpace)) {
      frameConstants.lutIs3d = lut.is3D ? 1 : 0;
      frameConstants.lutSize = lut.size;
      for (int i = 0; i < 3; ++i) {
        frameConstants.lutDomainMin[i] = lut.domainMin[i];
        frameConstants.lutDomainScale[i] = lut.domainScale[i];
      }
      frameConstants.lutDomainMin[3] = 1.0f;
      frameConstants.lutDomainScale[3] = 1.0f;
      // The scene's table counts single components, three for each entry, while the device buffers
      // below count whole entries of 12 bytes.
      scene->lutEntries.setCount(lut.entries.count * 3, true);
      std::memcpy(scene->lutEntries.items, lut.entries.items, size_t(lut.entries.count) * sizeof(ColorLut::Entry));
      const int32_t count = lut.entries.count;
      for (int32_t d = 0; d < scene->devices.count && d < scene->deviceData.count; ++d)
        scene->devices[d]->createBufferWithData(scene->deviceData[d].buffers.lutData, scene->lutEntries.items,
                                                count, 12, ZUtils::CharString("LUT data"), "");
      o.lut_path_error->setValue(Variant(ZUtils::CharString("")));
    } else {
      o.lut_path_error->setValue(Variant(ZUtils::CharString("Error loading LUT !")));
      frameConstants.lutSize = 0;
      scene->clearLutEntries();
    }
  }
  // The fixed slots view the LUT buffer that was just replaced.
  bool heaps = false;
  for (const SceneDescriptorHeap::DeviceHeaps& h : scene->descriptorHeaps.perDevice)
    heaps = heaps || bool(h.heap);
  // This also runs after an empty path or a failed load, and is skipped while no device has a heap
  // to rewrite.
  if (heaps) scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
  updateMemoryStats(0);
}

}  // namespace zvdx
