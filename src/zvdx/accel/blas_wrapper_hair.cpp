// Hair geometries of a BLAS: segment boxes and per-segment and per-strand
// buffers from CPU strands, or the attached buffers of GPU-generated hair.
#include <algorithm>
#include <cmath>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/hair_geometry_data.h"

namespace zvdx {
namespace {

// Turns hair strands into the buffers of a BLAS: a box per segment slot plus position, strand and
// colour data. prepareHairStrands derives first-vertex offsets, strand lengths and width-scaled
// tangents; uploadHair reads these to build boxes and flat arrays with one slot per vertex. The
// last slot of a strand is a filler, which keeps slot and vertex numbering in step. attachGPUHair
// skips all this and refers to buffers that exist already. Both paths leave their feature bits in
// the constants, which init uploads afterwards.
constexpr uint32_t kHairGenerateW = 1, kHairColors = 2, kHairIncandescence = 4, kHairTransparency = 8;
constexpr uint32_t kPerStrandShift = 3;  // colour bit << 3 = its per-strand bit

ZUtils::Vector crossOf(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// Bounds the disc around center that is perpendicular to n and has the length of n as its radius,
// by boxing the square that u and v span around it. For n = (0, 0, 2), u = (-2, 0, 0) and v = (0,
// -2, 0), so the box reaches 2 either way in x and y and is flat in z. It may be larger than the
// disc needs. A zero n yields just the center.
HairBox discBounds(const ZUtils::Vector& center, const ZUtils::Vector& n) {
  HairBox box;
  const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
  if (len2 == 0.0f) {
    box.add(center);
    return box;
  }
  const float xy = n.x * n.x + n.y * n.y, xz = n.x * n.x + n.z * n.z;
  // Takes the larger of the two squared projections, which is at least half of len2, so an n along
  // an axis does not lead to a division by zero.
  ZUtils::Vector u = xy < xz ? ZUtils::Vector(-n.z, 0, n.x) * (1.0f / std::sqrt(xz))
                             : ZUtils::Vector(n.y, -n.x, 0) * (1.0f / std::sqrt(xy));
  ZUtils::Vector v = crossOf(n, u);
  const float len = std::sqrt(len2);
  v = v * (len / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
  u = u * len;
  box.add(center + u + v);
  box.add(center - u - v);
  box.add(center + u - v);
  box.add(center - u + v);
  return box;
}

// Fills desc from hair. desc.strands keeps the address of hair, so the strand data has to live as
// long as desc is used.
void prepareHairStrands(HairStrandData& hair, HairGeometryData& desc) {
  const int32_t strands = hair.vertexCounts.count();
  const int32_t vertices = hair.positions.count();
  hair.firstVertex = ZUtils::PtrArray<int>(strands);
  int32_t first = 0;
  for (int32_t s = 0; s < hair.firstVertex.count(); ++s) {
    // Running sum of the vertex counts: counts of 3, 2 and 4 give 0, 3 and 5.
    hair.firstVertex[s] = first;
    first += hair.vertexCounts[s];
  }
  // Reads firstVertex, so it must follow the loop above. The lengths are computed once; later
  // changes to the offsets would not reach them.
  hair.ensureStrandLengths();
  desc.strands = &hair;
  desc.positions = hair.positions;
  ZUtils::PtrArray<ZUtils::Vector> directions(vertices);
  const ZUtils::Vector* v = hair.positions.data();
  for (int32_t s = 0; s < strands && directions.count() == vertices; ++s) {
    const int32_t n = hair.vertexCounts[s];
    const int32_t b = hair.firstVertex[s];
    for (int32_t j = 0; j < n; ++j) {
      ZUtils::Vector d;
      // End vertices use their one neighbour, inner ones the chord between both neighbours. A
      // strand with a single vertex has no direction.
      if (n >= 2) {
        if (j == 0)
          d = v[b + 1] - v[b];
        else if (j == n - 1)
          d = v[b + n - 1] - v[b + n - 2];
        else
          d = v[b + j + 1] - v[b + j - 1];
      }
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      const float largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
      // Tiny differences can underflow when squared and leave a length of zero, so they get the
      // default vector instead of a division by it.
      d = length * 1e18f <= largest || length == 0.0f ? ZUtils::Vector() : d * (1.0f / length);
      const float width = b + j < hair.widths.count() ? hair.widths[b + j] : 0.0f;
      // The length of the vector carries the radius to uploadHair. A missing, zero or NaN width
      // counts as 1e-6, since std::max returns its first argument when the comparison fails.
      directions[b + j] = d * std::max(1e-6f, width);
    }
  }
  desc.orientations = std::move(directions);
}

void HairStrandData::ensureStrandLengths() {
  // Double-checked locking: the acquire load pairs with the release store below, so a thread that
  // sees true also sees the finished lengths. The second check, under the lock, stops a waiting
  // thread from computing them again.
  if (lengthsComputed.load(std::memory_order_acquire)) return;
  lengthsLock.enter();
  if (!lengthsComputed.load(std::memory_order_relaxed)) {
    const int32_t strands = strandCount();
    if (positions.count() > 0) {
      lengths = ZUtils::PtrArray<float>(strands);
      for (int32_t i = 0; i < strands && i < lengths.count(); ++i) {
        const int32_t f = firstVertex.count() > i ? firstVertex[i] : 0, c = vertexCounts[i];
        float sum = 0;
        // Strands reaching past the vertex array contribute what they have.
        for (int32_t j = 0; c >= 2 && j + 1 < c && f + j + 1 < positions.count() && f + j >= 0; ++j) {
          const ZUtils::Vector d = positions[f + j + 1] - positions[f + j];
          sum += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        }
        // Points at 0, 1 and 3 on a line give 1 + 2 = 3; a strand with fewer than two vertices
        // gets 0.
        lengths[i] = sum;
      }
    }
    // Also set when there are no positions; lengths is then left untouched and later calls return
    // at once.
    lengthsComputed.store(true, std::memory_order_release);
  }
  lengthsLock.leave();
}

// Uses one slot per vertex. Strands of 3 and 2 vertices give firstSlot 0, 3, 5, strandIndex 0, 0,
// 0, 1, 1 and five boxes, the third and fifth being fillers, so segmentSlots is 5 and segmentCount
// 3. The segment of slot k runs from packed vertex k to k + 1, each vertex taking two entries,
// position then orientation. Supplied boxes are taken as they are and must follow the same layout.
void BLASGeometry::uploadHair(const std::vector<Device*>& devices, const HairGeometryData& hair) {
  HairStrandData& strands = *hair.strands;
  strandCount = strands.strandCount();
  segmentCount = 0;
  const bool given = hair.boxes.count > 0;
  std::vector<HairBox> boxes;
  HairBox box = given ? hair.bounds : HairBox{};
  if (given) boxes.assign(hair.boxes.items, hair.boxes.items + hair.boxes.count);
  std::vector<ZUtils::Vector> positionsAndDirections;
  std::vector<int32_t> strandIndex;
  std::vector<int32_t> firstSlot;
  firstSlot.reserve(size_t(strandCount) + 1);
  const int32_t vertices = std::min(hair.positions.count(), hair.orientations.count());
  int32_t slots = 0;
  for (int32_t i = 0; i < strandCount; ++i) {
    firstSlot.push_back(slots);
    const int32_t f = strands.firstVertex.count() > i ? strands.firstVertex[i] : 0;
    const int32_t c = strands.vertexCounts[i];
    // A skipped strand has pushed its start but adds no slots, so the next entry of firstSlot is
    // the same and the strand counts as empty.
    if (c < 2) continue;
    // A strand reaching outside the vertex arrays is malformed input.
    if (f < 0 || int64_t(f) + c > vertices) continue;
    for (int32_t j = 0; j < c; ++j) {
      const ZUtils::Vector& p = hair.positions[f + j];
      const ZUtils::Vector& o = hair.orientations[f + j];
      if (!given && j > 0) {
        // The intersection draws a cone about the segment, cut square to it:
        // its ends are discs across the segment, not across the vertices' tangents.
        const ZUtils::Vector& q = hair.positions[f + j - 1];
        const ZUtils::Vector axis = p - q;
        const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        const ZUtils::Vector across = length > 0.0f ? axis * (1.0f / length) : ZUtils::Vector();
        const ZUtils::Vector& o0 = hair.orientations[f + j - 1];
        // The length of the orientation is the radius at that end. Coincident points make across
        // zero, and discBounds then returns just the point.
        HairBox segment = discBounds(q, across * std::sqrt(o0.x * o0.x + o0.y * o0.y + o0.z * o0.z));
        segment.add(discBounds(p, across * std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z)));
        box.add(segment);
        boxes.push_back(segment);
      }
      positionsAndDirections.push_back(p);
      positionsAndDirections.push_back(o);
      if (j > 0) strandIndex.push_back(i);
    }
    if (!given) boxes.push_back(HairBox{});
    strandIndex.push_back(i);
    slots += c;
    segmentCount += c - 1;
  }
  // The closing entry gives the last strand an end, so the slots of strand i number firstSlot[i +
  // 1] - firstSlot[i].
  firstSlot.push_back(slots);
  segmentSlots = int32_t(boxes.size());
  hairSegmentBoxes = segmentSlots;
  uint32_t flags = hair.generateWCoord ? kHairGenerateW : 0;

  if (segmentSlots > 0) {
    createAndFill(kHairSegmentBoxes, devices, boxes.data(), uint32_t(boxes.size()), 24,
                  " - Hair Segments - AABB");
    // The build reads the boxes in place: upload memory is visible to the GPU.
    deviceBuffers[kHairSegmentBoxes].copyFrom(uploadBuffers[kHairSegmentBoxes]);
    createAndFill(22, devices, positionsAndDirections.data(), uint32_t(positionsAndDirections.size()), 12,
                  " - Hair Segments - World Space Position and Dir");
    createAndFill(23, devices, strandIndex.data(), uint32_t(strandIndex.size()), 4,
                  " - Hair Segments - Strand Index");
    createAndFill(24, devices, firstSlot.data(), uint32_t(firstSlot.size()), 4,
                  " - Hair Strands - First Segment Index");
    strands.ensureStrandLengths();
    if (strands.lengths.count() == strandCount)
      createAndFill(25, devices, strands.lengths.data(), uint32_t(strandCount), 4,
                    " - Hair Strands - Length");
    if (strands.uvw.count() == strandCount)
      createAndFill(26, devices, strands.uvw.data(), uint32_t(strandCount), 12, " - Hair Strands - UVW");
    const struct {
      const ZUtils::PtrArray<ZUtils::Color>* values;
      int kind;
      uint32_t bit;
      const char* suffix;
    } extras[] = {{&strands.colors, 27, kHairColors, " - Hair - Colors"},
                  {&strands.incandescence, 28, kHairIncandescence, " - Hair - Incandescence"},
                  {&strands.transparency, 29, kHairTransparency, " - Hair - Transparency"}};
    for (const auto& e : extras) {
      const int32_t n = e.values->count();
      // The number of values tells the layout, per strand or per slot; with any other count the
      // channel and its bit are left out. Colours per strand set 2 | 2 << 3 = 18, colours per slot
      // only 2.
      if (n != strandCount && n != segmentSlots) continue;
      createAndFill(e.kind, devices, e.values->data(), uint32_t(n), 12, e.suffix);
      flags |= e.bit;
      if (n == strandCount) flags |= e.bit << kPerStrandShift;
    }
  }
  constants[kHairFlagsWord] = flags;
  for (int a = 0; a < 3; ++a) {
    bounds.lo[a] = box.lo[a];
    bounds.hi[a] = box.hi[a];
  }
}

// Refers to the given resources instead of copying them, so only the device side of the channels
// is filled. Each strand has one filler slot, hence 5 slots in 2 strands make 3 segments.
void BLASGeometry::attachGPUHair(const std::vector<Device*>& devices, const GPUHairBuffers& gpuHair) {
  strandCount = gpuHair.strandCount;
  segmentSlots = gpuHair.segmentSlots;
  hairSegmentBoxes = segmentSlots;
  segmentCount = gpuHair.segmentSlots - gpuHair.strandCount;
  constants[kHairFlagsWord] = gpuHair.flag ? kHairGenerateW : 0;
  const int32_t n = int32_t(devices.size());
  for (int32_t d = 0; d < n && d < gpuHair.devices.count; ++d)
    for (int b = 0; b < GPUHairBuffers::kBufferCount; ++b) {
      const GPUHairBuffers::BufferDesc& desc = gpuHair.devices[d].buffers[b];
      const int kind = kHairSegmentBoxes + b;
      // Reset once, on the first device: a reset on a later one would free the entries already
      // attached.
      if (d == 0) {
        resetChannel(kind, uint32_t(desc.stride));
        channels[kind].elementCount = uint32_t(std::max(0, desc.elementCount));
        deviceBuffers[kind].setCount(n);
        deviceRefs[kind].setCount(n);
      }
      deviceRefs[kind][d] = desc.resource;
      deviceBuffers[kind][d] = desc.resource.resource();
    }
}

}  // namespace zvdx
