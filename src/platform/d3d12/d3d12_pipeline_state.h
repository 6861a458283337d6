/*
 * Plain description structs, filled by the caller, lead to a PipelineState, built by one
 * constructor for compute and another for graphics. The descriptions refer to root signatures,
 * shader bytecode and input elements by raw pointer and own none of them. A PipelineState has no
 * setters, so what its constructor stores is what later readers see, and kind() tells which
 * accessors apply. The worker pool functions concern the whole device layer, not a single
 * pipeline.
 */
#pragma once
// Pipeline states: the compute and graphics pipeline descriptions and the
// object the device makes of them. A shader bytecode is a kernel blob
// (engine/kernel_blob.h) naming a kernel of the process-wide registry; the
// object keeps the kernels found and the pipeline translated into the
// engine's records, so binding it costs nothing.
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_state_object.h"
#include "platform/d3d12/d3d12_views.h"
#include "platform/d3d12/engine/render_state.h"

namespace ZUtils {
class ThreadManager;
}
namespace d3d12::engine {
class Executor;
}

// Values start at 1, so a zero-filled description does not hold a usable factor.
enum D3D12_BLEND : uint32_t {
  D3D12_BLEND_ZERO = 1,
  D3D12_BLEND_ONE = 2,
  D3D12_BLEND_SRC_COLOR = 3,
  D3D12_BLEND_INV_SRC_COLOR = 4,
  D3D12_BLEND_SRC_ALPHA = 5,
  D3D12_BLEND_INV_SRC_ALPHA = 6,
  D3D12_BLEND_DEST_ALPHA = 7,
  D3D12_BLEND_INV_DEST_ALPHA = 8,
  D3D12_BLEND_DEST_COLOR = 9,
  D3D12_BLEND_INV_DEST_COLOR = 10,
  D3D12_BLEND_SRC_ALPHA_SAT = 11,
  // This factor and its inverse use the constant set on the command list, so changing it needs no
  // new pipeline.
  D3D12_BLEND_BLEND_FACTOR = 14,
  D3D12_BLEND_INV_BLEND_FACTOR = 15,
  // The SRC1 factors read the pixel shader's second colour output, for dual-source blending.
  D3D12_BLEND_SRC1_COLOR = 16,
  D3D12_BLEND_INV_SRC1_COLOR = 17,
  D3D12_BLEND_SRC1_ALPHA = 18,
  D3D12_BLEND_INV_SRC1_ALPHA = 19,
};

// SUBTRACT is source minus destination and REV_SUBTRACT the reverse. MIN and MAX ignore the blend
// factors.
enum D3D12_BLEND_OP : uint32_t {
  D3D12_BLEND_OP_ADD = 1,
  D3D12_BLEND_OP_SUBTRACT = 2,
  D3D12_BLEND_OP_REV_SUBTRACT = 3,
  D3D12_BLEND_OP_MIN = 4,
  D3D12_BLEND_OP_MAX = 5,
};

enum D3D12_LOGIC_OP : uint32_t {
  D3D12_LOGIC_OP_CLEAR = 0,
  D3D12_LOGIC_OP_SET = 1,
  D3D12_LOGIC_OP_COPY = 2,
  D3D12_LOGIC_OP_COPY_INVERTED = 3,
  D3D12_LOGIC_OP_NOOP = 4,
};

// One bit per channel, to be combined: red with alpha is 1 | 8 = 9, and ALL is 1 | 2 | 4 | 8 = 15.
enum D3D12_COLOR_WRITE_ENABLE : uint32_t {
  D3D12_COLOR_WRITE_ENABLE_RED = 1,
  D3D12_COLOR_WRITE_ENABLE_GREEN = 2,
  D3D12_COLOR_WRITE_ENABLE_BLUE = 4,
  D3D12_COLOR_WRITE_ENABLE_ALPHA = 8,
  D3D12_COLOR_WRITE_ENABLE_ALL = 15,
};

// Each result is source * SrcBlend, BlendOp, destination * DestBlend, with alpha computed
// separately. With SRC_ALPHA, INV_SRC_ALPHA and ADD, a source alpha of 0.25 gives a quarter source
// and three quarters destination.
struct D3D12_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  BOOL LogicOpEnable;
  D3D12_BLEND SrcBlend;
  D3D12_BLEND DestBlend;
  D3D12_BLEND_OP BlendOp;
  D3D12_BLEND SrcBlendAlpha;
  D3D12_BLEND DestBlendAlpha;
  D3D12_BLEND_OP BlendOpAlpha;
  D3D12_LOGIC_OP LogicOp;
  // Holds D3D12_COLOR_WRITE_ENABLE bits. Zero leaves the target's colour untouched, so a
  // zero-filled description draws no colour.
  UINT8 RenderTargetWriteMask;
};

struct D3D12_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  // When false, RenderTarget[0] applies to all targets and the other entries are ignored.
  BOOL IndependentBlendEnable;
  D3D12_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

