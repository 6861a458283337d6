/*
 * Turns the state of a gizmo drag into a text label and appends its frame and characters to a mesh
 * as textured quads. State enters through setState, which raises placementRequest when a drag
 * begins; buildText consumes that request, then works out values, lines and position into text,
 * lineComponents and origin, which buildBackground and buildGlyphs read. The glyph table has to be
 * filled first, since measuring and drawing both skip characters it lacks. setSize has to come
 * before the anchor and the text, because pixel distances are converted with pixelX and pixelY.
 */
#include "zvdx/overlay/gizmo_labels.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

// Cell widths in atlas pixels, glyph width + 1.
constexpr uint8_t kCapitalCells[26] = {8, 7, 8, 8, 7, 7, 8, 8, 5, 6, 7, 6, 9, 8, 9, 7, 9, 8, 7, 7, 8, 7, 11, 7, 7, 7};
constexpr uint8_t kSmallCells[26] = {7, 7, 6, 7, 7, 5, 7, 7, 3, 4, 7, 3, 9, 7, 7, 7, 7, 5, 6, 5, 7, 7, 9, 7, 7, 6};

// A cell equals the pen advance, since kSpacing adds back the pixel taken off the width. The
// marker's cell of 1 therefore gives a glyph of width 0 that still moves the pen by one pixel.
struct Punctuation {
  char32_t c;
  uint8_t cell;
  uint8_t height;
};
// Atlas x positions are not stored: initGlyphTable sums the widths in table order, so the entries
// must stay in the order of the atlas row, and an inserted one shifts those after it.
constexpr Punctuation kPunctuation[23] = {
    {U'-', 7, 11},  {U'.', 3, 11},  {U',', 4, 13}, {U':', 3, 11},  {U'\'', 3, 11}, {U'"', 5, 11},
    {U'\u00B0', 6, 11}, {U'(', 5, 13}, {U')', 5, 13}, {U'<', 8, 11}, {U'>', 8, 11},  {U'[', 5, 13},
    {U']', 5, 13},  {U'{', 6, 13},  {U'}', 6, 13}, {U';', 4, 13},  {U'+', 9, 11},  {U'=', 9, 11},
    {U'*', 7, 11},  {U'/', 5, 13},  {U'\\', 5, 13}, {U' ', 7, 10}, {GizmoLabels::kMarker, 1, 10}};

struct Unit {
  double factor;  // metres per scene unit
  const char32_t* text;
};
constexpr Unit kUnits[8] = {{0.001, U"mm"}, {0.01, U"cm"},  {0.0254, U"\""},  {0.1, U"dm"},
                            {0.3048, U"'"}, {1.0, U"m"},    {1000.0, U"km"}, {1609.344, U"mi"}};

constexpr float kPi = 3.14159265358979f;

// Digits before the decimal point as two-decimal fixed notation prints them.
int integerDigits(float v) {
  // Rounds to hundredths before counting, as printing does: 9.996 prints as 10.00 and so counts
  // two digits, not one.
  double whole = std::floor(std::fabs(double(v)) * 100.0 + 0.5) / 100.0;
  int digits = 1;
  // The limit of 40 ends the loop for infinity, which division by 10 never brings below 10.
  for (whole = std::floor(whole); whole >= 10.0 && digits < 40; whole /= 10.0) ++digits;
  return digits;
}

// Small negative values print as 0 rather than "-0.00".
float shown(float v) { return v > -0.01f && v < 0.0f ? 0.0f : v; }

bool descends(char c) { return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y'; }

}  // namespace

