// Output size, render size, denoiser mode and render elements; readiness and
// the memory estimate.
#include <cmath>
#include <cstdlib>
#include <exception>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

namespace {

// Turns a requested output size, render size, denoiser mode and set of render elements into
// post-processing resources, output buffers and flag bits, and judges whether the core can render
// with them. A resolution change and a denoiser change both let the post-processing create its
// resources first. The traced size it reports then goes on to the scene and the gizmo renderer.
// The buffers to create follow from outputFlags, which are derived from the request, the denoiser,
// motion blur and the renderer options. The memory estimate repeats these rules for a request
// without applying it.
constexpr int kSmallPostProcess = 64;

// A null property counts as off, so callers need not check that the option exists.
bool optionOn(const Property* p) { return p && p->value.boolValue(); }

PostProcessConfig postProcessConfig(const ResolutionRequest& r) {
  PostProcessConfig config;
  config.outputWidth = r.outputWidth;
  config.outputHeight = r.outputHeight;
  config.renderWidth = r.renderWidth;
  config.renderHeight = r.renderHeight;
  config.offline = r.offline != 0;
  // A job that never applies the denoiser needs none of its resources.
  config.noDenoiser = r.offline && r.noDenoiseBlend;
  config.denoiserMode = DenoiserMode(r.denoiserMode);
  return config;
}

// The buffers a denoiser mode needs, unless the job never applies the
// denoiser: then only what is read besides it, by motion blur and by the
// albedo channel of element saves.
constexpr uint32_t kOutputFlagsMotionBlur = 0x00C00000;  // velocity, normal and depth
constexpr uint32_t kOutputFlagsAlbedo = 0x04000000;

// A job's own denoiser starts its histories afresh every compose, as its
// antialiasing does: nothing it reprojects through the velocity counts, so
// only motion blur reads it there.
constexpr uint32_t kOutputFlagsVelocityOnly = 0x00400000;

// With the denoiser in use the mode decides the bits. Without it, only motion blur and the albedo
// channel of element saves can ask for buffers.
uint32_t readOutputBits(int mode, bool velocity, bool denoiserUnread, bool motionBlur, uint32_t elementFlags,
                        bool offline) {
  if (!denoiserUnread) {
    uint32_t bits = denoiserOutputBits(mode, velocity);
    // The velocity bit goes only when the mode asks for exactly the own denoiser's bits and
    // neither the post-processing nor motion blur reads velocity. Interactive rendering keeps it.
    if (offline && bits == kOutputFlagsOwnDenoiser && !velocity && !motionBlur) bits &= ~kOutputFlagsVelocityOnly;
    return bits;
  }
  // With motion blur and the albedo channel both on, 0x00C00000 and 0x04000000 combine to
  // 0x04C00000.
  uint32_t bits = motionBlur ? kOutputFlagsMotionBlur : 0;
  if ((elementFlags & kElementChannelBits) && exrAlbedoChannelOn()) bits |= kOutputFlagsAlbedo;
  return bits;
}

// Either source is enough: the post-process settings or the option property. The options object
// may be absent.
bool motionBlurOn(const ToviraCore& core) {
  return core.postProcessSettings.motion_blur_on != 0 ||
         (core.postProcessOptions && optionOn(core.postProcessOptions->motion_blur_on));
}

// Set up by the resolution for an offline job that never applies the denoiser.
bool denoiserUnread(const ToviraCore& core) { return core.postProcess && core.postProcess->noDenoiser; }

}  // namespace

// Before a post-process exists, the mode is judged against a default-constructed availability.
bool ToviraCore::denoiserAvailable(int mode) const {
  const DenoiserAvailability none;
  return isDenoiserModeAvailable(mode, postProcess ? postProcess->availability() : none);
}

int ToviraCore::denoiserMode() const { return postProcess ? postProcess->denoiserMode : SOLVANE; }

