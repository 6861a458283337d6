// libFuzzer target: the asset-library client's readers of plain text. The
// first byte picks the reader. A refused user-information answer is a
// sign-in address only with the scheme, host and port of one of the
// origins and no user information; a package key has a revision
// only when it has exactly one colon, and a key written from what was read
// reads back the same.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <cstdint>

#include "app/network/quasel_client_impl.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

void signInAddress(const QString& body) {
  const QStringList origins{QStringLiteral("https://login.example"), QStringLiteral("http://127.0.0.1:8080")};
  const bool accepted = isQuaselSignInAddress(body, origins);
  if (!accepted) return;
  const QUrl address(body, QUrl::StrictMode);
  const QString lower = body.toLower();
  expect((lower.startsWith(QLatin1String("https://")) && address.host() == QLatin1String("login.example") &&
          address.port(443) == 443) ||
             (lower.startsWith(QLatin1String("http://")) && address.host() == QLatin1String("127.0.0.1") &&
              address.port() == 8080),
         "an address of one of the origins");
  expect(address.userInfo().isEmpty(), "without user information before the host");
  expect(!isQuaselSignInAddress(body, {}), "no origins, no address");
}

void packageKey(const QString& key) {
  QString id;
  unsigned revision = 77;
  parseQuaselPackageKey(key, &id, &revision);
  if (key.count(QLatin1Char(':')) != 1) {
    expect(id == key && revision == 0, "without exactly one colon the key is the id");
    return;
  }
  expect(id == key.left(key.indexOf(QLatin1Char(':'))), "the id before the colon");
  bool number = false;
  const unsigned value = key.mid(key.indexOf(QLatin1Char(':')) + 1).toUInt(&number);
  expect(revision == (number ? value : 0u), "the revision after it, or 0");
  QString idAgain;
  unsigned revisionAgain = 0;
  parseQuaselPackageKey(id + QLatin1Char(':') + QString::number(revision), &idAgain, &revisionAgain);
  expect(idAgain == id && revisionAgain == revision, "a key written from what was read reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, int(size - 1));
  if (data[0] % 2 == 0)
    signInAddress(text);
  else
    packageKey(text);
  return 0;
}