// Glyphs are packed without gaps, so x grows by the width alone: A is 7 wide and B starts at x 7.
// Capitals, small letters and punctuation each restart at x 0 on a row of their own.
void GizmoLabels::initGlyphTable() {
  if (!glyphs.empty()) return;
  for (int i = 0; i < 10; ++i) glyphs[char32_t(U'0' + i)] = Glyph{int16_t(i * 6), 0, 6, 10, 0};
  int16_t x = 0;
  for (int i = 0; i < 26; ++i) {
    const int16_t width = int16_t(kCapitalCells[i] - 1);
    const bool q = i == 'Q' - 'A';
    glyphs[char32_t(U'A' + i)] = Glyph{x, 11, width, int16_t(q ? 12 : 10), int16_t(q ? 2 : 0)};
    x = int16_t(x + width);
  }
  x = 0;
  for (int i = 0; i < 26; ++i) {
    const int16_t width = int16_t(kSmallCells[i] - 1);
    const int16_t height = descends(char('a' + i)) ? 13 : 11;
    glyphs[char32_t(U'a' + i)] = Glyph{x, 22, width, height, int16_t(height - 11)};
    x = int16_t(x + width);
  }
  x = 0;
  for (const Punctuation& p : kPunctuation) {
    const int16_t width = int16_t(p.cell - 1);
    glyphs[p.c] = Glyph{x, 34, width, p.height, int16_t(p.height - 11)};
    x = int16_t(x + width);
  }
  // The line break needs an entry although it draws nothing: buildGlyphs skips characters without
  // a glyph, and it takes the line advance from this height.
  glyphs[U'\n'] = Glyph{0, 0, 0, 10, 0};
}

const Glyph* GizmoLabels::glyph(char32_t c) const {
  const auto it = glyphs.find(c);
  return it == glyphs.end() ? nullptr : &it->second;
}

void GizmoLabels::setSize(int w, int h) {
  // At least 1 pixel, so that the divisions by width and height here and in computeAnchor stay
  // finite.
  width = std::max(w, 1);
  height = std::max(h, 1);
  pixelX = 2.0f / float(width);
  pixelY = 2.0f / float(height);
}

void GizmoLabels::setState(const RasterGizmoState& next) {
  // Compared before state is overwritten, as only the step from not dragging to dragging may raise
  // the request. It stays raised until takePlacement clears it.
  if (next.partInDrag && !state.partInDrag) placementRequest = true;
  state = next;
}

// s is the size of one view pixel in scene units at the gizmo, which keeps the offset at a
// constant size on screen. With a field of view of 90 degrees, depth 10 and width 1280, s is 10 /
// 640 = 0.015625, so an offset of 1 becomes 1.40625 units.
std::array<float, 2> GizmoLabels::computeAnchor(const ZUtils::Vector& offset, const CameraParams& view) const {
  const bool ortho = (view.flags & 0xF) == 5;
  const ZUtils::Vector& p = state.position;
  float s;
  if (ortho) {
    s = view.orthoWidth / float(width);
  } else {
    const ZUtils::Vector eye = view.transform.offset;
    const ZUtils::Vector back = view.transform.m[2];
    const float length = back.length();
    // Depth is measured along the view axis, not as the distance to the eye. m[2] points
    // backwards, hence the minus; dividing by its length removes any scale in the transform.
    const float depth = length > 0.0f ? -dot(p - eye, back) / length : 0.0f;
    s = depth * std::tan(view.fov * kPi / 360.0f) / (float(width) * 0.5f);
  }
  const ZUtils::Vector point =
      p + (state.axes[0] * offset.x + state.axes[1] * offset.y + state.axes[2] * offset.z) * (90.0f * s);
  float x = 0.0f, y = 0.0f;
  bool inside = false;
  if (ortho)
    projectOrthographic(view, point, x, y, inside);
  else
    projectPerspective(view, point, x, y, inside);
  // Pixels to device coordinates, with y negated because pixel rows count downwards. The inside
  // flag is not consulted; fitOrigin later keeps the box in view.
  return {x / float(width) * 2.0f - 1.0f, -(y / float(height) * 2.0f - 1.0f)};
}

