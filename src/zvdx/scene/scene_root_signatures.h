#pragma once
// The root signatures every ray-tracing pass of a scene runs under: the
// global "Scene GRS", its variant with the mesh-light arrays and the local
// "Scene, Geometry LRS" of the hit-group records. The shader library indexes
// the scene heap by these registers, so the range order is fixed. Empty
// (logged) when the layout is refused.
#include <atomic>
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"

namespace zvdx {

class RootSignatureDescWrapper;

// Written while the layouts are built: the heap index of the first texture
// view (347, read by the descriptor-heap code), the views per mesh-light
// geometry (3) and per geometry (27, the hit-group table stride); the last
// two start at those values.
extern std::atomic<int32_t> sceneFixedDescriptorCount;
extern std::atomic<int32_t> meshLightDescriptorsPerGeometry;
extern std::atomic<int32_t> geometryDescriptorsPerGeometry;

// Table 0 (space 0, plus the hair arrays in space 3): 145 bounded ranges
// over 347 views, then the unbounded texture range at t165.
void addSceneTable(RootSignatureDescWrapper& desc);
// Table in space 2: s0, s1, s2, s3, s5, s4, s6 in heap order.
void addSceneSamplerTable(RootSignatureDescWrapper& desc);
// Table in space 1: 27 views per geometry (b0, t1-t10, t19-t26, t11-t18).
void addGeometryTable(RootSignatureDescWrapper& desc);

void createSceneGlobalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device);
void createMeshLightGlobalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device);
void createGeometryLocalRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device);

// Creates `desc` as `name`; a refusal leaves `out` empty and is logged at
// error level with `errorFormat` ("... error %d: %s", "<empty>" when the
// chain has no text). The three creators above end here.
void createLoggedRootSignature(ID3D12RootSignaturePtr& out, RootSignatureDescWrapper& desc,
                               const ID3D12DevicePtr& device, const char16_t* name,
                               D3D12_ROOT_SIGNATURE_FLAGS flags, const char* errorFormat);

// The same three as values, for the hub's pipeline job.
ID3D12RootSignaturePtr createSceneGRS(const ID3D12DevicePtr& device);
ID3D12RootSignaturePtr createSceneGeometryLRS(const ID3D12DevicePtr& device);
ID3D12RootSignaturePtr createSceneMeshLightsGRS(const ID3D12DevicePtr& device);

}  // namespace zvdx
