// The per-frame calls of the post-processing chain: bindings, the recorded
// stages, composition, timing and the frame end.
#include <algorithm>
#include <cstring>
#include <utility>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/denoiser_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/compute_root_signature.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

namespace {

// Bytes per element of the core's 25 buffers; 0 for the overlay texture.
constexpr int32_t kInputBytes[PostProcess::kInputCount] = {8,  4,  8,  8,  8,  16, 0,  8, 4, 8,  8,  8, 4,
                                                           12, 12, 12, 12, 12, 12, 12, 8, 8, 16, 12, 8};

// The records finishFrame returns to the unordered-access state, the overlay aside.
constexpr PostProcess::Input kFinishedInputs[] = {
    PostProcess::kAlbedo,        PostProcess::kCheckerReflectedAlbedo,
    PostProcess::kAdditional,    PostProcess::kNormalDepth,
    PostProcess::kSvgfId,        PostProcess::kVelocity,
    PostProcess::kBeauty,        PostProcess::kCheckerNormalDepth,
    PostProcess::kCheckerSvgfId, PostProcess::kCheckerVelocity,
    PostProcess::kCheckerRgb,    PostProcess::kNoiseLevel,
    PostProcess::kWorldPosition, PostProcess::kMaterialParams,
    PostProcess::kSinglePass,
};

// A buffer's D3D12 description holds its byte size in Width, so the size is read from the resource
// itself and not from Texture::width, which setInputs overwrites with a pixel count.
uint64_t bufferBytes(const Texture& t) { return t.resource ? t.resource->GetDesc().Width : 0; }

// Copies the common prefix of two buffers: the smaller byte size bounds the region, so buffers of
// unequal size stay within both. With either resource absent nothing is recorded. The pair is left
// in the copy states, and finishFrame brings the frame's records back to unordered access.
void copyBuffer(RasterPassContext& c, Texture& source, Texture& destination) {
  if (!source.resource || !destination.resource) return;
  c.transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE);
  c.transition(destination, D3D12_RESOURCE_STATE_COPY_DEST);
  c.commandList()->CopyBufferRegion(destination.resource.get(), 0, source.resource.get(), 0,
                                    std::min(bufferBytes(source), bufferBytes(destination)));
}

}  // namespace

// Takes copies of the caller's Texture values; a null list or a null entry empties its slot, so a
// buffer of an earlier call does not linger. The denoisers are then given the addresses of these
// member slots, not of the caller's objects.
void PostProcess::setInputs(Texture* const buffers[kInputCount], Texture* varianceSumBuffer,
                            Texture* varianceWeightsBuffer, Texture* overlayReplacement) {
  for (int k = 0; k < kInputCount; ++k) {
    inputs[k] = buffers && buffers[k] ? *buffers[k] : Texture();
    // Buffer sizes are the chain's own: every buffer input has the render size.
    if (inputs[k].dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
      inputs[k].width = renderWidth;
      inputs[k].height = renderHeight;
      inputs[k].channels = kInputBytes[k];
    }
  }
  varianceSum = varianceSumBuffer ? *varianceSumBuffer : Texture();
  varianceWeights = varianceWeightsBuffer ? *varianceWeightsBuffer : Texture();
  // From here on the chain reads the overlay member, which drawOutput binds and finishFrame
  // transitions, so a replacement takes effect without touching inputs[kOverlay].
  overlay = overlayReplacement ? *overlayReplacement : inputs[kOverlay];
  rgbDenoiser.bindInputs(&inputs[kVelocity], &inputs[kBeauty], &inputs[kNormalDepth], &inputs[kSvgfId],
                         &inputs[kNoiseLevel]);
  checkerDenoiser.bindInputs(&inputs[kCheckerVelocity], &inputs[kCheckerRgb], &inputs[kCheckerNormalDepth],
                             &inputs[kCheckerSvgfId]);

  // The AI denoisers are bound here, apart from the own ones above, and just when an output and
  // the albedo exist. The main instance gets no velocity; optixB, the temporal one, does.
  if (denoiserMode != SOLVANE && optixOutput[0].resource && inputs[kAlbedo].resource) {
    CudaDenoiser& main = isIntelMode(denoiserMode) ? static_cast<CudaDenoiser&>(*intel) : *optixA;
    main.setInputs(&inputs[kBeauty], &inputs[kAlbedo], &inputs[kNormalDepth], nullptr);
    if (nvidia)
      optixB->setInputs(&inputs[kBeauty], &inputs[kAlbedo], &inputs[kNormalDepth], &inputs[kVelocity]);
  }
}

