// What the shaders and the CPU read of a BLAS's geometry: the material-driven
// UV-slot bits, the per-geometry descriptor tables, the mesh-light and wind
// tables, the geometry reader, the surface area and the element anchors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"

namespace zvdx {
namespace {

// One row of the 27-descriptor geometry table.
enum class View { Cbv, Typed, Structured };
// A row pairs a channel kind, which indexes BLASGeometry::channels, with the view its shader slot
// expects. The format matters only to typed views.
struct Row {
  int kind;
  View view;
  DXGI_FORMAT format;
};
// Row order is the descriptor order within one geometry's table. The smaller tables below also
// pick rows by position: 0 for constants, 2 for vertices, 3 for triangles, and 11 to 18 for the
// eight UV sets (kinds 13 to 20). Moving a row therefore changes those tables as well.
constexpr Row kTable[BLASWrapper::kDescriptorsPerGeometry] = {
    {3, View::Cbv, DXGI_FORMAT_UNKNOWN},         {4, View::Typed, DXGI_FORMAT_R32_UINT},
    {0, View::Typed, DXGI_FORMAT_R32_FLOAT},     {1, View::Typed, DXGI_FORMAT_R32_UINT},
    {2, View::Structured, DXGI_FORMAT_UNKNOWN},  {5, View::Typed, DXGI_FORMAT_R32_UINT},
    {6, View::Structured, DXGI_FORMAT_UNKNOWN},  {7, View::Typed, DXGI_FORMAT_R32_UINT},
    {11, View::Typed, DXGI_FORMAT_R32_FLOAT},    {9, View::Typed, DXGI_FORMAT_R32_UINT},
    {10, View::Typed, DXGI_FORMAT_R32_UINT},     {13, View::Typed, DXGI_FORMAT_R32_FLOAT},
    {14, View::Typed, DXGI_FORMAT_R32_FLOAT},    {15, View::Typed, DXGI_FORMAT_R32_FLOAT},
    {16, View::Typed, DXGI_FORMAT_R32_FLOAT},    {17, View::Typed, DXGI_FORMAT_R32_FLOAT},
    {18, View::Typed, DXGI_FORMAT_R32_FLOAT},    {19, View::Typed, DXGI_FORMAT_R32_FLOAT},
    {20, View::Typed, DXGI_FORMAT_R32_FLOAT},    {22, View::Structured, DXGI_FORMAT_UNKNOWN},
    {23, View::Structured, DXGI_FORMAT_UNKNOWN}, {24, View::Structured, DXGI_FORMAT_UNKNOWN},
    {25, View::Structured, DXGI_FORMAT_UNKNOWN}, {26, View::Structured, DXGI_FORMAT_UNKNOWN},
    {27, View::Structured, DXGI_FORMAT_UNKNOWN}, {28, View::Structured, DXGI_FORMAT_UNKNOWN},
    {29, View::Structured, DXGI_FORMAT_UNKNOWN},
};

// Where a channel's data is on a device: a buffer, its first byte, its bytes.
struct Range {
  ID3D12Resource* resource = nullptr;
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// Finds a channel in one of two places: a buffer owned by the geometry, or a slice of the BLAS's
// packed category buffer starting at the channel's offset. A channel without elements, or one
// found in neither place, gives a null resource with zero bytes, which writeRow turns into an
// empty view.
Range rangeOf(const BLASWrapper& blas, const BLASGeometry& g, int kind, int device) {
  const BLASGeometry::Channel& ch = g.channels[kind];
  Range r;
  if (ch.elementCount == 0 || ch.elementSize == 0) return r;
  // Widened before multiplying, so that large channels don't wrap at 32 bits.
  const uint64_t bytes = uint64_t(ch.elementCount) * ch.elementSize;
  // Subdivided and displaced copies, and the hair buffers of GPU hair, are
  // the geometry's own buffers.
  const ZUtils::Table<ID3D12ResourcePtr>& own = g.deviceBuffers[kind];
  // A negative offset means the channel has no place in the packed buffer. Hair kinds take their
  // own buffer whenever one exists, even if an offset is set.
  if (device < own.count && own[device] && (ch.offset < 0 || kind >= BLASGeometry::kFirstHairBuffer))
    return {own[device].get(), 0, bytes};
  if (ch.offset < 0 || device >= blas.perDevice.count) return r;
  // The packed slice counts only if the geometry has an upload buffer for this kind on this
  // device; an offset alone isn't enough.
  const bool data = device < g.uploadBuffers[kind].count && g.uploadBuffers[kind][device];
  ID3D12Resource* packed = blas.perDevice[device].categoryBuffers[BLASWrapper::categoryOfKind(kind)];
  if (!data || !packed) return r;
  return {packed, uint64_t(ch.offset), bytes};
}

// Turns a byte range into the units each view wants: a GPU address for constants, elements for the
// rest. Typed rows assume 4-byte elements, so 1200 bytes at offset 48 become 300 elements starting
// at element 12. An empty range still goes to its view helper, so that absent data keeps its slot
// in the table.
void writeRow(const ID3D12DevicePtr& d3d, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
              const Row& row, const Range& r, uint32_t elementSize) {
  switch (row.view) {
    case View::Cbv:
      createConstantBufferView(d3d, handle, increment,
                               r.resource ? r.resource->GetGPUVirtualAddress() + r.offset : 0,
                               BLASGeometry::kConstantWords * 4);
      break;
    case View::Typed:
      createTypedBufferSRV(d3d, handle, increment, r.resource, uint32_t(r.bytes / 4), row.format,
                           r.offset / 4);
      break;
    case View::Structured:
      // The divisions run only with a resource present, and rangeOf returns none for a zero
      // element size. The stride falls back to 4 so that an empty view still has a nonzero one.
      createStructuredBufferSRV(d3d, handle, increment, r.resource,
                                r.resource ? uint32_t(r.bytes / elementSize) : 0,
                                elementSize ? elementSize : 4, r.resource ? r.offset / elementSize : 0);
      break;
  }
}

// Table writers call this first: it checks the device index and throws E_POINTER before anything
// indexes perDevice or touches the heap.
const ID3D12DevicePtr& deviceOf(const BLASWrapper& blas, int device) {
  if (device < 0 || device >= blas.perDevice.count || !blas.perDevice[device].device)
    throw ComError(E_POINTER);
  return blas.perDevice[device].device->device;
}

}  // namespace

// Folds one record into a running summary. References are the same when both byName and identifier
// agree; their second words are then OR-ed together, otherwise the reference is appended. Once
// kMaxReferences entries are held, further new references are dropped, while matches still merge.
void BLASWrapper::ChannelUsage::merge(ChannelUsage& summary, const ChannelUsage& record, bool includeMask) {
  summary.flags |= record.flags & kMergedFlagBits;
  // includeMask governs only the record's own second word; those of the references are merged
  // either way.
  if (includeMask) summary.second |= record.second;
  if (record.finalFlag) summary.finalFlag = 1;
  // Both counts are clamped because they bound the indexing of fixed arrays.
  const int32_t n = std::clamp(record.count, 0, kMaxReferences);
  summary.count = std::clamp(summary.count, 0, kMaxReferences);
  for (int32_t i = 0; i < n; ++i) {
    const UVReference& ref = record.references[i];
    UVReference* same = nullptr;
    for (int32_t j = 0; j < summary.count && !same; ++j)
      if (summary.references[j].byName == ref.byName && summary.references[j].identifier == ref.identifier)
        same = &summary.references[j];
    if (same)
      same->second |= ref.second;
    else if (summary.count < kMaxReferences)
      summary.references[summary.count++] = ref;
  }
}

// Stores the material's UV usage and rewrites the UV-slot word of the geometries it affects. If
// the references and final flag are unchanged, it returns true only when an optional channel bit
// flipped. Otherwise it returns true, even if no geometry's word ended up different.
bool BLASWrapper::setChannelUsage(const ChannelUsage& usage) {
  const int32_t n = std::clamp(usage.count, 0, 8);
  // References are compared position by position, so the same set in another order counts as a
  // change.
  bool same = n == std::clamp(channelUsage.count, 0, 8) && usage.finalFlag == channelUsage.finalFlag;
  for (int32_t i = 0; same && i < n; ++i) {
    const ChannelUsage::UVReference &a = usage.references[i], &b = channelUsage.references[i];
    same = a.byName == b.byName && a.identifier == b.identifier && a.second == b.second;
  }
  if (same) {
    const bool changed = ((usage.flags ^ channelUsage.flags) & ChannelUsage::kOptionalChannelBits) != 0;
    channelUsage = usage;
    return changed;
  }
  for (BLASGeometry* g : buildOrder) {
    // Bit 0 is always set, bit 1 collects the leftovers found below, and slot j owns bits 2+2j and
    // 3+2j. For example, a match on slot 1 whose second word is nonzero adds 3 << 4, giving 0x31.
    uint32_t bits = 1;
    bool matched[8] = {};
    const int32_t slots = std::min<int32_t>(int32_t(g->constants[BLASGeometry::kDataChannelsWord]), 8);
    for (int32_t j = 0; j < slots; ++j) {
      // Each slot takes four constant words; the first holds the channel and the second the set
      // id.
      const int32_t channel = int32_t(g->constants[BLASGeometry::kFirstDataChannelWord + 4 * j]);
      const int32_t setId = int32_t(g->constants[BLASGeometry::kFirstDataChannelWord + 4 * j + 1]);
      if (channel == BLASGeometry::kVertexColorChannelId) continue;
      // The first matching reference decides the slot's bits. A byName reference is compared with
      // the set id, any other with the channel number.
      for (int32_t i = 0; i < n; ++i) {
        const ChannelUsage::UVReference& ref = usage.references[i];
        if (ref.identifier != (ref.byName ? setId : channel)) continue;
        bits |= (ref.second ? 3u : 1u) << (2 + 2 * j);
        matched[i] = true;
        break;
      }
    }
    // A reference with a nonzero second word that no slot of this geometry satisfied is recorded
    // in bit 1, which the final flag sets too.
    for (int32_t i = 0; i < n; ++i)
      if (!matched[i] && usage.references[i].second) bits |= 2;
    if (usage.finalFlag) bits |= 2;
    // Geometries whose word is already right skip the refill, and the packed constant pairs are
    // cleared only if some word did change.
    if (bits == g->constants[BLASGeometry::kUVSlotBitsWord]) continue;
    g->constants[BLASGeometry::kUVSlotBitsWord] = bits;
    g->refillConstants();
    packedPairs[kConstData].clear();
  }
  channelUsage = usage;
  return true;
}

// Writes the full table for each geometry in build order. The handle is passed by reference, so a
// caller can write several BLASes one after another.
void BLASWrapper::writeDescriptorTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                        uint32_t increment) const {
  const ID3D12DevicePtr& d3d = deviceOf(*this, device);
  for (const BLASGeometry* g : buildOrder)
    for (const Row& row : kTable)
      writeRow(d3d, handle, increment, row, rangeOf(*this, *g, row.kind, device),
               g->channels[row.kind].elementSize);
}

// Lays the views out by type rather than by geometry: a block of constants, then vertices, then
// triangles, each `total` descriptors long. With total 10 and increment 32, the first geometry
// writes at byte offsets 0, 320 and 640, the second at 32, 352 and 672. `total` must cover all
// geometries sharing the blocks, or the blocks overlap.
void BLASWrapper::writeMeshLightTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
                                       int32_t total) const {
  const ID3D12DevicePtr& d3d = deviceOf(*this, device);
  const uint64_t block = uint64_t(total) * increment;
  for (const BLASGeometry* g : buildOrder) {
    // Works on a copy, so the caller's handle moves just one descriptor per geometry and the next
    // BLAS continues inside the same blocks.
    D3D12_CPU_DESCRIPTOR_HANDLE at = handle;
    writeRow(d3d, at, increment, kTable[0], rangeOf(*this, *g, BLASGeometry::kConstantRecord, device), 240);
    at.ptr = SIZE_T(handle.ptr + block);
    writeRow(d3d, at, increment, kTable[2], rangeOf(*this, *g, BLASGeometry::kVertices, device), 4);
    at.ptr = SIZE_T(handle.ptr + 2 * block);
    writeRow(d3d, at, increment, kTable[3], rangeOf(*this, *g, BLASGeometry::kTriangles, device), 4);
    handle.ptr += increment;
  }
}

