/*
 * Loads a colour lookup table from .cube, .3dl or .look text and applies it to colours. load and
 * loadText reset the object, let the reader for the extension fill it, and leave the verdict to
 * finish, which checks the entry count and derives the scales. For a colour space other than sRGB,
 * finish also resamples the table so that it takes and returns sRGB-encoded values. lookup then
 * finds the grid cell per channel with locate and interpolates between its corners. Cube entries
 * are stored red-fastest, and a refused table leaves an empty object whose lookup changes nothing.
 */
#include "zvdx/post/color_lut.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/core/numeric_c_locale.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/pxml.h"
#include "zvdx/device/fast_pow4.h"

namespace zvdx {
namespace {

// Beyond this many entries a table (256^3 is 16.8 million) is not read on:
// the count check then refuses it, and the counts stay far from 32-bit limits.
constexpr size_t kMaxEntries = size_t(1) << 26;

// kLogA is computed from kLogB, so this order matters: constants in one file are initialised from
// top to bottom. Together they map 0 to 10^0.3167 and 1 to 10^2.2833, whose logarithm lutLogEncode
// then divides by 3.41.
const float kLogB = std::pow(10.0f, 0.31666666f);
const float kLogA = std::pow(10.0f, 2.2833335f) - kLogB;

// The text cut the way a line reader with a fixed buffer cuts it: at most
// `limit` characters per piece, the newline included; a piece ends at the
// first NUL for everything that reads it.
class Pieces {
 public:
  Pieces(const char* text, size_t length, size_t limit) : m_p(text), m_end(text + length), m_limit(limit) {}
  // At limit 511, a line of 600 characters and its newline comes out as pieces of 511 and 90, and
  // the readers treat the second as a line of its own. m_p moves past the whole piece before the
  // NUL cut, so text after a NUL is dropped up to the piece's end. A piece that begins with a NUL
  // comes back empty, with true.
  bool next(std::string& out) {
    if (m_p >= m_end) return false;
    const char* start = m_p;
    const char* stop = start + std::min(m_limit, size_t(m_end - start));
    const void* newline = std::memchr(start, '\n', size_t(stop - start));
    if (newline) stop = static_cast<const char*>(newline) + 1;
    m_p = stop;
    out.assign(start, stop);
    out.resize(std::strlen(out.c_str()));
    return true;
  }

 private:
  const char* m_p;
  const char* m_end;
  size_t m_limit;
};

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional blanks, sign, digits, an optional point with digits and an
// optional exponent; a digit before the point or a point is needed ("."
// alone is 0).
bool readNumber(const char*& s, float& value) {
  // Works on a copy of the pointer: s moves on success alone, so a failed read leaves the caller's
  // position intact.
  const char* p = skipBlanks(s);
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (isDigit(*p)) ++p;
  const bool integerDigits = p > digits;
  bool point = false, fractionDigits = false;
  if (*p == '.') {
    point = true;
    ++p;
    const char* f = p;
    while (isDigit(*p)) ++p;
    fractionDigits = p > f;
  }
  if (!integerDigits && !point) return false;
  // An exponent counts only with digits: "1e" reads as 1 and leaves the e, on which a following
  // read fails.
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      p = e;
    }
  }
  if (!integerDigits && !fractionDigits) {
    value = 0.0f;
  } else {
    // The token holds just the characters accepted above. Given the raw text, strtof would also
    // take hexadecimal and read 0x10 as 16, where this reads 0 and stops at the x.
    std::string token(start, p);
    if (token[0] == '+') token.erase(0, 1);
    value = std::strtof(token.c_str(), nullptr);
  }
  s = p;
  return true;
}

// Up to n floats as "%f %f ...": the count read.
int scanFloats(const char* s, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    const float v = std::strtof(s, &end);
    // Outputs from the first unreadable number on keep the caller's defaults.
    if (end == s) return i;
    out[i] = v;
    s = end;
  }
  return n;
}

// "%d": leading white space, sign, digits; saturates instead of overflowing.
bool scanInt(const char*& s, int64_t& value) {
  const char* p = s;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!isDigit(*p)) return false;
  int64_t v = 0;
  // The cap keeps v * 10 far inside 64 bits however many digits follow, and the remaining digits
  // are still consumed.
  for (; isDigit(*p); ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(1) << 40);
  value = negative ? -v : v;
  s = p;
  return true;
}

