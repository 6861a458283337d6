#pragma once
// Path text: normalising, joining, comparing and taking paths apart. Both '/'
// and '\\' are read as separators; results are written with '/'. A path is
// absolute when it begins with a separator (which includes the network-share
// form "//server") or has a drive letter ("C:").
#include "utils/core/char_string.h"

namespace ZUtils {

// Separators become '/', runs of them one (a leading pair survives), "." and
// ".." components are resolved where that is safe, a trailing separator goes
// ("C:/" gives "C:", "/" stays). Null or empty gives a string holding "".
CharString normalizePath(const char* path);

// `path` when it is absolute, else base + "/" + path with "." and ".."
// resolved across the joint; both normalised. An empty side gives the other.
CharString makeFullPath(const char* base, const char* path);

// Normalised and compared without regard to case. Null equals only null and
// empty only empty.
bool pathsEqual(const char* a, const char* b);

// The normalised path before its last separator ("/" for a file in the root);
// the null string when it has none.
CharString getDirectoryName(const char* path);
// The normalised path after its last separator, or all of it.
CharString getFileName(const char* path);
// The text after the last '.' of the file name; the null string when it has
// no '.', an empty text when it ends in one.
CharString getFileExtension(const char* path);
// Replaces the extension (given without its dot); an empty extension removes
// it with its dot. A path without an extension comes back unchanged.
CharString replaceFileExtension(const CharString& path, const CharString& extension);
// Everything after the last '.' of the file name becomes `extension` (the
// dot stays); a file name without a '.' gets `extension` appended directly.
// A dot in a folder name never counts, so the result stays in the path's
// folder. A null extension only cuts. The path keeps its separators.
CharString replaceExtension(const char* path, const char* extension);

// In place: every separator becomes `separator` ('/' for 0), and from the
// second character on runs of separators shrink to one. Answers the number
// of characters changed plus the number removed.
int unifySeparators(char* path, char separator);
// In place: drops trailing separators, never the first character; nothing
// when no terminator lies within `size` bytes.
void removeTrailingSeparators(char* path, int size);
// Appends `name` (a leading separator of it skipped) to the path in `buffer`
// of `size` bytes with one '/' between them; cut to fit, always terminated.
void appendPath(char* buffer, const char* name, int size);

}  // namespace ZUtils
