// The ray-tracing commands of a command list: acceleration-structure builds,
// post-build information, copies, the ray-tracing state object and DispatchRays.
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_raytracing_device.h"
#include "platform/d3d12/d3d12_raytracing_dispatch.h"
#include "platform/d3d12/raytracing/raytracing_status.h"

namespace d3d12 {
namespace {

// Bundles and copy lists fail this test, so the commands below refuse them before recording
// anything.
bool computeCapable(D3D12_COMMAND_LIST_TYPE type) {
  return type == D3D12_COMMAND_LIST_TYPE_DIRECT || type == D3D12_COMMAND_LIST_TYPE_COMPUTE;
}

// Used inside recorded commands, where the application's call has long returned. A failure can
// then only go to the device's validation report, and the commands after it still run.
void reportStatus(Device* device, const char* call, rt::Status status) {
  if (status != rt::Status::Ok) device->reportValidation("%s: %s", call, rt::statusText(status));
}

// A bottom-level build's geometry records, copied when the call is recorded (the
// caller's array may go away), as one array.
struct GeometryCopy {
  std::vector<rt::GeometryDesc> geometries;
};

}  // namespace

// Works in two stages. Recording checks the arguments and copies every host array they point to;
// execution hands the copies to the engine. GPU addresses are kept as plain addresses and go to
// the engine together with a resolver.
void CommandList::BuildRaytracingAccelerationStructure(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT numPostbuildInfoDescs,
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* postbuildInfoDescs) {
  static constexpr const char* kCall = "BuildRaytracingAccelerationStructure";
  if (!checkOpen(kCall)) return;
  if (!computeCapable(m_type)) return invalid("%s: needs a direct or compute command list", kCall);
  if (!desc) return invalid("%s: no description", kCall);
  if (numPostbuildInfoDescs && !postbuildInfoDescs) return invalid("%s: no post-build descriptions", kCall);
  const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in = desc->Inputs;
  // Each enumeration has just the values 0 and 1, so one comparison with the higher one finds
  // unknown values.
  if (in.Type > D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL ||
      in.DescsLayout > D3D12_ELEMENTS_LAYOUT_ARRAY_OF_POINTERS)
    return invalid("%s: unknown structure type or layout", kCall);
  // A zero address passes the modulo test, so a build that names no source structure is not
  // refused here.
  if (desc->DestAccelerationStructureData % D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT ||
      desc->ScratchAccelerationStructureData % D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT ||
      desc->SourceAccelerationStructureData % D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT)
    return invalid("%s: structure and scratch addresses must be 256-byte aligned", kCall);

  rt::BuildDesc build;
  // Copies the bytes as they are, which relies on rt::BuildDesc having the same layout as the
  // D3D12 structure. The geometry and post-build copies below depend on the same match, so a
  // change to any of those types must keep it.
  std::memcpy(&build, desc, sizeof build);
  // Held through a shared pointer because build will store a raw pointer into the vector. Copying
  // the command then shares one array; a vector captured by value would be duplicated and leave
  // that pointer aimed at the old storage.
  auto geometries = std::make_shared<GeometryCopy>();
  // Only bottom-level inputs point to host memory. A top-level build names its instances by GPU
  // address, so its descriptor goes through unchanged.
  if (in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) {
    if (in.NumDescs && !in.pGeometryDescs) return invalid("%s: no geometry descriptions", kCall);
    geometries->geometries.resize(in.NumDescs);
    for (UINT i = 0; i < in.NumDescs; ++i) {
      // Both layouts end up in one contiguous array: either the i-th element itself or the element
      // behind the i-th pointer. Only the pointer layout can yield null here.
      const D3D12_RAYTRACING_GEOMETRY_DESC* g =
          in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY ? &in.pGeometryDescs[i] : in.ppGeometryDescs[i];
      if (!g) return invalid("%s: geometry description %u is null", kCall, i);
      std::memcpy(&geometries->geometries[i], g, sizeof(rt::GeometryDesc));
    }
    // The copy is contiguous whatever layout the caller used. Leaving ArrayOfPointers in place
    // would make the engine read geometry records as pointers.
    build.inputs.descsLayout = rt::ElementsLayout::Array;
    // Taken after the resize and the copying; the vector must not grow from here on, or the
    // pointer would dangle.
    build.inputs.geometryDescs = geometries->geometries.data();
  }
  std::vector<rt::PostbuildInfoDesc> postbuild(numPostbuildInfoDescs);
  if (numPostbuildInfoDescs)
    std::memcpy(postbuild.data(), postbuildInfoDescs, sizeof(rt::PostbuildInfoDesc) * numPostbuildInfoDescs);

  // The body never names geometries, but the capture keeps alive the array that build points into.
  // A closed list can be submitted repeatedly, so the body must leave its captures intact for the
  // next run.
  record([build, geometries, postbuild = std::move(postbuild)](ExecutionContext& c) {
    RaytracingDevice& rtd = c.device->raytracing();
    RaytracingDevice::Resolver resolver(rtd);
    reportStatus(c.device, kCall, rtd.engine().build(build, postbuild, resolver));
  });
}

// Copies the description and the source list, then queries the engine at execution, so the sizes
// reflect builds that ran earlier in queue order. Zero sources are accepted, even with a null
// array.
void CommandList::EmitRaytracingAccelerationStructurePostbuildInfo(
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* desc, UINT numSources,
    const D3D12_GPU_VIRTUAL_ADDRESS* sources) {
  static constexpr const char* kCall = "EmitRaytracingAccelerationStructurePostbuildInfo";
  if (!checkOpen(kCall)) return;
  if (!computeCapable(m_type)) return invalid("%s: needs a direct or compute command list", kCall);
  if (!desc || (numSources && !sources)) return invalid("%s: no description or no sources", kCall);
  if (desc->DestBuffer % rt::kPostbuildInfoAlignment)
    return invalid("%s: the destination must be 8-byte aligned", kCall);
  rt::PostbuildInfoDesc d;
  std::memcpy(&d, desc, sizeof d);
  std::vector<rt::GpuVirtualAddress> list(sources, sources + numSources);
  record([d, list = std::move(list)](ExecutionContext& c) {
    RaytracingDevice& rtd = c.device->raytracing();
    RaytracingDevice::Resolver resolver(rtd);
    reportStatus(c.device, kCall, rtd.engine().emitPostbuildInfo(d, list, resolver));
  });
}

void CommandList::CopyRaytracingAccelerationStructure(
    D3D12_GPU_VIRTUAL_ADDRESS dest, D3D12_GPU_VIRTUAL_ADDRESS source,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) {
  static constexpr const char* kCall = "CopyRaytracingAccelerationStructure";
  if (!checkOpen(kCall)) return;
  if (!computeCapable(m_type)) return invalid("%s: needs a direct or compute command list", kCall);
  if (mode > D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_DESERIALIZE)
    return invalid("%s: unknown copy mode %u", kCall, unsigned(mode));
  // Unlike in a build, zero is refused here, since a copy needs both ends. As for alignment,
  // 0x1100 passes and 0x1180 does not.
  if (!dest || !source || dest % D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT ||
      source % D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT)
    return invalid("%s: both addresses must be set and 256-byte aligned", kCall);
  record([=](ExecutionContext& c) {
    RaytracingDevice& rtd = c.device->raytracing();
    RaytracingDevice::Resolver resolver(rtd);
    // The cast passes the number through, so rt::CopyMode must keep the same values as the D3D12
    // enumeration.
    reportStatus(c.device, kCall, rtd.engine().copy(dest, source, rt::CopyMode(mode), resolver));
  });
}

// Records no command. It only notes the binding on the list, and DispatchRays captures it when it
// is recorded.
void CommandList::SetPipelineState1(ID3D12StateObject* stateObject) {
  static constexpr const char* kCall = "SetPipelineState1";
  if (!checkOpen(kCall)) return;
  if (!computeCapable(m_type)) return invalid("%s: needs a direct or compute command list", kCall);
  if (!stateObject) return invalid("%s: no state object", kCall);
  StateObject* so = StateObject::from(stateObject);
  if (so->contents().type != D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE)
    return invalid("%s: a collection cannot be set", kCall);
  m_stateObject = so;
  // Ties the binding to the current recording, which lets DispatchRays recognise one left from
  // before a Reset. Both members must be set together.
  m_stateObjectRecording = m_recording;
}

// Freezes everything the dispatch depends on at the moment of the call: the description, the bound
// state object and the compute root arguments. Changing the bindings later on the list affects
// only later dispatches.
void CommandList::DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) {
  static constexpr const char* kCall = "DispatchRays";
  if (!checkOpen(kCall)) return;
  if (!computeCapable(m_type)) return invalid("%s: needs a direct or compute command list", kCall);
  if (!desc) return invalid("%s: no description", kCall);
  // Owner comparison: a recording made after a Reset never shares the old one's control block.
  const bool bound = m_stateObject && !m_stateObjectRecording.owner_before(m_recording) &&
                     !m_recording.owner_before(m_stateObjectRecording);
  // When neither pointer orders before the other, both share one control block and the binding
  // belongs to this recording. After a Reset they differ, so the state object has to be set again.
  if (!bound) return invalid("%s: no ray-tracing state object is set", kCall);
  const uint64_t threads = uint64_t(desc->Width) * desc->Height * desc->Depth;
  if (threads > D3D12_RAYTRACING_MAX_RAY_GENERATION_SHADER_THREADS)
    return invalid("%s: %ux%ux%u threads are more than a dispatch may have", kCall, desc->Width, desc->Height,
                   desc->Depth);
  if (desc->RayGenerationShaderRecord.StartAddress % D3D12_RAYTRACING_SHADER_RECORD_BYTE_ALIGNMENT)
    return invalid("%s: the ray-generation record must be 32-byte aligned", kCall);
  // Starts need 64-byte alignment, strides only 32. A table at 0x1040 with stride 96 passes;
  // stride 48 fails, as does a start of 0x1020. An unused table left at zero passes.
  for (const D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE* t :
       {&desc->MissShaderTable, &desc->HitGroupTable, &desc->CallableShaderTable})
    if (t->StartAddress % D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT ||
        t->StrideInBytes % D3D12_RAYTRACING_SHADER_RECORD_BYTE_ALIGNMENT ||
        t->StrideInBytes > D3D12_RAYTRACING_MAX_SHADER_RECORD_STRIDE)
      return invalid("%s: shader tables start 64-byte aligned with strides of 32-byte multiples up to 4096",
                     kCall);
  const D3D12_DISPATCH_RAYS_DESC d = *desc;
  // Copied to a local so that the command captures this object and not the list, whose member may
  // change before execution.
  StateObject* so = m_stateObject;
  std::shared_ptr<const RootArgumentSnapshot> global = m_computeRoot.snapshot();
  // Recorded through recordPredicated, while the builds and copies above use plain record.
  recordPredicated([d, so, global](ExecutionContext& c) { runDispatchRays(*c.device, *so, *global, d); });
}

}  // namespace d3d12
