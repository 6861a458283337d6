#include "zvdx/post/cuda_denoiser.h"

namespace zvdx {

bool CudaDenoiser::init(Device*, int temporalFlag) {
  initialised = true;
  temporal = temporalFlag;
  return isAvailable();
}

bool CudaDenoiser::resize(bool, bool, int w, int h, void*, uint64_t) {
  if (w == 0 && h == 0) {
    width = height = 0;
    return true;
  }
  if (!isAvailable()) return false;
  width = w;
  height = h;
  return true;
}

bool CudaDenoiser::getScratchBuffer(void** scratch, uint64_t* bytes) {
  if (scratch) *scratch = nullptr;
  if (bytes) *bytes = 0;
  return isAvailable();
}

void CudaDenoiser::inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth,
                                      int* inputHeight) const {
  *inputWidth = outputWidth / 2;
  *inputHeight = outputHeight / 2;
}

void CudaDenoiser::setInputs(Texture*, Texture*, Texture*, Texture*) {}

bool CudaDenoiser::denoise(Texture*, Texture*, int, int) { return false; }

int64_t CudaDenoiser::estimateMemory(bool, int, int, bool) const { return 0; }

}  // namespace zvdx
