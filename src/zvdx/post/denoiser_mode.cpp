#include "zvdx/post/denoiser_mode.h"

namespace zvdx {

bool isDenoiserModeAvailable(int mode, const DenoiserAvailability& available) {
  switch (mode) {
    case SOLVANE:
      return true;
    case OPTIX:
    case COMBINED:
      return available.optix;
    case INTEL:
    case COMBINED_INTEL:
      return available.intel;
    case DLSS:
      return available.dlss;
    case COMBINED_DLSS:
      return available.optix && available.dlss;
    default:
      return false;
  }
}

}  // namespace zvdx
