#pragma once
// The final composite (docs/kernels.md, "Final composite"): a pixel kernel
// over the full-screen quad at the output size that exposes, tone-maps,
// corrects and encodes the image, or shows one of the debug views.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx {
struct CompositeConstants;
struct DisplayTone;
}  // namespace zvdx

namespace zvdx::kernels {

inline constexpr auto kPostCompositeBlob = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postComposite");

// The colour curves of the composite, shared with the host's constants.
float hableCurve(float x, float shoulder, float linearStrength, float linearAngle, float toe);
float acesFitCurve(float x);
float srgbEncode(float linear);

// The part of the composite's colour pipeline the noise threshold sees:
// the exposure and curves of its constants (auto exposure left out).
DisplayTone displayToneOf(const CompositeConstants& k);
// The composite's curve of an exposed value: the highlight burn, then the
// filmic curve and its gamma.
float displayToneCurve(float exposed, const DisplayTone& tone);
// What the display shows of a grey of luminance `linear`: exposed by the
// luminance of the tone's multipliers, curved and sRGB-encoded.
float displayedLuminance(float linear, const DisplayTone& tone);

void registerCompositeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
