#pragma once
// Summed-area-table textures: the image as loaded in pixel format P and a
// table of running means in double, so that a box-filtered lookup over any
// axis-aligned footprint reads the table at its corners whatever its size.
// Instances for RGB32Bmp, RGBE32Bmp<0> and AColorBmp.
//
// Empty until a load; Loaded (point and bilinear lookups) until
// prepareFiltering(1) builds the table; then Ready. A new load or init frees
// the table, since it no longer matches the image.
#include <cstdint>

#include "utils/image/array_2d.h"
#include "utils/image/bmp_float_buf.h"
#include "utils/image/pixel_decoder.h"
#include "utils/image/texture_pixel_formats.h"
#include "utils/image/texture_window.h"

namespace ZUtils {
class TransferFunction;
}

template <class P>
class SATBmpFloatBuf : public ZUtils::BmpFloatBuf {
 public:
  ZUtils::Array2D<P, 1048576> source;
  // Element (x, y): the mean colour of pixels (0, 0) ... (x, y), R, G, B, A.
  ZUtils::Array2D<ZUtils::IColorT<double>, 1048576> table;
  int32_t width = 0;
  int32_t height = 0;
  float valueScale = 1.0f;
  ZUtils::TextureWindow windowMapping;
  int32_t unsignedColorSource;
  ZUtils::PixelDecoder decoder;

  SATBmpFloatBuf(ZUtils::TransferFunction* transfer, int unsignedColorSource);
  ~SATBmpFloatBuf() override;

  void freeMem() override;
  void initFromImage(ZUtils::ErrorCode& error, const void* pixels, int width, int height, int layout) override;
  // option nonzero takes the file's data and display windows when it has them.
  void loadFile(ZUtils::ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                ZUtils::ProgressCallback* log, int option) override;
  void alphaFromLuminance() override;
  void prepareFiltering(int build) override;
  void pointLookup(ZUtils::AColor& out, const float uv[2], int wrap) override;
  void unfilteredLookup(ZUtils::AColor& out, const float uv[2], int wrap) override;
  // The mean over the footprint, at least one pixel and at most the image;
  // beyond a clamped edge counts as 0, beyond a tiled one wraps.
  void filteredLookup(ZUtils::AColor& out, const float uv[2], const float size[2], int wrap) override;
  void resize(int width, int height, int option) override;
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return valueScale; }
  void getValueRange(ZUtils::AColor& min, ZUtils::AColor& max) override;
  const char* getName(char* buffer, int size) override;
  int getFormatClass() override;
  // Pixels and table already stored are not touched.
  void setTransferFunction(ZUtils::TransferFunction* transfer) override;

  // Table element (x, y) times (x + 1)(y + 1): the sum up to (x, y).
  void cornerSum(int x, int y, double out[4]);
  // The sum over pixels (0, 0) ... (a, b) with the image repeated once on
  // each side in tiled directions; 0 left of or above a clamped edge.
  void prefixSum(int64_t a, int64_t b, bool tileU, bool tileV, double out[4]);
  // The integral of the piecewise-constant image from the origin to
  // (width u, height v) in pixels.
  void integral(double u, double v, bool tileU, bool tileV, double out[4]);

 private:
  ZUtils::AColor fetch(int64_t i, int64_t j, bool tileU, bool tileV);
  void setWholeWindows();
  void applyInPlaceTransfer();
};

// The instance of the file's pixel format (ZUtils::getBitmapBufferType):
// RGB32Bmp for code 0, RGBE32Bmp<0> for 2, AColorBmp for the others; empty,
// the file not read. Null only without memory.
ZUtils::BmpFloatBuf* createSATBmpFloatBuf(const char* fileName, ZUtils::TransferFunction* transfer);

extern template class SATBmpFloatBuf<ZUtils::RGB32Bmp>;
extern template class SATBmpFloatBuf<ZUtils::RGBE32Bmp<0>>;
extern template class SATBmpFloatBuf<ZUtils::AColorBmp>;
