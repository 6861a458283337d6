// libFuzzer target: the reader of the asset library's import requests.
// Whatever the text, the answer is whether an id was read; the id is the
// "id" string of a JSON object, the options only its booleans; and what was
// read, written out again, reads back the same. A text that names a key
// twice in one object is refused (Qt, the oracle, is asked only otherwise:
// it leaks on repeated keys).
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/network/json_unique_keys.h"
#include "app/network/quasel_client_impl.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
  QuaselImportUserParameters out;
  out.packageId = QStringLiteral("stale");
  out.revision = 3;
  out.triplanarMapping = out.realWorldScale = true;
  const bool ok = parseQuaselImportParameters(text, out);
  expect(ok == !out.packageId.isEmpty(), "true exactly when an id was read");
  expect(out.revision == 0, "the revision is never read");

  const QByteArray utf8 = text.toUtf8();
  if (!jsonKeysAreUnique(utf8.constData(), size_t(utf8.size()))) {
    expect(!ok && !out.triplanarMapping && !out.realWorldScale, "a repeated key refuses the request");
    return 0;
  }
  const QJsonDocument document = QJsonDocument::fromJson(utf8);
  const QJsonObject object = document.object();
  expect(out.packageId == object.value(QLatin1String("id")).toString(), "the id is the object's id string");
  const QJsonObject options = object.value(QLatin1String("options")).toObject();
  expect(out.triplanarMapping == (options.value(QLatin1String("triplanarMapping")).toBool(false)),
         "triplanar mapping only from a boolean");
  expect(out.realWorldScale == (options.value(QLatin1String("realWorldScale")).toBool(false)),
         "real-world scale only from a boolean");
  if (!ok) return 0;

  const QJsonObject written{
      {QStringLiteral("id"), out.packageId},
      {QStringLiteral("options"), QJsonObject{{QStringLiteral("triplanarMapping"), out.triplanarMapping},
                                              {QStringLiteral("realWorldScale"), out.realWorldScale}}}};
  QuaselImportUserParameters again;
  expect(parseQuaselImportParameters(QString::fromUtf8(QJsonDocument(written).toJson()), again),
         "a read request written out reads back");
  expect(again.packageId == out.packageId && again.triplanarMapping == out.triplanarMapping &&
             again.realWorldScale == out.realWorldScale,
         "and reads back the same");
  return 0;
}