// Writes twelve descriptors per geometry: constants, writable vertices, triangles, undeformed
// vertices and eight UV sets. The vertices get an unordered access view because the animation
// writes them in place.
void BLASWrapper::writeWindAnimationTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                           uint32_t increment) const {
  const ID3D12DevicePtr& d3d = deviceOf(*this, device);
  const PerDevice& pd = perDevice[device];
  for (const BLASGeometry* g : buildOrder) {
    writeRow(d3d, handle, increment, kTable[0], rangeOf(*this, *g, BLASGeometry::kConstantRecord, device),
             240);
    const Range v = rangeOf(*this, *g, BLASGeometry::kVertices, device);
    createTypedBufferUAV(d3d, handle, increment, v.resource, uint32_t(v.bytes / 4), DXGI_FORMAT_R32_FLOAT,
                         v.offset / 4);
    writeRow(d3d, handle, increment, kTable[3], rangeOf(*this, *g, BLASGeometry::kTriangles, device), 4);
    // The undeformed copy has the layout of category 0.
    Range orig = v;
    // The undeformed copy is used only when the live vertices sit in the packed buffer, since only
    // then does their offset also apply to the copy. Vertices in a geometry's own buffer get an
    // empty view here.
    orig.resource = v.resource && v.resource == pd.categoryBuffers[kVerticesAndTriangles].get()
                        ? pd.origVerticesAndTris.get()
                        : nullptr;
    writeRow(d3d, handle, increment, kTable[2], orig.resource ? orig : Range{}, 4);
    // Rows 11 to 18 are the float rows of the UV kinds, in the same order as the sets.
    for (int j = 0; j < 8; ++j)
      writeRow(d3d, handle, increment, kTable[11 + j],
               rangeOf(*this, *g, BLASGeometry::kFirstUVSet + j, device), 4);
  }
}

