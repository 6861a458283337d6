/*
 * Enlarges the final image with a sharpening compute pass when the view is bigger than the output.
 * initUpscaler creates the pass and its coefficient tables, resize keeps the enlarged texture and
 * the scaler constants in step with the view, and outputSource runs the pass while the output
 * stage draws. The three share texFinalUpscaled and lastSharpness; an empty texFinalUpscaled means
 * the final image is used directly.
 */
#include <cstring>

#include "zvdx/device/device.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/records/scaler_config.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

void PostProcess::resize(int viewWidth, int viewHeight) {
  if (!rasterContext) return;
  // The scaler fills the part of the view that the image keeps its aspect in.
  const ImageRect fitted = letterboxRect(outputWidth, outputHeight, viewWidth, viewHeight);
  const int targetWidth = fitted.width, targetHeight = fitted.height;
  // HDR, or an output that already covers the fitted area, needs no scaler, and dropping the
  // texture makes outputSource fall back to the final image. An output of 1280 by 720 in a view of
  // 1920 by 1200 is fitted to 1920 by 1080 and does get one.
  if (settings.hdrOn || (outputWidth >= targetWidth && outputHeight >= targetHeight)) {
    texFinalUpscaled = Texture();
    return;
  }
  if (!texFinalUpscaled.resource || texFinalUpscaled.width != targetWidth || texFinalUpscaled.height != targetHeight)
    texFinalUpscaled = rasterContext->createTexture2D(targetWidth, targetHeight, 4, 1, 0.0f, 0, 1,
                                                      D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                                      D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "texFinalUpscaled");
  lastSharpness = settings.vp_upscale_sharpness;
  const kernels::ScalerConfig config =
      kernels::makeScalerConfig(lastSharpness, uint32_t(outputWidth), uint32_t(outputHeight), uint32_t(targetWidth),
                                uint32_t(targetHeight));
  if (upscalerConstants) std::memcpy(upscalerConstants->bytes, &config, sizeof config);
  if (scalerPass.pipelineState) scalerPass.setConstantBufferData(0, &config);
}

void PostProcess::initUpscaler() {
  if (!rasterContext) return;
  if (!scalerPass.pipelineState) {
    RasterPassDesc desc;
    desc.textureCount = 3;  // in_texture, coef_scaler, coef_usm
    desc.constantBufferSizes.append(int(sizeof(kernels::ScalerConfig)));
    desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);  // out_texture
    desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    desc.hasUavs = true;
    scalerPass = rasterContext->createScalerPass(desc);
  }
  // Called after the pass is created, because resize hands its constants just to a pass that has a
  // pipeline.
  resize(viewportWidth, viewportHeight);
  // The tables depend on neither size nor sharpness, so they are made once and survive later
  // resizes.
  if (!nisCoefScaler.resource || !nisCoefUSM.resource) {
    kernels::ScalerTables tables;
    kernels::makeScalerTables(tables);
    nisCoefScaler = rasterContext->createTexture2D(64, 2, 4, 4, 0.0f, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                                   D3D12_RESOURCE_STATE_COPY_DEST, "nisCoefScaler");
    nisCoefUSM = rasterContext->createTexture2D(64, 2, 4, 4, 0.0f, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_COPY_DEST, "nisCoefUSM");
    if (device) {
      constexpr uint32_t kRowBytes = kernels::kScalerPhases * 16;
      device->uploadTexture(nisCoefScaler, tables.scaler, sizeof tables.scaler, kRowBytes);
      device->uploadTexture(nisCoefUSM, tables.usm, sizeof tables.usm, kRowBytes);
    }
  }
}

// Returns the texture drawOutput should sample, recording the scaler dispatch if it is wanted.
// Where a condition or a resource is lacking, the final image itself comes back.
Texture& PostProcess::outputSource(const Texture& target) {
  Texture& source = texFinalResult;
  const ImageRect fitted = letterboxRect(source.width, source.height, target.width, target.height);
  const bool smaller = source.width < fitted.width || source.height < fitted.height;
  if (source.width <= 64 || settings.hdrOn || !(settings.vp_upscale_sharpness > 0.0f) || !smaller) return source;
  // Sharpness is baked into the scaler constants, so a change recomputes them. resize may also
  // drop or recreate the texture, which is why the resource checks come after it.
  if (settings.vp_upscale_sharpness != lastSharpness) resize(viewportWidth, viewportHeight);
  if (!texFinalUpscaled.resource || !scalerPass.pipelineState || !nisCoefScaler.resource) return source;
  scalerPass.textures[0] = &source;
  scalerPass.textures[1] = &nisCoefScaler;
  scalerPass.textures[2] = &nisCoefUSM;
  scalerPass.renderTargets[0] = &texFinalUpscaled;
  // Rounded up so that a partly covered tile at the right or bottom edge is still processed.
  scalerGroups[0] = (uint32_t(texFinalUpscaled.width) + kernels::kScalerTileWidth - 1) / kernels::kScalerTileWidth;
  scalerGroups[1] = (uint32_t(texFinalUpscaled.height) + kernels::kScalerTileHeight - 1) / kernels::kScalerTileHeight;
  scalerPass.dispatch(scalerGroups[0], scalerGroups[1]);
  rasterContext->transition(source, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  return texFinalUpscaled;
}

}  // namespace zvdx
