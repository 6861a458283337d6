/*
 * Builds and refits an Embree scene from the geometry descriptions of a bottom-level build. create
 * makes the scene, has readGeometry copy each description's data into a BlasGeometry record, then
 * attaches the geometries and commits; refit first checks that the layout matches, then runs
 * readGeometry again over the same records and commits. Source data is reached through the address
 * resolver and copied, so the scene does not refer to the caller's buffers afterwards. Primitive
 * totals and active counts accumulate in readGeometry on both paths.
 */
#include "platform/d3d12/raytracing/bottom_level_structure.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/d3d12/raytracing/embree_scene_config.h"
#include "platform/d3d12/raytracing/trace_callbacks.h"

namespace d3d12::rt {

namespace {

// Embree drops primitives with coordinates beyond this; counting active ones the same way
// keeps the reported sizes in line with what can be hit.
constexpr float kLargestCoordinate = 1.844e18f;

bool usable(float v) { return std::fabs(v) <= kLargestCoordinate; }  // false for NaN too

// A row-major 3 x 4 matrix with the translation in the fourth column: row 0 of {1, 0, 0, 5} takes
// the point (2, 3, 4) to x = 7. The matrix is not initialised, so identity may be cleared only
// after m has been filled.
struct Transform3x4 {
  float m[12];
  bool identity = true;

