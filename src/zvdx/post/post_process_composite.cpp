// The final composite: its constants, its bindings and the draw into
// "texFinalResult".
#include <algorithm>

#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

// Builds the constants of the final image, binds the frame's textures and draws a full-screen quad
// into texFinalResult. The pipeline from initCompositePass and the target from recreateFinalResult
// must both exist, or composite returns without drawing. Both choose their format from
// settings.hdrOn, so a change of that setting needs both to run again. For each frame composite
// picks the source image, fills the texture slots by index, derives the constants through
// compositeConstants and its two helpers, draws, and then puts the exposure buffers back into the
// unordered-access state.
float hableWhiteScale(const PostProcessSettings& s) {
  if (s.filmic_type != 1) return 1.0f;
  // The toe strength unclamped: with the shader's toe raised to 0.001 the white point maps to 1 from there on.
  const float f = kernels::hableCurve(2.0f * s.hable_white_point, s.hable_shoulder_strength, s.hable_linear_strength,
                                      s.hable_linear_angle, s.hable_toe_strength);
  return 1.0f / std::max(0.0f, f);
}

void contrastConstants(float contrast, bool applyExposure, float& slope, float& bias) {
  slope = 1.0f;
  bias = 0.0f;
  if (!applyExposure || contrast == 0.0f) return;
  // The clamp keeps both divisions below finite: a contrast of 1 would otherwise make m zero and
  // break the bias, and a contrast of -1 would make 1 - m zero and break the slope.
  const float m = std::clamp(0.5f - 0.5f * contrast, 0.001f, 0.999f);
  slope = m / (1.0f - m);
  bias = 1.0f / m - 2.0f;
}

CompositeConstants PostProcess::compositeConstants(const FrameConstants& f) const {
  const PostProcessSettings& s = settings;
  // One flag gates three things: without exposure the burn is 1, the exposure value is 0 and the
  // contrast pair stays at slope 1 and bias 0.
  const bool exposure = f.applyExposure != 0;
  // Value-initialised, so a field that is set only under a condition, such as hslCorrection, reads
  // as zero when its feature is off.
  CompositeConstants k{};
  k.overscan[0] = uint32_t(s.overscan_x);
  k.overscan[1] = uint32_t(s.overscan_y);
  k.colorCorrected = s.colorCorrected ? 1 : 0;
  k.hilightBurn = exposure ? f.hilightBurn : 1.0f;
  k.shouldApplyLUT = int32_t(f.applyLut);
  k.lutAmount = f.lutAmount;
  k.lutIs3D = f.lutIs3d ? 1 : 0;
  k.lutSideSize = f.lutSize;
  for (int c = 0; c < 3; ++c) {
    k.lutDomainMin[c] = f.lutDomainMin[c];
    k.lutCubeSideInv[c] = f.lutDomainScale[c];
    k.exposureAndWB[c] = f.cameraMultipliers[c];
  }
  k.exposureAndWB[3] = exposure ? f.exposure : 0.0f;
  k.debugTextureId = s.debug_texture_id;
  // Set whenever the interactive denoiser is not the active one. Unlike the flag that
  // resolveAndTemporalAA passes to its shader, it does not look at noDenoiser or previewFrame.
  k.aiDenoiserActive = interactiveDenoiserActive() ? 0 : 1;
  k.renderWidth = uint32_t(renderWidth);
  k.renderHeight = uint32_t(renderHeight);
  k.autoExposureOn = s.auto_exposure;
  k.filmicType = s.filmic_type;
  k.filmicGamma = s.filmic_gamma;
  k.hableShoStr = s.hable_shoulder_strength;
  k.hableLinStr = s.hable_linear_strength;
  k.hableLinAngle = s.hable_linear_angle;
  k.hableToeStr = std::max(0.001f, s.hable_toe_strength);
  k.hableYScale = hableWhiteScale(s);
  if (s.hsl_correction_on) {
    k.hslCorrection[0] = s.hsl_correction_H;
    k.hslCorrection[1] = s.hsl_correction_S;
    k.hslCorrection[2] = s.hsl_correction_L;
  }
  contrastConstants(s.contrast, exposure, k.contrastSlope, k.contrastBias);
  k.chromaticAber = s.chromatic_on ? s.chromatic_value : 0.0f;
  k.colorBalanceOn = s.color_balance_on ? 1 : 0;
  const float balance[4][3] = {
      {s.color_balance_shadows_r, s.color_balance_shadows_g, s.color_balance_shadows_b},
      {s.color_balance_midtones_r, s.color_balance_midtones_g, s.color_balance_midtones_b},
      {s.color_balance_highlights_r, s.color_balance_highlights_g, s.color_balance_highlights_b},
      {s.color_balance_all_r, s.color_balance_all_g, s.color_balance_all_b}};
  // The order of these pointers must match the rows of the table above: shadows, midtones,
  // highlights, all.
  float* targets[4] = {k.balanceShadows, k.balanceMidtones, k.balanceHighlights, k.balanceAll};
  for (int b = 0; b < 4; ++b) std::copy(balance[b], balance[b] + 3, targets[b]);
  k.hdrOn = s.hdrOn ? 1 : 0;
  k.hdrWhiteLevel = s.hdr_white_level;
  k.hdrLuminanceClamp = s.hdr_luminance_clamp;
  k.debugTextureIdB = s.debug_texture_id_b;
  k.debugTexCmpLine = s.debug_texture_cmp_line;
  return k;
}