// Differences are taken against dragStartValues, so takePlacement has to run before this on the
// first frame of a drag. Move and pivot sum up as a length, rotation as an angle, scale as the
// product of the three ratios.
std::array<float, 4> GizmoLabels::computeValues() const {
  const GizmoLabelValues& now = state.labelValues;
  const int tool = state.currentGizmoTool;
  ZUtils::Vector current, delta;
  float summary = 0.0f;
  switch (tool) {
    case 2:
    case 5:
      current = tool == 2 ? now.moveValue : now.pivotValue;
      delta = current - (tool == 2 ? dragStartValues.moveValue : dragStartValues.pivotValue);
      summary = delta.length();
      break;
    case 3:
      current = now.rotationValue;
      delta = current - dragStartValues.rotationValue;
      summary = (state.rotationAngle - state.rotationStartAngle) * 180.0f / kPi;
      break;
    case 4:
      current = now.scaleValue;
      summary = 1.0f;
      for (int k = 0; k < 3; ++k) {
        // A zero start (nothing filled in) gives no ratio rather than 0 / 0.
        const float start = dragStartValues.scaleValue[k];
        // A ratio that overflows also falls back to 1, which leaves the product unchanged. A scale
        // going from 2 to 3 gives 1.5.
        delta[k] = start != 0.0f && std::isfinite(current[k] / start) ? current[k] / start : 1.0f;
        summary *= delta[k];
      }
      break;
    default:
      break;
  }
  // Scale and pivot show differences only under showDifferencesAlways; the plain flag covers the
  // other tools.
  const bool differences = now.showDifferencesAlways || (now.showDifferences && tool != 4 && tool != 5);
  const ZUtils::Vector& lines = differences ? delta : current;
  std::array<float, 4> v = {lines.x, lines.y, lines.z, summary};
  if (tool == 3) {
    for (float& a : v) {
      a = shown(a);  // before the wrap, so -0.004 stays 0 rather than 360
      if (a < 0.0f) a += 360.0f;
      if (!state.rotationColorByClockDirection) a = 360.0f - a;
    }
  }
  // Repeated for the tools that skip the loop above, and for angles just over 360 that the
  // subtraction turns slightly negative.
  for (float& a : v) a = shown(a);
  return v;
}

// Part ids come in groups of three, and the offset within a group selects the axis or plane. Part
// 5 is plane 1, X and Z, so the result is 1 + 4 + 8 = 13.
uint32_t GizmoLabels::visibleLines() const {
  constexpr uint32_t kAll = kLineX | kLineY | kLineZ | kLineSummary;
  const bool f1 = state.labelValues.showDifferences, f2 = state.labelValues.showDifferencesAlways;
  const int h = state.idOfHighlightedPart;
  auto axis = [](int i) { return uint32_t(1) << i; };
  // The two axes of the XY, XZ and YZ planes.
  auto plane = [](int i) { return i == 0 ? kLineX | kLineY : i == 1 ? kLineX | kLineZ : kLineY | kLineZ; };
  if (h >= 1 && h <= 3) return axis(h - 1) | kLineSummary;
  if (h >= 4 && h <= 6) return plane(h - 4) | kLineSummary;
  if (h == 7 || h == 11 || h == 19) return kAll;
  if (h >= 8 && h <= 10) return f1 ? axis(h - 8) : kAll;
  if (h == 12) return kLineX | kLineY | kLineZ;
  if (h >= 13 && h <= 15) return f1 || f2 ? axis(h - 13) : kAll;
  if (h >= 16 && h <= 18) return f1 || f2 ? plane(h - 16) | kLineSummary : kAll;
  return kAll;
}

// The 3 stands for the point and two decimals. For 12.5 and -3.25 both counts are 2, so the width
// is 5 and the texts are "12.50" and "-3.25".
int GizmoLabels::fieldWidth(const std::array<float, 4>& values, uint32_t lines) {
  int most = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(lines & (1u << i))) continue;
    most = std::max(most, integerDigits(values[size_t(i)]) + (values[size_t(i)] < 0.0f ? 1 : 0));
  }
  return 3 + most;
}

