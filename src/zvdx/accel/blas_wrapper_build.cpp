// Recording the builds, updates and compacting copies of a BLAS on every
// device.
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {
namespace {

// Records the D3D12 raytracing commands that turn the geometries in buildOrder into one
// bottom-level structure per device. A build goes device by device: it describes each geometry
// through GPU addresses from channelAddress, sizes and if need be shrinks or empties the build,
// allocates scratch and result memory, then records the command. The channels must therefore be
// packed, or own their buffers, before a build is scheduled. Compaction is a second step on a
// structure built with allowCompaction, and swaps pd.structure for a smaller copy. Buffers that
// recorded commands still refer to are handed to the caller's tmp table.
constexpr int kLongLived = 0;   // "Forever"
// Used for scratch memory, transform records and a result that is to be replaced by its compacted
// copy; a result that stays uses kLongLived.
constexpr int kShortLived = 2;  // "Temp0"
// Bytes of one 3x4 float matrix: 12 floats of 4 bytes.
constexpr int kTransformRecord = 48;

// Category of each of the 30 channel kinds.
constexpr int kCategoryOfKind[BLASGeometry::kChannelKinds] = {
    0, 0, 2, 1, 0, 3, 4, 5, 7, 8, 9, 10, 12, 6, 6, 6, 6, 6, 6, 6, 6, 13, 14, 15, 16, 17, 18, 19, 20, 21};

// The steady clock does not jump when the system time is set, so differences between two calls are
// usable as durations.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool isIdentity(const ZUtils::Transform& t) { return t == ZUtils::Transform(); }

}  // namespace

// Gives -1 for a kind outside 0 to 29, so a caller must check the result before using it as an
// index.
int BLASWrapper::categoryOfKind(int kind) {
  return kind >= 0 && kind < BLASGeometry::kChannelKinds ? kCategoryOfKind[kind] : -1;
}

// A device's own buffer wins over the packed one, so hair boxes and subdivided geometry are found
// without being packed. The result 0 is what scheduleBuildBLAS tests to detect missing input.
D3D12_GPU_VIRTUAL_ADDRESS BLASWrapper::channelAddress(const BLASGeometry& g, int kind, int device) const {
  if (kind < 0 || kind >= BLASGeometry::kChannelKinds || device < 0 || device >= perDevice.count) return 0;
  const ZUtils::Table<ID3D12ResourcePtr>& own = g.deviceBuffers[kind];
  if (device < own.count && own[device]) return own[device]->GetGPUVirtualAddress();
  const BLASGeometry::Channel& c = g.channels[kind];
  // Several kinds can share a category: vertices and triangles both lie in category 0 and differ
  // only in c.offset, so the base address alone does not identify a channel.
  ID3D12Resource* packed = perDevice[device].categoryBuffers[kCategoryOfKind[kind]];
  return packed && c.offset >= 0 ? packed->GetGPUVirtualAddress() + uint64_t(c.offset) : 0;
}

// Drops only the acceleration structures. Geometries and packed category buffers stay, so a later
// full build can start from them.
void BLASWrapper::releaseStructures() {
  for (PerDevice& pd : perDevice) {
    pd.built = false;
    pd.structure.reset();
  }
}

bool BLASWrapper::scheduleBuildBLAS(BuildType type, ZUtils::ThreadManager* /*threads*/,
                                    TableOfTmpResources& tmp, ScheduleTimes& times, bool allowCompaction) {
  // An update of a structure that is to be compacted is a full build.
  if (type == kUpdateInPlace && allowCompaction) type = kFullBuild;
  // One geometry with a transform is enough to give every geometry a record slot, which keeps the
  // slot number equal to the index in buildOrder.
  bool transformsNeeded = false;
  for (const BLASGeometry* g : buildOrder) transformsNeeded |= !isIdentity(g->transform);
  const int32_t geometryCount = buildOrder.count;
  const BLASGeometry* first = geometryCount ? buildOrder[0] : nullptr;
  // The two outcomes differ: failed makes the function return false, while empty means a structure
  // was recorded without geometry and only marks this object invalid. A failing device is skipped
  // and the others are still recorded.
  bool failed = false, empty = false;

  // The devices are recorded one after the other on this thread; the times
  // are therefore sums over devices.
  for (int32_t d = 0; d < perDevice.count; ++d) {
    PerDevice& pd = perDevice[d];
    Device* device = pd.device;
    if (!device || !device->directWrapper) {
      failed = true;
      continue;
    }
    ID3D12Device5Ptr device5 = device->device.as<ID3D12Device5>();
    ID3D12GraphicsCommandList4Ptr list = device->directWrapper->commandList.as<ID3D12GraphicsCommandList4>();
    if (!device5 || !list) {
      failed = true;
      continue;
    }
    int64_t bufferNs = 0;
    std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> descs(static_cast<size_t>(geometryCount));
    D3D12_GPU_VIRTUAL_ADDRESS transformAddress = 0;
    float* transformRecords = nullptr;
    GpuResourceRef transformBuffer;
    if (transformsNeeded) {
      const uint64_t size = uint64_t(kTransformRecord) * uint64_t(geometryCount);
      device->uploadMemory.newBufferResource(transformBuffer, kShortLived, size, nullptr,
                                             D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                                             name, " - geom transforms");
      if (!transformBuffer.resource()) {
        logError(&logHandler, "ERROR: Failed to allocate BLAS transform buffer of size %lld",
                 (long long)size);
        failed = true;
        continue;
      }
      // The GPU reads the records when the command list executes, not when the build is recorded,
      // so the buffer has to outlive this function.
      tmp.add(transformBuffer, false);
      transformAddress = transformBuffer.resource()->GetGPUVirtualAddress();
      // An empty read range tells the driver that the CPU will only write through this mapping.
      const D3D12_RANGE nothingRead{0, 0};
      const HRESULT hr =
          transformBuffer.resource()->Map(0, &nothingRead, reinterpret_cast<void**>(&transformRecords));
      if (FAILED(hr)) {
        reportHResult(nullptr, hr, "zvdx::BLASWrapper::scheduleBuildBLAS::ScheduleBLAS_MT::threadProc",
                      __LINE__);
        transformRecords = nullptr;
      }
    }

    // A single geometry without its input address sets this, and the whole structure is then built
    // empty on this device, not just without that geometry.
    bool incomplete = false;
    for (int32_t i = 0; i < geometryCount; ++i) {
      const BLASGeometry& g = *buildOrder[i];
      D3D12_RAYTRACING_GEOMETRY_DESC& desc = descs[size_t(i)];
      // Zero is also a meaningful value here: Transform3x4 stays 0, which D3D12 takes as no
      // transform, unless the records are needed.
      std::memset(&desc, 0, sizeof desc);
      // The any-hit shader runs at most once per primitive and ray. The geometry is not flagged
      // opaque, so any-hit shaders are still called.
      desc.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;
      if (g.hairSegmentBoxes > 0) {
        desc.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
        desc.AABBs.AABBCount = uint64_t(g.hairSegmentBoxes);
        desc.AABBs.AABBs.StrideInBytes = sizeof(D3D12_RAYTRACING_AABB);
        desc.AABBs.AABBs.StartAddress = channelAddress(g, BLASGeometry::kHairSegmentBoxes, d);
        // The boxes stay with the geometry: a later rebuild needs them, and
        // a build from address 0 would read no boxes at all.
        if (!desc.AABBs.AABBs.StartAddress) incomplete = true;
        continue;
      }
      desc.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
      D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t = desc.Triangles;
      if (transformsNeeded) {
        t.Transform3x4 = transformAddress + uint64_t(kTransformRecord) * uint64_t(i);
        if (transformRecords) {
          // The matrix is stored by column and D3D12 wants three rows of four floats, so the
          // indices are swapped and the offset becomes the fourth column. Geometry 2 starts at
          // float 24, which is byte 96 and matches the address computed above.
          float* row = transformRecords + 12 * i;
          for (int r = 0; r < 3; ++r) {
            row[4 * r + 0] = g.transform.m.c[0][r];
            row[4 * r + 1] = g.transform.m.c[1][r];
            row[4 * r + 2] = g.transform.m.c[2][r];
            row[4 * r + 3] = g.transform.offset[r];
          }
        }
      }
      t.IndexFormat = DXGI_FORMAT_R32_UINT;
      t.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
      const int64_t T = g.triangleCount;
      const int32_t code = g.tessellationCode;
      int indexKind = BLASGeometry::kTriangles, vertexKind = BLASGeometry::kVertices;
      if (code == 0) {
        t.IndexCount = UINT(3 * T);
        t.VertexCount = UINT(g.vertexCount);
        t.VertexBuffer.StrideInBytes = g.vertexStride;
      } else {
        indexKind = BLASGeometry::kSubdividedIndices;
        vertexKind = BLASGeometry::kSubdividedVertices;
        if (code == -9999) {
          t.IndexCount = UINT(3 * g.tessellatedTriangles);
          t.VertexCount = UINT(g.tessellatedVertices);
          t.VertexBuffer.StrideInBytes = 16;
        } else if (code < 0) {
          // Each input triangle is split into L x L triangles with its own (L + 1)(L + 2) / 2
          // vertices, none shared with its neighbours. With code -3 and 10 triangles that is 270
          // indices and 100 vertices.
          const int64_t L = -int64_t(code);
          t.IndexCount = UINT(3 * L * L * T);
          t.VertexCount = UINT(T * (L + 1) * (L + 2) / 2);
          t.VertexBuffer.StrideInBytes = 16;
        } else {
          // Each level halves the edges, so level 2 gives s = 4: 16 triangles, or 48 indices, and
          // 15 vertices per input triangle. The counts must match what the subdivided buffers
          // hold.
          const int64_t s = int64_t(1) << code;
          t.IndexCount = UINT(3 * s * s * T);
          t.VertexCount = UINT(T * (s + 1) * (s + 2) / 2);
          // A geometry with UV sets subdivides into six-float vertices.
          t.VertexBuffer.StrideInBytes = first && first->constants[BLASGeometry::kPrimaryUVSetsWord] ? 24 : 16;
        }
      }
      t.IndexBuffer = channelAddress(g, indexKind, d);
      t.VertexBuffer.StartAddress = channelAddress(g, vertexKind, d);
      if (!t.IndexBuffer || !t.VertexBuffer.StartAddress) incomplete = true;
    }
    if (transformRecords) transformBuffer.resource()->Unmap(0, nullptr);

    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    inputs.NumDescs = UINT(geometryCount);
    inputs.pGeometryDescs = descs.empty() ? nullptr : descs.data();
    // A static structure is built for trace: its better tree costs the load once and
    // saves on every ray. One that is updated in place keeps a tree it can refit.
    uint32_t flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    // Compaction takes precedence over updating. The deformable case assigns the flags instead of
    // adding to them, so it also drops the preference for fast trace.
    if (allowCompaction)
      flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION;
    else if (first && first->constants[BLASGeometry::kDeformationCountWord] > 0)
      flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
    if (type == kUpdateInPlace) flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
    inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(flags);
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);

    bool emptyBuild = incomplete;
    const uint64_t need = info.ScratchDataSizeInBytes + info.ResultDataMaxSizeInBytes;
    // The memory budget is queried only for a build that needs at least a quarter of
    // device->memory, or when budgetCheck is set. With 8 GiB that means from 2 GiB of scratch and
    // result together.
    if (!emptyBuild && (need >= device->memory / 4 || device->defaultMemory.budgetCheck) && device->adapter) {
      DXGI_QUERY_VIDEO_MEMORY_INFO memory{};
      device->adapter->QueryVideoMemoryInfo(device->nodeIndex, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &memory);
      // Captures info by reference, so the second call below judges the sizes queried again with
      // the memory-saving flag. The budget figures are not queried again.
      auto fits = [&] {
        return memory.Budget >=
               memory.CurrentUsage + info.ScratchDataSizeInBytes + info.ResultDataMaxSizeInBytes;
      };
      if (!fits()) {
        inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
            inputs.Flags | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_MINIMIZE_MEMORY);
        device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
        if (!fits()) {
          constexpr double kMiB = 1.0 / 1048576.0;
          const double s = double(info.ScratchDataSizeInBytes), r = double(info.ResultDataMaxSizeInBytes);
          const double used = double(memory.CurrentUsage), budget = double(memory.Budget);
          logError(
              &logHandler,
              "Insufficient memory to build BLAS for '%s' ! Need additional %.0f MBs. Scratch buffer : %.0f "
              "MBs, result buffer : %.0f MBs. Budget left : %.0f MBs.",
              name.ptr() ? name.ptr() : "", (used + s + r - budget) * kMiB, s * kMiB, r * kMiB,
              (budget - used) * kMiB);
          emptyBuild = true;
        }
      }
    }
    if (emptyBuild) {
      // An input without geometry is legal in D3D12 and gives a structure that no ray hits, so its
      // address can still be used. The sizes must be queried again because they depend on the
      // inputs.
      inputs.NumDescs = 0;
      inputs.pGeometryDescs = nullptr;
      device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
      empty = true;
    }

    // The minimum keeps the allocation from having size 0, which D3D12 rejects for a buffer.
    const uint64_t scratchSize = info.ScratchDataSizeInBytes < 8 ? 8 : info.ScratchDataSizeInBytes;
    GpuResourceRef scratch;
    uint64_t ns = 0;
    device->defaultMemory.newBufferResource(scratch, kShortLived, scratchSize, &ns,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_COMMON, name, " - Scratch");
    bufferNs += int64_t(ns);
    if (!scratch.resource()) {
      logError(&logHandler, "ERROR: Failed to allocate BLAS scratch buffer of size %lld",
               (long long)scratchSize);
      failed = true;
      continue;
    }
    tmp.add(scratch, false);

    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.Inputs = inputs;
    build.ScratchAccelerationStructureData = scratch.resource()->GetGPUVirtualAddress();
    // The refit uses the same address as source and destination, which D3D12 allows for updates,
    // so addresses of this structure held elsewhere stay valid. Without an existing structure the
    // branch below makes a new one.
    if (type == kUpdateInPlace && pd.structure.resource()) {
      build.DestAccelerationStructureData = pd.structure.resource()->GetGPUVirtualAddress();
      build.SourceAccelerationStructureData = build.DestAccelerationStructureData;
    } else {
      if (type == kUpdateInPlace) {
        // Nothing to update: build it anew.
        build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
            build.Inputs.Flags & ~D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE);
      }
      GpuResourceRef result;
      ns = 0;
      device->defaultMemory.newBufferResource(
          result, allowCompaction ? kShortLived : kLongLived, info.ResultDataMaxSizeInBytes, &ns,
          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
          name, " - BLAS");
      bufferNs += int64_t(ns);
      if (!result.resource()) {
        logError(&logHandler, "ERROR: Failed to allocate BLAS buffer of size %lld",
                 (long long)info.ResultDataMaxSizeInBytes);
        failed = true;
        continue;
      }
      tmp.add(result, false);
      pd.structure = result;
      build.DestAccelerationStructureData = result.resource()->GetGPUVirtualAddress();
    }
    pd.built = true;
    // Measures the CPU time of recording the command, not the GPU's build time.
    const int64_t start = nowNs();
    list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
    times.recordNanoseconds += nowNs() - start;
    times.bufferNanoseconds += bufferNs;
  }
  // One failed or empty device marks the structure invalid for all devices, although others may
  // have recorded a complete build.
  invalid = failed || empty;
  return !failed;
}

