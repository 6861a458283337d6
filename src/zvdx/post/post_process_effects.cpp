// The chain's stages between denoising and the composite: the denoise
// resolve, motion blur, temporal antialiasing (or the plain copy) and bloom.
#include <algorithm>
#include <cstring>

#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/post_effect_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/records/post_effect_constants.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

namespace {

// Carries the frame from the denoisers to the composite. resolveAndTemporalAA merges the denoised
// and raw inputs into one image, blurs it by motion if asked, and leaves it in the current slot of
// texTAAOutput, where bloom then picks it up. The resolve and the antialiasing read the other slot
// as history. Motion blur borrows texBloomUpscale[0] as its target and bloom overwrites that
// texture later, so the blurred image has to reach the slot before bloom runs. The init methods
// must have built the pipelines before the stages draw.
void setViewport(RasterPass& pass, int w, int h) {
  pass.viewport = {0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f};
  pass.scissor = {0, 0, w, h};
}

// Rebinds the whole pass for one draw. A missing texture becomes a null entry, which keeps the
// others at their shader slots, so the list has to follow the order and the count the pass was
// created with.
void drawQuad(RasterPass& pass, std::initializer_list<Texture*> textures, Texture& target) {
  pass.textures.setCount(0);
  for (Texture* t : textures) pass.textures.append(t && t->resource ? t : nullptr);
  pass.renderTargets.setCount(0);
  pass.renderTargets.append(&target);
  drawFullScreenQuad(pass);
}

}  // namespace

// SOLVANE is interactive throughout; the two combined modes are so only for the early samples.
// With ai_first_sample at 4, a sampleCount of 4 still counts as interactive (3 < 4), while 5 does
// not (4 < 4 fails). Other modes give false.
bool PostProcess::interactiveDenoiserActive() const {
  if (denoiserMode == SOLVANE) return true;
  return (denoiserMode == COMBINED || denoiserMode == COMBINED_INTEL) && sampleCount - 1 < settings.ai_first_sample;
}

namespace {

// A pass over the quad with the samplers every stage binds: point (s0) and
// bilinear (s1), both clamped.
RasterPass quadPass(RasterPassContext& c, RasterMesh& quad, const void* blob, size_t bytes, DXGI_FORMAT target,
                    int textures, int constants) {
  RasterPassDesc desc;
  desc.renderTargetFormats.append(target);
  desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.textureCount = textures;
  // Counted in 32-bit values, which is why callers pass the size of their constants struct divided
  // by 4.
  desc.rootConstantCount = constants;
  desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
  return c.createGraphicsPass(blob, bytes, &kernels::kRasterPassVertexBlob, sizeof kernels::kRasterPassVertexBlob,
                              &quad.vertexBufferView, &quad.indexBufferView, desc);
}

}  // namespace

// Pipelines are created once, but the viewports are set on each call, so this has to be called
// again after the output size changes.
void PostProcess::initResolvePasses() {
  constexpr DXGI_FORMAT kHalf4 = DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (!resolvePass.pipelineState)
    resolvePass = quadPass(*rasterContext, quad, &kernels::kPostResolveBlob, sizeof kernels::kPostResolveBlob, kHalf4,
                           10, int(sizeof(ResolveConstants) / 4));
  if (!taaPass.pipelineState)
    taaPass = quadPass(*rasterContext, quad, &kernels::kPostTemporalAABlob, sizeof kernels::kPostTemporalAABlob,
                       kHalf4, 4, int(sizeof(TemporalAAConstants) / 4));
  setViewport(resolvePass, outputWidth, outputHeight);
  setViewport(taaPass, outputWidth, outputHeight);
}

// Sets no viewport, because each bloom level has its own size and bloom() sets it before each
// draw.
void PostProcess::initBloomPasses() {
  constexpr DXGI_FORMAT kHalf4 = DXGI_FORMAT_R16G16B16A16_FLOAT;
  if (!bloomDownsamplePass.pipelineState)
    bloomDownsamplePass =
        quadPass(*rasterContext, quad, &kernels::kPostBloomDownsampleBlob, sizeof kernels::kPostBloomDownsampleBlob,
                 kHalf4, 1, int(sizeof(BloomDownsampleConstants) / 4));
  if (!bloomUpsamplePass.pipelineState)
    bloomUpsamplePass =
        quadPass(*rasterContext, quad, &kernels::kPostBloomUpsampleBlob, sizeof kernels::kPostBloomUpsampleBlob,
                 kHalf4, 2, int(sizeof(BloomUpsampleConstants) / 4));
}

