// The scene's lights on the GPU: the record table in its fixed order, the
// light tree, the mesh-light offsets, the per-device buffers and the light
// PDF texture, the per-device light passes that fill the emissive triangles
// and the PDF, the shadow-ray buffers and the light groups.
#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_device.h"
#include "utils/core/timer.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/generate_mips_pass.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/texture.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_tree_builder.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {
namespace {

constexpr int32_t kMeshLightPassIndex = 7;  // the device's triangle-light pass
constexpr int32_t kLightPdfPassIndex = 0;   // the device's light PDF pass
// Upper limit for the ray count in updateShadowRayBuffers, compared after the one extra ray is
// added, so up to 16 rays from the lights fit without clipping.
constexpr int32_t kMaxShadowRays = 17;

// The box a positioned light occupies, from its record.
void recordBox(const HLSLLightData& r, LightTreeBuilder::Item& item) {
  // Only widens the box: bounds already in the item stay part of the result, and the order of the
  // points does not matter.
  const auto grow = [&](const float p[3]) {
    for (int a = 0; a < 3; ++a) {
      item.boxMin[a] = std::min(item.boxMin[a], p[a]);
      item.boxMax[a] = std::max(item.boxMax[a], p[a]);
    }
  };
  // The low four bits hold the light type; the remaining bits are flags and must be masked off
  // before comparing.
  switch (r.typeAndFlags & 0xFu) {
    case kLightRectangle:
      for (const float* c : {r.c0, r.c1, r.c2, r.c3}) grow(c);
      break;
    // The two extreme corners are enough for a sphere: position 2 on an axis with uSize 0.5 gives
    // 1.5 to 2.5 on that axis.
    case kLightSphere: {
      const float lo[3] = {r.pos[0] - r.uSize, r.pos[1] - r.uSize, r.pos[2] - r.uSize};
      const float hi[3] = {r.pos[0] + r.uSize, r.pos[1] + r.uSize, r.pos[2] + r.uSize};
      grow(lo);
      grow(hi);
      break;
    }
    // c0 and c1 are taken as two opposite corners; min and max sort the coordinates, so either may
    // hold the smaller one.
    case kLightMesh:
      grow(r.c0);
      grow(r.c1);
      break;
    // Other types count as a point, so the box may have no extent.
    default:
      grow(r.pos);
      break;
  }
}

// Copies the records byte for byte, so T must be trivially copyable and the total size must fit an
// int32_t. An empty table yields zero bytes and skips the copy.
template <class T>
void toBytes(const ZUtils::Table<T>& records, ZUtils::Table<uint8_t, 100>& bytes) {
  bytes.setCount(int32_t(records.count * int32_t(sizeof(T))));
  if (records.count > 0) std::memcpy(bytes.items, records.items, size_t(records.count) * sizeof(T));
}

D3D12_HEAP_PROPERTIES defaultHeap(const Device& device) {
  return Device::heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                device.nodeMask);
}

}  // namespace

