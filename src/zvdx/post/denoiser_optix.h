#pragma once
// The OptiX denoiser as post-processing holds it (A, the main one, and B,
// the temporal one). The library is not on this machine: it inherits the
// "not available" answers of CudaDenoiser.
#include "zvdx/post/cuda_denoiser.h"

namespace zvdx {

class DenoiserOptix : public CudaDenoiser {
 public:
  virtual void freeBuffers() {}
  // Builds the network for the current legacy flag; false without the library.
  virtual bool createModel(bool finalFrame, bool upscale2x) { return isAvailable(); }

  bool legacy = false;
  int32_t referenceIndex = 0;  // the temporal reference slot B reads
};

}  // namespace zvdx
