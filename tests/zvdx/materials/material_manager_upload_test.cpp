// The tables on two devices of a two-adapter software device, read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/device_fixture.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {
namespace {

using Data = MaterialManager::HLSLMaterialData;

// Puts one MaterialManager over two software adapters and checks what uploadMaterials leaves in
// each device's GPU buffers. The tests allocate records through newMaterial, newBRDF and multi
// instead of converting plug-ins, so each expected word follows from values set in the test. An
// upload has to come before readBack, which copies a buffer of deviceBuffers[d] through the
// command wrapper of the same device d. The manager keeps using the devices, wrappers and options
// the fixture owns, so released takes it down before them.
class MaterialUploadTest : public d3d12::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The adapters have to be configured before the factory is asked for them, since the loop
    // below enumerates indices 0 and 1 and asserts that both exist.
    d3d12::configureAdapters({d3d12::AdapterConfig{}, d3d12::AdapterConfig{}});
    suppressMessageBoxes = true;
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    for (UINT i = 0; i < 2; ++i) {
      IDXGIAdapter1Ptr a1;
      ASSERT_EQ(factory->EnumAdapters1(i, a1.put()), S_OK);
      adapters[i] = a1.as<IDXGIAdapter3>();
      ASSERT_EQ(D3D12CreateDevice(adapters[i], D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(d3dDevices[i].put())), S_OK);
      // Built before the Device, which takes a raw pointer to it; the fixture keeps ownership of
      // both.
      wrappers[i] = std::make_unique<CommandWrapper>(d3dDevices[i], 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
      DeviceInfo info;
      info.name = "Solvane CPU Device";
      info.computeUnits = 4;
      devices[i] = std::make_unique<Device>(d3dDevices[i], 1, adapters[i], wrappers[i].get(), nullptr, info);
      // Appended in adapter order, which is why the tests can pair deviceBuffers[d] with
      // devices[d] and wrappers[d].
      table.append(devices[i].get());
    }
    log = std::make_unique<testing::LogCapture>();
    // No texture manager and no shading graph manager are passed, so these tests cover records
    // without graphs.
    manager = std::make_unique<MaterialManager>(table, nullptr, nullptr, nullptr);
  }
  // Teardown runs from user to used: the manager first, as it holds GPU buffers and raw pointers
  // to the devices and to the clay options, then per adapter the wrapper, the Device, the D3D12
  // device and the adapter. The descriptions stay until the fixture itself is destroyed, so they
  // outlast the options built from them.
  void released() override {
    manager.reset();
    options.reset();
    for (int i = 0; i < 2; ++i) {
      wrappers[i].reset();
      devices[i].reset();
      d3dDevices[i].reset();
      adapters[i].reset();
    }
    log.reset();
    suppressMessageBoxes = false;
  }

