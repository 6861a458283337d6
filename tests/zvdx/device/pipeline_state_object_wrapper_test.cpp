/*
 * Builds ray tracing pipelines from lists of sub-objects and checks what reaches the state object.
 * The order in which sub-objects are added matters, because an export association names its target
 * by index in that list, and the index becomes a pointer only when the state object is created.
 * The tests look at the descriptions before creation, at the contents the software device recorded
 * afterwards, and at the error logged when the index is unusable.
 */
#include "zvdx/device/pipeline_state_object_wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "zvdx/device/embedded_dxil_library.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/root_signature_desc_wrapper.h"

namespace zvdx {
namespace {

class PipelineStateObjectWrapperTest : public testing::GpuTest {
 protected:
  // The flags decide the use: the same small layout serves as the local and as the global root
  // signature. A failure is recorded as a test failure, but the null pointer is still returned.
  ID3D12RootSignaturePtr rootSignature(D3D12_ROOT_SIGNATURE_FLAGS flags) {
    RootSignatureDescWrapper w;
    w.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0);
    ID3D12RootSignaturePtr rs;
    w.createRootSignature(rs, d3dDevice, nullptr, flags);
    EXPECT_TRUE(rs);
    return rs;
  }

  // Library, local root signature (index 1), association to it, two hit
  // groups, global root signature and both configurations.
  void build(PipelineStateObjectWrapper& w, int associatedIndex) {
    // The names and their array live only as long as this call, while the library is used after
    // it, so the library has to keep copies.
    const char16_t* exports[] = {u"RayGen", u"Miss", u"Closest", u"Sphere"};
    auto* library = new DXILLibraySubObject;
    library->init(exports, 4);
    EXPECT_EQ(w.addSubObject(library), 0);
    EXPECT_EQ(w.addSubObject(new LocalRootSignatureSubObject(
                  rootSignature(D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE))),
              1);
    // Hit groups are named here before they are added. The association refers to them by name, so
    // only its target depends on list positions.
    const char16_t* associated[] = {u"TriangleHit", u"SphereHit"};
    w.addSubObject(new ExportAssociationSubObject(associatedIndex, associated, 2));
    w.addSubObject(new HitProgramSubObject(u"TriangleHit", nullptr, u"Closest", nullptr));
    // The fourth name is what makes this hit group procedural; the one above passes null and is a
    // triangle group.
    w.addSubObject(new HitProgramSubObject(u"SphereHit", nullptr, u"Closest", u"Sphere"));
    w.addSubObject(new GlobalRootSignatureSubObject(rootSignature(D3D12_ROOT_SIGNATURE_FLAG_NONE)));
    w.addSubObject(new ShaderConfigSubObject(32, 8));
    w.addSubObject(new PipelineConfigSubObject(3));
  }
};

TEST_F(PipelineStateObjectWrapperTest, PipelineStateObjectWrapper_BuildsTheRayTracingPipeline) {
  PipelineStateObjectWrapper w;
  build(w, 1);
  // The casts in this test rely on the order in build(): 0 is the library, 2 the association, 3
  // and 4 the hit groups.
  auto* library = static_cast<DXILLibraySubObject*>(w.subObjects[0]);
  EXPECT_EQ(library->subObject.Type, D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY);
  // The description pointer leads into the object itself, so a copied or moved sub-object would
  // still point at the old one.
  EXPECT_EQ(library->subObject.pDesc, &library->desc);
  EXPECT_EQ(library->desc.NumExports, 4u);
  EXPECT_EQ(library->desc.DXILLibrary.pShaderBytecode, embeddedDxilLibrary().pShaderBytecode);
  EXPECT_EQ(library->desc.pExports[3].Name, library->exportNames[3].c_str());  // its own copy
  EXPECT_EQ(library->desc.pExports[3].ExportToRename, nullptr);
  auto* triangles = static_cast<HitProgramSubObject*>(w.subObjects[3]);
  auto* sphere = static_cast<HitProgramSubObject*>(w.subObjects[4]);
  EXPECT_EQ(triangles->desc.Type, D3D12_HIT_GROUP_TYPE_TRIANGLES);
  EXPECT_EQ(sphere->desc.Type, D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE);
  auto* association = static_cast<ExportAssociationSubObject*>(w.subObjects[2]);
  EXPECT_TRUE(association->needsAssociation);
  EXPECT_FALSE(triangles->needsAssociation);

  ID3D12StateObjectPtr so;
  w.createStateObject(so, d3dDevice);
  ASSERT_TRUE(so);
  EXPECT_TRUE(log->lines.empty());
  // The array is gone after the call: the association keeps no pointer into it.
  EXPECT_EQ(association->desc.pSubobjectToAssociate, nullptr);

  const d3d12::StateObjectContents& c = d3d12::StateObject::from(so)->contents();
  ASSERT_EQ(c.associations.size(), 1u);
  // Index 1, as passed to build(), is the local root signature.
  EXPECT_EQ(c.associations[0].subobject, 1u);
  EXPECT_EQ(c.associations[0].type, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE);
  EXPECT_EQ(c.associations[0].exports, (std::vector<std::u16string>{u"TriangleHit", u"SphereHit"}));
  EXPECT_EQ(c.maxTraceRecursionDepth, 3u);
  EXPECT_EQ(c.shaderConfig.MaxPayloadSizeInBytes, 32u);
  auto props = so.as<ID3D12StateObjectProperties>();
  // GetShaderIdentifier returns null for an unknown name, so this shows that both the raygen
  // export and the hit group made it into the pipeline.
  EXPECT_NE(props->GetShaderIdentifier(u"RayGen"), nullptr);
  EXPECT_NE(props->GetShaderIdentifier(u"SphereHit"), nullptr);
  EXPECT_NE(props->GetShaderIdentifier(u"RayGen"), props->GetShaderIdentifier(u"SphereHit"));
}

// Places the local root signature third instead of second, so a target fixed at one position, or
// counted among root signatures only, would fail here.
TEST_F(PipelineStateObjectWrapperTest, PipelineStateObjectWrapper_AssociationPointsAtTheEntryOfItsIndex) {
  PipelineStateObjectWrapper w;
  const char16_t* exports[] = {u"RayGen", u"Closest"};
  auto* library = new DXILLibraySubObject;
  library->init(exports, 2);
  w.addSubObject(library);
  w.addSubObject(new HitProgramSubObject(u"Hit", nullptr, u"Closest", nullptr));
  w.addSubObject(
      new LocalRootSignatureSubObject(rootSignature(D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE)));
  const char16_t* associated[] = {u"Hit"};
  w.addSubObject(new ExportAssociationSubObject(2, associated, 1));
  w.addSubObject(new ShaderConfigSubObject(16, 8));
  w.addSubObject(new PipelineConfigSubObject(1));
  ID3D12StateObjectPtr so;
  w.createStateObject(so, d3dDevice);
  ASSERT_TRUE(so);
  const d3d12::StateObjectContents& c = d3d12::StateObject::from(so)->contents();
  ASSERT_EQ(c.associations.size(), 1u);
  EXPECT_EQ(c.associations[0].subobject, 2u);  // the third entry of the array
  EXPECT_EQ(c.associations[0].type, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE);
}

TEST_F(PipelineStateObjectWrapperTest, PipelineStateObjectWrapper_FailureIsReportedAndEmpty) {
  // build() adds eight entries, 0 to 7. Index 2 is the association itself, and 99 lies far beyond
  // the end.
  for (int index : {2, 99}) {  // itself (not associable), past the list
    SCOPED_TRACE(index);
    PipelineStateObjectWrapper w;
    build(w, index);
    ID3D12StateObjectPtr so;
    // A failure doesn't throw: the pointer stays empty and the reason goes to the log, so callers
    // have to test the pointer.
    w.createStateObject(so, d3dDevice);
    EXPECT_FALSE(so);
    const auto errors = log->at(8);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("at zvdx::PipelineStateObjectWrapper::createStateObject:221"), std::string::npos)
        << errors[0];
    // 0x80070057 is E_INVALIDARG, expected for both bad indices.
    EXPECT_NE(errors[0].find("0x80070057"), std::string::npos) << errors[0];
    // Needed for the next round, which again expects exactly one error.
    log->lines.clear();
  }
}

}  // namespace
}  // namespace zvdx