// Writes vertices, triangles and kind 4, in that order. A part outside the build order yields
// three empty views, so the table keeps its size.
void BLASWrapper::writeHairSourceViews(int device, int32_t part, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                       uint32_t increment) const {
  const ID3D12DevicePtr& d3d = deviceOf(*this, device);
  const BLASGeometry* g = part >= 0 && part < buildOrder.count ? buildOrder[part] : nullptr;
  for (const Row* row : {&kTable[2], &kTable[3], &kTable[1]})
    writeRow(d3d, handle, increment, *row, g ? rangeOf(*this, *g, row->kind, device) : Range{},
             g ? g->channels[row->kind].elementSize : 4);
}

// Each reader is counted in activeReaders for its whole lifetime, also between geometries.
BLASWrapper::GeometryReader::GeometryReader(const BLASWrapper& blas) : m_blas(blas) { ++blas.activeReaders; }

BLASWrapper::GeometryReader::~GeometryReader() {
  unmap();
  --m_blas.activeReaders;
}

// Clears the public pointers along with the mappings, because they point into memory that is no
// longer mapped.
void BLASWrapper::GeometryReader::unmap() {
  for (ID3D12Resource*& r : m_mapped) {
    if (r) r->Unmap(0, nullptr);
    r = nullptr;
  }
  vertices = nullptr;
  triangles = nullptr;
  perElement = nullptr;
  components = nullptr;
  current = nullptr;
}

