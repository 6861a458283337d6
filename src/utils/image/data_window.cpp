/*
 * Finds the bounding box of the non-zero pixels of one channel, reading the image row by row into
 * a float buffer. The first and last hit of a row widen the running inclusive bounds, which become
 * a half-open rectangle at the end.
 */
#include "utils/image/data_window.h"

#include <cmath>
#include <new>

#include "utils/image/pixel_buffer_interface.h"
#include "utils/core/table.h"

namespace ZUtils {

RegionRect computeDataWindow(PixelBufferInterface* pixels, int width, int height) {
  RegionRect whole;
  whole.x1 = whole.width = width;
  whole.y1 = whole.height = height;
  if (!pixels || width <= 0 || height <= 0) return whole;

  const int channel = pixels->findChannelById(kDataWindowChannelId);
  if (channel < 0) return whole;

  PtrArray<float> row(width);
  if (!row.data()) throw std::bad_alloc();

  // The bounds start inverted, so the first hit sets them all and an image without hits still has
  // minX > maxX.
  int minX = width, maxX = 0, minY = height, maxY = 0;
  for (int y = 0; y < height; ++y) {
    RegionRect rect;
    rect.x0 = 0;
    rect.y0 = y;
    rect.x1 = width;
    rect.y1 = y + 1;
    rect.width = width;
    rect.height = 1;
    if (!pixels->getChannelPixelsSimple(channel, -1, &rect, kPixelFormatFloat, int(sizeof(float)) * width,
                                        row.data(), 0, -1, nullptr, 1))
      return whole;
    const float* v = row.data();
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x) {
      // NaN fails this comparison and so counts as empty.
      if (std::fabs(v[x]) > 1e-12f) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) {
      if (first < minX) minX = first;
      if (last > maxX) maxX = last;
      if (y < minY) minY = y;
      maxY = y;
    }
  }

  RegionRect window;
  if (minX > maxX || minY > maxY) return window;
  window.x0 = minX;
  window.y0 = minY;
  // Hits in columns 3 to 7 give x0 3, x1 8 and width 5.
  window.x1 = maxX + 1;
  window.y1 = maxY + 1;
  window.width = maxX + 1 - minX;
  window.height = maxY + 1 - minY;
  return window;
}

}  // namespace ZUtils
