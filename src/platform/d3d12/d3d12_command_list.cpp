/*
 * Splits each command in two: arguments are checked when the call is made, while resource states
 * and memory are dealt with later, when Recording::execute runs the stored closures. A refused
 * argument goes through invalid(), which drops the command and makes the next Close fail; a state
 * mismatch found during execution is only reported. Close gives up the allocator and Reset claims
 * one along with a fresh Recording, so the allocator pointer is null between the two. Resources
 * passed to touch() decay once the whole list has run.
 */
#include "platform/d3d12/d3d12_command_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/host_pages.h"

namespace d3d12 {
namespace {

// A command's use of a resource: promotes it or reports the mismatch.
void use(ExecutionContext& context, Resource* r, D3D12_RESOURCE_STATES state, const char* call) {
  // A mismatch does not stop the command: the caller goes on to copy after the report.
  if (!r->promote(state))
    context.device->reportValidation("%s: the resource is in state 0x%X, not usable as 0x%X", call,
                                     unsigned(r->state()), unsigned(state));
}

}  // namespace

CommandList::CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, UINT nodeMask,
                         CommandAllocator* allocator)
    : DeviceChildBase(device), m_type(type), m_nodeMask(nodeMask), m_allocator(allocator) {
  m_allocator->retainInternal();
  m_recording->copyQueue = type == D3D12_COMMAND_LIST_TYPE_COPY;
}

CommandList::~CommandList() {
  // Null after Close, which has already given the allocator back; a list destroyed while open must
  // free it here or no other list could claim it.
  if (m_allocator) {
    m_allocator->endRecording(this);
    m_allocator->releaseInternal();
  }
}

void CommandList::invalid(const char* format, ...) {
  // Longer messages are cut to 511 characters and a terminator by vsnprintf.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed through "%s" so that a percent sign in the finished text is not read as a format again.
  device()->reportValidation("%s", text);
  m_invalidCall = true;
}

bool CommandList::checkOpen(const char* call) {
  if (!m_closed) return true;
  // Does not set m_invalidCall: Close has already returned its result, and a Reset would clear the
  // flag.
  device()->reportValidation("%s: the command list is closed", call);
  return false;
}

HRESULT CommandList::Close() {
  if (m_closed) {
    device()->reportValidation("ID3D12GraphicsCommandList::Close: the command list is already closed");
    return E_FAIL;
  }
  m_closed = true;
  // The claim ends before the reference is dropped, since the release may be the last one. The
  // list counts as closed even when E_INVALIDARG is returned, so Reset can follow.
  m_allocator->endRecording(this);
  m_allocator->releaseInternal();
  m_allocator = nullptr;
  return m_invalidCall ? E_INVALIDARG : S_OK;
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) {
  if (!m_closed) {
    device()->reportValidation("ID3D12GraphicsCommandList::Reset: the command list is still open");
    return E_FAIL;
  }
  if (!allocator) return E_INVALIDARG;
  CommandAllocator* a = CommandAllocator::from(allocator);
  // The type is tested first, so a mismatched allocator is never claimed. Failing here leaves the
  // list closed with its previous recording intact.
  if (a->type() != m_type || !a->beginRecording(this)) {
    device()->reportValidation(
        "ID3D12GraphicsCommandList::Reset: the allocator is of another type or in use");
    return E_INVALIDARG;
  }
  a->retainInternal();
  m_allocator = a;
  m_closed = false;
  m_invalidCall = false;
  // A new object rather than a cleared one, as a queue may still share the old. Its copyQueue
  // starts false and has to be set again.
  m_recording = std::make_shared<Recording>();
  m_recording->copyQueue = m_type == D3D12_COMMAND_LIST_TYPE_COPY;
  resetBindings(initialState);
  return S_OK;
}

void CommandList::CopyBufferRegion(ID3D12Resource* destination, UINT64 destinationOffset,
                                   ID3D12Resource* source, UINT64 sourceOffset, UINT64 bytes) {
  static constexpr const char* kCall = "CopyBufferRegion";
  if (!checkOpen(kCall)) return;
  Resource* dst = Resource::from(destination);
  Resource* src = Resource::from(source);
  if (!dst || !src || !dst->isBuffer() || !src->isBuffer())
    return invalid("%s: both resources must be buffers", kCall);
  const UINT64 dstSize = dst->layout().desc.Width, srcSize = src->layout().desc.Width;
  // Each offset is checked before it is subtracted, so nothing wraps as offset + bytes could. With
  // a 256-byte buffer and offset 192, up to 64 bytes pass and 65 are refused; offset 256 allows
  // only 0 bytes.
  if (destinationOffset > dstSize || bytes > dstSize - destinationOffset || sourceOffset > srcSize ||
      bytes > srcSize - sourceOffset)
    return invalid("%s: %llu bytes at %llu -> %llu run past a buffer", kCall, (unsigned long long)bytes,
                   (unsigned long long)sourceOffset, (unsigned long long)destinationOffset);
  touch(dst);
  touch(src);
  recordPredicated([=](ExecutionContext& c) {
    use(c, src, D3D12_RESOURCE_STATE_COPY_SOURCE, kCall);
    use(c, dst, D3D12_RESOURCE_STATE_COPY_DEST, kCall);
    // Both sides may be the same buffer with overlapping ranges, which memmove handles and memcpy
    // does not.
    std::memmove(dst->host() + destinationOffset, src->host() + sourceOffset, bytes);
  });
}

