// The output stage: the output pass with its constants and bindings, and
// composeOutput, which brings the final image into the caller's targets and
// closes the frame's GPU timing.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/output_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"
#include "zvdx/post/post_process_display_options.h"

namespace zvdx {

// Gives the largest centred rectangle of the image's aspect inside the target. Drawing, target
// selection and the upscaler share it, so they agree on the size. An image of 1920 by 1080 in a
// target of 1000 by 1000 gets height 563 (562.5 rounded) and y = 218. An empty image or target
// gives the whole target.
ImageRect letterboxRect(int imageWidth, int imageHeight, int targetWidth, int targetHeight) {
  const ImageRect whole{0, 0, targetWidth, targetHeight};
  if (imageWidth <= 0 || imageHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return whole;
  const int64_t iw = imageWidth, ih = imageHeight, tw = targetWidth, th = targetHeight;
  // The image's aspect at the target's width or at its height, whichever fits.
  const int64_t heightAtWidth = (tw * ih + iw / 2) / iw;
  const int64_t widthAtHeight = (th * iw + ih / 2) / ih;
  ImageRect r = whole;
  if (heightAtWidth <= th) {
    // An extreme aspect can round to zero: 10000 by 1 in 100 by 100 would have height 0, and the
    // viewport needs at least one row.
    r.height = int32_t(std::max<int64_t>(heightAtWidth, 1));
    r.y = (targetHeight - r.height) / 2;
  } else {
    r.width = int32_t(std::max<int64_t>(widthAtHeight, 1));
    r.x = (targetWidth - r.width) / 2;
  }
  // Rounding alone must not leave a thin bar. For 1920 by 1080 in 1360 by 766 the height comes out
  // as 765, one row short, and the whole target is used, so no clear is needed.
  if (std::abs(r.width - targetWidth) <= 1 && std::abs(r.height - targetHeight) <= 1) return whole;
  return r;
}

void PostProcess::initOutputPass(bool force) {
  const DXGI_FORMAT format = settings.hdrOn ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
  // A D3D12 pipeline is fixed to its render target format, so switching HDR on or off rebuilds the
  // pass, and the remembered format reveals the switch. Force rebuilds it regardless.
  if (outputPass.pipelineState && !force && outputPassFormat == format) return;
  RasterPassDesc desc;
  desc.renderTargetFormats.append(format);
  desc.samplers.append({D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});  // g_sampler
  desc.samplers.append(
      {D3D12_FILTER_MAXIMUM_MIN_LINEAR_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});  // g_overlaySampler
  desc.textureCount = kernels::kOutputSlotCount;
  desc.constantBufferSizes.append(int(sizeof(OutputConstants)));
  desc.rootConstantCount = 4;  // the image's rectangle in the target (width, height, x, y), per draw
  desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
  outputPass = rasterContext->createGraphicsPass(&kernels::kPostOutputBlob, sizeof kernels::kPostOutputBlob,
                                                 &kernels::kRasterPassVertexBlob, sizeof kernels::kRasterPassVertexBlob,
                                                 &quad.vertexBufferView, &quad.indexBufferView, desc);
  outputPassFormat = format;
}

// Null options leave their fields at the zeros of the initialiser, so the display extras are off
// while the size fields are still filled in.
OutputConstants PostProcess::outputConstants(const PostProcessDisplayOptions* o, const Texture& target) const {
  OutputConstants k{};
  if (o) {
    k.blendOverlay = o->blendOverlay ? 1 : 0;
    k.displayActivePixels = o->displayActivePixels ? 1 : 0;
    k.rasterBorderWidth = o->rasterBorder ? 2 : 0;
    k.noiseThreshold = o->noiseThreshold;
    for (int c = 0; c < 3; ++c) k.gridColor[c] = o->gridColor[c];
    k.gridLineWidth = o->gridLineWidth;
    k.highlightTransparentPixels = o->highlightTransparentPixels;
  }
  const Texture& noise = inputs[kNoiseLevel];
  k.renderWidth = uint32_t(noise.resource ? noise.width : renderWidth);
  k.renderHeight = uint32_t(noise.resource ? noise.height : renderHeight);
  k.checkeredAlpha = inputs[kCheckerRgb].resource ? 1 : 0;
  // A final image 3840 wide over a render width of 1920 gives 2.0; a zero width gives 1.0 instead
  // of dividing by zero.
  k.upscaleFactor = k.renderWidth ? float(texFinalResult.width) / float(k.renderWidth) : 1.0f;
  return k;
}

// Draws the source into one target with the output pass. The source's address decides its
// treatment: texFinalResult may be replaced by its upscaled version and is letterboxed, while
// another texture fills the target.
void PostProcess::drawOutput(const PostProcessDisplayOptions* displayOptions, Texture* gizmoTexture, Texture& source,
                             Texture& target, int rtvSlot) {
  Texture& image = &source == &texFinalResult ? outputSource(target) : source;
  initOutputPass(false);
  Texture* t[kernels::kOutputSlotCount] = {};
  t[kernels::kOutputImage] = &image;
  t[kernels::kOutputOverlay] = &overlay;
  t[kernels::kOutputNoiseLevel] = &inputs[kNoiseLevel];
  t[kernels::kOutputRasterGizmos] = gizmoTexture;
  t[kernels::kOutputCheckerRgb] = &inputs[kCheckerRgb];
  t[kernels::kOutputSvgfId] = &inputs[kSvgfId];
  outputPass.textures.setCount(0);
  // Absent textures are appended as null and not skipped, because the position in the list is the
  // kOutput slot number.
  for (Texture* texture : t) outputPass.textures.append(texture && texture->resource ? texture : nullptr);
  lastOutputConstants = outputConstants(displayOptions, target);
  outputPass.setConstantBufferData(0, &lastOutputConstants);
  rasterContext->createRenderTargetView(target, rtvSlot);
  // The final image keeps its aspect in a target of another shape; a target
  // drawn from another target is a copy of its shape already.
  const ImageRect r = &source == &texFinalResult
                          ? letterboxRect(texFinalResult.width, texFinalResult.height, target.width, target.height)
                          : ImageRect{0, 0, target.width, target.height};
  // The viewport below covers the image's rectangle alone, so the bars would keep old contents
  // without this clear.
  if (r.width != target.width || r.height != target.height) {
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    rasterContext->clearRenderTarget(target, black);
  }
  outputPass.rootConstants.setCount(4, true);
  outputPass.rootConstants.items[0] = r.width;
  outputPass.rootConstants.items[1] = r.height;
  outputPass.rootConstants.items[2] = r.x;
  outputPass.rootConstants.items[3] = r.y;
  outputPass.renderTargets.setCount(0);
  outputPass.renderTargets.append(&target);
  outputPass.viewport = {float(r.x), float(r.y), float(r.width), float(r.height), 0.0f, 1.0f};
  // The scissor takes edges, not sizes: y = 218 with height 563 ends at 781.
  outputPass.scissor = {r.x, r.y, r.x + r.width, r.y + r.height};
  drawFullScreenQuad(outputPass);
}

// Without a usable target it just makes the final image readable by pixel shaders. Otherwise it
// fills one or two targets and leaves them in the common state. The closing timestamp is recorded
// in both cases, after the drawing it has to cover.
void PostProcess::composeOutput(const PostProcessDisplayOptions* displayOptions, Texture* gizmoTexture,
                                Texture* target, Texture* secondTarget) {
  if (!target || !target->resource) {
    rasterContext->transition(texFinalResult, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  } else if (texFinalResult.resource) {
    Texture* first = target;
    Texture* second = secondTarget && secondTarget->resource ? secondTarget : nullptr;
    const auto sameSize = [](const Texture& a, const Texture& b) {
      return a.width == b.width && a.height == b.height;
    };
    // The second target must match the final image or the first target. With a final image of 1920
    // by 1080 and a first target of 1280 by 720, one of 1600 by 900 is dropped.
    if (second && !sameSize(*second, texFinalResult) && !sameSize(*second, *first)) second = nullptr;
    // The full-size target is drawn first, the other from it.
    if (second && second->width == texFinalResult.width && first->width < texFinalResult.width)
      std::swap(first, second);
    // The two draws use render target view slots 1 and 2, so the second view does not replace the
    // first one.
    drawOutput(displayOptions, gizmoTexture, texFinalResult, *first, 1);
    if (second) {
      const auto filled = [&](const Texture& t) {
        const ImageRect r = letterboxRect(texFinalResult.width, texFinalResult.height, t.width, t.height);
        return r.width == t.width && r.height == t.height;
      };
      if (sameSize(*second, *first)) {
        rasterContext->copyTexture(*first, *second);
      } else if (!filled(*first) || !filled(*second)) {
        // A target of another shape holds bars beside the image: the other
        // one is drawn from the image itself at its own aspect.
        drawOutput(displayOptions, gizmoTexture, texFinalResult, *second, 2);
      } else {
        // The first target has just been rendered to and must become a shader resource before it
        // is sampled. Neither target has bars here, so stretching one over the other keeps the
        // image's shape.
        rasterContext->transition(*first, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        drawOutput(displayOptions, gizmoTexture, *first, *second, 2);
      }
      rasterContext->transition(*second, D3D12_RESOURCE_STATE_COMMON);
    }
    rasterContext->transition(*first, D3D12_RESOURCE_STATE_COMMON);
  }
  if (timestampHeap && timingReadback) {
    ID3D12GraphicsCommandList* list = rasterContext->commandList();
    list->EndQuery(timestampHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
    // Writes both ticks from offset 0, the pair of 64-bit values readBackTiming copies out.
    list->ResolveQueryData(timestampHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, timingReadback.get(), 0);
  }
}

}  // namespace zvdx
