/*
 * Pins the exact descriptor layout of the scene's root signatures and the contents of its sampler
 * heap. The signature tests call the scene's builders, reach through the interface pointer to the
 * platform object and compare its layout with literal slots, registers and spaces. Building a
 * signature also writes shared counters such as sceneFixedDescriptorCount, and these are checked
 * next to the layout because both must describe the same slots. Refusals are provoked by adding
 * one bad range or table to the same building blocks and passing the result to
 * createLoggedRootSignature. The sampler heap is then compared slot by slot with the samplers that
 * the signature's sampler table expects.
 */
#include "zvdx/scene/scene_root_signatures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/root_signature_desc_wrapper.h"
#include "zvdx/scene/scene_sampler_heap.h"

namespace zvdx {
namespace {

using testing::GpuTest;
// D3D12 marks a range without an upper bound with this count. It must stay out of any running
// offset: 347 + 0xFFFFFFFF wraps to 346 in 32 bits.
constexpr uint32_t kUnbounded = 0xFFFFFFFF;

// The result is a reference, so callers keep rs alive for as long as they read from it.
const D3D12_ROOT_SIGNATURE_DESC1& layoutOf(const ID3D12RootSignaturePtr& rs) {
  return d3d12::RootSignature::from(rs.get())->layout().desc();
}

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. A parameter
// of the wrong type is therefore recorded as a failure, but its DescriptorTable member is still
// read and returned.
const D3D12_ROOT_DESCRIPTOR_TABLE1& tableOf(const ID3D12RootSignaturePtr& rs, UINT parameter) {
  const D3D12_ROOT_PARAMETER1& p = layoutOf(rs).pParameters[parameter];
  EXPECT_EQ(p.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  EXPECT_EQ(p.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
  return p.DescriptorTable;
}

class SceneRootSignaturesTest : public GpuTest {};

TEST_F(SceneRootSignaturesTest, SceneTable_Has146ContiguousRangesOver347FixedSlots) {
  ID3D12RootSignaturePtr rs;
  createSceneGlobalRootSignature(rs, d3dDevice);
  ASSERT_TRUE(rs);
  EXPECT_TRUE(log->lines.empty());
  EXPECT_EQ(d3d12::objectName(rs.get()), u"Scene GRS");
  EXPECT_EQ(layoutOf(rs).Flags, D3D12_ROOT_SIGNATURE_FLAG_NONE);
  EXPECT_EQ(layoutOf(rs).NumParameters, 2u);
  EXPECT_EQ(layoutOf(rs).NumStaticSamplers, 0u);
  // The sum behind 347 is 135 single slots, six arrays of 32 (192), and then 2 + 1 + 1 + 16 = 20
  // more. Adding or removing a fixed range changes this counter and the start of everything placed
  // behind it in the heap.
  EXPECT_EQ(sceneFixedDescriptorCount.load(), 347);

  const D3D12_ROOT_DESCRIPTOR_TABLE1& t = tableOf(rs, 0);
  ASSERT_EQ(t.NumDescriptorRanges, 146u);
  uint32_t offset = 0, bounded = 0, space3 = 0;
  for (UINT i = 0; i < t.NumDescriptorRanges; ++i) {
    const D3D12_DESCRIPTOR_RANGE1& r = t.pDescriptorRanges[i];
    // Compared before the count is added, so it also holds for the unbounded range, which has to
    // start right after the fixed slots at 347.
    EXPECT_EQ(r.OffsetInDescriptorsFromTableStart, offset) << "range " << i;
    // Nothing can be placed behind a range without an end, so it may only be the last one, and its
    // count is left out of both sums.
    if (r.NumDescriptors == kUnbounded) {
      EXPECT_EQ(i, 145u);
      continue;
    }
    offset += r.NumDescriptors;
    bounded += r.NumDescriptors;
    if (r.RegisterSpace == 3) {
      // Raised before the checks, so the first array is expected at register 32 * 0 and the sixth
      // at 32 * 5 = 160.
      ++space3;
      EXPECT_EQ(r.NumDescriptors, 32u);
      EXPECT_EQ(r.BaseShaderRegister, 32u * (space3 - 1));
    } else {
      EXPECT_EQ(r.RegisterSpace, 0u) << "range " << i;
    }
  }
  EXPECT_EQ(bounded, 347u);
  EXPECT_EQ(space3, 6u);

  // Slots whose meaning other code depends on: range index, heap slot, type, register, count.
  const struct {
    // Range index and heap slot agree up to 135. From there on the arrays pull them apart: range
    // 140 starts at 135 + 5 * 32 = 295.
    UINT range, slot;
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    UINT reg, count;
  } slots[] = {
      {0, 0, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 1},
      {24, 24, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 119, 1},
      {42, 42, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 70, 1},
      {43, 43, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 1},
      {44, 44, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1},
      {46, 46, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 4, 1},
      {53, 53, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 14, 1},
      {61, 61, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 44, 1},
      {102, 102, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 72, 1},
      {103, 103, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 73, 1},
      {109, 109, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 99, 1},
      {118, 118, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 128, 1},
      {126, 126, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 136, 1},
      {134, 134, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 144, 1},
      {135, 135, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 0, 32},
      {140, 295, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 160, 32},
      {141, 327, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 50, 2},
      {142, 329, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 116, 1},
      {143, 330, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 148, 1},
      {144, 331, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 149, 16},
      {145, 347, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 165, kUnbounded},
  };
  for (const auto& s : slots) {
    const D3D12_DESCRIPTOR_RANGE1& r = t.pDescriptorRanges[s.range];
    EXPECT_EQ(r.OffsetInDescriptorsFromTableStart, s.slot) << "range " << s.range;
    EXPECT_EQ(r.RangeType, s.type) << "range " << s.range;
    EXPECT_EQ(r.BaseShaderRegister, s.reg) << "range " << s.range;
    EXPECT_EQ(r.NumDescriptors, s.count) << "range " << s.range;
  }

  // No register of space 0 is used twice, whatever the view type.
  std::vector<bool> used(200, false);
  // D3D12 numbers the SRV, UAV and CBV registers separately, so this is stricter than the API
  // asks. The description wrapper refuses such overlaps too, as the refusal test below shows.
  for (UINT i = 0; i < t.NumDescriptorRanges; ++i) {
    const D3D12_DESCRIPTOR_RANGE1& r = t.pDescriptorRanges[i];
    if (r.RegisterSpace != 0) continue;
    // The unbounded range is counted by its first register alone, 165. The highest fixed register
    // is 149 + 16 - 1 = 164, and the size of used has to stay above every register marked here.
    const UINT n = r.NumDescriptors == kUnbounded ? 1 : r.NumDescriptors;
    for (UINT k = 0; k < n; ++k) {
      EXPECT_FALSE(used[r.BaseShaderRegister + k]) << "register " << r.BaseShaderRegister + k;
      used[r.BaseShaderRegister + k] = true;
    }
  }

  // Samplers need a table of their own, since D3D12 does not allow them in one table with other
  // views.
  const D3D12_ROOT_DESCRIPTOR_TABLE1& samplers = tableOf(rs, 1);
  ASSERT_EQ(samplers.NumDescriptorRanges, 7u);
  // Slot order is not register order here: slot 4 feeds register 5 and slot 5 feeds register 4.
  // The sampler heap has to be filled by slot.
  const UINT registers[] = {0, 1, 2, 3, 5, 4, 6};
  for (UINT i = 0; i < 7; ++i) {
    const D3D12_DESCRIPTOR_RANGE1& r = samplers.pDescriptorRanges[i];
    EXPECT_EQ(r.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(r.BaseShaderRegister, registers[i]);
    EXPECT_EQ(r.RegisterSpace, 2u);
    EXPECT_EQ(r.OffsetInDescriptorsFromTableStart, i);
    EXPECT_EQ(r.NumDescriptors, 1u);
  }
}

TEST_F(SceneRootSignaturesTest, MeshLightVariant_AddsThreeUnboundedTablesAndSetsItsCounter) {
  // The counter outlives a single test, so it is zeroed first. Otherwise a value left by an
  // earlier build of the variant would hide what the plain builder does.
  meshLightDescriptorsPerGeometry = 0;
  ID3D12RootSignaturePtr plain;
  createSceneGlobalRootSignature(plain, d3dDevice);
  ASSERT_TRUE(plain);
  EXPECT_EQ(meshLightDescriptorsPerGeometry.load(), 0);  // only the variant sets it

  ID3D12RootSignaturePtr rs;
  createMeshLightGlobalRootSignature(rs, d3dDevice);
  ASSERT_TRUE(rs);
  EXPECT_TRUE(log->lines.empty());
  EXPECT_EQ(d3d12::objectName(rs.get()), u"Scene GRS with Mesh Lights");
  EXPECT_EQ(meshLightDescriptorsPerGeometry.load(), 3);
  // The extra tables are not part of the fixed slots, so the count is the same as for the plain
  // signature.
  EXPECT_EQ(sceneFixedDescriptorCount.load(), 347);
  ASSERT_EQ(layoutOf(rs).NumParameters, 5u);
  EXPECT_EQ(tableOf(rs, 0).NumDescriptorRanges, 146u);
  const struct {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    UINT space;
  } arrays[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 20},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 21},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 22}};
  // Parameters 0 and 1 are the scene and sampler tables. Both SRV arrays start at register 0 and
  // have no end, so only their different spaces keep them apart.
  for (UINT p = 2; p < 5; ++p) {
    const D3D12_ROOT_DESCRIPTOR_TABLE1& t = tableOf(rs, p);
    ASSERT_EQ(t.NumDescriptorRanges, 1u);
    EXPECT_EQ(t.pDescriptorRanges[0].RangeType, arrays[p - 2].type);
    EXPECT_EQ(t.pDescriptorRanges[0].RegisterSpace, arrays[p - 2].space);
    EXPECT_EQ(t.pDescriptorRanges[0].NumDescriptors, kUnbounded);
    EXPECT_EQ(t.pDescriptorRanges[0].BaseShaderRegister, 0u);
    EXPECT_EQ(t.pDescriptorRanges[0].OffsetInDescriptorsFromTableStart, 0u);
  }
}

TEST_F(SceneRootSignaturesTest, GeometryLRS_IsLocalWith27ViewsPerGeometry) {
  ID3D12RootSignaturePtr rs = createSceneGeometryLRS(d3dDevice);
  ASSERT_TRUE(rs);
  EXPECT_EQ(d3d12::objectName(rs.get()), u"Scene, Geometry LRS");
  EXPECT_EQ(layoutOf(rs).Flags, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  // This is the distance in descriptors between the tables of two neighbouring geometries: 1 + 10
  // + 8 + 8 = 27. Code that fills or points to these tables has to step by the same number.
  EXPECT_EQ(geometryDescriptorsPerGeometry.load(), 27);
  ASSERT_EQ(layoutOf(rs).NumParameters, 1u);
  const D3D12_ROOT_DESCRIPTOR_TABLE1& t = tableOf(rs, 0);
  const struct {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    // The last two ranges are not in register order: registers 19 to 26 take slots 11 to 18, and
    // registers 11 to 18 take slots 19 to 26.
    UINT reg, count, offset;
  } ranges[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 0, 1, 0},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 10, 1},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 19, 8, 11},
                {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 11, 8, 19}};
  ASSERT_EQ(t.NumDescriptorRanges, 4u);
  for (UINT i = 0; i < 4; ++i) {
    EXPECT_EQ(t.pDescriptorRanges[i].RangeType, ranges[i].type);
    EXPECT_EQ(t.pDescriptorRanges[i].BaseShaderRegister, ranges[i].reg);
    EXPECT_EQ(t.pDescriptorRanges[i].NumDescriptors, ranges[i].count);
    EXPECT_EQ(t.pDescriptorRanges[i].OffsetInDescriptorsFromTableStart, ranges[i].offset);
    // A local signature must not reuse registers of the global one it is combined with. Space 1 is
    // not used by the scene table (spaces 0 and 3) or the samplers (space 2).
    EXPECT_EQ(t.pDescriptorRanges[i].RegisterSpace, 1u);
  }
}

