#pragma once
// The device's plain compute passes that the hub's pipeline job builds: the
// scene's, the mesh-light, subdivision and sky-bake passes. The mesh-light
// (triangle-light), light PDF, subdivision and sky-bake passes have their
// own programs, and so do the frame's light-cache reset (Scene1), prepare
// (Scene2), light presampling (Scene3), adaptive-tiles (Scene4), light-cache
// update (Scene5) and spatial-importance grid (Scene6) passes. Scene7 to
// Scene9 keep an empty kernel with one thread per group, so their pipelines
// exist: the frame gives them no work, and reservoir reuse runs in the ray
// generation.
#include <cstddef>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kHubPassModuleName[] = "zvdxHubPasses";

enum class HubPass {
  Scene1,
  Scene2,
  Scene3,
  Scene4,
  Scene5,
  Scene6,
  MeshLights,
  Subdivision,
  SkyBake,
  Scene7,
  Scene8,
  Scene9,
  LightPdf,
};
inline constexpr int kHubPassCount = 13;

// The shader blob of one pass.
std::span<const std::byte> hubPassShader(HubPass pass);

void registerHubPassKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
