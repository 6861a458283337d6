/*
 * Gets a project file's preview in two steps that a caller chains: one finds the saved text in the
 * parsed document and undoes its Base64, the other decodes the bytes as an image. Both answer a
 * failure with an empty value.
 */
#include "app/home/recent_file_thumbnail.h"

#include <rapidjson/document.h>
#include <QBuffer>
#include <QImageReader>

namespace {

// The camera's "thumbnail" text, or null when it has none that is not empty.
const rapidjson::Value* thumbnailOf(const rapidjson::Value& camera) {
  if (!camera.IsObject()) return nullptr;
  const auto member = camera.FindMember("thumbnail");
  if (member == camera.MemberEnd() || !member->value.IsString() || member->value.GetStringLength() == 0)
    return nullptr;
  return &member->value;
}

}  // namespace

QByteArray recentFileThumbnail(const rapidjson::Document& document) {
  if (!document.IsObject()) return {};
  const rapidjson::Value* text = nullptr;
  const auto camera = document.FindMember("camera");
  if (camera != document.MemberEnd()) text = thumbnailOf(camera->value);
  if (!text) {
    const auto cameras = document.FindMember("cameras");
    if (cameras != document.MemberEnd() && cameras->value.IsArray()) {
      for (const rapidjson::Value& slot : cameras->value.GetArray()) {
        if ((text = thumbnailOf(slot))) break;
      }
    }
  }
  if (!text) return {};
  // The raw-data wrapper does not copy the text, but the decoded result owns its bytes and so
  // outlives the document.
  return QByteArray::fromBase64(QByteArray::fromRawData(text->GetString(), int(text->GetStringLength())));
}

QImage decodeThumbnailImage(const QByteArray& bytes) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "PNG");
  reader.setDecideFormatFromContent(false);
  const QSize size = reader.size();
  // The size comes from the PNG header, so an oversized image is turned away before its pixels are
  // allocated; 64 bits keep 65536 x 65536 from overflowing.
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxThumbnailPixels) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}