// Needed because scanInt can return up to 2^40, which a plain cast to 32 bits would not preserve.
int32_t toSize(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool keywordLine(const std::string& line, const char* word, const char** rest) {
  // The word must end at white space or the end of the line, so "titles" doesn't match "title".
  // Leading blanks aren't skipped, and rest is set on a match only.
  const size_t n = std::strlen(word);
  if (strncasecmp(line.c_str(), word, n) != 0) return false;
  const char c = line.c_str()[n];
  if (c != '\0' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  *rest = line.c_str() + n;
  return true;
}

// The -1 lets readLook step over quotes, blanks and line breaks between the digits.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An input of 0 encodes to about 0.093 and 1 to about 0.670. Inputs so negative that the argument
// drops to 0 or below give 0, and so does NaN, which fails the comparison.
float lutLogEncode(float x) {
  const float argument = kLogA * x + kLogB;
  if (!(argument > 0.0f)) return 0.0f;
  return std::log10(std::max(argument, FLT_MIN)) / 3.41f;
}

// Undoes lutLogEncode: ten to the power of 3.41 times the value, then offset and scale removed.
// The fourth lane is padding.
void lutLogDecode(float rgb[3]) {
  const Float4 p = fastPow4({10.0f, 10.0f, 10.0f, 10.0f}, {3.41f * rgb[0], 3.41f * rgb[1], 3.41f * rgb[2], 0.0f});
  for (int c = 0; c < 3; ++c) rgb[c] = (p[c] - kLogB) / kLogA;
}

// The linear piece near zero also takes negative values, so pow gets no negative base. As an
// example, 0.5 decodes to about 0.214.
float srgbDecode(float x) { return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }
float srgbEncode(float y) { return y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1.0f / 2.4f) - 0.055f; }

// The 0 to 1 domain set here is what a file without domain lines gets. Size 0 makes lookup return
// its input unchanged.
void ColorLut::reset() {
  is3D = false;
  size = 0;
  sizeSquared = 0;
  nonUniform = false;
  for (int c = 0; c < 3; ++c) {
    domainMin[c] = 0.0f;
    domainMax[c] = 1.0f;
    domainScale[c] = 1.0f;
  }
  shaper.setCount(0);
  shaperReciprocal.setCount(0);
  entries.setCount(0);
}

void ColorLut::readCube(const char* text, size_t length) {
  Pieces pieces(text, length, 511);
  std::string line;
  std::vector<Entry> read;
  while (pieces.next(line)) {
    const char first = line.c_str()[0];
    if (first == '\0' || first == '\n' || first == '\r' || first == '#') continue;
    const char* rest = nullptr;
    if (keywordLine(line, "title", &rest)) continue;
    if (keywordLine(line, "lut_3d_size", &rest) || keywordLine(line, "lut_1d_size", &rest)) {
      // The fifth character is the one that tells the two keywords apart. If several size lines
      // appear, the last one counts.
      is3D = line[4] == '3';
      int64_t n = 0;
      // An unreadable size becomes 0, which finish refuses.
      size = scanInt(rest, n) ? toSize(n) : 0;
      continue;
    }
    if (keywordLine(line, "domain_min", &rest)) {
      float v[3] = {0, 0, 0};
      scanFloats(rest, 3, v);
      std::copy(v, v + 3, domainMin);
      continue;
    }
    if (keywordLine(line, "domain_max", &rest)) {
      // Missing numbers keep these defaults: "DOMAIN_MAX 2" gives 2, 1, 1.
      float v[3] = {1, 1, 1};
      scanFloats(rest, 3, v);
      std::copy(v, v + 3, domainMax);
      continue;
    }
    const char* s = line.c_str();
    Entry e;
    // Lines that don't begin with three numbers, such as keywords not handled above, are passed
    // over without an error; finish notices if the count is then off.
    if (read.size() < kMaxEntries && readNumber(s, e.r) && readNumber(s, e.g) && readNumber(s, e.b))
      read.push_back(e);
  }
  // The cast holds because kMaxEntries is 2^26. The raw copy below needs Entry to stay trivially
  // copyable.
  entries.setCount(int32_t(read.size()), true);
  if (!read.empty()) std::memcpy(entries.items, read.data(), read.size() * sizeof(Entry));
}

void ColorLut::read3dl(const char* text, size_t length) {
  Pieces pieces(text, length, 2047);
  std::string line;
  std::vector<Entry> read;
  bool haveShaper = false;
  while (pieces.next(line)) {
    const char first = line.c_str()[0];
    if (first == '\0' || first == '\t' || first == '\n' || first == '\r' || first == '#') continue;
    const char* s = line.c_str();
    // The first line with at least three integers is the shaper: its count is the side of the cube
    // and its values are the input positions of the grid. Later lines are entries.
    if (!haveShaper) {
      std::vector<int64_t> values;
      int64_t v = 0;
      while (scanInt(s, v)) values.push_back(v);
      if (values.size() < 3) continue;
      haveShaper = true;
      is3D = true;
      size = int32_t(values.size());
      // Finds the smallest power of two above the last value and divides by one less: a line
      // ending in 1023 has range 1023, so its last knot is 1.0. The limit on g leaves room for the
      // 2^40 cap of scanInt.
      int64_t g = 1;
      while (g <= values.back() && g < (int64_t(1) << 41)) g *= 2;
      const double range = g > 1 ? double(g - 1) : 1.0;
      shaper.setCount(size, true);
      for (int32_t k = 0; k < size; ++k) {
        shaper[k] = float(double(values[size_t(k)]) / range);
        // Equal neighbours pass. A falling value empties the table, which finish then refuses,
        // because locate searches sorted knots.
        if (k > 0 && shaper[k] < shaper[k - 1]) {
          entries.setCount(0);
          return;  // not monotonic: nothing more is read
        }
        // Even steps that were rounded stay uniform: with 17 knots up to 1023, knot 1 is 64 / 1023
        // = 0.06256 against 0.0625. Beyond the tolerance locate has to search the knots.
        if (std::fabs(shaper[k] - float(k) / float(size - 1)) > 0.005f) nonUniform = true;
      }
      shaperReciprocal.setCount(size - 1, true);
      for (int32_t k = 0; k + 1 < size; ++k) {
        // Equal knots get 0 instead of an infinite reciprocal, which keeps the fraction in locate
        // finite.
        const float d = shaper[k + 1] - shaper[k];
        shaperReciprocal[k] = d > 0.0f ? 1.0f / d : 0.0f;
      }
      continue;
    }
    int64_t v[3];
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
      s = skipBlanks(s);
      // Integers only: in "0.5 0.5 0.5" the scan stops at the first point, the second value fails,
      // and the line is skipped.
      ok = (*s == '+' || *s == '-' || isDigit(*s)) && scanInt(s, v[c]);
    }
    // Entry codes are divided by 4096, so 2048 becomes 0.5.
    if (ok && read.size() < kMaxEntries)
      read.push_back({float(v[0]) / 4096.0f, float(v[1]) / 4096.0f, float(v[2]) / 4096.0f});
  }
  // The file's blue-fastest order becomes red-fastest.
  const int64_t n = size;
  // Reordered only when the cube is complete, as the indices would otherwise not fit the entries.
  // In a cube of side 3, file position 1 (red 0, green 0, blue 1) moves to position 9.
  if (haveShaper && int64_t(read.size()) == n * n * n) {
    std::vector<Entry> ordered(read.size());
    for (int64_t r = 0; r < n; ++r)
      for (int64_t g = 0; g < n; ++g)
        for (int64_t b = 0; b < n; ++b) ordered[size_t((b * n + g) * n + r)] = read[size_t((r * n + g) * n + b)];
    read.swap(ordered);
  }
  entries.setCount(int32_t(read.size()), true);
  if (!read.empty()) std::memcpy(entries.items, read.data(), read.size() * sizeof(Entry));
}

