#pragma once
// Where a texture file named by a scene is on this machine: the name with its
// ${NAME} references expanded, joined with ZORV_SCENE_BASE_PATH and the
// scene's base folder when relative, as it stands, and then in the asset
// folders of ZORV_ASSETS_PATH (";"-separated, read once per process).
#include "utils/core/char_string.h"

namespace ZUtils {

class ProgressCallback;
class TransferAssetsCallback;

// True when found: `name` becomes the path that opened for reading. Otherwise
// `name` keeps its text (references unexpanded). log, basePath and resolver
// may be null.
bool findBitmapFile(CharString& name, ProgressCallback* log, const char* basePath, TransferAssetsCallback* resolver);

// folder + "/" (unless it ends in a separator) + name without one leading
// separator; a name that is not relative comes back unchanged.
CharString joinBitmapPath(const char* name, const char* folder);

// Fills the process-wide asset folder list from ZORV_ASSETS_PATH when it is
// empty: unset gives one empty folder, so the list is never read again and
// asset folders are never searched; a first folder that is empty turns the
// search off as well. Folders whose existence check takes more than a second
// are reported through log (when given).
void loadAssetPaths(ProgressCallback* log);

// Looks for the bare file name, then (names without a drive letter) the whole
// name, in every non-empty asset folder in turn.
bool findInAssetPaths(CharString& name);

}  // namespace ZUtils