// Rebuilds all light data from the light slots on each call. The order matters: record positions
// are settled first, because the tree, the mesh offsets, the PDF size and the per-frame counts
// refer to them, and the device buffers are made last. The GPU-side fill is only requested here
// and happens in runLightPasses. lightsDirty is left to the caller.
void Scene::updateGPULights(bool quiet) {
  const ZUtils::Timer timer;
  const float mult = std::max(0.0f, globalLightMult);
  // Negative multipliers count as zero, so no light can subtract energy: a multiplier of 2 with
  // colour (0.5, 1, -1) gives the level (1, 2, 0).
  const ZUtils::Color level(std::max(0.0f, globalLightMultColor[0]) * mult,
                            std::max(0.0f, globalLightMultColor[1]) * mult,
                            std::max(0.0f, globalLightMultColor[2]) * mult);
  lightRecords.setCount(0);
  lightPlaceholders.setCount(0);
  meshLightPieces.setCount(0);
  meshLightPieceCount = 0;
  emissiveTriangleCount = 0;

  // Infinite lights first, then the others, each in slot order.
  for (int pass = 0; pass < 2; ++pass) {
    for (LightEx* light : lights) {
      // The first pass takes only infinite lights and the second only the others, which keeps the
      // two kinds in separate, contiguous ranges of the table.
      if (!light || light->deleted || light->isInfinite() != (pass == 0)) continue;
      buildLightRecord(light, lightRecords, lightPlaceholders, meshLightPieces, level, false);
    }
    // The end of the infinite range is also the index of the first positioned record. With two
    // infinite and three positioned records this is 2, and the total below is 5.
    if (pass == 0) infiniteLightCount = lightRecords.count;
  }
  // Taken before a switched-off sun may be appended, so that record is in lightRecords.count but
  // not in totalLightCount.
  totalLightCount = lightRecords.count;

  // The sun always has a record, after all the others when it is off.
  bool sunForced = false;
  sunLightIndex = -1;
  if (sunLight && !sunLight->deleted) {
    // A negative index is read as "no record from the passes above". The pieces go to a local
    // table so that the shared mesh pieces stay matched to the ordinary records.
    if (sunLight->recordIndex < 0) {
      ZUtils::Table<MeshLightPiece> ownPieces;
      buildLightRecord(sunLight, lightRecords, lightPlaceholders, ownPieces, level, true);
      sunForced = true;
    }
    sunLightIndex = sunLight->recordIndex;
  }

  // Emptied even when the tree is disabled, so no nodes of an earlier build remain.
  lightTreeNodes.setCount(0);
  if (enableLightTree) {
    const ZUtils::Timer treeTimer;
    LightTreeBuilder builder;
    // The tree covers positioned lights only and numbers them from zero: with two infinite lights
    // and five in total there are three items, and record 3 becomes item 1.
    builder.reset(totalLightCount - infiniteLightCount);
    for (const LightEx* light : lights) {
      // The range test keeps the item index valid: it drops lights without a record and a sun
      // record appended after totalLightCount.
      if (!light || light->deleted || light->isInfinite() || light->recordIndex < infiniteLightCount ||
          light->recordIndex >= totalLightCount)
        continue;
      LightTreeBuilder::Item& item = builder.items[size_t(light->recordIndex - infiniteLightCount)];
      item.recordIndex = light->recordIndex - infiniteLightCount;
      recordBox(lightRecords[light->recordIndex], item);
    }
    builder.build();
    if (!quiet)
      logDebug(&logHandler, "Light tree build took %d milliseconds.",
               int(treeTimer.elapsed(ZUtils::Timer::kMilliseconds)));
    for (size_t i = 0; i < builder.nodes.size(); ++i) {
      const LightTreeBuilder::Node& n = builder.nodes[i];
      HLSLLightTreeNode node{};
      // The sign of lightIdx tells leaves from inner nodes. A leaf stores its record index, with
      // the infinite lights added back; an inner node stores the complement of its first child, so
      // child 1 becomes -2 and child 0 still turns negative.
      if (n.item >= 0) {
        node.lightIdx = n.item + infiniteLightCount;
        // Link from the record back to its leaf. It has to be written before the records are
        // copied to the devices below.
        lightRecords[node.lightIdx].lightTreeNodeIdx = int32_t(i);
      } else {
        node.lightIdx = ~n.firstChild;
      }
      node.parentIdx = n.parent;
      std::memcpy(node.pos, n.centre, sizeof node.pos);
      node.sizeSqr = n.sizeSqr;
      lightTreeNodes.append(node);
    }
  }

  // Each mesh-light record takes its pieces in order; a placeholder piece gives no entries.
  meshLightOffsets.setCount(0);
  meshLightCount = 0;
  // Runs on across records without a reset, so the pieces must lie in the same order as the
  // mesh-light records.
  int32_t nextPiece = 0;
  for (int32_t i = 0; i < lightRecords.count; ++i) {
    if ((lightRecords[i].typeAndFlags & 0xFu) != uint32_t(kLightMesh)) continue;
    ++meshLightCount;
    if (nextPiece >= meshLightPieces.count) continue;
    const int32_t count = meshLightPieces[nextPiece].pieceCount;
    // The placeholder is still consumed; otherwise the next mesh light would take it and all later
    // records would be shifted by one.
    if (count == 0) {
      ++nextPiece;
      continue;
    }
    // The first piece of a run states the length of the whole run: a count of 3 at piece 4 assigns
    // pieces 4, 5 and 6 to record i. The second test stops at the end of the table.
    for (int32_t k = 0; k < count && nextPiece < meshLightPieces.count; ++k, ++nextPiece) {
      const MeshLightPiece& p = meshLightPieces[nextPiece];
      meshLightOffsets.append({uint32_t(p.firstTriangle), uint32_t(p.geometryIndex), uint32_t(i)});
    }
  }

  // Sized for one entry per record plus one per emissive triangle. runLightPasses computes its
  // texel count from the same sum, so the two must change together.
  const kernels::LightPdfSize pdf = kernels::lightPdfSize(lightRecords.count + emissiveTriangleCount);
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    Device& device = *devices[d];
    DeviceData& data = deviceData[d];
    // Once set, the remaining buffers of this device are skipped and the loop ends with
    // gpuErrorFlag raised.
    bool failed = false;
    if (enableLightTree) {
      device.createBufferWithData(data.lightTree, lightTreeNodes.items, lightTreeNodes.count,
                                  int(sizeof(HLSLLightTreeNode)), "", "");
      // An empty buffer is an error only if there was something to upload; a scene without
      // positioned lights has no nodes.
      failed = lightTreeNodes.count > 0 && data.lightTree.count == 0;
    } else {
      // Replaces any earlier tree with an empty buffer of the same stride.
      device.createBufferWithData(data.lightTree, nullptr, 0, int(sizeof(HLSLLightTreeNode)), "", "");
    }
    if (!failed) {
      device.createBufferWithData(data.pathLights, lightRecords.items, lightRecords.count,
                                  int(sizeof(HLSLLightData)), "", "");
      failed = lightRecords.count > 0 && data.pathLights.count == 0;
    }
    if (!failed) {
      device.createBufferWithData(data.meshLightOffsets, meshLightOffsets.items, meshLightOffsets.count,
                                  int(sizeof(HLSLMeshLightGeomInfo)), "", "");
      if (ID3D12Resource* offsets = data.meshLightOffsets.allocation.resource())
        offsets->SetName(u"Mesh Light Offsets");
    }
    if (!failed) {
      // Reset first, so the count stays zero unless the creation below succeeds. Without emissive
      // triangles the resource stays empty, and runLightPasses skips the triangle pass on that.
      data.triangleLights = CommittedBuffer{};
      data.triangleLights.stride = int(sizeof(HLSLTriangleLightData));
      if (emissiveTriangleCount > 0) {
        // Created without contents and with unordered access, because the triangle pass writes it
        // on the GPU.
        data.triangleLights.resource =
            createBuffer(device, uint64_t(emissiveTriangleCount) * sizeof(HLSLTriangleLightData),
                         D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                         defaultHeap(device));
        if (data.triangleLights.resource) {
          data.triangleLights.count = emissiveTriangleCount;
          data.triangleLights.resource->SetName(u"TriangleLightData");
        } else {
          failed = true;
        }
      }
    }
    if (!failed) {
      data.lightPdfTexture = createTexture2D(device, pdf.width, pdf.height, DXGI_FORMAT_R32_FLOAT,
                                             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, defaultHeap(device),
                                             uint16_t(pdf.mipLevels));
      // The stored size drops to zero with a missing texture, so it never describes an earlier
      // one.
      data.lightPdfWidth = data.lightPdfTexture ? pdf.width : 0;
      data.lightPdfHeight = data.lightPdfTexture ? pdf.height : 0;
      failed = lightRecords.count > 0 && !data.lightPdfTexture;
    }
    if (failed) {
      gpuErrorFlag = true;
      break;
    }
  }

  // These counts include a switched-off sun, unlike totalLightCount, because they describe the
  // uploaded table.
  perFrameData.lightCount = lightRecords.count;
  perFrameData.distantLightCount = infiniteLightCount;
  perFrameData.meshLightCount = meshLightCount;
  perFrameData.emissiveTriangleCount = emissiveTriangleCount;
  perFrameData.sunLightIndex = sunLightIndex;

  // Every device runs its light pass once at the start of its next frame.
  if (pendingLightPassDevices != devices.count) {
    // Atomics can be neither copied nor moved, so a changed device count needs a new array instead
    // of a resize.
    pendingLightPasses = std::make_unique<std::atomic<bool>[]>(size_t(std::max(devices.count, 0)));
    pendingLightPassDevices = devices.count;
  }
  // Raised only after the buffers are replaced; runLightPasses clears each flag when it claims the
  // work.
  for (int32_t d = 0; d < pendingLightPassDevices; ++d) pendingLightPasses[d].store(true);

  if (rasterGizmos) {
    ZUtils::Table<uint8_t, 100> first, second;
    toBytes(lightRecords, first);
    toBytes(lightPlaceholders, second);
    rasterGizmos->updateLightGizmos(first, second, sunForced ? 1 : 0);
  }

  if (!quiet) {
    if (emissiveTriangleCount > 0)
      logDebug(&logHandler, "Using %d lights (of which %d mesh lights with %d triangles in total).",
               totalLightCount, meshLightCount, emissiveTriangleCount);
    else
      logDebug(&logHandler, "Using %d lights.", totalLightCount);
  }
  // Must follow the record build, since the ray count depends on infiniteLightCount and
  // totalLightCount.
  updateShadowRayBuffers();
  const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (!quiet && ms >= 1) logDebug(&logHandler, "%s took %d milliseconds to execute.", "Updating GPU lights", int(ms));
}

