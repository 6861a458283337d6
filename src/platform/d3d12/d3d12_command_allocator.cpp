/*
 * Guards the allocator with one atomic owner pointer: a list claims it from null and later gives
 * it back, and Reset fails while a claim stands.
 */
#include "platform/d3d12/d3d12_command_allocator.h"

#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {

HRESULT CommandAllocator::Reset() {
  if (m_recording.load(std::memory_order_acquire)) {
    device()->reportValidation("ID3D12CommandAllocator::Reset: a command list is still recording with it");
    return E_FAIL;
  }
  return S_OK;
}

bool CommandAllocator::beginRecording(CommandList* list) {
  CommandList* expected = nullptr;
  return m_recording.compare_exchange_strong(expected, list, std::memory_order_acq_rel);
}

// Only the owning list clears the claim; a call from another changes nothing.
void CommandAllocator::endRecording(CommandList* list) {
  CommandList* expected = list;
  m_recording.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace d3d12