  // Copies the first `bytes` bytes of a GPU buffer into a fresh readback buffer and from there
  // into a vector. The buffer must belong to device d, because a D3D12 command list can only use
  // resources of its own device, and `bytes` must not be 0, because D3D12 refuses a buffer of zero
  // width.
  std::vector<uint8_t> readBack(int d, const GpuResourceRef& buffer, uint64_t bytes) {
    std::vector<uint8_t> out(bytes);
    const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_READBACK);
    const D3D12_RESOURCE_DESC desc = bufferDesc(bytes);
    ID3D12ResourcePtr readback;
    EXPECT_EQ(d3dDevices[d]->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                     IID_PPV_ARGS(readback.put())),
              S_OK);
    wrappers[d]->commandList->CopyBufferRegion(readback, 0, buffer.resource(), 0, bytes);
    wrappers[d]->execute();
    // The copy runs on the queue after execute returns; mapping the readback buffer before it
    // finishes would give bytes not yet written.
    wrappers[d]->waitForIdle();
    readBuffer(out.data(), readback, bytes);
    return out;
  }
  // Moves the raw bytes into properly typed elements with memcpy, so T must be trivially copyable
  // and laid out exactly as in the GPU buffer. A count of 2 reads 2 * sizeof(T) bytes.
  template <class T>
  std::vector<T> readBackAs(int d, const GpuResourceRef& buffer, size_t count) {
    const std::vector<uint8_t> bytes = readBack(d, buffer, count * sizeof(T));
    std::vector<T> out(count);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  // The allocator writes the new index through its reference argument. The result is the record's
  // own position and goes unchanged to materialRecord and getMaterial.
  int32_t newMaterial() {
    int32_t i = kInvalidMaterialIndex;
    manager->allocateMaterialRecord(i, 0, 0);
    return i;
  }
  // Returns a BRDF position, which brdfRecord takes as it is. Where a material index is wanted,
  // callers pass the complement: position 0 becomes -1 and position 1 becomes -2, so BRDF indices
  // never collide with the non-negative record indices.
  int32_t newBRDF() {
    int32_t p = kInvalidMaterialIndex;
    manager->allocateBRDFRecord(p, 0, 0);
    return p;
  }
  // A kind-1 record over the ids, each with a BRDF of its own; the ids' materials go to `materials`.
  int32_t multi(std::initializer_list<int32_t> ids, std::vector<int32_t>& materials) {
    const int32_t m = newMaterial();
    MaterialManager::MaterialEx& ex = *manager->getMaterial(m);
    manager->materialRecord(m)->flags = 1;
    int32_t position = 0;
    for (const int32_t id : ids) {
      // Complemented at once, since both the id list and `materials` hold material indices and not
      // BRDF positions.
      const int32_t brdf = ~newBRDF();
      materials.push_back(brdf);
      ex.multiIds.append({id, brdf, position++});
    }
    // The first listed id supplies the primary material, which is also what fills gaps in the id
    // table. An empty list has no first entry to read, hence the invalid index.
    manager->materialRecord(m)->primary = ex.multiIds.count ? ex.multiIds[0].material : kInvalidMaterialIndex;
    return m;
  }
  // Built on first use, since just the clay test needs options. The descriptions must be filled
  // before the options are constructed from them, and the fixture keeps both because the manager
  // is handed a plain pointer.
  RendererOptionsImpl& clayOptions() {
    if (!options) {
      descriptions = std::make_unique<PropertyDescriptionsManager>();
      RendererOptionsImpl::createRendererOptionsPropertyDescs(*descriptions);
      options = std::make_unique<RendererOptionsImpl>(*descriptions);
    }
    return *options;
  }

  IDXGIAdapter3Ptr adapters[2];
  ID3D12DevicePtr d3dDevices[2];
  std::unique_ptr<CommandWrapper> wrappers[2];
  std::unique_ptr<Device> devices[2];
  // Raw pointers into `devices`, in the same order.
  ZUtils::Table<Device*, 100> table;
  std::unique_ptr<testing::LogCapture> log;
  std::unique_ptr<PropertyDescriptionsManager> descriptions;
  std::unique_ptr<RendererOptionsImpl> options;
  std::unique_ptr<MaterialManager> manager;
};

