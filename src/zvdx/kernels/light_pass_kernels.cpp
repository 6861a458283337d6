/*
 * Implements two compute kernels that turn light records and mesh-light geometry into sampling
 * weights. Each kernel has a setup function, which resolves its bindings into a small state, and a
 * group function, which reads that state and writes its output. The triangle pass must run first,
 * because the PDF pass reads the power it stores for each triangle. The functions after the
 * unnamed namespace supply the weights, the size of the PDF texture, the shader blobs and the
 * registration.
 */
#include "zvdx/kernels/light_pass_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/records/hlsl_mesh_light_geom_info.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::ConstantData;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

// Scene-table registers (space 0) and the mesh-light tables (spaces 20 to 22).
constexpr uint32_t kRecordsRegister = 16, kTrianglesSrvRegister = 43, kTrianglesUavRegister = 44;
constexpr uint32_t kOffsetsRegister = 45, kPdfUavRegister = 77;
constexpr uint32_t kGeometryConstantsSpace = 20, kGeometryVerticesSpace = 21, kGeometryTrianglesSpace = 22;
constexpr uint32_t kFloatsPerVertexOffset = 36;  // geometry constant word 9

constexpr auto kTriangleLightBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kTriangleLightKernelName);
constexpr auto kLightPdfBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kLightPdfKernelName);

// The stride must equal the record size exactly, so a buffer laid out for another record counts as
// absent.
bool structured(const ResourceView& v, uint32_t stride) {
  return v.bound() && v.kind == ViewKind::Buffer && v.stride == stride;
}