  void apply(const float in[3], float out[3]) const {
    if (identity) {
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      return;
    }
    for (int r = 0; r < 3; ++r)
      out[r] = m[4 * r] * in[0] + m[4 * r + 1] * in[1] + m[4 * r + 2] * in[2] + m[4 * r + 3];
  }
};

// Embree's callback for the bounds of one box. primID indexes the packed list of active boxes, six
// floats each, so box 2 starts at float 12; it is not the index in the application's buffer.
void boxBounds(const RTCBoundsFunctionArguments* args) {
  const auto* g = static_cast<const BlasGeometry*>(args->geometryUserPtr);
  const float* b = &g->boxes[size_t(args->primID) * 6];
  RTCBounds* o = args->bounds_o;
  o->lower_x = b[0], o->lower_y = b[1], o->lower_z = b[2];
  o->upper_x = b[3], o->upper_y = b[4], o->upper_z = b[5];
}

bool indexFormatKnown(uint32_t f) {
  return f == Format::Unknown || f == Format::R32_UInt || f == Format::R16_UInt;
}

// Leftover vertices or indices that do not fill a triangle are ignored: 7 give 2 triangles.
uint32_t triangleCountOf(const TrianglesDesc& t) {
  return (t.indexFormat == Format::Unknown ? t.vertexCount : t.indexCount) / 3;
}

}  // namespace

// Null means the array itself or, for the pointer layout, the entry is null. The index is not
// checked here, so callers keep it below numDescs.
const GeometryDesc* geometryDescAt(const BuildInputs& inputs, uint32_t index) {
  if (inputs.descsLayout == ElementsLayout::Array)
    return inputs.geometryDescs ? inputs.geometryDescs + index : nullptr;
  return inputs.geometryDescPointers ? inputs.geometryDescPointers[index] : nullptr;
}

// Reading the device error also clears it, so each error is reported by one call at most.
Status statusFromEmbree(RTCDevice device) {
  switch (rtcGetDeviceError(device)) {
    case RTC_ERROR_NONE:
      return Status::Ok;
    case RTC_ERROR_OUT_OF_MEMORY:
      return Status::OutOfMemory;
    case RTC_ERROR_UNSUPPORTED_CPU:
      return Status::NotSupported;
    default:
      return Status::InvalidArgument;
  }
}

uint64_t primitiveCountOf(const GeometryDesc& desc) {
  return desc.type == GeometryType::Triangles ? triangleCountOf(desc.triangles) : desc.aabbs.aabbCount;
}

// Also runs for a structure that create gave up on halfway, hence the null checks. A scene holds
// its own references to attached geometries, so releasing these first is allowed.
BottomLevelStructure::~BottomLevelStructure() {
  for (BlasGeometry& g : m_geometries)
    if (g.geometry) rtcReleaseGeometry(g.geometry);
  if (m_scene) rtcReleaseScene(m_scene);
}

Status BottomLevelStructure::create(RTCDevice device, const BuildInputs& inputs, AddressResolver& resolver,
                                    std::shared_ptr<BottomLevelStructure>& out) {
  if (inputs.descsLayout != ElementsLayout::Array && inputs.descsLayout != ElementsLayout::ArrayOfPointers)
    return Status::InvalidArgument;
  auto s = std::make_shared<BottomLevelStructure>();
  s->m_device = device;
  // PerformUpdate describes one build call and not the structure, so it is not kept with the
  // flags.
  s->m_buildFlags = inputs.flags & ~uint32_t(BuildFlag::PerformUpdate);
  s->m_scene = rtcNewScene(device);
  if (!s->m_scene) return Status::OutOfMemory;

  s->m_geometries.resize(inputs.numDescs);  // sized once: Embree keeps pointers to the records
  for (uint32_t i = 0; i < inputs.numDescs; ++i) {
    const GeometryDesc* desc = geometryDescAt(inputs, i);
    if (!desc) return Status::InvalidArgument;
    BlasGeometry& g = s->m_geometries[i];
    g.type = desc->type;
    g.flags = desc->flags;
    g.geometryIndex = i;
    if (const Status st = s->readGeometry(g, *desc, resolver, false); st != Status::Ok) return st;
  }

  const uint32_t flags = inputs.flags;
  const EmbreeSceneConfig config = bottomLevelSceneConfig(flags);
  rtcSetSceneFlags(s->m_scene, config.flags);
  rtcSetSceneBuildQuality(s->m_scene, config.quality);
  // High quality builds may use spatial splits, which can place one triangle in several leaves of
  // the tree.
  s->m_splitsPrimitives = config.quality == RTC_BUILD_QUALITY_HIGH && s->m_hasTriangles;

  for (BlasGeometry& g : s->m_geometries) {
    // Descriptions with no triangles or no active boxes have no Embree geometry. Attaching by
    // geometryIndex keeps Embree's IDs equal to the description indices despite such holes.
    if (!g.geometry) continue;
    if (g.type == GeometryType::Triangles && (flags & BuildFlag::AllowUpdate))
      rtcSetGeometryBuildQuality(g.geometry, RTC_BUILD_QUALITY_REFIT);
    rtcCommitGeometry(g.geometry);
    rtcAttachGeometryByID(s->m_scene, g.geometry, g.geometryIndex);
  }
  if (const Status st = s->commit(); st != Status::Ok) return st;
  // Set only after a successful commit, so the caller's pointer is untouched on failure.
  out = std::move(s);
  return Status::Ok;
}

// Copies one description into its record and its Embree geometry. With update false it creates the
// geometry and leaves committing to create; with update true it rewrites the existing buffers and
// commits the geometry itself. Counters are added to, not set, so refit must zero them beforehand.
Status BottomLevelStructure::readGeometry(BlasGeometry& g, const GeometryDesc& desc,
                                          AddressResolver& resolver, bool update) {
  if (desc.type == GeometryType::Triangles) {
    const TrianglesDesc& t = desc.triangles;
    if (t.vertexFormat != Format::R32G32B32_Float || !indexFormatKnown(t.indexFormat))
      return Status::NotSupported;
    const bool indexed = t.indexFormat != Format::Unknown;
    const uint32_t triangles = triangleCountOf(t);
    g.indexFormat = t.indexFormat;
    g.indexCount = t.indexCount;
    g.vertexCount = t.vertexCount;
    m_primitiveCount += triangles;
    m_hasTriangles = true;
    if (!g.opaque()) m_hasNonOpaqueTriangles = true;
    if (triangles == 0) return Status::Ok;

    Transform3x4 xf;
    if (t.transform3x4) {
      const std::byte* p = resolveRange(resolver, t.transform3x4, sizeof xf.m);
      if (!p) return Status::InvalidAddress;
      std::memcpy(xf.m, p, sizeof xf.m);
      xf.identity = false;
    }
    const uint64_t vertexCount = t.vertexCount;
    const uint64_t stride = t.vertexBuffer.strideInBytes;
    // The last vertex needs only its 12 bytes, not a full stride: 3 vertices at stride 32 need 76
    // bytes.
    const std::byte* vertices =
        resolveRange(resolver, t.vertexBuffer.startAddress, (vertexCount - 1) * stride + 12);
    if (!vertices) return Status::InvalidAddress;
    const uint32_t indexSize = t.indexFormat == Format::R16_UInt ? 2 : 4;
    const std::byte* indices = nullptr;
    if (indexed) {
      // Sized by whole triangles: 7 indices of 16 bits need 12 bytes, and the seventh is not
      // required to be mapped.
      indices = resolveRange(resolver, t.indexBuffer, uint64_t(triangles) * 3 * indexSize);
      if (!indices) return Status::InvalidAddress;
    }

    float* vb;
    if (!update) {
      g.geometry = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
      if (!g.geometry) return Status::OutOfMemory;
      rtcSetGeometryUserData(g.geometry, &g);
      rtcSetGeometryMask(g.geometry, ~0u);
      // One vertex more than asked: a NaN that out-of-range indices point at, so Embree drops
      // those triangles instead of reading past the buffer.
      vb = static_cast<float*>(rtcSetNewGeometryBuffer(g.geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                       RTC_FORMAT_FLOAT3, 16, vertexCount + 1));
      auto* ib = static_cast<uint32_t*>(
          rtcSetNewGeometryBuffer(g.geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, triangles));
      if (!vb || !ib) return Status::OutOfMemory;
      // The index of the extra vertex. With 4 vertices, a triangle {0, 1, 9} becomes {4, 4, 4}; it
      // keeps its place, so the primitive IDs of later triangles do not shift.
      const uint32_t sentinel = t.vertexCount;
      for (uint32_t i = 0; i < triangles * 3; i += 3) {
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
          if (!indexed) {
            v[k] = i + k;
          } else if (indexSize == 4) {
            // memcpy makes no assumption about the alignment of the application's buffer.
            std::memcpy(&v[k], indices + 4 * (size_t(i) + k), 4);
          } else {
            uint16_t s;
            std::memcpy(&s, indices + 2 * (size_t(i) + k), 2);
            v[k] = s;
          }
        }
        if (v[0] >= sentinel || v[1] >= sentinel || v[2] >= sentinel) v[0] = v[1] = v[2] = sentinel;
        ib[i] = v[0], ib[i + 1] = v[1], ib[i + 2] = v[2];
      }
    } else {
      // An update keeps the index buffer of the first build and replaces vertex positions only.
      vb = static_cast<float*>(rtcGetGeometryBufferData(g.geometry, RTC_BUFFER_TYPE_VERTEX, 0));
    }
    for (uint64_t i = 0; i < vertexCount; ++i) {
      float p[3];
      std::memcpy(p, vertices + i * stride, 12);
      // Vertices are 16 bytes apart in Embree's buffer, so vertex i starts at float 4 * i and the
      // fourth float is padding.
      xf.apply(p, vb + 4 * i);
      vb[4 * i + 3] = 0.0f;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float* last = vb + 4 * vertexCount;
    last[0] = last[1] = last[2] = nan;
    last[3] = 0.0f;

    const auto* ib =
        static_cast<const uint32_t*>(rtcGetGeometryBufferData(g.geometry, RTC_BUFFER_TYPE_INDEX, 0));
    // Tests the transformed positions as Embree will see them. Triangles redirected to the NaN
    // vertex fail here and so count as inactive.
    uint64_t active = 0;
    for (uint32_t i = 0; i < triangles * 3; i += 3) {
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        const float* p = vb + 4 * size_t(ib[i + k]);
        ok = usable(p[0]) && usable(p[1]) && usable(p[2]);
      }
      active += ok;
    }
    m_activePrimitiveCount += active;
    if (update) {
      // Embree has to be told that a shared or owned buffer changed before the commit picks up the
      // new positions.
      rtcUpdateGeometryBuffer(g.geometry, RTC_BUFFER_TYPE_VERTEX, 0);
      rtcCommitGeometry(g.geometry);
    }
    return Status::Ok;
  }

