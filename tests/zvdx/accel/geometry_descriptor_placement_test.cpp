#include "zvdx/accel/geometry_descriptor_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx {
namespace {

constexpr uint32_t kTableDescriptors = 27;  // one geometry's descriptor table

// Records where the placement asks each structure to write.
class RecordingWriter : public GeometryDescriptorWriter {
 public:
  struct MeshLightCall {
    const BLASWrapper* blas;
    uint64_t start, blockStride;
    uint32_t increment;
  };
  struct TableCall {
    const BLASWrapper* blas;
    uint64_t start;
  };
  std::vector<MeshLightCall> meshLights;
  std::vector<TableCall> tables;

  void writeMeshLightTables(BLASWrapper& blas, int, D3D12_CPU_DESCRIPTOR_HANDLE start, uint64_t blockStride,
                            uint32_t increment) override {
    meshLights.push_back({&blas, uint64_t(start.ptr), blockStride, increment});
  }
  void writeDescriptorTables(BLASWrapper& blas, int, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                             uint32_t increment) override {
    tables.push_back({&blas, uint64_t(handle.ptr)});
    handle.ptr += SIZE_T(uint64_t(kTableDescriptors) * increment * uint64_t(blas.buildOrder.count));
  }
  // Where the structure's descriptor k of local geometry i lands.
  uint64_t meshLightDescriptor(const BLASWrapper* blas, int k, int i) const {
    for (const MeshLightCall& c : meshLights)
      if (c.blas == blas) return c.start + uint64_t(k) * c.blockStride + uint64_t(i) * c.increment;
    return 0;
  }
};

class GeometryDescriptorPlacementTest : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", nullptr, nullptr, nullptr);
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4096,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
    inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  void released() override {
    heap.reset();
    tlas.reset();
    GpuTest::released();
  }

  BLASWrapper* blasWith(const char* name, int geometries, bool built = true, int64_t hairBoxes = 0) {
    BLASWrapper* b = tlas->createBLAS(name);
    for (int i = 0; i < geometries; ++i) {
      auto* g = new BLASGeometry;
      g->triangleCount = hairBoxes ? 0 : 2;
      g->hairSegmentBoxes = hairBoxes;
      b->buildOrder.append(g);
    }
    b->perDevice[0].built = built;
    return b;
  }

  std::unique_ptr<TLASWrapper> tlas;
  ID3D12DescriptorHeapPtr heap;
  uint32_t inc = 0;
};

TEST_F(GeometryDescriptorPlacementTest, MeshLightOffsetsAreRunningSumsInMapOrder) {
  BLASWrapper* a = blasWith("one geometry", 1);
  BLASWrapper* b = blasWith("two geometries", 2);
  blasWith("not a light", 4);
  tlas->registerGeometryOffsets(a);
  tlas->registerGeometryOffsets(b);
  EXPECT_TRUE(tlas->geometryOffsetsDirty);
  EXPECT_EQ(tlas->geometryOffset(a), -1);  // not computed yet
  tlas->updateGeometryOffsets();
  EXPECT_FALSE(tlas->geometryOffsetsDirty);
  EXPECT_EQ(tlas->getTotalGeometryCount(), 3);
  // Whichever comes first in map order starts at 0, the other after its geometries.
  const int32_t oa = tlas->geometryOffset(a), ob = tlas->geometryOffset(b);
  EXPECT_TRUE((oa == 0 && ob == 1) || (ob == 0 && oa == 2)) << oa << " " << ob;

  RecordingWriter writer;
  constexpr int32_t kFirst = 5;
  tlas->writeGeometryDescriptors(0, heap, kFirst, writer);
  const uint64_t cpu0 = heap->GetCPUDescriptorHandleForHeapStart().ptr + uint64_t(kFirst) * inc;
  const uint64_t gpu0 = heap->GetGPUDescriptorHandleForHeapStart().ptr + uint64_t(kFirst) * inc;
  ASSERT_EQ(writer.meshLights.size(), 2u);
  for (const RecordingWriter::MeshLightCall& c : writer.meshLights) {
    EXPECT_EQ(c.blockStride, 3u * inc);
    EXPECT_EQ(c.increment, inc);
  }
  // Descriptor k of global geometry g lies at CPU0 + (k * T + g) * inc.
  EXPECT_EQ(writer.meshLightDescriptor(b, 2, 1), cpu0 + uint64_t(2 * 3 + ob + 1) * inc);
  EXPECT_EQ(writer.meshLightDescriptor(a, 1, 0), cpu0 + uint64_t(1 * 3 + oa) * inc);

  // Every structure's tables follow the three blocks, one after the other
  // in registry order, each remembered per device.
  ASSERT_EQ(writer.tables.size(), 3u);
  uint64_t p = cpu0 + 3 * 3 * uint64_t(inc);
  size_t call = 0;
  for (auto it = tlas->blasRegistry().begin(); it != tlas->blasRegistry().end(); ++it, ++call) {
    const TLASWrapper::BLASRecord* record = it.value();
    ASSERT_EQ(writer.tables[call].blas, record->blas);
    EXPECT_EQ(writer.tables[call].start, p);
    ASSERT_EQ(record->descriptorHandles.count, 1);
    EXPECT_EQ(record->descriptorHandles[0].cpu, p);
    EXPECT_EQ(record->descriptorHandles[0].gpu, gpu0 + (p - cpu0));
    p += uint64_t(kTableDescriptors) * inc * uint64_t(record->blas->buildOrder.count);
  }
}