enum D3D12_FILL_MODE : uint32_t {
  D3D12_FILL_MODE_WIREFRAME = 2,
  D3D12_FILL_MODE_SOLID = 3,
};

enum D3D12_CULL_MODE : uint32_t {
  D3D12_CULL_MODE_NONE = 1,
  D3D12_CULL_MODE_FRONT = 2,
  D3D12_CULL_MODE_BACK = 3,
};

enum D3D12_CONSERVATIVE_RASTERIZATION_MODE : uint32_t {
  D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF = 0,
  D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON = 1,
};

struct D3D12_RASTERIZER_DESC {
  D3D12_FILL_MODE FillMode;
  D3D12_CULL_MODE CullMode;
  // Decides which winding is the front, and so both what CullMode removes and which stencil face
  // description applies.
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  // Multiplied by the triangle's depth slope and added to the constant DepthBias, so steep
  // surfaces are shifted further.
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
  UINT ForcedSampleCount;
  D3D12_CONSERVATIVE_RASTERIZATION_MODE ConservativeRaster;
};

// ZERO stops only the writes; the depth test still runs when DepthEnable is set.
enum D3D12_DEPTH_WRITE_MASK : uint32_t {
  D3D12_DEPTH_WRITE_MASK_ZERO = 0,
  D3D12_DEPTH_WRITE_MASK_ALL = 1,
};

// The SAT forms clamp and the plain ones wrap: on a stored 255, INCR_SAT keeps 255 while INCR
// gives 0.
enum D3D12_STENCIL_OP : uint32_t {
  D3D12_STENCIL_OP_KEEP = 1,
  D3D12_STENCIL_OP_ZERO = 2,
  D3D12_STENCIL_OP_REPLACE = 3,
  D3D12_STENCIL_OP_INCR_SAT = 4,
  D3D12_STENCIL_OP_DECR_SAT = 5,
  D3D12_STENCIL_OP_INVERT = 6,
  D3D12_STENCIL_OP_INCR = 7,
  D3D12_STENCIL_OP_DECR = 8,
};

// Exactly one of the three operations applies to a sample: stencil test failed, stencil passed but
// depth failed, or both passed.
struct D3D12_DEPTH_STENCILOP_DESC {
  D3D12_STENCIL_OP StencilFailOp;
  D3D12_STENCIL_OP StencilDepthFailOp;
  D3D12_STENCIL_OP StencilPassOp;
  D3D12_COMPARISON_FUNC StencilFunc;
};

struct D3D12_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  D3D12_DEPTH_WRITE_MASK DepthWriteMask;
  D3D12_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  // Applied to both the reference and the stored value before they are compared.
  UINT8 StencilReadMask;
  UINT8 StencilWriteMask;
  D3D12_DEPTH_STENCILOP_DESC FrontFace;
  D3D12_DEPTH_STENCILOP_DESC BackFace;
};

enum D3D12_INPUT_CLASSIFICATION : uint32_t {
  D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA = 0,
  D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA = 1,
};

// Places an element right after the previous one in its input slot. Following a 12-byte element at
// offset 0, it means 12, or the next offset the format's alignment allows.
inline constexpr UINT D3D12_APPEND_ALIGNED_ELEMENT = 0xFFFFFFFF;

struct D3D12_INPUT_ELEMENT_DESC {
  const char* SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D12_INPUT_CLASSIFICATION InputSlotClass;
  // The number of instances that share one element: with 2, instances 0 and 1 read the first and
  // instance 2 the second. It must be 0 for per-vertex data.
  UINT InstanceDataStepRate;
};

struct D3D12_INPUT_LAYOUT_DESC {
  const D3D12_INPUT_ELEMENT_DESC* pInputElementDescs;
  UINT NumElements;
};

// The index that ends a strip and starts another. It has to match the width of the index buffer
// bound at draw time.
enum D3D12_INDEX_BUFFER_STRIP_CUT_VALUE : uint32_t {
  D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED = 0,
  D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF = 1,
  D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFFFFFF = 2,
};

// Only the class of primitive is fixed here; the command list chooses list or strip within it.
enum D3D12_PRIMITIVE_TOPOLOGY_TYPE : uint32_t {
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED = 0,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT = 1,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE = 2,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE = 3,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH = 4,
};

struct D3D12_SO_DECLARATION_ENTRY {
  UINT Stream;
  const char* SemanticName;
  UINT SemanticIndex;
  UINT8 StartComponent;
  UINT8 ComponentCount;
  UINT8 OutputSlot;
};

struct D3D12_STREAM_OUTPUT_DESC {
  const D3D12_SO_DECLARATION_ENTRY* pSODeclaration;
  UINT NumEntries;
  const UINT* pBufferStrides;
  UINT NumStrides;
  UINT RasterizedStream;
};

struct D3D12_CACHED_PIPELINE_STATE {
  const void* pCachedBlob;
  SIZE_T CachedBlobSizeInBytes;
};

