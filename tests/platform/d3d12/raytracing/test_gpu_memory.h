/*
 * Gives tests a synthetic GPU address space and a builder that creates acceleration structures in
 * it. Data is uploaded to an address, named by a geometry or instance description and handed to
 * the engine, which gets back to the memory through the resolver. Bottom levels are built first,
 * because the instances of a top level hold their addresses. Buffers stay allocated until they are
 * released or the builder is destroyed, so an address can be kept for the length of a test.
 */
#pragma once
// A stand-in for the device's resources: buffers of host memory at synthetic
// GPU addresses, each with the structures built into it, and helpers that
// build structures the way a command list would.
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/ray_tracing_engine.h"

namespace d3d12::rt::test {

class TestGpuMemory : public AddressResolver {
 public:
  GpuVirtualAddress allocate(uint64_t size) {
    const GpuVirtualAddress base = m_next;
    // Rounds up to 64 KiB and adds another 64 KiB: size 1 advances by 0x20000 and size 0 by
    // 0x10000, so even empty buffers get distinct bases.
    m_next += (size + 0xFFFF) / 0x10000 * 0x10000 + 0x10000;  // a gap: ranges never run into a neighbour
    m_buffers[base].memory.assign(size, std::byte{0});
    return base;
  }

  GpuVirtualAddress upload(const void* data, size_t bytes) {
    const GpuVirtualAddress a = allocate(bytes);
    // An empty buffer resolves to nothing, so there is no host address to copy to.
    if (bytes) std::memcpy(host(a), data, bytes);
    return a;
  }

  template <class T>
  GpuVirtualAddress upload(const std::vector<T>& v) {
    return upload(v.data(), v.size() * sizeof(T));
  }

  std::byte* host(GpuVirtualAddress a) { return resolve(a).data; }

  void release(GpuVirtualAddress base) { m_buffers.erase(base); }

  // Reports the bytes left from the address to the end of its buffer: offset 16 in a 64-byte
  // buffer leaves 48.
  ResolvedMemory resolve(GpuVirtualAddress address) override {
    Buffer* b = find(address);
    if (!b) return {};
    const uint64_t offset = address - b->base;
    return {b->memory.data() + offset, b->memory.size() - offset};
  }

  std::shared_ptr<AccelerationStructure>* structureSlot(GpuVirtualAddress address) override {
    Buffer* b = find(address);
    // Indexing the map creates an empty slot on first use. Map nodes do not move, so the pointer
    // stays valid until the buffer is released.
    return b ? &b->structures[address - b->base] : nullptr;
  }

 private:
  struct Buffer {
    GpuVirtualAddress base = 0;
    std::vector<std::byte> memory;
    std::map<uint64_t, std::shared_ptr<AccelerationStructure>> structures;
  };

  Buffer* find(GpuVirtualAddress address) {
    // Finds the first buffer beyond the address and steps back from it, which gives the last base
    // not above the address. The size check below then turns away addresses in the gap.
    auto it = m_buffers.upper_bound(address);
    if (it == m_buffers.begin()) return nullptr;
    --it;
    Buffer& b = it->second;
    // allocate fills in only the memory, so the base is copied from the key here, before callers
    // compute offsets from it.
    b.base = it->first;
    return address < b.base + b.memory.size() ? &b : nullptr;
  }

  std::map<GpuVirtualAddress, Buffer> m_buffers;
  GpuVirtualAddress m_next = 0x100000;
};

struct Mesh {
  std::vector<float> vertices;  // xyz
  std::vector<uint32_t> indices;
};

// Builds structures into fresh buffers sized by the prebuild info.
class StructureBuilder {
 public:
  RayTracingEngine engine;
  TestGpuMemory gpu;

