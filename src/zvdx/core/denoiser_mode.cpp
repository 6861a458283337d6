/*
 * Decides from the reported availability flags whether a denoiser mode can be used; the own
 * denoiser needs no flag.
 */
#include "zvdx/core/denoiser_mode.h"

namespace zvdx {

bool isDenoiserModeAvailable(int mode, const DenoiserAvailability& available) {
  switch (mode) {
    case kDenoiserOwn:
      return true;
    case kDenoiserOptix:
    case kDenoiserOwnThenOptix:
      return available.optix;
    case kDenoiserIntel:
    case kDenoiserOwnThenIntel:
      return available.intel;
    case kDenoiserDlss:
      return available.dlss;
    // Needs both flags: DLSS without OptiX is enough for kDenoiserDlss but not here.
    case kDenoiserOwnThenDlss:
      return available.optix && available.dlss;
    default:
      return false;
  }
}

}  // namespace zvdx
