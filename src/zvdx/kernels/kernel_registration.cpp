/*
 * Gathers the zvdx kernel families behind one function, so that a registry can take them in a
 * single call. registerAll passes the registry it is given to each family's own register function,
 * and ensureRegistered hands that function's address, with the module name, to the process-wide
 * registry.
 */
#include "zvdx/kernels/kernel_registration.h"

#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/kernels/denoiser_kernels.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/gizmo_kernels.h"
#include "zvdx/kernels/hair_generation_kernels.h"
#include "zvdx/kernels/hub_pass_kernels.h"
#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/kernels/light_resampling_kernels.h"
#include "zvdx/kernels/mip_kernels.h"
#include "zvdx/kernels/moving_instances_kernels.h"
#include "zvdx/kernels/output_kernels.h"
#include "zvdx/kernels/overlay_kernels.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/post_effect_kernels.h"
#include "zvdx/kernels/post_kernels.h"
#include "zvdx/kernels/probe_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/scaler_kernels.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/kernels/subdivision_kernels.h"
#include "zvdx/kernels/wind_kernels.h"

namespace zvdx::kernels {

// The registry is passed through by reference and nothing is kept here, so a registry other than
// the global one can be filled as well. A new family needs its header included above and a call in
// this list, which follows the order of the includes.
void registerAll(d3d12::engine::KernelRegistry& registry) {
  registerBakeKernels(registry);
  registerDenoiserKernels(registry);
  registerDisplacementKernels(registry);
  registerFrameWorkKernels(registry);
  registerGizmoKernels(registry);
  registerHairGenerationKernels(registry);
  registerHubPassKernels(registry);
  registerImportanceMapKernels(registry);
  registerLightPassKernels(registry);
  registerLightResamplingKernels(registry);
  registerMipKernels(registry);
  registerMovingInstancesKernels(registry);
  registerOutputKernels(registry);
  registerOverlayKernels(registry);
  registerPathTracingKernels(registry);
  registerPostEffectKernels(registry);
  registerPostKernels(registry);
  registerProbeKernels(registry);
  registerRasterKernels(registry);
  registerScalerKernels(registry);
  registerShadingNodeKernels(registry);
  registerSkyKernels(registry);
  registerSubdivisionKernels(registry);
  registerWindKernels(registry);
}

// No flag is kept here: each call passes the same name and function to addModule, so registering
// only once rests on the registry.
void ensureRegistered() {
  d3d12::engine::KernelRegistry::global().addModule(kKernelModuleName, &registerAll);
}

}  // namespace zvdx::kernels
