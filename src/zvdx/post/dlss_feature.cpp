/*
 * Drives DLSS ray reconstruction through the NGX runtime. A query starts NGX and tests support,
 * then a preset must be chosen before InitializeDLSSFeature asks for the render size and creates
 * the feature, and evaluate runs that feature once per frame. All steps pass their values through
 * one shared parameter object, which exists only while NGX is initialised. Features are released
 * before NGX shuts down, since releasing does nothing once the initialised flag is cleared.
 */
#include "zvdx/post/dlss_feature.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/win32/win32_debug.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/halton_jitter.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/texture.h"

namespace zvdx {

namespace {

// The user's temporary folder, at most 260 characters.
std::wstring temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty variable gives /tmp. The bytes are widened one by one below, which keeps
  // ASCII paths intact.
  std::string path = tmp && *tmp ? tmp : "/tmp";
  if (path.size() > 260) path.resize(260);
  return std::wstring(path.begin(), path.end());
}

std::atomic<unsigned long long> applicationIdSetting{DlssFeature::kDefaultApplicationId};

}  // namespace

// Relaxed order is enough because no other data is published with the id. The value is read when
// NGX starts, so a change does not affect a running session.
void setDlssApplicationId(unsigned long long id) { applicationIdSetting.store(id, std::memory_order_relaxed); }

unsigned long long dlssApplicationId() { return applicationIdSetting.load(std::memory_order_relaxed); }

// A preset outside 0 to 3 gives 1, meaning no upscaling.
float upscaleFactorForDlssPreset(int preset) {
  switch (preset) {
    case 0: return 2.0f;
    case 1: return 1.724f;
    case 2: return 1.5f;
    case 3: return 3.0f;
    default: return 1.0f;
  }
}

DlssFeature::~DlssFeature() {
  if (initialised) {
    releaseFeatures();
    shutdown();
  }
  // With NGX already down, the release inside reset returns at once and only the sizes and preset
  // are cleared.
  reset();
}

// Leaves NGX running and drops what depends on the output size. The preset is cleared too, so
// evaluate refuses to run until one is chosen and its feature is created.
void DlssFeature::reset() {
  releaseFeatures();
  outputWidth = outputHeight = 0;
  for (int p = 0; p < kPresetCount; ++p) optimalWidths[p] = optimalHeights[p] = 0;
  currentPreset = kNoPreset;
}

void DlssFeature::shutdown() {
  // Only a parameter object obtained from getCapabilityParameters is destroyed here; the one from
  // getParameters belongs to the runtime.
  if (parametersOwned && parameters) runtime.destroyParameters(parameters);
  parameters = nullptr;
  parametersOwned = false;
  runtime.shutdown(device ? device->device.get() : nullptr);
  initialised = false;
}

void DlssFeature::releaseFeatures() {
  if (!initialised) return;
  // The GPU may still be executing an evaluation that uses a feature, so the queue is drained
  // before any handle is released.
  if (device && device->directWrapper) device->directWrapper->waitForIdle();
  for (NVSDK_NGX_Handle*& f : features) {
    if (!f) continue;
    const NVSDK_NGX_Result r = runtime.releaseFeature(f);
    if (NVSDK_NGX_FAILED(r))
      ::logError("Failed to NVSDK_NGX_D3D12_ReleaseFeature, code = 0x%08x, info: %ls", r, info(r));
    f = nullptr;
  }
}

