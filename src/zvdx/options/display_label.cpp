/*
 * Builds a label in one pass over the identifier, where a word count and a boundary flag carried
 * between characters decide the spaces and which letter is a capital.
 */
#include "zvdx/options/display_label.h"

#include "utils/core/string_builder.h"

namespace zvdx {

ZUtils::CharString makeDisplayLabel(const char* identifier) {
  ZUtils::StringBuilder label(1024);
  if (!identifier) return {};
  int words = 0;
  bool atBoundary = true;
  for (const char* p = identifier; *p; ++p) {
    char c = *p;
    if (c == '_') {
      // Leading and repeated underscores add no space: "_a__b" gives "A b".
      if (words > 0 && !atBoundary) label.append(" ", 1);
      atBoundary = true;
      continue;
    }
    if (c == ' ') {
      label.append(" ", 1);
      atBoundary = true;
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      if (atBoundary && words == 0) c = char(c - 'a' + 'A');
      if (atBoundary) ++words;
      atBoundary = false;
    } else if (c >= 'A' && c <= 'Z') {
      // An upper-case letter starts a word of its own ("HDR" -> "H d r").
      if (!atBoundary) label.append(" ", 1);
      if (words > 0) c = char(c - 'A' + 'a');
      ++words;
      atBoundary = false;
    } else if (c >= '0' && c <= '9') {
      // A digit right after a letter is split off, "uv2" giving "Uv 2"; after an underscore the
      // space is already there.
      if (!atBoundary) {
        label.append(" ", 1);
        ++words;
      }
    } else {
      atBoundary = false;
    }
    label.append(&c, 1);
  }
  return label.toCharString();
}

}  // namespace zvdx
