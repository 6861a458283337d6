/*
 * Turns a noisy frame into a filtered one by drawing the same full-screen quad through four pixel
 * passes that hand textures to each other. A caller runs init, then createResources for each
 * render size, then bindInputs and denoise each frame, and reads the texture that result picks.
 * The two colour-variance textures swap roles at each wavelet step, so denoise and result must
 * agree on which was written last; the iteration count, spatialEnabled and the slot's fitted flag
 * decide it. With histories kept, one slot is written while the other is read, so the two slots
 * passed to denoise should differ in their lowest bit.
 */
#include "zvdx/post/interactive_denoiser.h"

#include <algorithm>
#include <iterator>

#include <cstring>
#include <string>
#include <vector>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/denoiser_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/records/denoiser_constants.h"
#include "zvdx/post/full_screen_quad.h"

namespace zvdx {


InteractiveDenoiser::~InteractiveDenoiser() { release(); }

// Drops the passes and the quad as well as the textures, so a later use has to start from init,
// which rebuilds the quad the passes draw with. Clearing temporalPassTargets together with its
// pass keeps the pair in step for initPasses. The bound input pointers are left as they are, since
// their textures belong to the caller.
void InteractiveDenoiser::release() {
  releaseTextures();
  texNormDepthPrev = Texture();
  texSvgfIDPrev = Texture();
  texBeautySnapshot = texBeautyPending = Texture();
  snapshotSamples = pendingSamples = 0;
  fitted[0] = fitted[1] = false;
  temporalPass = RasterPass();
  temporalPassTargets = 0;
  waveletPass = RasterPass();
  regressionPass = RasterPass();
  regressionBlendPass = RasterPass();
  quad.release();
  d3dDevice.reset();
}

// Covers just the render targets; release and createResources drop the previous-frame and beauty
// buffers themselves.
void InteractiveDenoiser::releaseTextures() {
  for (int i = 0; i < 2; ++i) {
    texColorHistory[i] = Texture();
    texMomentsHistory[i] = Texture();
    texHistoryCounter[i] = Texture();
    texColorVar[i] = Texture();
  }
  for (Texture& t : texFit) t = Texture();
}

std::string InteractiveDenoiser::resourceName(const char* resource) const { return name + "_" + resource; }

// Makes neither textures nor pipelines: those wait for createResources. The two enable flags and
// the strength return to their defaults here, while temporalHistory, regressionEnabled, iterations
// and fitTile keep what the owner set. Without a context the quad has no GPU buffers, and
// createResources cannot run unless disabled.
void InteractiveDenoiser::init(Device* mainDevice, RasterPassContext* rasterContext, int w, int h,
                               int checkerFlag, const char* instanceName) {
  device = mainDevice;
  d3dDevice = mainDevice ? mainDevice->device : ID3D12DevicePtr();
  context = rasterContext;
  width = w;
  height = h;
  checker = checkerFlag;
  name = instanceName ? instanceName : "";
  temporalEnabled = true;
  spatialEnabled = true;
  strength = 0.5f;
  makeFullScreenQuad(quad);
  if (context) quad.createBuffers(context);
}

// Builds just the pipelines still absent, so a resize reuses them. It needs the context and the
// quad's buffers from init, and width and height already set to the new size.
void InteractiveDenoiser::initPasses() {
  const auto passWith = [&](const void* blob, size_t bytes, const std::vector<DXGI_FORMAT>& targets,
                            int textures, int constants) {
    RasterPassDesc desc;
    for (DXGI_FORMAT f : targets) desc.renderTargetFormats.append(f);
    desc.textureCount = textures;
    desc.rootConstantCount = constants;
    desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
    RasterPass pass = context->createGraphicsPass(blob, bytes, &kernels::kRasterPassVertexBlob,
                                                  sizeof kernels::kRasterPassVertexBlob, &quad.vertexBufferView,
                                                  &quad.indexBufferView, desc);
    pass.viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    pass.scissor = {0, 0, width, height};
    return pass;
  };
  // Without histories the pass draws the colour alone.
  std::vector<DXGI_FORMAT> temporalFormats{DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT,
                                           DXGI_FORMAT_R16_FLOAT};
  if (!temporalHistory) temporalFormats.resize(1);
  // The target count is part of the pipeline: three with histories, one without. Switching
  // temporalHistory between two createResources calls therefore forces a rebuild, where the other
  // passes depend on no such setting.
  if (!temporalPass.pipelineState || temporalPassTargets != int(temporalFormats.size())) {
    temporalPass = passWith(&kernels::kDenoiserTemporalBlob, sizeof kernels::kDenoiserTemporalBlob, temporalFormats,
                            10, int(sizeof(TemporalConstants) / 4));
    temporalPassTargets = int(temporalFormats.size());
  }
  if (!waveletPass.pipelineState)
    waveletPass = passWith(&kernels::kDenoiserWaveletBlob, sizeof kernels::kDenoiserWaveletBlob,
                           {DXGI_FORMAT_R16G16B16A16_FLOAT}, 7, int(sizeof(WaveletConstants) / 4));
  if (!regressionPass.pipelineState)
    regressionPass = passWith(&kernels::kDenoiserRegressionBlob, sizeof kernels::kDenoiserRegressionBlob,
                              std::vector<DXGI_FORMAT>(kernels::kDenoiserFitTargets, DXGI_FORMAT_R32G32B32A32_FLOAT),
                              8, int(sizeof(RegressionConstants) / 4));
  if (!regressionBlendPass.pipelineState)
    regressionBlendPass =
        passWith(&kernels::kDenoiserRegressionBlendBlob, sizeof kernels::kDenoiserRegressionBlendBlob,
                 {DXGI_FORMAT_R16G16B16A16_FLOAT}, 6 + kernels::kDenoiserFitTargets,
                 int(sizeof(RegressionBlendConstants) / 4));
  // Pipelines kept from an earlier size still carry its viewport and scissor, so all four are
  // brought to the current size.
  for (RasterPass* p : {&temporalPass, &waveletPass, &regressionPass, &regressionBlendPass}) {
    p->viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    p->scissor = {0, 0, width, height};
  }
}

// The order is significant: createResources numbers the render target views by it. With histories
// the eight slot textures take the first eight views and the fit's seven follow; without them the
// texColorVar pair comes first.
std::vector<InteractiveDenoiser::Resource> InteractiveDenoiser::resources(InteractiveDenoiser* of, bool checker,
                                                                          bool regression, bool temporalHistory) {
  // Pointers to members let one list serve both uses: with a null instance the entries get null
  // textures and no member of it is touched.
  const auto at = [of](Texture InteractiveDenoiser::*member) { return of ? &(of->*member) : nullptr; };
  const auto element = [of](Texture (InteractiveDenoiser::*array)[2], int i) {
    return of ? &(of->*array)[i] : nullptr;
  };
  std::vector<Resource> list;
  // The 8 and 4 bytes per pixel here match what createResources records in normDepthPrevBytes and
  // svgfIdPrevBytes.
  if (temporalHistory) {
    list.push_back({at(&InteractiveDenoiser::texNormDepthPrev), "texNormDepthPrev", true, 1, 8});
    list.push_back({at(&InteractiveDenoiser::texSvgfIDPrev), "texSvgfIDPrev", true, 1, 4});
  }
  if (!checker) {
    list.push_back({at(&InteractiveDenoiser::texBeautySnapshot), "texBeautySnapshot", true, 1, 4});
    list.push_back({at(&InteractiveDenoiser::texBeautyPending), "texBeautyPending", true, 1, 4});
  }
  static const char* const kTargets[4][2] = {{"texColorHistory[0]", "texColorHistory[1]"},
                                             {"texMomentsHistory[0]", "texMomentsHistory[1]"},
                                             {"texHistoryCounter[0]", "texHistoryCounter[1]"},
                                             {"texColorVar[0]", "texColorVar[1]"}};
  const struct {
    Texture (InteractiveDenoiser::*array)[2];
    int channels;
  } targets[] = {{&InteractiveDenoiser::texColorHistory, 4},
                 {&InteractiveDenoiser::texMomentsHistory, 2},
                 {&InteractiveDenoiser::texHistoryCounter, 1},
                 {&InteractiveDenoiser::texColorVar, 4}};
  // The wavelet's ping-pong pair (texColorVar) serves every frame.
  for (int t = temporalHistory ? 0 : 3; t < 4; ++t)
    for (int i = 0; i < 2; ++i) list.push_back({element(targets[t].array, i), kTargets[t][i], false, targets[t].channels, 2});
  if (regression && !checker) {
    static const char* const kFits[] = {"texFit[0]", "texFit[1]", "texFit[2]", "texFit[3]",
                                        "texFit[4]", "texFit[5]", "texFit[6]"};
    static_assert(std::size(kFits) == kernels::kDenoiserFitTargets);
    for (int i = 0; i < kernels::kDenoiserFitTargets; ++i)
      list.push_back({of ? &of->texFit[i] : nullptr, kFits[i], false, 4, 4, true});
  }
  return list;
}

// One tile plus the reach on both sides, capped at the render. Taking a reach of 8 for
// illustration, a tile of 256 gives 272 for a render 1000 wide, but 260 for one 260 wide. A tile
// below 1 counts as 1.
int InteractiveDenoiser::fitTargetWidth(int width, int tile) {
  return std::min(width, std::max(tile, 1) + 2 * kernels::kDenoiserFitReach);
}

int InteractiveDenoiser::fitTargetHeight(int height, int tile) {
  return std::min(height, std::max(tile, 1) + 2 * kernels::kDenoiserFitReach);
}

// Example: a checker instance without histories has just the texColorVar pair, 4 channels of 2
// bytes each, so 1920 x 1080 takes 2 * 8 * 2073600 = 33177600 bytes. The fit's targets are counted
// at the default tile size, so the sum matches createResources while fitTile is kFitTile. The
// products are 64-bit to hold large renders.
int64_t InteractiveDenoiser::bytes(bool checker, bool regression, bool temporalHistory, int width, int height) {
  int64_t total = 0;
  for (const Resource& r : resources(nullptr, checker, regression, temporalHistory))
    total += r.bytesPerPixel() * (r.tile ? int64_t(fitTargetWidth(width)) * fitTargetHeight(height)
                                         : int64_t(width) * height);
  return total;
}

// The old textures are dropped before the new ones are made, and the snapshot counts go to zero
// with the buffers they describe. On a failed creation it returns false with the earlier textures
// of the list still held and *rtvSlot not advanced, because views are made in a second loop once
// every resource exists.
bool InteractiveDenoiser::createResources(bool disabled, int w, int h, unsigned* rtvSlot) {
  width = w;
  height = h;
  texNormDepthPrev = Texture();
  texSvgfIDPrev = Texture();
  texBeautySnapshot = texBeautyPending = Texture();
  snapshotSamples = pendingSamples = 0;
  normDepthPrevBytes = int64_t(w) * h * 8;
  svgfIdPrevBytes = int64_t(w) * h * 4;
  releaseTextures();
  if (disabled) return true;

  initPasses();
  RasterPassContext& c = *context;
  const std::vector<Resource> list = resources(this, checker != 0, regressionEnabled, temporalHistory);
  for (const Resource& r : list) {
    const std::string named = resourceName(r.name);
    const int tw = r.tile ? fitTargetWidth(w, fitTile) : w, th = r.tile ? fitTargetHeight(h, fitTile) : h;
    *r.texture = r.buffer ? c.createBuffer(w, h, int(r.bytesPerPixel()), false, 0,
                                           D3D12_RESOURCE_STATE_UNORDERED_ACCESS, named.c_str())
                          : c.createTexture2D(tw, th, r.channels, r.bytesPerChannel, 0.0f, 0, 2,
                                              D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                              D3D12_RESOURCE_STATE_RENDER_TARGET, named.c_str());
    if (!r.texture->resource) return false;
  }
  unsigned local = 0;
  // Advancing the caller's counter lets several owners share one descriptor heap without
  // overlapping; with a null pointer the numbering starts at 0.
  unsigned& slot = rtvSlot ? *rtvSlot : local;
  for (const Resource& r : list)
    if (!r.buffer) c.createRenderTargetView(*r.texture, int(slot++));
  // Submits what is recorded on the direct wrapper and blocks until the GPU is done, so the call
  // is meant for setup and resizing, not for each frame.
  if (device && device->directWrapper) {
    device->directWrapper->execute();
    device->directWrapper->waitForIdle();
  }
  return true;
}

// Keeps the pointers, not copies, so the textures must outlive the denoise calls that read them.
// One without a resource is stored as null, which lets denoise test the pointer alone.
void InteractiveDenoiser::bindInputs(Texture* velocityBuffer, Texture* colourBuffer, Texture* normalDepthBuffer,
                                     Texture* svgfIdBuffer, Texture* noiseLevelBuffer) {
  const auto bound = [](Texture* t) { return t && t->resource ? t : nullptr; };
  velocity = bound(velocityBuffer);
  colour = bound(colourBuffer);
  normalDepth = bound(normalDepthBuffer);
  svgfId = bound(svgfIdBuffer);
  noiseLevel = bound(noiseLevelBuffer);
}

Texture& InteractiveDenoiser::result(int slot) {
  // No wavelet pass ran with zero iterations: the temporal pass's target is
  // this frame's result, not the stale ping-pong texture.
  if (spatialEnabled && iterations <= 0) return temporalTarget(slot);
  // The first wavelet pass writes texColorVar[1] and the targets alternate from there: 5
  // iterations end in [1], 4 end in [0]. With spatialEnabled off denoise stops after one pass,
  // hence [1] whatever the count.
  const int last = spatialEnabled && iterations % 2 == 0 ? 0 : 1;
  // The feature fit draws into the other ping-pong texture.
  return texColorVar[fitted[slot & 1] && spatialEnabled ? 1 - last : last];
}

// Records the frame's draws in dependency order: temporal, wavelet, then the optional fit and
// blend. If the temporal target or pipeline does not exist it returns with nothing drawn and the
// slot marked as not fitted, so result does not point at a fit from an earlier frame.
void InteractiveDenoiser::denoise(int slot, int otherSlot, Texture* albedo, Texture* reflectionAlbedo,
                                  Texture* additional, int sampleCount, int frameIndex) {
  const int s = slot & 1, o = otherSlot & 1;
  fitted[s] = false;
  Texture& temporal = temporalTarget(s);
  if (!temporal.resource || !temporalPass.pipelineState) return;
  const auto bound = [](Texture* t) { return t && t->resource ? t : nullptr; };

  // Absent textures are appended as null instead of being skipped: the position in the list is the
  // shader's binding, so a gap must not shift those after it.
  temporalPass.textures.setCount(0);
  for (Texture* t : {&texColorHistory[o], &texMomentsHistory[o], &texHistoryCounter[o], velocity, colour,
                     &texNormDepthPrev, normalDepth, &texSvgfIDPrev, svgfId, noiseLevel})
    temporalPass.textures.append(bound(t));
  temporalPass.renderTargets.setCount(0);
  temporalPass.renderTargets.append(&temporal);
  if (temporalHistory) {
    temporalPass.renderTargets.append(&texMomentsHistory[s]);
    temporalPass.renderTargets.append(&texHistoryCounter[s]);
  }
  setRootConstants(temporalPass, TemporalConstants{temporalEnabled && temporalHistory ? 1 : 0, checker,
                                                   uint32_t(sampleCount), uint32_t(width), uint32_t(height)});
  if (passHook) passHook(InteractiveDenoiserPass::Temporal, temporalPass);
  drawFullScreenQuad(temporalPass);

  for (int i = 0; i < iterations; ++i) {
    // The first pass reads the temporal result; later ones read what the pass before wrote.
    // Without histories that first input is texColorVar[0], which stays distinct from the first
    // output, [1], and is overwritten from the second pass on.
    Texture* input = i == 0 ? &temporal : (i % 2 == 1 ? &texColorVar[1] : &texColorVar[0]);
    Texture* output = i % 2 == 1 ? &texColorVar[0] : &texColorVar[1];
    waveletPass.textures.setCount(0);
    for (Texture* t : {input, normalDepth, svgfId, &texHistoryCounter[s], albedo, reflectionAlbedo, additional})
      waveletPass.textures.append(bound(t));
    waveletPass.renderTargets.setCount(0);
    waveletPass.renderTargets.append(output);
    setRootConstants(waveletPass,
                 WaveletConstants{spatialEnabled ? 1 : 0, i, iterations, strength, checker, frameIndex});
    if (passHook) passHook(InteractiveDenoiserPass::Wavelet, waveletPass);
    drawFullScreenQuad(waveletPass);
    // With filtering off the single pass still runs, flagged 0, so that the frame lands in
    // texColorVar[1], where result looks for it. Leaving here also skips the history copy, so the
    // slot's history keeps the temporal pass's own output.
    if (!spatialEnabled) break;
    // The next frame accumulates the once-filtered colour.
    if (i == 0 && temporalHistory) context->copyTexture(texColorVar[1], texColorHistory[s]);
  }
  // A single-sample frame's beauty is one sample: the temporal history the
  // wavelet filtered holds more.
  fitted[s] = regressionEnabled && spatialEnabled && iterations > 0 && !checker && colour &&
              regressionPass.pipelineState && regressionBlendPass.pipelineState && texFit[0].resource &&
              sampleCount > 1;
  // The texFit check above matters because regressionEnabled can be turned on after
  // createResources made the textures without the fit's targets.
  if (!fitted[s]) return;
  // The fit reads the last wavelet target and writes the other one, since a texture cannot be both
  // input and target of a draw. With 5 iterations it reads [1] and writes [0], which is the swap
  // result makes for a fitted slot.
  Texture* filtered = iterations % 2 == 0 ? &texColorVar[0] : &texColorVar[1];
  Texture* output = iterations % 2 == 0 ? &texColorVar[1] : &texColorVar[0];
  regressionPass.textures.setCount(0);
  for (Texture* t : {colour, normalDepth, svgfId, filtered, albedo, additional, noiseLevel,
                     snapshotSamples > 0 ? &texBeautySnapshot : nullptr})
    regressionPass.textures.append(bound(t));
  regressionPass.renderTargets.setCount(0);
  for (Texture& t : texFit) regressionPass.renderTargets.append(&t);
  regressionBlendPass.textures.setCount(0);
  for (Texture* t : {normalDepth, svgfId, filtered, albedo, additional})
    regressionBlendPass.textures.append(bound(t));
  for (Texture& t : texFit) regressionBlendPass.textures.append(&t);
  regressionBlendPass.textures.append(bound(colour));
  regressionBlendPass.renderTargets.setCount(0);
  regressionBlendPass.renderTargets.append(output);
  // Tile by tile: the fit of the tile and of the blend's reach around it,
  // then the blend of the tile. Each pixel's fit reads only the whole-image
  // inputs, so the result is the whole-image fit's, without its targets at
  // the render size. Every tile binds the same views: the tiles share one
  // range of the descriptor heap.
  // The tiles are as large as the targets, made for them, allow.
  const int reach = kernels::kDenoiserFitReach;
  // Undoes the sizing of fitTargetWidth: with a reach of 8, a target 272 wide serves tiles of 256,
  // and a target as wide as the render means a single column. The lower bound of 1 keeps the loops
  // advancing.
  const int tileW = texFit[0].width >= width ? width : std::max(texFit[0].width - 2 * reach, 1);
  const int tileH = texFit[0].height >= height ? height : std::max(texFit[0].height - 2 * reach, 1);
  const uint32_t cursor = context->descriptorCursor;
  for (int ty = 0; ty < height; ty += tileH)
    for (int tx = 0; tx < width; tx += tileW) {
      // The window is the tile grown by the reach and clipped to the image. For a render 1000
      // wide, tiles of 256 and a reach of 8, the tile at 256 spans 248 to 520, filling the 272
      // texels, and the last, at 768, spans 760 to 1000.
      const int x0 = std::max(tx - reach, 0), y0 = std::max(ty - reach, 0);
      const int x1 = std::min(tx + tileW + reach, width), y1 = std::min(ty + tileH + reach, height);
      context->descriptorCursor = cursor;
      // The window is drawn at the corner of the small targets, so x0 and y0 go to both shaders as
      // the offset between target and image coordinates.
      regressionPass.viewport = {0.0f, 0.0f, float(x1 - x0), float(y1 - y0), 0.0f, 1.0f};
      regressionPass.scissor = {0, 0, x1 - x0, y1 - y0};
      setRootConstants(regressionPass, RegressionConstants{snapshotSamples, sampleCount, x0, y0});
      if (passHook) passHook(InteractiveDenoiserPass::Regression, regressionPass);
      drawFullScreenQuad(regressionPass);
      // The blend keeps its whole-image viewport and only the scissor moves, so each tile lands at
      // its own place in the output. Tiles do not overlap, and each must be blended before the
      // next fit overwrites the shared targets.
      regressionBlendPass.scissor = {tx, ty, std::min(tx + tileW, width), std::min(ty + tileH, height)};
      setRootConstants(regressionBlendPass, RegressionBlendConstants{x0, y0});
      if (passHook) passHook(InteractiveDenoiserPass::RegressionBlend, regressionBlendPass);
      drawFullScreenQuad(regressionBlendPass);
    }
  regressionBlendPass.scissor = {0, 0, width, height};
}

// Clears one slot only; as denoise reads its history from the other slot, a full restart takes a
// call for each. Textures that were not created, such as the histories when temporalHistory is
// off, are passed over. The previous-frame buffers and the beauty snapshot are not touched.
void InteractiveDenoiser::resetHistory(int slot) {
  const int s = slot & 1;
  static constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (Texture* t : {&texColorHistory[s], &texMomentsHistory[s], &texHistoryCounter[s], &texColorVar[s]})
    if (t->resource) context->clearRenderTarget(*t, kZero);
}

}  // namespace zvdx
