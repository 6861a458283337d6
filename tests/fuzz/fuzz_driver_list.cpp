// libFuzzer target: the reader of the driver list the configuration server
// sends. Whatever the body, the list is kept exactly when it is a JSON
// object in UTF-8 that names no key twice in one object (Qt is asked only
// then: it leaks on repeated keys), a refused body leaves the list held
// before untouched, and a kept list written out reads back to the same text.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/network/driver_list.h"
#include "app/network/json_unique_keys.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), int(size));
  const QJsonDocument before(QJsonObject{{QStringLiteral("held"), 1}});
  QJsonDocument list = before;
  const bool kept = parseDriverList(body, list);
  if (!jsonKeysAreUnique(reinterpret_cast<const char*>(data), size)) {
    expect(!kept && list == before, "a body with a repeated key or not in UTF-8 is refused");
    return 0;
  }
  QJsonParseError error{};
  const QJsonDocument plain = QJsonDocument::fromJson(body, &error);
  expect(kept == (error.error == QJsonParseError::NoError && plain.isObject()), "kept exactly the JSON objects");
  if (!kept) {
    expect(list == before, "a refused body leaves the held list");
    return 0;
  }
  expect(list.isObject(), "a kept list is an object");
  QJsonDocument again;
  expect(parseDriverList(list.toJson(QJsonDocument::Compact), again), "a kept list writes out readable");
  // As text: under the fuzz build's runtime Qt reads an integer literal past
  // 64 bits (-99999999999999999999) a little off, and its shortest form then
  // reads back as another double; the text it wrote stays the same.
  expect(again.toJson(QJsonDocument::Compact) == list.toJson(QJsonDocument::Compact),
         "a kept list reads back to the text it wrote");
  return 0;
}