// Records the frame's stages into the context's command list. Three cases leave early: a kept
// image records no stage, a preview goes straight to resolve and composite, and stopBeforeDenoiser
// ends after the firefly filter. Otherwise at most one denoising path runs, and its result goes
// through resolve, exposure, bloom and composite in that order.
void PostProcess::process(int samples, bool isNewFrame, const FrameConstants& frameConstants,
                          const PostProcessFrameInfo& info, float frameRate) {
  // The two slots alternate through the flip in readBackTiming: with frameSlot at 1 this frame
  // works in slot 1 and the previous one is found in slot 0.
  const int slot = frameSlot & 1, other = 1 - slot;
  sampleCount = samples;
  newFrame = isNewFrame;
  ID3D12GraphicsCommandList* list = rasterContext->commandList();
  // Query 0 opens the interval that composeOutput closes with query 1. It is written ahead of the
  // early returns so that a kept or preview frame also has a matching start.
  if (timestampHeap) list->EndQuery(timestampHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);

  // A raw element or debug channel is shown as it is, for this frame only.
  if (frameConstants.viewFlags != 0) {
    for (int32_t* flag : {&settings.temporal_filter_on, &settings.temporal_aa_on, &settings.bloom_on,
                          &settings.motion_blur_on, &settings.hsl_correction_on, &settings.color_balance_on,
                          &settings.chromatic_on, &settings.filmic_type})
      *flag = 0;
    settings.skip_denoising = false;
    settings.hdrOn = false;
    if (frameConstants.viewFlags & kViewFlagsColorCorrected) {
      settings.colorCorrected = 1;
      settings.auto_exposure = 0;
    }
  }

  if (keepFinalResult) return;
  if (previewFrame) {
    // The copy is taken after the view flags were applied, so the restore below undoes the
    // preview's four changes and nothing else.
    const PostProcessSettings kept = settings;
    settings.rawBlendAmount = 1.0f;
    settings.temporal_aa_on = 0;
    settings.motion_blur_on = 0;
    settings.bloom_on = 0;
    resolveAndTemporalAA(slot, frameRate);
    bloomRan = false;
    stage(PostProcessStage::Composite);
    composite(slot, other, frameConstants, info);
    settings = kept;
    return;
  }

  const int32_t switchSample = frameConstants.aiDenoiserStart;
  // A negative switchSample keeps DLSS for the whole accumulation. With 8, samples 1 to 8 use DLSS
  // and sample 9 falls to the branch below, where COMBINED_DLSS does not count as combined and
  // goes to the AI path at once.
  const bool dlssFrame = isDlssMode(denoiserMode) && (switchSample < 0 || samples <= switchSample);
  if (!settings.skip_denoising) fireflyFilter(dlssFrame);
  if (stopBeforeDenoiser) {
    if (skipFrames > 0) --skipFrames;
    return;
  }

  if (dlssFrame) {
    dlssDenoise(info.frameIndex);
  } else if (settings.rawBlendAmount < 1.0f && !noDenoiser) {
    const bool combined = denoiserMode == COMBINED || denoiserMode == COMBINED_INTEL;
    // With ai_first_sample at 4, a combined mode uses the own denoiser through sample 4 (3 < 4)
    // and the AI one from sample 5. readBackTiming repeats this test to decide whether the guides
    // are kept, so the two must change together.
    const bool aiPath = denoiserMode != SOLVANE && (!combined || samples - 1 >= settings.ai_first_sample);
    if (aiPath) {
      Texture& output = slotOutput(slot);
      // The previous frame's output has to be saved when a new frame starts. Later samples of that
      // frame skip the copy but still denoise against it, because temporalReferenceCopied is a
      // member and stays set.
      if (optixTemporalRef.resource && newFrame && skipFrames == 0) {
        stage(PostProcessStage::TemporalReferenceCopy);
        copyBuffer(*rasterContext, slotOutput(other), optixTemporalRef);
        temporalReferenceCopied = true;
      }
      // The raw beauty stands in for the denoised output, so the stages after it read the same
      // texture as usual. optixB->denoise is not called on this path, and its referenceIndex is
      // flipped here instead.
      if (settings.skip_denoising) {
        stage(PostProcessStage::RawCopy);
        copyBuffer(*rasterContext, inputs[kBeauty], output);
        if (temporalReferenceCopied && nvidia && newFrame) optixB->referenceIndex ^= 1;
      } else if (temporalReferenceCopied && nvidia) {
        stage(PostProcessStage::TemporalDenoise);
        optixB->denoise(&output, &optixTemporalRef, samples, newFrame ? 1 : 2);
      } else if (!offline && skipFrames <= 0 && samples <= 2 && nvidia) {
        stage(PostProcessStage::TemporalDenoise);
        optixB->denoise(&output, &slotOutput(other), samples, skipFrames == 0 && samples <= 1 ? 1 : 0);
      } else {
        stage(PostProcessStage::MainDenoise);
        CudaDenoiser& main = isIntelMode(denoiserMode) ? static_cast<CudaDenoiser&>(*intel) : *optixA;
        main.denoise(&output, nullptr, samples, 0);
      }
    } else if (settings.rawBlendAmount < 1e-6f) {
      stage(PostProcessStage::InteractiveDenoise);
      for (InteractiveDenoiser* d : {&rgbDenoiser, &checkerDenoiser})
        d->denoise(slot, other, &inputs[kAlbedo], &inputs[kCheckerReflectedAlbedo], &inputs[kAdditional], samples,
                   info.frameIndex);
    }
  }

  resolveAndTemporalAA(slot, frameRate);
  autoExposure(frameRate);
  bloom();
  stage(PostProcessStage::Composite);
  composite(slot, other, frameConstants, info);
  // Counted down after the tests above have used it: with skipFrames at 1 this frame makes no
  // reference copy, and the next one, seeing 0, may.
  if (skipFrames > 0) --skipFrames;
}

