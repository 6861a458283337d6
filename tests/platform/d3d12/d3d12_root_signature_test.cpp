/*
 * Checks root signature serialisation and creation by building descriptions in memory, turning
 * them into blobs and reading back the layout of the object made from them. The fixture supplies
 * the device, and its create() joins both steps for the version 1.1 round trip; the other tests
 * call the serialise functions themselves, so that they can look at the blob, the error text and
 * the result code. Small builders fill in ranges, parameters and samplers, and a table of cases
 * pairs descriptions with the error text they must give. Descriptions borrow their arrays through
 * raw pointers, so an array must live until the serialise call returns.
 */
#include "platform/d3d12/d3d12_root_signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/device_fixture.h"

namespace d3d12 {
namespace {

class RootSignatureTest : public testing::DeviceTest {
 protected:
  // The base fixture is set up first, then makeDevice fills both members, which the tests use
  // without checking them again.
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
  }
  // Gives up the references this fixture added, the device before the adapter it was made with. A
  // new interface member of the fixture needs its own reset here.
  void released() override {
    device.reset();
    adapter.reset();
  }

  // Serialises and creates; the object's layout, or a failure.
  ID3D12RootSignaturePtr create(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc) {
    ID3DBlobPtr blob, error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a pointer. The streamed text is evaluated only on
    // failure and copes with a missing error blob.
    EXPECT_EQ(D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put()), S_OK)
        << (error ? static_cast<const char*>(error->GetBufferPointer()) : "");
    ID3D12RootSignaturePtr rs;
    // Without a blob there is nothing to create from. The null result makes the caller's
    // ASSERT_TRUE stop the test.
    if (!blob) return rs;
    EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                          IID_PPV_ARGS(rs.put())),
              S_OK);
    return rs;
  }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
};

// A static sampler valid on its own, with pixel visibility. The three address modes differ from
// each other, as do the LOD values, so fields swapped or dropped on the way through the blob show
// up in sameSampler().
D3D12_STATIC_SAMPLER_DESC sampler(UINT reg, UINT space = 0) {
  return {D3D12_FILTER_ANISOTROPIC,
          D3D12_TEXTURE_ADDRESS_MODE_WRAP,
          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
          D3D12_TEXTURE_ADDRESS_MODE_BORDER,
          0.5f,
          8,
          D3D12_COMPARISON_FUNC_LESS_EQUAL,
          D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE,
          1.0f,
          D3D12_FLOAT32_MAX,
          reg,
          space,
          D3D12_SHADER_VISIBILITY_PIXEL};
}