// Steps to the next geometry, releasing the previous one first, so pointers taken from the reader
// last only until the next call. True means a geometry was found, not that all its channels were
// mapped; callers must test each pointer they use.
bool BLASWrapper::GeometryReader::next() {
  unmap();
  if (m_next >= m_blas.buildOrder.count) return false;
  const BLASGeometry& g = *m_blas.buildOrder[m_next++];
  current = &g;
  vertexCount = g.vertexCount;
  vertexStrideFloats = g.constants[BLASGeometry::kVertexStrideWord];
  for (int i = 0; i < 3; ++i) words10to12[i] = g.constants[10 + i];
  triangleCount = g.triangleCount;
  materialIdMode = g.constants[BLASGeometry::kMaterialIdModeWord];
  elementCount = g.componentCount;
  // The order here must match out[0] to out[3] below.
  const int kinds[4] = {BLASGeometry::kVertices, BLASGeometry::kTriangles, BLASGeometry::kFaceMaterialIds,
                        BLASGeometry::kConnectedComponents};
  const void* out[4] = {};
  for (int i = 0; i < 4; ++i) {
    const ZUtils::Table<ID3D12ResourcePtr>& uploads = g.uploadBuffers[kinds[i]];
    // Reads the upload copies of device 0. A missing, empty or unmappable channel leaves its
    // pointer null.
    if (uploads.count < 1 || !uploads[0] || g.channels[kinds[i]].elementCount == 0) continue;
    void* p = nullptr;
    const D3D12_RANGE all{
        0, SIZE_T(uint64_t(g.channels[kinds[i]].elementCount) * g.channels[kinds[i]].elementSize)};
    if (SUCCEEDED(uploads[0]->Map(0, &all, &p)) && p) {
      m_mapped[i] = uploads[0].get();
      out[i] = p;
    }
  }
  vertices = static_cast<const float*>(out[0]);
  triangles = static_cast<const uint32_t*>(out[1]);
  perElement = static_cast<const uint32_t*>(out[2]);
  components = static_cast<const uint32_t*>(out[3]);
  return true;
}