// Ends the frame's recording: reads the GPU time, saves the denoiser guides, submits and flips the
// slot. The readback buffer is mapped before submit(), so a resolve still waiting in the open list
// is not in the returned value. A failed map or a zero frequency gives 0.
int64_t PostProcess::readBackTiming(int samples) {
  int64_t microseconds = 0;
  void* mapped = nullptr;
  if (timingReadback && SUCCEEDED(timingReadback->Map(0, nullptr, &mapped)) && mapped) {
    uint64_t t[2];
    std::memcpy(t, mapped, sizeof t);
    timingReadback->Unmap(0, nullptr);
    // The order test keeps the unsigned difference from wrapping. At 10,000,000 ticks a second,
    // 25,000 ticks become 2,500 microseconds.
    if (timestampFrequency > 0 && t[1] >= t[0])
      microseconds = int64_t(double(t[1] - t[0]) * 1e6 / double(timestampFrequency));
  }

  // The own denoiser's guides of this frame become the next frame's previous
  // ones; a frame that kept the last image leaves them and the slots.
  const bool own = denoiserMode == SOLVANE || ((denoiserMode == COMBINED || denoiserMode == COMBINED_INTEL) &&
                                               samples - 1 < settings.ai_first_sample);
  const bool kept = keepFinalResult || previewFrame;
  // The copies must be recorded before submit() to belong to this frame. The guides are needed as
  // a set, since the next frame compares its own against both instances' previous ones.
  if (own && !kept && inputs[kCheckerNormalDepth].resource && rgbDenoiser.texNormDepthPrev.resource) {
    copyBuffer(*rasterContext, inputs[kNormalDepth], rgbDenoiser.texNormDepthPrev);
    copyBuffer(*rasterContext, inputs[kSvgfId], rgbDenoiser.texSvgfIDPrev);
    copyBuffer(*rasterContext, inputs[kCheckerNormalDepth], checkerDenoiser.texNormDepthPrev);
    copyBuffer(*rasterContext, inputs[kCheckerSvgfId], checkerDenoiser.texSvgfIDPrev);
  }
  submit();
  rasterContext->descriptorCursor = 0;
  // A preview frame flips too, although it skipped the guide copies, because it resolved and
  // composited into its slot.
  if (!keepFinalResult) frameSlot ^= 1;
  return microseconds;
}

