/*
 * Reads the JSON of the version check and answers two questions: whether a newer program version
 * is out, and how the installed graphics driver stands against the lists for the running version.
 * readJsonBody turns the bytes into a document, which is null on failure; readVersionNotice and
 * driverCheckResult then find no entries and report no data. Denylist entries may be plain
 * versions, wildcard patterns or ranges.
 */
#include "app/network/update_check.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "app/network/json_unique_keys.h"
#include "zvdx/device/log_handler.h"

namespace {

// Beyond every driver segment (an int) either way: a bound past it only says
// "above" or "below", and ten times it still fits.
constexpr int64_t kUnbounded = int64_t(1) << 40;

// p x 10^k, saturated at -kUnbounded and kUnbounded (a pattern may bring a
// sign, which no segment has).
int64_t scaledBound(int64_t p, qsizetype k) {
  p = std::clamp(p, -kUnbounded, kUnbounded);
  // Stops at 0 or at saturation, where further factors change nothing, so a long run of x's costs
  // no extra turns.
  for (qsizetype i = 0; i < k && p != 0 && p > -kUnbounded && p < kUnbounded; ++i)
    p = std::clamp(p * 10, -kUnbounded, kUnbounded);
  return p;
}

// A component's digits as a number, clamped to +-kUnbounded (digits that do
// not fit read as kUnbounded); text that is no number reads as 0.
int64_t componentNumber(const QStringRef& text) {
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  if (ok) return std::clamp<int64_t>(n, -kUnbounded, kUnbounded);
  bool digitsOnly = !text.isEmpty();
  for (const QChar c : text) digitsOnly = digitsOnly && c.isDigit();
  return digitsOnly ? kUnbounded : 0;
}

// A missing or non-string value becomes the null version, which ranks below every parsed one; a
// family without "minimum" thus rejects no driver as too old.
QVersionNumber versionOf(const QJsonValue& value) { return QVersionNumber::fromString(value.toString()); }

}  // namespace

// Keys are checked first because Qt's reader accepts a repeated key without an error.
QJsonDocument readJsonBody(const QByteArray& body, const QString& name) {
  const QByteArray printable = name.toUtf8();
  size_t offset = 0;
  const char* why = "";
  if (!jsonKeysAreUnique(body.constData(), size_t(body.size()), &offset, &why)) {
    logWarning("[Version check Error] %s parse error at %d: %s", printable.constData(), int(offset), why);
    return {};
  }
  // Checked above; Qt's reader may still refuse what it reads otherwise.
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) {
    logWarning("[Version check Error] %s parse error at %d: %s", printable.constData(), error.offset,
               error.errorString().toUtf8().constData());
    return {};
  }
  return document;
}

// Leaves the notice at its defaults if the name or the last version is missing. An unreadable
// version counts as not newer. Qt ranks 2.1.0 above 2.1, so segment counts matter when the numbers
// are otherwise equal.
VersionNotice readVersionNotice(const QJsonDocument& doc, const QVersionNumber& running) {
  VersionNotice notice;
  const QJsonObject vc = doc.object().value(QLatin1String("VersionChecker")).toObject();
  if (vc.isEmpty()) return notice;
  const QString name = vc.value(QLatin1String("Name")).toString();
  const QString last = vc.value(QLatin1String("LastVersion")).toString();
  if (name.isEmpty() || last.isEmpty()) return notice;
  const QVersionNumber version = QVersionNumber::fromString(last);
  if (version > running) {
    notice.kind = VersionNotice::Available;
    notice.version = version;
    notice.name = name;
    notice.url = vc.value(QLatin1String("DownloadURL")).toString();
  } else {
    notice.kind = VersionNotice::NotAvailable;
  }
  return notice;
}

