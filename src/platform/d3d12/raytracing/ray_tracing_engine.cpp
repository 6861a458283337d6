/*
 * Keeps acceleration structures as host objects in slots that the AddressResolver finds by GPU
 * address, and writes only a short tag and post-build records into the GPU memory itself. A build
 * checks its addresses and, for an update, its source, then hands the geometry or instances to a
 * bottom- or top-level structure and puts the result in the destination's slot. Copies and
 * post-build queries start from that slot, so they work only on addresses already built or copied
 * to. The Embree device made in the constructor is shared by the builds.
 */
#include "platform/d3d12/raytracing/ray_tracing_engine.h"

#include <embree3/rtcore.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/structure_sizes.h"
#include "platform/d3d12/raytracing/top_level_structure.h"

namespace d3d12::rt {

namespace {

// The tag at the start of a structure's buffer: lets a look at GPU memory tell what
// was built there.
struct StructureTag {
  char magic[8];
  uint32_t type;
  uint32_t buildFlags;
  uint64_t sizeInBytes;
  uint32_t elements;
  // Fills the tag to 32 bytes (8+4+4+8+4+4), so there is no padding with undefined content to copy
  // into the buffer.
  uint32_t reserved;
};
static_assert(sizeof(StructureTag) <= kStructureHeaderBytes);

// Reads type, flags and sizes from the finished structure, so it runs only after the slot holds
// the new one. The caller must have resolved `memory` already; no range is checked here.
void writeTag(std::byte* memory, const AccelerationStructure& s) {
  StructureTag tag{{'S', 'V', 'R', 'T', 'A', 'S', '1', '\0'},
                   uint32_t(s.type()),
                   s.buildFlags(),
                   s.currentSizeInBytes(),
                   s.elementCount(),
                   0};
  std::memcpy(memory, &tag, sizeof tag);
}

// Address 0 passes for any alignment, so null has to be caught separately.
bool aligned(GpuVirtualAddress a, uint64_t alignment) { return a % alignment == 0; }

}  // namespace

RayTracingEngine::RayTracingEngine() {
  m_device = rtcNewDevice("verbose=0");
  // Asked only of a live device; without one m_rayMasks keeps its false.
  if (m_device) m_rayMasks = rtcGetDeviceProperty(m_device, RTC_DEVICE_PROPERTY_RAY_MASK_SUPPORTED) != 0;
}

RayTracingEngine::~RayTracingEngine() {
  if (m_device) rtcReleaseDevice(m_device);
}

// Top levels are sized by instance count alone, bottom levels by primitives and geometries: 100
// triangles in one record and 12 boxes in another give 112 primitives and 2 geometries. An absent
// record adds no primitives but still counts as a geometry.
PrebuildInfo RayTracingEngine::getPrebuildInfo(const BuildInputs& inputs) const {
  if (inputs.type == StructureType::TopLevel)
    return prebuildSizes(inputs.type, inputs.flags, inputs.numDescs, 0);
  uint64_t primitives = 0;
  for (uint32_t i = 0; i < inputs.numDescs; ++i)
    if (const GeometryDesc* d = geometryDescAt(inputs, i)) primitives += primitiveCountOf(*d);
  return prebuildSizes(StructureType::BottomLevel, inputs.flags, primitives, inputs.numDescs);
}

// Null both when the address has no slot and when its slot is empty. The returned copy shares
// ownership, so the structure survives a later reset of the slot.
std::shared_ptr<AccelerationStructure> RayTracingEngine::find(GpuVirtualAddress address,
                                                              AddressResolver& resolver) {
  if (address == 0) return nullptr;
  std::shared_ptr<AccelerationStructure>* slot = resolver.structureSlot(address);
  return slot ? *slot : nullptr;
}

Status RayTracingEngine::build(const BuildDesc& desc, std::span<const PostbuildInfoDesc> postbuild,
                               AddressResolver& resolver) {
  if (!m_device) return Status::NotSupported;
  statusFromEmbree(m_device);  // an error left by an earlier failed build must not fail this one
  const BuildInputs& in = desc.inputs;
  const GpuVirtualAddress dest = desc.destAccelerationStructureData;
  std::shared_ptr<AccelerationStructure>* slot = dest ? resolver.structureSlot(dest) : nullptr;
  // Returns directly because there is no slot yet for `fail` to clear.
  if (!slot) return Status::InvalidAddress;
  // Whatever was at the destination is gone once a build into it fails, as its memory would be.
  auto fail = [&](Status st) {
    slot->reset();
    return st;
  };
  // Must come before the sizing and the dispatch below: each tests for one type and takes anything
  // else for the other.
  if (in.type != StructureType::TopLevel && in.type != StructureType::BottomLevel)
    return fail(Status::InvalidArgument);
  if (!aligned(dest, kStructureAlignment) ||
      !aligned(desc.scratchAccelerationStructureData, kStructureAlignment))
    return fail(Status::InvalidArgument);

  const bool update = (in.flags & BuildFlag::PerformUpdate) != 0;
  std::shared_ptr<AccelerationStructure> source;
  if (update) {
    // An update names its source (the destination itself for an update in place), which
    // must have been built for updates, of the same type.
    source = find(desc.sourceAccelerationStructureData, resolver);
    // Both the source's build and this call must carry AllowUpdate.
    if (!source || source->type() != in.type || !(source->buildFlags() & BuildFlag::AllowUpdate) ||
        !(in.flags & BuildFlag::AllowUpdate))
      return fail(Status::InvalidArgument);
  }
  const PrebuildInfo sizes = getPrebuildInfo(in);
  std::byte* memory = resolveRange(resolver, dest, sizes.resultDataMaxSizeInBytes);
  const uint64_t scratchNeed = update ? sizes.updateScratchDataSizeInBytes : sizes.scratchDataSizeInBytes;
  // Scratch is only checked to resolve for the size that applies; the builds never receive its
  // pointer.
  if (!memory || !resolveRange(resolver, desc.scratchAccelerationStructureData, scratchNeed))
    return fail(Status::InvalidAddress);

  const Status st = in.type == StructureType::BottomLevel ? buildBottomLevel(desc, *slot, source, resolver)
                                                          : buildTopLevel(desc, *slot, source, resolver);
  // InvalidInstanceReference can come with a finished top level already in the slot, so the tag
  // and post-build records are still written and the status is returned at the end.
  if (st != Status::Ok && st != Status::InvalidInstanceReference) return fail(st);
  writeTag(memory, **slot);
  // A failing record ends the loop and its status is returned, but the new structure stays in its
  // slot.
  for (const PostbuildInfoDesc& pb : postbuild)
    if (const Status p = emitPostbuildInfo(pb, std::span(&dest, 1), resolver); p != Status::Ok) return p;
  return st;
}

Status RayTracingEngine::buildBottomLevel(const BuildDesc& desc, std::shared_ptr<AccelerationStructure>& slot,
                                          const std::shared_ptr<AccelerationStructure>& source,
                                          AddressResolver& resolver) {
  BuildInputs in = desc.inputs;
  const PrebuildInfo sizes = getPrebuildInfo(in);
  if (source) {
    const std::shared_ptr<BottomLevelStructure>& old = source->bottomLevel();
    if (!old->matchesLayout(in)) return Status::InvalidArgument;
    // Refit in place only when no copy shares the contents; otherwise build afresh, which
    // gives the same hits.
    if (source == slot && old->owners.load(std::memory_order_relaxed) == 1) return old->refit(in, resolver);
    // The rebuilt structure keeps the flags of its first build, not those passed with the update.
    in.flags = old->buildFlags();
  }
  std::shared_ptr<BottomLevelStructure> built;
  if (const Status st = BottomLevelStructure::create(m_device, in, resolver, built); st != Status::Ok)
    return st;
  // The slot changes only after create has succeeded; `source` keeps the old structure alive until
  // the build returns.
  slot = std::make_shared<AccelerationStructure>(std::move(built), sizes.resultDataMaxSizeInBytes);
  return Status::Ok;
}

Status RayTracingEngine::buildTopLevel(const BuildDesc& desc, std::shared_ptr<AccelerationStructure>& slot,
                                       const std::shared_ptr<AccelerationStructure>& source,
                                       AddressResolver& resolver) {
  BuildInputs in = desc.inputs;
  const PrebuildInfo sizes = getPrebuildInfo(in);
  if (source) {
    // An update may change instances but not their number: a source with 8 elements refuses 9
    // descriptors.
    if (source->elementCount() != in.numDescs) return Status::InvalidArgument;
    in.flags = source->buildFlags();
  }
  // An update re-reads every instance and rebuilds the instance tree: that costs little
  // next to the bottom levels, and lets instances change mask, flags and structure.
  std::shared_ptr<TopLevelStructure> built;
  const Status st = TopLevelStructure::create(m_device, in, resolver, built);
  // The pointer decides, not the status, since a structure may arrive along with a status other
  // than Ok.
  if (!built) return st;
  slot = std::make_shared<AccelerationStructure>(std::move(built), sizes.resultDataMaxSizeInBytes);
  return st;
}

Status RayTracingEngine::emitPostbuildInfo(const PostbuildInfoDesc& desc,
                                           std::span<const GpuVirtualAddress> sources,
                                           AddressResolver& resolver) {
  if (desc.infoType != PostbuildInfoType::CompactedSize && desc.infoType != PostbuildInfoType::CurrentSize)
    return Status::NotSupported;
  if (!aligned(desc.destBuffer, kPostbuildInfoAlignment)) return Status::InvalidArgument;
  // Eight bytes per source, so three sources need 24 bytes at destBuffer.
  std::byte* out = resolveRange(resolver, desc.destBuffer, sources.size() * sizeof(uint64_t));
  // With no sources an unresolved destination is accepted, which is why the memcpy below is
  // skipped for an empty list.
  if (!out && !sources.empty()) return Status::InvalidAddress;

  // Every source is checked before anything is written.
  std::vector<uint64_t> values;
  values.reserve(sources.size());
  for (GpuVirtualAddress a : sources) {
    const std::shared_ptr<AccelerationStructure> s = find(a, resolver);
    if (!s) return Status::InvalidArgument;
    if (desc.infoType == PostbuildInfoType::CompactedSize) {
      // One source built without AllowCompaction fails the whole request.
      if (!(s->buildFlags() & BuildFlag::AllowCompaction)) return Status::InvalidArgument;
      values.push_back(s->compactedSizeInBytes());
    } else {
      values.push_back(s->currentSizeInBytes());
    }
  }
  if (!values.empty()) std::memcpy(out, values.data(), values.size() * sizeof(uint64_t));
  return Status::Ok;
}

Status RayTracingEngine::copy(GpuVirtualAddress dest, GpuVirtualAddress source, CopyMode mode,
                              AddressResolver& resolver) {
  if (mode != CopyMode::Clone && mode != CopyMode::Compact) return Status::NotSupported;
  // A zero source passes here and is refused by find below.
  if (dest == 0 || dest == source || !aligned(dest, kStructureAlignment) ||
      !aligned(source, kStructureAlignment))
    return Status::InvalidArgument;
  const std::shared_ptr<AccelerationStructure> src = find(source, resolver);
  if (!src) return Status::InvalidArgument;
  if (mode == CopyMode::Compact && !(src->buildFlags() & BuildFlag::AllowCompaction))
    return Status::InvalidArgument;

  // The copy shares the source's contents and differs only in the size it records, which is the
  // smaller footprint asked for by Compact or the source's current size for Clone.
  const uint64_t size = mode == CopyMode::Compact ? src->compactedSizeInBytes() : src->currentSizeInBytes();
  std::byte* memory = resolveRange(resolver, dest, size);
  std::shared_ptr<AccelerationStructure>* slot = resolver.structureSlot(dest);
  // Both lookups must succeed before the slot is replaced, so a failed copy leaves the
  // destination's structure as it was, unlike a failed build.
  if (!memory || !slot) return Status::InvalidAddress;
  *slot = src->topLevel() ? std::make_shared<AccelerationStructure>(src->topLevel(), size)
                          : std::make_shared<AccelerationStructure>(src->bottomLevel(), size);
  writeTag(memory, **slot);
  return Status::Ok;
}

}  // namespace d3d12::rt
