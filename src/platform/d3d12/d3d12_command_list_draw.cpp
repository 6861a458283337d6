// The graphics state of a command list (input assembler, rasterizer, output
// merger), clears and draws. Render-target and depth views are read when
// they are bound, as the runtime copies CPU descriptors at record time;
// buffers bound by GPU address are resolved then too (addresses are stable).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_binding_context.h"
#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/rasterizer.h"
#include "platform/d3d12/engine/surface_clear.h"

namespace d3d12 {

// Holds the input-assembler, rasterizer and output-merger state of a command list and records
// clears and draws. The state is created on first use, and setters turn GPU addresses and CPU
// descriptors into host pointers at once, so recorded commands need not read those views again.
// Draws pass through recordDraw, which checks the state, copies it into a constant DrawState and
// records a command that adds pipeline and root bindings when it runs on the queue thread's
// rasterizer. Clears ignore the bound targets and carry their own surface, values and rectangles.
// A graphics pipeline and root signature must be set before a draw.
struct CommandList::GraphicsState {
  engine::PrimitiveTopology topology = engine::PrimitiveTopology::Undefined;
  engine::VertexBufferBinding vertexBuffers[engine::kMaxVertexBuffers];
  engine::IndexBufferBinding indexBuffer;
  // Lets an indexed draw be refused when the last IASetIndexBuffer call unbound the buffer or
  // failed.
  bool hasIndexBuffer = false;
  engine::Viewport viewport;
  bool hasViewport = false;
  engine::ScissorRect scissor;
  bool hasScissor = false;
  engine::TargetSurface renderTargets[engine::kMaxRenderTargets];
  // Kept beside the surfaces so that recordDraw can compare them with the pipeline's formats; an
  // unbound slot reads DXGI_FORMAT_UNKNOWN.
  DXGI_FORMAT renderTargetFormats[engine::kMaxRenderTargets] = {};
  // Stays 0 when OMSetRenderTargets refuses a render-target handle, so a draw does not use a
  // half-bound set.
  uint32_t renderTargetCount = 0;
  engine::TargetSurface depthStencil;
  DXGI_FORMAT depthStencilFormat = DXGI_FORMAT_UNKNOWN;
  engine::Float4 blendFactor{1.0f, 1.0f, 1.0f, 1.0f};
  UINT stencilRef = 0;
};

namespace {

// A plain cast, so the engine's format values must equal the DXGI ones.
engine::Format toEngine(DXGI_FORMAT f) { return engine::Format(uint32_t(f)); }

// The surface of a render-target or depth-stencil descriptor; false when the
// descriptor is not of that kind or names no texture subresource.
bool surfaceOf(const Descriptor& d, engine::TargetSurface& out, DXGI_FORMAT& format) {
  // out is written only after the last test has passed, but format may already be set when false
  // is returned.
  Resource* r = Resource::from(d.resource);
  if (!r || r->isBuffer()) return false;
  const ResourceLayout& layout = r->layout();
  const UINT mips = layout.desc.MipLevels;
  // wSlice picks a depth slice inside one mip of a 3D texture, so it takes no part in the
  // subresource index.
  UINT mip = 0, slice = 0, wSlice = 0;
  if (d.kind == DescriptorKind::RenderTarget) {
    // The view's format counts, not the resource's: a typeless texture gets its type only through
    // the view.
    format = d.rtv.Format;
    switch (d.rtv.ViewDimension) {
      case D3D12_RTV_DIMENSION_TEXTURE1D:
        mip = d.rtv.Texture1D.MipSlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2D:
        mip = d.rtv.Texture2D.MipSlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE1DARRAY:
        mip = d.rtv.Texture1DArray.MipSlice, slice = d.rtv.Texture1DArray.FirstArraySlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
        mip = d.rtv.Texture2DArray.MipSlice, slice = d.rtv.Texture2DArray.FirstArraySlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE3D:
        mip = d.rtv.Texture3D.MipSlice, wSlice = d.rtv.Texture3D.FirstWSlice;
        break;
      // Buffer and multisampled views end here and are refused.
      default:
        return false;
    }
  } else if (d.kind == DescriptorKind::DepthStencil) {
    format = d.dsv.Format;
    switch (d.dsv.ViewDimension) {
      case D3D12_DSV_DIMENSION_TEXTURE1D:
        mip = d.dsv.Texture1D.MipSlice;
        break;
      case D3D12_DSV_DIMENSION_TEXTURE2D:
        mip = d.dsv.Texture2D.MipSlice;
        break;
      case D3D12_DSV_DIMENSION_TEXTURE1DARRAY:
        mip = d.dsv.Texture1DArray.MipSlice, slice = d.dsv.Texture1DArray.FirstArraySlice;
        break;
      case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
        mip = d.dsv.Texture2DArray.MipSlice, slice = d.dsv.Texture2DArray.FirstArraySlice;
        break;
      // Multisampled depth views have no case above, so they are refused as well.
      default:
        return false;
    }
  } else {
    return false;
  }
  // Mips of one array slice are consecutive: with 5 mips, mip 2 of slice 3 is subresource 2 + 3 *
  // 5 = 17.
  const size_t index = size_t(mip) + size_t(slice) * mips;
  // The mip needs a test of its own, since one too large can still give a valid index: with 5
  // mips, mip 6 of slice 0 would land on mip 1 of slice 1.
  if (mip >= mips || index >= layout.subresources.size()) return false;
  const SubresourceLayout& s = layout.subresources[index];
  // The depth is that of the chosen mip, so a slice that exists in mip 0 may be out of range in a
  // smaller one. A depth of 0 counts as one slice.
  if (wSlice >= std::max(s.depth, 1u)) return false;
  out.data = reinterpret_cast<std::byte*>(r->host()) + s.offset + wSlice * s.slicePitch;
  out.format = toEngine(format);
  out.width = s.width;
  out.height = s.height;
  out.rowPitch = s.rowPitch;
  return true;
}

// The descriptor at a CPU handle of a live heap of `type`, or null.
const Descriptor* cpuDescriptor(Device& device, D3D12_CPU_DESCRIPTOR_HANDLE handle,
                                D3D12_DESCRIPTOR_HEAP_TYPE type, DescriptorKind kind) {
  // The tests stand in this order because descriptorAt reads memory through the handle: it must
  // first be known to lie in a heap of the right type and on a descriptor boundary.
  DescriptorHeap* heap = device.descriptorHeapOf(handle);
  if (!heap || heap->GetDesc().Type != type) return nullptr;
  // Refuses a handle that points into the middle of a descriptor: with an increment of 32, offset
  // 64 is descriptor 2 and offset 40 is none.
  if ((reinterpret_cast<const uint8_t*>(handle.ptr) - heap->begin()) % heap->increment()) return nullptr;
  const Descriptor* d = descriptorAt(handle);
  // The heap's type alone does not prove that a matching view was written to this slot.
  return d->kind == kind ? d : nullptr;
}

// Copies the rectangles, as the caller's array need not outlive the recording call. Both clears
// refuse a non-zero count with a null array first, so the vector's size matches the numRects they
// hand to the engine.
std::vector<engine::ScissorRect> rectsOf(UINT count, const D3D12_RECT* rects) {
  std::vector<engine::ScissorRect> out;
  if (!rects) return out;
  out.reserve(count);
  for (UINT i = 0; i < count; ++i)
    out.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
  return out;
}

// Draws on one queue never overlap, and every queue runs on a thread of its
// own: one rasteriser (and its scratch memory) per queue thread.
engine::Rasterizer& queueRasterizer() {
  // Built on a thread's first draw and destroyed when that thread ends; later draws on the thread
  // reuse it.
  thread_local engine::Rasterizer rasterizer(deviceExecutor());
  return rasterizer;
}

// A recorded draw keeps its pipeline through this pointer even after another one is bound to the
// list.
std::shared_ptr<PipelineState> hold(PipelineState* p) {
  p->retainInternal();
  return std::shared_ptr<PipelineState>(p, [](PipelineState* q) { q->releaseInternal(); });
}

}  // namespace

// Setters and recordDraw reach the state through here, so they need no null check after
// resetBindings has dropped it.
CommandList::GraphicsState& CommandList::graphics() {
  if (!m_graphics) m_graphics = std::make_shared<GraphicsState>();
  return *m_graphics;
}

void CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  if (!checkOpen("IASetPrimitiveTopology")) return;
  // The value is not checked here; recordDraw refuses whatever is not a line or triangle list.
  graphics().topology = engine::PrimitiveTopology(topology);
}

