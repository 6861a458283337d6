/*
 * Checks the raw bytes for repeated keys before Qt parses them, and assigns the result only once
 * both steps have succeeded.
 */
#include "app/network/driver_list.h"

#include <QJsonParseError>

#include "app/network/json_unique_keys.h"

bool parseDriverList(const QByteArray& body, QJsonDocument& out) {
  if (!jsonKeysAreUnique(body.constData(), size_t(body.size()))) return false;
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  out = std::move(document);
  return true;
}