// Builds outputFlags anew instead of adding to them, so bits of an earlier mode or job do not
// linger. The mode, the velocity use and the unread denoiser are read from postProcess, which must
// already be set up for the new resolution.
void ToviraCore::updateOutputFlags(uint32_t elementFlags, bool isOffline) {
  const bool velocity = postProcess && postProcess->usesVelocityBuffer();
  outputFlags = elementFlags |
                readOutputBits(denoiserMode(), velocity, denoiserUnread(*this), motionBlurOn(*this), elementFlags,
                               isOffline);
  if (!isOffline) outputFlags |= kOutputFlagsInteractive;
  if (optionOn(rendererOptions->use_rtxdi)) outputFlags |= kOutputFlagsRtxdi;
}

bool ToviraCore::setResolution(const ResolutionRequest& request) {
  // The raster context throws for a buffer the device refuses: the caller
  // reports the size that could not be had.
  try {
    outputsNeedRebuild = 0;
    // Tested before any size or buffer changes, so an unavailable mode leaves the current
    // resolution in place.
    if (!denoiserAvailable(request.denoiserMode)) return false;
    // The devices must be idle before resources that their queued work may still use are replaced.
    waitForAllDevices();
    if (request.offline && request.noDenoiseBlend) postProcessSettings.rawBlendAmount = 0.0f;

    ResolutionRequest r = request;
    // The tolerance of one pixel catches half-size rendering at odd widths: output 1921 with
    // render 960 gives a difference of 1. Without a recent driver such a request is rendered at
    // full output size.
    if (std::abs(2 * r.renderWidth - r.outputWidth) <= 1 && !recentNvidiaDriver) {
      r.renderWidth = r.outputWidth;
      r.renderHeight = r.outputHeight;
    }

    outputWidth = r.outputWidth;
    outputHeight = r.outputHeight;
    // Provisional values; the traced size that createResources reports replaces them below.
    renderWidth = r.outputWidth;
    renderHeight = r.outputHeight;
    offline = r.offline;
    lastLiveLinkFrame = kLastLiveLinkFrameUnset;
    coreSceneResetPreviousCamera(*this);

    // The small size only brings the object into being; createResources then gets the real sizes.
    if (!postProcess) createPostProcess(kSmallPostProcess, kSmallPostProcess);
    if (!postProcess) return false;
    {
      unsigned rtvSlot = 0, tracedWidth = 0;
      int tracedHeight = 0;
      if (!postProcess->createResources(postProcessConfig(r), &rtvSlot, &tracedWidth, &tracedHeight)) {
        // After a failure a small post-process takes the place of the one whose resources could
        // not be made, and the caller gets false.
        createPostProcess(kSmallPostProcess, kSmallPostProcess);
        return false;
      }
      rtvSlotCursor = rtvSlot;
      renderWidth = int(tracedWidth);
      renderHeight = tracedHeight;
    }

    // Has to follow createResources and precede createOutputResources, since the flags decide
    // which output kinds are enabled.
    updateOutputFlags(r.elementFlags, r.offline != 0);
    rendererOptions->_render_element_flags->setInt(int32_t(r.elementFlags));
    const int mattes = coreSceneUpdateMultimattes(*this, (r.elementFlags & kOutputFlagsMultimatte) != 0);
    rendererOptions->_num_mattes->setInt(mattes);

    if (!createOutputResources()) return false;
    coreSceneSetResolution(*this);
    rebuildLightCacheBuffers();

    {
      // The gizmo renderer advances a copy, so rtvSlotCursor keeps the slot at which the
      // post-processing ended and a later call starts from there again.
      uint32_t cursor = rtvSlotCursor;
      if (!gizmoRenderer->onOutputResourcesChanged(false, &cursor)) return false;
    }
    coreSceneSetGizmoResources(*this);

    if (deviceCount() > 1) renderFrame(0, nullptr, nullptr);

    // Rendering at 960 for an output of 1920 gives log2(0.5) = -1, which selects textures one mip
    // level sharper. Equal sizes give 0.
    renderConstants.mipBias = std::log2(float(r.renderWidth) / float(r.outputWidth));
    return isReady() && !coreSceneIsBroken(*this);
  } catch (const std::exception& e) {
    logError(&logHandler, "zvdx::ToviraCore::setResolution: %s", e.what());
    createPostProcess(kSmallPostProcess, kSmallPostProcess);
    return false;
  }
}

