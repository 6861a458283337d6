#pragma once
// Sends camera-slot thumbnails to a shared session as view points, each slot
// once per sender.
#include <QObject>
#include <QPixmap>

#include "app/shell/tovira_app.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"

class ToviraApp::BrenaViewPointSender {
 public:
  // The size and Qt image format the session asks for; 0 x 0 when it asked
  // for none.
  BrenaViewPointSender(ToviraApp* app, int width, int height, const ZUtils::CharString& format)
      : app(app), width(width), height(height), format(format) {}

  // The slot's thumbnail, scaled to the requested size and encoded in the
  // requested format; sent only while the slot is in the slot list.
  void send(QPixmap image, QObject* camera);

  ZUtils::Table<QObject*, 100> sent;
  ToviraApp* app;
  QObject* firstCamera = nullptr;
  int width;
  int height;
  ZUtils::CharString format;
  bool noSize = false;
};
