// libFuzzer target: the quality presets as they arrive from the
// configuration server and are read back from their cached file. A reply is
// kept exactly when the file reader sees a JSON object of objects in it; any
// document the reader takes is written unless it holds a number beyond the
// double range (refused, not cut short), and reads back the same; the walk
// over the "Medium" preset never fails.
#include <QByteArray>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/network/quality_presets_reply.h"
#include "support/fuzz_expect.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;

const std::string& scratchPath(const char* name) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz_quality_presets_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  static std::string paths[2];
  std::string& p = paths[name[0] == 'o' ? 1 : 0];
  if (p.empty()) p = folder + "/" + name;
  return p;
}

// Equal documents, doubles within the last bits: the reader's fast number
// parsing may round a written shortest form to a neighbouring double.
bool sameDocument(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsDouble() || b.IsDouble()) {
    if (!a.IsNumber() || !b.IsNumber()) return false;
    const double x = a.GetDouble(), y = b.GetDouble();
    return x == y || std::fabs(x - y) <= 1e-14 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.GetType() != b.GetType()) return false;
  if (a.IsArray()) {
    if (a.Size() != b.Size()) return false;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
      if (!sameDocument(a[i], b[i])) return false;
    return true;
  }
  if (a.IsObject()) {
    if (a.MemberCount() != b.MemberCount()) return false;
    for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j)
      if (i->name != j->name || !sameDocument(i->value, j->value)) return false;
    return true;
  }
  return a == b;
}

// Numbers beyond the double range read as infinities.
bool allFinite(const rapidjson::Value& v) {
  if (v.IsDouble()) return std::isfinite(v.GetDouble());
  if (v.IsArray()) {
    for (const rapidjson::Value& e : v.GetArray())
      if (!allFinite(e)) return false;
  }
  if (v.IsObject()) {
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
      if (!allFinite(it->value)) return false;
  }
  return true;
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
  const bool read = zvdx::loadRapidJSONDocFromFile(cached.c_str(), doc).isEmpty();
  expect(kept == (read && isPresetSet(doc)), "a reply is kept exactly when its cached file holds a set of presets");
  if (!read) return 0;

  // The walk the download makes over "Medium".
  size_t names = 0;
  if (doc.IsObject()) {
    const auto medium = doc.FindMember("Medium");
    if (medium != doc.MemberEnd() && medium->value.IsObject()) names = medium->value.MemberCount();
  }
  (void)names;

  const std::string& out = scratchPath("out.json");
  const ZUtils::ErrorCode written = zvdx::saveRapidJSONDocToFile(out.c_str(), doc);
  expect(written.isEmpty() == allFinite(doc), "a read document can be written unless a number is not finite");
  if (!written.isEmpty()) return 0;
  rapidjson::Document again;
  expect(zvdx::loadRapidJSONDocFromFile(out.c_str(), again).isEmpty(), "a written document reads back");
  expect(sameDocument(again, doc), "a written document reads back equal");
  return 0;
}
