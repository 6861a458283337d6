/*
 * Builds root signature layouts with the wrapper, has them created on the fixture's device, and
 * checks either the refusal or the layout that results. One test walks a list of bad layouts and
 * expects an error and no object, one reads an accepted layout back out of the created object, and
 * one repairs a refused layout and creates again. The order is the same throughout: tables are
 * added, ranges go into the table just returned, and createRootSignature then fills the smart
 * pointer or leaves the reason in lastError.
 */
#include "zvdx/device/root_signature_desc_wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "zvdx/device/gpu_fixture.h"

namespace zvdx {
namespace {

using testing::GpuTest;
using Table = RootSignatureDescWrapper::DescriptorTable;

constexpr const char* kWhere = "zvdx::RootSignatureDescWrapper::createRootSignature";
constexpr uint32_t kUnbounded = 0xFFFFFFFF;

class RootSignatureDescWrapperTest : public GpuTest {};

TEST_F(RootSignatureDescWrapperTest, RootSignatureDescWrapper_RefusesLayoutsWithCodeAndText) {
  const struct {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so each case carries its own
    // build steps and gets a fresh wrapper.
    void (*build)(RootSignatureDescWrapper&);
    int code;
    const char* message;  // null: only the code is checked
  } cases[] = {
      {"two tables in space 0",
       [](RootSignatureDescWrapper& w) {
         w.addDescriptorTable(0);
         // Neither table holds a range, so sharing a space is enough for the refusal.
         w.addDescriptorTable(0);
       },
       -1,
       "Root signature cannot be created because some descriptor tables (0 and 1) share the same register "
       "space !"},
      {"a later table in an earlier space",
       [](RootSignatureDescWrapper& w) {
         w.addDescriptorTable(1)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
         w.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
         // Tables 0 and 2 clash with a table in another space between them, so a check of
         // neighbours alone would miss this pair.
         w.addDescriptorTable(1)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
       },
       -1,
       "Root signature cannot be created because some descriptor tables (0 and 2) share the same register "
       "space !"},
      {"unbounded range before another",
       [](RootSignatureDescWrapper& w) {
         w.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
         Table* t = w.addDescriptorTable(1);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kUnbounded, 1);
         // Ranges 0 and 2 both start at register 0, which would also count as an overlap. The
         // expected -2 therefore shows that the misplaced unbounded range is reported ahead of it.
         // In the message, (1 in 1) is range 1 of table 1.
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
       },
       -2, "Root signature cannot be created because only the last range can have infinite size (1 in 1)!"},
      {"SRV and CBV on the same registers",
       [](RootSignatureDescWrapper& w) {
         Table* t = w.addDescriptorTable(0);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0);
         // The SRV range covers registers 0 to 3 and the CBV sits on 2. The differing types do not
         // excuse the overlap here, although b and t registers are separate in HLSL.
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 2);
       },
       -3, "Root signature cannot be created because some register ranges overlap (0 and 1 in 0) !"},
      {"overlap in the second table",
       [](RootSignatureDescWrapper& w) {
         w.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0);
         Table* t = w.addDescriptorTable(3);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 2);
         // Ranges 0 and 1 only touch, covering 0 to 1 and 2 to 3, while register 3 belongs to both
         // range 1 and range 2. The message ends in the table's index, 1, not in its register
         // space, 3.
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 3);
       },
       -3, "Root signature cannot be created because some register ranges overlap (1 and 2 in 1) !"},
      // Left out of the wrapper's own test, the unbounded range still meets
      // the serialiser's, whose text becomes the message.
      {"unbounded last range over a bounded one",
       [](RootSignatureDescWrapper& w) {
         Table* t = w.addDescriptorTable(0);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0);
         t->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kUnbounded, 2);
       },
       -3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignatureDescWrapper w;
    c.build(w);
    ID3D12RootSignaturePtr rs;
    w.createRootSignature(rs, d3dDevice, u"Test RS", D3D12_ROOT_SIGNATURE_FLAG_NONE);
    EXPECT_FALSE(rs);
    // Must stop the test on failure, because the checks below read through record().
    ASSERT_FALSE(w.lastError.isEmpty());
    EXPECT_EQ(w.lastError.code(), c.code);
    EXPECT_STREQ(w.lastError.record()->where, kWhere);
    if (c.message)
      EXPECT_STREQ(w.lastError.record()->message, c.message);
    else
      EXPECT_NE(std::string(w.lastError.record()->message).find("overlaps"), std::string::npos)
          << w.lastError.record()->message;
    EXPECT_TRUE(log->lines.empty());  // refusals are not reported
  }
}

