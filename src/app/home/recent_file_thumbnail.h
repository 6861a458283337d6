#pragma once
// The preview image a project file keeps of its views: the thumbnail of its
// current camera, else that of the first saved camera that has one.
#include <rapidjson/fwd.h>
#include <QByteArray>
#include <QImage>

// The largest preview read, in pixels: a file claiming more is no preview
// of ours, and decoding it would take gigabytes.
constexpr qint64 kMaxThumbnailPixels = qint64(4096) * 4096;

// The Base64-decoded image bytes; empty when the document holds none. A
// member of another kind than expected ("camera" not an object, "cameras"
// not an array, a camera or "thumbnail" of another kind) counts as absent.
QByteArray recentFileThumbnail(const rapidjson::Document& document);

// The bytes decoded as a PNG (whatever they claim to be); a null image when
// they are none, or one larger than kMaxThumbnailPixels.
QImage decodeThumbnailImage(const QByteArray& bytes);