// Can be called repeatedly: the pipeline is rebuilt only when it is missing, forced or of the
// wrong format, while the viewport and scissor are refreshed on each call. A change of output size
// alone therefore needs a call but no rebuild.
void PostProcess::initCompositePass(bool force) {
  const DXGI_FORMAT format = settings.hdrOn ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
  // A pipeline state is tied to its render target format, so switching HDR on or off cannot reuse
  // the old one.
  if (!compositePass.pipelineState || force || compositeFormat != format) {
    RasterPassDesc desc;
    desc.renderTargetFormats.append(format);
    desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});  // g_samplerBL
    // Has to equal the number of entries that composite appends, which it guarantees by sizing its
    // array with the same constant.
    desc.textureCount = kCompositeSlotCount;
    desc.constantBufferSizes.append(int(sizeof(CompositeConstants)));
    desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
    compositePass = rasterContext->createGraphicsPass(
        &kernels::kPostCompositeBlob, sizeof kernels::kPostCompositeBlob, &kernels::kRasterPassVertexBlob,
        sizeof kernels::kRasterPassVertexBlob, &quad.vertexBufferView, &quad.indexBufferView, desc);
    // "texFinalResult" is what the output pass shows of a compose input cut short.
    compositePass.wholeDraws = true;
    compositeFormat = format;
    ++compositePassBuilds;
  }
  compositePass.viewport = {0.0f, 0.0f, float(outputWidth), float(outputHeight), 0.0f, 1.0f};
  compositePass.scissor = {0, 0, outputWidth, outputHeight};
}

// Picks the bloom result only if bloom() finished for this frame; otherwise it falls back to the
// antialiased slot. It must therefore be asked after bloom() has run or returned early, since that
// call resets bloomRan.
Texture* PostProcess::compositeSource(int slot) {
  // Bloom levels left from earlier frames are not this frame's image.
  if (settings.bloom_on && bloomRan && !texBloomUpscale.empty() && texBloomUpscale[0].resource)
    return &texBloomUpscale[0];
  return &texTAAOutput[slot & 1];
}

