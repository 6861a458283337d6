// Pipeline states: kernel blobs resolved through the kernel registry, and the
// graphics description translated into the rasteriser's pipeline.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace d3d12 {

// --- the worker pool ------------------------------------------------------------

namespace {

// Chooses the executor that runs device work, then builds pipeline state objects from D3D12
// descriptions. The executor is published through an atomic pointer, so readers normally take no
// lock, while creating or replacing one is serialised by the mutex. Both creation calls validate
// first, resolve shader bytecode to registered kernels through findKernel, and construct a
// PipelineState only when the caller passed somewhere to put it. The graphics path also fills an
// engine::GraphicsPipeline step by step; a refusal at any step drops that local copy, so no
// half-translated pipeline gets out.
std::atomic<const engine::Executor*> g_executor{nullptr};
std::mutex g_executorLock;

}  // namespace

// Double-checked creation: the acquire load pairs with the release stores below, so a thread that
// sees the pointer also sees a fully built executor. The first call without a configured pool
// builds the default one.
const engine::Executor& deviceExecutor() {
  if (const engine::Executor* e = g_executor.load(std::memory_order_acquire)) return *e;
  std::lock_guard lock(g_executorLock);
  // Another thread may have published an executor while this one waited for the lock. A relaxed
  // load is enough here because the mutex already orders it after that store.
  if (const engine::Executor* e = g_executor.load(std::memory_order_relaxed)) return *e;
  // Lives for the process: queue threads may still be running work at exit.
  static ZUtils::WinThreadManager* pool = ZUtils::newDefaultThreadManager();
  // Being static, the default executor is built once. After setDeviceThreadPool(nullptr) the next
  // call publishes this same object again instead of starting a second pool.
  static const engine::Executor executor(pool);
  g_executor.store(&executor, std::memory_order_release);
  return executor;
}

// Switches later deviceExecutor calls to the given pool, or back to the default one when pool is
// null. References handed out earlier go on using the executor they were given. The pool is passed
// as a raw pointer and is not deleted here, so it must outlive the executors built on it.
void setDeviceThreadPool(ZUtils::ThreadManager* pool) {
  std::lock_guard lock(g_executorLock);
  if (!pool) {
    g_executor.store(nullptr, std::memory_order_release);
    return;
  }
  // Executors are tiny and work in flight may hold the previous one: kept.
  static std::vector<std::unique_ptr<engine::Executor>> made;
  // Held through unique_ptr so that growth of the vector moves only the pointers; the executors
  // keep their addresses, which g_executor and running work rely on.
  made.push_back(std::make_unique<engine::Executor>(pool));
  g_executor.store(made.back().get(), std::memory_order_release);
}

// Acts on the pool in use at the time of the call, creating the default pool if none is set yet.
// The level is not remembered, so a pool installed later does not receive it.
void setDeviceWorkerPriority(int level) {
  if (ZUtils::ThreadManager* pool = deviceExecutor().pool()) pool->setThreadPriority(level);
}

// --- the object ---------------------------------------------------------------------

PipelineState::PipelineState(Device* device, UINT nodeMask, RootSignature* rootSignature,
                             const engine::ComputeKernel* kernel)
    : DeviceChildBase(device),
      m_kind(Kind::Compute),
      m_nodeMask(nodeMask),
      m_rootSignature(rootSignature),
      m_computeKernel(kernel) {
  // The internal reference keeps the root signature usable for as long as this state exists, even
  // if the application releases its own. The destructor gives it back; both constructors must take
  // it under the same null test.
  if (m_rootSignature) m_rootSignature->retainInternal();
}

