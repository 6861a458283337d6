#pragma once

namespace zvdx {

// The light-cache factor for a render size: smaller for larger images and
// higher quality, two decimals, never below 0.05. Without `flag` the factor
// doubles.
float computeLightCacheFactor(int width, int height, bool flag, float quality);

}  // namespace zvdx