enum D3D12_PIPELINE_STATE_FLAGS : uint32_t {
  D3D12_PIPELINE_STATE_FLAG_NONE = 0,
  D3D12_PIPELINE_STATE_FLAG_TOOL_DEBUG = 0x1,
};

struct D3D12_GRAPHICS_PIPELINE_STATE_DESC {
  ID3D12RootSignature* pRootSignature;
  D3D12_SHADER_BYTECODE VS;
  D3D12_SHADER_BYTECODE PS;
  D3D12_SHADER_BYTECODE DS;
  D3D12_SHADER_BYTECODE HS;
  D3D12_SHADER_BYTECODE GS;
  D3D12_STREAM_OUTPUT_DESC StreamOutput;
  D3D12_BLEND_DESC BlendState;
  // One bit per sample, so a mask of 0 writes no samples at all.
  UINT SampleMask;
  D3D12_RASTERIZER_DESC RasterizerState;
  D3D12_DEPTH_STENCIL_DESC DepthStencilState;
  D3D12_INPUT_LAYOUT_DESC InputLayout;
  D3D12_INDEX_BUFFER_STRIP_CUT_VALUE IBStripCutValue;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE PrimitiveTopologyType;
  UINT NumRenderTargets;
  // Only the first NumRenderTargets entries are in use.
  DXGI_FORMAT RTVFormats[8];
  DXGI_FORMAT DSVFormat;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT NodeMask;
  D3D12_CACHED_PIPELINE_STATE CachedPSO;
  D3D12_PIPELINE_STATE_FLAGS Flags;
};

struct D3D12_COMPUTE_PIPELINE_STATE_DESC {
  ID3D12RootSignature* pRootSignature;
  D3D12_SHADER_BYTECODE CS;
  UINT NodeMask;
  D3D12_CACHED_PIPELINE_STATE CachedPSO;
  D3D12_PIPELINE_STATE_FLAGS Flags;
};

struct ID3D12PipelineState : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0261);
  using Base = ID3D12Pageable;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12PipelineState);

namespace d3d12 {

// The worker pool that Dispatch, draws and clears run on: the program's pool
// once setDeviceThreadPool has handed it over, else one of the device
// layer's own, made on first use. Set it before work is submitted; the pool
// must outlive all work. Null goes back to the layer's own pool.
const engine::Executor& deviceExecutor();
void setDeviceThreadPool(ZUtils::ThreadManager* pool);
// The scheduling level of that pool's workers from their next job
// on (ZUtils::ThreadManager::setThreadPriority: 0 normal, 1 below normal).
void setDeviceWorkerPriority(int level);

// The destructor is private, so a pipeline cannot live on the stack or be deleted from outside;
// its reference counts end it.
class PipelineState final : public DeviceChildBase<ID3D12PipelineState> {
 public:
  enum class Kind { Compute, Graphics };

  // Holds `rootSignature` (which may be null) internally.
  PipelineState(Device* device, UINT nodeMask, RootSignature* rootSignature,
                const engine::ComputeKernel* kernel);
  // The engine pipeline is kept by value in m_graphics. No member points back to `desc`.
  PipelineState(Device* device, UINT nodeMask, RootSignature* rootSignature,
                const engine::GraphicsPipeline& pipeline, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

  // An unchecked downcast, valid only for pipelines made by this layer. Null stays null.
  static PipelineState* from(ID3D12PipelineState* p) { return static_cast<PipelineState*>(p); }

  Kind kind() const { return m_kind; }
  UINT nodeMask() const { return m_nodeMask; }
  // Returned without a new reference, and may be null.
  RootSignature* rootSignature() const { return m_rootSignature; }
  const engine::ComputeKernel* computeKernel() const { return m_computeKernel; }
  // Graphics pipelines: the engine's pipeline and the output formats the
  // description promised.
  const engine::GraphicsPipeline& graphics() const { return m_graphics; }
  D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType() const { return m_topologyType; }
  UINT renderTargetCount() const { return m_renderTargetCount; }
  // The index is not checked and must be below 8.
  DXGI_FORMAT renderTargetFormat(UINT i) const { return m_rtvFormats[i]; }
  DXGI_FORMAT depthStencilFormat() const { return m_dsvFormat; }

 private:
  ~PipelineState() override;

  // This field, the node mask and the root signature have no default, so each constructor must set
  // them. The later members have defaults, which leave the graphics state empty in a compute
  // pipeline.
  Kind m_kind;
  UINT m_nodeMask;
  // A raw pointer with an internal reference behind it, which must be given back once when the
  // pipeline ends.
  RootSignature* m_rootSignature;
  const engine::ComputeKernel* m_computeKernel = nullptr;
  engine::GraphicsPipeline m_graphics;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE m_topologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
  UINT m_renderTargetCount = 0;
  DXGI_FORMAT m_rtvFormats[8] = {};
  DXGI_FORMAT m_dsvFormat = DXGI_FORMAT_UNKNOWN;
};

}  // namespace d3d12
