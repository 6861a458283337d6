#include "zvdx/scene/scene_root_signatures.h"

#include <iterator>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/root_signature_desc_wrapper.h"

namespace zvdx {

std::atomic<int32_t> sceneFixedDescriptorCount{0};
// The geometry counts start at what their layouts write, so that hit-group
// strides are right before the hub has built the signatures.
std::atomic<int32_t> meshLightDescriptorsPerGeometry{3};
std::atomic<int32_t> geometryDescriptorsPerGeometry{27};

namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFF;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE S = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE U = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
constexpr D3D12_DESCRIPTOR_RANGE_TYPE C = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;

struct Range {
  D3D12_DESCRIPTOR_RANGE_TYPE type;
  uint16_t reg;
  uint16_t count;
};

// Heap order of the fixed views of table 0 (the hair arrays of space 3 are
// appended separately at their place).
constexpr Range kSceneRangesBeforeHair[] = {
    // 0-24: current frame-slot outputs
    {U, 2, 1},
    {U, 42, 1},
    {U, 26, 1},
    {U, 112, 1},
    {U, 79, 1},
    {U, 114, 1},
    {U, 27, 1},
    {U, 28, 1},
    {U, 29, 1},
    {U, 30, 1},
    {U, 113, 1},
    {U, 31, 1},
    {U, 110, 1},
    {U, 32, 1},
    {U, 33, 1},
    {U, 81, 1},
    {U, 82, 1},
    {U, 83, 1},
    {U, 84, 1},
    {U, 85, 1},
    {U, 86, 1},
    {U, 87, 1},
    {U, 88, 1},
    {U, 89, 1},
    {U, 119, 1},
    // 25-41: previous frame-slot outputs
    {S, 107, 1},
    {S, 108, 1},
    {S, 109, 1},
    {S, 52, 1},
    {S, 53, 1},
    {S, 71, 1},
    {S, 90, 1},
    {S, 91, 1},
    {S, 92, 1},
    {S, 93, 1},
    {S, 94, 1},
    {S, 95, 1},
    {S, 96, 1},
    {S, 97, 1},
    {S, 98, 1},
    {S, 80, 1},
    {S, 115, 1},
    // 42-45: bake target, top-level structure, an always-null structure slot, scratch A
    {U, 70, 1},
    {S, 0, 1},
    {S, 1, 1},
    {U, 3, 1},
    // 46-53: constant blocks
    {C, 4, 1},
    {C, 5, 1},
    {C, 6, 1},
    {C, 7, 1},
    {C, 48, 1},
    {C, 46, 1},
    {C, 8, 1},
    {C, 14, 1},
    // 54-56: pick hits, pick ids, collision results
    {U, 15, 1},
    {U, 47, 1},
    {U, 49, 1},
    // 57-72: scene records, among them lights, instances, materials and shading-graph data
    {S, 111, 1},
    {S, 16, 1},
    {S, 17, 1},
    {S, 43, 1},
    {U, 44, 1},
    {S, 45, 1},
    {S, 18, 1},
    {U, 19, 1},
    {S, 20, 1},
    {S, 145, 1},
    {S, 21, 1},
    {S, 22, 1},
    {S, 23, 1},
    {S, 24, 1},
    {S, 25, 1},
    {S, 147, 1},
    // 73-77: two buffers of 1024-byte records, the light cache and its counter
    {U, 34, 1},
    {U, 35, 1},
    {U, 36, 1},
    {U, 37, 1},
    {U, 38, 1},
    // 78-91: the colour look-up table, then read-only data buffers
    {S, 39, 1},
    {S, 40, 1},
    {S, 41, 1},
    {S, 118, 1},
    {S, 126, 1},
    {S, 120, 1},
    {S, 121, 1},
    {S, 122, 1},
    {S, 123, 1},
    {S, 124, 1},
    {S, 125, 1},
    {S, 12, 1},
    {S, 13, 1},
    {S, 146, 1},
    // 92-102: work buffers, among them the bake counters, scratch B and the sample counters
    {U, 54, 1},
    {U, 61, 1},
    {U, 62, 1},
    {U, 63, 1},
    {U, 64, 1},
    {U, 65, 1},
    {U, 66, 1},
    {U, 69, 1},
    {U, 67, 1},
    {U, 68, 1},
    {U, 72, 1},
    // 103-108: light resampling and the light texture
    {C, 73, 1},
    {S, 74, 1},
    {U, 75, 1},
    {U, 76, 1},
    {U, 77, 1},
    {S, 78, 1},
    // 109-116: min-mip buffer and clouds
    {U, 99, 1},
    {S, 100, 1},
    {S, 101, 1},
    {S, 102, 1},
    {S, 103, 1},
    {S, 104, 1},
    {S, 105, 1},
    {S, 106, 1},
    // 117-125: displacement
    {C, 127, 1},
    {S, 128, 1},
    {S, 129, 1},
    {S, 130, 1},
    {S, 131, 1},
    {U, 132, 1},
    {U, 133, 1},
    {U, 134, 1},
    {U, 135, 1},
    // 126-134: hair generation
    {C, 136, 1},
    {S, 137, 1},
    {S, 138, 1},
    {S, 139, 1},
    {S, 140, 1},
    {S, 141, 1},
    {S, 142, 1},
    {U, 143, 1},
    {U, 144, 1},
};

// 327-346: importance maps, per-pixel bytes, multimatte buffers.
constexpr Range kSceneRangesAfterHair[] = {{U, 50, 2}, {U, 116, 1}, {U, 148, 1}, {U, 149, 16}};

constexpr uint32_t kHairSpace = 3;
constexpr uint32_t kHairArrays = 6;
constexpr uint32_t kHairArraySize = 32;

void appendRanges(RootSignatureDescWrapper::DescriptorTable& table, const Range* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i) table.addRange(ranges[i].type, ranges[i].count, ranges[i].reg);
}

