#pragma once
// A record's inputs at a surface point: its input graph run there through
// the node stream, then its entries and texture blocks. The one evaluation
// of BRDF records and of the texture-only records of lights and
// displacement (input 0 the texture, a light's input 2 its alpha).
#include <cstdint>
#include <span>

#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/payload_shading_node.h"

namespace d3d12::rt {
class ShaderContext;
}

namespace zvdx::kernels {

class TextureFetcher;

class MaterialInputsAt {
 public:
  // `nodeWords` the shading graphs' node stream (null: graph inputs keep their
  // entries); `textures` the fetch of blocks and bitmap nodes (null: 0). The
  // noises read the Perlin table the dispatch binds (none bound: their mean).
  MaterialInputsAt(d3d12::rt::ShaderContext& context, const int32_t* nodeWords, uint32_t nodeWordCount,
                   TextureFetcher* textures);

  // The generator tables UVWGenSelect nodes read from here on (`extra` the
  // materials' extra data, `tables` the offsets a resolution gave, -1 none).
  void setUvwSelect(std::span<const int32_t> extra, const int32_t tables[2]) {
    m_uvwSelectWords = extra;
    m_uvwSelectTables[0] = tables[0];
    m_uvwSelectTables[1] = tables[1];
  }

  // The animation frame that graphs reading the frame time see.
  void setFrameTime(float frame) { m_frameTime = frame; }

  // The context of record `r` at the point, with its input graph run there.
  // It points at this object's result slots: valid until the next call.
  MaterialInputContext contextAt(const SurfaceHit& point, const HLSLBRDFData& r);

  PtVec3 input(const SurfaceHit& point, const HLSLBRDFData& r, int input) {
    return evaluateMaterialInput(r, input, contextAt(point, r));
  }

  // The result slots of the graph at word `start` run at a point in space
  // (its coordinates as every channel's UVW), or null without the graph.
  // Valid until the next call.
  const float* graphAt(PtVec3 point, int32_t start);

  // A texture-only record's texture as one number: the mean of input 0.
  float textureValue(const SurfaceHit& point, const HLSLBRDFData& r) {
    const PtVec3 v = input(point, r, 0);
    return (v.x + v.y + v.z) * (1.0f / 3.0f);
  }

 private:
  // A graph run's payload at a point: the stream, the slots, the frame time,
  // the textures and the UVW-select tables; no UVW yet.
  PayloadShadingNode payloadAt(PtVec3 position, PtVec3 normal);

  // Local result slots of one graph run; a graph that needs more leaves its
  // inputs at their entries.
  static constexpr uint32_t kGraphSlots = 1024;

  d3d12::rt::ShaderContext& m_context;
  const int32_t* m_nodeWords;
  uint32_t m_nodeWordCount;
  TextureFetcher* m_textures;
  const int32_t* m_noiseTable;
  std::span<const int32_t> m_uvwSelectWords;
  int32_t m_uvwSelectTables[2] = {-1, -1};
  float m_frameTime = 0.0f;
  float m_slots[kGraphSlots] = {};
};

}  // namespace zvdx::kernels