// A missing node leaves the object as reset made it, and finish refuses that.
void ColorLut::readLook(const PXML& xml) {
  const int32_t lut = xml.findPath("look/LUT", -1, nullptr);
  if (lut < 0 || std::strcmp(xml.nodes[lut].name, "LUT") != 0) return;
  const int32_t sizeNode = xml.findChild(lut, "size", lut);
  const int32_t dataNode = xml.findChild(lut, "data", lut);
  if (sizeNode < 0 || dataNode < 0) return;
  is3D = true;
  const char* sizeText = xml.nodes[sizeNode].text ? xml.nodes[sizeNode].text : "";
  const char* s = sizeText;
  int64_t n = 0;
  // The quotation marks are part of the node's text. The increment steps over the first one before
  // the scan, and the second must follow the digits directly.
  if (*s != '"' || !scanInt(++s, n) || *s != '"') {
    size = 0;
    return;
  }
  size = toSize(n);
  // 64 bits because the side can be as large as INT32_MAX here, before finish has limited it.
  const int64_t side = size, square = side * side;
  const char* data = xml.nodes[dataNode].text ? xml.nodes[dataNode].text : "";
  std::vector<Entry> read;
  uint8_t bytes[12];
  int nibbles = 0;
  // Twenty-four hex digits make one entry: three little-endian floats of four bytes. The digits
  // 0000803F give the bits 0x3F800000, which is 1.0. An unfinished group at the end is dropped.
  for (const char* p = data; *p && read.size() < kMaxEntries; ++p) {
    const int d = hexDigit(*p);
    if (d < 0) continue;
    uint8_t& byte = bytes[nibbles / 2];
    // The high digit overwrites the byte, clearing what the previous entry left; the low one is
    // merged in.
    byte = nibbles % 2 == 0 ? uint8_t(d << 4) : uint8_t(byte | d);
    if (++nibbles < 24) continue;
    nibbles = 0;
    float v[3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t bits = uint32_t(bytes[c * 4]) | uint32_t(bytes[c * 4 + 1]) << 8 |
                            uint32_t(bytes[c * 4 + 2]) << 16 | uint32_t(bytes[c * 4 + 3]) << 24;
      std::memcpy(&v[c], &bits, 4);
    }
    // One bad component replaces the whole entry. The entry isn't skipped, since that would shift
    // the grid position of those after it.
    bool sound = true;
    for (float x : v) sound = sound && std::isfinite(x) && std::fabs(x) < 1000000.0f;
    if (!sound) {
      // The identity colour of the entry's grid position.
      if (side < 2) {
        v[0] = v[1] = v[2] = 0.0f;
      } else {
        // In a table of side 33, entry 34 lies at red 1, green 1, blue 0, so it becomes 0.03125,
        // 0.03125, 0.
        const int64_t at = int64_t(read.size()), m = at % square;
        const float t = 1.0f / float(side - 1);
        const float steps[3] = {float(m % side), float(m / side), float(at / square)};
        for (int c = 0; c < 3; ++c) v[c] = domainMin[c] + steps[c] * t * (domainMax[c] - domainMin[c]);
      }
    }
    read.push_back({v[0], v[1], v[2]});
  }
  entries.setCount(int32_t(read.size()), true);
  if (!read.empty()) std::memcpy(entries.items, read.data(), read.size() * sizeof(Entry));
}

