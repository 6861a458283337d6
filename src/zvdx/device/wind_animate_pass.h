#pragma once
// Wind deformation of animated geometry: one dispatch per object per frame
// into the vertex buffer of its acceleration-structure wrapper. The scene
// sets the wind state once per frame and then animates every object.
#include <cstddef>
#include <cstdint>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_types.h"
#include "zvdx/device/compute_shader_pass.h"

namespace zvdx {

class WindAnimated;

struct WindAnimatePass : ComputeShaderPass {
  static constexpr int kDescriptorsPerAnimation = 13;

  WindAnimatePass();
  ~WindAnimatePass();

  // Builds its own root signature (the argument is released unused), the
  // pipeline from the bytecode and a heap of 13 x batchLimit descriptors.
  void init(CommandWrapper* wrapper, ID3D12RootSignaturePtr rootSignature, const void* bytecode,
            size_t length) override;
  // Does nothing: the work is done by animate.
  void dispatch(ID3D12DescriptorHeapPtr table0Heap, ID3D12DescriptorHeapPtr table1Heap, uint32_t groupsX,
                uint32_t groupsY) override;

  // Records the deformation of the geometry's vertices on device k and a UAV
  // barrier on its output buffer; waits for the GPU first when the heap is
  // full (batchLimit animations since the last wait).
  void animate(int deviceIndex, const WindAnimated* geometry, ID3D12ResourcePtr windTexture);

  int32_t batchLimit = 64;
  int32_t batchCount = 0;
  ID3D12DescriptorHeapPtr descriptorHeap;
  D3D12_CPU_DESCRIPTOR_HANDLE nextDescriptor{};
  float noiseOffsets[4] = {};  // large-scale (x, y), small-scale (x, y), each in [0, 1)
  float wind[4] = {};          // (sin a, set by the scene, cos a, strength)
  float time = 0.0f;
};

}  // namespace zvdx
