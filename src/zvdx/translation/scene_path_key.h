#pragma once
// A key that names a scene by its folder and file name, for folders that
// must differ for two scenes of one name in different places.
#include "utils/core/char_string.h"

namespace zvdx {

// The 64 lower-case hexadecimal digits of the SHA-256 of the path's
// normalised folder part, "_" and the file name; empty when the digest
// cannot be computed.
ZUtils::CharString makeScenePathKey(const char* path);

}  // namespace zvdx
