// What a configuration of the chain costs in device memory.
#include <cstdlib>

#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/interactive_denoiser.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

// Works out the cost of a configuration without allocating anything: the denoisers report their
// own needs, and the target list is walked for its sizes. Either result pointer may be null.
void PostProcess::estimateMemory(const PostProcessConfig& config, int64_t* denoiserBytes,
                                 int64_t* postBytes) const {
  const int64_t w = config.outputWidth, h = config.outputHeight;
  const DenoiserMode m = config.denoiserMode;
  const bool aiMode = m == OPTIX || m == COMBINED || m == INTEL || m == COMBINED_INTEL || m == COMBINED_DLSS;

  int64_t denoise = 0, post = 0;
  int renderW = config.renderWidth, renderH = config.renderHeight;
  if (!config.noDenoiser) {
    if (aiMode) {
      // Both 1920 and 1921 count as twice a render width of 960, so an odd output width still
      // upscales.
      const bool upscale =
          (w == 2 * int64_t(config.renderWidth) || w == 2 * int64_t(config.renderWidth) + 1) && m == OPTIX &&
          !config.offline;
      // Replaces the render size for everything counted below, the targets included, so it has to
      // come first.
      if (upscale) optixA->inputSizeForOutput(int(w), int(h), &renderW, &renderH);
      const CudaDenoiser& main = isIntelMode(m) ? static_cast<const CudaDenoiser&>(*intel) : *optixA;
      denoise += main.estimateMemory(upscale, renderW, renderH, false);
      // The temporal instance is counted on top of the main one; a job needs offlineTemporal for
      // it.
      if (nvidia && (!config.offline || config.offlineTemporal))
        denoise += optixB->estimateMemory(upscale, renderW, renderH, true);
    }
    // The own denoiser's instances, as createResources makes them (the
    // feature fit for jobs only, the checkerboard instance outside jobs).
    if (usesOwnDenoiserOutputs(m))
      denoise += InteractiveDenoiser::bytes(false, config.offline, !config.offline, renderW, renderH) +
                 (config.offline ? 0 : InteractiveDenoiser::bytes(true, false, true, renderW, renderH));
  }

  // The chain's targets, as createTextures makes them.
  TargetSizes sizes;
  sizes.width = int(w), sizes.height = int(h);
  sizes.renderWidth = renderW, sizes.renderHeight = renderH;
  sizes.aiOutputs = aiMode && !config.noDenoiser;
  sizes.secondAiOutput = nvidia;
  sizes.temporalReference = config.offline && config.offlineTemporal;
  sizes.dlss = isDlssMode(m) && !config.offline && dlss && dlss->isAvailable();
  // HDR comes from the current settings and not from config, so the same configuration can give
  // another estimate after HDR is switched.
  sizes.hdr = settings.hdrOn && !config.offline;
  for (const Target& t : targets(nullptr, sizes)) (t.forTheDenoiser ? denoise : post) += t.bytes();

  if (denoiserBytes) *denoiserBytes = denoise;
  if (postBytes) *postBytes = post;
}

}  // namespace zvdx