// Markers and blanks indent the axis names so that the numbers start in the same column as on the
// summary line. For "Dist: " the advances add up to 32 pixels, as do one marker, two spaces and
// "X: " (1 + 14 + 17). Changing a word or a cell width means redoing these counts.
void GizmoLabels::buildLines(uint32_t lines, std::u32string prefixes[4], std::u32string& unit) const {
  const int tool = state.currentGizmoTool;
  const std::u32string marker(1, kMarker);
  unit.clear();
  std::u32string lead, blanks;
  const char32_t* summary = U"";
  if (tool == 2 || tool == 5) {
    // Compared in the factor's own precision: 1609.344 is not a float.
    const float factor = state.labelValues.unitFactor;
    unit = marker + U"units";
    for (const Unit& u : kUnits)
      if (std::fabs(factor - float(u.factor)) <= 1e-6f) unit = marker + u.text;
    lead = marker;
    blanks = U"  ";
    summary = U"Dist: ";
  } else if (tool == 3) {
    unit = marker + U"\u00B0";
    lead = std::u32string(4, kMarker);
    blanks = U"   ";
    summary = U"Angle: ";
  } else if (tool == 4) {
    lead = std::u32string(2, kMarker);
    blanks = U"   ";
    summary = U"Scale: ";
  }
  const bool withSummary = (lines & kLineSummary) && (tool >= 2 && tool <= 5);
  const char32_t* names[3] = {U"X: ", U"Y: ", U"Z: "};
  for (int i = 0; i < 3; ++i) prefixes[i] = withSummary ? lead + blanks + names[i] : std::u32string(names[i]);
  prefixes[3] = summary;
}

// Does nothing unless a drag has just begun, so a caller that knows the real ratio can call it
// before buildText, whose own call then has no effect.
void GizmoLabels::takePlacement(const std::array<float, 2>& anchor, float upscaleRatio) {
  if (!placementRequest) return;
  placementRequest = false;
  dragStartValues = state.labelValues;
  // The cursor is in viewport pixels, the view at the render size.
  const float scale = upscaleRatio > 0.0f ? upscaleRatio : 1.0f;
  const float mouseX = 2.0f * state.lastMouseX / (float(width) * scale) - 1.0f;
  const float mouseY = 1.0f - 2.0f * state.lastMouseY / (float(height) * scale);
  // Kept relative to the anchor, so the label follows the gizmo afterwards rather than the cursor.
  dragOffset = {mouseX - anchor[0], mouseY - anchor[1]};
}

// Clearing first means that without a drag the text stays empty and the two mesh builders append
// nothing.
void GizmoLabels::buildText(const std::array<float, 2>& anchor) {
  text.clear();
  lineComponents.clear();
  if (!state.partInDrag) return;
  takePlacement(anchor, 1.0f);
  const std::array<float, 4> values = computeValues();
  const uint32_t lines = visibleLines();
  const int fieldW = fieldWidth(values, lines);
  std::u32string prefixes[4], unit;
  buildLines(lines, prefixes, unit);
  for (int i = 0; i < 4; ++i) {
    if (!(lines & (1u << i))) continue;
    std::ostringstream number;
    // Padding blanks advance 7 pixels like digits and the minus sign, so right-aligned numbers
    // line up.
    number << std::fixed << std::setprecision(2) << std::setw(fieldW) << values[size_t(i)];
    const std::string digits = number.str();
    text += prefixes[i];
    text.append(digits.begin(), digits.end());
    text += unit;
    text += U'\n';
    lineComponents.push_back(uint8_t(i));
  }
  // Drops the last line break, which textBox would count as a further line.
  if (!text.empty()) text.pop_back();
  // On the first frame anchor plus dragOffset is the cursor, so the box starts 30 pixels right of
  // and below it.
  origin = {anchor[0] + dragOffset[0] + 30.0f * pixelX, anchor[1] + dragOffset[1] - 30.0f * pixelY};
  fitOrigin();
}

int GizmoLabels::lineWidth(const std::u32string& line) const {
  int w = 0;
  for (char32_t c : line)
    if (const Glyph* g = glyph(c)) w += g->width + kSpacing;
  return w;
}

