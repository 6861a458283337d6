#pragma once
// Kernels by kind and name. Pipeline states and state objects find the
// kernel that a shader blob names here.
//
// Registration from a static library: a static initialiser in an object file
// that nothing else references is dropped by the linker, so kernel sources
// do not rely on them alone. Each kernel source defines a registration
// function that adds its descriptors; one module function calls them all and
// is handed to addModule by the code that creates devices (and by tests),
// before pipelines are created. addModule runs a module once however often
// it is called. See README.md.
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d12/engine/kernel.h"

namespace d3d12::engine {

class KernelRegistry {
 public:
  // The process-wide registry the device looks kernels up in.
  static KernelRegistry& global();

  // Descriptors are kept by address and must outlive the registry. A name
  // already taken within its kind by another descriptor is refused (false)
  // and the first stays; registering the same descriptor again answers true.
  // Descriptors without a name or function, with a group size of 0 or above
  // 1024 threads, or with more than kMaxVaryings varyings are refused.
  bool add(const ComputeKernel& kernel);
  bool add(const VertexKernel& kernel);
  bool add(const PixelKernel& kernel);
  // Any kind, for descriptors defined elsewhere (the ray-tracing kinds).
  bool add(KernelKind kind, std::string_view name, const void* descriptor);

  const ComputeKernel* findCompute(std::string_view name) const;
  const VertexKernel* findVertex(std::string_view name) const;
  const PixelKernel* findPixel(std::string_view name) const;
  const void* find(KernelKind kind, std::string_view name) const;

  // Runs registerKernels(*this) unless a module of this name has run; a
  // concurrent caller for the same name returns once the first has finished.
  void addModule(std::string_view moduleName, void (*registerKernels)(KernelRegistry&));
  bool hasModule(std::string_view moduleName) const;

  // The registered names of a kind, sorted (diagnostics).
  std::vector<std::string> names(KernelKind kind) const;

 private:
  mutable std::shared_mutex m_lock;
  std::map<std::string, const void*, std::less<>> m_kernels[kKernelKindCount];
  mutable std::mutex m_moduleLock;
  std::set<std::string, std::less<>> m_modules;
};

}  // namespace d3d12::engine