// Changes only the slots in the given range. Null views, or a zero address in one of them, unbind
// the slots concerned.
void CommandList::IASetVertexBuffers(UINT startSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
  static constexpr const char* kCall = "IASetVertexBuffers";
  if (!checkOpen(kCall)) return;
  // Comparing count with the slots left avoids overflow in startSlot + count; the first test keeps
  // that subtraction from wrapping.
  if (startSlot > UINT(engine::kMaxVertexBuffers) || count > engine::kMaxVertexBuffers - startSlot)
    return invalid("%s: slots [%u, %u) are out of range", kCall, startSlot, startSlot + count);
  GraphicsState& g = graphics();
  for (UINT i = 0; i < count; ++i) {
    engine::VertexBufferBinding& b = g.vertexBuffers[startSlot + i];
    // Emptied first, so a slot whose new address does not resolve does not keep its former buffer.
    b = {};
    if (!views || !views[i].BufferLocation) continue;
    const GpuAddressSpace::Resolved r = device()->addressSpace().resolve(views[i].BufferLocation);
    // A view that overruns its buffer is reported but still bound with a smaller size; one that
    // resolves to nothing stays unbound.
    if (!r.host || r.bytesLeft < views[i].SizeInBytes)
      device()->reportValidation("%s: slot %u: [0x%llX, +%u) is not inside one buffer", kCall, startSlot + i,
                                 (unsigned long long)views[i].BufferLocation, views[i].SizeInBytes);
    if (!r.host) continue;
    // The size is cut to what the buffer still holds: a view of 4096 bytes with 1000 left binds
    // 1000.
    b = {reinterpret_cast<const std::byte*>(r.host), std::min<uint64_t>(views[i].SizeInBytes, r.bytesLeft),
         views[i].StrideInBytes};
  }
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
  static constexpr const char* kCall = "IASetIndexBuffer";
  if (!checkOpen(kCall)) return;
  GraphicsState& g = graphics();
  // Unbinding comes first, so a null view or a refusal below leaves no index buffer, and a later
  // indexed draw is refused instead of reading the old one.
  g.indexBuffer = {};
  g.hasIndexBuffer = false;
  if (!view || !view->BufferLocation) return;
  if (view->Format != DXGI_FORMAT_R16_UINT && view->Format != DXGI_FORMAT_R32_UINT)
    return invalid("%s: format %u is not R16_UINT or R32_UINT", kCall, unsigned(view->Format));
  const GpuAddressSpace::Resolved r = device()->addressSpace().resolve(view->BufferLocation);
  if (!r.host)
    return invalid("%s: 0x%llX is not a buffer address", kCall, (unsigned long long)view->BufferLocation);
  g.indexBuffer = {reinterpret_cast<const std::byte*>(r.host),
                   std::min<uint64_t>(view->SizeInBytes, r.bytesLeft), toEngine(view->Format)};
  // Set last, once the address has resolved and the binding is complete.
  g.hasIndexBuffer = true;
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
  static constexpr const char* kCall = "RSSetViewports";
  if (!checkOpen(kCall)) return;
  if (count > D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !viewports))
    return invalid("%s: %u viewports", kCall, count);
  GraphicsState& g = graphics();
  // A count of 0 unsets the viewport; a later draw then reports it and draws nothing.
  g.hasViewport = count > 0;
  // One viewport is drawn to: the engine has no viewport index.
  if (count) {
    const D3D12_VIEWPORT& v = viewports[0];
    g.viewport = {v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth};
  }
}

