// STAND-INS until post-processing, the overlays, the frame loop and the DXR
// pipeline exist (see tovira_core_standins.h).
#include "zvdx/core/tovira_core_standins.h"

#include "zvdx/core/tovira_core.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {

void PostProcess::init(Device* device, CommandWrapper*, RasterPassContext*, int, int, int outputWidth,
                       int outputHeight, int) {
  m_device = device;
  createImages(outputWidth, outputHeight);
}

bool PostProcess::createImages(int outputWidth, int outputHeight) {
  for (ID3D12ResourcePtr& image : finalImages) image = nullptr;
  displayImage = nullptr;
  width = outputWidth;
  height = outputHeight;
  if (!m_device || outputWidth <= 0 || outputHeight <= 0) return false;
  const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                      D3D12_MEMORY_POOL_UNKNOWN, m_device->nodeMask, m_device->nodeMask};
  const auto image = [&](DXGI_FORMAT format) {
    return createTexture2D(*m_device, outputWidth, outputHeight, format,
                           D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                           D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, heap, 1);
  };
  finalImages[0] = image(DXGI_FORMAT_R16G16B16A16_FLOAT);
  finalImages[1] = image(DXGI_FORMAT_R16G16B16A16_FLOAT);
  displayImage = image(hdrDisplay ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM);
  memoryEstimate = uint64_t(outputWidth) * uint64_t(outputHeight) * (8 + 8 + (hdrDisplay ? 8 : 4));
  return finalImages[0] && finalImages[1] && displayImage;
}

bool PostProcess::createResources(const ResolutionRequest& request, int, int* renderWidth,
                                  int* renderHeight) {
  *renderWidth = request.renderWidth;
  *renderHeight = request.renderHeight;
  return createImages(request.outputWidth, request.outputHeight);
}

void PostProcess::resize(int, int) {}

void PostProcess::estimateMemory(const ResolutionRequest& request, uint64_t out[2]) const {
  out[0] = uint64_t(uint32_t(request.outputWidth)) * uint64_t(uint32_t(request.outputHeight)) * 20;
  out[1] = 0;
}

uint32_t nvidiaDriverVersion() { return 0; }

void ToviraCore::releaseOutputsForCopy(bool) {}
void ToviraCore::acquireOutputsAfterCopy(bool) {}

}  // namespace zvdx
