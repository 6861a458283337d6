/*
 * Pins down how the COM smart pointer counts references, fails when empty and converts between
 * interfaces, using a device from the fixture. Counts are probed through a raw pointer: AddRef
 * returns the new count, so a probe reads one more than the owners hold and is undone by a Release
 * straight after.
 */
#include "platform/d3d12/com_ptr.h"

#include <gtest/gtest.h>

#include "platform/d3d12/device_fixture.h"

namespace d3d12::testing {
namespace {

using ComPtrTest = DeviceTest;

TEST_F(ComPtrTest, ComPtr_EmptyDereferenceThrowsEPointer) {
  ID3D12DevicePtr empty;
  try {
    empty->GetNodeCount();
    FAIL() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.error(), E_POINTER);
    EXPECT_STREQ(e.what(), "COM error 0x80004003");
  }
  EXPECT_THROW(*empty, ComError);
  // Converting to a raw pointer is not a use.
  EXPECT_EQ(static_cast<ID3D12Device*>(empty), nullptr);
  EXPECT_FALSE(empty.as<ID3D12Device5>());
}

TEST_F(ComPtrTest, ComObject_ReferenceCountsAreExact) {
  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  makeDevice(device, adapter);
  ID3D12Device* raw = device.get();
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  {
    ID3D12DevicePtr copy = device;  // copies AddRef
    EXPECT_EQ(raw->AddRef(), 3u);
    raw->Release();
    ID3D12DevicePtr moved = std::move(copy);  // moves do not
    // Still 3: `device`, `moved` and the probe, since `copy` handed its reference over.
    EXPECT_EQ(raw->AddRef(), 3u);
    raw->Release();
  }
  // detach gives up the pointer without a Release and attach takes it without an AddRef, so the
  // count stays 1 and the probe reads 2.
  ID3D12DevicePtr attached = ID3D12DevicePtr::attach(device.detach());
  EXPECT_EQ(raw->AddRef(), 2u);
  raw->Release();
  // Children keep the device alive without showing in its count.
  D3D12_DESCRIPTOR_HEAP_DESC desc = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ID3D12DescriptorHeapPtr heap;
  ASSERT_EQ(attached->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  // Dropped before the live count is taken, so that its release can't disturb the comparison.
  adapter.reset();
  const int64_t live = liveObjectCount();
  EXPECT_EQ(attached.detach()->Release(), 0u);
  EXPECT_EQ(liveObjectCount(), live);  // the device lives on for the heap
  ID3D12DevicePtr back;
  ASSERT_EQ(heap->GetDevice(IID_PPV_ARGS(back.put())), S_OK);
  EXPECT_EQ(back.get(), raw);
  back.reset();
  heap.reset();
}

TEST_F(ComPtrTest, QueryInterface_GivesOneIdentityAndRefusesOthers) {
  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  makeDevice(device, adapter);
  const D3D12_RESOURCE_DESC desc = bufferDesc(256);
  ID3D12ResourcePtr resource =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  IUnknownPtr a = resource.as<IUnknown>();
  // COM identifies an object by its IUnknown pointer, so the route taken to it must not matter.
  IUnknownPtr b = resource.as<ID3D12Object>().as<IUnknown>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(static_cast<void*>(resource.as<ID3D12Pageable>().get()), static_cast<void*>(resource.get()));

  // Starts non-null, so that the null afterwards proves the failed query wrote it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(resource->QueryInterface(ID3D12Heap::kIID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(resource->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_FALSE(adapter.as<ID3D12Device>());
}

}  // namespace
}  // namespace d3d12::testing
