#pragma once
// Summed-area-table textures, as far as the bitmap manager needs them until
// their filtered lookups exist: the image is decoded once into float RGBA
// through the image readers and answers point lookups; filtered lookups take
// the nearest pixel as well.
#include <cstdint>
#include <vector>

#include "utils/bmp_float_buf.h"

namespace ZUtils {
class TransferFunction;
}

class SATBmpFloatBuf : public ZUtils::BmpFloatBuf {
 public:
  // pixelKind: the classification's code, which names the pixel format.
  SATBmpFloatBuf(int pixelKind, ZUtils::TransferFunction* transfer, int unsignedColorSource);

  void freeMem() override;
  void initFromImage(ZUtils::ErrorCode& error, const void* pixels, int width, int height, int layout) override;
  void loadFile(ZUtils::ErrorCode& error, const char* fileName, const char* layers, const char* layerMode,
                ZUtils::ProgressCallback* log, int option) override;
  void alphaFromLuminance() override;
  void prepareFiltering(int build) override {}
  // Row 0 of the image at v = 0.
  void pointLookup(ZUtils::AColor& out, const float uv[2], int wrap) override;
  void unfilteredLookup(ZUtils::AColor& out, const float uv[2], int wrap) override { pointLookup(out, uv, wrap); }
  void filteredLookup(ZUtils::AColor& out, const float uv[2], const float size[2], int wrap) override {
    pointLookup(out, uv, wrap);
  }
  void resize(int width, int height, int option) override;
  int getWidth() override { return m_width; }
  int getHeight() override { return m_height; }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return 1.0f; }
  void getValueRange(ZUtils::AColor& min, ZUtils::AColor& max) override;
  ZUtils::AColor getPixel(int x, int y) override;
  int64_t getMemUsage() override { return int64_t(m_pixels.size() * sizeof(ZUtils::AColor)); }
  const char* getName(char* buffer, int size) override;
  int getFormatClass() override;
  void setTransferFunction(ZUtils::TransferFunction* transfer) override { m_transfer = transfer; }

 private:
  int m_pixelKind;
  ZUtils::TransferFunction* m_transfer;
  int m_unsignedColorSource;
  int m_width = 0;
  int m_height = 0;
  std::vector<ZUtils::AColor> m_pixels;
};

// RGB32Bmp for classification code 0, RGBE32Bmp for 2, AColorBmp for the
// others; the file is not read here. Null only without memory.
SATBmpFloatBuf* createSATBmpFloatBuf(const char* fileName, ZUtils::TransferFunction* transfer);
