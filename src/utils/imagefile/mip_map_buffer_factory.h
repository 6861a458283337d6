#pragma once
// The bitmap manager's way to a new, empty mip-map buffer of the right class
// and pixel format for a texture file.
#include <cstdint>

namespace ZUtils {

class BmpFloatBuf;
class ProgressCallback;
class ResidencyManager;
class TextureTilePool;
class ThreadManager;
class TransferFunction;

struct MipMapBufferRequest {
  // For the levels and tiles of a tiled buffer; may be null.
  ResidencyManager* residencyManager = nullptr;
  ThreadManager* threadManager = nullptr;
  TextureTilePool* tilePool = nullptr;
  // The bitmap manager's pool of open texture files, for the tile loader.
  void* openFilePool = nullptr;
  // Non-zero picks the formats whose alpha is the luminance of the colour.
  int32_t alphaFromLuminance = 0;
  // Largest side of the finest level a tiled buffer reads; 0 for none.
  int32_t maxResolution = 0;
  TransferFunction* transfer = nullptr;
  // For the creation message; may be null.
  ProgressCallback* log = nullptr;
};

// Classifies the file (getBitmapBufferType) and makes the buffer: a tiled
// TIFF or OpenEXR buffer with a tile loader of its own, else an in-memory
// one, which is also what a tiled buffer falls back to when it cannot be
// allocated. Null only when memory runs out. fileName may be null.
BmpFloatBuf* createTiledMipMapBuffer(const char* fileName, const MipMapBufferRequest& request);

// The same with the classification given.
BmpFloatBuf* createMipMapBufferOfKind(const char* fileName, const MipMapBufferRequest& request, int pixelKind,
                                      int tiledKind, int srgbByDefault);

}  // namespace ZUtils
