#pragma once
// An environment image around the scene in latitude-longitude layout, turned
// and mirrored as the options say, with the tables that sample it by its
// brightness (docs/kernels.md, "Environment image").
#include <cstdint>
#include <vector>

#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

class PathEnvironmentImage {
 public:
  // `rgb` holds width x height texels, row 0 at the zenith (+y). `rotation`
  // turns the image about +y (in turns), `flipHorizontal` mirrors it first;
  // `scale` multiplies every texel.
  PathEnvironmentImage(uint32_t width, uint32_t height, std::vector<float> rgb, float rotation, bool flipHorizontal,
                       float scale = 1.0f);

  bool empty() const { return m_width == 0 || m_height == 0; }
  // The radiance arriving from unit direction `d` (nearest texel).
  PtVec3 radiance(PtVec3 d) const;
  // A direction by two uniform numbers, drawn in proportion to the texels'
  // luminance over their solid angle; pdf per solid angle, 0 when the image is black.
  PtVec3 sample(float u, float v, float& pdf) const;
  float pdf(PtVec3 d) const;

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

}  // namespace zvdx::kernels
