/*
 * Tests derive from GpuWorkTest, record into the open list and call submit(), which returns once
 * the work has finished and the list can record again. The read helpers append a copy to that same
 * list and submit it, so anything recorded earlier runs first, in the same submission. Helpers
 * that return a value report failures with EXPECT, since the ASSERT macros need a function
 * returning void.
 */
#pragma once
// A device with a direct queue, an allocator, an open command list and a
// fence, for tests that record work, run it and read results back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/device_fixture.h"

namespace d3d12::testing {

class GpuWorkTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
    // A fatal failure inside a helper only leaves that helper; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(makeDirectWork(device, queue, allocator, list, fence));
  }
  // Objects held by derived tests go first, then the fixture's own from the fence back to the
  // adapter, so the device is dropped after the objects made from it.
  void released() override {
    releaseResources();
    fence.reset();
    list.reset();
    allocator.reset();
    queue.reset();
    device.reset();
    adapter.reset();
  }
  // Tests with members holding objects release them here.
  virtual void releaseResources() {}

  // Closes, runs and waits for the list, then reopens it.
  void submit() { runAndReopen(list, queue, allocator, fence, fenceValue); }

  // If serialization fails, the error text goes into the test message, creation is skipped and the
  // result is null.
  ID3D12RootSignaturePtr rootSignature(const D3D12_ROOT_SIGNATURE_DESC1& desc) {
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC v{};
    v.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    v.Desc_1_1 = desc;
    ID3DBlobPtr blob, error;
    EXPECT_EQ(D3D12SerializeVersionedRootSignature(&v, blob.put(), error.put()), S_OK)
        << (error ? static_cast<const char*>(error->GetBufferPointer()) : "");
    ID3D12RootSignaturePtr rs;
    if (blob)
      EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                            IID_PPV_ARGS(rs.put())),
                S_OK);
    return rs;
  }

  // Ask for shader visibility only with the CBV/SRV/UAV and sampler types; Direct3D 12 does not
  // allow it for render target or depth stencil heaps.
  ID3D12DescriptorHeapPtr descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count, bool shaderVisible) {
    const D3D12_DESCRIPTOR_HEAP_DESC d = {
        type, count,
        shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ID3D12DescriptorHeapPtr heap;
    EXPECT_EQ(device->CreateDescriptorHeap(&d, IID_PPV_ARGS(heap.put())), S_OK);
    return heap;
  }

  // Upload heap buffers have to start in GENERIC_READ. The caller must hold the returned buffer
  // until submit() has run the work that uses it, because a command list keeps no reference to its
  // resources.
  ID3D12ResourcePtr uploadBuffer(const void* data, UINT64 size) {
    ID3D12ResourcePtr r =
        committed(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(size), D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    std::memcpy(p, data, size);
    r->Unmap(0, nullptr);
    return r;
  }

  // The bytes of a buffer, copied through a readback buffer (submits).
  std::vector<uint8_t> readBuffer(ID3D12Resource* buffer) {
    const UINT64 size = buffer->GetDesc().Width;
    ID3D12ResourcePtr readback =
        committed(device, D3D12_HEAP_TYPE_READBACK, bufferDesc(size), D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyBufferRegion(readback, 0, buffer, 0, size);
    // The readback buffer may only be mapped after this wait; before it the copy might not have
    // run.
    submit();
    return mapped(readback, size);
  }

  // Mip 0 of slice 0 of a 2D texture in COMMON state, rows packed tightly (submits).
  std::vector<uint8_t> readTexture(ID3D12Resource* texture) {
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
    UINT rows = 0;
    UINT64 rowBytes = 0, total = 0;
    device->GetCopyableFootprints(&desc, 0, 1, 0, &f, &rows, &rowBytes, &total);
    ID3D12ResourcePtr readback =
        committed(device, D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST);
    const D3D12_TEXTURE_COPY_LOCATION to = placed(readback, f), from = subresource(texture, 0);
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    submit();
    const std::vector<uint8_t> all = mapped(readback, total);
    // Rows in the readback buffer are padded to a multiple of 256 bytes. Five RGBA8 texels make 20
    // bytes a row, but the rows start 256 apart, so each is copied separately without its padding.
    std::vector<uint8_t> tight(size_t(rowBytes) * rows);
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(tight.data() + size_t(y) * rowBytes,
                  all.data() + f.Offset + size_t(y) * f.Footprint.RowPitch, rowBytes);
    return tight;
  }

  // Copy locations: a footprint placed in a buffer, a texture's subresource.
  static D3D12_TEXTURE_COPY_LOCATION placed(ID3D12Resource* buffer,
                                            const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& f) {
    // The footprint and the subresource index share a union, so Type has to match the member that
    // is set.
    D3D12_TEXTURE_COPY_LOCATION l{};
    l.pResource = buffer;
    l.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    l.PlacedFootprint = f;
    return l;
  }
  static D3D12_TEXTURE_COPY_LOCATION subresource(ID3D12Resource* texture, UINT index) {
    D3D12_TEXTURE_COPY_LOCATION l{};
    l.pResource = texture;
    l.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    l.SubresourceIndex = index;
    return l;
  }

  static std::vector<uint8_t> mapped(ID3D12Resource* r, UINT64 size) {
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    std::vector<uint8_t> out(size);
    // If mapping fails the result keeps its full size and holds zeros.
    if (p) std::memcpy(out.data(), p, size);
    r->Unmap(0, nullptr);
    return out;
  }

  // The validation messages so far, one a line.
  std::string allMessages() const {
    std::string out;
    for (const std::string& m : Device::from(device.get())->validationMessages()) out += m + "\n";
    return out;
  }

  // Trailing bytes that do not fill a T are dropped: 10 bytes read as uint32_t give two values. T
  // must be trivially copyable, since the bytes are copied straight in.
  template <class T>
  static std::vector<T> as(const std::vector<uint8_t>& bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  ID3D12CommandQueuePtr queue;
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandListPtr list;
  ID3D12FencePtr fence;
  UINT64 fenceValue = 0;
};

}  // namespace d3d12::testing