TEST_F(GeometryDescriptorPlacementTest, RemovedStructuresLeaveTheOffsets) {
  BLASWrapper* a = blasWith("light a", 1);
  BLASWrapper* b = blasWith("light b", 2);
  // Any placement made for the wrapper sees the same offsets.
  GeometryDescriptorPlacement(*tlas).registerGeometryOffsets(a);
  tlas->registerGeometryOffsets(b);
  GeometryDescriptorPlacement view(*tlas);
  view.updateGeometryOffsets();
  EXPECT_EQ(tlas->getTotalGeometryCount(), 3);
  EXPECT_TRUE(view.isMeshLight(a));
  tlas->removeBLAS(a);
  EXPECT_FALSE(view.isMeshLight(a));
  EXPECT_TRUE(tlas->geometryOffsetsDirty);
  EXPECT_EQ(tlas->geometryOffset(a), -1);
  // A new structure, perhaps at the freed address, is no mesh light.
  BLASWrapper* c = blasWith("new", 5);
  tlas->updateGeometryOffsets();
  EXPECT_EQ(tlas->getTotalGeometryCount(), 2);
  EXPECT_EQ(tlas->geometryOffset(b), 0);
  EXPECT_EQ(tlas->geometryOffset(c), -1);
  EXPECT_FALSE(GeometryDescriptorPlacement(*tlas).isMeshLight(c));

  RecordingWriter writer;
  tlas->writeGeometryDescriptors(0, heap, 0, writer);
  ASSERT_EQ(writer.meshLights.size(), 1u);
  EXPECT_EQ(writer.meshLights[0].blas, b);
  EXPECT_EQ(writer.tables.size(), 2u);

  tlas->clear();
  tlas->updateGeometryOffsets();
  EXPECT_EQ(tlas->getTotalGeometryCount(), 0);
}

// Hit-group records: a 32-byte identifier per set and ray type, then the
// geometry's descriptor-table handle.
class HitGroupRecordsTest : public GeometryDescriptorPlacementTest {
 protected:
  static constexpr uint32_t kStride = 64;
  static constexpr uint64_t kRegion = 128;  // hit-group region offset in the table
  static constexpr uint64_t kTableStride = 27 * 32;

  void SetUp() override {
    GeometryDescriptorPlacementTest::SetUp();
    if (HasFatalFailure()) return;
    for (int s = 0; s < HitGroupTableView::kSets; ++s)
      for (uint32_t j = 0; j < TLASWrapper::kHitGroupsPerGeometry; ++j) {
        std::memset(ids[s][j], 0x10 * (s + 1) + int(j), 32);
        view.identifiers[s][j] = ids[s][j];
      }
    copy.assign(64 * 1024, 0xEE);
    view.cpuCopy = copy.data();
    view.identifierSize = 32;
    view.recordStride = kStride;
    view.hitGroupOffset = kRegion;
  }
  // Places the structures: descriptor handles and hit-group bases.
  void place() {
    RecordingWriter writer;
    tlas->writeGeometryDescriptors(0, heap, 0, writer);
    tlas->assignDescriptorRanges();
  }

