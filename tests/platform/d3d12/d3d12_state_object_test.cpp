/*
 * Checks ray tracing state objects from description to shader identifiers and resolved kernels.
 * Pipeline builds a complete valid description whose records point at each other, and tests use it
 * as it is or change it before calling desc(). The fixture supplies a device and two empty root
 * signatures, one global and one local, that the records refer to. Identifiers obtained through
 * the properties interface are then the keys for finding exports and programs inside the object.
 */
#include "platform/d3d12/d3d12_state_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_raytracing_pipeline.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace d3d12 {
namespace {

// Used as the library's bytecode. The test of kept contents compares the stored copy with these
// bytes, so they are shared by all pipelines here.
constexpr uint8_t kStateObjectLibrary[] = {'D', 'X', 'B', 'C', 1, 2, 3, 4};

// The records of a small pipeline: one library, a triangle and a procedural
// hit group, global and local root signatures with an association, configs.
struct Pipeline {
  // A null second field exports the shader under its own name; the kernel test sets it to give a
  // library shader another name.
  D3D12_EXPORT_DESC exports[5] = {{u"RayGen", nullptr, D3D12_EXPORT_FLAG_NONE},
                                  {u"Miss", nullptr, D3D12_EXPORT_FLAG_NONE},
                                  {u"Closest", nullptr, D3D12_EXPORT_FLAG_NONE},
                                  {u"AnyHit", nullptr, D3D12_EXPORT_FLAG_NONE},
                                  {u"Sphere", nullptr, D3D12_EXPORT_FLAG_NONE}};
  // The library points at the exports of this same Pipeline, and the subobjects below point at its
  // other members. A copied or moved Pipeline would still refer to the first one, so each is built
  // where it is used.
  D3D12_DXIL_LIBRARY_DESC library{{kStateObjectLibrary, sizeof kStateObjectLibrary}, 5, exports};
  // The imports are given in the order any hit, closest hit, intersection. A triangle group must
  // leave the last one null, whereas the procedural group needs it.
  D3D12_HIT_GROUP_DESC triangles{u"TriangleHit", D3D12_HIT_GROUP_TYPE_TRIANGLES, u"AnyHit", u"Closest",
                                 nullptr};
  D3D12_HIT_GROUP_DESC procedural{u"SphereHit", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE, nullptr,
                                  u"Closest", u"Sphere"};
  D3D12_GLOBAL_ROOT_SIGNATURE global{};
  D3D12_LOCAL_ROOT_SIGNATURE local{};
  // RayGen and the triangle group get the local root signature. SphereHit is left out, which the
  // kernel test relies on to see a program without one.
  LPCWSTR associated[2] = {u"RayGen", u"TriangleHit"};
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{nullptr, 2, associated};
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{20, 8};
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{2};
  std::vector<D3D12_STATE_SUBOBJECT> subobjects;