// A bytewise comparison works here because the structure is thirteen fields of four bytes each,
// with no padding that could hold stray values. Floats must therefore match bit for bit.
bool sameSampler(const D3D12_STATIC_SAMPLER_DESC& a, const D3D12_STATIC_SAMPLER_DESC& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sends one description with tables, constants, root descriptors and static samplers through a
// blob and compares the result field by field. The registers are chosen not to collide: for
// example the sampler range takes s2 to s5 in space 0, while the static samplers sit at s0 in
// space 0 and s1 in space 5.
TEST_F(RootSignatureTest, RootSignature_Version11RoundTripKeepsEveryField) {
  // The last range is unbounded (UINT32_MAX descriptors) and appended. Both values must come back
  // as written: the layout keeps the append marker and does not replace it with the computed
  // offset, which would be 2 + 5 = 7.
  const D3D12_DESCRIPTOR_RANGE1 ranges0[] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 1, 3, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC, 0},
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 5, 7, 3, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE, 2},
      {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, UINT32_MAX, 0, 4, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE,
       D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
  };
  const D3D12_DESCRIPTOR_RANGE1 ranges1[] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 4, 2, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0},
  };
  // Zeroed first, because each parameter holds a union and the assignments below fill only the
  // member that its ParameterType selects.
  D3D12_ROOT_PARAMETER1 params[5] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[0].DescriptorTable = {3, ranges0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[1].Constants = {0, 10, 6};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[2].Descriptor = {5, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC};
  params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  params[3].Descriptor = {9, 2, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
  params[3].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  params[4].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[4].DescriptorTable = {1, ranges1};
  params[4].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  const D3D12_STATIC_SAMPLER_DESC samplers[] = {sampler(0), sampler(1, 5)};

  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
  desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  desc.Desc_1_1 = {5, params, 2, samplers, D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS};
  ID3D12RootSignaturePtr rs = create(desc);
  ASSERT_TRUE(rs);

  // The layout is a reference into the root signature object, so rs has to stay alive for as long
  // as layout and got are used.
  const RootSignatureLayout& layout = RootSignature::from(rs)->layout();
  EXPECT_EQ(layout.version(), D3D_ROOT_SIGNATURE_VERSION_1_1);
  const D3D12_ROOT_SIGNATURE_DESC1& got = layout.desc();
  EXPECT_EQ(got.Flags, D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS);
  // Fatal on a mismatch, since the loop below indexes the returned array up to 5.
  ASSERT_EQ(got.NumParameters, 5u);
  for (UINT p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    const D3D12_ROOT_PARAMETER1& a = got.pParameters[p];
    const D3D12_ROOT_PARAMETER1& b = params[p];
    EXPECT_EQ(a.ParameterType, b.ParameterType);
    EXPECT_EQ(a.ShaderVisibility, b.ShaderVisibility);
    // The expected type selects which union member is compared. Reading another member would
    // compare bytes that mean something else for this parameter.
    if (b.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      // The range counts must agree before the inner loop indexes the returned ranges with the
      // expected count.
      ASSERT_EQ(a.DescriptorTable.NumDescriptorRanges, b.DescriptorTable.NumDescriptorRanges);
      for (UINT k = 0; k < b.DescriptorTable.NumDescriptorRanges; ++k) {
        const D3D12_DESCRIPTOR_RANGE1& x = a.DescriptorTable.pDescriptorRanges[k];
        const D3D12_DESCRIPTOR_RANGE1& y = b.DescriptorTable.pDescriptorRanges[k];
        EXPECT_EQ(x.RangeType, y.RangeType);
        EXPECT_EQ(x.NumDescriptors, y.NumDescriptors);
        EXPECT_EQ(x.BaseShaderRegister, y.BaseShaderRegister);
        EXPECT_EQ(x.RegisterSpace, y.RegisterSpace);
        EXPECT_EQ(x.Flags, y.Flags);
        EXPECT_EQ(x.OffsetInDescriptorsFromTableStart, y.OffsetInDescriptorsFromTableStart);
      }
    } else if (b.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
      EXPECT_EQ(a.Constants.ShaderRegister, b.Constants.ShaderRegister);
      EXPECT_EQ(a.Constants.RegisterSpace, b.Constants.RegisterSpace);
      EXPECT_EQ(a.Constants.Num32BitValues, b.Constants.Num32BitValues);
    } else {
      // CBV and UAV root descriptors share this branch, as both use the Descriptor member.
      EXPECT_EQ(a.Descriptor.ShaderRegister, b.Descriptor.ShaderRegister);
      EXPECT_EQ(a.Descriptor.RegisterSpace, b.Descriptor.RegisterSpace);
      EXPECT_EQ(a.Descriptor.Flags, b.Descriptor.Flags);
    }
  }
  ASSERT_EQ(got.NumStaticSamplers, 2u);
  EXPECT_TRUE(sameSampler(got.pStaticSamplers[0], samplers[0]));
  EXPECT_TRUE(sameSampler(got.pStaticSamplers[1], samplers[1]));
  // Root arguments: table 1, six constants, two descriptors of 2, table 1.
  EXPECT_EQ(layout.rootCost(), 12u);
  // An offset is the sum of the costs of the parameters before it. Parameter 1 follows one table,
  // giving 1; parameter 4 follows 1 + 6 + 2 + 2, giving 11, and its own cost of 1 brings the total
  // to 12.
  EXPECT_EQ(layout.rootOffset(1), 1u);
  EXPECT_EQ(layout.rootOffset(4), 11u);

  // A copied layout points into its own storage.
  const RootSignatureLayout copy = layout;
  // Different parameter arrays show that the copy is deep at the first level. The next check
  // follows the copy's nested range pointer to the SRV range at register 7, so the inner pointers
  // must lead to valid ranges too.
  EXPECT_NE(copy.desc().pParameters, got.pParameters);
  EXPECT_EQ(copy.desc().pParameters[0].DescriptorTable.pDescriptorRanges[1].BaseShaderRegister, 7u);
}

// A version 1.0 description has no flags, yet the layout is always read as the 1.1 structure. The
// test pins down which flags are filled in for ranges and root descriptors, and that version()
// still reports 1.0 after the conversion.
TEST_F(RootSignatureTest, RootSignature_Version10GetsVolatileFlagsAndKeepsItsVersion) {
  // The offsets are explicit here: three SRVs take places 0 to 2, so the UAV range starts at 3.
  const D3D12_DESCRIPTOR_RANGE ranges[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 0, 1, 0},
                                           {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 4, 1, 3}};
  const D3D12_DESCRIPTOR_RANGE samplerRange[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0, 0, 0}};
  D3D12_ROOT_PARAMETER params[3] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[0].DescriptorTable = {2, ranges};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, samplerRange};
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  params[2].Descriptor = {8, 0};
  const D3D12_STATIC_SAMPLER_DESC samplers[] = {sampler(3)};
  const D3D12_ROOT_SIGNATURE_DESC d{3, params, 1, samplers, D3D12_ROOT_SIGNATURE_FLAG_NONE};

  ID3DBlobPtr blob, error;
  ASSERT_EQ(D3D12SerializeRootSignature(&d, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()), S_OK);
  EXPECT_FALSE(error);
  ID3D12RootSignaturePtr rs;
  // The node mask is 1, the first node, rather than the 0 used in create(), so that nodeMask() can
  // be checked against a value that was really passed on.
  ASSERT_EQ(
      device->CreateRootSignature(1, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(rs.put())),
      S_OK);
  const RootSignatureLayout& layout = RootSignature::from(rs)->layout();
  EXPECT_EQ(layout.version(), D3D_ROOT_SIGNATURE_VERSION_1_0);
  const D3D12_ROOT_SIGNATURE_DESC1& got = layout.desc();
  ASSERT_EQ(got.NumParameters, 3u);
  const D3D12_DESCRIPTOR_RANGE1& uav = got.pParameters[0].DescriptorTable.pDescriptorRanges[1];
  EXPECT_EQ(uav.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
  EXPECT_EQ(uav.BaseShaderRegister, 4u);
  EXPECT_EQ(uav.RegisterSpace, 1u);
  EXPECT_EQ(uav.OffsetInDescriptorsFromTableStart, 3u);
  // Views get both flags, since 1.0 lets descriptors and the data behind them change after the
  // table is set.
  EXPECT_EQ(uav.Flags,
            D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
  // A sampler has no data behind it, so its range gets the descriptor flag alone. Adding a data
  // flag would give a combination that the serialiser refuses for 1.1 input.
  EXPECT_EQ(got.pParameters[1].DescriptorTable.pDescriptorRanges[0].Flags,
            D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE);
  // A root descriptor has no descriptor heap entry that could change, so only the data flag
  // applies.
  EXPECT_EQ(got.pParameters[2].Descriptor.Flags, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE);
  EXPECT_EQ(got.pParameters[2].Descriptor.ShaderRegister, 8u);
  ASSERT_EQ(got.NumStaticSamplers, 1u);
  EXPECT_TRUE(sameSampler(got.pStaticSamplers[0], samplers[0]));
  EXPECT_EQ(RootSignature::from(rs)->nodeMask(), 1u);

  ID3D12DevicePtr owner;
  EXPECT_EQ(rs->GetDevice(IID_PPV_ARGS(owner.put())), S_OK);
  // GetDevice must return the very pointer the test created with, not merely some interface of the
  // same device.
  EXPECT_EQ(owner.get(), device.get());
}

// One description per case, built from a few tables and parameters.
struct InvalidCase {
  // Shown by SCOPED_TRACE when a check fails, to tell the rows of the table apart.
  const char* name;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE1>> tables;  // one table parameter each, visibility ALL
  std::vector<D3D12_ROOT_PARAMETER1> extra;                  // further non-table parameters
  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
  D3D12_ROOT_SIGNATURE_FLAGS flags;
  const char* reason;  // part of the error text; null: accepted
};

// Flags come before the offset, as in the structure, so a case that needs an explicit offset must
// also spell out the flags. By default a range is appended to the one before it.
D3D12_DESCRIPTOR_RANGE1 range(D3D12_DESCRIPTOR_RANGE_TYPE type, UINT count, UINT base, UINT space = 0,
                              D3D12_DESCRIPTOR_RANGE_FLAGS flags = D3D12_DESCRIPTOR_RANGE_FLAG_NONE,
                              UINT offset = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND) {
  return {type, count, base, space, flags, offset};
}

// Starts from a zeroed parameter and sets the Constants member of the union. The values count is
// what weighs on the 64-value limit, one for each.
D3D12_ROOT_PARAMETER1 constants(UINT reg, UINT space, UINT values,
                                D3D12_SHADER_VISIBILITY v = D3D12_SHADER_VISIBILITY_ALL) {
  D3D12_ROOT_PARAMETER1 p{};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  p.Constants = {reg, space, values};
  p.ShaderVisibility = v;
  return p;
}

// Serves CBV, SRV and UAV alike, because all three use the Descriptor member; only the type tells
// them apart. Each costs two root values.
D3D12_ROOT_PARAMETER1 rootView(D3D12_ROOT_PARAMETER_TYPE type, UINT reg, UINT space,
                               D3D12_SHADER_VISIBILITY v = D3D12_SHADER_VISIBILITY_ALL,
                               D3D12_ROOT_DESCRIPTOR_FLAGS flags = D3D12_ROOT_DESCRIPTOR_FLAG_NONE) {
  D3D12_ROOT_PARAMETER1 p{};
  p.ParameterType = type;
  p.Descriptor = {reg, space, flags};
  p.ShaderVisibility = v;
  return p;
}

// Works on its own copy, so the sampler passed in is unchanged. It is needed because sampler()
// fixes the visibility to the pixel stage.
D3D12_STATIC_SAMPLER_DESC withVisibility(D3D12_STATIC_SAMPLER_DESC s, D3D12_SHADER_VISIBILITY v) {
  s.ShaderVisibility = v;
  return s;
}

// Runs accepted and refused descriptions through the serialiser. Register ranges collide when they
// have the same type and space, their registers meet, and some stage sees both: equal visibilities
// meet, and visibility ALL meets every single stage, while VERTEX and PIXEL do not meet. The
// accepted rows guard against a check that is too strict, such as one that ignores type or space.
TEST_F(RootSignatureTest, RootSignature_SerialisationChecksAsTheRuntime) {
  using R = D3D12_DESCRIPTOR_RANGE_TYPE;
  constexpr R SRV = D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UAV = D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
              CBV = D3D12_DESCRIPTOR_RANGE_TYPE_CBV, SMP = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  // Each of the following values starts out valid and is then spoilt, so the expected error text
  // can be traced to one property. Address modes are numbered from 1, which leaves 0 invalid.
  D3D12_STATIC_SAMPLER_DESC badAddress = sampler(0);
  badAddress.AddressV = D3D12_TEXTURE_ADDRESS_MODE(0);
  D3D12_STATIC_SAMPLER_DESC badAnisotropy = sampler(0);
  badAnisotropy.MaxAnisotropy = 17;
  D3D12_STATIC_SAMPLER_DESC badComparison = sampler(0);
  // The filter is changed as well, because the anisotropic filter from sampler() does no
  // comparison; a comparison function is only needed with a comparing filter.
  badComparison.Filter = D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR;
  badComparison.ComparisonFunc = D3D12_COMPARISON_FUNC(0);
  D3D12_ROOT_PARAMETER1 badVisibility = constants(0, 0, 1);
  // The visibilities run from ALL at 0 to MESH at 7, so 8 is the first value past the end.
  badVisibility.ShaderVisibility = D3D12_SHADER_VISIBILITY(8);
  D3D12_ROOT_PARAMETER1 badType = constants(0, 0, 1);
  // Parameter types run from 0 to 4, so 5 is the first unknown one.
  badType.ParameterType = D3D12_ROOT_PARAMETER_TYPE(5);
  const auto vis = [](D3D12_SHADER_VISIBILITY v) { return v; };

  // Boundary rows come in pairs. SRV registers 0 to 3 meet a range at 3 but not one starting at 4.
  // Root values of 60 + 2 + 2 + 1 make 65 and are refused, while 62 + 2 make 64 and pass. Four
  // descriptors from UINT32_MAX - 2 would need register UINT32_MAX + 1. After an unbounded range
  // an appended one has no place to start, but an explicit offset of 0 is allowed.
  const InvalidCase cases[] = {
      {"ranges of one type overlap across tables",
       {{range(SRV, 4, 0)}, {range(SRV, 1, 3)}},
       {},
       {},
       {},
       "overlaps"},
      {"different types share registers",
       {{range(SRV, 4, 0), range(CBV, 4, 0), range(UAV, 4, 0)}},
       {},
       {},
       {},
       nullptr},
      {"different spaces share registers", {{range(SRV, 4, 0, 0), range(SRV, 4, 0, 1)}}, {}, {}, {}, nullptr},
      {"adjacent ranges", {{range(SRV, 4, 0), range(SRV, 2, 4)}}, {}, {}, {}, nullptr},
      {"unbounded range covers every later register",
       {{range(SRV, UINT32_MAX, 2, 0, {}, 0)}, {range(SRV, 1, 900)}},
       {},
       {},
       {},
       "overlaps"},
      {"root constants collide with a CBV range",
       {{range(CBV, 2, 0, 10)}},
       {constants(1, 10, 4)},
       {},
       {},
       "overlaps"},
      {"stages that cannot see both",
       {},
       {rootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 0, 0, vis(D3D12_SHADER_VISIBILITY_VERTEX)),
        rootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 0, 0, vis(D3D12_SHADER_VISIBILITY_PIXEL))},
       {},
       {},
       nullptr},
      {"visibility all collides with one stage",
       {},
       {rootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 0, vis(D3D12_SHADER_VISIBILITY_ALL)),
        rootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 0, vis(D3D12_SHADER_VISIBILITY_PIXEL))},
       {},
       {},
       "overlaps"},
      {"static sampler inside a sampler range",
       {{range(SMP, 4, 0)}},
       {},
       {withVisibility(sampler(2), D3D12_SHADER_VISIBILITY_ALL)},
       {},
       "overlaps"},
      {"table without ranges", {{}}, {}, {}, {}, "without ranges"},
      {"range of 0 descriptors", {{range(SRV, 0, 0)}}, {}, {}, {}, "0 descriptors"},
      {"range past the last register", {{range(SRV, 4, UINT32_MAX - 2)}}, {}, {}, {}, "past the last"},
      {"samplers mixed with views", {{range(SRV, 1, 0), range(SMP, 1, 0)}}, {}, {}, {}, "mixes"},
      {"range appended after an unbounded one",
       {{range(SRV, UINT32_MAX, 0), range(UAV, 1, 0)}},
       {},
       {},
       {},
       "after an unbounded"},
      {"explicit offset after an unbounded one",
       {{range(SRV, UINT32_MAX, 0, 0, {}, 0), range(UAV, 1, 0, 0, {}, 0)}},
       {},
       {},
       {},
       nullptr},
      {"sampler range with data flags",
       {{range(SMP, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC)}},
       {},
       {},
       {},
       "exclude each other"},
      {"two data flags",
       {{range(SRV, 1, 0, 0,
               D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE)}},
       {},
       {},
       {},
       "exclude each other"},
      {"unknown range flags",
       {{range(SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAGS(0x100))}},
       {},
       {},
       {},
       "invalid flags"},
      {"root descriptor with two data flags",
       {},
       {rootView(D3D12_ROOT_PARAMETER_TYPE_UAV, 0, 0, D3D12_SHADER_VISIBILITY_ALL,
                 D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC | D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE)},
       {},
       {},
       "root descriptor flags"},
      {"more than 64 root values",
       {},
       {constants(0, 0, 60), rootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 1, 0),
        rootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 2, 0), constants(3, 0, 1)},
       {},
       {},
       "65 32-bit values"},
      {"exactly 64 root values",
       {},
       {constants(0, 0, 62), rootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 1, 0)},
       {},
       {},
       nullptr},
      {"root constants of 0 values", {}, {constants(0, 0, 0)}, {}, {}, "0 root constants"},
      {"invalid visibility", {}, {badVisibility}, {}, {}, "shader visibility"},
      {"invalid parameter type", {}, {badType}, {}, {}, "invalid type"},
      {"invalid address mode", {}, {}, {badAddress}, {}, "address mode"},
      {"anisotropy above 16", {}, {}, {badAnisotropy}, {}, "MaxAnisotropy"},
      {"comparison filter without a function", {}, {}, {badComparison}, {}, "comparison function"},
      {"unknown root signature flags", {}, {}, {}, D3D12_ROOT_SIGNATURE_FLAGS(0x1000), "flags"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<D3D12_ROOT_PARAMETER1> params;
    // The range pointers lead into the case itself, which outlives the serialise call. An empty
    // inner vector becomes a table with a count of 0, the input for the case without ranges.
    for (const auto& t : c.tables) {
      D3D12_ROOT_PARAMETER1 p{};
      p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      p.DescriptorTable = {UINT(t.size()), t.data()};
      params.push_back(p);
    }
    // Tables come first, so the further parameters are numbered after them.
    params.insert(params.end(), c.extra.begin(), c.extra.end());
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
    desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    // The data pointers are taken only now that params is complete, because push_back and insert
    // may move its elements.
    desc.Desc_1_1 = {UINT(params.size()), params.data(), UINT(c.samplers.size()), c.samplers.data(), c.flags};
    ID3DBlobPtr blob, error;
    const HRESULT hr = D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put());
    // An accepted case must give S_OK and a blob; the refusal checks below do not apply to it.
    if (!c.reason) {
      EXPECT_EQ(hr, S_OK) << (error ? static_cast<const char*>(error->GetBufferPointer()) : "");
      EXPECT_TRUE(blob);
      continue;
    }
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_FALSE(blob);
    // The error blob is read next, so a missing one ends the test, including the cases still to
    // come.
    ASSERT_TRUE(error);
    const char* text = static_cast<const char*>(error->GetBufferPointer());
    // The reported size counts the terminating zero, so callers can use the buffer as a C string.
    EXPECT_EQ(error->GetBufferSize(), std::strlen(text) + 1);
    // Only a part of the text is compared here; the test after this one checks a whole message.
    EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
  }
}

