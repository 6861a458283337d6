#pragma once
// The .zvscene reader behind ZorvScene::parse (docs/zvscene.md).
#include <cstddef>

#include "utils/core/error_code.h"

namespace ZUtils {
class ProgressCallback;
class ZorvScene;
}  // namespace ZUtils

namespace zorv {

// Limits of the format.
inline constexpr int kMaxIncludeDepth = 32;
inline constexpr int kMaxListDepth = 64;

// Scene text holds no control characters but blanks in its first 4 KiB, and
// its first token (after blanks and comments) is a name: a plug-in type or
// "include". A file that is neither (an image, an archive) is named as not
// being a scene rather than with the parser's complaint about its first byte.
bool startsLikeZVScene(const char* data, size_t size);

ZUtils::ErrorCode readZVSceneFile(ZUtils::ZorvScene& scene, const char* path, ZUtils::ProgressCallback* progress);

// The same over text in memory, named `name` in faults and warnings; with
// allowIncludes false an include is a fault (the fuzz target reads no
// files).
ZUtils::ErrorCode readZVSceneText(ZUtils::ZorvScene& scene, const char* name, const char* data, size_t size,
                                  ZUtils::ProgressCallback* progress, bool allowIncludes);

}  // namespace zorv
