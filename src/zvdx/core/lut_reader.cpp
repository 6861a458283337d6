/*
 * Loads colour lookup tables from .cube and .3dl text files. readLutFile chooses the parser by
 * file extension and reads the whole file into memory; the parser then walks it line by line,
 * skipping blank and comment lines. Both parsers build a local table and move it to the caller's
 * only after the last check, so a failure leaves an empty LutData and, if asked for, a message.
 * Three-dimensional tables end up with red varying fastest, whichever format they came from.
 */
#include "zvdx/core/lut_reader.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zvdx {
namespace {

constexpr int32_t kMax1dSize = 65536;
// At this size a table has 256^3 * 3 = 50331648 floats, so its count and indices still fit an
// int32_t.
constexpr int32_t kMax3dSize = 256;
constexpr size_t kMaxFileBytes = size_t(1) << 30;
// The last row may lack its newline; the size line or shaper before it more than makes up for that
// character.
constexpr int64_t kMinEntryChars = 6;

bool fail(ZUtils::CharString* error, int line, const char* text) {
  if (error) {
    char buffer[160];
    if (line > 0)
      std::snprintf(buffer, sizeof buffer, "line %d: %s", line, text);
    else
      std::snprintf(buffer, sizeof buffer, "%s", text);
    *error = ZUtils::CharString(buffer);
  }
  return false;
}

// The text split into lines; '\r' before '\n' belongs to the newline.
class Lines {
 public:
  // Keeps pointers into the text without copying it, so the text must outlive this object. The
  // length sets the end; no terminating zero is needed.
  Lines(const char* text, size_t length) : m_p(text), m_end(text + length) {}
  bool next(std::string& out) {
    // A last line without a newline is still delivered, while a newline at the very end adds no
    // empty line: "a\r\nb" and "a\r\nb\n" both give "a" and "b".
    if (m_p >= m_end) return false;
    const char* start = m_p;
    while (m_p < m_end && *m_p != '\n') ++m_p;
    const char* stop = m_p;
    if (m_p < m_end) ++m_p;
    if (stop > start && stop[-1] == '\r') --stop;
    out.assign(start, stop);
    // Counts skipped lines as well, so messages carry the line number an editor shows.
    ++number;
    return true;
  }
  int number = 0;

 private:
  const char* m_p;
  const char* m_end;
};

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Exactly `n` finite numbers and nothing else on the line.
bool readFloats(const char* s, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s, &end);
    // Refuses text, "nan", "inf" and numbers too large for a float, which strtof turns into
    // infinity. Values read before the bad one are already in out, so callers pass scratch or a
    // table they drop on failure.
    if (end == s || !std::isfinite(v)) return false;
    out[i] = v;
    s = end;
  }
  while (*s == ' ' || *s == '\t') ++s;
  return *s == '\0';
}

// Whole numbers of the line into `out`; false when anything else is there.
bool readIntegers(const std::string& line, std::vector<long>& out) {
  out.clear();
  const char* s = line.c_str();
  for (;;) {
    while (*s == ' ' || *s == '\t') ++s;
    if (!*s) return true;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // The number must end at a blank or the line's end: "1.5" stops at the point and fails.
    if (end == s || errno == ERANGE || (*end && *end != ' ' && *end != '\t')) return false;
    out.push_back(v);
    s = end;
  }
}

bool keyword(const std::string& line, const char* word, const char** rest) {
  const size_t n = std::strlen(word);
  // Matches whole words only, so "TITLES" isn't taken for "TITLE". On a match, rest points into
  // line and is valid only until line changes.
  if (line.compare(0, n, word) != 0 || (line.size() > n && line[n] != ' ' && line[n] != '\t')) return false;
  *rest = line.c_str() + n;
  return true;
}

}  // namespace