// The SRV range in the first table covers registers 0 to 3 and the second range of the other table
// is at 2, so these two collide. The UAV range before it has register 0 too but another type,
// which makes the expected index [1] show that the right range is named.
TEST_F(RootSignatureTest, RootSignature_OverlapTextNamesBothPlaces) {
  const D3D12_DESCRIPTOR_RANGE1 a[] = {range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0)};
  const D3D12_DESCRIPTOR_RANGE1 b[] = {range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0),
                                       range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 2)};
  // Zero is both the descriptor table type and visibility ALL, so neither field is set below.
  D3D12_ROOT_PARAMETER1 params[2] = {};
  params[0].DescriptorTable = {1, a};
  params[1].DescriptorTable = {2, b};
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
  desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  desc.Desc_1_1 = {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlobPtr blob, error;
  ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put()), E_INVALIDARG);
  EXPECT_STREQ(
      static_cast<const char*>(error->GetBufferPointer()),
      "Shader register range of type SRV (root parameter [0], range [0], visibility All) overlaps with "
      "another one (root parameter [1], range [1], visibility All) in space 0.");
}

// Covers the arguments themselves rather than what a description contains: versions, null pointers
// and counts without arrays.
TEST_F(RootSignatureTest, RootSignature_BadArgumentsAndVersionsAreRefused) {
  const D3D12_ROOT_SIGNATURE_DESC empty{0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlobPtr blob, error;
  // This entry point takes a 1.0 description, so asking it for version 1.1 fails even though the
  // description is valid, as the last call of the test shows.
  EXPECT_EQ(D3D12SerializeRootSignature(&empty, D3D_ROOT_SIGNATURE_VERSION_1_1, blob.put(), error.put()),
            E_INVALIDARG);
  ASSERT_TRUE(error);
  EXPECT_FALSE(blob);
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC v{};
  // One above D3D_ROOT_SIGNATURE_VERSION_1_1, which is 2. The error text has to contain the number
  // that was passed.
  v.Version = D3D_ROOT_SIGNATURE_VERSION(3);
  EXPECT_EQ(D3D12SerializeVersionedRootSignature(&v, blob.put(), error.put()), E_INVALIDARG);
  EXPECT_NE(std::string(static_cast<const char*>(error->GetBufferPointer())).find("version 3"),
            std::string::npos);
  // With both the description and the error pointer null, the call must still return an error code
  // instead of touching either.
  EXPECT_EQ(D3D12SerializeVersionedRootSignature(nullptr, blob.put(), nullptr), E_INVALIDARG);
  // An error blob is optional; a parameter count without an array is refused.
  const D3D12_ROOT_SIGNATURE_DESC noArray{2, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  EXPECT_EQ(D3D12SerializeRootSignature(&noArray, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr),
            E_INVALIDARG);
  // The empty signature is valid.
  EXPECT_EQ(D3D12SerializeRootSignature(&empty, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()), S_OK);
  // The same variable received the version text earlier, so finding it null shows that a
  // successful call leaves no old message behind.
  EXPECT_FALSE(error);
  ASSERT_TRUE(blob);
}

// Takes a blob that is known to work and then alters, shortens or empties it. Creation has to
// refuse each result and leave no object.
TEST_F(RootSignatureTest, RootSignature_CreationRefusesBlobsItDidNotMake) {
  const D3D12_DESCRIPTOR_RANGE ranges[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 0, 1, 0}};
  D3D12_ROOT_PARAMETER param{};
  param.DescriptorTable = {1, ranges};
  const D3D12_ROOT_SIGNATURE_DESC d{1, &param, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlobPtr blob;
  ASSERT_EQ(D3D12SerializeRootSignature(&d, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr), S_OK);
  // A copy, so that bytes can be changed while the good blob stays as the starting point.
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(blob->GetBufferPointer()),
                             static_cast<uint8_t*>(blob->GetBufferPointer()) + blob->GetBufferSize());
  ID3D12RootSignaturePtr rs;
  // All calls through the lambda write to the same rs, which lets the loop check what a failing
  // call leaves in it.
  const auto createFrom = [&](const std::vector<uint8_t>& b, UINT mask = 0) {
    return device->CreateRootSignature(mask, b.data(), b.size(), IID_PPV_ARGS(rs.put()));
  };
  EXPECT_EQ(createFrom(bytes), S_OK);
  // A null output pointer asks only whether creation would succeed; S_FALSE is the positive
  // answer, and no object is returned.
  EXPECT_EQ(device->CreateRootSignature(0, bytes.data(), bytes.size(), ID3D12RootSignature::kIID, nullptr),
            S_FALSE);
  EXPECT_EQ(createFrom(bytes, 2), E_INVALIDARG);  // a node the device does not have
  // Flips a single bit in every fifth byte. A step of 5 moves through all positions within a
  // 32-bit word (0, 5, 10 and 15 are bytes 0, 1, 2 and 3 of their words), so low and high bytes of
  // fields are both hit. Refusal is expected whatever the byte means, even where the changed value
  // would itself be a legal one.
  for (size_t i = 0; i < bytes.size(); i += 5) {
    std::vector<uint8_t> bad = bytes;
    bad[i] ^= 0x10;
    EXPECT_EQ(createFrom(bad), E_INVALIDARG) << "byte " << i;
    EXPECT_FALSE(rs);
  }
  // The contents that remain are unchanged, so the shorter length has to be noticed.
  EXPECT_EQ(createFrom(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)), E_INVALIDARG);
  EXPECT_EQ(createFrom({}), E_INVALIDARG);
  // The size claims 64 bytes, but the null pointer must be refused before anything is read.
  EXPECT_EQ(device->CreateRootSignature(0, nullptr, 64, IID_PPV_ARGS(rs.put())), E_INVALIDARG);
}

}  // namespace
}  // namespace d3d12
