#pragma once
// The gizmos' value labels. The glyph table follows the font atlas
// ":/res/fontTexture.png" (256 x 256 RGBA, made by scripts/make-font-atlas):
// digits at y 0, capitals at y 11, small letters at y 22, punctuation at
// y 34, the label frame's cells from x 240. Placing and building the label
// quads comes with the scene gizmos; until then the builders add nothing.
//
// The label quads' vertices: x and y in normalised device coordinates, z the
// line of a glyph (0 X, 1 Y, 2 Z, 3 summary; the text pass colours it by
// that line) or -1 for the background frame; (u, v) the atlas position
// divided by the atlas size.
#include <cstdint>
#include <unordered_map>

#include "zvdx/device/raster_gizmo_state.h"
#include "zvdx/device/raster_mesh.h"

namespace zvdx {

struct CameraParams;

struct LabelPoint {
  float x = 0.0f, y = 0.0f;  // normalised device coordinates
};

struct Glyph {
  int16_t x = 0, y = 0;  // atlas pixels of the top-left corner
  int16_t width = 0, height = 0;
  int16_t yOffset = 0;  // how far the glyph reaches below the line's 11-pixel box
};

class GizmoLabels {
 public:
  static constexpr int kAtlasSize = 256;
  static constexpr int kSpacing = 1;
  static constexpr int kDigitCellWidth = 7;
  static constexpr int kLineHeight = 10;
  static constexpr int kFrameCellsX = 240;
  static constexpr char32_t kMarker = U'$';  // a thin space in the label texts

  // Fills the glyph table once; a second call leaves it as it is.
  void initGlyphTable();
  const Glyph* glyph(char32_t c) const;

  void setSize(int width, int height) {
    targetWidth = width;
    targetHeight = height;
  }

  // The label's anchor: the gizmo position moved by `offset` along the gizmo
  // axes, in normalised device coordinates. The least form answers the centre.
  LabelPoint computeAnchor(const ZUtils::Vector& offset, const CameraParams& view) const { return {}; }
  // Composes the label text; the least form composes none.
  void buildText(const LabelPoint& anchor) {}
  // The label quads; until the scene gizmos place labels these add nothing.
  void buildBackground(RasterMesh& mesh) const {}
  void buildGlyphs(RasterMesh& mesh) const {}

  std::unordered_map<char32_t, Glyph> glyphs;
  RasterGizmoState state;        // the renderer's copy of the display block
  bool placementRequest = false;  // a drag started: take the cursor offset and the start values
  LabelPoint dragOffset;
  GizmoLabelValues dragStartValues;
  int32_t targetWidth = 1280;
  int32_t targetHeight = 720;
};

}  // namespace zvdx