// Expects a structure built with allowCompaction, and a compactedSize that is at least what the
// GPU reports for it after the build. On any failure it returns false and leaves pd.structure as
// it was.
bool BLASWrapper::compact(int device, uint64_t compactedSize, TableOfTmpResources& tmp) {
  if (device < 0 || device >= perDevice.count) return false;
  PerDevice& pd = perDevice[device];
  if (!pd.device || !pd.device->directWrapper || !pd.structure.resource()) return false;
  ID3D12GraphicsCommandList4Ptr list = pd.device->directWrapper->commandList.as<ID3D12GraphicsCommandList4>();
  if (!list) return false;
  GpuResourceRef compacted;
  pd.device->defaultMemory.newBufferResource(
      compacted, kLongLived, compactedSize, nullptr, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
      D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, name, " - BLAS Compacted");
  if (!compacted.resource()) return false;
  list->CopyRaytracingAccelerationStructure(compacted.resource()->GetGPUVirtualAddress(),
                                            pd.structure.resource()->GetGPUVirtualAddress(),
                                            D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT);
  // The recorded copy still reads the old structure when the list executes, so it is handed to tmp
  // before pd.structure lets go of it. The compacted copy has a new address, so anything that
  // stored the old one must fetch it again.
  tmp.add(pd.structure, false);
  pd.structure = compacted;
  return true;
}

}  // namespace zvdx
