// libFuzzer target: the asset-library import's rewriting of a package's
// material document, whose text comes from the package's files and whose
// paths come from the agent. The input is a path, a newline, another path,
// a newline, then the document. Replacing a path by itself changes nothing;
// replacing the first path by the second never adds or removes markup (the
// count of "<" stays); every path written escaped holds no "<" or ">" and
// only "&" that begin an entity; the geometry block of a document written
// with the first path holds it escaped, once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/network/quasel_material_asset.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

bool entitiesOnly(const std::string& text) {
  if (text.find('<') != std::string::npos || text.find('>') != std::string::npos) return false;
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    const bool entity = text.compare(at, 5, "&amp;") == 0 || text.compare(at, 4, "&lt;") == 0 ||
                        text.compare(at, 4, "&gt;") == 0 || text.compare(at, 6, "&quot;") == 0 ||
                        text.compare(at, 6, "&apos;") == 0;
    if (!entity) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  const size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  const std::string from = input.substr(0, first);
  const std::string to = input.substr(first + 1, second - first - 1);
  const std::string document = input.substr(second + 1);

  for (const char quote : {'\0', '"', '\''}) expect(entitiesOnly(escapeXmlText(to, quote)), "escaped paths");

  std::string same = document;
  replacePackagePaths(same, {{from, from}});
  expect(same == document, "a path replaced by itself changes nothing");
  std::string none = document;
  replacePackagePaths(none, {});
  expect(none == document, "no paths change nothing");

  std::string replaced = document;
  replacePackagePaths(replaced, {{from, to}});
  expect(std::count(replaced.begin(), replaced.end(), '<') == std::count(document.begin(), document.end(), '<'),
         "the replacement adds no markup");

  if (!from.empty()) {
    const float pivot[3] = {0, 0, 0};
    QByteArray out;
    writeMaterialAsset(out, from, "", "", false, pivot);
    const std::string written = out.toStdString();
    const std::string value = "<value>" + escapeXmlText(from) + "</value>";
    const size_t at = written.find(value);
    expect(at != std::string::npos && written.find(value, at + 1) == std::string::npos,
           "the geometry path is written once, escaped");
  }
  return 0;
}
