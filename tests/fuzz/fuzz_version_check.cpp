// libFuzzer target: the version document the configuration server sends,
// and the version patterns. The input is "<pattern>\n<version>\n<document>".
// A release is announced only with a name and a version above the running
// one, the same document always says the same, and a pattern compares as 0
// to 3, as the same comparison in long double arithmetic does (where no
// bound can overflow), matching as a pattern exactly when it compares as 0
// or 1.
#include <QByteArray>
#include <QJsonDocument>
#include <QVersionNumber>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "app/network/update_check.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

// A component's number as the comparison reads it: a decimal that fits,
// digits past any size, anything else 0.
long double componentValue(const QStringRef& text) {
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  if (ok) return static_cast<long double>(n);
  bool digits = !text.isEmpty();
  for (const QChar c : text) digits = digits && c.isDigit();
  return digits ? HUGE_VALL : 0.0L;
}

long double scaled(long double p, qsizetype k) { return p == 0 ? 0.0L : p * std::pow(10.0L, static_cast<long double>(k)); }

int referenceCompare(const QString& pattern, const QVersionNumber& version) {
  QVector<QStringRef> components = pattern.splitRef(QLatin1Char('.'));
  static const QString zero = QStringLiteral("0");
  while (components.size() < 3) components.append(QStringRef(&zero));
  for (int i = 0; i < components.size(); ++i) {
    const QStringRef& component = components[i];
    const long double segment = version.segmentAt(i);
    const int x = component.indexOf(QLatin1Char('x'));
    if (x == 0) return 1;
    if (x > 0) {
      const long double p = componentValue(component.left(x));
      const qsizetype k = component.size() - x;
      if (segment < scaled(p, k)) return 2;
      if (segment >= scaled(p + 1, k)) return 3;
      return 1;
    }
    const long double c = componentValue(component);
    if (segment < c) return 2;
    if (segment > c) return 3;
    if (i >= 2) return 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), int(size));
  const int first = input.indexOf('\n');
  const int second = first < 0 ? -1 : input.indexOf('\n', first + 1);
  const QString pattern = QString::fromUtf8(input.left(first < 0 ? input.size() : first));
  const QVersionNumber version =
      QVersionNumber::fromString(first < 0 ? QString() : QString::fromUtf8(input.mid(first + 1, second - first - 1)));
  const int r = compareVersionPattern(pattern, version);
  expect(r >= 0 && r <= 3, "a pattern compares as 0 to 3");
  expect(r == referenceCompare(pattern, version), "a pattern compares as it does without overflow");
  if (!pattern.contains(QLatin1Char(':')))
    expect(matchesVersionRange(pattern, version) == (r == 0 || r == 1), "a single pattern matches as it compares");
  if (pattern.count(QLatin1Char(':')) > 1) expect(!matchesVersionRange(pattern, version), "two colons match nothing");

  if (second < 0) return 0;
  const QJsonDocument doc = readJsonBody(input.mid(second + 1), QStringLiteral("version.json"));
  const QVersionNumber running(2, 3, 0);
  const VersionNotice notice = readVersionNotice(doc, running);
  if (notice.kind == VersionNotice::Available)
    expect(notice.version > running && !notice.name.isEmpty(), "only a named newer release is announced");
  const VersionNotice again = readVersionNotice(doc, running);
  expect(again.kind == notice.kind && again.version == notice.version && again.name == notice.name &&
             again.url == notice.url,
         "the same document says the same");
  return 0;
}
