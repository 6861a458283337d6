/*
 * Checks what a BLASWrapper derives from its geometries: UV slot bits in the constant record,
 * memory totals, descriptor tables, surface area and element anchors. The table tests add meshes,
 * may set a channel usage, pack the buffers, let a writer fill a descriptor heap and read the
 * descriptors back, comparing them with offsets from the geometries' own channel records. That
 * order matters, because the tables point into the packed buffers and the usage decides which UV
 * sets get a view. The heap, its start and its increment are shared state between makeHeap and at.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_descriptor_writer.h"
#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/device/resource_memory_usage.h"

namespace zvdx {
namespace {

using testing::BLASGeometryTest;
using testing::channel;
using testing::quad;

class BLASTablesTest : public BLASGeometryTest {
 protected:
  // The heap goes first and the base call comes last, so what this class holds is gone before the
  // base class releases its own objects.
  void released() override {
    heap.reset();
    BLASGeometryTest::released();
  }
  // A quad with a primary UV set, UV channels 4 (set id 40) and 5 (set id 50) and vertex colours.
  MeshGeometryData texturedQuad() {
    MeshGeometryData m = quad("tq");
    const std::vector<ZUtils::Vector> uvs = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<int> faces = {0, 1, 2, 2, 1, 3};
    GeometryChannel primary = channel(GeometryChannel::kUVs, uvs, faces, 1);
    primary.primary = true;
    m.channels.append(primary);
    // The set ids become 40 and 50, well apart from the channel indices 4 and 5, so a lookup that
    // uses the wrong key finds nothing instead of passing by accident.
    for (int i : {4, 5}) {
      GeometryChannel c = channel(GeometryChannel::kUVs, uvs, faces, i);
      c.setId = 10 * i;
      m.channels.append(c);
    }
    GeometryChannel colors;
    colors.kind = GeometryChannel::kColors;
    colors.colors = ZUtils::PtrArray<ZUtils::AColor>(4);
    colors.faces = testing::ints(faces);
    m.colorChannels.append(colors);
    return m;
  }
  // Replaces the fixture's heap and refreshes inc and start with it, so handles taken from an
  // earlier heap must not be used afterwards. A failed creation is only recorded by EXPECT_EQ, and
  // the lines after it still run.
  D3D12_CPU_DESCRIPTOR_HANDLE makeHeap(UINT count) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, count,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    EXPECT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
    inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    start = heap->GetCPUDescriptorHandleForHeapStart();
    return start;
  }
  // Turns a slot number into the address start.ptr + i * inc and reads the descriptor stored
  // there. It needs a makeHeap call first and looks only at the latest heap; the index isn't
  // checked against the heap's size.
  const d3d12::Descriptor& at(int i) { return *d3d12::descriptorAt({start.ptr + size_t(i) * inc}); }
  // The barrier lists are local and dropped on return: the tests look at the resulting buffers and
  // views and record no transitions of their own.
  void pack() {
    std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pending;
    blas->packGeometryBuffers(pending);
  }

  ID3D12DescriptorHeapPtr heap;
  D3D12_CPU_DESCRIPTOR_HANDLE start{};
  UINT inc = 0;
};

TEST_F(BLASTablesTest, BLASWrapper_ChannelUsageSetsUVSlotBits) {
  ASSERT_EQ(blas->addGeometry(texturedQuad(), false), 0);
  BLASGeometry& g = *blas->geometry(0);
  ASSERT_EQ(word(g, BLASGeometry::kDataChannelsWord), 3);  // UV 4, UV 5, colours
  using Ref = BLASWrapper::ChannelUsage::UVReference;
  // Bit 0 is set in every expected value. Data channel s then owns two bits from 2 + 2 * s: 1 for
  // a plain reference, 3 when its second flag is set too. UV 5 is slot 1, so a plain reference
  // gives 1 + 16 = 17; UV 4 is slot 0, so set id 40 with the second flag gives 1 + 12 = 13. Bit 1
  // comes from the final flag or from an unmatched reference that has its second flag.
  const struct {
    const char* what;
    std::vector<Ref> refs;
    bool finalFlag;
    uint32_t bits;
  } cases[] = {
      {"by channel index", {{0, 5, 0, 0}}, false, 1 | (1 << 4)},
      {"by set id, second flag", {{1, 40, 0, 1}}, false, 1 | (3 << 2)},
      {"both slots", {{0, 4, 0, 0}, {0, 5, 0, 1}}, false, 1 | (1 << 2) | (3 << 4)},
      {"unmatched with second flag", {{0, 99, 0, 1}}, false, 1 | 2},
      {"unmatched without", {{0, 99, 0, 0}}, false, 1},
      {"final flag", {}, true, 1 | 2},
      {"colour slot never matches", {{0, 123456, 0, 0}}, false, 1},
  };
  // All cases run on the same blas, so each one is a change from the usage the case before it left
  // behind. Neighbouring cases therefore have to differ in references or final flag, or the first
  // setChannelUsage would return false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASWrapper::ChannelUsage usage;
    usage.count = int32_t(c.refs.size());
    for (size_t i = 0; i < c.refs.size(); ++i) usage.references[i] = c.refs[i];
    usage.finalFlag = c.finalFlag;
    // Plants an entry by hand as if the constant record had already been packed. An accepted usage
    // must empty the list again, otherwise the packed copy would keep the old slot bits.
    blas->packedPairs[BLASWrapper::kConstData] = {{&g, BLASGeometry::kConstantRecord}};
    EXPECT_TRUE(blas->setChannelUsage(usage));
    EXPECT_EQ(g.constants[BLASGeometry::kUVSlotBitsWord], c.bits);
    EXPECT_TRUE(blas->packedPairs[BLASWrapper::kConstData].empty());  // repacked with the new record
    // The bits are checked in two places, the constants array in memory and the record read back
    // through the fixture, so updating just one of them fails.
    EXPECT_EQ(uint32_t(read<int32_t>(g, BLASGeometry::kConstantRecord)[BLASGeometry::kUVSlotBitsWord]),
              c.bits);
    // The same references again: only the optional-channel bits count.
    usage.flags = 0x80000000;
    EXPECT_FALSE(blas->setChannelUsage(usage));
    usage.flags = 0x40000000;
    EXPECT_TRUE(blas->setChannelUsage(usage));
    EXPECT_FALSE(blas->setChannelUsage(usage));
    // Takes the flag off again because the next case uses the same blas. The result is of no
    // interest here and isn't checked.
    usage.flags = 0;
    blas->setChannelUsage(usage);
  }
}

// Merging is a union into the summary. Flags are cut to 0xff070000 first, so 0x4031234 adds just
// 0x4030000, and the mask is or-ed in only on request (0x01 and 0x40 give 0x41). Two references
// are the same when byName and identifier both match: {1, 4} is new next to {0, 4}, while a second
// {0, 4} only hands over its second flag. With seven entries present, 8 takes the last place and 9
// is dropped without an error.
TEST(BLASWrapperChannelUsage, BLASWrapper_MergeAddsFlagsMaskFinalFlagAndNewUVReferences) {
  using Usage = BLASWrapper::ChannelUsage;
  using Ref = Usage::UVReference;
  auto usage = [](uint32_t flags, uint32_t mask, std::vector<Ref> refs, bool finalFlag) {
    Usage u;
    u.flags = flags;
    u.second = mask;
    u.count = int32_t(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) u.references[i] = refs[i];
    u.finalFlag = finalFlag;
    return u;
  };
  const struct {
    const char* what;
    Usage summary, record;
    bool includeMask;
    Usage expected;
  } cases[] = {
      {"only flag bits within 0xff070000", usage(0, 0, {}, false), usage(0x4031234, 0, {}, false), false,
       usage(0x4030000, 0, {}, false)},
      {"mask only when asked", usage(0, 0x01, {}, false), usage(0, 0x40, {}, false), true,
       usage(0, 0x41, {}, false)},
      {"mask left alone", usage(0, 0x01, {}, false), usage(0, 0x40, {}, false), false,
       usage(0, 0x01, {}, false)},
      {"final flag sticks", usage(0, 127, {}, true), usage(0, 127, {}, false), false,
       usage(0, 127, {}, true)},
      {"new references append", usage(0, 127, {{0, 4, 0, 0}}, false),
       usage(0, 127, {{1, 4, 0, 0}, {0, 5, 0, 1}}, true), false,
       usage(0, 127, {{0, 4, 0, 0}, {1, 4, 0, 0}, {0, 5, 0, 1}}, true)},
      {"a known reference only adds its second flag", usage(0, 127, {{0, 4, 0, 0}}, false),
       usage(0, 127, {{0, 4, 0, 1}}, false), false, usage(0, 127, {{0, 4, 0, 1}}, false)},
      {"no more than eight", usage(0, 127, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}, false),
       usage(0, 127, {{0, 8}, {0, 9}}, false), false,
       usage(0, 127, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}}, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Usage summary = c.summary;
    Usage::merge(summary, c.record, c.includeMask);
    EXPECT_EQ(summary.flags, c.expected.flags);
    EXPECT_EQ(summary.second, c.expected.second);
    EXPECT_EQ(summary.finalFlag, c.expected.finalFlag);
    // The count must match before the loop starts, since entries past it are not part of either
    // usage.
    ASSERT_EQ(summary.count, c.expected.count);
    for (int32_t i = 0; i < summary.count; ++i) {
      EXPECT_EQ(summary.references[i].byName, c.expected.references[i].byName) << i;
      EXPECT_EQ(summary.references[i].identifier, c.expected.references[i].identifier) << i;
      EXPECT_EQ(summary.references[i].second, c.expected.references[i].second) << i;
    }
  }
}

// The argument is a set of bits: 1 asks for the geometry buffers, 4 for the built structure, and 5
// for both. Several references may lie in one resource, so the expected sum is taken over a set of
// distinct resource pointers; adding up per reference would count a shared buffer more than once.
TEST_F(BLASTablesTest, BLASWrapper_GPUMemoryUsageCountsEveryBufferOnce) {
  EXPECT_EQ(blas->getGPUMemoryUsage(5).deviceAllocated + blas->getGPUMemoryUsage(5).hostAllocated, 0u);
  ASSERT_EQ(blas->addGeometry(texturedQuad(), false), 0);
  pack();
  const BLASGeometry& g = *blas->geometry(0);
  // The oracle: every distinct buffer the structure holds, summed.
  std::set<ID3D12Resource*> buffers;
  for (int kind = 0; kind < BLASGeometry::kChannelKinds; ++kind) {
    for (const ID3D12ResourcePtr& r : g.uploadBuffers[kind]) buffers.insert(r.get());
    for (const ID3D12ResourcePtr& r : g.deviceBuffers[kind]) buffers.insert(r.get());
    for (const GpuResourceRef& r : g.uploadRefs[kind]) buffers.insert(r.resource());
    for (const GpuResourceRef& r : g.deviceRefs[kind]) buffers.insert(r.resource());
  }
  for (const GpuResourceRef& r : blas->perDevice[0].categoryRefs) buffers.insert(r.resource());
  buffers.insert(blas->perDevice[0].origVerticesAndTris.get());
  int packed = 0;
  for (int c = 0; c < BLASWrapper::kCategories; ++c)
    if (ID3D12Resource* r = blas->perDevice[0].categoryBuffers[c]) {
      buffers.insert(r);
      ++packed;
    }
  // Channels or categories without a buffer put a null pointer into the set. It has to go before
  // the loop below asks for the memory usage of each entry.
  buffers.erase(nullptr);
  ASSERT_GE(packed, 2);  // vertices and triangles, constant data, ...
  ResourceMemoryUsage expected{};
  for (ID3D12Resource* r : buffers) {
    const ResourceMemoryUsage u = getResourceMemoryUsage(d3dDevice, r);
    expected.deviceAllocated += u.deviceAllocated;
    expected.deviceData += u.deviceData;
    expected.hostAllocated += u.hostAllocated;
    expected.hostData += u.hostData;
  }
  const ResourceMemoryUsage geometry = blas->getGPUMemoryUsage(1);
  EXPECT_EQ(geometry.deviceAllocated, expected.deviceAllocated);
  EXPECT_EQ(geometry.deviceData, expected.deviceData);
  EXPECT_EQ(geometry.hostAllocated, expected.hostAllocated);
  EXPECT_EQ(geometry.hostData, expected.hostData);
  // Without these two checks the comparisons above would also hold if both sides were zero.
  EXPECT_GT(geometry.deviceData, 0u);
  EXPECT_GT(geometry.hostData, 0u);
  // No structure built yet: bit 4 adds nothing.
  EXPECT_EQ(blas->getGPUMemoryUsage(5).deviceAllocated, geometry.deviceAllocated);
  EXPECT_EQ(blas->getGPUMemoryUsage(4).deviceAllocated, 0u);
}

TEST_F(BLASTablesTest, BLASWrapper_DescriptorTablesOverThePackedBuffers) {
  ASSERT_EQ(blas->addGeometry(quad("a"), false), 0);
  ASSERT_EQ(blas->addGeometry(texturedQuad(), false), 1);
  BLASWrapper::ChannelUsage usage;
  usage.flags = 0x4000000;  // connected components
  usage.count = 1;
  usage.references[0] = {0, 5, 0, 0};
  // The usage has to be in place before pack, because a UV set that no reference names gets a null
  // view further down. Index 5 matches only the second geometry, as the first has no UV channels.
  blas->setChannelUsage(usage);
  pack();
  const BLASWrapper::PerDevice& pd = blas->perDevice[0];
  const BLASGeometry& a = *blas->geometry(0);
  const BLASGeometry& b = *blas->geometry(1);
  ASSERT_TRUE(pd.categoryBuffers[BLASWrapper::kConstData]);
  // Constant records lie 256 bytes apart, the alignment D3D12 demands of a constant buffer view's
  // address.
  EXPECT_EQ(b.channels[BLASGeometry::kConstantRecord].offset, 256);

  makeHeap(60);
  D3D12_CPU_DESCRIPTOR_HANDLE h = start;
  blas->writeDescriptorTables(0, h, inc);
  // The handle is passed by reference and moves on by 27 descriptors per geometry, 2 * 27 = 54
  // here. The heap has 60 slots, so slot 54 can be checked for a write past the end.
  EXPECT_EQ(h.ptr, start.ptr + 54 * inc);
  const uint64_t constAddress = pd.categoryBuffers[BLASWrapper::kConstData]->GetGPUVirtualAddress();
  EXPECT_EQ(at(0).kind, d3d12::DescriptorKind::ConstantBuffer);
  EXPECT_EQ(at(0).cbv.BufferLocation, constAddress);
  EXPECT_EQ(at(27).cbv.BufferLocation, constAddress + 256);
  EXPECT_EQ(at(27).cbv.SizeInBytes, 256u);
  ID3D12Resource* vt = pd.categoryBuffers[BLASWrapper::kVerticesAndTriangles];
  // Channel offsets are in bytes and the views count 4-byte elements, hence the division by 4.
  // Geometry a has 4 vertices of 3 floats, giving 12. Geometry b keeps its primary UV pair in the
  // vertex, so 4 * 5 = 20. UV 5 has 4 pairs, giving 8. The index view holds 2 triangles * 3 = 6.
  const struct {
    int descriptor;
    ID3D12Resource* resource;
    DXGI_FORMAT format;
    uint64_t first;
    uint32_t count;
  } views[] = {
      {2, vt, DXGI_FORMAT_R32_FLOAT, uint64_t(a.channels[0].offset / 4), 12},
      {3, vt, DXGI_FORMAT_R32_UINT, uint64_t(a.channels[1].offset / 4), 6},
      {1, nullptr, DXGI_FORMAT_R32_UINT, 0, 0},  // no per-triangle ids
      {5, pd.categoryBuffers[3], DXGI_FORMAT_R32_UINT, uint64_t(a.channels[5].offset / 4), 2},
      {7, nullptr, DXGI_FORMAT_R32_UINT, 0, 0},
      {11, nullptr, DXGI_FORMAT_R32_FLOAT, 0, 0},  // geometry a has no UV sets
      {27 + 2, vt, DXGI_FORMAT_R32_FLOAT, uint64_t(b.channels[0].offset / 4), 20},
      {27 + 11, nullptr, DXGI_FORMAT_R32_FLOAT, 0, 0},  // UV 4 is not referenced
      {27 + 12, pd.categoryBuffers[6], DXGI_FORMAT_R32_FLOAT, uint64_t(b.channels[14].offset / 4),
       8},  // UV 5
      // Colours are packed only for a first geometry with a channel role.
      {27 + 13, nullptr, DXGI_FORMAT_R32_FLOAT, 0, 0},
  };
  // An absent channel still gets a shader resource view with a proper format and a null resource.
  // D3D12 needs that format to describe a null view, and shader reads through it return zero.
  for (const auto& v : views) {
    SCOPED_TRACE(v.descriptor);
    const d3d12::Descriptor& d = at(v.descriptor);
    EXPECT_EQ(d.kind, d3d12::DescriptorKind::ShaderResource);
    EXPECT_EQ(d.resource, v.resource);
    EXPECT_EQ(d.srv.Format, v.format);
    EXPECT_EQ(d.srv.Buffer.FirstElement, v.first);
    EXPECT_EQ(d.srv.Buffer.NumElements, v.count);
  }
  for (int i = 19; i < 27; ++i) EXPECT_EQ(at(i).resource, nullptr) << i;  // no hair
  EXPECT_EQ(at(54).kind, d3d12::DescriptorKind::Empty);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(BLASTablesTest, BLASWrapper_MeshLightAndWindTables) {
  ASSERT_EQ(blas->addGeometry(quad("a"), false), 0);
  ASSERT_EQ(blas->addGeometry(quad("b"), false), 1);
  pack();
  const BLASWrapper::PerDevice& pd = blas->perDevice[0];
  makeHeap(60);
  D3D12_CPU_DESCRIPTOR_HANDLE h = start;
  // The last argument is the distance between the tables in descriptors: constants start at 0,
  // vertices at 3, indices at 6. The handle moves only past the first table, one slot per
  // geometry. Since 3 exceeds the two geometries, slot 2 stays a gap that must not be written.
  blas->writeMeshLightTables(0, h, inc, 3);
  EXPECT_EQ(h.ptr, start.ptr + 2 * inc);
  const uint64_t constAddress = pd.categoryBuffers[BLASWrapper::kConstData]->GetGPUVirtualAddress();
  EXPECT_EQ(at(0).cbv.BufferLocation, constAddress);
  EXPECT_EQ(at(1).cbv.BufferLocation, constAddress + 256);
  for (int gi = 0; gi < 2; ++gi) {
    EXPECT_EQ(at(3 + gi).srv.Format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(at(3 + gi).resource, pd.categoryBuffers[0].get());
    EXPECT_EQ(at(6 + gi).srv.Format, DXGI_FORMAT_R32_UINT);
    EXPECT_EQ(at(6 + gi).srv.Buffer.NumElements, 6u);
  }
  EXPECT_EQ(at(2).kind, d3d12::DescriptorKind::Empty);

  // The placement's writer lands on the same descriptors.
  makeHeap(60);
  BLASDescriptorWriter writer;
  // Here the distance between the tables is in bytes, 3 * inc, where the wrapper's own method
  // takes a descriptor count. Slot 7 is again the second geometry's index view, 2 * 3 + 1.
  writer.writeMeshLightTables(*blas, 0, start, 3 * uint64_t(inc), inc);
  EXPECT_EQ(at(1).cbv.BufferLocation, constAddress + 256);
  EXPECT_EQ(at(7).srv.Format, DXGI_FORMAT_R32_UINT);
  h = start;
  writer.writeDescriptorTables(*blas, 0, h, inc);
  EXPECT_EQ(h.ptr, start.ptr + 54 * inc);

  makeHeap(30);
  h = start;
  blas->writeWindAnimationTables(0, h, inc);
  // Each geometry takes 12 descriptors, so the second one starts at 12 and its writable vertex
  // view is at 13.
  EXPECT_EQ(h.ptr, start.ptr + 24 * inc);
  EXPECT_EQ(at(1).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(at(13).kind, d3d12::DescriptorKind::UnorderedAccess);
  EXPECT_EQ(at(13).uav.Buffer.FirstElement, uint64_t(blas->geometry(1)->channels[0].offset / 4));
  EXPECT_EQ(at(3).resource, nullptr);  // no deforming geometry: no undeformed copy
  // There is only a record for device 0, so index 1 must throw instead of writing descriptors.
  EXPECT_THROW(blas->writeDescriptorTables(1, h, inc), ComError);
}

TEST_F(BLASTablesTest, BLASWrapper_SurfaceAreaAndReader) {
  EXPECT_EQ(blas->getSurfaceArea(), 0.0f);
  ASSERT_EQ(blas->addGeometry(texturedQuad(), false), 0);
  // The quad has area 1. The triangle added below has legs of 4 and 3, so 4 * 3 / 2 = 6 brings the
  // sum to 7; it lies in the xz plane, which a sum of xy projections would miss.
  EXPECT_FLOAT_EQ(blas->getSurfaceArea(), 1.0f);
  MeshGeometryData t;
  t.triangleCount = 1;
  t.channels.append(channel(GeometryChannel::kPositions, {{0, 0, 0}, {4, 0, 0}, {0, 0, 3}}, {0, 1, 2}));
  ASSERT_EQ(blas->addGeometry(t, false), 1);
  EXPECT_FLOAT_EQ(blas->getSurfaceArea(), 7.0f);

  // The reader starts before the first geometry, so next must succeed before its fields mean
  // anything. While it exists it is counted in activeReaders.
  BLASWrapper::GeometryReader reader(*blas);
  EXPECT_EQ(blas->activeReaders, 1);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.vertexCount, 4);
  // Three position floats plus the primary UV pair make 5, which is why vertices[5] is the second
  // vertex's x. The lone triangle has no UVs and comes back with a stride of 3.
  EXPECT_EQ(reader.vertexStrideFloats, 5u);
  EXPECT_EQ(reader.words10to12[1], 1u);  // one primary UV set
  EXPECT_EQ(reader.triangleCount, 2);
  EXPECT_EQ(reader.elementCount, 1);
  ASSERT_TRUE(reader.vertices && reader.triangles && reader.components);
  EXPECT_EQ(reader.perElement, nullptr);
  EXPECT_EQ(reader.vertices[5], 1.0f);  // the second vertex's x
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.vertexStrideFloats, 3u);
  EXPECT_FALSE(reader.next());
}

TEST_F(BLASTablesTest, BLASWrapper_ElementAnchorsAreTheLowestPointsOfEachElement) {
  MeshGeometryData m;
  m.triangleCount = 2;
  m.channels.append(channel(GeometryChannel::kPositions,
                            {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 1}, {6, 5, 1}, {5, 6, 3}},
                            {0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  ASSERT_EQ(blas->addGeometry(m, false), 1);
  BLASWrapper::AnchorFrame identity;
  identity.columns[0] = {1, 0, 0};
  identity.columns[1] = {0, 1, 0};
  identity.columns[2] = {0, 0, 1};
  std::vector<int32_t> perTriangle;
  std::vector<BLASWrapper::Anchor> anchors;
  blas->getElementAnchors(identity, perTriangle, anchors);
  // Element numbers run on across geometries: the mesh has two separate triangles and is added
  // twice, so the second copy gets 2 and 3.
  EXPECT_EQ(perTriangle, (std::vector<int32_t>{0, 1, 2, 3}));
  ASSERT_EQ(anchors.size(), 4u);
  // The anchor is the centre of the box around the lowest points, not their mean. All three
  // corners of the first triangle have z = 0, which gives (0.5, 0.5), where the mean would be a
  // third. In the second triangle only the two corners at z = 1 count, giving (5.5, 5, 1).
  const float expected[2][3] = {{0.5f, 0.5f, 0}, {5.5f, 5, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(anchors[size_t(i)].x, expected[i % 2][0]) << i;
    EXPECT_FLOAT_EQ(anchors[size_t(i)].y, expected[i % 2][1]) << i;
    EXPECT_FLOAT_EQ(anchors[size_t(i)].z, expected[i % 2][2]) << i;
  }
  // Mirrored in z the top of each element becomes its lowest point.
  BLASWrapper::AnchorFrame mirrored = identity;
  // The anchor is returned in the frame's coordinates. The second triangle's heights 1, 1, 3
  // become -1, -1, -3, so the single corner (5, 6, 3) is now lowest and is reported with z = -3.
  mirrored.columns[2] = {0, 0, -1};
  blas->getElementAnchors(mirrored, perTriangle, anchors);
  EXPECT_FLOAT_EQ(anchors[1].x, 5.0f);
  EXPECT_FLOAT_EQ(anchors[1].y, 6.0f);
  EXPECT_FLOAT_EQ(anchors[1].z, -3.0f);

  // Without component data there is nothing to anchor.
  BLASWrapper hair("h");
  hair.buildOrder.append(new BLASGeometry);
  // Both vectors still hold the results of the call before, so finding them empty also shows that
  // the call clears its outputs.
  hair.getElementAnchors(identity, perTriangle, anchors);
  EXPECT_TRUE(perTriangle.empty());
  EXPECT_TRUE(anchors.empty());
}

}  // namespace
}  // namespace zvdx
