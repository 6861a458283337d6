/*
 * Maps a mode number to the flags it depends on, to a mode that can run, and to display text. Both
 * switches have a default, so a number outside the enum ends in false or a placeholder name.
 */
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

int denoiserFallback(int choice, const DenoiserAvailability& available) {
  if (isDenoiserModeAvailable(choice, available)) return choice;
  // Without DLSS, mode 6 becomes 0 when OptiX is there; a missing Intel mode such as 4 becomes 1.
  if ((choice == DLSS || choice == COMBINED_DLSS) && available.optix) return OPTIX;
  return SOLVANE;
}

const char* denoiserName(int mode) {
  switch (mode) {
    case OPTIX:
    case COMBINED:
      return "NVIDIA OptiX AI denoiser";
    case INTEL:
    case COMBINED_INTEL:
      return "Intel Open Image Denoise denoiser";
    case DLSS:
    case COMBINED_DLSS:
      return "NVIDIA DLSS denoiser";
    case SOLVANE:
      return "Solvane interactive denoiser";
    default:
      return "unknown denoiser";
  }
}

}  // namespace zvdx
