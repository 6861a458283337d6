#pragma once
// How dark a picture taken by eye is: every second pixel of every second
// row, counted as dark (grey below 100) or light (grey above 170).
#include <QImage>

namespace testsupport {

struct PictureTones {
  int dark = 0;
  int light = 0;
};

inline PictureTones pictureTones(const QImage& image) {
  PictureTones tones;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const int grey = qGray(image.pixel(x, y));
      tones.dark += grey < 100 ? 1 : 0;
      tones.light += grey > 170 ? 1 : 0;
    }
  return tones;
}

}  // namespace testsupport