void GizmoLabels::appendQuad(RasterMesh& mesh, float x0, float y0, float x1, float y1, float u0, float v0,
                             float u1, float v1, float component) const {
  const uint32_t base = uint32_t(mesh.vertices.count);
  mesh.vertices.append(RasterVertex{{x0, y0, component}, {u0, v0}});
  mesh.vertices.append(RasterVertex{{x1, y0, component}, {u1, v0}});
  mesh.vertices.append(RasterVertex{{x1, y1, component}, {u1, v1}});
  mesh.vertices.append(RasterVertex{{x0, y1, component}, {u0, v1}});
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.append(base + i);
}

void GizmoLabels::textBox(int& boxW, int& boxH) const {
  boxW = 0;
  int lineCount = 1;
  size_t start = 0;
  // Runs one step past the end to close the last line, which has no line break. Four lines give a
  // height of 4 * 10 + 3 * 3 = 49.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == U'\n') {
      boxW = std::max(boxW, lineWidth(text.substr(start, i - start)));
      start = i + 1;
      lineCount += i < text.size();
    }
  }
  boxH = lineCount * kLineHeight + (lineCount - 1) * kLineGap;
}

void GizmoLabels::fitOrigin() {
  int boxW, boxH;
  textBox(boxW, boxH);
  const float border = float(kFrameCell);
  const float right = (float(boxW) + border) * pixelX, down = (float(boxH) + border) * pixelY;
  // The left limit is applied last, and the top limit likewise below, so a box larger than the
  // view keeps its start visible.
  origin[0] = std::max(std::min(origin[0], 1.0f - right), -1.0f + border * pixelX);
  origin[1] = std::min(std::max(origin[1], -1.0f + down), 1.0f - border * pixelY);
}

void GizmoLabels::buildBackground(RasterMesh& mesh) const {
  if (text.empty()) return;
  int boxW, boxH;
  textBox(boxW, boxH);
  const float border = float(kFrameCell);
  // Nine cells: corners of 8 x 8 pixels, edges and centre stretched.
  const float xs[4] = {origin[0] - border * pixelX, origin[0], origin[0] + float(boxW) * pixelX,
                       origin[0] + (float(boxW) + border) * pixelX};
  const float ys[4] = {origin[1] + border * pixelY, origin[1], origin[1] - float(boxH) * pixelY,
                       origin[1] - (float(boxH) + border) * pixelY};
  const float texel = 1.0f / float(kAtlasSize);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int cell = row * 3 + col;
      // Cells lie two to a row: cell 3 is at x 248, y 8 and cell 8 at x 240, y 32.
      const float u0 = float(kFrameCellsX + kFrameCell * (cell % 2)) * texel;
      const float v0 = float(kFrameCell * (cell / 2)) * texel;
      appendQuad(mesh, xs[col], ys[row], xs[col + 1], ys[row + 1], u0, v0, u0 + float(kFrameCell) * texel,
                 v0 + float(kFrameCell) * texel, kFrameComponent);
    }
  }
}

void GizmoLabels::buildGlyphs(RasterMesh& mesh) const {
  if (text.empty()) return;
  const float texel = 1.0f / float(kAtlasSize);
  float penX = origin[0], lineTop = origin[1];
  size_t line = 0;
  for (char32_t c : text) {
    const Glyph* g = glyph(c);
    if (!g) continue;
    if (c == U'\n') {
      penX = origin[0];
      lineTop -= float(g->height + kLineGap) * pixelY;
      ++line;
      continue;
    }
    const float component = line < lineComponents.size() ? float(lineComponents[line]) : 0.0f;
    // Puts the glyph's bottom 11 + yOffset pixels under the line top: a digit, 10 high, starts one
    // pixel down, while a 13-high letter starts at the top and hangs 2 below.
    const float top = lineTop - float(11 + g->yOffset - g->height) * pixelY;
    const float x1 = penX + float(g->width) * pixelX, y1 = top - float(g->height) * pixelY;
    appendQuad(mesh, penX, top, x1, y1, float(g->x) * texel, float(g->y) * texel, float(g->x + g->width) * texel,
               float(g->y + g->height) * texel, component);
    penX += float(g->width + kSpacing) * pixelX;
  }
}

}  // namespace zvdx