// Uses one untouched record and one multi-material whose ids skip 4, so a single upload shows both
// the defaults of a new slot and the filling of a gap.
TEST_F(MaterialUploadTest, BothDevicesHoldTheSameNamedTables) {
  const int32_t empty = newMaterial();
  std::vector<int32_t> m;
  const int32_t dense = multi({1, 2, 3, 5}, m);
  // The counter is compared as a difference, so the test doesn't depend on its starting value.
  const uint64_t before = manager->uploadCounter.load();
  ASSERT_TRUE(manager->uploadMaterials());
  EXPECT_EQ(manager->uploadCounter.load(), before + 1);  // once per upload, not per device
  EXPECT_FALSE(manager->needsUpload);

  const Data* records[2] = {};
  std::vector<Data> tables[2];
  std::vector<int32_t> extra[2];
  std::vector<uint8_t> brdfs[2];
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const MaterialManager::DeviceBuffers& b = manager->deviceBuffers[d];
    EXPECT_EQ(b.device, devices[d].get());
    EXPECT_EQ(d3d12::objectName(b.materialGpu.resource()), u"MaterialManager::HLSLMaterialData::GPU");
    EXPECT_EQ(d3d12::objectName(b.materialUpload.resource()), u"MaterialManager::HLSLMaterialData::CPU");
    EXPECT_EQ(d3d12::objectName(b.extraGpu.resource()), u"MaterialManager::materials_extra_data::GPU");
    EXPECT_EQ(d3d12::objectName(b.brdfGpu.resource()), u"MaterialManager::HLSLBRDFData::GPU");
    // Two is the number of records allocated above, `empty` and `dense`.
    tables[d] = readBackAs<Data>(d, b.materialGpu, 2);
    extra[d] = readBackAs<int32_t>(d, b.extraGpu, size_t(manager->uploadedExtraCount));
    brdfs[d] = readBack(d, b.brdfGpu, uint64_t(manager->uploadedBRDFCount) * sizeof(HLSLBRDFData));
    // Points into tables[d], which is not touched again, so the pointers stay valid after the
    // loop.
    records[d] = tables[d].data();
  }
  EXPECT_EQ(std::memcmp(records[0], records[1], 2 * sizeof(Data)), 0);
  EXPECT_EQ(extra[0], extra[1]);
  EXPECT_EQ(brdfs[0], brdfs[1]);
  // No override is active here, so the uploaded bytes must equal the stored table, which lies
  // contiguously from record 0.
  EXPECT_EQ(std::memcmp(brdfs[0].data(), manager->brdfRecord(0), brdfs[0].size()), 0);

  // A new slot: 0, 0x7FFFFFFF, -1, -1, -1 and ten zeros.
  const Data& e = records[0][empty];
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.primary, 0x7FFFFFFF);
  EXPECT_EQ(e.extraOffsetA, -1);
  EXPECT_EQ(e.extraOffsetB, -1);
  EXPECT_EQ(e.count, -1);
  for (int32_t w : e.words) EXPECT_EQ(w, 0);

  // The dense id table, missing ids taking word 1's material.
  const Data& r = records[0][dense];
  // `dense` is the one record with extra data, so its table starts at word 0. The comparison below
  // reads from the start of the buffer and relies on this.
  ASSERT_EQ(r.extraOffsetA, 0);
  // Word 0 is the number of slots, 5 - 1 + 1 = 5, word 1 the lowest id, and then comes one slot
  // for each id from 1 to 5. Id 4 is not listed, so its slot repeats m[0], and the table takes 2 +
  // 5 = 7 words.
  const std::vector<int32_t> expected = {5, 1, m[0], m[1], m[2], m[0], m[3]};
  EXPECT_EQ(std::vector<int32_t>(extra[0].begin(), extra[0].begin() + 7), expected);
  // Without graphs every graph offset reads -1.
  for (int32_t p = 0; p < manager->uploadedBRDFCount; ++p) {
    int32_t offsets[3];
    // k selects byte 0, 1464 or 1484 of record p. Going through memcpy ties the check to the byte
    // layout instead of to the struct's member names.
    for (int k = 0; k < 3; ++k)
      std::memcpy(&offsets[k], brdfs[0].data() + p * sizeof(HLSLBRDFData) + (k == 0 ? 0 : k == 1 ? 1464 : 1484), 4);
    EXPECT_EQ(offsets[0], -1);
    EXPECT_EQ(offsets[1], -1);
    EXPECT_EQ(offsets[2], -1);
  }
}