void CommandList::CopyResource(ID3D12Resource* destination, ID3D12Resource* source) {
  static constexpr const char* kCall = "CopyResource";
  if (!checkOpen(kCall)) return;
  Resource* dst = Resource::from(destination);
  Resource* src = Resource::from(source);
  if (!dst || !src || dst == src) return invalid("%s: two different resources are needed", kCall);
  const D3D12_RESOURCE_DESC& a = dst->layout().desc;
  const D3D12_RESOURCE_DESC& b = src->layout().desc;
  // Equal dataSize is what keeps the single memmove below within both resources.
  if (a.Dimension != b.Dimension || a.Width != b.Width || a.Height != b.Height ||
      a.DepthOrArraySize != b.DepthOrArraySize || a.MipLevels != b.MipLevels ||
      dst->layout().dataSize != src->layout().dataSize)
    return invalid("%s: the resources differ in dimension or size", kCall);
  touch(dst);
  touch(src);
  const UINT64 bytes = dst->layout().dataSize;
  recordPredicated([=](ExecutionContext& c) {
    use(c, src, D3D12_RESOURCE_STATE_COPY_SOURCE, kCall);
    use(c, dst, D3D12_RESOURCE_STATE_COPY_DEST, kCall);
    std::memmove(dst->host(), src->host(), bytes);
  });
}

void CommandList::DiscardResource(ID3D12Resource* resource, const D3D12_DISCARD_REGION* region) {
  static constexpr const char* kCall = "DiscardResource";
  if (!checkOpen(kCall)) return;
  Resource* r = Resource::from(resource);
  if (!r) return invalid("%s: a resource is needed", kCall);
  if (region && region->NumRects > 0 && !region->pRects) return invalid("%s: no rectangles given", kCall);
  // Comes before the early return, so the resource decays after the list even when no command is
  // recorded for it.
  touch(r);
  // Keeping the bytes is always right for undefined contents: a mapped or
  // CPU-visible resource may be read by the host, a placed one shares its
  // heap with others.
  if (region || isCpuVisible(r->heapProperties()) || r->heap()) return;
  recordPredicated([r](ExecutionContext&) {
    // A kernel that refuses keeps the bytes, which discarded contents may be.
    if (r->mapCount() == 0) (void)engine::releasePages(engine::wholePages(r->host(), r->layout().dataSize));
  });
}

void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  static constexpr const char* kCall = "ResourceBarrier";
  if (!checkOpen(kCall)) return;
  if (count && !barriers) return invalid("%s: no barriers given", kCall);
  // Barriers are recorded one by one: if a later entry is refused, those before it stay in the
  // recording.
  for (UINT i = 0; i < count; ++i) {
    const D3D12_RESOURCE_BARRIER& b = barriers[i];
    if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      Resource* r = Resource::from(b.Transition.pResource);
      if (!r) return invalid("%s: a transition needs a resource", kCall);
      if (b.Flags & D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY) continue;  // split barriers end at END_ONLY
      touch(r);
      const D3D12_RESOURCE_STATES before = b.Transition.StateBefore, after = b.Transition.StateAfter;
      // Not predicated, and compared with the resource's state at execution, because lists
      // recorded earlier may run in between and change it.
      record([=](ExecutionContext& c) {
        // Taken before transition() so the report shows the state that was found.
        const D3D12_RESOURCE_STATES was = r->state();
        if (!r->transition(before, after))
          c.device->reportValidation(
              "%s: before state 0x%X does not match the resource's state 0x%X (after 0x%X)", kCall,
              unsigned(before), unsigned(was), unsigned(after));
      });
    } else if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_UAV && b.Type != D3D12_RESOURCE_BARRIER_TYPE_ALIASING) {
      return invalid("%s: unknown barrier type %u", kCall, unsigned(b.Type));
    }
    // UAV and aliasing barriers order memory; commands already run in order.
  }
}

void CommandList::Recording::execute(ExecutionContext& context) const {
  // Cleared on both sides, so predication neither enters from an earlier list that used this
  // context nor leaks into the next.
  context.predicated = false;
  for (const Command& command : commands) command(context);
  context.predicated = false;
  // Decay waits for the last command, since later commands may rely on a state that an earlier one
  // promoted to. A resource touched by several commands is listed, and decayed, once for each.
  for (Resource* r : touched) r->decay(copyQueue);
}

}  // namespace d3d12
