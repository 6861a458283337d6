#pragma once
// An environment image around the scene in latitude-longitude layout, turned
// and mirrored as the options say, with the tables that sample it by its
// brightness (docs/kernels.md, "Environment image"): built from host texels,
// or read from a device texture and the importance map built over it.
#include <cstdint>
#include <vector>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

// What the path tracer asks of an environment that is not one colour.
class PathEnvironmentLight {
 public:
  virtual bool empty() const = 0;
  // The radiance arriving from unit direction `d`.
  virtual PtVec3 radiance(PtVec3 d) const = 0;
  // A direction by two uniform numbers; pdf per solid angle, 0 when nothing is sent.
  virtual PtVec3 sample(float u, float v, float& pdf) const = 0;
  virtual float pdf(PtVec3 d) const = 0;

 protected:
  ~PathEnvironmentLight() = default;
};

// Texel coordinates of directions in the latitude-longitude layout: row 0
// at the zenith (+y), turned about +y by `rotation` turns, mirrored first
// when `flip`.
struct LatLongLayout {
  uint32_t width = 0, height = 0;
  float rotation = 0.0f;
  bool flip = false;

  void coordinates(PtVec3 d, float& s, float& t) const;
  PtVec3 direction(float s, float t) const;
  // The texel (x, y) holding direction d.
  void texel(PtVec3 d, uint32_t& x, uint32_t& y) const;
};

class PathEnvironmentImage final : public PathEnvironmentLight {
 public:
  // `rgb` holds width x height texels, row 0 at the zenith (+y). `rotation`
  // turns the image about +y (in turns), `flipHorizontal` mirrors it first;
  // `scale` multiplies every texel.
  PathEnvironmentImage(uint32_t width, uint32_t height, std::vector<float> rgb, float rotation, bool flipHorizontal,
                       float scale = 1.0f);

  bool empty() const override { return m_width == 0 || m_height == 0; }
  // The radiance arriving from unit direction `d` (nearest texel).
  PtVec3 radiance(PtVec3 d) const override;
  // A direction by two uniform numbers, drawn in proportion to the texels'
  // luminance over their solid angle; pdf per solid angle, 0 when the image is black.
  PtVec3 sample(float u, float v, float& pdf) const override;
  float pdf(PtVec3 d) const override;

  // The image's texel coordinates of a direction and back (texel centres at +0.5).
  void coordinates(PtVec3 d, float& s, float& t) const;
  PtVec3 direction(float s, float t) const;

 private:
  uint32_t texelOf(PtVec3 d) const;

  uint32_t m_width = 0, m_height = 0;
  std::vector<float> m_rgb;
  float m_rotation = 0.0f;
  bool m_flip = false;
  std::vector<float> m_rowCdf;  // height + 1 entries
  std::vector<float> m_colCdf;  // per row, width + 1 entries
  std::vector<float> m_texelPdf;  // per texel, the pdf over the unit square
};

// The environment as the device holds it: an RGBA texture of the scene
// heap's texture section in the latitude-longitude layout, read nearest, and
// the importance map built over it (a map of mapWidth x mapHeight cells over
// the unit square, luminance x sin(theta) per cell). Without a map,
// directions are drawn uniformly over the sphere. `zUp` reads a texture
// whose zenith is +z (a z-up scene): (x, y, z) looks up (x, z, -y).
// `bottomUp` reads a texture stored with its last row first, as the texture
// manager stores the images it loads: layout row t is stored row
// height - 1 - t, and the map's cells follow the stored rows.
// Holds views only: trivially destructible, valid while they are.
class PathEnvironmentTexture final : public PathEnvironmentLight {
 public:
  PathEnvironmentTexture() = default;
  PathEnvironmentTexture(const d3d12::engine::ResourceView& texture, const d3d12::engine::ResourceView* map,
                         uint32_t mapWidth, uint32_t mapHeight, float rotation, bool flipHorizontal, float scale,
                         bool zUp, bool bottomUp = false);

  // Reads the texels through the texture fetch of slot `slot` of the heap's
  // texture section instead (its channel code decoded, its transfer applied,
  // filtered bilinearly, its residency requested): how the ray-tracing
  // programs read an image of the texture manager. `bindings` outlives this.
  void fetchThrough(const d3d12::engine::BindingContext& bindings, int32_t slot) {
    m_bindings = &bindings;
    m_slot = slot;
  }

  bool empty() const override { return m_layout.width == 0 || m_layout.height == 0; }
  PtVec3 radiance(PtVec3 d) const override;
  PtVec3 sample(float u, float v, float& pdf) const override;
  float pdf(PtVec3 d) const override;
  bool hasMap() const { return m_map.texels != nullptr; }

 private:
  PtVec3 toLayout(PtVec3 d) const { return m_zUp ? PtVec3{d.x, d.z, -d.y} : d; }
  PtVec3 fromLayout(PtVec3 l) const { return m_zUp ? PtVec3{l.x, -l.z, l.y} : l; }
  // Between the layout's row coordinate t (0 at the zenith) and the stored one.
  float storedRow(float t) const { return m_bottomUp ? float(m_layout.height) - t : t; }

  d3d12::engine::ResourceView m_texture{};
  const d3d12::engine::BindingContext* m_bindings = nullptr;
  int32_t m_slot = -1;
  LatLongLayout m_layout{};
  ImportanceMapImage m_map{nullptr, 0};
  uint32_t m_mapWidth = 0, m_mapHeight = 0;
  float m_scale = 1.0f;
  bool m_zUp = false;
  bool m_bottomUp = false;
};

}  // namespace zvdx::kernels