// Pins down the two layouts of appendKeyedTable. A dense table is the slot count, the lowest key
// and one value per key in the range; a sparse one is the negated key count, the keys and then the
// values. The sign of word 0 tells them apart, and 0 alone stands for an empty table.
TEST_F(MaterialUploadTest, KeyedTablesAreDenseOrSparseByTheirRange) {
  struct Case {
    std::vector<int32_t> keys;
    std::vector<int32_t> expected;  // values are 100 + position
  };
  // Keys 1 and 100 would need 100 slots for two values, so they go sparse: -2, the keys 1 and 100,
  // then the values 100 and 101. Keys -1 and 0 span two slots and stay dense, which shows that a
  // negative lowest key is allowed.
  const Case cases[] = {
      {{1, 2, 3, 5}, {5, 1, 100, 101, 102, 7, 103}},
      {{1, 100}, {-2, 1, 100, 100, 101}},
      {{}, {0}},
      // The range of these would wrap to 0 in 32 bits.
      {{-2147483647 - 1, 2147483647}, {-2, -2147483647 - 1, 2147483647, 100, 101}},
      {{-1, 0}, {2, -1, 100, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    std::vector<int32_t> values;
    for (size_t i = 0; i < c.keys.size(); ++i) values.push_back(100 + int32_t(i));
    ZUtils::Table<int32_t> words;
    // The last argument, 7, is the value for keys missing from a dense range; it turns up in the
    // first case as the slot of key 4.
    MaterialManager::appendKeyedTable(words, c.keys.data(), values.data(), int32_t(c.keys.size()), 7);
    EXPECT_EQ(std::vector<int32_t>(words.begin(), words.end()), c.expected);
  }
  // In the uploaded extra data, an empty id list keeps word 1 invalid.
  std::vector<int32_t> m;
  const int32_t none = multi({}, m);
  ASSERT_TRUE(manager->uploadMaterials());
  EXPECT_EQ(manager->materialRecord(none)->primary, 0x7FFFFFFF);
  // The empty list still gets a table: the offset is 0 and not the -1 of a record without one, and
  // the table is the single word 0.
  EXPECT_EQ(manager->materialRecord(none)->extraOffsetA, 0);
  ASSERT_EQ(manager->extraData().count, 1);
  EXPECT_EQ(manager->extraData()[0], 0);
}

TEST_F(MaterialUploadTest, AllocationFailureFailsTheUpload) {
  // One record of each sort, so that both tables have something to upload.
  newBRDF();
  newMaterial();
  // Heaps, placed resources and committed resources all fail together, so the upload meets the
  // failure whichever of these ways it creates its buffers.
  for (d3d12::Call call : {d3d12::Call::CreateHeap, d3d12::Call::CreatePlacedResource,
                           d3d12::Call::CreateCommittedResource})
    d3d12::injectFailure(call, E_OUTOFMEMORY, 100);
  EXPECT_FALSE(manager->uploadMaterials());
  d3d12::clearInjectedFailures();
  // A failed upload must leave the manager in a state from which the same call can succeed once
  // memory is available.
  EXPECT_TRUE(manager->uploadMaterials());
}

TEST_F(MaterialUploadTest, PropagationMarksMaterialsReachedThroughUsedOnes) {
  std::vector<int32_t> m;
  const int32_t used = multi({0, 1}, m);
  manager->getMaterial(used)->useCount = 1;
  // The use count was written directly into the record, so the dirty mark is set by hand before
  // updateUsedFlags runs.
  manager->usedDirty = true;
  manager->updateUsedFlags();
  EXPECT_TRUE(manager->getMaterial(used)->used);
  EXPECT_TRUE(manager->getMaterial(m[0])->used);  // use count 0, reached through the multi-material
  EXPECT_TRUE(manager->getMaterial(m[1])->used);
  // Has no use count and no material referring to it, so propagation never reaches it.
  const int32_t lone = ~newBRDF();
  manager->updateUsedFlags();
  EXPECT_FALSE(manager->getMaterial(lone)->used);

  // A layered record that kept no layer: textured-opacity flag in word 0 and its set.
  const int32_t layered = newMaterial();
  // The low bits of the flags hold the kind, and 6 is the layered one. No other bit is set, so bit
  // 0x10000 found later must have come from the upload.
  manager->materialRecord(layered)->flags = 6;
  manager->materialRecord(layered)->count = 0;
  ZUtils::HashSet<int32_t> changed;
  ASSERT_TRUE(manager->uploadMaterials(&changed));
  // Unlike the clay override, these bits go into the stored record and into the material's UV set,
  // and the index is reported in `changed`. Masks are used because the words may carry other bits
  // as well.
  EXPECT_EQ(manager->materialRecord(layered)->flags & 0x10000u, 0x10000u);
  EXPECT_EQ(manager->getMaterial(layered)->uvSet.flags & 0x10000u, 0x10000u);
  EXPECT_TRUE(changed.contains(layered));
  EXPECT_EQ(manager->materialRecord(used)->flags & 0x1000000u, 0x1000000u);  // multi-material
  EXPECT_EQ(manager->getMaterial(used)->uvSet.flags & 0x1000000u, 0x1000000u);
}

// Gives three BRDF records the same contents and marks one as a light texture and one as a
// displacement texture. The override must then change the ordinary one and leave the marked two as
// they are, byte for byte.
TEST_F(MaterialUploadTest, ClayModeOverridesTheUploadCopyOnly) {
  const int32_t ordinary = newBRDF();
  const int32_t light = newBRDF();
  const int32_t displacement = newBRDF();
  manager->getMaterial(~light)->lightTexture = true;
  manager->getMaterial(~displacement)->displacementTexture = true;
  for (int32_t p : {ordinary, light, displacement}) {
    HLSLBRDFData& r = *manager->brdfRecord(p);
    // All three low bits start set so that clearing shows: with reflection switched off the copy
    // keeps 0x7 & ~0x3 = 0x4. The node and texture index below are likewise set to values other
    // than -1, to prove that the override resets them.
    r.brdfFlags = 0x7;
    r.inputs[0].value[0] = 0.9f;
    r.inputs[0].node = 3;
    r.blocks[0].textureIndex = 4;
  }
  RendererOptionsImpl& o = clayOptions();
  manager->setSceneRendererOptions(0, &o);
  o.enable_material_override->setValue(Variant(true));
  o.mtl_override_color->setValue(Variant(ZUtils::Color(0.2f, 0.3f, 0.4f)));
  o.mtl_override_use_refl->setValue(Variant(false));
  ASSERT_TRUE(manager->needsUpload);
  ASSERT_TRUE(manager->uploadMaterials());
  const size_t bytes = 3 * sizeof(HLSLBRDFData);
  std::vector<HLSLBRDFData> uploaded[2];
  for (int d = 0; d < 2; ++d) uploaded[d] = readBackAs<HLSLBRDFData>(d, manager->deviceBuffers[d].brdfGpu, 3);
  EXPECT_EQ(std::memcmp(uploaded[0].data(), uploaded[1].data(), bytes), 0);
  const HLSLBRDFData& clay = uploaded[0][ordinary];
  EXPECT_EQ(clay.inputs[0].value[0], 0.2f);
  EXPECT_EQ(clay.inputs[0].value[2], 0.4f);
  EXPECT_EQ(clay.inputs[0].node, -1);
  EXPECT_EQ(clay.blocks[0].value[1], 0.3f);
  EXPECT_EQ(clay.blocks[0].textureIndex, -1);
  EXPECT_EQ(clay.blocks[0].multiplier, 0.0f);
  for (float v : clay.blocks[1].value) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(clay.brdfFlags, 0x4u);  // reflection and coat bits cleared at byte 260
  for (int32_t p : {light, displacement})
    EXPECT_EQ(std::memcmp(&uploaded[0][p], manager->brdfRecord(p), sizeof(HLSLBRDFData)), 0) << p;
  EXPECT_EQ(manager->brdfRecord(ordinary)->inputs[0].value[0], 0.9f);  // the stored table stays

  // Switching the override off and uploading again must bring the stored values back, which works
  // only because the first upload changed a copy. Device 1 is read this time.
  o.enable_material_override->setValue(Variant(false));
  ASSERT_TRUE(manager->uploadMaterials());
  const std::vector<HLSLBRDFData> restored = readBackAs<HLSLBRDFData>(1, manager->deviceBuffers[1].brdfGpu, 3);
  EXPECT_EQ(std::memcmp(restored.data(), manager->brdfRecord(0), bytes), 0);
}

}  // namespace
}  // namespace zvdx