void PostProcess::initMotionBlurPasses() {
  if (!motionBlurTileMaxPass.pipelineState)
    motionBlurTileMaxPass =
        quadPass(*rasterContext, quad, &kernels::kPostMotionBlurTileMaxBlob,
                 sizeof kernels::kPostMotionBlurTileMaxBlob, DXGI_FORMAT_R16G16_FLOAT, 2,
                 int(sizeof(MotionBlurTileConstants) / 4));
  if (!motionBlurNeighborMaxPass.pipelineState)
    motionBlurNeighborMaxPass =
        quadPass(*rasterContext, quad, &kernels::kPostMotionBlurNeighborMaxBlob,
                 sizeof kernels::kPostMotionBlurNeighborMaxBlob, DXGI_FORMAT_R16G16_FLOAT, 1, 0);
  if (!motionBlurGatherPass.pipelineState)
    motionBlurGatherPass = quadPass(*rasterContext, quad, &kernels::kPostMotionBlurGatherBlob,
                                    sizeof kernels::kPostMotionBlurGatherBlob, DXGI_FORMAT_R16G16B16A16_FLOAT, 5,
                                    int(sizeof(MotionBlurGatherConstants) / 4));
  // Rounds up so that a partial tile at the edge gets a texel of its own. With 16-pixel tiles, for
  // example, a width of 1000 would give (1000 + 15) / 16 = 63 tiles.
  const int tilesW = int((uint32_t(outputWidth) + kMotionBlurTileSize - 1) / kMotionBlurTileSize);
  const int tilesH = int((uint32_t(outputHeight) + kMotionBlurTileSize - 1) / kMotionBlurTileSize);
  setViewport(motionBlurTileMaxPass, tilesW, tilesH);
  setViewport(motionBlurNeighborMaxPass, tilesW, tilesH);
  setViewport(motionBlurGatherPass, outputWidth, outputHeight);
}

// Produces this frame's image in texTAAOutput[s] in one of three ways: the resolve draws there
// directly, the antialiasing pass writes it, or the intermediate result is copied. The history it
// reads is the opposite slot.
void PostProcess::resolveAndTemporalAA(int slot, float frameRate) {
  const int s = slot & 1, other = 1 - s;
  const bool own = interactiveDenoiserActive();

  stage(PostProcessStage::Resolve);
  if (!texPostTemp.resource) return;
  // The weight is the ratio of the snapshot's samples to those taken since: 16 of 64 gives 16 / 48
  // = 0.333. It is 0 without a snapshot, and also when no sample has followed it, which keeps the
  // divisor above zero.
  const int snapshot = rgbDenoiser.snapshotSamples;
  const float snapshotWeight =
      snapshot > 0 && snapshot < sampleCount ? float(snapshot) / float(sampleCount - snapshot) : 0.0f;
  // Without denoiser resources there is no AI output to read.
  const uint32_t ai = own || noDenoiser || previewFrame ? 0u : 1u;
  // The first bloom level is required even with bloom switched off, since the gather pass of the
  // motion blur writes into it.
  const bool blur = settings.motion_blur_on && !texBloomUpscale.empty() && texBloomUpscale[0].resource &&
                    texMBTemp[0].resource && texMBTemp[1].resource;
  // The antialiasing starts anew on a new frame and over an accumulation of
  // several samples, which already averages them all (its earlier, noisier
  // states would only hold it back). A job's frames all start anew: its pass
  // would copy the resolve's image, so the resolve draws straight into the slot.
  const bool taaAfresh = newFrame || sampleCount > 1;
  // Antialiasing needs the interactive denoiser and practically no raw blending; a rawBlendAmount
  // of 1e-6 or more turns it off.
  const bool temporal =
      own && settings.rawBlendAmount < 1e-6f && settings.temporal_aa_on && !(offline && taaAfresh);
  // Without a pass between them the resolve draws straight into the
  // antialiasing slot it would be copied to: the temporary is never touched.
  const bool direct = !blur && !temporal && texTAAOutput[s].resource;
  setRootConstants(resolvePass, ResolveConstants{settings.rawBlendAmount, ai, uint32_t(renderWidth),
                                             uint32_t(renderHeight), snapshotWeight});
  // A preview resolves the raw image alone: without the denoisers' results
  // the pass reads nothing else.
  const auto unlessPreview = [this](Texture& t) { return previewFrame ? nullptr : &t; };
  // The list order is the shader's slot order. The history comes from the other slot, so the
  // direct path can render into slot s without reading and writing one texture in the same draw.
  drawQuad(
      resolvePass,
      {unlessPreview(rgbDenoiser.result(s)), unlessPreview(checkerDenoiser.result(s)), &inputs[kAlbedo],
       &inputs[kAdditional], &inputs[kBeauty], &texTAAOutput[other], unlessPreview(slotOutput(s)),
       &inputs[kSvgfId], unlessPreview(inputs[kNoiseLevel]), unlessPreview(rgbDenoiser.texBeautySnapshot)},
      direct ? texTAAOutput[s] : texPostTemp);

  stage(PostProcessStage::MotionBlur);
  // Follows the latest image: the temporary after the resolve, or the first bloom level once
  // motion blur has written there.
  Texture* result = &texPostTemp;
  if (blur) {
    motionBlur(frameRate, texPostTemp);
    result = &texBloomUpscale[0];
  }

  stage(PostProcessStage::TemporalAA);
  // On the direct path the resolve has already filled the slot, so there is nothing left to
  // antialias or copy.
  if (direct || !texTAAOutput[s].resource) return;
  if (temporal) {
    setRootConstants(taaPass, TemporalAAConstants{taaAfresh ? 1u : 0u});
    drawQuad(taaPass, {result, &texTAAOutput[other], &inputs[kVelocity], &inputs[kCheckerVelocity]},
             texTAAOutput[s]);
  } else {
    rasterContext->copyTexture(*result, texTAAOutput[s]);
  }
}

