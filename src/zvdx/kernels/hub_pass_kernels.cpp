/*
 * Hands out the shader blob for each hub pass and registers the kernels that do no work.
 * hubPassShader either forwards to the module that implements the pass or returns the bytes of a
 * blob held here. Each such blob has a kernel of the same name in the list that
 * registerHubPassKernels walks.
 */
#include "zvdx/kernels/hub_pass_kernels.h"

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/kernels/light_resampling_kernels.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/kernels/subdivision_kernels.h"

namespace zvdx::kernels {

namespace {

using d3d12::engine::ComputeKernel;
using d3d12::engine::KernelKind;

void emptyGroup(const d3d12::engine::ComputeGroup&, const d3d12::engine::KernelContext&) {}

// One name feeds both the blob and the kernel, so the two cannot drift apart. The id is pasted
// into variable names and must be unique; it is not the scene number: id 9 is the pass returned
// for Scene7.
#define ZVDX_HUB_PASS(id, name)                                                         \
  constexpr char kName##id[] = name;                                                    \
  constexpr auto kBlob##id = d3d12::engine::kernelBlob(KernelKind::Compute, kName##id); \
  const ComputeKernel kKernel##id{kName##id, {1, 1, 1}, 0, nullptr, &emptyGroup};

ZVDX_HUB_PASS(6, "zvdxMeshLightPass")
ZVDX_HUB_PASS(7, "zvdxSubdivPass")
ZVDX_HUB_PASS(8, "zvdxSkyBakePass")
ZVDX_HUB_PASS(9, "zvdxScenePass7")
ZVDX_HUB_PASS(10, "zvdxScenePass8")
ZVDX_HUB_PASS(11, "zvdxScenePass9")
#undef ZVDX_HUB_PASS

template <class Blob>
std::span<const std::byte> bytesOf(const Blob& blob) {
  // The span points at the blob itself, not at a copy, so the argument must outlive it. The
  // namespace-scope constants do; a temporary would leave it dangling.
  return std::as_bytes(std::span(&blob, 1));
}

// A pass added with the macro is registered only once its kernel is listed here too.
const ComputeKernel* const kKernels[] = {&kKernel6, &kKernel7, &kKernel8, &kKernel9, &kKernel10, &kKernel11};

}  // namespace

std::span<const std::byte> hubPassShader(HubPass pass) {
  switch (pass) {
    case HubPass::Scene1:
      return resetLightCacheShader();
    case HubPass::Scene2:
      return prepareFrameShader();
    case HubPass::Scene3:
      return presampleLightsShader();
    case HubPass::Scene4:
      return adaptiveTilesShader();
    case HubPass::Scene5:
      return updateLightCacheShader();
    case HubPass::Scene6:
      return regirShader();
    case HubPass::MeshLights:
      return triangleLightShader();  // a real program of its own
    case HubPass::Subdivision:
      return subdivisionShader();  // a real program of its own
    case HubPass::SkyBake:
      return skyBakeShader();  // a real program of its own
    case HubPass::Scene7:
      return bytesOf(kBlob9);
    case HubPass::Scene8:
      return bytesOf(kBlob10);
    case HubPass::Scene9:
      return bytesOf(kBlob11);
    case HubPass::LightPdf:
      return lightPdfShader();
  }
  // Reached only for a value that matches no enumerator; the result is then an empty span.
  return {};
}

void registerHubPassKernels(d3d12::engine::KernelRegistry& registry) {
  for (const ComputeKernel* kernel : kKernels) registry.add(*kernel);
}

}  // namespace zvdx::kernels
