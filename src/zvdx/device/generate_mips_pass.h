#pragma once
// Mip-chain generation of 2D textures on the GPU: one pass per device (root
// signature and pipeline) and one instance per user (its own descriptor heap
// and work-group counter), so users on different threads never share a heap.
#include <cstdint>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_root_signature.h"

namespace zvdx {

class CommandWrapper;
class Device;
struct Texture;

struct GenerateMipsPass {
  GenerateMipsPass();
  GenerateMipsPass(const GenerateMipsPass&) = delete;
  GenerateMipsPass& operator=(const GenerateMipsPass&) = delete;
  ~GenerateMipsPass();

  // Builds the root signature and the pipeline; failures are reported and
  // leave them empty.
  void init(Device* device);

  Device* device = nullptr;  // not owned
  ID3D12RootSignaturePtr rootSignature;
  ID3D12PipelineStatePtr pipelineState;
};

class GenerateMipsPassInstance {
 public:
  static constexpr int kDescriptors = 15;
  static constexpr int kMaxLevels = 12;

  // Creates the heap and the counter buffer and clears the counter on the
  // device's direct wrapper (waits until idle).
  explicit GenerateMipsPassInstance(GenerateMipsPass* pass);
  GenerateMipsPassInstance(const GenerateMipsPassInstance&) = delete;
  GenerateMipsPassInstance& operator=(const GenerateMipsPassInstance&) = delete;
  ~GenerateMipsPassInstance();

  // Records and submits the generation of up to 12 levels of `source` (not
  // waited for). With a destination, level i lands in its mip slice i - 1;
  // without, in the source's own slice i. `mode` and `exponent` choose how
  // texels are decoded before averaging and encoded after. A 1 x 1 source
  // records nothing.
  void generateMips(CommandWrapper* wrapper, const Texture& source, ID3D12ResourcePtr destination, int mode,
                    float exponent);

  int32_t batchLimit = 1;  // generations recorded before the instance waits for the GPU
  int32_t batchCount = 0;
  int32_t descriptorOffset = 0;  // first free descriptor of the heap
  GenerateMipsPass* pass = nullptr;
  Device* device = nullptr;
  ID3D12DescriptorHeapPtr descriptorHeap;  // CBV/SRV/UAV, 15 descriptors, shader visible
  ID3D12ResourcePtr counterBuffer;         // 4 bytes: the shader's work-group counter
};

}  // namespace zvdx
