/*
 * Checks the bytes counted per pixel for each texture format and how the memory of a resource is
 * split between device and host. The second test creates its resources through the functions of
 * resource_creation and compares two figures for each side: the memory set aside, in steps of 64
 * KiB, and the bytes of data in it.
 */
#include "zvdx/device/resource_memory_usage.h"

#include <gtest/gtest.h>

#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx::testing {
namespace {

TEST(ResourceMemoryUsageTest, FormatBytesPerPixel_SizesEveryFormatTheRendererCreates) {
  // The sRGB variants count like their plain formats. Unknown and block-compressed formats give 0,
  // so a size multiplied from this value is 0 for them as well.
  const struct {
    DXGI_FORMAT format;
    int bytes;
  } cases[] = {
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
      {DXGI_FORMAT_R32G32B32A32_UINT, 16},
      {DXGI_FORMAT_R32G32B32_FLOAT, 12},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 8},
      {DXGI_FORMAT_R16G16B16A16_SINT, 8},
      {DXGI_FORMAT_R32G32_FLOAT, 8},
      {DXGI_FORMAT_R32G32_UINT, 8},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 4},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
      {DXGI_FORMAT_R8G8B8A8_SNORM, 4},
      {DXGI_FORMAT_R16G16_FLOAT, 4},
      {DXGI_FORMAT_R16G16_UNORM, 4},
      {DXGI_FORMAT_R32_FLOAT, 4},
      {DXGI_FORMAT_R32_UINT, 4},
      {DXGI_FORMAT_R32_SINT, 4},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 4},
      {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4},
      {DXGI_FORMAT_R8G8_UNORM, 2},
      {DXGI_FORMAT_R16_FLOAT, 2},
      {DXGI_FORMAT_R16_UNORM, 2},
      {DXGI_FORMAT_R16_UINT, 2},
      {DXGI_FORMAT_D16_UNORM, 2},
      {DXGI_FORMAT_R8_UNORM, 1},
      {DXGI_FORMAT_UNKNOWN, 0},
      {DXGI_FORMAT_BC1_UNORM, 0},
      {DXGI_FORMAT_BC7_UNORM, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytesPerPixel(c.format), c.bytes) << c.format;
}

using ResourceMemoryTest = GpuTest;

TEST_F(ResourceMemoryTest, GetResourceMemoryUsage_SplitsDeviceAndHostMemory) {
  // Page property and pool stay UNKNOWN for the standard heap types, as D3D12 demands; only a
  // custom heap names them.
  const auto heap = [](D3D12_HEAP_TYPE type, D3D12_CPU_PAGE_PROPERTY page = D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                       D3D12_MEMORY_POOL pool = D3D12_MEMORY_POOL_UNKNOWN) {
    return D3D12_HEAP_PROPERTIES{type, page, pool, 1, 1};
  };
  ID3D12ResourcePtr onDevice = createBuffer(*device, 1000, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COMMON, heap(D3D12_HEAP_TYPE_DEFAULT));
  ID3D12ResourcePtr upload = createBuffer(*device, 1000, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, heap(D3D12_HEAP_TYPE_UPLOAD));
  // The type of a custom heap does not tell where it lives. Pool L0 is system memory, so this
  // buffer counts as host memory.
  ID3D12ResourcePtr writeBack =
      createBuffer(*device, 70000, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                   heap(D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L0));
  // Zero mip levels asks D3D12 for the full chain. The expected data is still the top level alone,
  // 64 * 32 * 8 = 16384 bytes.
  ID3D12ResourcePtr half =
      createTexture2D(*device, 64, 32, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COMMON, heap(D3D12_HEAP_TYPE_DEFAULT), 0);
  ID3D12ResourcePtr volume =
      createTexture3D(*device, 16, 16, 8, DXGI_FORMAT_R32_FLOAT, heap(D3D12_HEAP_TYPE_DEFAULT), 1);

  const struct {
    ID3D12Resource* resource;
    // Allocations round up to multiples of 65536 bytes: 1000 takes one block and 70000 takes two,
    // 131072. A null resource gives zeros.
    ResourceMemoryUsage expected;
  } cases[] = {
      {nullptr, {0, 0, 0, 0}},
      {onDevice, {65536, 1000, 0, 0}},
      {upload, {0, 0, 65536, 1000}},
      {writeBack, {0, 0, 131072, 70000}},
      {half, {65536, 64 * 32 * 8, 0, 0}},  // mips are not data
      {volume, {65536, 16 * 16 * 8 * 4, 0, 0}},
  };
  for (const auto& c : cases) {
    const ResourceMemoryUsage u = getResourceMemoryUsage(d3dDevice, c.resource);
    EXPECT_EQ(u.deviceAllocated, c.expected.deviceAllocated);
    EXPECT_EQ(u.deviceData, c.expected.deviceData);
    EXPECT_EQ(u.hostAllocated, c.expected.hostAllocated);
    EXPECT_EQ(u.hostData, c.expected.hostData);
  }
}

}  // namespace
}  // namespace zvdx::testing
