/*
 * Supplies builders that turn plain vectors into the channel arrays of a MeshGeometryData, and a
 * test fixture owning one BLASWrapper on one device. A test builds a mesh, passes it to the
 * wrapper's addGeometry, then inspects the resulting BLASGeometry through its constant words or
 * the bytes copied back from its upload buffers. The wrapper lives from SetUp to released, which
 * drops it ahead of the base fixture's own release step.
 */
#pragma once
// A BLAS on one software device, and small builders of mesh input.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx::testing {

inline ZUtils::PtrArray<ZUtils::Vector> vectors(const std::vector<ZUtils::Vector>& v) {
  ZUtils::PtrArray<ZUtils::Vector> out(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[int32_t(i)] = v[i];
  return out;
}
inline ZUtils::PtrArray<int> ints(const std::vector<int>& v) {
  ZUtils::PtrArray<int> out(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[int32_t(i)] = v[i];
  return out;
}

inline GeometryChannel channel(int32_t kind, const std::vector<ZUtils::Vector>& vertices,
                               const std::vector<int>& faces, int32_t index = 0, const char* name = "") {
  GeometryChannel c;
  c.kind = kind;
  c.index = index;
  c.name = name;
  c.vertices = vectors(vertices);
  c.faces = ints(faces);
  return c;
}

inline FaceDataChannel<int> faceInts(int32_t kind, const std::vector<int>& values) {
  FaceDataChannel<int> f;
  f.kind = kind;
  f.data = ints(values);
  return f;
}

// A unit quad in z = 0 as two triangles (0, 1, 2) and (2, 1, 3) sharing the edge 1-2.
inline MeshGeometryData quad(const char* name = "quad") {
  MeshGeometryData m;
  m.name = name;
  m.triangleCount = 2;
  m.channels.append(
      channel(GeometryChannel::kPositions, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}));
  return m;
}

// Narrows each UTF-16 unit to one char, so only ASCII names come back unchanged.
inline std::string nameOf(ID3D12Resource* resource) {
  const std::u16string wide = d3d12::objectName(resource);
  return std::string(wide.begin(), wide.end());
}

class BLASGeometryTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    blas = std::make_unique<BLASWrapper>(ZUtils::CharString("blas"));
    blas->id = 7;
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
  }
  void released() override {
    blas.reset();
    GpuTest::released();
  }

  // The bytes device 0's upload buffer of a channel holds, as T.
  template <class T>
  std::vector<T> read(const BLASGeometry& g, int kind) {
    const BLASGeometry::Channel& ch = g.channels[kind];
    // A channel of 4 elements of 16 bytes gives 64 bytes, hence 16 floats. T has to divide the
    // byte count, since the division below rounds down while readBuffer is asked for all the
    // bytes.
    const uint64_t bytes = uint64_t(ch.elementCount) * ch.elementSize;
    std::vector<T> out(bytes / sizeof(T));
    // A channel without an upload buffer yields an empty vector, so a test can tell by the size
    // before it reads an element.
    if (g.uploadBuffers[kind].count < 1 || !g.uploadBuffers[kind][0]) return {};
    readBuffer(out.data(), g.uploadBuffers[kind][0], bytes);
    return out;
  }
  static int32_t word(const BLASGeometry& g, int w) { return int32_t(g.constants[w]); }
  static float floatWord(const BLASGeometry& g, int w) { return g.constantFloat(w); }

  // Warning texts without their line ends.
  std::vector<std::string> warnings() {
    std::vector<std::string> out = log->at(kLogWarning);
    // Loops because a message may end in several newlines.
    for (std::string& s : out)
      while (!s.empty() && s.back() == '\n') s.pop_back();
    return out;
  }

  std::unique_ptr<BLASWrapper> blas;
};

}  // namespace zvdx::testing
