/*
 * Puts frame numbers into file names by two routes. expandFrameNumber scans a pattern once,
 * copying the literal stretches between fields and formatting each field in place. makeFramePath
 * turns the number into text, tries replaceInFileName on '#' and falls back to
 * insertBeforeExtension when that reports false. The writers into caller buffers share put and a
 * running position that never passes outSize - 1, which keeps a place for the terminator.
 */
#include "utils/core/frame_number.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "utils/core/paths.h"

namespace ZUtils {
namespace {

constexpr int kMaxFieldWidth = 12;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional '0' flag and a width (capped) at p; returns the position behind them.
const char* parseWidth(const char* p, bool& zeroPad, int& width) {
  zeroPad = *p == '0';
  if (zeroPad) ++p;
  width = 0;
  // Clamping before the multiplication keeps a long run of digits from overflowing; the line below
  // catches a last step such as 9 to 99.
  for (; isDigit(*p); ++p) width = width >= kMaxFieldWidth ? kMaxFieldWidth : width * 10 + (*p - '0');
  if (width > kMaxFieldWidth) width = kMaxFieldWidth;
  return p;
}

// Unsigned field: exactly width characters, lowest digits kept; width 0 gives the plain number.
void appendUnsigned(std::string& out, unsigned value, int width, bool zeroPad) {
  char digits[16];
  int n = 0;
  // Runs at least once, so that 0 still yields a digit.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  if (width <= 0) width = n;
  // Goes from the highest place down: 1234 in width 3 gives "234", and 45 in width 4 with zeros
  // gives "0045".
  for (int i = width - 1; i >= 0; --i) out += i < n ? digits[i] : (zeroPad ? '0' : ' ');
}

void appendSigned(std::string& out, int value, int width, bool zeroPad) {
  // Large enough because parseWidth caps the width at 12 and the plain form is limited to 16
  // characters.
  char buffer[32];
  const int n = formatInt(value, buffer, width, zeroPad, 16);
  out.append(buffer, size_t(n));
}

// Appends up to n characters of s to out at *pos, keeping room for the terminator.
// Returns false when something had to be cut.
bool put(char* out, int outSize, int& pos, const char* s, size_t n) {
  // Needs pos <= outSize - 1 on entry; a negative difference would turn into a huge size_t.
  const size_t room = size_t(outSize - 1 - pos);
  const size_t take = n < room ? n : room;
  std::memcpy(out + pos, s, take);
  pos += int(take);
  return take == n;
}

}  // namespace

int formatInt(int value, char* buffer, int width, bool zeroPad, int maxDigits) {
  const bool negative = value < 0;
  // Negating as unsigned gives the smallest int its magnitude, 2147483648, without signed
  // overflow.
  unsigned magnitude = negative ? 0u - unsigned(value) : unsigned(value);
  char digits[16];
  int n = 0;
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);

  // Filled from the right, then padded: -7 in width 4 becomes "-007" or "  -7", while -123 in
  // width 3 leaves no place for the sign. The buffer needs width + 1 bytes.
  if (width > 0) {
    const int shown = n < width ? n : width;
    int pos = width;
    buffer[pos] = '\0';
    for (int i = 0; i < shown; ++i) buffer[--pos] = digits[i];
    for (int i = 0; i < pos; ++i) buffer[i] = zeroPad ? '0' : ' ';
    if (negative && pos > 0) buffer[zeroPad ? 0 : pos - 1] = '-';
    return width;
  }

  // The sign uses up one of the characters: -1234 with maxDigits 3 gives "-34".
  int limit = negative ? maxDigits - 1 : maxDigits;
  if (limit < 0) limit = 0;
  if (n > limit) n = limit;  // the lowest digits survive, as with a width
  int pos = 0;
  if (negative) buffer[pos++] = '-';
  for (int i = n - 1; i >= 0; --i) buffer[pos++] = digits[i];
  buffer[pos] = '\0';
  return pos;
}

CharString expandFrameNumber(const char* pattern, int frame) {
  if (!pattern) return CharString("");
  std::string out;
  const char* literal = pattern;  // start of the literal text not yet appended
  const char* p = pattern;
  while (*p) {
    if (*p == '%') {
      // Both characters are stepped over and stay in the literal stretch, so the d of "%%d" does
      // not form a field.
      if (p[1] == '%') {
        p += 2;
        continue;
      }
      bool zeroPad;
      int width;
      const char* q = parseWidth(p + 1, zeroPad, width);
      const char letter = *q;
      if (letter == 'd' || letter == 'i' || letter == 'D' || letter == 'I' || letter == 'u' ||
          letter == 'U') {
        out.append(literal, size_t(p - literal));
        if (letter == 'u' || letter == 'U')
          appendUnsigned(out, unsigned(frame), width, zeroPad);
        else
          appendSigned(out, frame, width, zeroPad);
        p = literal = q + 1;
      } else {
        // Only the '%' is passed, so what follows is scanned again and "%5<frame>" still has its
        // tag replaced.
        ++p;
      }
    } else if (*p == '<') {
      if (std::strncmp(p + 1, "frame", 5) == 0) {
        bool zeroPad;
        int width;
        const char* q = parseWidth(p + 6, zeroPad, width);
        if (*q == '>') {
          out.append(literal, size_t(p - literal));
          appendSigned(out, frame, width, zeroPad);
          p = literal = q + 1;
        } else {
          ++p;
        }
      } else {
        // The character right behind a '<' never starts a field.
        p += p[1] ? 2 : 1;
      }
    } else {
      ++p;
    }
  }
  out.append(literal, size_t(p - literal));
  return CharString(out.c_str());
}

