#pragma once
// Base64 (RFC 4648) with caller-chosen characters for the values 62 and 63
// and for padding.
#include <cstdint>

namespace ZUtils {

// Characters that n bytes encode to: 4 * ceil(n / 3); 0 for n <= 0.
constexpr int64_t base64Length(int64_t n) { return n > 0 ? (n + 2) / 3 * 4 : 0; }

// Writes base64Length(n) characters to out, which must hold them; no
// terminator. Null data or n <= 0 writes nothing.
void encodeBase64(const uint8_t* data, int64_t n, char* out, char char62, char char63, char padding);

}  // namespace ZUtils