// Returns false when nothing was pending for the device, and true once the request has been
// claimed, even if a missing heap, pipeline or texture made it skip a pass.
bool Scene::runLightPasses(int32_t deviceIndex, bool buildPdf) {
  if (!pendingLightPasses || deviceIndex < 0 || deviceIndex >= pendingLightPassDevices) return false;
  // Test and clear are a single atomic step, so of several callers only one gets the work. The
  // flag stays cleared on the early returns below; the next updateGPULights raises it again.
  if (!pendingLightPasses[deviceIndex].exchange(false)) return false;
  if (deviceIndex >= devices.count || deviceIndex >= deviceData.count ||
      size_t(deviceIndex) >= descriptorHeaps.perDevice.size())
    return true;
  Device& device = *devices[deviceIndex];
  DeviceData& data = deviceData[deviceIndex];
  const SceneDescriptorHeap::DeviceHeaps& heaps = descriptorHeaps.perDevice[size_t(deviceIndex)];
  if (!heaps.heap || !heaps.samplerHeap) return true;

  const ComputeShaderPass& triangles = device.computePasses[kMeshLightPassIndex];
  if (emissiveTriangleCount > 0 && data.triangleLights.resource && triangles.pipelineState &&
      triangles.commandWrapper) {
    CommandWrapper& w = *triangles.commandWrapper;
    ID3D12GraphicsCommandList* list = w.commandList.get();
    list->SetPipelineState(triangles.pipelineState.get());
    list->SetComputeRootSignature(triangles.rootSignature.get());
    ID3D12DescriptorHeap* const both[] = {heaps.heap.get(), heaps.samplerHeap.get()};
    // The heaps must be bound before the root tables are set, because the table handles point into
    // the bound heaps.
    list->SetDescriptorHeaps(2, both);
    const D3D12_GPU_DESCRIPTOR_HANDLE start = heaps.heap->GetGPUDescriptorHandleForHeapStart();
    list->SetComputeRootDescriptorTable(0, start);
    list->SetComputeRootDescriptorTable(1, heaps.samplerHeap->GetGPUDescriptorHandleForHeapStart());
    // The three mesh-light blocks: constants, vertices and triangles of every mesh-light geometry.
    const uint64_t increment =
        device.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const SceneHeapLayout& layout = descriptorHeaps.layout;
    for (int k = 0; k < 3; ++k) {
      D3D12_GPU_DESCRIPTOR_HANDLE table = start;
      // Each block holds meshLightGeometries descriptors: with a start of 100 and 8 geometries the
      // tables begin at slots 100, 108 and 116, scaled to an address by the device's increment.
      table.ptr += (uint64_t(layout.meshLightStart()) + uint64_t(k) * uint64_t(layout.meshLightGeometries)) *
                   increment;
      list->SetComputeRootDescriptorTable(UINT(2 + k), table);
    }
    list->Dispatch(UINT(emissiveTriangleCount), 1, 1);
    w.execute();
    w.uavBarrier(data.triangleLights.resource.get());
  }

  ComputeShaderPass& pdfPass = device.computePasses[kLightPdfPassIndex];
  const int32_t texels = lightRecords.count + emissiveTriangleCount;
  if (!buildPdf || !data.lightPdfTexture || !pdfPass.pipelineState || !pdfPass.commandWrapper || texels <= 0)
    return true;
  // Rounds up so that a partly filled last group still runs: with a group size of 64, 65 texels
  // need 2 groups.
  const uint32_t groups = (uint32_t(texels) + kernels::kLightPdfGroupSize - 1) / kernels::kLightPdfGroupSize;
  pdfPass.dispatch(heaps.heap, heaps.samplerHeap, groups, 1);
  CommandWrapper& w = *pdfPass.commandWrapper;
  // The mip generation reads what the dispatch has just written, so those writes must finish
  // first.
  w.uavBarrier(data.lightPdfTexture.get());
  Texture source;
  source.resource = data.lightPdfTexture;
  source.dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  source.format = DXGI_FORMAT_R32_FLOAT;
  // Has to match the state the texture was created in by updateGPULights.
  source.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  source.width = data.lightPdfWidth;
  source.height = data.lightPdfHeight;
  source.channels = 1;
  if (device.generateMipsPass.pipelineState) {
    // The instance's descriptors must outlive the generation it records.
    GenerateMipsPassInstance mips(&device.generateMipsPass);
    mips.generateMips(&w, source, ID3D12ResourcePtr(), 0, 1.0f);
    w.waitForIdle();
  }
  w.uavBarrier(data.lightPdfTexture.get());
  return true;
}

