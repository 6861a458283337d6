// libFuzzer target: the quality presets as they arrive from the
// configuration server and are read back from their cached file. A reply is
// kept exactly when the file reader sees a JSON object of objects in it; any
// document the reader takes is written unless it holds a number beyond the
// double range (refused, not cut short), and reads back the same; the walk
// over the "Medium" preset never fails.
#include <QByteArray>

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/network/quality_presets_reply.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "support/json_documents.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;

const std::string& scratchPath(const char* name) {
  static const std::string folder = fuzzsupport::scratchFolder("fuzz_quality_presets_");
  static std::string paths[2];
  std::string& p = paths[name[0] == 'o' ? 1 : 0];
  if (p.empty()) p = folder + "/" + name;
  return p;
}

bool isPresetSet(const rapidjson::Document& doc) {
  if (!doc.IsObject()) return false;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
    if (!it->value.IsObject()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), int(size));
  const bool kept = isQualityPresetsReply(body);

  const std::string& cached = scratchPath("cached.json");
  if (std::FILE* f = std::fopen(cached.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, cached.c_str());
  const bool read = error.isEmpty();
  expect(kept == (read && isPresetSet(doc)),
         "a reply is kept exactly when its cached file holds a set of presets");
  if (!read) return 0;

  // The walk the download makes over "Medium".
  size_t names = 0;
  if (doc.IsObject()) {
    const auto medium = doc.FindMember("Medium");
    if (medium != doc.MemberEnd() && medium->value.IsObject()) names = medium->value.MemberCount();
  }
  (void)names;

  const std::string& out = scratchPath("out.json");
  zvdx::saveRapidJSONDocToFile(error, out.c_str(), doc);
  expect(error.isEmpty() == testsupport::allJsonNumbersFinite(doc),
         "a read document can be written unless a number is not finite");
  if (!error.isEmpty()) return 0;
  rapidjson::Document again;
  zvdx::loadRapidJSONDocFromFile(error, again, out.c_str());
  expect(error.isEmpty(), "a written document reads back");
  expect(testsupport::sameJsonValue(again, doc), "a written document reads back equal");
  return 0;
}
