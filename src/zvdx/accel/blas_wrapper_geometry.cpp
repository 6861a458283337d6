// Adding geometries to a BLAS: the family check, the geometry record, its
// per-device channel buffers and constant record, and the variable
// tessellation rate.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/device/device.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {
namespace {

// Adds geometries to a BLAS and keeps their channel buffers and constant record per device.
// addGeometry checks the input and the hair-or-mesh family, registers the new record, then calls
// init, which picks one of three fill paths: attached GPU hair, CPU hair strands or a mesh. Those
// paths write words of the shared constants array, so init uploads that array last. Channels
// filled from CPU data pass through createAndFill, which releases the old buffers before making
// new ones. updateTessellationRate turns the mean perimeter measured by the mesh path into a rate
// that is stored as a negative subdivision value.
constexpr int kLongLived = 0;  // "Forever": packing copies from these again on every repack

}  // namespace

float BLASGeometry::constantFloat(int word) const {
  float v;
  std::memcpy(&v, &constants[word], 4);
  return v;
}

void BLASGeometry::setConstantFloat(int word, float v) { std::memcpy(&constants[word], &v, 4); }

// Frees the upload and device sides together, so a channel that is not refilled afterwards keeps
// no buffer of an earlier fill.
void BLASGeometry::resetChannel(int kind, uint32_t stride) {
  channels[kind] = Channel{};
  channels[kind].elementSize = stride;
  uploadBuffers[kind].freeMem();
  uploadRefs[kind].freeMem();
  deviceBuffers[kind].freeMem();
  deviceRefs[kind].freeMem();
}

void BLASGeometry::createAndFill(int kind, const std::vector<Device*>& devices, const void* data,
                                 uint32_t count, uint32_t stride, const char* suffix, bool roundTo256) {
  resetChannel(kind, stride);
  Channel& ch = channels[kind];
  ch.elementCount = count;
  const uint64_t bytes = uint64_t(count) * stride;
  // Rounds up to a multiple of 256: 100 bytes become 355 / 256 * 256 = 256, and 256 bytes stay
  // 256. The fill below writes the requested bytes only, not the padding.
  const uint64_t allocated = roundTo256 ? (bytes + 255) / 256 * 256 : bytes;
  const int32_t n = int32_t(devices.size());
  uploadBuffers[kind].setCount(n);
  uploadRefs[kind].setCount(n);
  // The per-device arrays already have n entries here, so an empty channel can still be indexed by
  // device.
  if (allocated == 0) return;
  const ZUtils::CharString bufferName = name + ZUtils::CharString(suffix);
  for (int32_t d = 0; d < n; ++d) {
    Device* device = devices[size_t(d)];
    // deviceList keeps an entry for a null device, so d stays the same index in all per-device
    // arrays.
    if (!device) continue;
    GpuResourceRef& ref = uploadRefs[kind][d];
    device->uploadMemory.newBufferResource(ref, kLongLived, allocated, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_GENERIC_READ, bufferName, " - Upload");
    uploadBuffers[kind][d] = ref.resource();
    if (data && ref.resource() && bytes) fillBuffer(uploadBuffers[kind][d], data, bytes);
  }
}

void BLASGeometry::uploadConstants(const std::vector<Device*>& devices) {
  createAndFill(kConstantRecord, devices, constants, 1, kConstantWords * 4, " - Const", true);
}

// Overwrites the existing buffers in place, whereas uploadConstants replaces them; before the
// first uploadConstants there is nothing to write to.
void BLASGeometry::refillConstants() {
  for (const ID3D12ResourcePtr& upload : uploadBuffers[kConstantRecord])
    if (upload) fillBuffer(upload, constants, sizeof constants);
}

// Checks each index against the vertex count, which lets the mesh path use faces as subscripts
// without further tests. A UV channel may carry two index sets back to back: 10 triangles need 30
// indices, or 60 for UVs.
bool BLASGeometry::hasValidChannel(const GeometryChannel& c, int32_t triangleCount) {
  const int32_t vertices = c.vertexCount();
  if (c.kind == GeometryChannel::kNone || vertices < 1 || !c.hasVertexData()) return false;
  const int32_t indices = c.faces.count();
  if (indices < 1 || !c.faces.data()) return false;
  const int64_t t3 = 3 * int64_t(triangleCount);
  if (indices != t3 && !(c.kind == GeometryChannel::kUVs && indices == 2 * t3)) return false;
  for (int i : c.faces)
    if (i < 0 || i >= vertices) return false;
  return true;
}

