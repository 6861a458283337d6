#pragma once
// DLSS ray reconstruction as post-processing holds it. The vendor runtime is
// not on this machine: `query` finds nothing, so the feature is never
// available and never initialised; the presets and their render sizes still
// answer, since the chain picks a preset before it asks.
#include <cstdint>

namespace zvdx {

class Device;
struct Texture;

class DlssFeature {
 public:
  static constexpr int kNoPreset = 100;
  static constexpr int kPresetCount = 6;
  // Output-to-render ratio of each preset (4 is not offered).
  static constexpr float kPresetRatios[kPresetCount] = {2.0f, 1.724f, 1.5f, 3.0f, 0.0f, 1.0f};

  DlssFeature() = default;
  virtual ~DlssFeature() = default;
  DlssFeature(const DlssFeature&) = delete;
  DlssFeature& operator=(const DlssFeature&) = delete;

  virtual void query(int outputWidth, int outputHeight);
  virtual bool isAvailable() const { return false; }
  virtual bool InitializeDLSSFeature() { return isAvailable(); }
  virtual void reset() { currentPreset = kNoPreset; }
  // The render size of the current preset; the output size without one.
  virtual void optimalRenderSize(int* width, int* height) const;
  virtual bool evaluate(Texture* color, Texture* velocity, Texture* depth, Texture* output,
                        Texture* diffuseAlbedo, Texture* specularAlbedo, Texture* normalsRoughness,
                        int frameIndex) {
    return false;
  }

  int32_t currentPreset = kNoPreset;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
};

}  // namespace zvdx
