#include "app/network/quality_presets_reply.h"

#include <rapidjson/document.h>

#include "zvdx/options/json_file.h"

bool isQualityPresetsReply(const QByteArray& body) {
  rapidjson::Document doc;
  // Read as the cached file will be: the sized parse would drop a lone
  // leading 0xEF byte (a cut byte-order mark) that the file reader refuses.
  // A NUL would end the text early here, where the file reader refuses it.
  if (body.contains('\0')) return false;
  if (!zvdx::parseRapidJSONDoc(doc, body.constData()) || !doc.IsObject()) return false;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    if (!it->value.IsObject()) return false;
  }
  return true;
}