  if (desc.type != GeometryType::ProceduralAabbs) return Status::InvalidArgument;
  const AabbsDesc& a = desc.aabbs;
  // Embree numbers primitives with 32 bits, while the description's count is 64 bits wide.
  if (a.aabbCount > std::numeric_limits<uint32_t>::max()) return Status::InvalidArgument;
  g.aabbCount = a.aabbCount;
  m_primitiveCount += a.aabbCount;
  m_hasProcedural = true;
  if (a.aabbCount == 0) return Status::Ok;
  const uint64_t stride = a.aabbs.strideInBytes;
  const std::byte* src = resolveRange(resolver, a.aabbs.startAddress, (a.aabbCount - 1) * stride + 24);
  if (!src) return Status::InvalidAddress;

  g.boxes.clear();
  g.primitiveIndex.clear();
  for (uint64_t i = 0; i < a.aabbCount; ++i) {
    float b[6];
    std::memcpy(b, src + i * stride, sizeof b);
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = ok && usable(b[k]) && usable(b[k + 3]) && b[k] <= b[k + 3];
    // Skipping closes the gap, so primitiveIndex maps back to the source: if box 1 of 3 is
    // inactive it holds {0, 2}, and Embree's primitive 1 is source box 2.
    if (!ok) continue;  // inactive box
    g.boxes.insert(g.boxes.end(), b, b + 6);
    g.primitiveIndex.push_back(uint32_t(i));
  }
  m_activePrimitiveCount += g.primitiveIndex.size();
  if (g.primitiveIndex.empty()) {
    // A geometry cannot lose all its boxes in an update without leaving Embree stale ones.
    if (update && g.geometry) rtcDisableGeometry(g.geometry), rtcCommitGeometry(g.geometry);
    return Status::Ok;
  }
  // Reached on an update too, when the earlier build had no active box. create's attach loop
  // passed over that record, so the new geometry is attached here.
  if (!g.geometry) {
    g.geometry = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_USER);
    if (!g.geometry) return Status::OutOfMemory;
    rtcSetGeometryUserData(g.geometry, &g);
    rtcSetGeometryMask(g.geometry, ~0u);
    rtcSetGeometryBoundsFunction(g.geometry, boxBounds, &g);
    rtcSetGeometryIntersectFunction(g.geometry, detail::proceduralIntersect);
    rtcSetGeometryOccludedFunction(g.geometry, detail::proceduralOccluded);
    if (update) rtcAttachGeometryByID(m_scene, g.geometry, g.geometryIndex);
  } else if (update) {
    // Undoes the disabling from an earlier update that left no active box.
    rtcEnableGeometry(g.geometry);
  }
  rtcSetGeometryUserPrimitiveCount(g.geometry, unsigned(g.primitiveIndex.size()));
  if (update) rtcCommitGeometry(g.geometry);
  return Status::Ok;
}

