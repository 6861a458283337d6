#pragma once
// An image as the bytes of a PNG file, for tests that hand pictures over as
// file contents or Base64 text.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace testsupport {

inline QByteArray pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace testsupport
