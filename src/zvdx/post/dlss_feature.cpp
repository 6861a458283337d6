#include "zvdx/post/dlss_feature.h"

namespace zvdx {

void DlssFeature::query(int width, int height) {
  outputWidth = width;
  outputHeight = height;
}

void DlssFeature::optimalRenderSize(int* width, int* height) const {
  if (currentPreset < 0 || currentPreset >= kPresetCount || kPresetRatios[currentPreset] <= 0.0f) {
    *width = outputWidth;
    *height = outputHeight;
    return;
  }
  const float r = kPresetRatios[currentPreset];
  *width = int(float(outputWidth) / r + 0.5f);
  *height = int(float(outputHeight) / r + 0.5f);
}

}  // namespace zvdx