  // The root signatures are stored as plain pointers, so the caller's references must last until
  // the state object is created.
  Pipeline(ID3D12RootSignature* globalRs, ID3D12RootSignature* localRs) {
    global.pGlobalRootSignature = globalRs;
    local.pLocalRootSignature = localRs;
    // The order matters, because tests address these entries by index: 1 and 2 are the hit groups,
    // 4 the local root signature, 6 the shader config and 7 the pipeline config.
    subobjects = {{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
                  {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &triangles},
                  {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &procedural},
                  {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
                  {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &local},
                  {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association},
                  {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
                  {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    // Set after the vector is filled, since the association must point at an element of the very
    // array passed in the description. Anything that makes the vector reallocate would leave this
    // pointer behind.
    association.pSubobjectToAssociate = &subobjects[4];
  }
  // Borrows the vector and its current size, so call it after the last change to the subobjects
  // and keep the Pipeline alive while the result is in use.
  D3D12_STATE_OBJECT_DESC desc() const {
    return {D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(subobjects.size()), subobjects.data()};
  }
};

class StateObjectTest : public testing::DeviceTest {
 protected:
  // Virtual so that a derived fixture can run the same setup on an adapter with other
  // capabilities.
  virtual AdapterConfig config() { return {}; }
  void SetUp() override {
    DeviceTest::SetUp();
    // Comes before makeDevice, so that the device is made from an adapter with this configuration.
    configureAdapters({config()});
    ID3D12DevicePtr d;
    makeDevice(d, adapter);
    // State objects are created through ID3D12Device5, so the plain device is asked for that
    // interface. If it is missing, the fatal check keeps the test body from running.
    device = d.as<ID3D12Device5>();
    ASSERT_TRUE(device);
    globalRs = rootSignature(D3D12_ROOT_SIGNATURE_FLAG_NONE);
    localRs = rootSignature(D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  }
  void released() override {
    globalRs.reset();
    localRs.reset();
    device.reset();
    adapter.reset();
  }

  // The signatures have no parameters or samplers; the flags alone make one global and the other
  // local.
  ID3D12RootSignaturePtr rootSignature(D3D12_ROOT_SIGNATURE_FLAGS flags) {
    return serializedRootSignature(device, {0, nullptr, 0, nullptr, flags});
  }

  ID3D12Device5Ptr device;
  IDXGIAdapter3Ptr adapter;
  ID3D12RootSignaturePtr globalRs, localRs;
};

// Creates two objects from one description. All seven names of both must give different
// identifiers, fourteen in total, while repeated lookups on one object return the same address and
// bytes.
TEST_F(StateObjectTest, StateObject_IdentifiersAreStableAndDistinct) {
  const Pipeline p(globalRs, localRs);
  const D3D12_STATE_OBJECT_DESC desc = p.desc();
  ID3D12StateObjectPtr so, other;
  ASSERT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
  ASSERT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(other.put())), S_OK);
  ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>(),
                                 otherProps = other.as<ID3D12StateObjectProperties>();
  ASSERT_TRUE(props);
  ASSERT_TRUE(otherProps);
  // Both interfaces are one object.
  EXPECT_EQ(props.as<ID3D12StateObject>().get(), so.get());
  // COM identity: asking any interface of an object for IUnknown must give the same pointer.
  EXPECT_EQ(props.as<IUnknown>().get(), so.as<IUnknown>().get());

  const char16_t* names[] = {u"RayGen", u"Miss",        u"Closest",  u"AnyHit",
                             u"Sphere", u"TriangleHit", u"SphereHit"};
  std::set<std::string> seen;
  for (const char16_t* name : names) {
    void* id = props->GetShaderIdentifier(name);
    ASSERT_NE(id, nullptr);
    const std::string bytes(static_cast<const char*>(id), D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
    // The name is passed from a fresh string, so the lookup has to compare characters and not
    // addresses.
    EXPECT_EQ(props->GetShaderIdentifier(std::u16string(name).c_str()), id);  // same place, same bytes
    EXPECT_EQ(std::string(static_cast<const char*>(props->GetShaderIdentifier(name)), 32), bytes);
    EXPECT_TRUE(seen.insert(bytes).second);
    void* otherId = otherProps->GetShaderIdentifier(name);
    ASSERT_NE(otherId, nullptr);
    // Identifiers of the second object go into the same set, so equal names in equal pipelines
    // must still differ.
    EXPECT_TRUE(seen.insert(std::string(static_cast<const char*>(otherId), 32)).second);
    // The executor finds the export again, and only on its own object.
    const int index = StateObject::from(so)->exportOf(id);
    ASSERT_GE(index, 0);
    EXPECT_EQ(StateObject::from(so)->exportNames()[size_t(index)], name);
    EXPECT_EQ(StateObject::from(other)->exportOf(id), -1);
  }
  // Unknown names, names in another case and null all give null.
  EXPECT_EQ(props->GetShaderIdentifier(u"Unknown"), nullptr);
  EXPECT_EQ(props->GetShaderIdentifier(u"raygen"), nullptr);
  EXPECT_EQ(props->GetShaderIdentifier(nullptr), nullptr);
  // For an unknown name the stack size is the largest 32-bit value, not 0, which could be taken
  // for a real size.
  EXPECT_EQ(props->GetShaderStackSize(u"Unknown"), 0xFFFFFFFFu);
  props->SetPipelineStackSize(4096);
  EXPECT_EQ(props->GetPipelineStackSize(), 4096u);
}

TEST_F(StateObjectTest, StateObject_KeepsTheDescriptionAndItsRootSignatures) {
  ID3D12StateObjectPtr so;
  {
    // The Pipeline and its arrays are gone after this block, so the checks below only hold if the
    // object copied what it needs.
    const Pipeline p(globalRs, localRs);
    const D3D12_STATE_OBJECT_DESC desc = p.desc();
    ASSERT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
  }
  // The plain pointer is kept for comparison, because the smart pointer is cleared next.
  ID3D12RootSignature* global = globalRs.get();
  globalRs.reset();  // the state object holds its own reference
  const StateObjectContents& c = StateObject::from(so)->contents();
  EXPECT_EQ(c.type, D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE);
  ASSERT_EQ(c.libraries.size(), 1u);
  EXPECT_EQ(c.libraries[0].bytecode, std::vector<uint8_t>(kStateObjectLibrary, kStateObjectLibrary + sizeof kStateObjectLibrary));
  ASSERT_EQ(c.libraries[0].exports.size(), 5u);
  EXPECT_EQ(c.libraries[0].exports[4], u"Sphere");
  ASSERT_EQ(c.hitGroups.size(), 2u);
  EXPECT_EQ(c.hitGroups[0].type, D3D12_HIT_GROUP_TYPE_TRIANGLES);
  EXPECT_EQ(c.hitGroups[0].anyHit, u"AnyHit");
  // A null import is stored as an empty string.
  EXPECT_EQ(c.hitGroups[0].intersection, u"");
  EXPECT_EQ(c.hitGroups[1].type, D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE);
  EXPECT_EQ(c.hitGroups[1].intersection, u"Sphere");
  EXPECT_EQ(c.globalRootSignature.get(), global);
  ASSERT_EQ(c.localRootSignatures.size(), 1u);
  // The first value is the index in the subobject array. The association below refers to the same
  // 4, which ties the names to this signature.
  EXPECT_EQ(c.localRootSignatures[0].first, 4u);
  EXPECT_EQ(c.localRootSignatures[0].second.get(), localRs.get());
  ASSERT_EQ(c.associations.size(), 1u);
  EXPECT_EQ(c.associations[0].subobject, 4u);
  EXPECT_EQ(c.associations[0].type, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE);
  EXPECT_EQ(c.associations[0].exports, (std::vector<std::u16string>{u"RayGen", u"TriangleHit"}));
  EXPECT_EQ(c.shaderConfig.MaxPayloadSizeInBytes, 20u);
  EXPECT_EQ(c.shaderConfig.MaxAttributeSizeInBytes, 8u);
  EXPECT_EQ(c.maxTraceRecursionDepth, 2u);
  // Placed last because c refers into the object held by so, and this call reuses so.
  EXPECT_EQ(device->CreateStateObject(nullptr, IID_PPV_ARGS(so.put())), E_INVALIDARG);
}

// Each case makes one change to a fresh valid pipeline. The call must fail, return no object and
// add exactly one message.
TEST_F(StateObjectTest, StateObject_InvalidDescriptionsAreRefused) {
  // Static, because the lambdas capture nothing and the description keeps a pointer to the value
  // after the lambda has returned. Each value is one above its limit: 33 over 32 and 32 over 31.
  static constexpr D3D12_RAYTRACING_SHADER_CONFIG kBigAttributes{16, 33};
  static constexpr D3D12_RAYTRACING_PIPELINE_CONFIG kDeep{32};
  const struct {
    const char* name;
    std::function<void(Pipeline&)> change;
  } cases[] = {
      {"triangle group with an intersection shader",
       [](Pipeline& p) { p.triangles.IntersectionShaderImport = u"Sphere"; }},
      {"procedural group without one", [](Pipeline& p) { p.procedural.IntersectionShaderImport = nullptr; }},
      {"import no library exports", [](Pipeline& p) { p.triangles.ClosestHitShaderImport = u"Nowhere"; }},
      {"name exported twice", [](Pipeline& p) { p.procedural.HitGroupExport = u"Miss"; }},
      {"hit group without a name", [](Pipeline& p) { p.triangles.HitGroupExport = nullptr; }},
      {"association outside the array",
       [](Pipeline& p) {
         // Has the right type but lies outside the array, so only its address is wrong. It is
         // static because it is read after the lambda ends.
         static D3D12_STATE_SUBOBJECT elsewhere{D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, nullptr};
         p.association.pSubobjectToAssociate = &elsewhere;
       }},
      {"association to a hit group",
       [](Pipeline& p) { p.association.pSubobjectToAssociate = &p.subobjects[1]; }},
      {"attributes above 32 bytes", [](Pipeline& p) { p.subobjects[6].pDesc = &kBigAttributes; }},
      {"recursion deeper than 31", [](Pipeline& p) { p.subobjects[7].pDesc = &kDeep; }},
      {"no pipeline config", [](Pipeline& p) { p.subobjects.pop_back(); }},
      {"local signature without the local flag",
       [](Pipeline& p) { p.local.pLocalRootSignature = p.global.pGlobalRootSignature; }},
      {"local signature as the global one",
       [](Pipeline& p) { p.global.pGlobalRootSignature = p.local.pLocalRootSignature; }},
      {"empty library", [](Pipeline& p) { p.library.DXILLibrary.BytecodeLength = 0; }},
      {"subobject without a description", [](Pipeline& p) { p.subobjects[2].pDesc = nullptr; }},
      {"unknown subobject type", [](Pipeline& p) { p.subobjects[2].Type = D3D12_STATE_SUBOBJECT_TYPE(4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(globalRs, localRs);
    c.change(p);
    // Taken after the change, since removing the pipeline config lowers the count from 8 to 7.
    const D3D12_STATE_OBJECT_DESC desc = p.desc();
    const size_t before = messages(device);
    ID3D12StateObjectPtr so;
    EXPECT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), E_INVALIDARG);
    EXPECT_FALSE(so);
    EXPECT_EQ(messages(device), before + 1);
  }
}

// A library without an export list exports everything, so imports such as Closest cannot be
// checked against names and are accepted. The hit groups are still named and keep their
// identifiers.
TEST_F(StateObjectTest, StateObject_LibraryExportingEverythingTakesAnyImport) {
  Pipeline p(globalRs, localRs);
  p.library.NumExports = 0;
  p.library.pExports = nullptr;
  const D3D12_STATE_OBJECT_DESC desc = p.desc();
  ID3D12StateObjectPtr so;
  ASSERT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
  auto props = so.as<ID3D12StateObjectProperties>();
  EXPECT_NE(props->GetShaderIdentifier(u"SphereHit"), nullptr);
  EXPECT_EQ(device->CreateStateObject(&desc, ID3D12StateObject::kIID, nullptr), S_FALSE);
}

// Kernels for the resolution of exports: a miss and a closest hit.
void noMiss(const rt::RayState&, void*, rt::ShaderContext&) {}
void noHit(const rt::HitState&, void*, rt::ShaderContext&) {}
// The tests compare addresses, so these objects must be the ones registered. The string is the
// name that exports are matched with.
const rt::MissKernel kSkyMiss{"stateObjectTestSky", 0, nullptr, &noMiss};
const rt::ClosestHitKernel kShade{"stateObjectTestShade", 0, nullptr, &noHit};
void registerStateObjectKernels(engine::KernelRegistry& r) {
  rt::registerRayTracingKernel(r, kSkyMiss);
  rt::registerRayTracingKernel(r, kShade);
}

TEST_F(StateObjectTest, StateObject_ExportsResolveToRegisteredKernels) {
  // The registry is global to the process, so the kernel names must not clash with those of other
  // modules.
  engine::KernelRegistry::global().addModule("state-object-test", &registerStateObjectKernels);
  Pipeline p(globalRs, localRs);
  // "Closest" is the library's stateObjectTestShade under another name; "Miss" has no kernel.
  p.exports[2].ExportToRename = u"stateObjectTestShade";
  const D3D12_STATE_OBJECT_DESC desc = p.desc();
  ID3D12StateObjectPtr so;
  ASSERT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
  // Programs are found by the identifier's contents or place as returned by the properties
  // interface, not by export name.
  const auto pipeline = StateObject::from(so)->pipeline();
  ASSERT_EQ(pipeline, StateObject::from(so)->pipeline());  // made once
  auto props = so.as<ID3D12StateObjectProperties>();
  const RaytracingPipeline::Program* hit = pipeline->program(props->GetShaderIdentifier(u"TriangleHit"));
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit->hitGroup);
  // Resolved in two steps: the group imports Closest, and that export is renamed from
  // stateObjectTestShade.
  EXPECT_EQ(hit->closestHit, &kShade);
  EXPECT_TRUE(hit->local);  // associated by name
  const RaytracingPipeline::Program* sphere = pipeline->program(props->GetShaderIdentifier(u"SphereHit"));
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->closestHit, &kShade);
  EXPECT_FALSE(sphere->local);  // neither it nor its imports are associated
  // The program itself exists even when its kernel does not; only the kernel pointer is null.
  EXPECT_EQ(pipeline->program(props->GetShaderIdentifier(u"Miss"))->miss, nullptr);
  // The missing any-hit and intersection kernels were reported.
  EXPECT_GE(messages(device), 2u);

  // A library exporting everything exports the registered kernels by their names.
  Pipeline whole(globalRs, localRs);
  whole.library.NumExports = 0;
  whole.library.pExports = nullptr;
  const D3D12_STATE_OBJECT_DESC wholeDesc = whole.desc();
  ID3D12StateObjectPtr all;
  ASSERT_EQ(device->CreateStateObject(&wholeDesc, IID_PPV_ARGS(all.put())), S_OK);
  auto allProps = all.as<ID3D12StateObjectProperties>();
  // This name appears nowhere in the description; it comes from the registered kernels because the
  // library lists no exports.
  const void* sky = allProps->GetShaderIdentifier(u"stateObjectTestSky");
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(StateObject::from(all)->pipeline()->program(sky)->miss, &kSkyMiss);
}

class NoRayTracingTest : public StateObjectTest {
 protected:
  // SetUp calls this on the finished object, so the override takes effect. Only the ray tracing
  // tier differs from the default configuration.
  AdapterConfig config() override {
    AdapterConfig c;
    c.raytracingTier = D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
    return c;
  }
};

// The description is the same valid one as elsewhere, so the refusal comes from the missing tier.
// It is reported as E_NOTIMPL, which sets it apart from the E_INVALIDARG of a bad description.
TEST_F(NoRayTracingTest, StateObject_RefusedWithoutRayTracing) {
  const Pipeline p(globalRs, localRs);
  const D3D12_STATE_OBJECT_DESC desc = p.desc();
  ID3D12StateObjectPtr so;
  EXPECT_EQ(device->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), E_NOTIMPL);
  EXPECT_FALSE(so);
}

}  // namespace
}  // namespace d3d12
