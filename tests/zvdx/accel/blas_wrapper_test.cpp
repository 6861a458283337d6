/*
 * Checks BLASWrapper on geometries filled in by hand, with no mesh import or packing. The first
 * test sums vertex and triangle counts. The second sets channel records and category buffers
 * directly, has the wind views written into a heap and reads the descriptors back. Because
 * offsets, counts and strides are chosen here, the expected view ranges can be worked out on
 * paper.
 */
#include "zvdx/accel/blas_wrapper.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx {
namespace {

using testing::GpuTest;

// Returns a raw pointer that the tests append to a wrapper's buildOrder and don't delete
// themselves. Channel records are left as the constructor made them.
BLASGeometry* geometry(int64_t vertices, int64_t triangles) {
  auto* g = new BLASGeometry;
  g->vertexCount = vertices;
  g->triangleCount = triangles;
  return g;
}

TEST(BLASWrapper, BLASWrapper_MemoryStatsSumTheGeometries) {
  // A geometry that has neither vertices nor triangles doesn't set any, but either count alone
  // does. The last case goes past the signed 32-bit range, 100 + 8 + 3000000000 = 3000000108, so
  // the sums have to be 64-bit.
  const struct {
    std::vector<std::pair<int64_t, int64_t>> geometries;
    bool any;
    int64_t vertices, triangles;
  } cases[] = {
      {{}, false, 0, 0},
      {{{0, 0}}, false, 0, 0},
      {{{3, 0}}, true, 3, 0},
      {{{0, 2}}, true, 0, 2},
      {{{100, 50}, {8, 12}, {3000000000, 1}}, true, 3000000108, 63},
  };
  for (const auto& c : cases) {
    BLASWrapper blas("b");
    for (const auto& [v, t] : c.geometries) blas.buildOrder.append(geometry(v, t));
    const BLASWrapper::MemoryStats s = blas.getMemoryStats();
    EXPECT_EQ(s.any, c.any);
    EXPECT_EQ(s.vertices, c.vertices);
    EXPECT_EQ(s.triangles, c.triangles);
  }
}

class BLASWrapperViewsTest : public GpuTest {
 protected:
  // The wrapper goes first because its device record holds buffers and a plain pointer to the
  // device, which the base class releases after that.
  void released() override {
    blas.reset();
    heap.reset();
    GpuTest::released();
  }
  // The unordered access flag is needed because the vertex buffer gets a writable view, which
  // D3D12 allows only on resources created with it.
  ID3D12ResourcePtr buffer(uint64_t bytes) {
    return committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
                     bufferDesc(bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                     D3D12_RESOURCE_STATE_COMMON);
  }