void PostProcess::composite(int slot, int otherSlot, const FrameConstants& frameConstants,
                            const PostProcessFrameInfo& info) {
  (void)otherSlot;
  if (!texFinalResult.resource || !compositePass.pipelineState) return;
  // Starts as all null, so a slot that gets no texture, such as the LUT slot when the frame brings
  // no LUT buffer, is bound as null.
  Texture* t[kCompositeSlotCount] = {};
  t[kCompositeSource] = compositeSource(slot);
  t[kCompositeCurrColor] = &inputs[kBeauty];
  t[kCompositeAlbedo] = &inputs[kAlbedo];
  t[kCompositeColorHistory] = &rgbDenoiser.texColorHistory[slot & 1];
  t[kCompositeHistoryCounter] = &rgbDenoiser.texHistoryCounter[slot & 1];
  t[kCompositeColorVar] = &rgbDenoiser.result(slot & 1);
  t[kCompositeNormDepth] = &inputs[kNormalDepth];
  t[kCompositeVelocity] = &inputs[kVelocity];
  t[kCompositeAdditional] = &inputs[kAdditional];
  t[kCompositeCheckerColor] = &inputs[kCheckerRgb];
  t[kCompositeCheckerHistory] = &checkerDenoiser.texColorHistory[slot & 1];
  t[kCompositeCheckerCounter] = &checkerDenoiser.texHistoryCounter[slot & 1];
  t[kCompositeCheckerVar] = &checkerDenoiser.result(slot & 1);
  t[kCompositeCheckerNormDepth] = &inputs[kCheckerNormalDepth];
  t[kCompositeCheckerVelocity] = &inputs[kCheckerVelocity];
  t[kCompositeNoiseLevel] = &inputs[kNoiseLevel];
  t[kCompositeTempAutoExposure] = &tempAutoExposure;
  t[kCompositeAutoExposureHistory] = &autoExposureHistory;
  t[kCompositeWorldPosition] = &inputs[kWorldPosition];
  t[kCompositeSvgfId] = &inputs[kSvgfId];
  t[kCompositeCheckerSvgfId] = &inputs[kCheckerSvgfId];
  t[kCompositeCheckerReflectedAlbedo] = &inputs[kCheckerReflectedAlbedo];
  t[kCompositeMaterialParams] = &inputs[kMaterialParams];
  // Reset on each frame, so that a LUT which is no longer supplied does not linger in the view.
  lutView = Texture();
  if (info.lutBuffer && info.lutCount > 0) {
    lutView.resource = ID3D12ResourcePtr(info.lutBuffer);
    lutView.dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    lutView.state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;  // the scene keeps it readable
    lutView.width = info.lutCount;
    lutView.height = 1;
    lutView.channels = info.lutStride > 0 ? info.lutStride : 4;
    t[kCompositeLutData] = &lutView;
  }
  compositePass.textures.setCount(0);
  // Missing textures are appended as null instead of being skipped. Skipping one would shift the
  // later entries, and the shader would read them from the wrong slots.
  for (Texture* texture : t) compositePass.textures.append(texture && texture->resource ? texture : nullptr);
  const CompositeConstants constants = compositeConstants(frameConstants);
  compositePass.setConstantBufferData(0, &constants);
  compositePass.renderTargets.setCount(0);
  compositePass.renderTargets.append(&texFinalResult);
  drawFullScreenQuad(compositePass);
  // The exposure buffers live in the unordered-access state between their passes.
  rasterContext->transition(autoExposureHistory, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  rasterContext->transition(tempAutoExposure, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
}

// Recreates the target at the current output size, with two bytes per channel for HDR and one
// otherwise, to agree with the format of the composite pipeline. The render target view is written
// only if the texture was created; if it was not, composite sees the empty resource and draws
// nothing.
void PostProcess::recreateFinalResult() {
  if (!rasterContext) return;
  texFinalResult = rasterContext->createTexture2D(outputWidth, outputHeight, 4, settings.hdrOn ? 2 : 1, 0.0f, 0, 2,
                                                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                                  D3D12_RESOURCE_STATE_RENDER_TARGET, "texFinalResult");
  if (texFinalResult.resource) rasterContext->createRenderTargetView(texFinalResult, kFinalResultRtv);
}

}  // namespace zvdx