void Scene::updateShadowRayBuffers() {
  int32_t n = 0;
  // With the tree, the samples drawn from it add to one ray per infinite light; without it each
  // counted light gets a ray. Four samples and two infinite lights give 6, then 7 with the extra
  // ray below, and 7 * 16 = 112 is requested.
  if (enableLights) n = enableLightTree ? lightTreeNumSamples + infiniteLightCount : totalLightCount;
  n += 1;
  if (n > kMaxShadowRays) {
    logWarning(&logHandler,
               "Number of shadow rays per intersection limited to %d in order to save memory, rendered result may "
               "be incorrect !",
               kMaxShadowRays);
    n = kMaxShadowRays;
  }
  for (int32_t d = 0; d < devices.count; ++d)
    if (!devices[d]->setShadowRayRequirement(sceneId, n * 16, int(d))) gpuErrorFlag = true;
  // Cleared even when a device refused the size; gpuErrorFlag carries that failure.
  shadowRayBuffersDirty = false;
}

// Rebuilds the groups from scratch, so deleted lights drop out by not being added again.
void Scene::gatherLightGroupData() {
  const ZUtils::Timer timer;
  lightGroups.clear();
  for (const LightEx* light : lights)
    if (light && !light->deleted) lightGroups.addLight(lights, *light);
  const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (ms > 50) logInfo(&logHandler, "Gathering lights' group data took %d ms.", int(ms));
}

}  // namespace zvdx
