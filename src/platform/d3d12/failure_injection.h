#pragma once
// Per-call failure injection for tests: the device layer asks before each
// call that may fail whether a test has armed a failure for it.
#include "platform/d3d12/hresult.h"

namespace d3d12 {

enum class Call : int {
  CreateDXGIFactory,
  EnumAdapters,    // EnumAdapters, EnumAdapters1, EnumAdapterByLuid
  GetAdapterDesc,  // GetDesc, GetDesc1
  QueryVideoMemoryInfo,
  CreateDevice,
  CheckFeatureSupport,
  CreateHeap,
  CreateCommittedResource,
  CreatePlacedResource,
  CreateDescriptorHeap,
  Map,
  CreateCommandQueue,
  CreateCommandAllocator,
  CreateCommandList,
  CreateFence,
  CreateSharedHandle,
  CreateSwapChain,
  Count
};

// After `skip` calls that go through, the next `times` calls fail with
// `result`. Arming a call again replaces what was armed for it.
void injectFailure(Call call, HRESULT result, int times = 1, int skip = 0);
void clearInjectedFailures();

// The armed failure for this call, consuming it, or S_OK.
HRESULT takeInjectedFailure(Call call);

}  // namespace d3d12
