/*
 * Checks the objects behind the ray tracing and compute jobs on the device of the GPU fixture: two
 * job root signatures, the text taken from a blob, and the state object built from a pipeline
 * record. Layouts are read back from the finished root signatures, not from the code that
 * describes them. The state object test goes from the record's tables of names through creation to
 * looking up shader identifiers by those names.
 */
#include "zvdx/device/hub_pipelines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d12/d3d12_root_signature.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {
namespace {

class HubPipelinesTest : public testing::GpuTest {
 protected:
  // Gives a reference to the description, so callers hold the signature in a variable for as long
  // as they read from it.
  static const D3D12_ROOT_SIGNATURE_DESC1& layoutOf(const ID3D12RootSignaturePtr& signature) {
    return d3d12::RootSignature::from(signature.get())->layout().desc();
  }
};

TEST_F(HubPipelinesTest, JobRootSignatures_LayoutsAndNames) {
  const ID3D12RootSignaturePtr subdiv = createSubdivRootSig(d3dDevice);
  const ID3D12RootSignaturePtr sky = createSkyBakeRootSig(d3dDevice);
  ASSERT_TRUE(subdiv);
  ASSERT_TRUE(sky);
  EXPECT_EQ(d3d12::objectName(subdiv.get()), u"Subdiv Root Signature");
  EXPECT_EQ(d3d12::objectName(sky.get()), u"Skybake Root Signature");

  const D3D12_ROOT_SIGNATURE_DESC1& s = layoutOf(subdiv);
  ASSERT_EQ(s.NumParameters, 7u);
  EXPECT_EQ(s.pParameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(s.pParameters[0].Constants.Num32BitValues, 9u);
  // For these parameters the shader register equals the parameter index, so parameter 3 must be a
  // shader resource view at register 3.
  for (UINT i = 1; i <= 4; ++i) {
    EXPECT_EQ(s.pParameters[i].ParameterType, D3D12_ROOT_PARAMETER_TYPE_SRV);
    EXPECT_EQ(s.pParameters[i].Descriptor.ShaderRegister, i);
  }
  EXPECT_EQ(s.pParameters[6].ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
  EXPECT_EQ(s.pParameters[6].Descriptor.ShaderRegister, 6u);

  const D3D12_ROOT_SIGNATURE_DESC1& k = layoutOf(sky);
  ASSERT_EQ(k.NumParameters, 3u);
  EXPECT_EQ(k.pParameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  EXPECT_EQ(k.pParameters[1].ParameterType, D3D12_ROOT_PARAMETER_TYPE_SRV);
  // The register space is part of how the shader finds the view: the same register number in space
  // 0 would be another binding.
  EXPECT_EQ(k.pParameters[1].Descriptor.RegisterSpace, 1u);
  EXPECT_EQ(k.pParameters[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_CBV);
}

TEST(BlobToString, StopsAtSizeOrZeroByte) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  // The length 8 is needed because a string built from the bare literal would end at the zero
  // byte. The blob then holds all 8 bytes and the text must be "cut". A null expectation asks for
  // an empty text.
  const Case cases[] = {{"bad range", "bad range"}, {std::string("cut\0rest", 8), "cut"}, {"", nullptr}};
  for (const Case& c : cases) {
    ID3DBlobPtr blob =
        ID3DBlobPtr::attach(new d3d12::Blob(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())));
    const ZUtils::CharString text = blobToString(std::move(blob));
    if (c.expected)
      EXPECT_STREQ(text.ptr(), c.expected);
    else
      EXPECT_EQ(text.length(), 0);
  }
  // No blob at all is allowed and gives an empty text too.
  EXPECT_EQ(blobToString(nullptr).length(), 0);
}

TEST_F(HubPipelinesTest, PipelineRecord_BuildsTheRayTracingStateObject) {
  ZUtils::Table<std::u16string> graphCallables;
  graphCallables.append(u"call_zorv_TexBitmap");
  PipelineRecord record(graphCallables);
  EXPECT_EQ(record.maxPayloadBytes, 64u);
  // The name passed in is appended to six others, so it lands at index 6 of 7.
  EXPECT_EQ(record.callables.count, 7);
  EXPECT_EQ(record.callables[6], u"call_zorv_TexBitmap");
  EXPECT_EQ(record.hitGroups.count, 10);
  EXPECT_EQ(record.missExports.count, 10);
  // "bboxIntersection" serves three hit groups and is exported once.
  int intersections = 0;
  for (const std::u16string& name : record.libraryExports)
    intersections += name == u"bboxIntersection" ? 1 : 0;
  EXPECT_EQ(intersections, 1);

  ID3D12StateObjectPtr stateObject;
  record.createStateObject(stateObject, d3dDevice, createSceneGRS(d3dDevice),
                           createSceneGeometryLRS(d3dDevice));
  ASSERT_TRUE(stateObject);
  auto properties = stateObject.as<ID3D12StateObjectProperties>();
  // Direct3D returns null for an export the state object does not contain, so a non-null
  // identifier shows that the name made it into the pipeline.
  EXPECT_NE(properties->GetShaderIdentifier(u"sp_raygen_stages_pathTracing"), nullptr);
  EXPECT_NE(properties->GetShaderIdentifier(u"HairSegmentHitStagesForwardGroup"), nullptr);
  EXPECT_NE(properties->GetShaderIdentifier(u"call_zorv_TexBitmap"), nullptr);
  // Creation must log exactly one debug line. Only its beginning is compared, because the time
  // that follows differs from run to run.
  ASSERT_EQ(log->at(kLogDebug).size(), 1u);
  EXPECT_EQ(log->at(kLogDebug)[0].find(
                "createStateObject call with D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE took"),
            0u);
}

}  // namespace
}  // namespace zvdx