// Sums triangle areas over all geometries and caches the result until m_areaValid is cleared. The
// sum is kept in double so that many small triangles aren't lost against a large total.
float BLASWrapper::getSurfaceArea() {
  if (m_areaValid) return m_area;
  double area = 0;
  GeometryReader reader(*this);
  while (reader.next()) {
    // Fewer than three floats per vertex can't hold a position, and a stride of zero would divide
    // by zero below.
    if (!reader.vertices || !reader.triangles || reader.vertexStrideFloats < 3) continue;
    const uint64_t stride = reader.vertexStrideFloats;
    // Only whole vertices and triangles that lie inside the mapped buffers.
    const BLASGeometry& g = *reader.current;
    // Takes the smaller of the stated count and what the buffer can hold: 300 elements of 4 bytes
    // at a stride of 3 floats allow 100 vertices.
    const int64_t vertices =
        std::min<int64_t>(reader.vertexCount, g.channels[BLASGeometry::kVertices].elementCount *
                                                  int64_t(g.channels[BLASGeometry::kVertices].elementSize) /
                                                  4 / int64_t(stride));
    const int64_t triangles = std::min<int64_t>(
        reader.triangleCount, g.channels[BLASGeometry::kTriangles].elementCount *
                                  int64_t(g.channels[BLASGeometry::kTriangles].elementSize) / 12);
    for (int64_t t = 0; t < triangles; ++t) {
      const uint32_t* tri = reader.triangles + 3 * t;
      if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
      const float* a = reader.vertices + tri[0] * stride;
      const float* b = reader.vertices + tri[1] * stride;
      const float* c = reader.vertices + tri[2] * stride;
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // Half the length of the cross product of two edges is the area. Edges (1,0,0) and (0,2,0)
      // give z = 2 and an area of 1.
      const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2],
                   z = u[0] * v[1] - u[1] * v[0];
      area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
  }
  m_area = float(area);
  m_areaValid = true;
  return m_area;
}