TEST_F(SceneRootSignaturesTest, RefusedLayouts_LeaveNoSignatureAndLogTheVariantsError) {
  const struct {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*build)(RootSignatureDescWrapper&);
    const char* format;
    const char* expected;
  } cases[] = {
      {"a range behind the unbounded texture range",
       [](RootSignatureDescWrapper& w) {
         addSceneTable(w);
         // The new range gets index 146, behind the unbounded range 145 of table 0, which gives
         // the "145 in 0" of the message.
         w.tables[0]->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 180);
       },
       "Scene GRS error %d: %s",
       "Scene GRS error -2: Root signature cannot be created because only the last range can have infinite "
       "size (145 in 0)!\n"},
      {"a second table in the sampler space",
       [](RootSignatureDescWrapper& w) {
         addSceneTable(w);
         addSceneSamplerTable(w);
         w.addDescriptorTable(20)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, kUnbounded, 0);
         // Table 3 asks for space 2, which the sampler table, number 1, already holds. It is
         // refused although one holds samplers and the other SRVs.
         w.addDescriptorTable(2)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kUnbounded, 0);
       },
       "Mesh light scene GRS error %d: %s",
       "Mesh light scene GRS error -1: Root signature cannot be created because some descriptor tables (1 "
       "and "
       "3) share the same register space !\n"},
      {"a geometry view on a register already taken",
       [](RootSignatureDescWrapper& w) {
         addGeometryTable(w);
         // Register 5 lies in range 1, which covers registers 1 to 10, and the new range is number
         // 4. The view types differ, but the wrapper compares register numbers alone.
         w.tables[0]->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 5);
       },
       "Geometry LRS error %d: %s",
       "Geometry LRS error -3: Root signature cannot be created because some register ranges overlap (1 and "
       "4 "
       "in 0) !\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the single-error check would count the messages of the cases before.
    log->lines.clear();
    RootSignatureDescWrapper desc;
    c.build(desc);
    ID3D12RootSignaturePtr rs;
    createLoggedRootSignature(rs, desc, d3dDevice, u"Refused", D3D12_ROOT_SIGNATURE_FLAG_NONE, c.format);
    EXPECT_FALSE(rs);
    ASSERT_EQ(log->at(kLogError).size(), 1u);
    EXPECT_EQ(log->at(kLogError)[0], c.expected);
  }
}