struct Vec3 {
  float x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Object space to world space by the record's matrix and position.
Vec3 toWorld(const HLSLLightData& r, Vec3 p) {
  // tmX, tmY and tmZ are the images of the object's axes: the point (1, 0, 0) lands at tmX + pos.
  Vec3 w;
  float* out = &w.x;
  for (int i = 0; i < 3; ++i) out[i] = r.tmX[i] * p.x + r.tmY[i] * p.y + r.tmZ[i] * p.z + r.pos[i];
  return w;
}

// --- triangle-light pass ---

struct TriangleState {
  ResourceView records;
  ResourceView offsets;
  ResourceView output;
  bool enabled;
};
// The state is built by placement new in memory the caller supplies and nothing here destroys it,
// so it must not need a destructor.
static_assert(std::is_trivially_destructible_v<TriangleState>);

void triangleSetup(const BindingContext& b, void* memory) {
  auto* s = new (memory) TriangleState{};
  s->records = b.shaderResource(kRecordsRegister, 0);
  s->offsets = b.shaderResource(kOffsetsRegister, 0);
  s->output = b.unorderedAccess(kTrianglesUavRegister, 0);
  // One unsuitable view turns the whole pass into a no-op, since triangleGroup tests this flag
  // before it touches a buffer.
  s->enabled = structured(s->records, sizeof(HLSLLightData)) &&
               structured(s->offsets, sizeof(HLSLMeshLightGeomInfo)) &&
               structured(s->output, sizeof(HLSLTriangleLightData));
}

void triangleGroup(const ComputeGroup& group, const KernelContext& context) {
  const TriangleState& s = context.stateAs<TriangleState>();
  if (!s.enabled) return;
  // A group handles one triangle, and its x id is both the triangle number and the output element.
  const uint32_t tri = group.groupId.x;
  std::byte* out = d3d12::engine::bufferElement(s.output, tri);
  if (!out) return;
  HLSLTriangleLightData t{};
  // The last piece starting at or before the triangle (pieces ascend).
  uint64_t lo = 0, hi = s.offsets.numElements;
  // With pieces starting at 0, 10 and 25 and triangle 12, mid 1 raises lo to 1, mid 2 lowers hi to
  // 2, and the search ends on piece 1.
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    if (d3d12::engine::loadStructured<HLSLMeshLightGeomInfo>(s.offsets, mid).firstTriangle <= tri)
      lo = mid;
    else
      hi = mid;
  }
  const auto piece = d3d12::engine::loadStructured<HLSLMeshLightGeomInfo>(s.offsets, lo);
  const BindingContext& b = context.bindings;
  const ConstantData constants = b.constants(piece.geometryIdx, kGeometryConstantsSpace);
  const ResourceView vb = b.shaderResource(piece.geometryIdx, kGeometryVerticesSpace);
  const ResourceView ib = b.shaderResource(piece.geometryIdx, kGeometryTrianglesSpace);
  const auto record = d3d12::engine::loadStructured<HLSLLightData>(s.records, piece.recordIdx);
  t.meshLightIdx = piece.recordIdx;
  const uint64_t local = uint64_t(tri) - piece.firstTriangle;
  uint32_t fpv = constants.load<uint32_t>(kFloatsPerVertexOffset);
  // A position takes three floats, so a smaller stride, zero included, is read as tightly packed
  // positions.
  if (fpv < 3) fpv = 3;
  // The search also ends on piece 0 when that piece starts after the triangle, and `local` has
  // then wrapped; the first test rejects this case before `local` is used. Local triangle 2 needs
  // indices 6 to 8, hence at least 9 elements.
  bool complete = piece.firstTriangle <= tri && vb.bound() && ib.bound() && vb.stride == 4 && ib.stride == 4 &&
                  (local + 1) * 3 <= ib.numElements;
  Vec3 v[3] = {};
  for (int k = 0; k < 3 && complete; ++k) {
    uint32_t index;
    std::memcpy(&index, ib.data + (local * 3 + uint64_t(k)) * 4, 4);
    const uint64_t first = uint64_t(index) * fpv;
    // The bound counts floats: index 5 at 8 floats per vertex starts at 40 and needs 43 elements.
    // The 64-bit product keeps a large index from wrapping back into range.
    if (first + 3 > vb.numElements) {
      complete = false;
      break;
    }
    float xyz[3];
    std::memcpy(xyz, vb.data + first * 4, 12);
    v[k] = toWorld(record, {xyz[0], xyz[1], xyz[2]});
  }
  // An incomplete triangle is still written, with zero area and power, so its element holds no
  // stale data and the PDF pass gives it no weight.
  if (complete) {
    std::memcpy(t.v0, &v[0], 12);
    std::memcpy(t.v1, &v[1], 12);
    std::memcpy(t.v2, &v[2], 12);
    // The area is taken after the transform, so the record's scale counts. Perpendicular edges of
    // 2 and 3 give a cross product of length 6 and an area of 3; a mean colour of 2 then makes the
    // power 6.
    const Vec3 n = cross(v[1] - v[0], v[2] - v[0]);
    t.area = 0.5f * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const float mean = (record.color[0] + record.color[1] + record.color[2]) / 3.0f;
    t.power = std::isfinite(mean) && mean > 0.0f ? t.area * mean : 0.0f;
  }
  // The mesh-light tables carry no UV set: the packed UVs stay zero.
  std::memcpy(out, &t, sizeof t);
}

// --- light PDF pass ---

struct PdfState {
  ResourceView records;
  ResourceView triangles;
  ResourceView pdf;
  uint32_t width;
  uint32_t height;
};
static_assert(std::is_trivially_destructible_v<PdfState>);

// Unlike in the triangle pass, a missing table does not stop the work: its view is replaced by a
// default one. Without a usable texture the width stays 0, which is what pdfGroup tests.
void pdfSetup(const BindingContext& b, void* memory) {
  auto* s = new (memory) PdfState{};
  s->records = b.shaderResource(kRecordsRegister, 0);
  if (!structured(s->records, sizeof(HLSLLightData))) s->records = ResourceView{};
  s->triangles = b.shaderResource(kTrianglesSrvRegister, 0);
  if (!structured(s->triangles, sizeof(HLSLTriangleLightData))) s->triangles = ResourceView{};
  s->pdf = b.unorderedAccess(kPdfUavRegister, 0);
  if (s->pdf.kind != ViewKind::Texture2D || !s->pdf.bound()) return;
  const d3d12::engine::Uint3 size = d3d12::engine::textureSize(s->pdf, 0);
  s->width = size.x;
  s->height = size.y;
}

