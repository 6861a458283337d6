#pragma once
// The one list of zvdx kernel families. zvdx hands registerAll to the
// registry's addModule (once per process) before it creates pipelines.
namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kKernelModuleName[] = "zvdx";

void registerAll(d3d12::engine::KernelRegistry& registry);

// registerAll into the process-wide registry, once however often it is called.
void ensureRegistered();

}  // namespace zvdx::kernels
