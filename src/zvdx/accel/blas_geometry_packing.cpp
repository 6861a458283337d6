// Packing the channels of a BLAS's geometries into one buffer per category
// and device.
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/memory_manager.h"

namespace zvdx {
namespace {

// Indexed by category number and passed with the structure's name when a buffer is created, so the
// order must follow the category numbering.
const char* const kCategorySuffix[BLASWrapper::kCategories] = {
    " - Vertices and triangles",
    " - Const data",
    " - Tangents",
    " - Connected components",
    " - Grellow/Skendar elements",
    " - Edge visibility",
    " - UV sets",
    " - Neighbor Data",
    " - Displacement Prepass Data",
    " - Displacement Base Indices",
    " - Subdivided Vertices",
    " - Subdivided Vertices TEMP",
    " - Subdivided Indices",
    " - Hair Segments - AABB",
    " - Hair Segments - World Space Position and Dir",
    " - Hair Segments - Strand Index",
    " - Hair Strands - First Segment Index",
    " - Hair Strands - Length",
    " - Hair Strands - UVW",
    " - Hair - Colors",
    " - Hair - Incandescence",
    " - Hair - Transparency"};

// Covers all subresources. The before state must be the one the resource is really in when the
// barrier runs, since D3D12 does not look it up.
D3D12_RESOURCE_BARRIER transitionOf(ID3D12Resource* r, D3D12_RESOURCE_STATES before,
                                    D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = r;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  return b;
}

// Divides instead of masking, so the alignment need not be a power of two: 100 aligned to 12 gives
// 108. Alignment 0 leaves the value as it is.
uint64_t alignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

}  // namespace

// Works in three passes: refresh each geometry's first triangle, list the channels that belong in
// each category, then lay out and copy the changed categories on each device. Copies are recorded
// here, but the transitions back to the readable state are only appended to pending, one list per
// device. The caller has to record them after these copies and before anything reads the buffers.
void BLASWrapper::packGeometryBuffers(std::vector<std::vector<D3D12_RESOURCE_BARRIER>>& pending) {
  if (pending.size() < size_t(perDevice.count)) pending.resize(size_t(perDevice.count));
  // The first geometry in build order decides for the whole structure whether tessellation and
  // deformation channels are packed.
  const BLASGeometry* first = buildOrder.count ? buildOrder[0] : nullptr;
  const bool fur = isGPUHair != 0;  // fur keeps its hair data in the generator's own buffers
  bool needed[BLASGeometry::kChannelKinds] = {};
  for (int k = 0; k <= 4; ++k) needed[k] = true;
  needed[5] = channelUsage.flags & 0x4000000;
  needed[6] = channelUsage.flags & 0x10000000;
  needed[7] = channelUsage.flags & 0x40000000;
  needed[8] = first && first->tessellationCode != 0;
  for (int k = 22; k <= 29; ++k) needed[k] = !fur;
  // UV sets that a deforming geometry names for its deformation.
  bool uvNeeded[8] = {};
  if (first && int32_t(first->constants[BLASGeometry::kDeformationCountWord]) > 0)
    for (int w = 0; w < 2; ++w) {
      // The set number comes from the constant record, so anything outside 0 to 7 is ignored
      // rather than used as an index.
      const uint32_t set = first->constants[BLASGeometry::kDeformationUVSetWords + w];
      if (set < 8) uvNeeded[set] = true;
    }
  for (int j = 0; j < 8; ++j) needed[BLASGeometry::kFirstUVSet + j] = uvNeeded[j];
  // A UV set is also needed where the materials reference that geometry's slot.
  auto neededFor = [&](const BLASGeometry& g, int kind) {
    if (needed[kind]) return true;
    const int j = kind - BLASGeometry::kFirstUVSet;
    // Each UV set has two bits, starting at bit 2: set 3 is tested at bits 8 and 9. Either bit
    // makes the set needed for this geometry alone.
    return j >= 0 && j < 8 && ((g.constants[BLASGeometry::kUVSlotBitsWord] >> (2 + 2 * j)) & 3) != 0;
  };

  // Each geometry's first triangle in build order, the order of the
  // instances' triangle masks.
  int64_t firstTriangle = 0;
  // A running sum: geometries with 10, 6 and 4 triangles get 0, 10 and 16. Reordering or resizing
  // one geometry therefore changes the word of those after it.
  for (BLASGeometry* g : buildOrder) {
    const uint32_t word = uint32_t(firstTriangle);
    firstTriangle += g->triangleCount;
    if (g->constants[BLASGeometry::kFirstTriangleWord] == word) continue;
    g->constants[BLASGeometry::kFirstTriangleWord] = word;
    g->refillConstants();
    // The pair comparison below sees only pointers and kinds, not contents. Emptying the list
    // makes it differ, so the rewritten constants are copied again.
    packedPairs[kConstData].clear();
  }

  bool changed[kCategories] = {};
  for (int c = 0; c < kCategories; ++c) {
    if (c >= 8 && c <= 12) continue;  // made by tessellation and subdivision
    std::vector<std::pair<BLASGeometry*, int>> pairs;
    for (BLASGeometry* g : buildOrder)
      for (int kind = 0; kind < BLASGeometry::kChannelKinds; ++kind) {
        if (categoryOfKind(kind) != c || kind == BLASGeometry::kHairSegmentBoxes) continue;
        BLASGeometry::Channel& ch = g->channels[kind];
        // Only the first device's upload buffer is tested, because one pair list serves all
        // devices.
        const bool hasData = g->uploadBuffers[kind].count > 0 && g->uploadBuffers[kind][0];
        const bool want = neededFor(*g, kind);
        if (ch.elementCount > 0 && ch.elementSize > 0 && hasData && want)
          pairs.emplace_back(g, kind);
        else if (!want)
          ch.offset = -1;
      }
    // Equal lists mean the same channels in the same order, and the category is then left
    // untouched on every device.
    if (pairs != packedPairs[c]) {
      packedPairs[c] = std::move(pairs);
      changed[c] = true;
    }
  }

  for (int32_t d = 0; d < perDevice.count; ++d) {
    PerDevice& pd = perDevice[d];
    Device* device = pd.device;
    if (!device) continue;
    // Without a command list, buffers are still created and offsets assigned, but no copy is
    // recorded.
    ID3D12GraphicsCommandList* list =
        device->directWrapper ? device->directWrapper->commandList.get() : nullptr;
    for (int c = 0; c < kCategories; ++c) {
      if (!changed[c] || packedPairs[c].empty()) continue;
      uint64_t total = 0;
      std::vector<uint64_t> offsets;
      for (const auto& [g, kind] : packedPairs[c]) {
        const BLASGeometry::Channel& ch = g->channels[kind];
        // Constant records start at multiples of 256, which D3D12 demands of constant buffer view
        // addresses: after a 400-byte record the next starts at 512. Other channels start at a
        // multiple of their element size, so the offset is a whole number of elements.
        total = alignUp(total, kind == BLASGeometry::kConstantRecord ? 256 : ch.elementSize);
        offsets.push_back(total);
        total += uint64_t(ch.elementCount) * ch.elementSize;
      }
      // A deforming structure keeps a second, undeformed copy of its vertices, because the packed
      // ones are overwritten through the view made in writeWindViews.
      const bool deforming = c == kVerticesAndTriangles && first &&
                             int32_t(first->constants[BLASGeometry::kDeformationCountWord]) > 0;
      if (pd.categoryBuffers[c] && total == pd.categorySizes[c]) {
        // Same size: the buffer is reused and refilled.
        if (list) {
          // The previous pack left the buffer to be made readable through pending, so that
          // transition must have been recorded before this one.
          D3D12_RESOURCE_BARRIER b[2] = {transitionOf(
              pd.categoryBuffers[c], D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST)};
          int n = 1;
          if (deforming && pd.origVerticesAndTris)
            b[n++] = transitionOf(pd.origVerticesAndTris, D3D12_RESOURCE_STATE_GENERIC_READ,
                                  D3D12_RESOURCE_STATE_COPY_DEST);
          list->ResourceBarrier(UINT(n), b);
        }
      } else {
        // The slot is a plain pointer to what the reference holds, so both are dropped together.
        pd.categoryBuffers[c] = nullptr;
        pd.categoryRefs[c].reset();
        pd.categorySizes[c] = 0;
        // The undeformed copy shares the layout of this category and cannot outlast a change of
        // its size.
        if (c == kVerticesAndTriangles) {
          pd.origVerticesAndTris = nullptr;
          pd.origRef.reset();
        }
        if (total > 0) {
          // Created as a copy destination, so this branch needs no opening barrier. Unordered
          // access is required for the writable vertex view.
          device->defaultMemory.newBufferResource(pd.categoryRefs[c], 0, total, nullptr,
                                                  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                                  D3D12_RESOURCE_STATE_COPY_DEST, name, kCategorySuffix[c]);
          pd.categoryBuffers[c] = pd.categoryRefs[c].resource();
          // The size stays 0 when creation fails, so a recorded size implies a buffer.
          if (pd.categoryBuffers[c]) pd.categorySizes[c] = total;
          if (deforming && pd.categoryBuffers[c]) {
            device->defaultMemory.newBufferResource(
                pd.origRef, 0, total, nullptr, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                D3D12_RESOURCE_STATE_COPY_DEST, name, " - Orig vertices and tris");
            pd.origVerticesAndTris = pd.origRef.resource();
          }
        }
      }
      ID3D12Resource* packed = pd.categoryBuffers[c];
      for (size_t i = 0; i < packedPairs[c].size(); ++i) {
        BLASGeometry* g = packedPairs[c][i].first;
        const int kind = packedPairs[c][i].second;
        BLASGeometry::Channel& ch = g->channels[kind];
        if (!packed) {
          // An offset of -1 marks the channel as not packed, and writeWindViews then writes a null
          // view.
          ch.offset = -1;
          continue;
        }
        // The offset is kept per channel, not per device; it follows from the shared pair list, so
        // each device computes the same number.
        ch.offset = int64_t(offsets[i]);
        ID3D12Resource* source = d < g->uploadBuffers[kind].count ? g->uploadBuffers[kind][d].get() : nullptr;
        const uint64_t bytes = uint64_t(ch.elementCount) * ch.elementSize;
        if (list && source && bytes) {
          list->CopyBufferRegion(packed, offsets[i], source, 0, bytes);
          if (c == kVerticesAndTriangles && pd.origVerticesAndTris)
            list->CopyBufferRegion(pd.origVerticesAndTris, offsets[i], source, 0, bytes);
        }
      }
      if (packed) {
        // The buffer stays a copy destination until the caller records this.
        pending[size_t(d)].push_back(
            transitionOf(packed, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ));
        if (c == kVerticesAndTriangles && pd.origVerticesAndTris)
          pending[size_t(d)].push_back(transitionOf(pd.origVerticesAndTris, D3D12_RESOURCE_STATE_COPY_DEST,
                                                    D3D12_RESOURCE_STATE_GENERIC_READ));
      }
    }
  }
}

}  // namespace zvdx
