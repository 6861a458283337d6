#pragma once
// The Intel Open Image Denoise denoiser as post-processing holds it. The
// library is not on this machine: it inherits the "not available" answers of
// CudaDenoiser.
#include "zvdx/post/cuda_denoiser.h"

namespace zvdx {

class DenoiserIntel : public CudaDenoiser {};

}  // namespace zvdx