void BLASGeometry::init(const std::vector<Device*>& devices, int32_t blasId, int32_t index,
                        const MeshGeometryData& input, bool dropSubdivision, const HairGeometryData* hair,
                        const GPUHairBuffers* gpuHair) {
  name = input.name;
  geometryIndex = index;
  triangleCount = input.triangleCount;
  std::fill(std::begin(constants), std::end(constants), 0u);
  constants[kInputTrianglesWord] = uint32_t(input.triangleCount);
  constants[kUVSlotBitsWord] = 1;
  setSubdivision(dropSubdivision ? 0 : input.subdivisionLevel);
  constants[kWindChannelWord] = uint32_t(-1);
  transform = ZUtils::Transform();
  BLASBox box;

  // GPU hair leaves the box as constructed, because no positions are read on that path.
  if (gpuHair) {
    attachGPUHair(devices, *gpuHair);
  } else if (hair) {
    uploadHair(devices, *hair);
    box = bounds;
  } else {
    uploadMesh(devices, input);
    for (const GeometryChannel& c : input.channels) {
      if (c.kind != GeometryChannel::kPositions) continue;
      for (const ZUtils::Vector& p : c.vertices) {
        // Non-finite positions would spoil the box; the mesh path drops the triangles that touch
        // them.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        BLASBox pb;
        for (int a = 0; a < 3; ++a) pb.lo[a] = pb.hi[a] = p[a];
        box.add(pb);
      }
      break;
    }
  }
  bounds = box;
  for (int a = 0; a < 3; ++a) {
    setConstantFloat(a, box.lo[a]);
    setConstantFloat(4 + a, box.hi[a]);
  }
  setConstantFloat(3, 1.0f);
  setConstantFloat(7, 1.0f);
  constants[kBLASIdWord] = uint32_t(blasId);
  constants[kGeometryIndexWord] = uint32_t(index);
  // Has to come last: the fill path and the box, id and index lines above write words that this
  // copies to the devices.
  uploadConstants(devices);
}

// Returns 0 for a fixed subdivision of zero or more. Otherwise the rate is the scaled mean
// perimeter divided by a target length d, capped per level. At level 2, a perimeter of 2, scales
// of 1 and no edge length give d = 0.01 and r = 200.5, so 200. The negated rate is stored only
// when tessellationChanged is set; the caller gets the rate either way.
int32_t BLASGeometry::updateTessellationRate(float newEdgeLength, int32_t level, bool changeFlag,
                                             bool initial) {
  static constexpr double kFactor[4] = {1, 0.1, 0.01, 0.001};
  static constexpr double kMultiplier[4] = {0, 8, 3, 1.5};
  static constexpr int32_t kCap[4] = {1, 128, 256, 512};
  const int32_t oldLevel = tessellationLevel;
  tessellationLevel = level;
  if (subdivision() >= 0) return 0;
  const int32_t q = std::clamp(level, 0, 3);
  int32_t rate = 1;
  if (q != 0) {
    double d = kFactor[q];
    if (newEdgeLength > 0) {
      tessellationChanged |= newEdgeLength != edgeLength;
      edgeLength = newEdgeLength;
    }
    if (edgeLength > 0) {
      const double e = double(edgeLength) * displacementScale * kMultiplier[q];
      // A target e above the factor is used as it is; a finer one is met halfway by the geometric
      // mean. At level 2 and scale 1, an edge length of 0.04 gives d = e = 0.12, while e = 0.0025
      // gives d = 0.005.
      d = d <= e ? e : std::sqrt(d * e);
    }
    // A non-finite perimeter (positions with NaN) must not reach the
    // integer conversion.
    double perimeter = double(meanPerimeter) * maxScale;
    // Written as a negated comparison so that NaN, which compares false, also ends up as 0.001. An
    // infinite perimeter passes and is caught by the cap.
    if (!(perimeter >= 0.001)) perimeter = 0.001;
    const double r = perimeter * displacementScale / d + 0.5;
    rate = r >= double(kCap[q]) ? kCap[q] : std::max(1, int32_t(r));
  }
  // The cost grows with the square of the rate, so the rate falls back to the square root of the
  // budget per triangle, but not below 1.
  if (triangleCount > 0 && double(triangleCount) * double(rate) * double(rate) > kMaxTessellatedTriangles)
    rate = std::max(1, int32_t(std::sqrt(double(kMaxTessellatedTriangles) / double(triangleCount))));
  if (!initial) {
    if (level != oldLevel) {
      tessellationChanged |= changeFlag;
    } else if (subdivision() != -9999) {
      // The stored value is negative, hence the sign. Small drifts are ignored: a rate of 10
      // against a stored -12 gives 0.83 and changes nothing, against -13 it gives 0.77 and sets
      // the flag.
      const double ratio = -double(rate) / double(subdivision());
      if (ratio < 0.8 || ratio > 1.25) tessellationChanged = true;
    }
  }
  if (tessellationChanged) setSubdivision(-rate);
  return rate;
}

