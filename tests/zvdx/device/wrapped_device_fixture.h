#pragma once
// A renderer device with a direct command wrapper of its own, as the hub
// builds them, and helpers to read buffers back through that wrapper.
#include <cstring>
#include <memory>
#include <vector>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx::testing {

class WrappedGpuTest : public GpuTest {
 protected:
  virtual int computeUnits() { return 4; }

  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    direct = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    DeviceInfo info;
    info.name = "Solvane CPU Device";
    info.computeUnits = computeUnits();
    device = std::make_unique<Device>(d3dDevice, 1, adapter, direct.get(), nullptr, info);
  }
  // The hub's order: wrappers before their device.
  void released() override {
    direct.reset();
    GpuTest::released();
  }

  ID3D12ResourcePtr committedBuffer(D3D12_HEAP_TYPE type, uint64_t bytes,
                                    D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
    const D3D12_RESOURCE_STATES state = type == D3D12_HEAP_TYPE_UPLOAD     ? D3D12_RESOURCE_STATE_GENERIC_READ
                                        : type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST
                                                                           : D3D12_RESOURCE_STATE_COMMON;
    return committed(d3dDevice, type, bufferDesc(bytes, flags), state);
  }

  // The first `bytes` of a buffer, copied out on the direct wrapper after
  // everything submitted before.
  std::vector<uint8_t> readBack(ID3D12Resource* buffer, uint64_t bytes) {
    std::vector<uint8_t> out(bytes);
    if (bytes == 0) return out;
    ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, bytes);
    direct->commandList->CopyBufferRegion(readback, 0, buffer, 0, bytes);
    direct->execute();
    direct->waitForIdle();
    readBuffer(out.data(), readback, bytes);
    return out;
  }
  template <class T>
  std::vector<T> readBackAs(ID3D12Resource* buffer, size_t count) {
    const std::vector<uint8_t> bytes = readBack(buffer, count * sizeof(T));
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
    return out;
  }

  std::unique_ptr<CommandWrapper> direct;
};

}  // namespace zvdx::testing
