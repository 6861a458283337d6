#include "app/network/driver_list.h"

#include <QJsonParseError>

bool parseDriverList(const QByteArray& body, QJsonDocument& out) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  out = std::move(document);
  return true;
}
