#pragma once
// The constants of the hair-generation passes (b136, "GeomHairGen Data"):
// 304 bytes that the fur update fills per source and geometry part and
// uploads to every device before each pass. Read by the four generation
// programs (hair_generation_kernels.h).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HairConstants {
  int32_t faceCount;        // the face list's length with placement 1, else the part's triangles
  int32_t faceLevels;       // ceil(log2(faceCount)) + 1
  int32_t threadCount;      // the device's compute units x 512
  int32_t threadLevels;     // ceil(log2(threadCount)) + 1
  int32_t areaListLength;
  int32_t vertexCount;      // of the part
  int32_t vertexStride;     // floats per vertex of the part
  int32_t uvwOffset;        // floats before the vertex's UVW; 0 without UVWs
  float transform[4][4];    // columns 0, 1, 2 and the offset, each with w = 1
  float normalRows[3][4];   // cofactor rows, negated for a mirroring transform; w = 1
  int32_t sourceInstance;   // TLAS instance of the source; -1 for the fur's own mesh
  int32_t strandsPerChunk;
  int32_t isolatedChunk;    // "debug_isolate_shard_idx"
  int32_t knots;            // "hair_knots"
  int32_t fixedAreas;
  int32_t placement;
  int32_t distribution;     // 0 per face, 1 per unit area
  int32_t perFace;
  float perArea;
  int32_t indexOffset;      // first triangle word of the part in its index view
  int32_t materialId;
  int32_t materialIdListLength;
  float gravity[3];         // "gravity_vector" x "gravity_base"
  float one;
  float thickness;          // "thickness_base" x "scale"
  float length;             // "length_base" x "scale"
  float bend;
  float taper;
  float lengthVar;
  float dirVar;
  float thicknessVar;
  float gravityVar;
  int32_t curlEnabled;
  float curlRadius;
  float curlAngle;
  float curlRadiusVar;
  int32_t shadingGraph;     // -1 without one
  // Result slot of each texture node in the fur's order (bend direction,
  // initial direction, length, thickness, gravity, bend, density, curl);
  // -1 when absent.
  int32_t textureSlots[8];
  int32_t reserved[3];
};

static_assert(sizeof(HairConstants) == 304);
static_assert(offsetof(HairConstants, faceCount) == 0);
static_assert(offsetof(HairConstants, faceLevels) == 4);
static_assert(offsetof(HairConstants, threadCount) == 8);
static_assert(offsetof(HairConstants, threadLevels) == 12);
static_assert(offsetof(HairConstants, areaListLength) == 16);
static_assert(offsetof(HairConstants, vertexCount) == 20);
static_assert(offsetof(HairConstants, vertexStride) == 24);
static_assert(offsetof(HairConstants, uvwOffset) == 28);
static_assert(offsetof(HairConstants, transform) == 32);
static_assert(offsetof(HairConstants, normalRows) == 96);
static_assert(offsetof(HairConstants, sourceInstance) == 144);
static_assert(offsetof(HairConstants, strandsPerChunk) == 148);
static_assert(offsetof(HairConstants, isolatedChunk) == 152);
static_assert(offsetof(HairConstants, knots) == 156);
static_assert(offsetof(HairConstants, fixedAreas) == 160);
static_assert(offsetof(HairConstants, placement) == 164);
static_assert(offsetof(HairConstants, distribution) == 168);
static_assert(offsetof(HairConstants, perFace) == 172);
static_assert(offsetof(HairConstants, perArea) == 176);
static_assert(offsetof(HairConstants, indexOffset) == 180);
static_assert(offsetof(HairConstants, materialId) == 184);
static_assert(offsetof(HairConstants, materialIdListLength) == 188);
static_assert(offsetof(HairConstants, gravity) == 192);
static_assert(offsetof(HairConstants, one) == 204);
static_assert(offsetof(HairConstants, thickness) == 208);
static_assert(offsetof(HairConstants, length) == 212);
static_assert(offsetof(HairConstants, bend) == 216);
static_assert(offsetof(HairConstants, taper) == 220);
static_assert(offsetof(HairConstants, lengthVar) == 224);
static_assert(offsetof(HairConstants, dirVar) == 228);
static_assert(offsetof(HairConstants, thicknessVar) == 232);
static_assert(offsetof(HairConstants, gravityVar) == 236);
static_assert(offsetof(HairConstants, curlEnabled) == 240);
static_assert(offsetof(HairConstants, curlRadius) == 244);
static_assert(offsetof(HairConstants, curlAngle) == 248);
static_assert(offsetof(HairConstants, curlRadiusVar) == 252);
static_assert(offsetof(HairConstants, shadingGraph) == 256);
static_assert(offsetof(HairConstants, textureSlots) == 260);
static_assert(offsetof(HairConstants, reserved) == 292);

// The six buffers of one chunk, in the order of the space-3 arrays and of
// GPUHairBuffers.
enum HairChunkBuffer : int32_t {
  kHairChunkBoxes,              // 2 x capacity elements of 12 bytes: a box (lo, hi) per segment slot
  kHairChunkPositionsAndDirs,   // 2 x capacity of 12: knot position, then tangent x radius
  kHairChunkStrandIndex,        // capacity of 4: the chunk's strand of each slot
  kHairChunkFirstSegment,       // strands + 1 of 4: first slot of each strand
  kHairChunkLength,             // strands of 4
  kHairChunkUVW,                // strands of 12
  kHairChunkBufferCount
};
constexpr int32_t kHairMaxChunks = 32;

// What the hair intersection reports for a hit on a segment.
struct HairHitAttributes {
  uint32_t strand;  // within the chunk
  float along;      // 0 at the root to 1 at the tip
  float across;     // -1 to 1 across the tube, seen from the ray
  float uvw[3];     // the strand's root UVW
};
static_assert(sizeof(HairHitAttributes) == 24);

}  // namespace zvdx