// A size below 2 is refused even when the count matches (the lookup reads
// entries index and index + 1), and so is a file that yields no table.
bool ColorLut::finish(int colorSpace) {
  const int64_t side = size;
  // No table read has more than 2^26 entries, so a side beyond 1024 never matches (and its cube stays in range).
  const int64_t expected = side < 2 ? -1 : !is3D ? side : side > 1024 ? -1 : side * side * side;
  bool domain = false;
  // One channel with a real extent is enough; a channel with equal ends gets an infinite scale
  // below, which locate handles.
  for (int c = 0; c < 3; ++c) domain = domain || domainMin[c] != domainMax[c];
  if (side < 2 || int64_t(entries.count) != expected || !domain) {
    reset();
    return false;
  }
  // The limit matters for one-dimensional tables, whose side may exceed 46340, the largest whose
  // square fits 32 bits.
  sizeSquared = int32_t(std::min<int64_t>(side * side, INT32_MAX));
  // Index steps per unit of input: side 33 over a domain of 0 to 1 gives 32.
  for (int c = 0; c < 3; ++c) domainScale[c] = float(side - 1) / (domainMax[c] - domainMin[c]);
  // Comes last because rebuild calls lookup, which needs the scales.
  if (colorSpace != kSrgb) rebuild(colorSpace);
  return true;
}

