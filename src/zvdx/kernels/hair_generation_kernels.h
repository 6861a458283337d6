#pragma once
// Hair strand generation: ray-generation records 10 to 13 of the scene's
// table ("sp_raygen_GeomHairGen_*"), used as compute passes over the
// device's thread count, and the hair-segment intersection of the path
// tracer. What each pass computes, the interval tree and the six chunk
// buffers: docs/kernels.md, "Hair generation".
//
// The passes are plain functions of one launch index over host memory, so
// that the same code runs inside the device and in tests and benchmarks.
#include <cstddef>
#include <cstdint>

#include "zvdx/kernels/records/hair_constants.h"

namespace d3d12::engine {
class KernelRegistry;
}
namespace d3d12::rt {
struct HitState;
class IntersectionReporter;
class ShaderContext;
}  // namespace d3d12::rt

namespace zvdx::kernels {

inline constexpr char kHairZeroTreesName[] = "sp_raygen_GeomHairGen_zeroIntervalTrees";
inline constexpr char kHairCountFacesName[] = "sp_raygen_GeomHairGen_computeMaxNumStrandsPerTri";
inline constexpr char kHairSumThreadsName[] = "sp_raygen_GeomHairGen_computeValidStrandsPerThread";
inline constexpr char kHairGenerateName[] = "sp_raygen_GeomHairGen_generateStrands";

// ceil(log2(n)) + 1; 1 for n below 2.
int32_t hairTreeLevels(int64_t n);
// 2^faceLevels + 2^threadLevels elements; the strand count ends at size - 2.
uint64_t hairTreeSize(const HairConstants& c);

// The source part and the fur's lists, as the passes read them (t137 to t142).
struct HairSourceView {
  const float* vertices = nullptr;  // vertexCount x vertexStride floats
  uint64_t vertexFloats = 0;
  const uint32_t* triangles = nullptr;  // three indices per triangle, from indexOffset
  uint64_t triangleWords = 0;
  const uint32_t* faceIds = nullptr;  // a material id per triangle; null: every face matches
  uint64_t faceIdCount = 0;
  const int32_t* faceList = nullptr;
  uint64_t faceListLength = 0;
  const float* areaList = nullptr;
  uint64_t areaListLength = 0;
  const int32_t* materialIds = nullptr;  // ascending
  uint64_t materialIdCount = 0;
};

// The chunk buffers of one device (space 3), by chunk and buffer.
struct HairChunkViews {
  std::byte* data[kHairMaxChunks][kHairChunkBufferCount] = {};
  uint64_t bytes[kHairMaxChunks][kHairChunkBufferCount] = {};
};

// The four passes for launch `thread` of c.threadCount.
void hairZeroTrees(const HairConstants& c, int32_t* tree, uint64_t treeSize, uint32_t thread);
void hairCountFaces(const HairConstants& c, const HairSourceView& source, int32_t* tree, uint64_t treeSize,
                    uint32_t thread);
void hairSumThreads(const HairConstants& c, int32_t* tree, uint64_t treeSize, uint32_t thread);
void hairGenerateStrands(const HairConstants& c, const HairSourceView& source, const int32_t* tree,
                         uint64_t treeSize, const HairChunkViews& chunks, uint32_t thread);

// Strands that face list entry (or part face) `face` grows.
int32_t hairStrandsOnFace(const HairConstants& c, const HairSourceView& source, int64_t face);

// The ray against segment `primitive`'s tube (hit group record of a hair
// geometry; reads t11 to t15 of its geometry table).
void hairSegmentIntersection(const d3d12::rt::HitState& candidate, d3d12::rt::IntersectionReporter& reporter,
                             d3d12::rt::ShaderContext& context);

// The segment of a committed hair hit, in object space: the axis point
// nearest the hit, the axis direction (unit, root to tip) and the length of
// the hit's strand; false when the geometry table lacks the hair buffers.
struct HairHitAxis {
  float centre[3];
  float tangent[3];
  float strandLength;
};
bool hairHitAxis(const d3d12::rt::HitState& hit, d3d12::rt::ShaderContext& context, uint32_t strand,
                 HairHitAxis& out);

// The nearest t in (tMin, tMax) where the ray meets the tube from p0 (radius
// r0) to p1 (radius r1), with the fraction along the axis; false on a miss.
bool hairTubeHit(const float origin[3], const float direction[3], float tMin, float tMax, const float p0[3],
                 float r0, const float p1[3], float r1, float& t, float& along);

void registerHairGenerationKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