TEST_F(RootSignatureDescWrapperTest, RootSignatureDescWrapper_ConstantsFollowTheTablesAtB0Space10) {
  RootSignatureDescWrapper w;
  Table* first = w.addDescriptorTable(0);
  first->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0);
  first->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1);           // types share register numbers
  first->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, kUnbounded, 0);  // unbounded last: accepted
  Table* second = w.addDescriptorTable(1);
  second->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 5);
  // The offsets add up as 1 + 3 + 0xFFFFFFFF, which wraps to 3 in 32 bits. Nothing may follow an
  // unbounded range, so the wrapped value places no further range.
  EXPECT_EQ(first->nextOffset, 4u + kUnbounded);
  D3D12_STATIC_SAMPLER_DESC s{};
  s.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  s.AddressU = s.AddressV = s.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  s.MaxLOD = D3D12_FLOAT32_MAX;
  s.ShaderRegister = 3;
  w.staticSamplers.append(s);
  // Four 32-bit values, expected as one extra parameter behind the two tables.
  w.rootConstants = 4;

  ID3D12RootSignaturePtr rs;
  w.createRootSignature(rs, d3dDevice, u"Scene GRS", D3D12_ROOT_SIGNATURE_FLAG_NONE);
  ASSERT_TRUE(rs) << (w.lastError ? w.lastError.record()->message : "");
  EXPECT_TRUE(w.lastError.isEmpty());
  EXPECT_EQ(d3d12::objectName(rs), u"Scene GRS");
  EXPECT_EQ(d3d12::RootSignature::from(rs)->nodeMask(), 1u);

  const d3d12::RootSignatureLayout& layout = d3d12::RootSignature::from(rs)->layout();
  EXPECT_EQ(layout.version(), D3D_ROOT_SIGNATURE_VERSION_1_0);
  // The layout is read through the 1.1 structures even though its version is 1.0.
  const D3D12_ROOT_SIGNATURE_DESC1& d = layout.desc();
  // The count has to hold before the parameters are indexed below.
  ASSERT_EQ(d.NumParameters, 3u);
  for (UINT p = 0; p < 3; ++p) EXPECT_EQ(d.pParameters[p].ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
  ASSERT_EQ(d.pParameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  ASSERT_EQ(d.pParameters[0].DescriptorTable.NumDescriptorRanges, 3u);
  const D3D12_DESCRIPTOR_RANGE1* r = d.pParameters[0].DescriptorTable.pDescriptorRanges;
  EXPECT_EQ(r[1].OffsetInDescriptorsFromTableStart, 1u);
  // One CBV and three SRVs come first in the table, so the UAVs start at descriptor 4, whatever
  // their register number is.
  EXPECT_EQ(r[2].OffsetInDescriptorsFromTableStart, 4u);
  EXPECT_EQ(r[2].NumDescriptors, kUnbounded);
  ASSERT_EQ(d.pParameters[1].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  EXPECT_EQ(d.pParameters[1].DescriptorTable.pDescriptorRanges[0].RegisterSpace, 1u);
  EXPECT_EQ(d.pParameters[1].DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 5u);
  ASSERT_EQ(d.pParameters[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(d.pParameters[2].Constants.ShaderRegister, 0u);
  EXPECT_EQ(d.pParameters[2].Constants.RegisterSpace, 10u);
  EXPECT_EQ(d.pParameters[2].Constants.Num32BitValues, 4u);
  ASSERT_EQ(d.NumStaticSamplers, 1u);
  EXPECT_EQ(d.pStaticSamplers[0].ShaderRegister, 3u);
}

TEST_F(RootSignatureDescWrapperTest, RootSignatureDescWrapper_SuccessAfterRefusalLeavesNoError) {
  RootSignatureDescWrapper w;
  w.addDescriptorTable(2)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
  w.addDescriptorTable(2)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
  ID3D12RootSignaturePtr rs;
  w.createRootSignature(rs, d3dDevice, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE);
  EXPECT_EQ(w.lastError.code(), -1);
  w.tables[1]->registerSpace = 3;
  // The range holds its own copy of the space. Changing only the table would leave this range in
  // space 2, where the first table already has register 0.
  w.tables[1]->ranges[0].RegisterSpace = 3;
  w.createRootSignature(rs, d3dDevice, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  ASSERT_TRUE(rs);
  EXPECT_TRUE(w.lastError.isEmpty());
  EXPECT_EQ(d3d12::objectName(rs), u"");
  EXPECT_EQ(d3d12::RootSignature::from(rs)->layout().desc().Flags,
            D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  // rootConstants was not set, so the two tables are the only parameters.
  EXPECT_EQ(d3d12::RootSignature::from(rs)->layout().desc().NumParameters, 2u);
}

}  // namespace
}  // namespace zvdx