  GeometryDesc triangles(const Mesh& m, uint32_t flags = GeometryFlag::Opaque,
                         GpuVirtualAddress transform = 0) {
    GeometryDesc d{};
    d.type = GeometryType::Triangles;
    d.flags = flags;
    d.triangles.transform3x4 = transform;
    d.triangles.indexFormat = Format::R32_UInt;
    d.triangles.vertexFormat = Format::R32G32B32_Float;
    d.triangles.indexCount = uint32_t(m.indices.size());
    d.triangles.vertexCount = uint32_t(m.vertices.size() / 3);
    // The data is copied into the address space, so the mesh may be a temporary.
    d.triangles.indexBuffer = gpu.upload(m.indices);
    d.triangles.vertexBuffer = {gpu.upload(m.vertices), 12};
    return d;
  }

  GeometryDesc boxes(const std::vector<float>& aabbs, uint32_t flags = GeometryFlag::Opaque) {
    GeometryDesc d{};
    d.type = GeometryType::ProceduralAabbs;
    d.flags = flags;
    d.aabbs.aabbCount = aabbs.size() / 6;
    d.aabbs.aabbs = {gpu.upload(aabbs), 24};
    return d;
  }

  BuildInputs bottomInputs(std::span<const GeometryDesc> geometries, uint32_t flags) {
    BuildInputs in{};
    in.type = StructureType::BottomLevel;
    in.flags = flags;
    in.numDescs = uint32_t(geometries.size());
    in.descsLayout = ElementsLayout::Array;
    // Borrowed, not copied: the descriptions must live until the build has read them.
    in.geometryDescs = geometries.data();
    return in;
  }

  BuildInputs topInputs(GpuVirtualAddress instances, uint32_t count, uint32_t flags) {
    BuildInputs in{};
    in.type = StructureType::TopLevel;
    in.flags = flags;
    in.numDescs = count;
    in.descsLayout = ElementsLayout::Array;
    in.instanceDescs = instances;
    return in;
  }

  // Allocates result and scratch buffers and builds; returns the structure's address.
  GpuVirtualAddress build(const BuildInputs& in, Status* status = nullptr) {
    const PrebuildInfo info = engine.getPrebuildInfo(in);
    BuildDesc d{};
    d.destAccelerationStructureData = gpu.allocate(info.resultDataMaxSizeInBytes);
    d.inputs = in;
    d.scratchAccelerationStructureData = gpu.allocate(info.scratchDataSizeInBytes);
    const Status st = engine.build(d, {}, gpu);
    if (status) *status = st;
    return d.destAccelerationStructureData;
  }

  // Updates in place, with source and destination the same. The inputs are a copy, so the added
  // flag does not reach the caller.
  Status update(GpuVirtualAddress structure, BuildInputs in) {
    in.flags |= BuildFlag::PerformUpdate;
    BuildDesc d{};
    d.destAccelerationStructureData = structure;
    d.sourceAccelerationStructureData = structure;
    d.inputs = in;
    // The extra 8 bytes keep the scratch buffer non-empty, and so resolvable, even when the
    // reported size is 0.
    d.scratchAccelerationStructureData =
        gpu.allocate(engine.getPrebuildInfo(in).updateScratchDataSizeInBytes + 8);
    return engine.build(d, {}, gpu);
  }

  GpuVirtualAddress blas(std::span<const GeometryDesc> geometries, uint32_t flags = 0) {
    return build(bottomInputs(geometries, flags));
  }

  GpuVirtualAddress tlas(const std::vector<InstanceDesc>& instances, uint32_t flags = 0,
                         Status* status = nullptr) {
    return build(topInputs(gpu.upload(instances), uint32_t(instances.size()), flags), status);
  }

  std::shared_ptr<AccelerationStructure> at(GpuVirtualAddress a) { return RayTracingEngine::find(a, gpu); }
};

inline InstanceDesc instance(GpuVirtualAddress blas, uint32_t id = 0, uint32_t mask = 0xFF,
                             uint32_t contribution = 0, uint32_t flags = 0) {
  InstanceDesc d{};
  d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 1.0f;
  d.setIdAndMask(id, mask);
  d.setContributionAndFlags(contribution, flags);
  d.accelerationStructure = blas;
  return d;
}

}  // namespace d3d12::rt::test
