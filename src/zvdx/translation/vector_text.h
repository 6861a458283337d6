#pragma once
// Colour and vector values written as text in user attributes: "#RRGGBB"
// hexadecimal (lowest byte first) or up to four comma-separated decimals.
#include <array>
#include <string_view>

namespace zvdx {

// Three components: one number v gives (v, v, v), two (x, y, 0), three or
// more (x, y, z); "#" and a hexadecimal number its three low bytes / 255.
// Text with any other character gives (0, 0, 0).
std::array<float, 3> parseVectorText(std::string_view text);
// Two components by the same rules: one number v gives (v, v).
std::array<float, 2> parsePairText(std::string_view text);

}  // namespace zvdx