// Keeps only the first rectangle, matching the single viewport. D3D12 has no switch to turn the
// scissor test off, so a list without a rectangle draws nothing.
void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
  static constexpr const char* kCall = "RSSetScissorRects";
  if (!checkOpen(kCall)) return;
  if (count > D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !rects))
    return invalid("%s: %u rectangles", kCall, count);
  GraphicsState& g = graphics();
  g.hasScissor = count > 0;
  if (count) g.scissor = {rects[0].left, rects[0].top, rects[0].right, rects[0].bottom};
}

// Reads the descriptors now and keeps surfaces, so an application may overwrite those descriptors
// once the call returns.
void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargets,
                                     BOOL singleRange, const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) {
  static constexpr const char* kCall = "OMSetRenderTargets";
  if (!checkOpen(kCall)) return;
  if (count > D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT || (count && !renderTargets))
    return invalid("%s: %u render targets", kCall, count);
  GraphicsState& g = graphics();
  const UINT increment = descriptorIncrement(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  // Empties every slot, not just the first count, because recordDraw compares formats up to the
  // larger of two counts and must find UNKNOWN in the unused ones.
  for (UINT i = 0; i < D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    g.renderTargets[i] = {};
    g.renderTargetFormats[i] = DXGI_FORMAT_UNKNOWN;
  }
  g.renderTargetCount = 0;
  for (UINT i = 0; i < count; ++i) {
    // With singleRange only the first handle is read and the others are counted from it: with an
    // increment of 32, target 2 lies at ptr + 64.
    const D3D12_CPU_DESCRIPTOR_HANDLE h =
        singleRange ? D3D12_CPU_DESCRIPTOR_HANDLE{renderTargets[0].ptr + SIZE_T(i) * increment}
                    : renderTargets[i];
    const Descriptor* d =
        cpuDescriptor(*device(), h, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, DescriptorKind::RenderTarget);
    if (!d || !surfaceOf(*d, g.renderTargets[i], g.renderTargetFormats[i]))
      return invalid("%s: render target %u is not a render-target view", kCall, i);
  }
  // Raised only after every target has resolved; the return inside the loop leaves it at 0.
  g.renderTargetCount = count;
  // Emptied first, so a null handle unbinds depth; recordDraw tests the surface's data pointer to
  // see whether a view is bound.
  g.depthStencil = {};
  g.depthStencilFormat = DXGI_FORMAT_UNKNOWN;
  if (depthStencil) {
    const Descriptor* d =
        cpuDescriptor(*device(), *depthStencil, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, DescriptorKind::DepthStencil);
    if (!d || !surfaceOf(*d, g.depthStencil, g.depthStencilFormat))
      return invalid("%s: the depth-stencil handle is not a depth-stencil view", kCall);
  }
}

// Null restores the default of all ones, the same values a new GraphicsState starts with.
void CommandList::OMSetBlendFactor(const FLOAT blendFactor[4]) {
  if (!checkOpen("OMSetBlendFactor")) return;
  graphics().blendFactor =
      blendFactor ? engine::Float4{blendFactor[0], blendFactor[1], blendFactor[2], blendFactor[3]}
                  : engine::Float4{1.0f, 1.0f, 1.0f, 1.0f};
}

void CommandList::OMSetStencilRef(UINT stencilRef) {
  if (!checkOpen("OMSetStencilRef")) return;
  graphics().stencilRef = stencilRef;  // kept; the engine has no stencil test
}

// Works on the view it is given, whether or not that view is bound as a render target. The
// descriptor is resolved here, while the pixels are written when the command runs.
void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT numRects,
                                        const D3D12_RECT* rects) {
  static constexpr const char* kCall = "ClearRenderTargetView";
  if (!checkOpen(kCall)) return;
  if (m_type != D3D12_COMMAND_LIST_TYPE_DIRECT)
    return invalid("%s: only direct lists clear render targets", kCall);
  if (!color) return invalid("%s: no colour given", kCall);
  const Descriptor* d =
      cpuDescriptor(*device(), view, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, DescriptorKind::RenderTarget);
  engine::TargetSurface surface;
  DXGI_FORMAT format;
  if (!d || !surfaceOf(*d, surface, format))
    return invalid("%s: the handle is not a render-target view", kCall);
  if (numRects && !rects) return invalid("%s: %u rectangles but none given", kCall, numRects);
  // The colour is copied because the caller's array may be gone by execution.
  const engine::Float4 value{color[0], color[1], color[2], color[3]};
  recordPredicated([surface, value, clip = rectsOf(numRects, rects), numRects](ExecutionContext& c) {
    // The engine decides at execution whether it can clear the format, so that failure is reported
    // then and not while recording.
    if (!engine::clearRenderTarget(deviceExecutor(), surface, value, clip.data(), numRects))
      c.device->reportValidation("%s: format %u cannot be cleared", kCall, unsigned(surface.format));
  });
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags,
                                        FLOAT depth, UINT8 stencil, UINT numRects, const D3D12_RECT* rects) {
  static constexpr const char* kCall = "ClearDepthStencilView";
  if (!checkOpen(kCall)) return;
  if (m_type != D3D12_COMMAND_LIST_TYPE_DIRECT) return invalid("%s: only direct lists clear depth", kCall);
  const Descriptor* d =
      cpuDescriptor(*device(), view, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, DescriptorKind::DepthStencil);
  engine::TargetSurface surface;
  DXGI_FORMAT format;
  if (!d || !surfaceOf(*d, surface, format))
    return invalid("%s: the handle is not a depth-stencil view", kCall);
  // Other flag bits do not count: with neither of these two set there would be nothing to clear.
  if (!(flags & (D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL)))
    return invalid("%s: neither depth nor stencil is cleared", kCall);
  if (numRects && !rects) return invalid("%s: %u rectangles but none given", kCall, numRects);
  const bool clearDepth = flags & D3D12_CLEAR_FLAG_DEPTH, clearStencil = flags & D3D12_CLEAR_FLAG_STENCIL;
  // The surface, depth, stencil and flag values are copied by the default capture; the rectangles
  // need their own copy, since capturing rects would keep only the caller's pointer.
  recordPredicated([=, clip = rectsOf(numRects, rects)](ExecutionContext& c) {
    if (!engine::clearDepthStencil(deviceExecutor(), surface, clearDepth, depth, clearStencil, stencil,
                                   clip.data(), numRects))
      c.device->reportValidation("%s: format %u is not a depth format", kCall, unsigned(surface.format));
  });
}