// Works in three draws. The first reduces the velocities to one value per tile in texMBTemp[0],
// the second spreads them among neighbouring tiles into texMBTemp[1], and the third gathers the
// source along them at output size into texBloomUpscale[0]. Each draw reads what the one before it
// wrote.
void PostProcess::motionBlur(float frameRate, Texture& source) {
  const bool own = interactiveDenoiserActive();
  const uint32_t checkerOn = own && settings.rawBlendAmount < 1.0f ? 1u : 0u;
  setRootConstants(motionBlurTileMaxPass,
               MotionBlurTileConstants{kMotionBlurTileSize, uint32_t(outputWidth), uint32_t(outputHeight), checkerOn,
                                       uint32_t(renderWidth), uint32_t(renderHeight)});
  drawQuad(motionBlurTileMaxPass, {&inputs[kVelocity], &inputs[kCheckerVelocity]}, texMBTemp[0]);
  // This pass was created with no root constants, so its list must be empty when it draws.
  motionBlurNeighborMaxPass.rootConstants.setCount(0);
  drawQuad(motionBlurNeighborMaxPass, {&texMBTemp[0]}, texMBTemp[1]);
  setRootConstants(motionBlurGatherPass,
               MotionBlurGatherConstants{settings.motion_blur_exposure_time, frameRate, kMotionBlurTileSize,
                                         own ? 0u : 1u, checkerOn, uint32_t(renderWidth), uint32_t(renderHeight)});
  drawQuad(motionBlurGatherPass,
           {&inputs[kVelocity], &inputs[kCheckerVelocity], &texMBTemp[1], &source, &inputs[kNormalDepth]},
           texBloomUpscale[0]);
}

// Shrinks the slot's image level by level, then climbs back up, combining each level with the one
// below it. With n = 3 the slot goes to down[1], down[2] and down[3]; then down[2] and down[3]
// make up[2], down[1] and up[2] make up[1], and the slot with up[1] makes up[0], which the
// composite shows.
void PostProcess::bloom() {
  stage(PostProcessStage::Bloom);
  // Cleared before the early returns, so that a frame without a full bloom chain makes
  // compositeSource use the antialiased slot.
  bloomRan = false;
  if (!settings.bloom_on || texBloomUpscale.empty()) return;
  // Limits the chain to the levels that exist. The loops index texBloomDownscale up to n, so that
  // array must be at least as long as texBloomUpscale.
  const int n = std::min(settings.bloom_iterations, int(texBloomUpscale.size()) - 1);
  if (n <= 0) return;
  Texture& taa = texTAAOutput[frameSlot & 1];
  // All levels are checked before the first draw, so a missing texture cannot leave the chain half
  // drawn.
  for (int i = 0; i < n; ++i)
    if (!texBloomDownscale[size_t(i) + 1].resource || !texBloomUpscale[size_t(i)].resource) return;
  for (int i = 0; i < n; ++i) {
    Texture& target = texBloomDownscale[size_t(i) + 1];
    setViewport(bloomDownsamplePass, target.width, target.height);
    setRootConstants(bloomDownsamplePass, BloomDownsampleConstants{i, settings.bloom_threshold});
    drawQuad(bloomDownsamplePass, {i == 0 ? &taa : &texBloomDownscale[size_t(i)]}, target);
  }
  // Runs from the smallest level to the largest, because each step reads the upscaled level i + 1
  // that the step before it wrote.
  for (int i = n - 1; i >= 0; --i) {
    Texture& target = texBloomUpscale[size_t(i)];
    setViewport(bloomUpsamplePass, target.width, target.height);
    setRootConstants(bloomUpsamplePass, BloomUpsampleConstants{settings.bloom_intensity});
    drawQuad(bloomUpsamplePass,
             {i == 0 ? &taa : &texBloomDownscale[size_t(i)],
              i == n - 1 ? &texBloomDownscale[size_t(n)] : &texBloomUpscale[size_t(i) + 1]},
             target);
  }
  bloomRan = true;
}

}  // namespace zvdx