  std::unique_ptr<BLASWrapper> blas = std::make_unique<BLASWrapper>("b");
  ID3D12DescriptorHeapPtr heap;
};

TEST_F(BLASWrapperViewsTest, BLASWrapper_WindViewsOfTheFirstGeometryInOrder) {
  BLASGeometry* g = geometry(10, 4);
  // A channel record is byte offset, element count and stride in bytes. Vertices start at float
  // 512 / 4 = 128 and span 10 * 12 / 4 = 30 floats; the triangles start at index 1024 / 4 = 256
  // and span 4 * 3 = 12.
  g->channels[BLASGeometry::kVertices] = {512, 10, 12};
  g->channels[BLASGeometry::kTriangles] = {1024, 4, 12};
  g->channels[BLASGeometry::kConstantRecord] = {256, 1, 240};
  g->channels[BLASGeometry::kFirstUVSet + 1] = {64, 10, 12};  // UV set 1 only
  blas->buildOrder.append(g);
  blas->buildOrder.append(geometry(99, 99));  // a second geometry is not viewed
  blas->perDevice.setCount(1);
  BLASWrapper::PerDevice& pd = blas->perDevice[0];
  pd.device = device.get();
  pd.categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer(2048);
  pd.categoryBuffers[BLASWrapper::kConstData] = buffer(1024);
  pd.categoryBuffers[BLASWrapper::kUVSets] = buffer(1024);
  pd.origVerticesAndTris = buffer(2048);

  // One slot more than the 12 views, so that a write past the last view shows up in slot 12.
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 13,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  const UINT inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  const D3D12_CPU_DESCRIPTOR_HANDLE start = heap->GetCPUDescriptorHandleForHeapStart();
  D3D12_CPU_DESCRIPTOR_HANDLE h = start;
  blas->writeWindViews(0, h, inc);
  EXPECT_EQ(h.ptr, start.ptr + 12 * inc);
  auto at = [&](int i) -> const d3d12::Descriptor& {
    return *d3d12::descriptorAt({start.ptr + size_t(i) * inc});
  };

  EXPECT_EQ(at(0).kind, d3d12::DescriptorKind::ConstantBuffer);
  EXPECT_EQ(at(0).cbv.BufferLocation, pd.categoryBuffers[1]->GetGPUVirtualAddress() + 256);
  // The record is 240 bytes long, but the size of a constant buffer view must be a multiple of
  // 256, so it is rounded up.
  EXPECT_EQ(at(0).cbv.SizeInBytes, 256u);
  // Slots 1 to 5: writable vertices, indices, the undeformed vertices at the same offset in their
  // own buffer, then UV sets 0 and 1. Set 0 has no data and gets a null view, so a set's slot
  // stays fixed whichever sets exist.
  const struct {
    d3d12::DescriptorKind kind;
    ID3D12Resource* resource;
    DXGI_FORMAT format;
    uint64_t first;
    uint32_t count;
  } views[] = {
      {d3d12::DescriptorKind::UnorderedAccess, pd.categoryBuffers[0], DXGI_FORMAT_R32_FLOAT, 128, 30},
      {d3d12::DescriptorKind::ShaderResource, pd.categoryBuffers[0], DXGI_FORMAT_R32_UINT, 256, 12},
      {d3d12::DescriptorKind::ShaderResource, pd.origVerticesAndTris, DXGI_FORMAT_R32_FLOAT, 128, 30},
      {d3d12::DescriptorKind::ShaderResource, nullptr, DXGI_FORMAT_R32_FLOAT, 0, 0},
      {d3d12::DescriptorKind::ShaderResource, pd.categoryBuffers[6], DXGI_FORMAT_R32_FLOAT, 16, 30},
  };
  // The writable view is described in uav and the others in srv, so the kind decides which of the
  // two is compared.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const d3d12::Descriptor& d = at(1 + i);
    EXPECT_EQ(d.kind, views[i].kind);
    EXPECT_EQ(d.resource, views[i].resource);
    const auto& buffer = d.kind == d3d12::DescriptorKind::UnorderedAccess ? d.uav.Buffer.FirstElement
                                                                          : d.srv.Buffer.FirstElement;
    EXPECT_EQ(d.kind == d3d12::DescriptorKind::UnorderedAccess ? d.uav.Format : d.srv.Format,
              views[i].format);
    EXPECT_EQ(buffer, views[i].first);
    EXPECT_EQ(d.kind == d3d12::DescriptorKind::UnorderedAccess ? d.uav.Buffer.NumElements
                                                               : d.srv.Buffer.NumElements,
              views[i].count);
  }
  for (int i = 6; i < 12; ++i) EXPECT_EQ(at(i).resource, nullptr) << i;  // UV sets 2 to 7
  EXPECT_EQ(at(12).kind, d3d12::DescriptorKind::Empty);
  EXPECT_EQ(blas->windOutputBuffer(0), pd.categoryBuffers[0].get());
  // For a device without a record this query answers null, whereas writing the views throws.
  EXPECT_EQ(blas->windOutputBuffer(1), nullptr);
  EXPECT_EQ(validationMessages(), 0u);

  // No record for the device: nothing can be written.
  EXPECT_THROW(blas->writeWindViews(1, h, inc), ComError);
}

}  // namespace
}  // namespace zvdx