  uint8_t ids[HitGroupTableView::kSets][TLASWrapper::kHitGroupsPerGeometry][32];
  std::vector<uint8_t> copy;
  HitGroupTableView view;
};

TEST_F(HitGroupRecordsTest, EachGeometryGetsTenRecordsOfItsIdentifierSet) {
  struct Case {
    const char* name;
    bool releasedAfterBuild;  // the structure went after the top-level build
    int64_t hairBoxes;
    int expectedSet;
  };
  const Case cases[] = {{"triangles", false, 0, 0}, {"released", true, 0, 1}, {"hair", false, 6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tlas->clear();
    std::fill(copy.begin(), copy.end(), 0xEE);
    blasWith("before", 1);  // another structure shares the table
    BLASWrapper* blas = blasWith(c.name, 2, true, c.hairBoxes);
    tlas->addInstance(blas, nullptr, 0);
    place();
    if (c.releasedAfterBuild) blas->perDevice[0].built = false;
    const TLASWrapper::BLASRecord& record = *tlas->getBLASRecord(blas);
    ASSERT_TRUE(tlas->writeHitGroupRecords(0, view, kTableStride, record));
    const uint8_t* at = copy.data() + uint64_t(record.hitGroupBase) * kStride + kRegion;
    for (int g = 0; g < 2; ++g)
      for (uint32_t j = 0; j < TLASWrapper::kHitGroupsPerGeometry; ++j, at += kStride) {
        SCOPED_TRACE(::testing::Message() << "geometry " << g << " ray type " << j);
        EXPECT_EQ(std::memcmp(at, ids[c.expectedSet][j], 32), 0);
        uint64_t handle = 0;
        std::memcpy(&handle, at + 32, 8);
        EXPECT_EQ(handle, record.descriptorHandles[0].gpu + uint64_t(g) * kTableStride);
        EXPECT_EQ(at[40], 0xEE);  // the rest of the record is left alone
      }
    // Nothing after the structure's twenty records.
    EXPECT_EQ(at[0], 0xEE);
  }
}

TEST_F(HitGroupRecordsTest, EmptyStructuresAndTooSmallStridesWriteNothing) {
  BLASWrapper* empty = blasWith("empty", 0);
  BLASWrapper* tris = blasWith("triangles", 1);
  place();
  const std::vector<uint8_t> before = copy;
  EXPECT_TRUE(tlas->writeHitGroupRecords(0, view, kTableStride, *tlas->getBLASRecord(empty)));
  EXPECT_EQ(copy, before);

  // The handle must fit after the identifier.
  view.recordStride = 39;
  EXPECT_FALSE(tlas->writeHitGroupRecords(0, view, kTableStride, *tlas->getBLASRecord(tris)));
  EXPECT_EQ(copy, before);
  view.recordStride = 40;
  EXPECT_TRUE(tlas->writeHitGroupRecords(0, view, kTableStride, *tlas->getBLASRecord(tris)));
  EXPECT_NE(copy, before);

  // Left out of the build (never built), its stale base 0 may be another
  // structure's: nothing is written.
  view.recordStride = kStride;
  BLASWrapper* unbuilt = blasWith("unbuilt", 1, false);
  place();
  const std::vector<uint8_t> placed = copy;
  EXPECT_TRUE(tlas->writeHitGroupRecords(0, view, kTableStride, *tlas->getBLASRecord(unbuilt)));
  EXPECT_EQ(copy, placed);

  // Before the descriptors are placed there is no handle to write.
  BLASWrapper* late = blasWith("late", 1);
  EXPECT_FALSE(tlas->writeHitGroupRecords(0, view, kTableStride, *tlas->getBLASRecord(late)));
}

}  // namespace
}  // namespace zvdx