// The last step of both create and refit. The device error is read first, so bounds are taken only
// from a scene that committed without one.
Status BottomLevelStructure::commit() {
  rtcCommitScene(m_scene);
  if (const Status st = statusFromEmbree(m_device); st != Status::Ok) return st;
  rtcGetSceneBounds(m_scene, &m_bounds);
  return Status::Ok;
}

// Compares what fixes the size of the stored buffers: type, counts and index format. Index counts
// matter only for indexed triangles, and geometry flags are not compared.
bool BottomLevelStructure::matchesLayout(const BuildInputs& inputs) const {
  if (inputs.type != StructureType::BottomLevel || inputs.numDescs != m_geometries.size()) return false;
  for (uint32_t i = 0; i < inputs.numDescs; ++i) {
    const GeometryDesc* d = geometryDescAt(inputs, i);
    const BlasGeometry& g = m_geometries[i];
    if (!d || d->type != g.type) return false;
    if (d->type == GeometryType::Triangles) {
      const TrianglesDesc& t = d->triangles;
      if (t.indexFormat != g.indexFormat || t.vertexCount != g.vertexCount ||
          (t.indexFormat != Format::Unknown && t.indexCount != g.indexCount))
        return false;
    } else if (d->aabbs.aabbCount != g.aabbCount) {
      return false;
    }
  }
  return true;
}

Status BottomLevelStructure::refit(const BuildInputs& inputs, AddressResolver& resolver) {
  if (!matchesLayout(inputs)) return Status::InvalidArgument;
  // readGeometry adds to these totals, so without the reset a refit would count each primitive
  // twice. The layout check comes before it, so a mismatch leaves the structure unchanged.
  m_primitiveCount = 0;
  m_activePrimitiveCount = 0;
  for (uint32_t i = 0; i < inputs.numDescs; ++i)
    if (const Status st = readGeometry(m_geometries[i], *geometryDescAt(inputs, i), resolver, true);
        st != Status::Ok)
      return st;
  return commit();
}

}  // namespace d3d12::rt
