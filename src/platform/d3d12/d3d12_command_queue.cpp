#include "platform/d3d12/d3d12_command_queue.h"

#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {

bool CommandQueue::accepts(D3D12_COMMAND_LIST_TYPE type) const {
  switch (m_desc.Type) {
    case D3D12_COMMAND_LIST_TYPE_DIRECT:
      return type != D3D12_COMMAND_LIST_TYPE_BUNDLE;
    case D3D12_COMMAND_LIST_TYPE_COMPUTE:
      return type == D3D12_COMMAND_LIST_TYPE_COMPUTE || type == D3D12_COMMAND_LIST_TYPE_COPY;
    default:
      return type == m_desc.Type;
  }
}

void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  std::lock_guard lock(m_submitLock);
  ExecutionContext context{device(), this};
  for (UINT i = 0; i < count; ++i) {
    CommandList* list = CommandList::from(lists[i]);
    if (!list || !list->isClosed() || !accepts(list->GetType())) {
      // The runtime removes the device here; this device reports and skips.
      device()->reportValidation("ExecuteCommandLists: list %u is missing, still open or of the wrong type",
                                 i);
      continue;
    }
    list->execute(context);
  }
}

}  // namespace d3d12