TEST_F(SceneRootSignaturesTest, SpaceThreeArraysDoNotCollideWithSpaceZeroRegisters) {
  // u2 and u3 of space 0 lie inside u0-u31 of space 3; the device accepts it.
  RootSignatureDescWrapper desc;
  addSceneTable(desc);
  ID3D12RootSignaturePtr rs;
  // The format has to take an integer and a string in this order, because a refusal passes the
  // error code and its text.
  createLoggedRootSignature(rs, desc, d3dDevice, u"t", D3D12_ROOT_SIGNATURE_FLAG_NONE, "x %d %s");
  EXPECT_TRUE(rs);
  EXPECT_EQ(validationMessages(), 0u);
}

class SceneSamplerHeapTest : public GpuTest {};

TEST_F(SceneSamplerHeapTest, SamplerHeap_HoldsTheSevenSamplersInSlotOrder) {
  ID3D12DescriptorHeapPtr heap;
  ASSERT_TRUE(createSceneSamplerHeap(heap, *device));
  ASSERT_TRUE(heap);
  EXPECT_EQ(d3d12::objectName(heap.get()), u"Sampler Heap");
  const D3D12_DESCRIPTOR_HEAP_DESC desc = heap->GetDesc();
  EXPECT_EQ(desc.Type, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  EXPECT_EQ(desc.NumDescriptors, 7u);
  EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  // The heap has to belong to the same GPU node as the device that binds it.
  EXPECT_EQ(desc.NodeMask, device->nodeMask);

  constexpr auto W = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  constexpr auto C = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  const struct {
    D3D12_FILTER filter;
    D3D12_TEXTURE_ADDRESS_MODE u, v, w;
    UINT anisotropy;
  } expected[] = {
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, W, W, W, 1},
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, C, W, W, 1},
      {D3D12_FILTER_MIN_MAG_MIP_POINT, C, C, C, 1},
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, C, C, C, 1},
      {D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, W, W, W, 1},
      {D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, W, W, W, 1},
      {D3D12_FILTER_ANISOTROPIC, W, W, W, 16},
  };
  // A sampler cannot be read back through the D3D12 interface, so the check goes to the platform
  // heap's own descriptor records.
  d3d12::DescriptorHeap* records = d3d12::DescriptorHeap::from(heap.get());
  // Slots 4 and 5 hold equal samplers, so the exchanged registers 5 and 4 of the sampler table
  // filter alike. Changing one of the two slots would make that exchange matter.
  for (UINT i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const d3d12::Descriptor& d = *records->at(i);
    ASSERT_EQ(d.kind, d3d12::DescriptorKind::Sampler);
    EXPECT_EQ(d.sampler.Filter, expected[i].filter);
    EXPECT_EQ(d.sampler.AddressU, expected[i].u);
    EXPECT_EQ(d.sampler.AddressV, expected[i].v);
    EXPECT_EQ(d.sampler.AddressW, expected[i].w);
    EXPECT_EQ(d.sampler.MaxAnisotropy, expected[i].anisotropy);
    EXPECT_EQ(d.sampler.MipLODBias, 0.0f);
    EXPECT_EQ(d.sampler.ComparisonFunc, D3D12_COMPARISON_FUNC_ALWAYS);
    for (float c : d.sampler.BorderColor) EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(d.sampler.MinLOD, 0.0f);
    EXPECT_EQ(d.sampler.MaxLOD, FLT_MAX);
  }
}

TEST_F(SceneSamplerHeapTest, FailedHeapCreation_IsReportedAndEmptiesTheOldHeap) {
  ID3D12DescriptorHeapPtr heap;
  ASSERT_TRUE(createSceneSamplerHeap(heap, *device));
  // The first creation has to succeed so that heap is not null at this point. Only then does the
  // null check below prove that a failure drops the old heap instead of leaving it in use.
  d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  EXPECT_FALSE(createSceneSamplerHeap(heap, *device));
  EXPECT_FALSE(heap);
  ASSERT_FALSE(log->at(kLogError).empty());
  EXPECT_NE(log->at(kLogError)[0].find("zvdx::createDescriptorHeap"), std::string::npos)
      << log->at(kLogError)[0];
}

}  // namespace
}  // namespace zvdx
