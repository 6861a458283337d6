#include "utils/core/text_helpers.h"

#include <cstring>

namespace ZUtils {

namespace {

struct CharMask {
  uint64_t bits[4] = {0, 0, 0, 0};

  explicit CharMask(const char* set) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(set); *p; ++p) add(*p);
  }
  CharMask() = default;
  void add(unsigned char c) { bits[c >> 6] |= uint64_t(1) << (c & 63); }
  bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// The tokens between the separators that `isSeparator` marks in text[0, length).
template <class IsSeparator>
int32_t splitRange(const char* text, int32_t length, IsSeparator isSeparator, Table<CharString>& out,
                   int32_t flags) {
  int32_t separators = 0;
  for (int32_t i = 0; i < length; ++i) separators += isSeparator(i) ? 1 : 0;

  if (!(flags & kSplitAppend)) out.setCount(0);
  const int32_t start = out.count;
  out.setCount(start + separators + 1);
  out.count = start;

  const bool keepEmpty = flags & kSplitKeepEmpty;
  const bool allocateEmpty =
      (flags & (kSplitKeepEmpty | kSplitAllocateEmpty)) == (kSplitKeepEmpty | kSplitAllocateEmpty);
  int32_t added = 0;
  int32_t tokenStart = 0;
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && !isSeparator(i)) continue;
    const int32_t n = i - tokenStart;
    if (n > 0) {
      out.append(CharString(text + tokenStart, n));
      ++added;
    } else if (keepEmpty) {
      out.append(allocateEmpty ? CharString("") : CharString());
      ++added;
    }
    tokenStart = i + 1;
  }
  return added;
}

}  // namespace

bool isAbsolutePath(const char* path) {
  if (!path || !path[0]) return false;
  return path[1] == ':' || path[0] == '/' || path[0] == '\\';
}

bool isRelativePath(const char* path) { return !isAbsolutePath(path); }

int32_t splitString(const char* text, char separator, Table<CharString>& out, int32_t flags) {
  if (!text || !text[0]) return 0;
  if (separator == 0) {
    // A list of strings: its end is the first zero followed by another.
    int32_t length = 0;
    while (text[length] || text[length + 1]) ++length;
    return splitRange(
        text, length, [text](int32_t i) { return text[i] == 0; }, out, flags);
  }
  const int32_t length = int32_t(std::strlen(text));
  return splitRange(
      text, length, [text, separator](int32_t i) { return text[i] == separator; }, out, flags);
}

int32_t splitStringAtChars(const char* text, const char* set, Table<CharString>& out, int32_t flags) {
  if (!text || !text[0] || !set || !set[0]) return 0;
  const CharMask mask(set);
  const int32_t length = int32_t(std::strlen(text));
  return splitRange(
      text, length, [text, &mask](int32_t i) { return mask.has(static_cast<unsigned char>(text[i])); }, out,
      flags);
}

int32_t findCharPositions(const char* text, const char* set, Table<int>& out) {
  if (!text || !text[0] || !set || !set[0]) return 0;
  const CharMask mask(set);
  int32_t i = 0;
  for (; text[i]; ++i)
    if (mask.has(static_cast<unsigned char>(text[i]))) out.append(i);
  return i;
}

bool matchCharSet(const char* text, const char* set, int32_t mode) {
  if (!text || !text[0] || !set || !set[0]) return mode == 2 || mode == 3;
  const CharMask t(text);
  const CharMask s(set);
  switch (mode) {
    case 0:
    case 2: {
      bool shared = false;
      for (int i = 0; i < 4; ++i) shared |= (t.bits[i] & s.bits[i]) != 0;
      return mode == 0 ? shared : !shared;
    }
    case 1:
    case 3: {
      const CharMask& sub = mode == 1 ? s : t;
      const CharMask& super = mode == 1 ? t : s;
      for (int i = 0; i < 4; ++i)
        if (sub.bits[i] & ~super.bits[i]) return false;
      return true;
    }
    default:
      return false;
  }
}

int32_t squeezeChars(char* text, char c, const char* set, int32_t direction) {
  if (!text || !text[0]) return -1;
  CharMask mask;
  if (set) {
    mask = CharMask(set);
  } else if (c) {
    mask.add(static_cast<unsigned char>(c));
  }
  const bool anyChar = c == 0 && !set;
  // Whether `next` is dropped after the kept character `kept`.
  auto drops = [&](char kept, char next) {
    if (c == 0) return next == kept && (anyChar || mask.has(static_cast<unsigned char>(next)));
    return kept == c && mask.has(static_cast<unsigned char>(next));
  };

  const int32_t length = int32_t(std::strlen(text));
  int32_t kept = 0;
  if (direction == 1) {
    int32_t w = length;
    for (int32_t r = length - 1; r >= 0; --r) {
      const char ch = text[r];
      text[--w] = ch;
      while (r > 0 && drops(ch, text[r - 1])) --r;
    }
    kept = length - w;
    std::memmove(text, text + w, size_t(kept));
  } else {
    int32_t r = 0;
    while (r < length) {
      const char ch = text[r++];
      text[kept++] = ch;
      while (r < length && drops(ch, text[r])) ++r;
    }
  }
  text[kept] = 0;
  return length - kept;
}

CharString& replaceAll(CharString& text, const CharString& pattern, const CharString& replacement) {
  const char* src = text.ptr();
  const char* pat = pattern.ptr();
  if (!src || !pat || !pat[0]) return text;
  const size_t patLength = std::strlen(pat);

  size_t occurrences = 0;
  for (const char* p = std::strstr(src, pat); p; p = std::strstr(p + patLength, pat)) ++occurrences;
  if (occurrences == 0) return text;

  const char* rep = replacement.ptr() ? replacement.ptr() : "";
  const size_t repLength = std::strlen(rep);
  const size_t srcLength = std::strlen(src);
  const size_t newLength = srcLength - occurrences * patLength + occurrences * repLength;
  if (newLength == 0) {
    text.reset();
    return text;
  }
  if (newLength > size_t(INT32_MAX)) return text;  // beyond what a CharString can hold

  CharString result;
  result.reserve(int(newLength), false);
  char* dst = result.makeUnique();
  if (!dst) return text;  // allocation failed: leave the text as it was
  const char* from = src;
  for (const char* p = std::strstr(src, pat); p; p = std::strstr(p + patLength, pat)) {
    std::memcpy(dst, from, size_t(p - from));
    dst += p - from;
    std::memcpy(dst, rep, repLength);
    dst += repLength;
    from = p + patLength;
  }
  std::memcpy(dst, from, srcLength - size_t(from - src));
  dst[srcLength - size_t(from - src)] = 0;
  text = std::move(result);
  return text;
}

}  // namespace ZUtils
