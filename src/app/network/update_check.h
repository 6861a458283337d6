#pragma once
// The two documents of the configuration server that the update and driver
// checks read: "version.json", which names the newest release, and
// "drivers.json", which lists per application version the supported,
// recommended and broken driver versions. Nothing here touches the network.
#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QVersionNumber>

// A reply body as JSON; null, with "[Version check Error] <name> parse error
// at <offset>: <why>" logged as a warning, when it is not JSON. Text in
// which an object names one key twice, or not in UTF-8, is refused too,
// before Qt reads it (Qt's reader loses memory on a repeated key).
QJsonDocument readJsonBody(const QByteArray& body, const QString& name);

// What a version document says against the running version.
struct VersionNotice {
  enum Kind { Nothing, NotAvailable, Available };
  Kind kind = Nothing;
  QVersionNumber version;
  QString name;
  QString url;
};
// Nothing without "VersionChecker", or with an empty "Name" or
// "LastVersion"; Available when "LastVersion" is above `running`.
VersionNotice readVersionNotice(const QJsonDocument& doc, const QVersionNumber& running);

// A driver version against one pattern: dotted components, each a number,
// digits followed by "x" (45x is 450 to 459, 4xx 400 to 499) or "x" alone.
// 0 equal in the first three components, 1 matched by a wildcard, 2 the
// version is below the pattern, 3 above it.
int compareVersionPattern(const QString& pattern, const QVersionNumber& version);
// A pattern, or a range "low:high" (high is exclusive for plain numbers and
// inclusive for a wildcard component); any other text matches nothing.
bool matchesVersionRange(const QString& patternOrRange, const QVersionNumber& version);

// Results of the driver check.
enum DriverCheckResult {
  kDriverOk = 0,
  kDriverBelowMinimum = 1,
  kDriverDenied = 2,
  kDriverNewerThanChecked = 3,
  kDriverNoData = 4,
};
// The driver family `key` of the entry for `running` in a driver document,
// with the installed version: 0 to 3, or 4 when the document has no entry
// or family for them. `recommended` and `latestChecked` get the family's
// texts as far as the check read them.
int driverCheckResult(const QJsonDocument& doc, const QVersionNumber& running, const QString& key,
                      const QString& installed, QString& recommended, QString& latestChecked);
