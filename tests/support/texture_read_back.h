#pragma once
// Subresource 0 of a texture, copied to the host through a read-back buffer,
// for tests that look at what a draw wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12.h"

namespace testsupport {

// A read-back buffer sized for subresource 0 of `texture`, with the two
// copy locations that move the texture into it.
struct TextureReadback {
  ID3D12ResourcePtr buffer;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 rowBytes = 0;
  D3D12_TEXTURE_COPY_LOCATION dst{}, src{};

  // The rows top down, packed tightly (each `rowBytes` long), once the copy
  // from `src` to `dst` has finished.
  std::vector<uint8_t> packedRows() const {
    std::vector<uint8_t> out(size_t(rowBytes) * rows);
    uint8_t* mapped = nullptr;
    EXPECT_EQ(buffer->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
    if (mapped)
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(out.data() + size_t(y) * rowBytes,
                    mapped + footprint.Offset + size_t(y) * footprint.Footprint.RowPitch, size_t(rowBytes));
    buffer->Unmap(0, nullptr);
    return out;
  }
};

inline TextureReadback prepareTextureReadback(ID3D12Device* device, ID3D12Resource* texture) {
  TextureReadback r;
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  UINT64 total = 0;
  device->GetCopyableFootprints(&desc, 0, 1, 0, &r.footprint, &r.rows, &r.rowBytes, &total);
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_RESOURCE_DESC bufferDesc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                       0,
                                       total,
                                       1,
                                       1,
                                       1,
                                       DXGI_FORMAT_UNKNOWN,
                                       {1, 0},
                                       D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                       D3D12_RESOURCE_FLAG_NONE};
  EXPECT_EQ(
      device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                      D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(r.buffer.put())),
      S_OK);
  r.dst.pResource = r.buffer.get();
  r.dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  r.dst.PlacedFootprint = r.footprint;
  r.src.pResource = texture;
  r.src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  return r;
}

// The rows top down, packed tightly (each as many bytes as the footprint's
// row size). The copy runs on `queue` and has finished on return; the
// texture must rest in a state a copy can read.
inline std::vector<uint8_t> readBackTexture(ID3D12Device* device, ID3D12CommandQueue* queue,
                                            ID3D12Resource* texture) {
  const TextureReadback r = prepareTextureReadback(device, texture);
  ID3D12CommandAllocatorPtr allocator;
  EXPECT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
            S_OK);
  ID3D12GraphicsCommandListPtr list;
  EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.get(), nullptr,
                                      IID_PPV_ARGS(list.put())),
            S_OK);
  list->CopyTextureRegion(&r.dst, 0, 0, 0, &r.src, nullptr);
  list->Close();
  ID3D12CommandList* lists[] = {list.get()};
  queue->ExecuteCommandLists(1, lists);
  ID3D12FencePtr fence;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
  queue->Signal(fence.get(), 1);
  fence->SetEventOnCompletion(1, nullptr);
  return r.packedRows();
}

}  // namespace testsupport