// Finds where each connected element rests along the frame's third axis: the centre, in the first
// two axes, of its lowest vertices, together with their lowest height. The results are cached for
// a single frame, and a call with another frame replaces them.
void BLASWrapper::getElementAnchors(const AnchorFrame& frame, std::vector<int32_t>& perTriangle,
                                    std::vector<Anchor>& anchors) {
  if (m_anchorsValid && frame == m_anchorFrame) {
    perTriangle = m_anchorTriangles;
    anchors = m_anchors;
    return;
  }
  constexpr float kTolerance = 2e-6f;
  // The box around the vertices tied for lowest so far in one element.
  struct Lowest {
    bool empty = true;
    float lo[3], hi[3];
  };
  std::vector<int32_t> triangleElements;
  std::vector<Anchor> result;
  int32_t earlier = 0;
  GeometryReader reader(*this);
  while (reader.next()) {
    if (!reader.components || reader.elementCount < 1 || !reader.vertices || !reader.triangles) continue;
    const uint64_t stride = reader.vertexStrideFloats;
    std::vector<Lowest> boxes(size_t(reader.elementCount));
    const int64_t components = std::min<int64_t>(
        reader.triangleCount, reader.current->channels[BLASGeometry::kConnectedComponents].elementCount);
    for (int64_t t = 0; t < components; ++t) {
      const uint32_t e = reader.components[t];
      if (e >= uint32_t(reader.elementCount)) continue;
      // Element ids restart in each geometry, so they are shifted by the elements already counted.
      // If the first geometry has 3 elements, element 1 of the second becomes 4.
      triangleElements.push_back(int32_t(e) + earlier);
      for (int c = 0; c < 3; ++c) {
        const uint32_t vi = reader.triangles[3 * t + c];
        if (vi >= reader.vertexCount) continue;
        const float* v = reader.vertices + vi * stride;
        float p[3];
        // Applies the columns only, without translation; getMeshData adds the offset afterwards.
        for (int r = 0; r < 3; ++r)
          p[r] = frame.columns[0][r] * v[0] + frame.columns[1][r] * v[1] + frame.columns[2][r] * v[2];
        Lowest& b = boxes[e];
        // A clearly lower vertex restarts the box, one within the tolerance widens it, and a
        // higher one is ignored. With heights 1.0, 0.5 and 0.500001, the second restarts the box
        // and the third joins it.
        if (b.empty || p[2] < b.hi[2] - kTolerance) {
          b = {false, {p[0], p[1], p[2]}, {p[0], p[1], p[2]}};
        } else if (p[2] <= b.hi[2] + kTolerance) {
          for (int r = 0; r < 3; ++r) {
            b.lo[r] = std::min(b.lo[r], p[r]);
            b.hi[r] = std::max(b.hi[r], p[r]);
          }
        }
      }
    }
    // An element without usable vertices still gets a default anchor, so that anchors stay indexed
    // by element number.
    for (const Lowest& b : boxes)
      result.push_back(b.empty ? Anchor{}
                               : Anchor{0.5f * (b.lo[0] + b.hi[0]), 0.5f * (b.lo[1] + b.hi[1]), b.lo[2]});
    earlier += reader.elementCount;
  }
  m_anchorFrame = frame;
  // The cache takes its copies before the vectors are moved to the caller; the other way round it
  // would store moved-from vectors.
  m_anchorTriangles = triangleElements;
  m_anchors = result;
  m_anchorsValid = true;
  perTriangle = std::move(triangleElements);
  anchors = std::move(result);
}

// Splits the transform into the frame for getElementAnchors and an offset added to each anchor
// here, giving positions under the full transform.
void BLASWrapper::getMeshData(std::vector<int32_t>& triangleElements, std::vector<ZUtils::Vector>& vectors,
                              const ZUtils::Transform& transform) {
  AnchorFrame frame;
  for (int c = 0; c < 3; ++c) {
    frame.columns[c] = transform.m.c[c];
    frame.values[c] = transform.offset[c];
  }
  std::vector<Anchor> anchors;
  getElementAnchors(frame, triangleElements, anchors);
  vectors.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i)
    vectors[i] = ZUtils::Vector(anchors[i].x, anchors[i].y, anchors[i].z) + transform.offset;
}

}  // namespace zvdx