// Resamples the table on a grid that is even in sRGB-encoded values. A domain end of 4 becomes
// about 1.825, while 0 and 1 stay as they are. Size and entry count don't change.
void ColorLut::rebuild(int colorSpace) {
  float newMin[3], newMax[3], step[3];
  for (int c = 0; c < 3; ++c) {
    newMin[c] = srgbEncode(domainMin[c]);
    newMax[c] = srgbEncode(domainMax[c]);
    step[c] = (newMax[c] - newMin[c]) / float(size - 1);
  }
  // A grid position goes from sRGB to linear, on to log if the table expects log, through the old
  // table, and back the same way. Colour spaces other than kLog are treated as linear.
  const auto convert = [&](float rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = srgbDecode(rgb[c]);
    if (colorSpace == kLog)
      for (int c = 0; c < 3; ++c) rgb[c] = lutLogEncode(rgb[c]);
    lookup(rgb);
    if (colorSpace == kLog) lutLogDecode(rgb);
    for (int c = 0; c < 3; ++c) rgb[c] = srgbEncode(rgb[c]);
  };
  // Kept apart because convert reads the old entries, domain and scales through lookup until the
  // last new entry is done; the members are replaced together afterwards.
  ZUtils::Table<Entry> rebuilt;
  rebuilt.setCount(entries.count, true);
  if (is3D) {
    int32_t at = 0;
    // Red runs innermost, matching the index formula in lookup.
    for (int32_t b = 0; b < size; ++b)
      for (int32_t g = 0; g < size; ++g)
        for (int32_t r = 0; r < size; ++r) {
          float rgb[3] = {newMin[0] + float(r) * step[0], newMin[1] + float(g) * step[1],
                          newMin[2] + float(b) * step[2]};
          convert(rgb);
          rebuilt[at++] = {rgb[0], rgb[1], rgb[2]};
        }
  } else {
    for (int32_t i = 0; i < size; ++i) {
      float rgb[3] = {newMin[0] + float(i) * step[0], newMin[1] + float(i) * step[1], newMin[2] + float(i) * step[2]};
      convert(rgb);
      rebuilt[i] = {rgb[0], rgb[1], rgb[2]};
    }
  }
  entries = std::move(rebuilt);
  for (int c = 0; c < 3; ++c) {
    domainMin[c] = newMin[c];
    domainMax[c] = newMax[c];
    domainScale[c] = float(size - 1) / (newMax[c] - newMin[c]);
  }
  // The new grid is even, so locate must go by the domain from here on and ignore the old knots.
  nonUniform = false;
}

// A channel whose domain is a single value has an infinite scale: every value
// goes to the last index (0 x infinity must not reach the integer conversion).
void ColorLut::locate(float v, int c, int32_t& index, float& fraction) const {
  if (nonUniform && shaper.count == size) {
    // Written so that NaN lands on the first entry too.
    if (!(v > shaper[0])) {
      index = 0;
      fraction = 0.0f;
      return;
    }
    int32_t k = -1;
    if (size <= 10) {
      for (int32_t i = 1; i < size && k < 0; ++i)
        if (v <= shaper[i]) k = i;
    } else if (v <= shaper[size - 1]) {
      // Finds the same knot as the short scan above, by halving the range instead of walking it.
      int32_t lo = 1, hi = size - 1;  // the first i in [lo, hi] with v <= shaper[i]
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (v <= shaper[mid])
          hi = mid;
        else
          lo = mid + 1;
      }
      k = lo;
    }
    if (k < 0) {
      // Above the last knot the result is the last entry, expressed as the upper end of the last
      // cell because lookup reads index + 1.
      index = size - 2;
      fraction = 1.0f;
    } else {
      // With knots 0, 0.25 and 1, a v of 0.5 gives k = 2, index 1 and fraction 0.25 / 0.75 =
      // 0.333.
      index = k - 1;
      fraction = (v - shaper[k - 1]) * shaperReciprocal[k - 1];
    }
    return;
  }
  const float last = float(size - 1);
  float f = std::isfinite(domainScale[c]) ? (v - domainMin[c]) * domainScale[c] : last;
  if (!(f >= 0.0f)) f = 0.0f;  // NaN as well
  f = std::min(f, last);
  // At side 33, an f of 32 gives index 31 and fraction 1 rather than 32 and 0, so index + 1 stays
  // inside the table.
  index = std::clamp(int32_t(f), 0, size - 2);
  fraction = f - float(index);
}

