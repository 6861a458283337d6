/*
 * Names the kernel kinds and holds the setup state of one dispatch or draw: zeroed storage, inline
 * up to 512 bytes and on the heap above that, which setup fills during construction and which is
 * freed without destroying its contents.
 */
#include "platform/d3d12/engine/kernel.h"

#include <cstring>
#include <new>

namespace d3d12::engine {

const char* kernelKindName(KernelKind kind) {
  switch (kind) {
    case KernelKind::Compute:
      return "compute";
    case KernelKind::Vertex:
      return "vertex";
    case KernelKind::Pixel:
      return "pixel";
    case KernelKind::RayGeneration:
      return "ray generation";
    case KernelKind::ClosestHit:
      return "closest hit";
    case KernelKind::AnyHit:
      return "any hit";
    case KernelKind::Miss:
      return "miss";
    case KernelKind::Intersection:
      return "intersection";
    case KernelKind::Callable:
      return "callable";
  }
  return "unknown";
}

KernelState::KernelState(const BindingContext& bindings, uint32_t stateSize, KernelSetup setup) {
  if (stateSize > kInlineBytes) {
    m_state = ::operator new(stateSize, std::align_val_t(64));
    m_heap = true;
  } else if (stateSize > 0 || setup) {
    // A setup function without state bytes still receives a non-null pointer; with neither,
    // m_state stays null.
    m_state = m_inline;
  }
  if (m_state) std::memset(m_state, 0, stateSize);
  if (setup) setup(bindings, m_state);
}

KernelState::~KernelState() {
  if (m_heap) ::operator delete(m_state, std::align_val_t(64));
}

}  // namespace d3d12::engine
