// libFuzzer target: the reader of the driver document the configuration
// server sends, and the driver check over it. Whatever the body, a document
// comes back exactly when it is JSON in UTF-8 that names no key twice in one
// object (Qt is asked only then: it leaks on repeated keys); a document read
// writes out and reads back to the same text; and the check over it answers
// 0 to 4 for any installed version, the same each time, giving 4 for every
// version when there is no "tovira" array.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>

#include "app/network/json_unique_keys.h"
#include "app/network/update_check.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), int(size));
  const QJsonDocument doc = readJsonBody(body, QStringLiteral("drivers.json"));
  if (!jsonKeysAreUnique(reinterpret_cast<const char*>(data), size)) {
    expect(doc.isNull(), "a body with a repeated key or not in UTF-8 is refused");
    return 0;
  }
  QJsonParseError error{};
  (void)QJsonDocument::fromJson(body, &error);
  expect(doc.isNull() == (error.error != QJsonParseError::NoError), "read exactly the JSON texts");
  if (doc.isNull()) return 0;
  const QByteArray written = doc.toJson(QJsonDocument::Compact);
  // As text: under the fuzz build's runtime Qt reads an integer literal past
  // 64 bits (-99999999999999999999) a little off, and its shortest form then
  // reads back as another double; the text it wrote stays the same.
  expect(readJsonBody(written, QStringLiteral("drivers.json")).toJson(QJsonDocument::Compact) == written,
         "a document read back gives the text it wrote");

  const bool hasEntries = doc.object().value(QLatin1String("tovira")).isArray();
  for (const char* installed : {"", "0", "531.79", "536", "545.84", "560.0", "99999999999.1"}) {
    for (const QVersionNumber& running : {QVersionNumber(2, 3, 0), QVersionNumber(0, 1, 0)}) {
      QString recommended, latest, recommendedAgain, latestAgain;
      const int result = driverCheckResult(doc, running, QStringLiteral("nvidia-win"), QString::fromLatin1(installed),
                                           recommended, latest);
      expect(result >= kDriverOk && result <= kDriverNoData, "the check answers 0 to 4");
      expect(hasEntries || result == kDriverNoData, "without entries there is no data");
      expect(driverCheckResult(doc, running, QStringLiteral("nvidia-win"), QString::fromLatin1(installed),
                               recommendedAgain, latestAgain) == result &&
                 recommendedAgain == recommended && latestAgain == latest,
             "the check answers the same each time");
    }
  }
  // Every text of the document as a pattern against a few versions.
  if (hasEntries) {
    for (const QJsonValue& entry : doc.object().value(QLatin1String("tovira")).toArray())
      for (const QJsonValue& family : entry.toObject().value(QLatin1String("for_vendor_and_os")).toArray())
        for (const QJsonValue& item : family.toObject().value(QLatin1String("denylist")).toArray())
          for (const QVersionNumber& v : {QVersionNumber(), QVersionNumber(545, 84), QVersionNumber(2147483647)}) {
            const int r = compareVersionPattern(item.toString(), v);
            expect(r >= 0 && r <= 3, "a pattern compares as 0 to 3");
            (void)matchesVersionRange(item.toString(), v);
          }
  }
  return 0;
}
