#pragma once
// The gizmos' value labels: while a handle is dragged, a small box beside the
// gizmo shows the X, Y and Z values and a summary line with units. The glyph
// table follows the font atlas ":/res/fontTexture.png" (256 x 256 RGBA, made
// by scripts/make-font-atlas): digits at y 0, capitals at y 11, small letters
// at y 22, punctuation at y 34, the label frame's nine 8 x 8 cells from x 240
// (two to a row from y 0).
//
// Quads are appended to the renderer's label mesh in normalised device
// coordinates. A vertex's z names what it belongs to: 0, 1, 2 the X, Y, Z
// line, 3 the summary line (so the pass colours lines by axis), 4 the frame.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/core/vector.h"
#include "zvdx/device/raster_gizmo_state.h"
#include "zvdx/device/raster_mesh.h"

namespace zvdx {

struct CameraParams;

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
  static constexpr int kLineGap = 3;
  static constexpr int kFrameCellsX = 240;
  static constexpr int kFrameCell = 8;
  static constexpr float kFrameComponent = 4.0f;
  static constexpr char32_t kMarker = U'$';  // a thin space in the label texts

  // Bits of visibleLines.
  enum Line : uint32_t { kLineX = 1, kLineY = 2, kLineZ = 4, kLineSummary = 8 };

  // Fills the glyph table once; a second call leaves it as it is.
  void initGlyphTable();
  const Glyph* glyph(char32_t c) const;

  void setSize(int width, int height);
  // Takes over the display block; the first copy with partInDrag set after
  // one without starts a new drag, whose start values the next text keeps.
  void setState(const RasterGizmoState& state);

  // The gizmo position plus offset (a, b, c) along the gizmo axes, in units
  // of 90 view pixels, in normalised device coordinates of `view`.
  std::array<float, 2> computeAnchor(const ZUtils::Vector& offset, const CameraParams& view) const;
  // X, Y, Z line values and the summary, as the lines show them.
  std::array<float, 4> computeValues() const;
  // The lines the active handle shows (Line bits).
  uint32_t visibleLines() const;
  // 3 + the most integer digits among the shown values (a sign counts one).
  static int fieldWidth(const std::array<float, 4>& values, uint32_t lines);
  // Line prefixes (X, Y, Z, summary) and the unit text.
  void buildLines(uint32_t lines, std::u32string prefixes[4], std::u32string& unit) const;
  // On the first frame of a drag: the cursor's offset from the anchor and
  // the values at the start. `buildText` takes it with ratio 1 when the
  // caller has not.
  void takePlacement(const std::array<float, 2>& anchor, float upscaleRatio);
  // The label text and its origin; nothing unless a part is dragged.
  void buildText(const std::array<float, 2>& anchor);

  // The label quads of the text last built; the text box stays inside the
  // view with its border.
  void buildBackground(RasterMesh& mesh) const;
  void buildGlyphs(RasterMesh& mesh) const;

  std::unordered_map<char32_t, Glyph> glyphs;
  int width = 1280, height = 720;
  float pixelX = 2.0f / 1280.0f, pixelY = 2.0f / 720.0f;  // one pixel in device coordinates
  RasterGizmoState state;
  GizmoLabelValues dragStartValues;
  bool placementRequest = false;  // a drag started: take the cursor offset and the start values
  std::array<float, 2> dragOffset = {0.0f, 0.0f};
  std::u32string text;                         // lines split by '\n'
  std::vector<uint8_t> lineComponents;         // per line of text: 0 X, 1 Y, 2 Z, 3 summary
  std::array<float, 2> origin = {0.0f, 0.0f};  // top-left of the text

 private:
  // Width of a text line in pixels.
  int lineWidth(const std::u32string& line) const;
  // The text's size in pixels: widest line, lines 10 + 3 pixels apart.
  void textBox(int& boxW, int& boxH) const;
  void fitOrigin();
  void appendQuad(RasterMesh& mesh, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                  float v1, float component) const;
};

}  // namespace zvdx