// Keeps the present ratio of output to render size: 1920 over 960 is 2, so a new width of 2560
// renders at 1280. The ratio comes from the widths alone and serves the height too. It divides by
// renderWidth, so a resolution must have been set before. The request is always interactive.
bool ToviraCore::changeResolution(int width, int height) {
  const float ratio = float(outputWidth) / float(renderWidth);
  ResolutionRequest r;
  r.outputWidth = width;
  r.outputHeight = height;
  r.renderWidth = int(float(width) / ratio);
  r.renderHeight = int(float(height) / ratio);
  r.offline = 0;
  r.denoiserMode = denoiserMode();
  // Only the element bits are carried over; updateOutputFlags derives the others again.
  r.elementFlags = outputFlags & kElementFlagBits;
  return setResolution(r);
}

bool ToviraCore::setDenoiserMode(int mode, const float* givenFactor) {
  if (!denoiserAvailable(mode)) return false;
  const int current = denoiserMode();
  if (mode == current) return true;
  waitForAllDevices();

  float r = float(outputWidth) / float(renderWidth);
  // Integer render sizes make the ratio slightly uneven: 1921 over 960 is about 2.001 and snaps to
  // 2, while 1.5 is too far from 1 and stays. Without this the comparison with previousFactor
  // below would see a change where there is none.
  const int snapped = int(r + 0.05f);
  if (std::fabs(r - float(snapped)) < 0.05f) r = float(snapped);
  const float previousFactor = r;
  float factor = givenFactor ? *givenFactor : r;
  // Upscaling needs a recent driver and a DLSS mode, and COMBINED_DLSS takes only the factors 1
  // and 2. A factor of 1.5 with that mode therefore becomes 1.
  if (!recentNvidiaDriver || !isDlssMode(mode) ||
      (mode == COMBINED_DLSS && factor != 1.0f && factor != 2.0f))
    factor = 1.0f;

  const bool velocity = postProcess->usesVelocityBuffer();
  // The old mode's bits go before the element flags are taken from outputFlags, so they do not
  // travel into the request as elements.
  outputFlags &= ~denoiserOutputBits(current, velocity);
  ResolutionRequest request;
  request.outputWidth = outputWidth;
  request.outputHeight = outputHeight;
  request.renderWidth = int(float(outputWidth) / factor);
  request.renderHeight = int(float(outputHeight) / factor);
  request.offline = offline;
  request.noDenoiseBlend = denoiserUnread(*this);
  request.denoiserMode = mode;
  request.elementFlags = outputFlags & kElementFlagBits;
  {
    unsigned rtvSlot = 0, tracedWidth = 0;
    int tracedHeight = 0;
    postProcess->createResources(postProcessConfig(request), &rtvSlot, &tracedWidth, &tracedHeight);
    rtvSlotCursor = rtvSlot;
    renderWidth = int(tracedWidth);
    renderHeight = tracedHeight;
  }
  outputFlags |= readOutputBits(mode, velocity, denoiserUnread(*this), motionBlurOn(*this),
                                outputFlags & kElementFlagBits, offline);

  coreSceneSetResolution(*this);
  {
    uint32_t cursor = rtvSlotCursor;
    gizmoRenderer->onOutputResourcesChanged(false, &cursor);
  }
  coreSceneSetGizmoResources(*this);

  // Two modes of the same family at the same factor share their output buffers, so these and the
  // light cache are rebuilt only when the factor or the family changes.
  if (factor != previousFactor || usesOwnDenoiserOutputs(mode) != usesOwnDenoiserOutputs(current) ||
      isDlssMode(mode) != isDlssMode(current)) {
    createOutputResources();
    rebuildLightCacheBuffers();
  }
  restartRendering(1, true, true);
  return true;
}