PipelineState::PipelineState(Device* device, UINT nodeMask, RootSignature* rootSignature,
                             const engine::GraphicsPipeline& pipeline,
                             const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
    : DeviceChildBase(device),
      m_kind(Kind::Graphics),
      m_nodeMask(nodeMask),
      m_rootSignature(rootSignature),
      m_graphics(pipeline),
      m_topologyType(desc.PrimitiveTopologyType),
      m_renderTargetCount(desc.NumRenderTargets),
      m_dsvFormat(desc.DSVFormat) {
  // Entries past NumRenderTargets are set to UNKNOWN, whatever the description holds there.
  // CreateGraphicsPipelineState has already refused counts above 8.
  for (UINT i = 0; i < 8; ++i)
    m_rtvFormats[i] = i < desc.NumRenderTargets ? desc.RTVFormats[i] : DXGI_FORMAT_UNKNOWN;
  if (m_rootSignature) m_rootSignature->retainInternal();
}

PipelineState::~PipelineState() {
  if (m_rootSignature) m_rootSignature->releaseInternal();
}

// --- creation -------------------------------------------------------------------------

namespace {

// The kernel a bytecode names, or null with the reason in `why`.
const void* findKernel(const D3D12_SHADER_BYTECODE& code, engine::KernelKind kind, std::string& why) {
  // The result is untyped, and callers cast it to the kernel class of the kind they asked for.
  // That cast is valid only because the blob's kind is compared here and the registry is then
  // searched under the same kind.
  const auto blob = engine::readKernelBlob(code.pShaderBytecode, code.BytecodeLength);
  if (!blob) {
    why = "the bytecode is not a kernel blob";
    return nullptr;
  }
  if (blob->kind != kind) {
    why = std::string("kernel \"") + std::string(blob->name) + "\" is a " +
          engine::kernelKindName(blob->kind) + " kernel, not a " + engine::kernelKindName(kind) + " kernel";
    return nullptr;
  }
  const void* k = engine::KernelRegistry::global().find(kind, blob->name);
  if (!k)
    why = std::string("no ") + engine::kernelKindName(kind) + " kernel \"" + std::string(blob->name) +
          "\" is registered";
  return k;
}

// Both a pointer and a length are needed; a stage with only one of them counts as absent.
bool hasCode(const D3D12_SHADER_BYTECODE& code) { return code.pShaderBytecode && code.BytecodeLength; }

// A plain numeric cast: engine::Format has to keep the DXGI_FORMAT numbering.
engine::Format toEngine(DXGI_FORMAT f) { return engine::Format(uint32_t(f)); }

}  // namespace

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                           void** pipelineState) {
  static constexpr const char* kCall = "CreateComputePipelineState";
  if (pipelineState) *pipelineState = nullptr;
  if (!desc) return E_INVALIDARG;
  // One bit per node: with two nodes this is (1 << 2) - 1 = 3, so masks 0 to 3 pass and 4 is
  // refused. Unlike the heap calls, a pipeline may name several nodes at once.
  const UINT allNodes = (UINT(1) << m_physical->nodeCount()) - 1;
  if (desc->NodeMask & ~allNodes) {
    reportValidation("%s: node mask 0x%X names nodes the device does not have", kCall, desc->NodeMask);
    return E_INVALIDARG;
  }
  if (!desc->pRootSignature) {
    reportValidation("%s: no root signature given", kCall);
    return E_INVALIDARG;
  }
  std::string why;
  const auto* kernel =
      static_cast<const engine::ComputeKernel*>(findKernel(desc->CS, engine::KernelKind::Compute, why));
  if (!kernel) {
    reportValidation("%s: %s", kCall, why.c_str());
    return E_INVALIDARG;
  }
  // With no output pointer the call is only a validity test, answered with S_FALSE once every
  // check has passed. It has to come after the checks and before the allocation.
  if (!pipelineState) return S_FALSE;
  // A node mask of 0 means the first node, so it is stored as 1 and later readers need no special
  // case.
  return returnObject(new PipelineState(this, desc->NodeMask ? desc->NodeMask : 1,
                                        RootSignature::from(desc->pRootSignature), kernel),
                      riid, pipelineState);
}

HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid,
                                            void** pipelineState) {
  static constexpr const char* kCall = "CreateGraphicsPipelineState";
  if (pipelineState) *pipelineState = nullptr;
  if (!desc) return E_INVALIDARG;
  // Formats the reason, reports it under the call's name and yields E_INVALIDARG, so each check
  // can be a single return. snprintf cuts the text at 511 characters, which bounds long kernel
  // names.
  auto refuse = [&](const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    reportValidation("%s: %s", kCall, text);
    return E_INVALIDARG;
  };
  const UINT allNodes = (UINT(1) << m_physical->nodeCount()) - 1;
  if (desc->NodeMask & ~allNodes)
    return refuse("node mask 0x%X names nodes the device does not have", desc->NodeMask);
  if (!desc->pRootSignature) return refuse("no root signature given");
  // A stage the engine cannot run is refused rather than dropped, since leaving it out would
  // change the geometry drawn.
  if (hasCode(desc->DS) || hasCode(desc->HS) || hasCode(desc->GS))
    return refuse("hull, domain and geometry shaders are not supported");
  if (desc->StreamOutput.NumEntries) return refuse("stream output is not supported");

  engine::GraphicsPipeline p;
  std::string why;
  // The vertex kernel is required: an empty VS is not a kernel blob and ends in a refusal. The
  // pixel kernel below is optional, as in depth-only passes, but bytecode that is present must
  // resolve.
  p.vertexKernel =
      static_cast<const engine::VertexKernel*>(findKernel(desc->VS, engine::KernelKind::Vertex, why));
  if (!p.vertexKernel) return refuse("vertex shader: %s", why.c_str());
  if (hasCode(desc->PS)) {
    p.pixelKernel =
        static_cast<const engine::PixelKernel*>(findKernel(desc->PS, engine::KernelKind::Pixel, why));
    if (!p.pixelKernel) return refuse("pixel shader: %s", why.c_str());
  }

  if (desc->PrimitiveTopologyType != D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE &&
      desc->PrimitiveTopologyType != D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE)
    return refuse("primitive topology type %u is not supported (triangles and lines are)",
                  unsigned(desc->PrimitiveTopologyType));
  if (desc->SampleDesc.Count != 1)
    return refuse("%u samples: multisampling is not supported", desc->SampleDesc.Count);
  // Must precede the loop, which indexes the description's eight-entry RTVFormats array.
  if (desc->NumRenderTargets > 8) return refuse("%u render targets (8 at most)", desc->NumRenderTargets);
  for (UINT i = 0; i < desc->NumRenderTargets; ++i) {
    const engine::FormatInfo& f = engine::formatInfo(toEngine(desc->RTVFormats[i]));
    // UNKNOWN is let through because a pipeline may leave a target slot unused; any other format
    // must be supported and must not be a depth format.
    if (desc->RTVFormats[i] != DXGI_FORMAT_UNKNOWN && (!f.supported() || f.depth))
      return refuse("render-target format %u of target %u cannot be rendered to",
                    unsigned(desc->RTVFormats[i]), i);
  }
  if (desc->DSVFormat != DXGI_FORMAT_UNKNOWN && !engine::formatInfo(toEngine(desc->DSVFormat)).depth)
    return refuse("depth-stencil format %u is not a depth format", unsigned(desc->DSVFormat));

  // Input layout, with appended offsets resolved per slot.
  const D3D12_INPUT_LAYOUT_DESC& il = desc->InputLayout;
  if (il.NumElements > UINT(engine::kMaxVertexAttributes))
    return refuse("%u input elements (%d at most)", il.NumElements, engine::kMaxVertexAttributes);
  if (il.NumElements && !il.pInputElementDescs) return refuse("the input layout has no elements");
  // Holds, per input slot, the byte just past the last element handled. After a 12-byte element at
  // offset 0 it is 12, so an appended 8-byte element in that slot gets offset 12 and leaves 20.
  // Slots do not affect one another.
  UINT slotEnd[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < il.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = il.pInputElementDescs[i];
    // The slot indexes slotEnd below, so it is range-checked before use.
    if (e.InputSlot >= UINT(engine::kMaxVertexBuffers))
      return refuse("input slot %u is out of range", e.InputSlot);
    const engine::FormatInfo& f = engine::formatInfo(toEngine(e.Format));
    if (!f.supported() || f.depth)
      return refuse("input element %u: format %u has no vertex fetch", i, unsigned(e.Format));
    engine::InputElement& out = p.inputLayout[i];
    out.inputSlot = e.InputSlot;
    out.byteOffset =
        e.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT ? slotEnd[e.InputSlot] : e.AlignedByteOffset;
    out.format = toEngine(e.Format);
    out.perInstance = e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA;
    // The step rate has a meaning only for per-instance data; per-vertex elements get 0 whatever
    // the description says.
    out.instanceStepRate = out.perInstance ? e.InstanceDataStepRate : 0;
    // Explicit offsets move the end as well, so an appended element follows the element listed
    // before it in its slot, wherever that one was placed.
    slotEnd[e.InputSlot] = out.byteOffset + f.bytes;
  }
  p.inputCount = il.NumElements;

  // What the engine does not do is reported, and left out, as a debug layer would warn.
  const D3D12_RASTERIZER_DESC& rs = desc->RasterizerState;
  if (rs.FillMode == D3D12_FILL_MODE_WIREFRAME) reportValidation("%s: wireframe is drawn solid", kCall);
  // The mode is cast straight to the engine's enum a few lines down, so values outside the D3D12
  // range must be stopped here.
  if (rs.CullMode < D3D12_CULL_MODE_NONE || rs.CullMode > D3D12_CULL_MODE_BACK)
    return refuse("cull mode %u is invalid", unsigned(rs.CullMode));
  if (rs.DepthBias || rs.SlopeScaledDepthBias != 0.0f)
    reportValidation("%s: depth bias is not applied", kCall);
  p.rasterizer.cullMode = engine::CullMode(rs.CullMode);
  p.rasterizer.frontCounterClockwise = rs.FrontCounterClockwise;
  p.rasterizer.depthClipEnable = rs.DepthClipEnable;

  const D3D12_DEPTH_STENCIL_DESC& ds = desc->DepthStencilState;
  // Without a depth format there is no depth buffer to test against, so the test is switched off
  // even if the description enables it.
  p.depth.depthEnable = ds.DepthEnable && desc->DSVFormat != DXGI_FORMAT_UNKNOWN;
  p.depth.depthWrite = ds.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
  p.depth.depthFunc = engine::ComparisonFunc(ds.DepthFunc);
  // Checked only while the depth test is enabled, so a zeroed description with depth off is
  // accepted although 0 is no valid function. The value stored above does no harm on refusal,
  // because p is then discarded.
  if (ds.DepthEnable &&
      (ds.DepthFunc < D3D12_COMPARISON_FUNC_NEVER || ds.DepthFunc > D3D12_COMPARISON_FUNC_ALWAYS))
    return refuse("depth function %u is invalid", unsigned(ds.DepthFunc));
  if (ds.StencilEnable) reportValidation("%s: the stencil test is not applied", kCall);

  const D3D12_BLEND_DESC& bs = desc->BlendState;
  if (bs.AlphaToCoverageEnable) reportValidation("%s: alpha to coverage is not applied", kCall);
  // Runs over every engine target, not just NumRenderTargets, so with independent blending a bad
  // factor in an unused entry still refuses the pipeline. Without it, entry 0 is applied to all
  // targets, and a logic operation set there is reported once per target.
  for (int i = 0; i < engine::kMaxRenderTargets; ++i) {
    const D3D12_RENDER_TARGET_BLEND_DESC& b = bs.RenderTarget[bs.IndependentBlendEnable ? i : 0];
    if (b.LogicOpEnable) reportValidation("%s: logic operations are not applied", kCall);
    engine::BlendTargetState& t = p.blend[i];
    t.blendEnable = b.BlendEnable;
    // Four bits, one each for red, green, blue and alpha; higher bits are dropped.
    t.writeMask = b.RenderTargetWriteMask & 0xF;
    // Factors and operations go unchecked when blending is off, since descriptions often leave
    // them zero, which is no valid D3D12 value.
    if (!b.BlendEnable) continue;
    // D3D12_BLEND has no members numbered 12 and 13, so a range test alone would let them through
    // to the cast. The dual-source factors start above INV_BLEND_FACTOR and are refused by the
    // upper bound.
    for (D3D12_BLEND f : {b.SrcBlend, b.DestBlend, b.SrcBlendAlpha, b.DestBlendAlpha})
      if (f < D3D12_BLEND_ZERO || f > D3D12_BLEND_INV_BLEND_FACTOR || f == 12 || f == 13)
        return refuse("blend factor %u of target %d is not supported", unsigned(f), i);
    for (D3D12_BLEND_OP o : {b.BlendOp, b.BlendOpAlpha})
      if (o < D3D12_BLEND_OP_ADD || o > D3D12_BLEND_OP_MAX)
        return refuse("blend operation %u is invalid", unsigned(o));
    t.srcBlend = engine::Blend(b.SrcBlend);
    t.destBlend = engine::Blend(b.DestBlend);
    t.blendOp = engine::BlendOp(b.BlendOp);
    t.srcBlendAlpha = engine::Blend(b.SrcBlendAlpha);
    t.destBlendAlpha = engine::Blend(b.DestBlendAlpha);
    t.blendOpAlpha = engine::BlendOp(b.BlendOpAlpha);
  }

  if (!pipelineState) return S_FALSE;
  return returnObject(new PipelineState(this, desc->NodeMask ? desc->NodeMask : 1,
                                        RootSignature::from(desc->pRootSignature), p, *desc),
                      riid, pipelineState);
}

}  // namespace d3d12
