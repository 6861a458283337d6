/*
 * Builds the top level from instance records in GPU-visible memory. Creation resolves the record
 * range, decodes each record into the host-side table, looks up its bottom level and attaches one
 * Embree instance for each usable one. Along the way it gathers what the active instances hold, so
 * that a trace can tell which callbacks and mask tests it needs. The scene is committed last,
 * after which the finished object is handed to the caller. Unusable instances keep their table
 * slot but get no Embree geometry.
 */
#include "platform/d3d12/raytracing/top_level_structure.h"

#include <bitset>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/embree_scene_config.h"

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
    // The inverse of x' = Mx + t has translation -(M^-1 t): a scale of 2 with translation 6 gives
    // 0.5 and -3.
    out[4 * row + 3] = float(-(inv[3 * row] * t[0] + inv[3 * row + 1] * t[1] + inv[3 * row + 2] * t[2]));
  }
  // A finite determinant is not enough, since narrowing to float can overflow: a uniform scale of
  // 1e-39 inverts to 1e39, beyond the float range.
  for (int k = 0; k < 12; ++k)
    if (!std::isfinite(out[k])) return false;
  return true;
}

}  // namespace

// The scene is released in the body, before the members go, so the bottom levels in m_references
// outlive the scene that instances them.
TopLevelStructure::~TopLevelStructure() {
  if (m_scene) rtcReleaseScene(m_scene);
}

// Assigns `out` only at the very end, so every hard failure leaves the caller's pointer untouched.
Status TopLevelStructure::create(RTCDevice device, const BuildInputs& inputs, AddressResolver& resolver,
                                 std::shared_ptr<TopLevelStructure>& out) {
  const uint32_t n = inputs.numDescs;
  const std::byte* records = nullptr;
  // With zero instances the address is not looked at, and an empty scene is still committed.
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
  // PerformUpdate describes this one build rather than the structure, so it is not remembered.
  s->m_buildFlags = inputs.flags & ~uint32_t(BuildFlag::PerformUpdate);
  s->m_packetWidth = rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY16_SUPPORTED)  ? 16
                     : rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_NATIVE_RAY8_SUPPORTED) ? 8
                                                                                               : 4;
  s->m_rayMasks = rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_RAY_MASK_SUPPORTED) != 0;
  s->m_instances.resize(n);
  // Owned by `s` from here on, so each early return below releases it through the destructor.
  s->m_scene = rtcNewScene(device);
  if (!s->m_scene) return Status::OutOfMemory;
  const EmbreeSceneConfig config = topLevelSceneConfig(inputs.flags);
  rtcSetSceneFlags(s->m_scene, config.flags);
  rtcSetSceneBuildQuality(s->m_scene, config.quality);

  // Many instances share few bottom levels: resolve each address once.
  std::unordered_map<GpuVirtualAddress, const BottomLevelStructure*> blasByAddress;
  std::bitset<256> masks;
  bool badReference = false;
  for (uint32_t i = 0; i < n; ++i) {
    InstanceDesc desc;
    if (inputs.descsLayout == ElementsLayout::Array) {
      std::memcpy(&desc, records + size_t(i) * sizeof desc, sizeof desc);
    } else {
      GpuVirtualAddress a;
      std::memcpy(&a, records + size_t(i) * sizeof a, sizeof a);
      // A misaligned pointer in the list ends as InvalidAddress, while a misaligned array above is
      // InvalidArgument.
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

    // The null entry also caches a failed lookup, and m_references gains at most one entry per
    // distinct address.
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
    // These instances stay inactive without being reported as bad references; a zero mask could
    // match no ray.
    if (blas->empty() || r.mask == 0 || !invertAffine(r.objectToWorld, r.worldToObject)) continue;
    r.blas = blas;

    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    if (!g) return Status::OutOfMemory;
    rtcSetGeometryInstancedScene(g, blas->scene());
    rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, r.objectToWorld);
    rtcSetGeometryMask(g, s->m_rayMasks ? r.mask : ~0u);
    rtcCommitGeometry(g);
    // Explicit ids leave gaps for inactive instances: if only 0 and 2 are active, the ids are 0
    // and 2, still valid indices into m_instances.
    rtcAttachGeometryByID(s->m_scene, g, i);
    rtcReleaseGeometry(g);

    ++s->m_activeCount;
    masks.set(r.mask);
    if (blas->hasProcedural()) s->m_hasProcedural = true;
    if (blas->hasTriangles()) {
      s->m_hasTriangles = true;
      // ForceOpaque wins when both flags are set, the same precedence as opacityOverride in
      // trace_ray.cpp.
      if (!(r.flags & InstanceFlag::ForceOpaque) &&
          ((r.flags & InstanceFlag::ForceNonOpaque) || blas->hasNonOpaqueTriangles()))
        s->m_hasNonOpaqueTriangles = true;
    }
  }
  // Precomputes excludesSome for all 256 inclusion masks. With active masks 1 and 2, inclusion 1
  // misses mask 2, so bit 1 of word 0 is set; inclusion 3 meets both and stays clear.
  std::vector<uint32_t> distinct;
  for (uint32_t m = 1; m < 256; ++m)
    if (masks.test(m)) distinct.push_back(m);
  for (uint32_t inclusion = 0; inclusion < 256; ++inclusion)
    for (uint32_t m : distinct)
      if ((m & inclusion) == 0) {
        s->m_excluding[inclusion / 64] |= uint64_t(1) << (inclusion % 64);
        break;
      }

  // Must follow the last attach, as Embree builds the traversable scene here; build errors surface
  // in the device status read next.
  rtcCommitScene(s->m_scene);
  if (const Status st = statusFromEmbree(device); st != Status::Ok) return st;
  out = std::move(s);
  return badReference ? Status::InvalidInstanceReference : Status::Ok;
}

}  // namespace d3d12::rt
