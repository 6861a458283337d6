#pragma once
// Denoiser modes shared by the application, the core and post-processing,
// and which external denoiser each mode needs.
#include <cstdint>

namespace zvdx {

enum DenoiserMode : int32_t {
  kDenoiserOptix = 0,
  kDenoiserOwn = 1,  // the interactive denoiser of post-processing
  kDenoiserOwnThenOptix = 2,
  kDenoiserIntel = 3,
  kDenoiserOwnThenIntel = 4,
  kDenoiserDlss = 5,
  kDenoiserOwnThenDlss = 6,
};

// What post-processing reports as available on this machine.
struct DenoiserAvailability {
  bool optix = false;
  bool intel = false;
  bool dlss = false;
};

// False for a mode whose denoiser is missing, and for a mode outside 0 to 6.
bool isDenoiserModeAvailable(int mode, const DenoiserAvailability& available);

// Modes sharing the output buffers of the own denoiser (1, 2, 4) and the DLSS modes (5, 6).
inline bool usesOwnDenoiserOutputs(int mode) { return mode == 1 || mode == 2 || mode == 4; }
inline bool isDlssMode(int mode) { return mode == 5 || mode == 6; }
// The Intel modes, whose alpha is taken from the beauty buffer when read back.
inline bool isIntelMode(int mode) { return mode == 3 || mode == 4; }

}  // namespace zvdx