bool replaceInFileName(char* out, int outSize, const char* path, const char* token, const char* replacement,
                       bool dot) {
  if (!out || outSize <= 0) return false;
  out[0] = '\0';
  if (!path) return false;
  const size_t pathLen = std::strlen(path);
  const size_t tokenLen = token ? std::strlen(token) : 0;
  int pos = 0;
  if (tokenLen == 0) {
    put(out, outSize, pos, path, pathLen);
    out[pos] = '\0';
    return false;
  }
  if (pathLen < tokenLen) return false;

  const size_t nameLen = size_t(getFileName(path).length());
  const size_t nameStart = nameLen < pathLen ? pathLen - nameLen : 0;
  const size_t replacementLen = replacement ? std::strlen(replacement) : 0;
  const size_t lastStart = pathLen - tokenLen;

  bool found = false;
  bool whole = true;
  size_t i = 0;
  while (i < pathLen && whole) {
    // The lower bound leaves tokens in folder names alone; the upper one keeps memcmp inside the
    // path.
    if (i >= nameStart && i <= lastStart && std::memcmp(path + i, token, tokenLen) == 0) {
      found = true;
      if (dot && i > 0 && path[i - 1] != '.') whole = put(out, outSize, pos, ".", 1);
      if (whole) whole = put(out, outSize, pos, replacement ? replacement : "", replacementLen);
      // Scanning resumes behind the token in the source, so a replacement that contains the token
      // is not expanded again.
      i += tokenLen;
    } else {
      whole = put(out, outSize, pos, path + i, 1);
      ++i;
    }
  }
  out[pos] = '\0';
  // A cut output also answers true, which keeps makeFramePath from overwriting it through
  // insertBeforeExtension.
  return found || !whole;
}

void insertBeforeExtension(const char* path, const char* text, char* out, int outSize, bool dot) {
  if (!out || outSize <= 0) return;
  if (!path) path = "";
  if (!text) text = "";
  const size_t len = std::strlen(path);
  size_t ext = 0;  // 0: no extension
  // Runs from the last character down to index 1, so ".png" has no extension. In "dir.v2/shot" the
  // '/' ends the search before the folder's dot is reached.
  for (size_t i = len; i-- > 1;) {
    const char c = path[i];
    if (c == '.' || c == '/' || c == '\\') {
      if (c == '.') ext = i;
      break;
    }
  }

  int pos = 0;
  if (ext > 0) {
    put(out, outSize, pos, path, ext);
    // No dot is added when the part before the extension already fills the output. Otherwise
    // "shot.png" with "0007" becomes "shot.0007.png".
    if (dot && ext < size_t(outSize) && path[ext - 1] != '.') put(out, outSize, pos, ".", 1);
    put(out, outSize, pos, text, std::strlen(text));
    put(out, outSize, pos, path + ext, len - ext);
  } else {
    put(out, outSize, pos, path, len);
    put(out, outSize, pos, text, std::strlen(text));
  }
  out[pos] = '\0';
}

void makeFramePath(const char* pattern, int padding, int frame, char* out, int outSize, bool dot) {
  if (!out || outSize <= 0) return;
  if (!pattern) {
    out[0] = '\0';
    return;
  }
  if (padding <= 0) {
    replaceInFileName(out, outSize, pattern, "#", "", false);
    return;
  }
  // Digits beyond the output's size would be cut anyway; the cap keeps the text bounded.
  if (padding > outSize + 16) padding = outSize + 16;
  char format[32];
  // Builds the format at run time: padding 4 gives "%04i".
  std::snprintf(format, sizeof format, "%%0%ii", padding);
  // Measured first because the padding is a minimum: frame 12345 with padding 4 keeps all five
  // digits.
  const int needed = std::snprintf(nullptr, 0, format, frame);
  std::string number(size_t(needed > 0 ? needed : 0), '\0');
  std::snprintf(number.data(), number.size() + 1, format, frame);
  if (!replaceInFileName(out, outSize, pattern, "#", number.c_str(), false))
    insertBeforeExtension(pattern, number.c_str(), out, outSize, dot);
}

}  // namespace ZUtils