std::vector<Device*> BLASWrapper::deviceList() const {
  std::vector<Device*> out;
  out.reserve(size_t(perDevice.count));
  for (const PerDevice& pd : perDevice) out.push_back(pd.device);
  return out;
}

BLASGeometry* BLASWrapper::geometry(int32_t index) const {
  auto it = geometries.find(index);
  return it == geometries.end() ? nullptr : it.value();
}

// The first geometry speaks for the whole BLAS, since addGeometry refuses to mix hair and meshes.
bool BLASWrapper::isAABBGeometry() const { return buildOrder.count > 0 && buildOrder[0]->segmentSlots > 0; }

bool BLASWrapper::hasChannelRole() const {
  return buildOrder.count > 0 && int32_t(buildOrder[0]->constants[BLASGeometry::kChannelRoleWord]) > 0;
}

// Returns the new index, or -1 with nothing registered when the input or its family does not fit.
// With takeLock false, locking is left to the caller.
int32_t BLASWrapper::addGeometry(const MeshGeometryData& input, bool takeLock, const HairGeometryData* hair,
                                 const GPUHairBuffers* gpuHair) {
  if (input.triangleCount >= 1) {
    const GeometryChannel* positions = nullptr;
    for (const GeometryChannel& c : input.channels)
      if (c.kind == GeometryChannel::kPositions) {
        positions = &c;
        break;
      }
    if (!positions || !BLASGeometry::hasValidChannel(*positions, input.triangleCount)) return -1;
  } else if (!gpuHair && !(hair && hair->strands && hair->strands->strandCount() >= 1)) {
    return -1;
  }

  auto* g = new BLASGeometry;
  g->displacementScale = tessellationFactor;
  g->tessellationLevel = tessellationLevel;
  const float largest = std::max({displacementScales[0], displacementScales[1], displacementScales[2]});
  g->maxScale = largest > 0 ? largest : 1.0f;

  if (takeLock) lock.enter();
  const bool hairFamily = hair || gpuHair;
  if (buildOrder.count > 0 && (hairFamily != isAABBGeometry() || (gpuHair != nullptr) != (isGPUHair != 0))) {
    if (takeLock) lock.leave();
    delete g;
    return -1;
  }
  isGPUHair = gpuHair ? 1 : 0;
  const bool dropSubdivision = input.subdivisionLevel >= 1 && buildOrder.count > 0;
  // Read before the append, so it is the one older geometry, which may still have its subdivision.
  BLASGeometry* previous = buildOrder.count == 1 ? buildOrder[0] : nullptr;
  const int32_t index = nextGeometryIndex++;
  geometries.findOrInsert(index, g);
  buildOrder.append(g);
  for (PerDevice& pd : perDevice) pd.built = false;
  invalid = true;
  invalidateCaches();
  if (takeLock) lock.leave();

  const std::vector<Device*> devices = deviceList();
  if (dropSubdivision && previous) {
    // Subdivision is kept only for a BLAS with a single geometry.
    previous->resetChannel(BLASGeometry::kNeighborData, 4);
    previous->setSubdivision(0);
    previous->uploadConstants(devices);
  }
  g->init(devices, id, index, input, dropSubdivision, hair, gpuHair);
  return index;
}

void BLASWrapper::invalidateCaches() {
  m_areaValid = false;
  m_anchorsValid = false;
  m_anchorTriangles.clear();
  m_anchors.clear();
}

}  // namespace zvdx