void ColorLut::lookup(float rgb[3]) const {
  if (size < 2 || entries.count == 0) return;
  int32_t index[3];
  float t[3];
  for (int c = 0; c < 3; ++c) locate(rgb[c], c, index[c], t[c]);
  if (!is3D) {
    for (int c = 0; c < 3; ++c) {
      // A channel runs through its own curve. Indexing from r needs r, g and b to be adjacent
      // floats in Entry, in that order.
      const float* a = &entries[index[c]].r;
      const float* b = &entries[index[c] + 1].r;
      rgb[c] = a[c] + (b[c] - a[c]) * t[c];
    }
    return;
  }
  const int64_t side = size;
  const auto at = [&](int dr, int dg, int db) -> const Entry& {
    // At side 33, red 1, green 2, blue 3 is entry (3 * 33 + 2) * 33 + 1 = 3334.
    return entries[int32_t(((index[2] + db) * side + index[1] + dg) * side + index[0] + dr)];
  };
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const auto ch = [&](const Entry& e) { return (&e.r)[c]; };
    // Eight corners shrink to four along red, then to two along green and to one along blue.
    const float c00 = ch(at(0, 0, 0)) + (ch(at(1, 0, 0)) - ch(at(0, 0, 0))) * t[0];
    const float c10 = ch(at(0, 1, 0)) + (ch(at(1, 1, 0)) - ch(at(0, 1, 0))) * t[0];
    const float c01 = ch(at(0, 0, 1)) + (ch(at(1, 0, 1)) - ch(at(0, 0, 1))) * t[0];
    const float c11 = ch(at(0, 1, 1)) + (ch(at(1, 1, 1)) - ch(at(0, 1, 1))) * t[0];
    const float c0 = c00 + (c10 - c00) * t[1];
    const float c1 = c01 + (c11 - c01) * t[1];
    out[c] = c0 + (c1 - c0) * t[2];
  }
  std::copy(out, out + 3, rgb);
}

// An extension other than the three below reads nothing, so finish finds size 0 and returns false.
bool ColorLut::loadText(const char* extension, const char* text, size_t length, int colorSpace) {
  reset();
  if (!extension || !text) return false;
  // strtof takes its decimal point from the locale; under one with a comma, 0.5 would be cut to 0.
  // The guard has to be in place before the readers run.
  ZUtils::NumericCLocale locale;
  if (strcasecmp(extension, "cube") == 0) {
    readCube(text, length);
  } else if (strcasecmp(extension, "3dl") == 0) {
    read3dl(text, length);
  } else if (strcasecmp(extension, "look") == 0) {
    if (length > size_t(INT32_MAX)) return false;
    // Declared before the stream and the document, so the bytes outlive both.
    std::string copy(text, length);
    PBufStream stream;
    stream.setBuffer(copy.data(), int32_t(copy.size()));
    PXML xml;
    // Both calls count as successful when they return zero; otherwise the object is still empty
    // and finish refuses it.
    if (!stream.Open() && !xml.ParseStreamStrict(&stream, PXML::StrictAll)) readLook(xml);
  }
  return finish(colorSpace);
}

bool ColorLut::load(const char* path, int colorSpace) {
  reset();
  if (!path || !*path) return false;
  // The last dot counts, so film.v2.cube is read as a cube.
  const char* dot = std::strrchr(path, '.');
  const char* extension = dot ? dot + 1 : "";
  if (strcasecmp(extension, "look") == 0) {
    // Probes for the file, so one that can't be opened returns before the XML parser is started.
    if (FILE* f = std::fopen(path, "r"))
      std::fclose(f);
    else
      return false;
    ZUtils::NumericCLocale locale;
    PXML xml;
    if (!xml.ParseFileStrict(path, PXML::StrictAll)) readLook(xml);
    return finish(colorSpace);
  }
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::string text;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  return loadText(extension, text.data(), text.size(), colorSpace);
}

}  // namespace zvdx