// Does nothing when NGX already runs. Each failure leaves the initialised flag false, so callers
// test that flag and a later call tries again.
void DlssFeature::initialise() {
  if (initialised) return;
  const std::wstring folder = temporaryFolder();
  const NVSDK_NGX_Result r =
      runtime.init(dlssApplicationId(), folder.c_str(), device ? device->device.get() : nullptr, nullptr,
                   NVSDK_NGX_Version_API);
  if (NVSDK_NGX_FAILED(r)) {
    // Hardware without NGX support is an expected case and gets a warning; other failures are
    // logged as errors.
    if (r == NVSDK_NGX_Result_FAIL_FeatureNotSupported || r == NVSDK_NGX_Result_FAIL_PlatformError)
      ::logWarning("NVIDIA NGX not available on this hardware/platform., code = 0x%08x, info: %ls", r, info(r));
    else
      ::logError("Failed to initialize NGX, error code = 0x%08x, info: %ls", r, info(r));
    return;
  }
  // Set before the parameters are fetched, so that the failure paths below can use the normal
  // release and shutdown.
  initialised = true;
  NVSDK_NGX_Result p = runtime.getCapabilityParameters(&parameters);
  parametersOwned = NVSDK_NGX_SUCCEED(p) && parameters;
  // An outdated driver lacks the capability call, so the older one is tried, and ownership is
  // dropped with it.
  if (p == NVSDK_NGX_Result_FAIL_OutOfDate) {
    p = runtime.getParameters(&parameters);
    parametersOwned = false;
  }
  if (NVSDK_NGX_FAILED(p) || !parameters) {
    parameters = nullptr;
    ::logError("NVSDK_NGX_D3D12_GetParameters failed, code = 0x%08x, info: %ls", p, info(p));
    releaseFeatures();
    shutdown();
    return;
  }
  int needsUpdate = 0;
  unsigned major = 0, minor = 0;
  // The chain stops at the first value the driver does not report, leaving the later ones at 0. A
  // missing report alone does not disable DLSS.
  const bool reported =
      NVSDK_NGX_SUCCEED(parameters->Get("SuperSamplingDenoising.NeedsUpdatedDriver", &needsUpdate)) &&
      NVSDK_NGX_SUCCEED(parameters->Get("SuperSamplingDenoising.MinDriverVersionMajor", &major)) &&
      NVSDK_NGX_SUCCEED(parameters->Get("SuperSamplingDenoising.MinDriverVersionMinor", &minor));
  if (!reported) ::logDebug("NVIDIA DLSS Minimum driver version was not reported.");
  if (needsUpdate) {
    ::logWarning("NVIDIA DLSS cannot be loaded due to outdated driver. Minimum Driver Version required : %u.%u",
               major, minor);
    releaseFeatures();
    shutdown();
    return;
  }
  ::logDebug("NVIDIA DLSS Minimum driver version was reported as : %u.%u", major, minor);
}

// Resets first, so features made for the old output size are released while NGX still runs. An NGX
// session that is already up is reused.
void DlssFeature::query(int width, int height) {
  reset();
  outputWidth = width;
  outputHeight = height;
  initialise();
  if (!initialised) return;
  int value = 0;
  const NVSDK_NGX_Result r = parameters->Get("SuperSampling.Available", &value);
  available = NVSDK_NGX_SUCCEED(r) && value != 0;
  if (!available) {
    ::logWarning("NVIDIA DLSS not available on this hardware/platform., result = 0x%08x, info: %ls", r, info(r));
    releaseFeatures();
    shutdown();
  }
}

bool DlssFeature::InitializeDLSSFeature() {
  if (!initialised) {
    ::logError("Attempt to InitializeDLSSFeature without NGX being initialized.");
    return false;
  }
  const int p = currentPreset;
  if (p < 0 || p >= kPresetCount) return false;
  // The output size is the starting value, so when the settings query fails optimalRenderSize
  // still returns a usable size.
  optimalWidths[p] = outputWidth;
  optimalHeights[p] = outputHeight;
  void* callback = nullptr;
  if (NVSDK_NGX_FAILED(parameters->Get("DLSSDOptimalSettingsCallback", &callback)) || !callback) {
    ::logError("Querying Optimal Settings failed! code = 0x%08x, info: %ls", NVSDK_NGX_Result_FAIL_OutOfDate,
             info(NVSDK_NGX_Result_FAIL_OutOfDate));
  } else {
    parameters->Set("Width", unsigned(outputWidth));
    parameters->Set("Height", unsigned(outputHeight));
    parameters->Set("PerfQualityValue", p);
    parameters->Set("RTXValue", 0);
    const NVSDK_NGX_Result r = reinterpret_cast<PFN_NVSDK_NGX_OptimalSettingsCallback>(callback)(parameters);
    unsigned w = 0, h = 0;
    if (NVSDK_NGX_FAILED(r)) {
      ::logError("Querying Optimal Settings failed! code = 0x%08x, info: %ls", r, info(r));
    } else if (parameters->Get("OutWidth", &w), parameters->Get("OutHeight", &h), w != 0 || h != 0) {
      optimalWidths[p] = int32_t(w);
      optimalHeights[p] = int32_t(h);
      parameters->Set("CreationNodeMask", 1u);
      parameters->Set("VisibilityNodeMask", 1u);
      // Width and Height change meaning here: the settings query took the output size in them,
      // while creation takes the render size there and the output size in OutWidth and OutHeight.
      // For a 3840 x 2160 output and a reported 1920 x 1080, Width becomes 1920 and OutWidth 3840.
      parameters->Set("Width", w);
      parameters->Set("Height", h);
      parameters->Set("OutWidth", unsigned(outputWidth));
      parameters->Set("OutHeight", unsigned(outputHeight));
      parameters->Set("PerfQualityValue", p);
      parameters->Set("DLSS.Feature.Create.Flags", 67);
      parameters->Set("DLSS.Enable.Output.Subrects", 0);
      parameters->Set("DLSS.Denoise.Mode", 1);
      parameters->Set("DLSS.Roughness.Mode", 1);
      parameters->Set("DLSS.Use.HW.Depth", 0);
      ID3D12GraphicsCommandList* list =
          device && device->directWrapper ? device->directWrapper->commandList.get() : nullptr;
      win32::OutputDebugString("===== BEGIN DLSS D3D WARNING SPAM =====\n");
      // Creation records into the direct command list, so the list has to be open for recording.
      const NVSDK_NGX_Result c = runtime.createFeature(list, NVSDK_NGX_Feature_RayReconstruction, parameters,
                                                       &features[p]);
      win32::OutputDebugString("=====  END DLSS D3D WARNING SPAM  =====\n");
      if (NVSDK_NGX_FAILED(c)) {
        features[p] = nullptr;
        ::logError("Failed to create DLSS Features = 0x%08x, info: %ls", c, info(c));
      }
    }
  }
  for (NVSDK_NGX_Handle* f : features)
    if (f) return true;
  return false;
}

