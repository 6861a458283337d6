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

// Where the fur's texture graph is evaluated: a strand's root, or for the
// density the centre of a face.
struct HairTexturePoint {
  float position[3];  // world
  float normal[3];    // world, unit
  float uvw[3];       // as the strand's UVW buffer holds it
  uint32_t strand;    // the strand's index; the face's for the density
  uint32_t face;      // the part's triangle
};

// Runs the fur's texture graph at a point (offset 256); the factors are read
// from the result slots of offsets 260 to 288.
class HairTextureGraph {
 public:
  virtual ~HairTextureGraph() = default;
  // The graph's local result slots after a run at `point`, `slotCount` of
  // them; null when it cannot run (every factor is then 1).
  virtual const float* run(const HairTexturePoint& point, uint32_t& slotCount) = 0;
};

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
  HairTextureGraph* textures = nullptr;  // null: no texture
};

// What the generation pass writes on one device: the chunk buffers (space
// 3), by chunk and buffer, and the thread boxes (u144): elements 2t and
// 2t + 1 the lower and upper corner around the segments of launch t, then
// from 2T the same for each group of 32 launches (T / 32 groups).
struct HairChunkViews {
  std::byte* data[kHairMaxChunks][kHairChunkBufferCount] = {};
  uint64_t bytes[kHairMaxChunks][kHairChunkBufferCount] = {};
  float* threadBoxes = nullptr;  // 3 floats an element
  uint64_t threadBoxElements = 0;
};

// The four passes for launch `thread` of c.threadCount. Zeroing also empties
// the group boxes that the generation pass grows.
void hairZeroTrees(const HairConstants& c, int32_t* tree, uint64_t treeSize, float* threadBoxes,
                   uint64_t threadBoxElements, uint32_t thread);
void hairCountFaces(const HairConstants& c, const HairSourceView& source, int32_t* tree, uint64_t treeSize,
                    uint32_t thread);
void hairSumThreads(const HairConstants& c, int32_t* tree, uint64_t treeSize, uint32_t thread);
void hairGenerateStrands(const HairConstants& c, const HairSourceView& source, const int32_t* tree,
                         uint64_t treeSize, const HairChunkViews& chunks, uint32_t thread);

// Strands that face list entry (or part face) `face` grows: the density
// texture scales them, with the fraction rounded up for a share of faces
// chosen by a hash of the face index.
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
