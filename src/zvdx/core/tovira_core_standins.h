#pragma once
// STAND-INS: the least of the post-processing chain and of the overlay
// renderers that the core calls, until those subsystems exist. They keep
// the operations and members the core uses; the images they own are plain
// textures that nothing draws into yet. Replace this file (and
// tovira_core_standins.cpp) by the real headers when they land.
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/denoiser_mode.h"

namespace zvdx {

class CommandWrapper;
class Device;
class RasterPassContext;
struct FrameConstants;
struct PostProcessSettings;
struct ResolutionRequest;

// Stand-in of the post-processing chain: no denoiser besides its own, two
// half-float final images and a display image at the output size.
class PostProcess {
 public:
  explicit PostProcess(int creationFlag) : creationFlag(creationFlag) {}

  // `device` is device 0 (the stand-in creates its images on it).
  void init(Device* device, CommandWrapper* wrapper, RasterPassContext* context, int renderWidth,
            int renderHeight, int outputWidth, int outputHeight, int sizeLimit);
  // Renders at the requested render size; false when the images do not fit.
  bool createResources(const ResolutionRequest& request, int sizeLimit, int* renderWidth, int* renderHeight);
  void resize(int width, int height);
  void setInputs(ID3D12Resource* const* outputs, ID3D12Resource* denoiserTarget0,
                 ID3D12Resource* denoiserTarget1, ID3D12Resource* const* secondOutputs) {}
  void setSettings(const PostProcessSettings& settings) {}
  void process(int sampleCount, bool firstSample, const FrameConstants& constants, void* timing,
               double frameTime) {}
  void composeOutput(void* frameInfo, void* overlay, void* target, void* secondTarget) {}
  void finishFrame() {}
  // Its two own estimates for a request.
  void estimateMemory(const ResolutionRequest& request, uint64_t out[2]) const;

  bool usesVelocityBuffer() const { return false; }
  const DenoiserAvailability& availability() const { return available; }

  int creationFlag;
  DenoiserAvailability available;  // nothing besides the own denoiser on this machine
  int32_t denoiserMode = 1;
  int32_t firstAiSample = 10;
  uint64_t memoryEstimate = 0;
  ID3D12ResourcePtr autoExposureBuffer;  // device 0's, set by the core
  ID3D12ResourcePtr finalImages[2];      // R16G16B16A16_FLOAT, non-pixel-shader-resource state
  int32_t finalImageIndex = 0;
  ID3D12ResourcePtr displayImage;  // R8G8B8A8_UNORM (half floats with an HDR display)
  bool hdrDisplay = false;
  int32_t width = 0;  // output size of the images
  int32_t height = 0;
  int32_t viewportWidth = 0;
  int32_t viewportHeight = 0;

  // Creates the images at the output size; false when one does not fit.
  bool createImages(int outputWidth, int outputHeight);

 private:
  Device* m_device = nullptr;
};

// Stand-in of the raster gizmo renderer: its size and switches only.
class RasterGizmosRenderer {
 public:
  void init(CommandWrapper* wrapper, RasterPassContext* context, int width, int height) {
    this->width = width;
    this->height = height;
  }
  bool createBuffers(bool offline) {
    hasBuffers = true;
    return true;
  }
  int32_t width = 0;
  int32_t height = 0;
  bool suspended = false;
  bool hasBuffers = false;
  void* idTexture = nullptr;
  void* overlay = nullptr;
};

// Stand-in of the grid overlay: its viewport size only.
class GridOverlay {
 public:
  void init() { initialised = true; }
  int32_t width = 1280;
  int32_t height = 720;
  bool enabled = false;
  bool initialised = false;
};

// The NVIDIA driver version for device 0's adapter, 0 when it cannot be read
// (the vendor library is not on this machine).
uint32_t nvidiaDriverVersion();

}  // namespace zvdx
