#include "platform/d3d12/raytracing/top_level_structure.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/trace_callbacks.h"

namespace d3d12::rt {

namespace {

// Inverts a row-major affine 3x4 in double precision; false when singular or not finite.
bool invertAffine(const float m[12], float out[12]) {
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (!std::isfinite(det) || det == 0.0) return false;
  const double r = 1.0 / det;
  double inv[9] = {(e * i - f * h) * r, (c * h - b * i) * r, (b * f - c * e) * r,
                   (f * g - d * i) * r, (a * i - c * g) * r, (c * d - a * f) * r,
                   (d * h - e * g) * r, (b * g - a * h) * r, (a * e - b * d) * r};
  const double t[3] = {m[3], m[7], m[11]};
  for (int row = 0; row < 3; ++row) {
    out[4 * row + 0] = float(inv[3 * row + 0]);
    out[4 * row + 1] = float(inv[3 * row + 1]);
    out[4 * row + 2] = float(inv[3 * row + 2]);
    out[4 * row + 3] = float(-(inv[3 * row] * t[0] + inv[3 * row + 1] * t[1] + inv[3 * row + 2] * t[2]));
  }
  for (int k = 0; k < 12; ++k)
    if (!std::isfinite(out[k])) return false;
  return true;
}

// World box of an object box: centre transformed, half extents through |M|.
void transformBounds(const float m[12], const RTCBounds& b, float out[6]) {
  const float c[3] = {0.5f * (b.lower_x + b.upper_x), 0.5f * (b.lower_y + b.upper_y),
                      0.5f * (b.lower_z + b.upper_z)};
  const float e[3] = {0.5f * (b.upper_x - b.lower_x), 0.5f * (b.upper_y - b.lower_y),
                      0.5f * (b.upper_z - b.lower_z)};
  for (int r = 0; r < 3; ++r) {
    const float* row = m + 4 * r;
    const float centre = row[0] * c[0] + row[1] * c[1] + row[2] * c[2] + row[3];
    const float extent = std::fabs(row[0]) * e[0] + std::fabs(row[1]) * e[1] + std::fabs(row[2]) * e[2];
    // Widened by a few ulps so rounding never leaves a surface point outside its box.
    const float pad = (std::fabs(centre) + extent) * 4e-7f;
    out[r] = centre - extent - pad;
    out[r + 3] = centre + extent + pad;
  }
}

void instanceBounds(const RTCBoundsFunctionArguments* args) {
  const auto* tlas = static_cast<const TopLevelStructure*>(args->geometryUserPtr);
  const float* b = tlas->instance(tlas->activeInstance(args->primID)).worldBounds;
  RTCBounds* o = args->bounds_o;
  o->lower_x = b[0], o->lower_y = b[1], o->lower_z = b[2];
  o->upper_x = b[3], o->upper_y = b[4], o->upper_z = b[5];
}

}  // namespace

TopLevelStructure::~TopLevelStructure() {
  if (m_scene) rtcReleaseScene(m_scene);
}

Status TopLevelStructure::create(RTCDevice device, const BuildInputs& inputs, AddressResolver& resolver,
                                 std::shared_ptr<TopLevelStructure>& out) {
  const uint32_t n = inputs.numDescs;
  const std::byte* records = nullptr;
  if (n > 0) {
    if (inputs.descsLayout == ElementsLayout::Array) {
      if (inputs.instanceDescs % kInstanceDescAlignment) return Status::InvalidArgument;
      records = resolveRange(resolver, inputs.instanceDescs, uint64_t(n) * sizeof(InstanceDesc));
    } else if (inputs.descsLayout == ElementsLayout::ArrayOfPointers) {
      records = resolveRange(resolver, inputs.instanceDescs, uint64_t(n) * sizeof(GpuVirtualAddress));
    } else {
      return Status::InvalidArgument;
    }
    if (!records) return Status::InvalidAddress;
  }

  auto s = std::make_shared<TopLevelStructure>();
  s->m_buildFlags = inputs.flags & ~uint32_t(BuildFlag::PerformUpdate);
  s->m_packetWidth = rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY16_SUPPORTED)  ? 16
                     : rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY8_SUPPORTED) ? 8
                                                                                               : 4;
  s->m_instances.resize(n);
  s->m_active.reserve(n);

  // Many instances share few bottom levels: resolve each address once.
  std::unordered_map<GpuVirtualAddress, const BottomLevelStructure*> blasByAddress;
  bool badReference = false;
  for (uint32_t i = 0; i < n; ++i) {
    InstanceDesc desc;
    if (inputs.descsLayout == ElementsLayout::Array) {
      std::memcpy(&desc, records + size_t(i) * sizeof desc, sizeof desc);
    } else {
      GpuVirtualAddress a;
      std::memcpy(&a, records + size_t(i) * sizeof a, sizeof a);
      const std::byte* p = a % kInstanceDescAlignment ? nullptr : resolveRange(resolver, a, sizeof desc);
      if (!p) return Status::InvalidAddress;
      std::memcpy(&desc, p, sizeof desc);
    }
    InstanceRecord& r = s->m_instances[i];
    std::memcpy(r.objectToWorld, desc.transform, sizeof r.objectToWorld);
    r.instanceId = desc.instanceId();
    r.mask = desc.instanceMask();
    r.hitGroupContribution = desc.hitGroupContribution();
    r.flags = desc.instanceFlags();
    r.blas = nullptr;
    if (desc.accelerationStructure == 0) continue;  // inactive by definition

    auto [it, inserted] = blasByAddress.try_emplace(desc.accelerationStructure, nullptr);
    if (inserted) {
      std::shared_ptr<AccelerationStructure>* slot = resolver.structureSlot(desc.accelerationStructure);
      if (slot && *slot && (*slot)->bottomLevel()) {
        it->second = (*slot)->bottomLevel().get();
        s->m_references.push_back((*slot)->bottomLevel());
      }
    }
    const BottomLevelStructure* blas = it->second;
    if (!blas) {
      badReference = true;
      continue;
    }
    if (blas->empty() || r.mask == 0 || !invertAffine(r.objectToWorld, r.worldToObject)) continue;
    r.blas = blas;
    transformBounds(r.objectToWorld, blas->bounds(), r.worldBounds);
    s->m_active.push_back(i);
  }

  s->m_scene = rtcNewScene(device);
  if (!s->m_scene) return Status::OutOfMemory;
  rtcSetSceneFlags(s->m_scene, RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(s->m_scene, inputs.flags & BuildFlag::PreferFastBuild ? RTC_BUILD_QUALITY_LOW
                                                                                : RTC_BUILD_QUALITY_MEDIUM);
  if (!s->m_active.empty()) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    if (!g) return Status::OutOfMemory;
    rtcSetGeometryUserPrimitiveCount(g, unsigned(s->m_active.size()));
    rtcSetGeometryUserData(g, s.get());
    rtcSetGeometryMask(g, ~0u);
    rtcSetGeometryBoundsFunction(g, instanceBounds, s.get());
    rtcSetGeometryIntersectFunction(g, detail::instanceIntersect);
    rtcSetGeometryOccludedFunction(g, detail::instanceOccluded);
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(s->m_scene, g, 0);
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(s->m_scene);
  if (const Status st = statusFromEmbree(device); st != Status::Ok) return st;
  out = std::move(s);
  return badReference ? Status::InvalidInstanceReference : Status::Ok;
}

}  // namespace d3d12::rt
