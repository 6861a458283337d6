#pragma once
// DLSS ray reconstruction: initialises the vendor's neural graphics runtime on
// the main device, reports whether DLSS is offered, asks for each preset's
// optimal render size, creates the feature for the preset post-processing
// chose and evaluates it once per DLSS frame (denoising and upscaling in one).
#include <cstdint>

#include "platform/nvidia/ngx.h"

namespace zvdx {

class Device;
struct Texture;

// The output-to-render ratio of a preset; 1 for 4, 5 and any unknown one.
float upscaleFactorForDlssPreset(int preset);

// The id the runtime is initialised with, process-wide: a setting of the
// application, which hands it in before it builds a core. Our own id until
// then.
void setDlssApplicationId(unsigned long long id);
unsigned long long dlssApplicationId();

class DlssFeature {
 public:
  static constexpr int kNoPreset = 100;
  static constexpr int kPresetCount = 6;
  // Output-to-render ratio of each preset, as the chain picks presets by
  // (4 is never picked).
  static constexpr float kPresetRatios[kPresetCount] = {2.0f, 1.724f, 1.5f, 3.0f, 0.0f, 1.0f};
  // Our application id, the default of the application's setting.
  static constexpr unsigned long long kDefaultApplicationId = 0x536f6c76616eULL;

  DlssFeature() = default;
  virtual ~DlssFeature();
  DlssFeature(const DlssFeature&) = delete;
  DlssFeature& operator=(const DlssFeature&) = delete;

  // The main device to initialise on; the chain hands it in before `query`.
  void setDevice(Device* main) { device = main; }
  virtual void query(int outputWidth, int outputHeight);
  virtual bool isAvailable() const { return available; }
  virtual bool InitializeDLSSFeature();
  virtual void reset();
  void releaseFeatures();
  // The render size of the current preset; the output size without one.
  virtual void optimalRenderSize(int* width, int* height) const;
  virtual bool evaluate(Texture* color, Texture* velocity, Texture* depth, Texture* output, Texture* diffuseAlbedo,
                        Texture* specularAlbedo, Texture* normalsRoughness, int frameIndex);

  int32_t currentPreset = kNoPreset;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t optimalWidths[kPresetCount] = {};
  int32_t optimalHeights[kPresetCount] = {};
  ngx::Runtime runtime = ngx::shippedRuntime();
  Device* device = nullptr;
  bool initialised = false;
  bool parametersOwned = false;
  NVSDK_NGX_Parameter* parameters = nullptr;
  NVSDK_NGX_Handle* features[kPresetCount] = {};
  bool available = false;

 private:
  void initialise();
  void shutdown();
  const wchar_t* info(NVSDK_NGX_Result r) const { return runtime.resultText ? runtime.resultText(r) : L""; }
};

}  // namespace zvdx
