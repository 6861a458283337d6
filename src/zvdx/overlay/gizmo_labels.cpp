#include "zvdx/overlay/gizmo_labels.h"

namespace zvdx {

namespace {

// Cell widths in atlas pixels, glyph width + 1.
constexpr uint8_t kCapitalCells[26] = {8, 7, 8, 8, 7, 7, 8, 8, 5, 6, 7, 6, 9, 8, 9, 7, 9, 8, 7, 7, 8, 7, 11, 7, 7, 7};
constexpr uint8_t kSmallCells[26] = {7, 7, 6, 7, 7, 5, 7, 7, 3, 4, 7, 3, 9, 7, 7, 7, 7, 5, 6, 5, 7, 7, 9, 7, 7, 6};

struct Punctuation {
  char32_t c;
  uint8_t cell;
  uint8_t height;
};
constexpr Punctuation kPunctuation[23] = {
    {U'-', 7, 11},  {U'.', 3, 11},  {U',', 4, 13}, {U':', 3, 11},  {U'\'', 3, 11}, {U'"', 5, 11},
    {U'\u00B0', 6, 11}, {U'(', 5, 13}, {U')', 5, 13}, {U'<', 8, 11}, {U'>', 8, 11},  {U'[', 5, 13},
    {U']', 5, 13},  {U'{', 6, 13},  {U'}', 6, 13}, {U';', 4, 13},  {U'+', 9, 11},  {U'=', 9, 11},
    {U'*', 7, 11},  {U'/', 5, 13},  {U'\\', 5, 13}, {U' ', 7, 10}, {GizmoLabels::kMarker, 1, 10}};

bool descends(char c) { return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y'; }

}  // namespace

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
  glyphs[U'\n'] = Glyph{0, 0, 0, 10, 0};
}

const Glyph* GizmoLabels::glyph(char32_t c) const {
  const auto it = glyphs.find(c);
  return it == glyphs.end() ? nullptr : &it->second;
}

}  // namespace zvdx
