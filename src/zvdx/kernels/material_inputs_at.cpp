/*
 * Runs shading graphs at surface hits or at bare points in space and hands out their results
 * through one slot array that the object owns. payloadAt fills what both kinds of run share;
 * contextAt and graphAt then add the texture coordinates and start the run. Since both write the
 * same slots, a returned context or pointer has to be read before the next run. The payload is
 * built afresh each time, so a changed frame time or UVW-select table takes effect with the next
 * run.
 */
#include "zvdx/kernels/material_inputs_at.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"

namespace zvdx::kernels {

MaterialInputsAt::MaterialInputsAt(d3d12::rt::ShaderContext& context, const int32_t* nodeWords,
                                   uint32_t nodeWordCount, TextureFetcher* textures)
    : m_context(context),
      m_nodeWords(nodeWords),
      m_nodeWordCount(nodeWordCount),
      m_textures(textures),
      m_noiseTable(boundNoiseTable(context.bindings())) {}

PayloadShadingNode MaterialInputsAt::payloadAt(PtVec3 position, PtVec3 normal) {
  PayloadShadingNode p{};
  p.nodes = m_nodeWords;
  p.nodeWordCount = m_nodeWordCount;
  p.localResults = m_slots;
  p.localResultCount = kGraphSlots;
  p.position[0] = position.x;
  p.position[1] = position.y;
  p.position[2] = position.z;
  p.normal[0] = normal.x;
  p.normal[1] = normal.y;
  p.normal[2] = normal.z;
  p.time = m_frameTime;
  p.textures = m_textures;
  p.noiseTable = m_noiseTable;
  p.uvwSelectWords = m_uvwSelectWords.data();
  p.uvwSelectWordCount = uint32_t(m_uvwSelectWords.size());
  p.uvwSelectTables[0] = m_uvwSelectTables[0];
  p.uvwSelectTables[1] = m_uvwSelectTables[1];
  return p;
}

MaterialInputContext MaterialInputsAt::contextAt(const SurfaceHit& hit, const HLSLBRDFData& r) {
  MaterialInputContext context = surfaceContext(hit, r, m_textures);
  // Leaving here keeps the slots, which may still hold an earlier record's results, out of the
  // context.
  if (r.inputGraph < 0 || !m_nodeWords) return context;
  PayloadShadingNode p = payloadAt(hit.position, hit.normal);
  for (uint32_t k = 0; k < kShadingUVChannels; ++k) {
    for (uint32_t c = 0; c < 3; ++c) p.uvw[k][c] = context.uv[k][c];
  }
  // A negative instance becomes 0; the cast alone would turn it into a huge id.
  p.objectId = uint32_t(std::max(hit.instance, 0));
  if (hit.hair) {
    // The hair samplers read the strand; every UV channel holds its UVW.
    p.hitFlags |= kShadingHitHair;
    p.hairV = hit.hairAlong;
    // Shifts and halves the signed offset: -1 gives 0, 0 gives 0.5 and 1 gives 1.
    p.hairU = 0.5f * (hit.hairAcross + 1.0f);
    p.hairLength = hit.hairLength;
    p.strandId = hit.strand;
    for (uint32_t k = 0; k < kShadingUVChannels; ++k) std::memcpy(p.uvw[k], hit.hairUvw, sizeof p.uvw[k]);
  }
  evaluateShadingGraph(p, m_context, r.inputGraph);
  context.graphResults = m_slots;
  context.graphResultCount = kGraphSlots;
  return context;
}

const float* MaterialInputsAt::graphAt(PtVec3 point, int32_t start) {
  if (!m_nodeWords || start < 0 || uint32_t(start) >= m_nodeWordCount) return nullptr;
  // A bare point has no surface to take a normal from, so the graph sees a fixed +z.
  PayloadShadingNode p = payloadAt(point, {0.0f, 0.0f, 1.0f});
  for (uint32_t k = 0; k < kShadingUVChannels; ++k) {
    p.uvw[k][0] = point.x;
    p.uvw[k][1] = point.y;
    p.uvw[k][2] = point.z;
  }
  evaluateShadingGraph(p, m_context, start);
  return m_slots;
}

}  // namespace zvdx::kernels