// Falls back to the output size, which means no upscaling, when no preset is chosen or either
// stored side is 0.
void DlssFeature::optimalRenderSize(int* width, int* height) const {
  const bool known = currentPreset >= 0 && currentPreset < kPresetCount && optimalWidths[currentPreset] > 0 &&
                     optimalHeights[currentPreset] > 0;
  *width = known ? optimalWidths[currentPreset] : outputWidth;
  *height = known ? optimalHeights[currentPreset] : outputHeight;
}

bool DlssFeature::evaluate(Texture* color, Texture* velocity, Texture* depth, Texture* output, Texture* diffuseAlbedo,
                           Texture* specularAlbedo, Texture* normalsRoughness, int frameIndex) {
  if (!initialised || currentPreset < 0 || currentPreset >= kPresetCount || !features[currentPreset]) return false;
  CommandWrapper* w = device ? device->directWrapper : nullptr;
  // Records a barrier only when the tracked state differs, then updates the tracked state so the
  // next user of the texture starts from the right one. Null textures are skipped.
  auto to = [w](Texture* t, D3D12_RESOURCE_STATES state) {
    if (!w || !t || !t->resource || t->state == state) return;
    w->transition(t->resource.get(), t->state, state);
    t->state = state;
  };
  for (Texture* t : {color, velocity, depth, diffuseAlbedo, specularAlbedo, normalsRoughness})
    to(t, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // The output comes after the inputs because it is written through unordered access, whereas they
  // are only read.
  to(output, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  auto resourceOf = [](Texture* t) -> void* { return t ? t->resource.get() : nullptr; };
  parameters->Set("Color", resourceOf(color));
  parameters->Set("Output", resourceOf(output));
  parameters->Set("Depth", resourceOf(depth));
  parameters->Set("MotionVectors", resourceOf(velocity));
  parameters->Set("DLSS.Input.DiffuseAlbedo", resourceOf(diffuseAlbedo));
  parameters->Set("DLSS.Input.SpecularAlbedo", resourceOf(specularAlbedo));
  parameters->Set("GBuffer.Normals", resourceOf(normalsRoughness));
  // Roughness has no texture of its own, as it arrives packed with the normals.
  parameters->Set("GBuffer.Roughness", static_cast<void*>(nullptr));
  float jitter[2];
  haltonJitter(jitter, frameIndex, true);  // negated, as the inputs were jittered
  parameters->Set("Jitter.Offset.X", jitter[0]);
  parameters->Set("Jitter.Offset.Y", jitter[1]);
  // The size found at creation limits reading to the rendered part of the inputs.
  parameters->Set("DLSS.Render.Subrect.Dimensions.Width", unsigned(optimalWidths[currentPreset]));
  parameters->Set("DLSS.Render.Subrect.Dimensions.Height", unsigned(optimalHeights[currentPreset]));
  // Frame 0 discards the accumulated history, so a restarted sequence does not blend with older
  // images.
  parameters->Set("Reset", frameIndex == 0 ? 1 : 0);
  parameters->Set("MV.Scale.X", 1.0f);
  parameters->Set("MV.Scale.Y", 1.0f);
  parameters->Set("DLSS.Pre.Exposure", 1.0f);
  parameters->Set("DLSS.Exposure.Scale", 1.0f);
  // This only records work into the command list; the result is in the output once that list has
  // executed.
  const NVSDK_NGX_Result r = runtime.evaluateFeature(w ? w->commandList.get() : nullptr, features[currentPreset],
                                                     parameters);
  if (NVSDK_NGX_FAILED(r)) {
    ::logError("Failed to NVSDK_NGX_D3D12_EvaluateFeature for DLSS, code = 0x%08x, info: %ls", r, info(r));
    return false;
  }
  return true;
}

}  // namespace zvdx
