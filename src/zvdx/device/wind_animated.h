#pragma once
#include <cstdint>

#include "platform/d3d12/d3d12_types.h"

struct ID3D12Resource;

namespace zvdx {

class CommandWrapper;

// What the pass needs of an animated object; the acceleration-structure
// wrapper is one.
class WindAnimated {
 public:
  // The twelve views of the object's wind buffers on device k, from `handle` on.
  virtual void writeWindViews(int deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) const = 0;
  // The buffer the deformation writes on device k; null when there is none.
  virtual ID3D12Resource* windOutputBuffer(int deviceIndex) const = 0;
  virtual int64_t windElementCount() const = 0;
  // The direct wrapper of the object's device k; null when it has none.
  virtual CommandWrapper* windCommandWrapper(int deviceIndex) const = 0;

 protected:
  ~WindAnimated() = default;
};

}  // namespace zvdx
