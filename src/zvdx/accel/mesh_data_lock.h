#pragma once
// A scoped read of a BLAS's mesh geometries on the host: while it lives the
// structure counts one more reader, and it hands out the geometries one
// after the other with their vertex layout and face values.
#include <cstdint>

#include "zvdx/accel/blas_wrapper.h"

namespace zvdx {

class MeshDataLock {
 public:
  struct Geometry {
    const float* vertices = nullptr;
    int64_t vertexCount = 0;  // whole vertices inside the mapped list
    uint32_t strideFloats = 0;
    int32_t normalOffset = -1;  // floats into a vertex; -1 without normals
    int32_t uvwOffset = -1;     // the primary UVs; -1 without
    int32_t uvwComponents = 0;  // 2 or 3
    const uint32_t* triangles = nullptr;  // three vertex indices each
    int64_t triangleCount = 0;            // whole triangles inside the mapped list
    int32_t faceValue = 0;                // negative: read faceTable
    const uint32_t* faceTable = nullptr;  // per triangle; may be null
    int64_t faceTableCount = 0;

    int32_t faceOf(int64_t triangle) const {
      if (faceValue >= 0) return faceValue;
      return faceTable && triangle < faceTableCount ? int32_t(faceTable[triangle]) : 0;
    }
  };

  explicit MeshDataLock(const BLASWrapper& blas) : m_reader(blas) {}
  // The next geometry with positions and triangles; false at the end.
  bool next(Geometry& out);

 private:
  BLASWrapper::GeometryReader m_reader;
};

}  // namespace zvdx
