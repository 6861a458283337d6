#include "utils/core/paths.h"

#include "utils/core/text_helpers.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

namespace ZUtils {
namespace {

inline bool isSep(char c) { return c == '/' || c == '\\'; }

bool onlyDots(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] != '.') return false;
  return true;
}

// Separators become '/' and runs of them one, except that a path beginning
// with two separators keeps two (the network-share form). `dst` holds at
// least strlen(src) + 1 bytes; answers the length written.
size_t unifyInto(char* dst, const char* src) {
  size_t n = 0;
  size_t i = 0;
  if (isSep(src[0]) && isSep(src[1])) {
    dst[n++] = '/';
    dst[n++] = '/';
    i = 2;
    while (isSep(src[i])) ++i;
  }
  for (; src[i]; ++i) {
    if (isSep(src[i])) {
      if (n == 0 || dst[n - 1] != '/') dst[n++] = '/';
    } else {
      dst[n++] = src[i];
    }
  }
  dst[n] = 0;
  return n;
}

// Resolves "." and ".." in place over a text whose separators are single
// '/' (bar a leading pair) and cuts the trailing separator; answers the new
// length. ".." components of a relative path that climbs out of its start
// stay, and so does a first component such as a drive: only the ".." after
// it goes. A rooted path never loses its root.
size_t resolveDots(char* s, size_t len) {
  size_t w = 0;
  size_t i = 0;
  if (len >= 2 && s[0] == '.' && s[1] == '/') w = i = 2;  // a leading "./" stays
  const size_t start = i;
  bool climbing = i < len && s[i] == '.';

  while (i < len) {
    size_t j = i;
    while (j < len && s[j] != '/') ++j;
    const size_t compLen = j - i;
    const bool followedBySep = j < len;

    if (followedBySep && compLen == 1 && s[i] == '.') {
      i = j + 1;  // "./" goes
      continue;
    }
    if (followedBySep && compLen == 2 && s[i] == '.' && s[i + 1] == '.' && !climbing && w > start) {
      // The component before: s[p, w - 1), w - 1 being its separator.
      size_t p = w - 1;
      while (p > 0 && s[p - 1] != '/') --p;
      const size_t prevLen = w - 1 - p;
      const bool prevIsDotDot = prevLen == 2 && s[p] == '.' && s[p + 1] == '.';
      const bool prevStartsDotDot = prevLen >= 2 && s[p] == '.' && s[p + 1] == '.';
      bool keepBoth = false;
      if (p == 0) {
        keepBoth = prevStartsDotDot;  // first component stays; ".." too behind "..x"
      } else if (prevIsDotDot) {
        keepBoth = true;
      } else if (!prevStartsDotDot) {
        w = p;  // both go
      }
      if (!keepBoth) {
        i = j + 1;
        continue;
      }
    }
    if (!onlyDots(s + i, compLen)) climbing = false;
    // Copy the component and its separator (w <= i always).
    const size_t n = followedBySep ? compLen + 1 : compLen;
    if (w != i) std::memmove(s + w, s + i, n);
    w += n;
    i += n;
  }
  s[w] = 0;

  const bool rooted = s[0] == '/';
  if (w >= 3 && s[w - 1] == '.' && s[w - 2] == '.' && s[w - 3] == '/') {
    // Trailing "/..": drop it with the component before, when that one has a
    // separator in front and is not "..".
    if (w == 3) {
      w = 1;  // "/.." is the root
    } else {
      size_t p = w - 3;
      while (p > 0 && s[p - 1] != '/') --p;
      const size_t prevLen = w - 3 - p;
      const bool prevIsDotDot = prevLen == 2 && s[p] == '.' && s[p + 1] == '.';
      if (p > 0 && !prevIsDotDot) w = p - 1;
    }
  } else if (w >= 2 && s[w - 1] == '.' && s[w - 2] == '/') {
    w -= 2;
  } else if (w >= 2 && s[w - 1] == '/' && s[w - 2] != '/') {
    w -= 1;
  }
  if (w == 0 && rooted) w = 1;  // the root stays
  s[w] = 0;
  return w;
}

// A string of exactly n characters taken from s.
CharString fromText(const char* s, size_t n) {
  CharString out;
  out.reserve(int(n), false);
  if (char* t = out.makeUnique()) {
    std::memcpy(t, s, n);
    t[n] = 0;
  }
  return out;
}

// Normalises into a string with room for `extra` more bytes.
CharString normalized(const char* path, size_t extra = 0) {
  if (!path || !*path) return CharString("");
  const size_t len = std::strlen(path);
  CharString out;
  out.reserve(int(len + extra), false);
  char* t = out.makeUnique();
  if (!t) return out;
  resolveDots(t, unifyInto(t, path));
  return out;
}

const char* lastSep(const char* s) { return std::strrchr(s, '/'); }

}  // namespace


CharString normalizePath(const char* path) { return normalized(path); }