MemoryEstimate ToviraCore::estimateMemoryUsage(const ResolutionRequest& request) {
  const bool velocity = postProcess && postProcess->usesVelocityBuffer();
  uint32_t flags = request.elementFlags | readOutputBits(request.denoiserMode, velocity,
                                                         request.offline && request.noDenoiseBlend,
                                                         motionBlurOn(*this), request.elementFlags,
                                                         request.offline != 0);
  if (!request.offline) flags |= kOutputFlagsInteractive;

  // Negative sizes count as zero, and the product is formed in 64 bits so that large images do not
  // overflow.
  const uint64_t pixels = uint64_t(uint32_t(std::max(request.outputWidth, 0))) *
                          uint64_t(uint32_t(std::max(request.outputHeight, 0)));
  // Each device's buffers, as createOutputResources makes them.
  const int devices = deviceCount();
  const bool readsNormals = devices > 1 || !request.offline;
  const bool rtxdi = optionOn(rendererOptions->use_rtxdi);
  MemoryEstimate out;
  for (int kind = 0; kind < kOutputKindCount; ++kind) {
    if (isOutputKindDisabled(kind, flags)) continue;
    // Resolved elements hold three halves a pixel once the sums go.
    const bool resolved = request.offline && request.resolvedElements && isSummedOutputKind(kind);
    // At 1920 by 1080, one device and one slot of a resolved kind take 2073600 * 6 = 12441600
    // bytes.
    out.total += pixels * uint64_t(devices) * uint64_t(outputBufferSlotsPerDevice(kind, devices, readsNormals, rtxdi)) *
                 uint64_t(resolved ? 6 : outputBufferBytesPerPixel(kind));
  }
  const int mattes = coreSceneMultimatteCount(*this);
  // Four bytes a pixel for each matte and one more byte for all together: three mattes cost 13
  // bytes a pixel.
  if ((request.elementFlags & kOutputFlagsMultimatte) && mattes > 0)
    out.total += pixels * 4 * uint64_t(mattes) + pixels;
  // Applies to the output buffers summed so far, not to the scene's buffers added below.
  if (sharedOutputBuffers.count > 0) out.total = uint64_t(double(out.total) * 1.5);

  uint64_t lightCachePart = 0, tracingPart = 0;
  const uint64_t need = coreSceneEstimateDeviceBufferMemory(*this, request.outputWidth, request.outputHeight,
                                                            request, &lightCachePart, &tracingPart);
  // The light cache is reported in its own field and so left out of the total. The comparison
  // keeps the unsigned subtraction from wrapping.
  out.total += need > lightCachePart ? need - lightCachePart : 0;
  out.lightCache = lightCachePart;
  // As renderFrame discards it: a job's, on one device.
  if (request.offline && devices == 1) out.tracingState = tracingPart;
  if (postProcess) {
    int64_t denoiserBytes = 0, postBytes = 0;
    postProcess->estimateMemory(postProcessConfig(request), &denoiserBytes, &postBytes);
    out.postProcess[0] = uint64_t(denoiserBytes);
    out.postProcess[1] = uint64_t(postBytes);
  }
  return out;
}

bool ToviraCore::isReady() const {
  if (!postProcess) return false;
  const int D = deviceCount();
  // The count is checked before any entry is read, as the loops below index up to it.
  if (outputBuffers.count < D * 2 * kOutputKindCount) return false;
  for (int d = 0; d < D; ++d) {
    for (int slot = 0; slot < kSlotCount; ++slot)
      for (int kind = 0; kind < kOutputKindCount; ++kind)
        if (!isOutputDisabled(kind) && !outputBuffer(d, slot, kind)) return false;
  }
  for (int i = 0; i < multimatteBuffers.count; ++i)
    if (!multimatteBuffers[i]) return false;
  const int nodes = int(device(0)->device->GetNodeCount());
  // With these node counts the cross-adapter entries below are not required.
  if (D == nodes || D == nodes - 1) return true;
  // Separate adapters: the frame loop needs every cross-adapter entry, so a
  // failed creation (reported) leaves the core not ready.
  if (inverseSharedHeaps.count < 2 * D || sharedOutputBuffers.count < kOutputKindCount * D) return false;
  for (int d = 0; d < D; ++d) {
    // Linked nodes need no entries of their own. Device 0 has no heap check, but its shared
    // buffers must exist.
    if (d > 0 && isLinkedNode(d)) continue;
    if (d > 0 && (!inverseSharedHeaps[d] || !inverseSharedHeaps[D + d])) return false;
    // Entries are grouped by kind, then device: with two devices, kind 3 on device 1 is entry 7.
    for (int kind = 0; kind < kOutputKindCount; ++kind)
      if (!isOutputDisabled(kind) && !sharedOutputBuffers[kind * D + d]) return false;
  }
  return true;
}

}  // namespace zvdx
