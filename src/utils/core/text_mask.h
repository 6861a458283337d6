#pragma once
// Short texts rasterised with a built-in bitmap font (glyphs of at most 7 x 8 cells), for labels
// burnt into images.
#include <cstdint>
#include <memory>

namespace ZUtils {

// Glyph of a character in the built-in font, -1 when it has none (the space among them).
int glyphIndex(char c);

// Mask of width x height bytes, 1 for ink and 0 for background, lines 10 rows apart and wrapped at
// maxWidth (at least 7). An empty text gives a 1 x 8 mask.
std::unique_ptr<uint8_t[]> renderTextMask(const char* text, int* width, int* height, int maxWidth);

}  // namespace ZUtils
