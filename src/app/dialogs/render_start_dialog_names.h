#pragma once
// Values the render setup dialog's units share: the output type's bits and
// the placeholder items of the scene state boxes, which jobs carry as
// their scene state until the batch resolves them.
#include <QString>

namespace render_start {

constexpr int kImageFiles = 1;
constexpr int kMp4Video = 2;
constexpr int kMatroskaVideo = 4;

inline const QString kCameraPlaceholder = QStringLiteral("<camera scene state>");
inline const QString kGroupPlaceholder = QStringLiteral("<group scene state>");
inline const QString kCurrentPlaceholder = QStringLiteral("<current scene state>");

}  // namespace render_start
