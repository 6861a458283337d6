#pragma once
// Denoiser modes shared by the application, the core and post-processing,
// and which external denoiser each mode needs.
#include <cstdint>

namespace zvdx {

enum DenoiserMode : int32_t {
  OPTIX = 0,           // OptiX denoiser A
  SOLVANE = 1,         // the own interactive denoiser only
  COMBINED = 2,        // own denoiser up to the switch sample, then OptiX
  INTEL = 3,           // Intel Open Image Denoise
  COMBINED_INTEL = 4,  // own denoiser up to the switch sample, then Intel
  DLSS = 5,            // DLSS ray reconstruction, which also upscales
  COMBINED_DLSS = 6,   // DLSS up to the switch sample, then OptiX
};

// What post-processing reports as available on this machine.
struct DenoiserAvailability {
  bool optix = false;
  bool intel = false;
  bool dlss = false;
};

// False for a mode whose denoiser is missing, and for a mode outside 0 to 6.
bool isDenoiserModeAvailable(int mode, const DenoiserAvailability& available);

// The mode a choice lands on when its back end is missing: DLSS falls to
// OptiX, and every back end that is not there to the own denoiser, which
// always is. An available choice stays; an unknown one lands on the own.
int denoiserFallback(int choice, const DenoiserAvailability& available);
// The back end's name as the user reads it (the external one of a combined mode).
const char* denoiserName(int mode);

// Modes that run the own interactive denoiser (alone or before the switch sample).
inline bool usesOwnDenoiserOutputs(int mode) {
  return mode == SOLVANE || mode == COMBINED || mode == COMBINED_INTEL;
}
inline bool isDlssMode(int mode) { return mode == DLSS || mode == COMBINED_DLSS; }
// The Intel modes, whose alpha is taken from the beauty buffer when read back.
inline bool isIntelMode(int mode) { return mode == INTEL || mode == COMBINED_INTEL; }

}  // namespace zvdx