CharString makeFullPath(const char* base, const char* path) {
  if (!base || !*base) return normalizePath(path);
  if (!path || !*path) return normalizePath(base);
  CharString rel = normalizePath(path);
  if (isAbsolutePath(rel.ptr())) return rel;
  const char* r = rel.ptr();
  CharString out = normalized(base, std::strlen(r) + 1);
  char* t = out.makeUnique();
  if (!t) return out;
  size_t n = std::strlen(t);
  // Each leading ".." of the path climbs out of the base's last folder, even
  // when that folder is the base's first component. A root, a drive and a
  // ".." the base climbs by itself stay.
  while (r[0] == '.' && r[1] == '.' && (r[2] == '/' || r[2] == 0)) {
    size_t p = n;
    while (p > 0 && t[p - 1] != '/') --p;
    const std::string_view last(t + p, n - p);
    const bool drive = p == 0 && last.size() == 2 && last[1] == ':';
    if (last.empty() || last == "." || last == ".." || drive) break;
    n = p == 0 ? 0 : p == 1 ? 1 : p - 1;
    r += r[2] ? 3 : 2;
  }
  if (n == 0) return normalizePath(*r ? r : ".");
  const size_t restLen = std::strlen(r);
  if (restLen && t[n - 1] != '/') t[n++] = '/';  // a root "/" already ends in one
  std::memcpy(t + n, r, restLen + 1);
  resolveDots(t, n + restLen);
  return out;
}

bool pathsEqual(const char* a, const char* b) {
  if (!a || !b) return !a && !b;
  if (!*a || !*b) return !*a && !*b;
  return strcasecmp(normalizePath(a).ptr(), normalizePath(b).ptr()) == 0;
}

CharString getDirectoryName(const char* path) {
  CharString n = normalizePath(path);
  const char* s = n.ptr();
  const char* cut = s ? lastSep(s) : nullptr;
  if (!cut) return CharString();
  return fromText(s, cut == s ? 1 : size_t(cut - s));
}

CharString getFileName(const char* path) {
  CharString n = normalizePath(path);
  const char* cut = n.ptr() ? lastSep(n.ptr()) : nullptr;
  return cut ? CharString(cut + 1) : n;
}

CharString getFileExtension(const char* path) {
  CharString name = getFileName(path);
  const char* dot = name.ptr() ? std::strrchr(name.ptr(), '.') : nullptr;
  return dot ? CharString(dot + 1) : CharString();
}

CharString replaceFileExtension(const CharString& path, const CharString& extension) {
  const char* s = path.ptr();
  const int len = s ? int(std::strlen(s)) : 0;
  if (len < 2) return path;
  int i = len - 1;
  while (i >= 1 && s[i] != '.' && !isSep(s[i])) --i;
  const bool hasExtension = i >= 1 && s[i] == '.' && i != len - 1 && !isSep(s[i - 1]);
  if (!hasExtension) return path;
  const char* ext = extension.ptr();
  if (!ext || !*ext) return fromText(s, size_t(i));
  const size_t extLen = std::strlen(ext);
  CharString out;
  out.reserve(int(i + 1 + extLen), false);
  if (char* t = out.makeUnique()) {
    std::memcpy(t, s, size_t(i) + 1);
    std::memcpy(t + i + 1, ext, extLen + 1);
  }
  return out;
}

CharString replaceExtension(const char* path, const char* extension) {
  const std::string_view text = path ? path : "";
  const size_t separator = text.find_last_of("/\\");
  const size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  const size_t dot = text.rfind('.');
  const bool dotInName = dot != std::string_view::npos && dot >= nameStart;
  std::string out(dotInName ? text.substr(0, dot + 1) : text);
  if (extension) out += extension;
  return fromText(out.data(), out.size());
}

int unifySeparators(char* path, char separator) {
  if (!path || !*path) return 0;
  if (!separator) separator = '/';
  int changed = 0;
  for (char* p = path; *p; ++p)
    if (isSep(*p) && *p != separator) {
      *p = separator;
      ++changed;
    }
  // From the second character on, runs shrink to one, so a leading pair survives.
  if (!path[1]) return changed;
  int removed = 0;
  char prev = path[1];
  char* w = path + 2;
  for (const char* r = path + 2; *r; ++r) {
    if (*r == separator && prev == separator) {
      ++removed;
      continue;
    }
    prev = *r;
    *w++ = *r;
  }
  *w = 0;
  return changed + removed;
}

void removeTrailingSeparators(char* path, int size) {
  if (!path || size <= 0) return;
  const char* end = static_cast<const char*>(std::memchr(path, 0, size_t(size)));
  if (!end) return;
  size_t n = size_t(end - path);
  while (n > 1 && isSep(path[n - 1])) path[--n] = 0;
}

void appendPath(char* buffer, const char* name, int size) {
  if (!buffer || size <= 0) return;
  const char* end = static_cast<const char*>(std::memchr(buffer, 0, size_t(size)));
  if (!end) return;
  if (!name) name = "";
  if (isSep(*name)) ++name;
  size_t n = size_t(end - buffer);
  const size_t limit = size_t(size) - 1;
  if (n > 0 && !isSep(buffer[n - 1]) && *name && n < limit) buffer[n++] = '/';
  while (*name && n < limit) buffer[n++] = *name++;
  buffer[n] = 0;
}

}  // namespace ZUtils