void pdfGroup(const ComputeGroup& group, const KernelContext& context) {
  const PdfState& s = context.stateAs<PdfState>();
  if (s.width == 0) return;
  const uint64_t records = s.records.numElements, triangles = s.triangles.numElements;
  const uint64_t texels = uint64_t(s.width) * s.height;
  for (uint32_t k = 0; k < kLightPdfGroupSize; ++k) {
    const uint64_t i = uint64_t(group.groupId.x) * kLightPdfGroupSize + k;
    // Indices rise within the group, so the first one past the texture ends it.
    if (i >= texels) return;
    float w = 0.0f;
    if (i < records)
      w = lightRecordWeight(d3d12::engine::loadStructured<HLSLLightData>(s.records, i));
    else if (i - records < triangles)
      w = triangleLightWeight(d3d12::engine::loadStructured<HLSLTriangleLightData>(s.triangles, i - records));
    // Texels past both tables are written as 0, which clears old weights. With 3 records and a
    // width of 4, triangle 5 is texel 8 and lands at x 0, y 2.
    d3d12::engine::storeTexel(s.pdf, uint32_t(i % s.width), uint32_t(i / s.width), 0, {w, 0.0f, 0.0f, 0.0f});
  }
}

const ComputeKernel kTriangleLightKernel{
    kTriangleLightKernelName, {1, 1, 1}, sizeof(TriangleState), &triangleSetup, &triangleGroup};
// pdfGroup loops over the threads itself, so the group size declared here must stay the constant
// its loop uses.
const ComputeKernel kLightPdfKernel{kLightPdfKernelName, {kLightPdfGroupSize, 1, 1}, sizeof(PdfState), &pdfSetup,
                                    &pdfGroup};

}  // namespace

// Only the low four bits choose the kind; the flags above them are masked off. A rectangle with
// uSize 2 and vSize 1 gives 8.
float lightRecordArea(const HLSLLightData& r) {
  switch (r.typeAndFlags & 0xFu) {
    case 7:
      return 4.0f * r.uSize * r.vSize;
    case 8:
      return 12.566371f * r.uSize * r.uSize;
    case 11:
      return 0.0f;
    default:
      return 1.0f;
  }
}

float lightRecordWeight(const HLSLLightData& r) {
  const float w = (r.color[0] + r.color[1] + r.color[2]) / 3.0f * lightRecordArea(r);
  // The comparison alone rejects NaN but would let infinity through, hence the finite test.
  return std::isfinite(w) && w > 0.0f ? w : 0.0f;
}

// Five texels need a side of 3, rounded up to a width of 4; two rows hold them, and sides 4, 2, 1
// make 3 levels. Zero or negative counts give a 1 x 1 texture with one level.
LightPdfSize lightPdfSize(int32_t texels) {
  const auto ceilPow2 = [](int64_t n) {
    int32_t p = 1;
    while (p < n) p *= 2;
    return p;
  };
  const int64_t n = std::max<int64_t>(texels, 1);
  LightPdfSize s;
  const int64_t side = int64_t(std::ceil(std::sqrt(double(n))));
  s.width = ceilPow2(std::max<int64_t>(1, side));
  s.height = ceilPow2(std::max<int64_t>(1, (n + s.width - 1) / s.width));
  s.mipLevels = 1;
  for (int32_t m = std::max(s.width, s.height); m > 1; m /= 2) ++s.mipLevels;
  return s;
}

// The span views a constant with static storage, so it stays valid and the caller has nothing to
// free.
std::span<const std::byte> triangleLightShader() { return std::as_bytes(std::span(&kTriangleLightBlob, 1)); }
std::span<const std::byte> lightPdfShader() { return std::as_bytes(std::span(&kLightPdfBlob, 1)); }

void registerLightPassKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kTriangleLightKernel);
  registry.add(kLightPdfKernel);
}

}  // namespace zvdx::kernels