// Both draw calls end here. State a draw cannot do without makes it refuse the call, whereas
// mismatches with the pipeline are only reported.
void CommandList::recordDraw(const char* call, bool indexed, UINT count, UINT instanceCount, UINT start,
                             INT baseVertex, UINT startInstance) {
  if (!checkOpen(call)) return;
  if (m_type != D3D12_COMMAND_LIST_TYPE_DIRECT) return invalid("%s: only direct lists draw", call);
  if (!m_pipeline || m_pipeline->kind() != PipelineState::Kind::Graphics)
    return invalid("%s: no graphics pipeline state is set", call);
  if (!m_graphicsRoot.signature()) return invalid("%s: no graphics root signature is set", call);
  const GraphicsState& g = graphics();
  const PipelineState& p = *m_pipeline;
  const bool lines = g.topology == engine::PrimitiveTopology::LineList;
  const bool triangles = g.topology == engine::PrimitiveTopology::TriangleList;
  if (!lines && !triangles)
    return invalid("%s: topology %u is not drawn (triangle and line lists are)", call, unsigned(g.topology));
  // One comparison catches both mix-ups: a line list with a pipeline not made for lines, and a
  // triangle list with one made for lines.
  if (lines != (p.topologyType() == D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE))
    return invalid("%s: the topology does not match the pipeline's topology type", call);
  if (indexed && !g.hasIndexBuffer) return invalid("%s: no index buffer is set", call);
  // What a debug layer would warn about; the draw goes on.
  if (m_graphicsRoot.signature() != p.rootSignature())
    device()->reportValidation("%s: the graphics root signature differs from the pipeline's", call);
  if (!g.hasViewport || !g.hasScissor)
    device()->reportValidation("%s: no viewport or scissor rectangle is set: nothing is drawn", call);
  // Runs to the larger count so that a target missing from the list is noticed too: with 1 bound
  // and 2 in the pipeline, index 1 compares UNKNOWN with the pipeline's second format.
  for (UINT i = 0; i < std::max(g.renderTargetCount, p.renderTargetCount()); ++i)
    if (g.renderTargetFormats[i] != p.renderTargetFormat(i))
      device()->reportValidation("%s: render target %u is of format %u, the pipeline's is %u", call, i,
                                 unsigned(g.renderTargetFormats[i]), unsigned(p.renderTargetFormat(i)));
  // Tested only when a view is bound, so drawing without a depth buffer gives no report here.
  if (g.depthStencil.data && g.depthStencilFormat != p.depthStencilFormat())
    device()->reportValidation("%s: the depth-stencil view is of format %u, the pipeline's is %u", call,
                               unsigned(g.depthStencilFormat), unsigned(p.depthStencilFormat()));
  // Comes after the checks, so a draw of zero vertices or instances still reports bad state but
  // records nothing.
  if (!count || !instanceCount) return;

  engine::DrawState state;
  state.topology = g.topology;
  std::copy(std::begin(g.vertexBuffers), std::end(g.vertexBuffers), state.vertexBuffers);
  state.indexBuffer = g.indexBuffer;
  state.viewport = g.viewport;
  if (g.hasViewport && g.hasScissor) state.scissor = g.scissor;  // else empty: nothing is drawn
  std::copy(std::begin(g.renderTargets), std::end(g.renderTargets), state.renderTargets);
  state.renderTargetCount = g.renderTargetCount;
  // With the depth test disabled in the pipeline the engine gets an empty surface, so a bound
  // depth buffer takes no part in the draw.
  state.depthStencil = p.graphics().depth.depthEnable ? g.depthStencil : engine::TargetSurface{};
  state.blendFactor = g.blendFactor;
  // Copying the command copies a pointer and not the binding arrays, and const keeps the recorded
  // state the same each time the command runs.
  auto shared = std::make_shared<const engine::DrawState>(state);
  // call is kept as a bare pointer, which works because both callers pass string literals; a
  // temporary string would be gone when the command runs.
  recordPredicated([call, indexed, count, instanceCount, start, baseVertex, startInstance,
                    pipeline = hold(m_pipeline), arguments = m_graphicsRoot.snapshot(),
                    state = std::move(shared)](ExecutionContext& c) {
    const RootBindingContext bindings(*c.device, *arguments);
    // A local copy takes the two pointers that are valid only during execution: bindings sits on
    // this stack frame, and the graphics state belongs to the pipeline held by the capture.
    engine::DrawState s = *state;
    s.pipeline = &pipeline->graphics();
    s.bindings = &bindings;
    engine::Rasterizer& r = queueRasterizer();
    const bool ok = indexed
                        ? r.drawIndexedInstanced(s, count, instanceCount, start, baseVertex, startInstance)
                        : r.drawInstanced(s, count, instanceCount, start, startInstance);
    // The rasterizer first sees the draw here, so its refusals reach the application at execution,
    // under the name of the original call.
    if (!ok) c.device->reportValidation("%s: %s", call, r.lastError().c_str());
  });
}

// The base vertex of 0 only fills the parameter, as the path without indices does not read it.
void CommandList::DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) {
  recordDraw("DrawInstanced", false, vertexCount, instanceCount, startVertex, 0, startInstance);
}

// baseVertex is signed and, by D3D12's rule, added to each index read: index 5 with a base of -2
// fetches vertex 3.
void CommandList::DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex,
                                       UINT startInstance) {
  recordDraw("DrawIndexedInstanced", true, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

}  // namespace d3d12