void logRefusal(const RootSignatureDescWrapper& desc, const char* format) {
  const ZUtils::ErrorRecord* record = desc.lastError.record();
  const char* message = record && record->message[0] ? record->message : "<empty>";
  logError(&logHandler, format, desc.lastError.code(), message);
}

}  // namespace

void createLoggedRootSignature(ID3D12RootSignaturePtr& out, RootSignatureDescWrapper& desc,
                               const ID3D12DevicePtr& device, const char16_t* name,
                               D3D12_ROOT_SIGNATURE_FLAGS flags, const char* errorFormat) {
  out.reset();
  desc.createRootSignature(out, device, name, flags);
  if (!out) logRefusal(desc, errorFormat);
}

void addSceneTable(RootSignatureDescWrapper& desc) {
  RootSignatureDescWrapper::DescriptorTable& table = *desc.addDescriptorTable(0);
  appendRanges(table, kSceneRangesBeforeHair, std::size(kSceneRangesBeforeHair));
  // The strand arrays sit in their own space inside table 0; the wrapper's
  // shared-space check compares table spaces only.
  for (uint32_t a = 0; a < kHairArrays; ++a) {
    table.ranges.append({U, kHairArraySize, a * kHairArraySize, kHairSpace, table.nextOffset});
    table.nextOffset += kHairArraySize;
  }
  appendRanges(table, kSceneRangesAfterHair, std::size(kSceneRangesAfterHair));
  sceneFixedDescriptorCount.store(int32_t(table.nextOffset), std::memory_order_relaxed);
  table.addRange(S, kUnbounded, 165);
}

void addSceneSamplerTable(RootSignatureDescWrapper& desc) {
  RootSignatureDescWrapper::DescriptorTable& table = *desc.addDescriptorTable(2);
  for (uint32_t reg : {0u, 1u, 2u, 3u, 5u, 4u, 6u})
    table.addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, reg);
}

void addGeometryTable(RootSignatureDescWrapper& desc) {
  RootSignatureDescWrapper::DescriptorTable& table = *desc.addDescriptorTable(1);
  table.addRange(C, 1, 0);
  table.addRange(S, 10, 1);
  table.addRange(S, 8, 19);
  table.addRange(S, 8, 11);
  geometryDescriptorsPerGeometry.store(int32_t(table.nextOffset), std::memory_order_relaxed);
}

void createSceneGlobalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device) {
  RootSignatureDescWrapper desc;
  addSceneTable(desc);
  addSceneSamplerTable(desc);
  createLoggedRootSignature(out, desc, device, u"Scene GRS", D3D12_ROOT_SIGNATURE_FLAG_NONE,
                            "Scene GRS error %d: %s");
}

void createMeshLightGlobalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device) {
  RootSignatureDescWrapper desc;
  addSceneTable(desc);
  addSceneSamplerTable(desc);
  desc.addDescriptorTable(20)->addRange(C, kUnbounded, 0);
  desc.addDescriptorTable(21)->addRange(S, kUnbounded, 0);
  desc.addDescriptorTable(22)->addRange(S, kUnbounded, 0);
  meshLightDescriptorsPerGeometry.store(3, std::memory_order_relaxed);  // one per mesh-light table
  createLoggedRootSignature(out, desc, device, u"Scene GRS with Mesh Lights", D3D12_ROOT_SIGNATURE_FLAG_NONE,
                            "Mesh light scene GRS error %d: %s");
}

void createGeometryLocalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device) {
  RootSignatureDescWrapper desc;
  addGeometryTable(desc);
  createLoggedRootSignature(out, desc, device, u"Scene, Geometry LRS",
                            D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE, "Geometry LRS error %d: %s");
}

ID3D12RootSignaturePtr createSceneGRS(const ID3D12DevicePtr& device) {
  ID3D12RootSignaturePtr out;
  createSceneGlobalRootSignature(out, device);
  return out;
}

ID3D12RootSignaturePtr createSceneGeometryLRS(const ID3D12DevicePtr& device) {
  ID3D12RootSignaturePtr out;
  createGeometryLocalRootSignature(out, device);
  return out;
}

ID3D12RootSignaturePtr createSceneMeshLightsGRS(const ID3D12DevicePtr& device) {
  ID3D12RootSignaturePtr out;
  createMeshLightGlobalRootSignature(out, device);
  return out;
}

}  // namespace zvdx
