// libFuzzer target: the home screen's read of a recent project file's
// preview. Any text gives bytes only from a "thumbnail" string of the
// current camera or of a saved camera, the current camera's first when it
// has one; a document that is no object gives none; the bytes, and the
// input itself, decode to an image no larger than the preview bound, or to
// none.
#include <rapidjson/document.h>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/home/recent_file_thumbnail.h"
#include "support/fuzz_expect.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;

QByteArray decoded(const rapidjson::Value& camera) {
  if (!camera.IsObject()) return {};
  const auto member = camera.FindMember("thumbnail");
  if (member == camera.MemberEnd() || !member->value.IsString()) return {};
  return QByteArray::fromBase64(QByteArray(member->value.GetString(), int(member->value.GetStringLength())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder itself, on the raw input.
  const QImage raw = decodeThumbnailImage(QByteArray(reinterpret_cast<const char*>(data), int(size)));
  expect(raw.isNull() || qint64(raw.width()) * raw.height() <= kMaxThumbnailPixels,
         "no image beyond the preview bound");
  const std::string text(reinterpret_cast<const char*>(data), size);
  rapidjson::Document document;
  if (!zvdx::parseRapidJSONDoc(document, text.c_str())) return 0;
  const QByteArray bytes = recentFileThumbnail(document);
  if (!document.IsObject()) {
    expect(bytes.isEmpty(), "a document that is no object holds no preview");
    return 0;
  }
  const auto camera = document.FindMember("camera");
  const bool current = camera != document.MemberEnd() && camera->value.IsObject() &&
                       camera->value.HasMember("thumbnail") && camera->value["thumbnail"].IsString() &&
                       camera->value["thumbnail"].GetStringLength() > 0;
  if (current) expect(bytes == decoded(camera->value), "the current camera's preview comes first");
  if (!bytes.isEmpty() && !current) {
    bool found = false;
    const auto cameras = document.FindMember("cameras");
    if (cameras != document.MemberEnd() && cameras->value.IsArray())
      for (const rapidjson::Value& slot : cameras->value.GetArray()) found = found || decoded(slot) == bytes;
    expect(found, "a preview comes from a saved camera's thumbnail");
  }
  const QImage image = decodeThumbnailImage(bytes);
  expect(image.isNull() || qint64(image.width()) * image.height() <= kMaxThumbnailPixels,
         "no image beyond the preview bound");
  return 0;
}