// Returns 0 for equal, 1 for inside a wildcard, 2 for a version below the pattern and 3 for one
// above. In "531.4x" the 4x covers 40 to 49: 531.39 gives 2, 531.41 gives 1 and 531.50 gives 3.
// The first wildcard reached settles the result, and what follows it is not read.
int compareVersionPattern(const QString& pattern, const QVersionNumber& version) {
  QVector<QStringRef> components = pattern.splitRef(QLatin1Char('.'));
  // Static because the appended references point into this string.
  static const QString zero = QStringLiteral("0");
  while (components.size() < 3) components.append(QStringRef(&zero));
  for (int i = 0; i < components.size(); ++i) {
    const QStringRef& component = components[i];
    const int64_t segment = version.segmentAt(i);  // 0 past the version's end
    const int x = component.indexOf(QLatin1Char('x'));
    if (x == 0) return 1;
    if (x > 0) {
      const int64_t p = componentNumber(component.left(x));
      const qsizetype k = component.size() - x;
      const int64_t low = scaledBound(p, k);
      const int64_t high = scaledBound(p + 1, k);
      if (segment < low) return 2;
      if (segment >= high) return 3;
      return 1;
    }
    const int64_t c = componentNumber(component);
    if (segment < c) return 2;
    if (segment > c) return 3;
    if (i >= 2) return 0;
  }
  return 0;
}

// In "low:high" the low end is included, but a plain high end is not: "530.10:531.40" leaves out
// 531.40, while "530.10:531.4x" takes in everything up to 531.49. Text with more than one colon
// matches nothing.
bool matchesVersionRange(const QString& patternOrRange, const QVersionNumber& version) {
  const QStringList parts = patternOrRange.split(QLatin1Char(':'));
  if (parts.size() == 1) {
    const int r = compareVersionPattern(parts[0], version);
    return r == 0 || r == 1;
  }
  if (parts.size() != 2) return false;
  if (compareVersionPattern(parts[0], version) == 2) return false;
  const int high = compareVersionPattern(parts[1], version);
  return high == 1 || high == 2;
}

int driverCheckResult(const QJsonDocument& doc, const QVersionNumber& running, const QString& key,
                      const QString& installed, QString& recommended, QString& latestChecked) {
  const QJsonValue entries = doc.object().value(QLatin1String("tovira"));
  if (!entries.isArray()) return kDriverNoData;
  // An entry of "0" never qualifies: the search needs a value above it.
  QVersionNumber best(0);
  QJsonObject selected;
  for (const QJsonValue& value : entries.toArray()) {
    const QJsonValue minimum = value.toObject().value(QLatin1String("minimum_version"));
    if (!minimum.isString()) continue;
    const QVersionNumber v = versionOf(minimum);
    // Picks the highest minimum_version not above the running one: of 3.0, 4.0 and 5.0, version
    // 4.2 gets 4.0. Between equal entries the first stays.
    if (v <= running && v > best) {
      best = v;
      selected = value.toObject();
    }
  }
  if (selected.isEmpty()) return kDriverNoData;
  QJsonObject family;
  for (const QJsonValue& value : selected.value(QLatin1String("for_vendor_and_os")).toArray()) {
    if (value.toObject().value(QLatin1String("name")).toString() == key) {
      family = value.toObject();
      break;
    }
  }
  if (family.isEmpty()) return kDriverNoData;

  // Set before the checks, so a driver that is too old or denied still comes with a
  // recommendation.
  recommended = family.value(QLatin1String("recommended")).toString();
  const QVersionNumber v = QVersionNumber::fromString(installed);
  if (v < versionOf(family.value(QLatin1String("minimum")))) return kDriverBelowMinimum;
  int result = kDriverOk;
  for (const QJsonValue& item : family.value(QLatin1String("denylist")).toArray()) {
    if (!item.isString()) continue;
    const QString text = item.toString();
    const bool plain = !text.contains(QLatin1Char('x')) && !text.contains(QLatin1Char(':'));
    // Plain entries need the same number of segments, so "531.40" does not deny 531.40.0; patterns
    // are padded with zeros instead.
    if (plain ? v == QVersionNumber::fromString(text) : matchesVersionRange(text, v)) result = kDriverDenied;
  }
  if (result == kDriverOk) {
    latestChecked = family.value(QLatin1String("latest_checked")).toString();
    if (!latestChecked.isEmpty() && QVersionNumber::fromString(latestChecked) < v) result = kDriverNewerThanChecked;
  }
  return result;
}
