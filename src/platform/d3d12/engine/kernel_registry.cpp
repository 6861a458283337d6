/*
 * Maps a kind and a name to the address of a descriptor, with one ordered map per kind. The typed
 * add overloads check what their kind needs and then share the untyped add; the typed finds cast
 * back the pointer it stored. Lookups share m_lock while an insertion holds it alone. Modules have
 * a mutex of their own, so a module can call add while it registers.
 */
#include "platform/d3d12/engine/kernel_registry.h"

namespace d3d12::engine {

KernelRegistry& KernelRegistry::global() {
  static KernelRegistry registry;
  return registry;
}

bool KernelRegistry::add(const ComputeKernel& kernel) {
  const Uint3 g = kernel.groupSize;
  // In 32 bits, 65536 x 65536 x 1 would wrap to 0 and pass the limit.
  if (!kernel.group || g.x == 0 || g.y == 0 || g.z == 0 || uint64_t(g.x) * g.y * g.z > 1024) return false;
  return kernel.name && add(KernelKind::Compute, kernel.name, &kernel);
}

bool KernelRegistry::add(const VertexKernel& kernel) {
  if (!kernel.vertex || kernel.varyingCount > uint32_t(kMaxVaryings)) return false;
  return kernel.name && add(KernelKind::Vertex, kernel.name, &kernel);
}

bool KernelRegistry::add(const PixelKernel& kernel) {
  return kernel.pixel && kernel.name && add(KernelKind::Pixel, kernel.name, &kernel);
}

bool KernelRegistry::add(KernelKind kind, std::string_view name, const void* descriptor) {
  const int k = int(kind);
  if (k < 0 || k >= kKernelKindCount || name.empty() || !descriptor) return false;
  std::unique_lock lock(m_lock);
  // emplace leaves an existing entry alone, so a repeated name succeeds only with the same
  // address.
  auto [it, inserted] = m_kernels[k].emplace(std::string(name), descriptor);
  return inserted || it->second == descriptor;
}

const void* KernelRegistry::find(KernelKind kind, std::string_view name) const {
  const int k = int(kind);
  if (k < 0 || k >= kKernelKindCount) return nullptr;
  std::shared_lock lock(m_lock);
  const auto it = m_kernels[k].find(name);
  return it == m_kernels[k].end() ? nullptr : it->second;
}

const ComputeKernel* KernelRegistry::findCompute(std::string_view name) const {
  // The cast relies on callers of the untyped add passing a ComputeKernel for this kind, as
  // nothing there checks the type.
  return static_cast<const ComputeKernel*>(find(KernelKind::Compute, name));
}

const VertexKernel* KernelRegistry::findVertex(std::string_view name) const {
  return static_cast<const VertexKernel*>(find(KernelKind::Vertex, name));
}

const PixelKernel* KernelRegistry::findPixel(std::string_view name) const {
  return static_cast<const PixelKernel*>(find(KernelKind::Pixel, name));
}

void KernelRegistry::addModule(std::string_view moduleName, void (*registerKernels)(KernelRegistry&)) {
  if (!registerKernels) return;
  // Held while the module registers, so a second caller waits for its kernels.
  std::lock_guard lock(m_moduleLock);
  if (m_modules.contains(moduleName)) return;
  registerKernels(*this);
  // Recorded once the registration has returned. The mutex is not recursive, so registerKernels
  // must not call addModule or hasModule.
  m_modules.emplace(moduleName);
}

bool KernelRegistry::hasModule(std::string_view moduleName) const {
  std::lock_guard lock(m_moduleLock);
  return m_modules.contains(moduleName);
}

std::vector<std::string> KernelRegistry::names(KernelKind kind) const {
  std::vector<std::string> out;
  const int k = int(kind);
  if (k < 0 || k >= kKernelKindCount) return out;
  std::shared_lock lock(m_lock);
  for (const auto& [name, descriptor] : m_kernels[k]) out.push_back(name);
  return out;
}

}  // namespace d3d12::engine
