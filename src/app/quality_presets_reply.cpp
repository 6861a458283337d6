/*
 * Accepts a body only if it parses as a JSON object whose members are all objects; an empty object
 * passes.
 */
#include "app/quality_presets_reply.h"

#include <rapidjson/document.h>

bool isQualityPresetsReply(const QByteArray& body) {
  rapidjson::Document doc;
  doc.Parse(body.constData(), size_t(body.size()));
  if (doc.HasParseError() || !doc.IsObject()) return false;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    if (!it->value.IsObject()) return false;
  }
  return true;
}
