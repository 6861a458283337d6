#pragma once
// The label of a property registered without one, made from its identifier:
// "render_mask" -> "Render mask", "camFov" -> "Cam fov".
#include "utils/core/char_string.h"

namespace zvdx {

ZUtils::CharString makeDisplayLabel(const char* identifier);

}  // namespace zvdx
