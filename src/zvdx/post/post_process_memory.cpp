// What a configuration of the chain costs in device memory.
#include <cstdlib>

#include "zvdx/kernels/denoiser_kernels.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

void PostProcess::estimateMemory(const PostProcessConfig& config, int64_t* denoiserBytes,
                                 int64_t* postBytes) const {
  const int64_t w = config.outputWidth, h = config.outputHeight;
  const int64_t c = w * h;
  const DenoiserMode m = config.denoiserMode;

  int64_t denoise = 0;
  if (!config.noDenoiser) {
    int renderW = config.renderWidth, renderH = config.renderHeight;
    if (m == OPTIX || m == COMBINED || m == INTEL || m == COMBINED_INTEL || m == COMBINED_DLSS) {
      const bool upscale =
          (w == 2 * int64_t(config.renderWidth) || w == 2 * int64_t(config.renderWidth) + 1) && m == OPTIX &&
          !config.offline;
      if (upscale) optixA->inputSizeForOutput(int(w), int(h), &renderW, &renderH);
      denoise += 16 * c;
      if (config.offline && config.offlineTemporal) denoise += 8 * c;
      const CudaDenoiser& main = isIntelMode(m) ? static_cast<const CudaDenoiser&>(*intel) : *optixA;
      denoise += main.estimateMemory(upscale, renderW, renderH, false);
      if (nvidia && (!config.offline || config.offlineTemporal))
        denoise += optixB->estimateMemory(upscale, renderW, renderH, true);
    }
    if (usesOwnDenoiserOutputs(m)) denoise += 128 * int64_t(renderW) * renderH;
    // A job's feature fit: six float4 coefficient targets per render pixel.
    if (usesOwnDenoiserOutputs(m) && config.offline)
      denoise += 16 * kernels::kDenoiserFitTargets * int64_t(renderW) * renderH;
  }

  const bool hdr = settings.hdrOn && !config.offline;
  int64_t post = 8 * c + c * (hdr ? 8 : 4) + ((h + 23) / 24) * ((w + 23) / 24) * 8 + 16 * c + c / 8;
  const std::vector<TextureSize> levels = bloomChain(int(w), int(h));
  for (size_t i = 0; i < levels.size(); ++i)
    post += int64_t(levels[i].width) * levels[i].height * (i == 0 ? 8 : 16);

  if (denoiserBytes) *denoiserBytes = denoise;
  if (postBytes) *postBytes = post;
}

}  // namespace zvdx