// May be called repeatedly: it returns once both pipeline and heap exist. If the heap cannot be
// created the error is reported and the heap stays empty, which makes keepAccumulationSnapshot
// return early, and a later call tries again.
void PostProcess::initSnapshotPass() {
  if (snapshotPass.pipelineState && snapshotHeap) return;
  // The order of the ranges, UAV and then SRV, is the order in which keepAccumulationSnapshot
  // fills the heap; changing one means changing the other.
  const D3D12_DESCRIPTOR_RANGE_TYPE types[2] = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV};
  const uint32_t registers[2] = {0, 1};
  const ID3D12RootSignaturePtr signature = createComputeRootSignature(
      d3dDevice, types, registers, 2, 2, D3D12_FILTER_MIN_MAG_MIP_POINT, u"Accumulation Snapshot Signature");
  snapshotPass.init(device ? device->directWrapper : nullptr, signature, &kernels::kDenoiserSnapshotBlob,
                    sizeof kernels::kDenoiserSnapshotBlob);
  if (!snapshotHeap) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const HRESULT hr = d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(snapshotHeap.put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::PostProcess::initSnapshotPass", __LINE__);
  }
}

// Records a compute pass that reduces the beauty into the pending buffer. The denoiser's current
// snapshot is left alone until adoptAccumulationSnapshot exchanges the two.
void PostProcess::keepAccumulationSnapshot(Texture& beauty, int samples) {
  InteractiveDenoiser& d = rgbDenoiser;
  if (!d.texBeautyPending.resource || !beauty.resource || samples <= 0) return;
  // Snapshots are spaced by doubling. After one at 16 samples, 16 to 31 are passed over and 32 is
  // taken; a count below 16 means the accumulation restarted and is taken at once.
  if (d.snapshotSamples > 0 && samples >= d.snapshotSamples && samples < 2 * d.snapshotSamples) return;
  if (!snapshotPass.pipelineState || !snapshotHeap) return;
  // Its readers take the luminance alone: a float a pixel, not the beauty's four halves.
  const uint32_t w = uint32_t(std::max(renderWidth, 0)), h = uint32_t(std::max(renderHeight, 0));
  rasterContext->transition(beauty, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  rasterContext->transition(d.texBeautyPending, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  const uint32_t increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = snapshotHeap->GetCPUDescriptorHandleForHeapStart();
  createStructuredBufferUAV(d3dDevice, handle, increment, d.texBeautyPending.resource.get(), w * h, 4);
  createStructuredBufferSRV(d3dDevice, handle, increment, beauty.resource.get(), w * h, 8, 0);
  ID3D12GraphicsCommandList* list = rasterContext->commandList();
  list->SetPipelineState(snapshotPass.pipelineState.get());
  list->SetComputeRootSignature(snapshotPass.rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {snapshotHeap.get()};
  // This replaces the heap bound to the list, so work recorded later must bind its own before it
  // sets descriptor tables.
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, snapshotHeap->GetGPUDescriptorHandleForHeapStart());
  const uint32_t constants[2] = {w, h};
  list->SetComputeRoot32BitConstants(1, 2, constants, 0);
  // A group covers one row, so the width is rounded up to whole groups and the height is used as
  // it is. A group width of 64 would turn 1921 pixels into 31 groups.
  if (w && h) list->Dispatch((w + kernels::kDenoiserSnapshotGroupWidth - 1) / kernels::kDenoiserSnapshotGroupWidth, h, 1);
  rasterContext->transition(beauty, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  d.pendingSamples = samples;
}

// Swapping avoids a copy and makes the old snapshot the target of the next pass. Clearing
// pendingSamples turns a second call into a no-op, which would otherwise swap the older image back
// in.
void PostProcess::adoptAccumulationSnapshot() {
  InteractiveDenoiser& d = rgbDenoiser;
  if (d.pendingSamples <= 0) return;
  std::swap(d.texBeautySnapshot, d.texBeautyPending);
  d.snapshotSamples = d.pendingSamples;
  d.pendingSamples = 0;
}

// Gathers the records in one batch, since the stages leave them in differing states, such as
// beauty as a copy source after the raw copy. The table holds pointers to members, at most 20 of
// its 100 places. The transitions go in ahead of submit() so they end this frame's list.
void PostProcess::finishFrame() {
  ZUtils::Table<Texture*, 100> batch;
  for (Input k : kFinishedInputs) batch.append(&inputs[k]);
  batch.append(&overlay);
  if (usesOwnDenoiserOutputs(denoiserMode))
    for (InteractiveDenoiser* d : {&rgbDenoiser, &checkerDenoiser}) {
      batch.append(&d->texNormDepthPrev);
      batch.append(&d->texSvgfIDPrev);
    }
  rasterContext->transitionAll(batch, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  submit();
}

}  // namespace zvdx
