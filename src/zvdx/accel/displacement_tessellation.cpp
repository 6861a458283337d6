/*
 * Turns each base triangle of a BLAS into a grid of smaller ones by choosing a code, sizing
 * per-device buffers for it and recording or describing the GPU work that fills them. A negative
 * code is a uniform number of segments per edge, or kPerTriangle, and a positive code is a count
 * of halvings done by subdivide. The prepass buffer carries levels from the GPU to
 * updatePerTriangleTessellation, whose tables feed chooseTessellationRate, and
 * allocateSubdivisionBuffers then fixes one code for the whole BLAS. The steps share the
 * geometries' channel offsets and the categories of each device, so a channel offset has meaning
 * only together with the buffer that was laid out with it.
 */
#include "zvdx/accel/displacement_tessellation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/material_use_counts.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/records/displacement_constants.h"

namespace zvdx {
namespace {

constexpr int kLongLived = 0;
// This table and the two below it are indexed by the quality that qualityOf clamps to 0..3. A
// higher quality gives a smaller target length and a higher cap, and so finer triangles.
constexpr float kTargetFactors[4] = {1.0f, 0.1f, 0.01f, 0.001f};
constexpr float kViewMultipliers[4] = {0.0f, 8.0f, 3.0f, 1.5f};
constexpr int32_t kMaxUniformLevels[4] = {1, 128, 256, 512};
constexpr int32_t kMaxPerTriangleLevel = 512;
constexpr int kSubdivisionPass = 8;  // of the device's plain compute passes
constexpr uint32_t kSubdivisionGroup = 64;

// Indexed by category number, so the entries must stay in step with the category constants 7 to 12
// of the class. The leading nulls belong to categories that are not created through ensureBuffer
// here.
const char* const kSuffix[BLASWrapper::kCategories] = {nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       " - Neighbor Data",
                                                       " - Displacement Prepass Data",
                                                       " - Displacement Base Indices",
                                                       " - Subdivided Vertices",
                                                       " - Subdivided Vertices TEMP",
                                                       " - Subdivided Indices"};

int32_t qualityOf(const BLASGeometry& g) { return std::clamp(g.tessellationLevel, 0, 3); }

// The product is taken in 64 bits, because elementCount * elementSize could wrap in 32 bits before
// the division brings it back to words.
uint32_t wordsOf(const BLASGeometry::Channel& c) {
  return uint32_t(uint64_t(c.elementCount) * c.elementSize / 4);
}

// The raw pointer, the owning reference and the size describe one buffer and are cleared together.
// Other methods test only the raw pointer, so a stale one would outlive the memory it points to.
void dropBuffer(BLASWrapper::PerDevice& pd, int category) {
  pd.categoryBuffers[category] = nullptr;
  pd.categoryRefs[category].reset();
  pd.categorySizes[category] = 0;
}

// Keeps a buffer of exactly `size` bytes in the category; false when it
// cannot be made.
bool ensureBuffer(const BLASWrapper& blas, BLASWrapper::PerDevice& pd, int category, uint64_t size,
                  D3D12_RESOURCE_STATES state) {
  // A buffer that already has the right size is kept with its contents and its current resource
  // state; `state` applies only to a newly made one.
  if (pd.categoryBuffers[category] && pd.categorySizes[category] == size) return true;
  dropBuffer(pd, category);
  // Size zero is a success that leaves the category empty, so a BLAS without triangles does not
  // count as an allocation failure. A missing device fails for any other size.
  if (size == 0 || !pd.device) return size == 0;
  pd.device->defaultMemory.newBufferResource(pd.categoryRefs[category], kLongLived, size, nullptr,
                                             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, state, blas.name,
                                             kSuffix[category]);
  pd.categoryBuffers[category] = pd.categoryRefs[category].resource();
  if (!pd.categoryBuffers[category]) {
    pd.categoryRefs[category].reset();
    return false;
  }
  pd.categorySizes[category] = size;
  return true;
}

// Channels set here count in 4-byte words, so elementCount is the word count while offset stays in
// bytes.
void setChannel(BLASGeometry& g, int kind, int64_t offset, uint64_t words) {
  g.channels[kind].offset = offset;
  g.channels[kind].elementCount = uint32_t(words);
  g.channels[kind].elementSize = 4;
}

// Offset -1 marks an absent channel. The view writers and the prepass readback test for offset >=
// 0 before they use one.
void emptyChannel(BLASGeometry& g, int kind) { setChannel(g, kind, -1, 0); }

}  // namespace

DisplacementTessellation::DisplacementTessellation(BLASWrapper& owner) : blas(owner) {}
// Gives back the use that setDisplacement took for the current material, so the count balances
// when the object goes away.
DisplacementTessellation::~DisplacementTessellation() {
  if (materialManager) materialManager->addMaterialUse(params.textureMaterial, -1);
}

// A grid with s segments per edge has (s + 1)(s + 2) / 2 vertices. Code 2 gives s = 4 and 15
// vertices; code -3 gives s = 3 and 10 vertices. Per-triangle rates have no common count, so they
// yield 0 and callers must sum the geometries' own totals. Capping the shift at 30 keeps the
// products inside 64 bits.
int64_t DisplacementTessellation::verticesPerTriangle(int32_t code) {
  if (code == 0) return 3;
  if (code == kPerTriangle) return 0;
  const int64_t s = code > 0 ? int64_t(1) << std::min(code, 30) : -int64_t(code);
  return (s + 1) * (s + 2) / 2;
}

// The same s gives s * s triangles: 16 for code 2, 9 for code -3. Code 0 leaves the triangle as it
// is.
int64_t DisplacementTessellation::trianglesPerTriangle(int32_t code) {
  if (code == 0) return 1;
  if (code == kPerTriangle) return 0;
  const int64_t s = code > 0 ? int64_t(1) << std::min(code, 30) : -int64_t(code);
  return s * s;
}

BLASGeometry* DisplacementTessellation::first() const {
  return blas.buildOrder.count ? blas.buildOrder[0] : nullptr;
}

// The first geometry in build order answers for the whole BLAS, which holds because
// allocateSubdivisionBuffers gives all geometries one code. kPerTriangle is negative too and so
// counts as tessellated.
bool DisplacementTessellation::isTessellated() const {
  const BLASGeometry* g = first();
  return g && g->tessellationCode < 0;
}

// Divides the scaled mean perimeter by a target length d and rounds to the nearest level. With
// quality 1, edgeLength 0, a perimeter of 2 and both scales 1, d is 0.1 and r is 20.5, so the
// level is 20. Quality 0 skips this and starts from level 1.
int32_t DisplacementTessellation::uniformLevelOf(const BLASGeometry& g) {
  const int32_t q = qualityOf(g);
  int32_t rate = 1;
  if (q != 0) {
    double d = kTargetFactors[q];
    // A known edge length pulls the target towards e. When e is at least d it replaces d; when it
    // is smaller, the geometric mean is used, which refines less sharply. At quality 2 with scales
    // of 1, an edge length of 0.01 gives e = 0.03 and d = 0.03, while 0.001 gives e = 0.003 and d
    // of about 0.0055.
    if (g.edgeLength > 0) {
      const double e = double(g.edgeLength) * g.displacementScale * kViewMultipliers[q];
      d = d <= e ? e : std::sqrt(d * e);
    }
    double perimeter = double(g.meanPerimeter) * g.maxScale;
    // Written as a negated comparison so that a NaN perimeter is also replaced by the minimum.
    if (!(perimeter >= 0.001)) perimeter = 0.001;
    const double r = perimeter * g.displacementScale / d + 0.5;
    // The cap is compared as a double before the cast, since converting a value too large for
    // int32_t would be undefined.
    rate = r >= double(kMaxUniformLevels[q]) ? kMaxUniformLevels[q] : std::max(1, int32_t(r));
  }
  // Output triangles grow with the square of the level, so the largest level that fits is
  // sqrt(limit / triangleCount). It never drops below 1, even when the base mesh alone exceeds the
  // limit.
  const double limit = double(BLASGeometry::kMaxTessellatedTriangles);
  if (g.triangleCount > 0 && double(g.triangleCount) * rate * rate > limit)
    rate = std::max(1, int32_t(std::sqrt(limit / double(g.triangleCount))));
  return rate;
}

void DisplacementTessellation::setDisplacement(const DisplacementParams& p, MaterialUseCounts* manager) {
  // Raise before lowering, so that setting the same material again never lets its count touch zero.
  if (manager) manager->addMaterialUse(p.textureMaterial, 1);
  // Must run before params is overwritten below, because it needs the old material and the manager
  // that counted it.
  if (materialManager) materialManager->addMaterialUse(params.textureMaterial, -1);
  DisplacementParams next = p;
  if (!p.hasScale()) std::copy(params.scale, params.scale + 2, next.scale);
  if (!p.hasAxisScale()) std::copy(params.axisScale, params.axisScale + 3, next.axisScale);
  params = next;
  materialManager = manager;
  // Tests the merged settings, not p, so a call that keeps the earlier axis scales still pushes
  // them to the BLAS and its geometries.
  if (!params.hasAxisScale()) return;
  std::copy(params.axisScale, params.axisScale + 3, blas.displacementScales);
  const float largest = std::max({params.axisScale[0], params.axisScale[1], params.axisScale[2]});
  for (BLASGeometry* g : blas.buildOrder) {
    g->maxScale = largest;
    // Without a positive mean perimeter there is nothing to derive a level from, so such a
    // geometry only takes the new scale.
    if (g->meanPerimeter > 0)
      g->updateTessellationRate(-1.0f, g->tessellationLevel, blas.variableTessellation, false);
  }
}

bool DisplacementTessellation::getDisplacementConstants(int key, DisplacementConstants& out) const {
  out = DisplacementConstants{};
  if (!isTessellated() || key < 0 || key >= blas.buildOrder.count) return false;
  const BLASGeometry& g = *blas.buildOrder[key];
  const DisplacementParams& p = params;
  out.textureMaterial = p.textureMaterial;
  out.isTexMulti = p.isTexMulti;
  // A pair with either component at or below 1e-6 falls back to 1 as a whole. The axis scales
  // below follow the same rule, which also keeps their reciprocals finite.
  const bool scaled = p.scale[0] > 1e-6f && p.scale[1] > 1e-6f;
  out.uvwScale[0] = scaled ? p.scale[0] : 1.0f;
  out.uvwScale[1] = scaled ? p.scale[1] : 1.0f;
  const bool axes = p.axisScale[0] > 1e-6f && p.axisScale[1] > 1e-6f && p.axisScale[2] > 1e-6f;
  for (int i = 0; i < 3; ++i) out.inverseAxisScale[i] = axes ? 1.0f / p.axisScale[i] : 1.0f;
  out.baseTriangles = int32_t(g.triangleCount);
  out.vertexStride = int32_t(g.constants[kVertexStrideWord]);
  // Per-triangle rates have no common segment count and are passed as 0, which makes
  // verticesPerTriangle 1 in the record. A uniform code of -4 gives 4 segments and 15 vertices.
  const int32_t L = g.tessellationCode == kPerTriangle ? 0 : -g.tessellationCode;
  out.segments = L;
  out.verticesPerTriangle = (L + 1) * (L + 2) / 2;
  out.mode = p.mode;
  out.amount = p.amount;
  out.shift = p.shift;
  for (int i = 0; i < 3; ++i) {
    // A negative amount swaps the ends of the range, so they are sorted again. With amount -2 and
    // bounds 0 and 1 the range is -2 to 0; on the third component a shift of 0.5 moves it to -1.5
    // to 0.5.
    const float a = p.amount * p.minBound[i], b = p.amount * p.maxBound[i];
    const float add = i == 2 ? p.shift : 0.0f;
    out.rangeLo[i] = std::min(a, b) + add;
    out.rangeHi[i] = std::max(a, b) + add;
  }
  const int32_t q = qualityOf(g);
  out.targetFactor = kViewMultipliers[q];
  out.maxUniformLevel = kMaxUniformLevels[q];
  out.nearestInstance = nearestInstance;
  for (int i = 0; i < 3; ++i) out.nearestOffset[i] = nearestOffset[i];
  // Writes the transpose: the row-major member is stored column after column, so element [r][c]
  // lands at 3 * c + r.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out.nearestMatrix[3 * c + r] = nearestMatrix[r][c];
  return true;
}

// Both the size and the channel offsets come from the triangle counts in build order, so the
// offsets come out the same whichever device is asked for first. They are set only once the buffer
// exists. With no triangles at all no buffer is made and the result is null.
ID3D12Resource* DisplacementTessellation::createPrepassData(int device) {
  if (!isTessellated() || device < 0 || device >= blas.perDevice.count) return nullptr;
  BLASWrapper::PerDevice& pd = blas.perDevice[device];
  if (first()->tessellationLevel == 0) {
    dropBuffer(pd, kPrepassCategory);
    for (BLASGeometry* g : blas.buildOrder) emptyChannel(*g, kPrepassKind);
    return nullptr;
  }
  if (!pd.categoryBuffers[kPrepassCategory]) {
    uint64_t total = 0;
    for (const BLASGeometry* g : blas.buildOrder) total += uint64_t(std::max<int64_t>(0, g->triangleCount));
    if (!ensureBuffer(blas, pd, kPrepassCategory, kPrepassRecordBytes * total,
                      D3D12_RESOURCE_STATE_UNORDERED_ACCESS))
      return nullptr;
    int64_t offset = 0;
    for (BLASGeometry* g : blas.buildOrder) {
      const int64_t T = std::max<int64_t>(0, g->triangleCount);
      setChannel(*g, kPrepassKind, offset, uint64_t(3 * T));
      offset += kPrepassRecordBytes * T;
    }
  }
  return pd.categoryBuffers[kPrepassCategory];
}

// Copies the geometry's slice of the prepass buffer to a readback heap, waits for the GPU and
// turns the levels into running offsets. The counters come in from the geometry before, so keys
// must be processed in build order for the offsets to match the layout of the output buffers.
void DisplacementTessellation::updatePerTriangleTessellation(int key, ZUtils::Table<int>& perTriangle,
                                                             ZUtils::Table<int>& perGeometry,
                                                             int& triangleCounter, int& vertexCounter) {
  if (key < 0 || key >= blas.buildOrder.count) return;
  BLASGeometry& g = *blas.buildOrder[key];
  // Runs before the early returns, so the geometry's uniform rate is refreshed even when no levels
  // can be read.
  const int32_t uniform =
      g.updateTessellationRate(-1.0f, g.tessellationLevel, blas.variableTessellation, false);
  if (g.tessellationLevel == 0 || !blas.variableTessellation || blas.perDevice.count == 0) return;
  BLASWrapper::PerDevice& pd = blas.perDevice[0];
  ID3D12Resource* prepass = pd.categoryBuffers[kPrepassCategory];
  const int64_t T = std::max<int64_t>(0, g.triangleCount);
  const BLASGeometry::Channel& ch = g.channels[kPrepassKind];
  // Returning here appends no records and leaves the counters alone. The statistics of this key
  // are then missing or zero, which chooseTessellationRate takes as "not read".
  if (!pd.device || !pd.device->directWrapper || !prepass || ch.offset < 0 || T == 0) return;
  const uint64_t bytes = uint64_t(kPrepassRecordBytes * T);
  if (uint64_t(ch.offset) + bytes > pd.categorySizes[kPrepassCategory]) return;

  const ID3D12ResourcePtr readback =
      createBuffer(*pd.device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                   Device::heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, pd.device->nodeMask));
  if (!readback) return;
  CommandWrapper& wrapper = *pd.device->directWrapper;
  // The prepass buffer rests in the unordered-access state between uses. It is put back right
  // after the copy, so that later barriers name the correct state before.
  wrapper.transition(prepass, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  wrapper.commandList->CopyBufferRegion(readback.get(), 0, prepass, uint64_t(ch.offset), bytes);
  wrapper.transition(prepass, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  wrapper.execute();
  // The copy has to finish on the GPU before Map, otherwise the CPU could read bytes that are not
  // yet written.
  wrapper.waitForIdle();

  void* mapped = nullptr;
  const D3D12_RANGE range{0, size_t(bytes)};
  const HRESULT hr = readback->Map(0, &range, &mapped);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::BLASWrapper::updatePerTriangleTessellation", __LINE__);
    mapped = nullptr;
  }
  const auto* records = static_cast<const uint8_t*>(mapped);
  int32_t largest = 0;
  int64_t triangles = 0, vertices = 0;
  int64_t tri = triangleCounter, vtx = vertexCounter;
  // This local hides the member first() for the rest of the method. It marks where this geometry's
  // records begin after those of earlier keys.
  const int first = perTriangle.count;
  perTriangle.setCount(first + int(3 * T));
  int* out = perTriangle.items + first;
  for (int64_t t = 0; t < T; ++t) {
    int16_t raw = 1;  // an unreadable buffer reads as the coarsest rate
    // The level is the signed 16-bit value at byte 2 of each 12-byte record. memcpy reads it
    // without alignment or aliasing trouble.
    if (records) std::memcpy(&raw, records + t * kPrepassRecordBytes + 2, 2);
    // Levels come from the GPU: keep them where the counters stay sound.
    const int64_t level = std::clamp<int64_t>(raw, 1, kMaxPerTriangleLevel);
    // Each record stores the counters before its own triangle is added. Starting from 0 and 0,
    // levels 2 and 3 give {2, 0, 0} and {3, 4, 6}, and the counters end at 13 triangles and 16
    // vertices. The sums run in 64 bits and saturate at INT_MAX when stored.
    out[3 * t] = int(level);
    out[3 * t + 1] = int(std::min<int64_t>(tri, INT_MAX));
    out[3 * t + 2] = int(std::min<int64_t>(vtx, INT_MAX));
    tri += level * level;
    vtx += (level + 1) * (level + 2) / 2;
    triangles += level * level;
    vertices += (level + 1) * (level + 2) / 2;
    largest = std::max(largest, int32_t(level));
  }
  if (mapped) readback->Unmap(0, nullptr);
  triangleCounter = int(std::min<int64_t>(tri, INT_MAX));
  vertexCounter = int(std::min<int64_t>(vtx, INT_MAX));
  // Keys skipped earlier are filled with zeros, so that their uniform level of 0 marks them as
  // unread.
  if (perGeometry.count < kStatisticsWords * (key + 1)) {
    const int old = perGeometry.count;
    perGeometry.setCount(kStatisticsWords * (key + 1));
    for (int i = old; i < perGeometry.count; ++i) perGeometry[i] = 0;
  }
  int* stats = perGeometry.items + kStatisticsWords * key;
  stats[0] = uniform;
  stats[1] = std::max(0, largest);
  stats[2] = int(std::min<int64_t>(triangles, INT_MAX));
  stats[3] = int(std::min<int64_t>(vertices, INT_MAX));
}

// Per-triangle rates are contagious: once one geometry needs them, those after it take the same
// branch and the earlier ones are switched at the end. An empty perTriangle table means no levels
// were read, and nothing changes.
void DisplacementTessellation::chooseTessellationRate(bool regenerate, const ZUtils::Table<int>& perTriangle,
                                                      const ZUtils::Table<int>& perGeometry) {
  if (perTriangle.count == 0) return;
  bool variable = false, changeFound = false;
  for (int key = 0; key < blas.buildOrder.count; ++key) {
    BLASGeometry& g = *blas.buildOrder[key];
    int stats[kStatisticsWords] = {};
    if (perGeometry.count >= kStatisticsWords * (key + 1))
      std::copy(perGeometry.items + kStatisticsWords * key, perGeometry.items + kStatisticsWords * (key + 1),
                stats);
    const int64_t U = stats[0], M = stats[1], VT = stats[2], VV = stats[3];
    // A geometry whose levels were not read has no statistics: it keeps its rate.
    if (U <= 0 && !variable) continue;
    const int64_t T = std::max<int64_t>(0, g.triangleCount);
    const int64_t uniform = U * U * T;
    // Per-triangle rates must pay for themselves. With U = 10 and 2000 base triangles the uniform
    // count is 200000; against VT = 80000 it is more than double and more than 50000 above, so
    // they win. They also win when the largest level far exceeds the uniform one: M = 26 gives
    // 10.4 > 10, while M = 25 does not.
    if (variable || (uniform > 2 * VT && uniform > VT + 50000) || 0.4 * double(M) > double(U)) {
      variable = true;
      g.setSubdivision(kPerTriangle);
      if (regenerate || changeFound) {
        g.tessellationChanged = true;
        g.tessellatedTriangles = VT;
        g.tessellatedVertices = VV;
      } else {
        // Small drifts are ignored so that the mesh is not rebuilt for noise. From 1000 stored
        // triangles, a new count of 1020 gives 0.98 and counts as unchanged, while 1040 gives
        // about 0.96 and triggers a change. If VT is zero, any stored triangles force a change.
        const double ratio =
            VT ? double(g.tessellatedTriangles) / double(VT) : (g.tessellatedTriangles ? 2.0 : 1.0);
        if (ratio < 0.97 || ratio > 1.03) {
          changeFound = true;
          // The records in perTriangle hold offsets accumulated over all geometries, so one change
          // makes the earlier geometries' kept counts obsolete too. They are brought to the new
          // statistics here, and later keys follow through changeFound.
          for (int k = 0; k <= key; ++k) {
            BLASGeometry& h = *blas.buildOrder[k];
            h.tessellationChanged = true;
            if (perGeometry.count >= kStatisticsWords * (k + 1)) {
              h.tessellatedTriangles = perGeometry[kStatisticsWords * k + 2];
              h.tessellatedVertices = perGeometry[kStatisticsWords * k + 3];
            }
          }
        } else {
          g.tessellationChanged = false;
        }
      }
    } else {
      g.setSubdivision(-int32_t(std::max<int64_t>(1, U)));
      if (regenerate) g.tessellationChanged = true;
    }
  }
  if (!variable || !(changeFound || regenerate)) return;

  // Geometries visited before the first one that needed per-triangle rates were given a uniform
  // code above, and are switched here.
  for (BLASGeometry* g : blas.buildOrder) g->setSubdivision(kPerTriangle);
  const uint64_t bytes = uint64_t(perTriangle.count) * 4;
  for (BLASWrapper::PerDevice& pd : blas.perDevice) {
    ID3D12Resource* prepass = pd.categoryBuffers[kPrepassCategory];
    if (!pd.device || !pd.device->directWrapper || !prepass) continue;
    GpuResourceRef upload;
    pd.device->uploadMemory.newBufferResource(upload, 1, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                              D3D12_RESOURCE_STATE_GENERIC_READ, blas.name,
                                              " - Per-triangle rates");
    if (!upload.resource()) continue;
    fillBuffer(upload.resource(), perTriangle.items, bytes);
    CommandWrapper& wrapper = *pd.device->directWrapper;
    // The records cover every geometry read; a geometry that was not read
    // leaves the buffer shorter than the prepass data, so copy what both hold.
    const uint64_t size = std::min(bytes, pd.categorySizes[kPrepassCategory]);
    // A whole-resource copy needs both sides to be the same size; otherwise just the common
    // leading bytes are copied.
    if (size == pd.categorySizes[kPrepassCategory] && size == upload.size())
      wrapper.copyResource(prepass, upload.resource());
    else
      wrapper.commandList->CopyBufferRegion(prepass, 0, upload.resource(), 0, size);
    wrapper.uavBarrier(prepass);
    // The copy is still only recorded at this point and `upload` ends with the loop body, so its
    // memory is handed to the wrapper before the list is executed.
    wrapper.deferRelease(upload, bytes);
    wrapper.execute();
  }
}

// Code 0 needs no output buffers and succeeds at once. Otherwise the common code, the channel
// ranges, the buffers and the constant records are set in that order, each relying on the one
// before. A failure part way leaves the codes and ranges already changed.
bool DisplacementTessellation::allocateSubdivisionBuffers() {
  BLASGeometry* g0 = first();
  if (!g0 || g0->tessellationCode == 0) return true;
  int32_t code = g0->tessellationCode;
  if (code < 0) {
    for (BLASGeometry* g : blas.buildOrder) {
      // The lowest negative code is the finest one: -4 and -7 become -7. Since kPerTriangle lies
      // below the uniform levels, a single geometry that uses it moves all of them to per-triangle
      // rates.
      if (g->tessellationCode < 0) code = std::min(code, g->tessellationCode);
      g->tessellationChanged = false;
    }
  }
  for (BLASGeometry* g : blas.buildOrder) g->setSubdivision(code);

  const bool perTriangle = code == kPerTriangle;
  const bool tessellated = code < 0;
  int64_t S = 0, VT = 0, VV = 0;
  for (const BLASGeometry* g : blas.buildOrder) {
    S += std::max<int64_t>(0, g->triangleCount);
    VT += std::max<int64_t>(0, g->tessellatedTriangles);
    VV += std::max<int64_t>(0, g->tessellatedVertices);
  }
  const int64_t P = tessellated ? (perTriangle ? 0 : verticesPerTriangle(code)) : verticesPerTriangle(code);
  // Words per output vertex. The two extra UV words exist only for subdivision; tessellated
  // vertices take four.
  const int64_t w = !tessellated && g0->constants[kUVSetsWord] ? 6 : 4;
  const int64_t outTriangles = perTriangle ? VT : S * trianglesPerTriangle(code);
  const int64_t outVertices = perTriangle ? VV : S * P;
  constexpr auto UAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  constexpr auto NPSR = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

  // Channel ranges: the same on every device.
  int64_t vOffset = 0, iOffset = 0, bOffset = 0;
  // Packs the geometries one after another in build order, with offsets in bytes and counts in
  // words. At subdivision level 2 with UVs, 100 base triangles take 1500 vertices or 36000 bytes,
  // and 1600 triangles or 19200 index bytes.
  for (BLASGeometry* g : blas.buildOrder) {
    const int64_t T = std::max<int64_t>(0, g->triangleCount);
    const int64_t verts = perTriangle ? g->tessellatedVertices : T * P;
    const int64_t tris = perTriangle ? g->tessellatedTriangles : T * trianglesPerTriangle(code);
    setChannel(*g, kSubdividedVerticesKind, vOffset, uint64_t(w * verts));
    setChannel(*g, kSubdividedIndicesKind, iOffset, uint64_t(3 * tris));
    vOffset += 4 * w * verts;
    iOffset += 12 * tris;
    // With per-triangle rates an output triangle's base triangle cannot be found by dividing by a
    // fixed count, so one word per output triangle is reserved.
    if (perTriangle) {
      setChannel(*g, kBaseIndicesKind, bOffset, uint64_t(tris));
      bOffset += 4 * tris;
    } else {
      emptyChannel(*g, kBaseIndicesKind);
    }
  }

  const std::vector<Device*> devices = blas.deviceList();
  // Must follow setSubdivision, so that the uploaded records hold the common code.
  for (BLASGeometry* g : blas.buildOrder) g->uploadConstants(devices);
  for (int32_t d = 0; d < blas.perDevice.count; ++d) {
    BLASWrapper::PerDevice& pd = blas.perDevice[d];
    if (!pd.device) continue;
    // Levels alternate between TEMP and the output, and TEMP never holds more than level code - 1,
    // which sets its size. Level 1 goes to TEMP when the code is even and to the output when it is
    // odd; the buffer written first is created for unordered access and the other for reading, as
    // the barriers in subdivide expect.
    if (!tessellated && code > 1) {
      const int64_t before = verticesPerTriangle(code - 1);
      if (!ensureBuffer(blas, pd, kTempCategory, uint64_t(4 * w * before * S), code % 2 ? NPSR : UAV))
        return false;
    }
    if (perTriangle) {
      if (!ensureBuffer(blas, pd, kBaseIndicesCategory, uint64_t(4 * VT), UAV)) return false;
    } else {
      dropBuffer(pd, kBaseIndicesCategory);
    }
    if (!ensureBuffer(blas, pd, kSubdividedIndicesCategory, uint64_t(12 * outTriangles), UAV)) return false;
    const D3D12_RESOURCE_STATES vertexState = tessellated || code % 2 ? UAV : NPSR;
    if (!ensureBuffer(blas, pd, kSubdividedVerticesCategory, uint64_t(4 * w * outVertices), vertexState))
      return false;

    // The constant records carry the new code.
    ID3D12Resource* constData = pd.categoryBuffers[BLASWrapper::kConstData];
    CommandWrapper* wrapper = pd.device->directWrapper;
    if (!constData || !wrapper) continue;
    // These copies are only recorded here; the command list is not executed in this method. A
    // record is skipped when its upload buffer is absent or its range would run past the constant
    // buffer.
    wrapper->transition(constData, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
    for (BLASGeometry* g : blas.buildOrder) {
      const BLASGeometry::Channel& ch = g->channels[BLASGeometry::kConstantRecord];
      ID3D12Resource* source = d < g->uploadBuffers[BLASGeometry::kConstantRecord].count
                                   ? g->uploadBuffers[BLASGeometry::kConstantRecord][d].get()
                                   : nullptr;
      if (source && ch.offset >= 0 &&
          uint64_t(ch.offset) + BLASGeometry::kConstantWords * 4 <= pd.categorySizes[1])
        wrapper->commandList->CopyBufferRegion(constData, uint64_t(ch.offset), source, 0,
                                               BLASGeometry::kConstantWords * 4);
    }
    wrapper->transition(constData, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  return true;
}

// Records one dispatch per level and a second one at the last level. A device that lacks its pass
// or buffers makes the result false, but the remaining devices are still recorded.
bool DisplacementTessellation::subdivide() {
  BLASGeometry* g0 = first();
  if (!g0 || g0->tessellationCode <= 0) return false;
  if (!allocateSubdivisionBuffers()) {
    logDebug(&logHandler, "Failed to allocate memory for subdivision of mesh %s", blas.name.ptr());
    return false;
  }
  const int32_t n = g0->tessellationCode;
  const uint32_t T = uint32_t(std::max<int64_t>(0, g0->triangleCount));
  const uint32_t w = g0->constants[kUVSetsWord] ? 6 : 4;
  // Word offset of the UV inside a base vertex: 3, or 6 when a normal comes before it.
  const uint32_t uvOffset = g0->constants[kUVSetsWord] ? (g0->constants[kHasNormalWord] ? 6 : 3) : 0;
  constexpr auto UAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  constexpr auto NPSR = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

  bool recorded = true;
  for (int32_t d = 0; d < blas.perDevice.count; ++d) {
    BLASWrapper::PerDevice& pd = blas.perDevice[d];
    if (!pd.device) continue;
    ComputeShaderPass* pass = subdivisionPass ? subdivisionPass : &pd.device->computePasses[kSubdivisionPass];
    // A device that cannot run the pass leaves its output unwritten: not a success.
    if (!pass->commandWrapper || !pass->pipelineState || !pass->rootSignature) {
      recorded = false;
      continue;
    }
    CommandWrapper& wrapper = *pass->commandWrapper;
    ID3D12GraphicsCommandList* list = wrapper.commandList.get();
    ID3D12Resource* base = pd.categoryBuffers[BLASWrapper::kVerticesAndTriangles];
    ID3D12Resource* neighbours = pd.categoryBuffers[kNeighborDataCategory];
    ID3D12Resource* output = pd.categoryBuffers[kSubdividedVerticesCategory];
    ID3D12Resource* temp = pd.categoryBuffers[kTempCategory];
    ID3D12Resource* indices = pd.categoryBuffers[kSubdividedIndicesCategory];
    // A single level is written straight to the output, so TEMP is required only from level 2 on.
    // Missing neighbour data is tolerated and bound as address 0.
    if (!base || !output || !indices || (n > 1 && !temp)) {
      recorded = false;
      continue;
    }
    const auto at = [](ID3D12Resource* r, int64_t offset) -> D3D12_GPU_VIRTUAL_ADDRESS {
      return r ? r->GetGPUVirtualAddress() + uint64_t(std::max<int64_t>(0, offset)) : 0;
    };
    list->SetPipelineState(pass->pipelineState.get());
    list->SetComputeRootSignature(pass->rootSignature.get());
    list->SetComputeRootShaderResourceView(1, at(base, g0->channels[BLASGeometry::kVertices].offset));
    list->SetComputeRootShaderResourceView(2, at(base, g0->channels[BLASGeometry::kTriangles].offset));
    list->SetComputeRootShaderResourceView(3,
                                           at(neighbours, g0->channels[BLASGeometry::kNeighborData].offset));
    // Levels alternate between the two buffers so that level n lands in the output.
    const auto levelBuffer = [&](int32_t k) { return (n - k) % 2 == 0 ? output : temp; };
    // Rounds up to whole groups of 64 triangles: 130 triangles need 3 groups.
    const uint32_t groups = (T + kSubdivisionGroup - 1) / kSubdivisionGroup;
    for (int32_t k = 1; k <= n; ++k) {
      ID3D12Resource* out = levelBuffer(k);
      // Level 1 reads the base mesh and has no previous level, so address 0 is bound. The index
      // buffer is likewise bound only at the last level.
      list->SetComputeRootShaderResourceView(4, k > 1 ? levelBuffer(k - 1)->GetGPUVirtualAddress() : 0);
      list->SetComputeRootUnorderedAccessView(5, k == n ? indices->GetGPUVirtualAddress() : 0);
      list->SetComputeRootUnorderedAccessView(6, out->GetGPUVirtualAddress());
      // The vertex counts per base triangle before and after this level are 3 and 6 for k = 1,
      // then 6 and 15 for k = 2. Element 3 is 0 for the first dispatch and set to 1 for the extra
      // one.
      uint32_t constants[9] = {T,
                               uint32_t(k - 1),
                               k == n ? 1u : 0u,
                               0,
                               uint32_t(verticesPerTriangle(k - 1)),
                               uint32_t(verticesPerTriangle(k)),
                               g0->constants[kVertexStrideWord],
                               w,
                               uvOffset};
      list->SetComputeRoot32BitConstants(0, 9, constants, 0);
      list->Dispatch(groups, 1, 1);
      if (k == n) {
        // The second dispatch uses the same output buffer, so the barrier makes the first one's
        // writes visible to it.
        wrapper.uavBarrier(out);
        constants[3] = 1;
        list->SetComputeRoot32BitConstants(0, 9, constants, 0);
        list->Dispatch(groups, 1, 1);
        wrapper.transition(out, UAV, NPSR);
        wrapper.transition(indices, UAV, NPSR);
      } else {
        // Swaps the roles for the next level: the buffer just written becomes its input and the
        // other one its target. For n = 3 the targets are output, TEMP, output.
        wrapper.transition(out, UAV, NPSR);
        wrapper.transition(levelBuffer(k + 1), NPSR, UAV);
      }
    }
    wrapper.execute();
  }
  return recorded;
}

void DisplacementTessellation::releaseSubdivisionTemporaries() {
  for (BLASWrapper::PerDevice& pd : blas.perDevice) dropBuffer(pd, kTempCategory);
  // A tessellated BLAS keeps its neighbour data because writeDisplacementViews requires it for the
  // displacement pass.
  if (isTessellated()) return;
  for (BLASGeometry* g : blas.buildOrder) g->resetChannel(BLASGeometry::kNeighborData, 4);
  for (BLASWrapper::PerDevice& pd : blas.perDevice) dropBuffer(pd, kNeighborDataCategory);
}

// The pointers are borrowed from the BLAS and are replaced when buffers are reallocated. True does
// not promise that they are set: before allocation they can be null, and baseIndices is null for a
// uniform rate.
bool DisplacementTessellation::getDisplacedBuffers(int device, DisplacedBuffers& out) const {
  out = DisplacedBuffers{};
  if (!isTessellated() || device < 0 || device >= blas.perDevice.count) return false;
  const BLASWrapper::PerDevice& pd = blas.perDevice[device];
  out.vertices = pd.categoryBuffers[kSubdividedVerticesCategory];
  out.indices = pd.categoryBuffers[kSubdividedIndicesCategory];
  out.baseIndices = pd.categoryBuffers[kBaseIndicesCategory];
  return true;
}

void DisplacementTessellation::writeBaseGeometryViews(int device, int key, D3D12_CPU_DESCRIPTOR_HANDLE handle,
                                                      uint32_t increment) const {
  if (device < 0 || device >= blas.perDevice.count || key < 0 || key >= blas.buildOrder.count) return;
  const BLASWrapper::PerDevice& pd = blas.perDevice[device];
  if (!pd.device) return;
  const BLASGeometry& g = *blas.buildOrder[key];
  // An absent buffer or channel still gets a null view with zero elements, so the views after it
  // keep their places. Typed views count in 4-byte elements, so a byte offset of 48 becomes first
  // element 12.
  const auto srv = [&](int kind, DXGI_FORMAT format) {
    ID3D12Resource* buffer = pd.categoryBuffers[BLASWrapper::categoryOfKind(kind)];
    const BLASGeometry::Channel& c = g.channels[kind];
    const bool ok = buffer && c.offset >= 0;
    createTypedBufferSRV(pd.device->device, handle, increment, ok ? buffer : nullptr, ok ? wordsOf(c) : 0,
                         format, ok ? uint64_t(c.offset) / 4 : 0);
  };
  srv(BLASGeometry::kVertices, DXGI_FORMAT_R32_FLOAT);
  srv(BLASGeometry::kTriangles, DXGI_FORMAT_R32_UINT);
  srv(BLASGeometry::kFaceMaterialIds, DXGI_FORMAT_R32_UINT);
}

bool DisplacementTessellation::writeDisplacementViews(bool prepass, int device, int key,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE handle,
                                                      uint32_t increment) const {
  if (!isTessellated() || key < 0 || key >= blas.buildOrder.count || device < 0 ||
      device >= blas.perDevice.count)
    return false;
  const BLASWrapper::PerDevice& pd = blas.perDevice[device];
  if (!pd.device) return false;
  // The prepass needs only its own buffer, since the subdivided buffers are sized after the rates
  // are chosen. The displacement pass needs neighbour data and both outputs. Other buffers may be
  // missing and then get null views.
  if (prepass
          ? !pd.categoryBuffers[kPrepassCategory]
          : !pd.categoryBuffers[kNeighborDataCategory] || !pd.categoryBuffers[kSubdividedVerticesCategory] ||
                !pd.categoryBuffers[kSubdividedIndicesCategory])
    return false;
  const BLASGeometry& g = *blas.buildOrder[key];
  const ID3D12DevicePtr& d3d = pd.device->device;
  const auto view = [&](bool uav, int kind, DXGI_FORMAT format) {
    ID3D12Resource* buffer = pd.categoryBuffers[BLASWrapper::categoryOfKind(kind)];
    const BLASGeometry::Channel& c = g.channels[kind];
    const bool ok = buffer && c.offset >= 0;
    ID3D12Resource* r = ok ? buffer : nullptr;
    const uint32_t count = ok ? wordsOf(c) : 0;
    const uint64_t firstWord = ok ? uint64_t(c.offset) / 4 : 0;
    if (uav)
      createTypedBufferUAV(d3d, handle, increment, r, count, format, firstWord);
    else
      createTypedBufferSRV(d3d, handle, increment, r, count, format, firstWord);
  };
  // The order of these calls is the order of the descriptors, which the shaders' bindings depend
  // on: four read views, then four writable ones.
  view(false, BLASGeometry::kVertices, DXGI_FORMAT_R32_FLOAT);
  view(false, BLASGeometry::kTriangles, DXGI_FORMAT_R32_UINT);
  view(false, BLASGeometry::kFaceMaterialIds, DXGI_FORMAT_R32_UINT);
  view(false, BLASGeometry::kNeighborData, DXGI_FORMAT_R32_SINT);
  view(true, kSubdividedVerticesKind, DXGI_FORMAT_R32_FLOAT);
  view(true, kSubdividedIndicesKind, DXGI_FORMAT_R32_UINT);
  view(true, kPrepassKind, DXGI_FORMAT_R32_UINT);
  // With a uniform rate this channel is empty and the view is null, but it is still written so
  // that the table has eight entries in both modes.
  view(true, kBaseIndicesKind, DXGI_FORMAT_R32_UINT);
  return true;
}

}  // namespace zvdx