// Reads in two phases, told apart by expected: while it is negative, lines are header keywords;
// the first line that starts like a number fixes the size and allocates the table. From then on
// each line must be an entry, so a later keyword is an error.
bool parseCubeLut(const char* text, size_t length, LutData& out, ZUtils::CharString* error) {
  out = LutData();
  LutData lut;
  Lines lines(text, length);
  std::string line;
  int32_t size1d = 0, size3d = 0;
  int64_t expected = -1, have = 0;
  while (lines.next(line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    const char* rest = nullptr;
    if (expected < 0) {
      float v[3];
      if (keyword(line, "TITLE", &rest)) continue;
      if (keyword(line, "LUT_1D_SIZE", &rest) || keyword(line, "LUT_3D_SIZE", &rest)) {
        // The fifth character is the digit in both "LUT_1D_SIZE" and "LUT_3D_SIZE".
        const bool is3d = line[4] == '3';
        char* end = nullptr;
        const long n = std::strtol(rest, &end, 10);
        // A number too large for long needs no errno test: strtol returns the largest long, which
        // is above either limit.
        if (end == rest || !blank(end) || n < 2 || n > (is3d ? kMax3dSize : kMax1dSize))
          return fail(error, lines.number, "table size out of range");
        if (size1d || size3d) return fail(error, lines.number, "second table size");
        (is3d ? size3d : size1d) = int32_t(n);
        continue;
      }
      if (keyword(line, "DOMAIN_MIN", &rest)) {
        if (!readFloats(rest, 3, v)) return fail(error, lines.number, "bad DOMAIN_MIN");
        std::copy(v, v + 3, lut.domainMin);
        continue;
      }
      if (keyword(line, "DOMAIN_MAX", &rest)) {
        if (!readFloats(rest, 3, v)) return fail(error, lines.number, "bad DOMAIN_MAX");
        std::copy(v, v + 3, lut.domainMax);
        continue;
      }
      // The older form gives one range for all three channels.
      if (keyword(line, "LUT_1D_INPUT_RANGE", &rest) || keyword(line, "LUT_3D_INPUT_RANGE", &rest)) {
        if (!readFloats(rest, 2, v)) return fail(error, lines.number, "bad input range");
        std::fill(lut.domainMin, lut.domainMin + 3, v[0]);
        std::fill(lut.domainMax, lut.domainMax + 3, v[1]);
        continue;
      }
      if (!(line[0] == '-' || line[0] == '+' || line[0] == '.' || (line[0] >= '0' && line[0] <= '9')))
        return fail(error, lines.number, "unknown keyword");
      if (!size1d && !size3d) return fail(error, lines.number, "table data before its size");
      lut.is3d = size3d ? 1 : 0;
      lut.size = size3d ? size3d : size1d;
      // Size 33 gives 33^3 = 35937 entries and 107811 floats.
      expected = size3d ? int64_t(size3d) * size3d * size3d : size1d;
      // Every entry takes at least "0 0 0\n": a size the text cannot fill is
      // refused before its table is allocated.
      if (expected * kMinEntryChars > int64_t(length))
        return fail(error, lines.number, "table data too short");
      lut.entries.setCount(int32_t(expected * 3), true);
    }
    // Has to come before the read, which writes straight into the table and would otherwise run
    // past its end.
    if (have == expected) return fail(error, lines.number, "more entries than the table size");
    if (!readFloats(line.c_str(), 3, &lut.entries[int32_t(have * 3)]))
      return fail(error, lines.number, "bad table entry");
    ++have;
  }
  if (expected < 0) return fail(error, 0, size1d || size3d ? "no table entries" : "no table size");
  if (have != expected) return fail(error, 0, "fewer entries than the table size");
  // Checked only at the end because the minimum and maximum may come in either order, or keep
  // their defaults.
  for (int i = 0; i < 3; ++i)
    if (!(lut.domainMax[i] > lut.domainMin[i])) return fail(error, 0, "empty domain");
  out = std::move(lut);
  return true;
}

// A first line of N input values (the shaper) gives the size; then N^3 rows
// of three integers, blue index fastest. The outputs are scaled by the
// smallest 2^b - 1 (b = 8 ... 16) that holds the largest of them.
bool parse3dlLut(const char* text, size_t length, LutData& out, ZUtils::CharString* error) {
  out = LutData();
  LutData lut;
  Lines lines(text, length);
  std::string line;
  std::vector<long> values;
  std::vector<long> raw;
  int32_t n = 0;
  int64_t expected = 0;
  while (lines.next(line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.compare(first, 4, "Mesh") == 0) continue;  // an optional size line before the shaper
    if (!readIntegers(line, values)) return fail(error, lines.number, "not a row of integers");
    if (n == 0) {
      if (values.size() < 2 || values.size() > size_t(kMax3dSize))
        return fail(error, lines.number, "bad shaper");
      // The number of values on the shaper line is the edge length: 17 values announce 17^3 = 4913
      // rows.
      n = int32_t(values.size());
      expected = int64_t(n) * n * n;
      if (expected * kMinEntryChars > int64_t(length))
        return fail(error, lines.number, "table data too short");
      raw.reserve(size_t(expected) * 3);
      continue;
    }
    if (values.size() != 3) return fail(error, lines.number, "bad table entry");
    if (int64_t(raw.size()) == expected * 3)
      return fail(error, lines.number, "more entries than the table size");
    // The upper limit is 2^16 - 1, the largest value the 16-bit scale below can map to 1.
    for (long v : values)
      if (v < 0 || v > 65535) return fail(error, lines.number, "table entry out of range");
    raw.insert(raw.end(), values.begin(), values.end());
  }
  if (n == 0) return fail(error, 0, "no shaper");
  // Also makes sure raw isn't empty, as max_element below is dereferenced directly.
  if (int64_t(raw.size()) != expected * 3) return fail(error, 0, "fewer entries than the table size");
  const long peak = *std::max_element(raw.begin(), raw.end());
  // A peak of 1023 gives 10 bits and one of 4000 gives 12, hence a scale of 1/4095. A table whose
  // values stay at or below 255 counts as 8-bit.
  int bits = 8;
  while (bits < 16 && peak > (1L << bits) - 1) ++bits;
  const float scale = 1.0f / float((1L << bits) - 1);
  lut.is3d = 1;
  lut.size = n;
  lut.entries.setCount(int32_t(expected * 3), true);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t g = 0; g < n; ++g)
      for (int32_t b = 0; b < n; ++b) {
        // Turns the file's order, blue fastest, into the table's, red fastest. With n = 2, the
        // entry r = 1, g = b = 0 is read from 4 * 3 = 12 and written to 1 * 3 = 3.
        const size_t from = (size_t(r) * n * n + size_t(g) * n + size_t(b)) * 3;
        const int32_t to = ((b * n + g) * n + r) * 3;
        for (int c = 0; c < 3; ++c) lut.entries[to + c] = float(raw[from + c]) * scale;
      }
  out = std::move(lut);
  return true;
}

bool readLutFile(const char* path, int32_t /*colorSpace*/, LutData& out, ZUtils::CharString* error) {
  out = LutData();
  // A null path counts as having no extension and fails as an unsupported format before anything
  // is opened.
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  const bool cube = dot && strcasecmp(dot, ".cube") == 0;
  const bool threeDl = dot && strcasecmp(dot, ".3dl") == 0;
  if (!cube && !threeDl) return fail(error, 0, "unsupported LUT format");
  FILE* f = std::fopen(path, "rb");
  if (!f) return fail(error, 0, "cannot open file");
  std::string text;
  char buffer[1 << 16];
  size_t got;
  // Stops soon after the limit is passed rather than reading on, so text can exceed it by at most
  // one buffer; the size test below then refuses it.
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxFileBytes)
    text.append(buffer, got);
  // The error flag belongs to the open stream, so it is fetched before fclose; closing ahead of
  // the checks keeps the error returns from leaking the file.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return fail(error, 0, "read error");
  if (text.size() > kMaxFileBytes) return fail(error, 0, "file too large");
  return cube ? parseCubeLut(text.data(), text.size(), out, error)
              : parse3dlLut(text.data(), text.size(), out, error);
}

}  // namespace zvdx
