/*
 * Reads the network settings from the per-user INI file and decides which addresses may be
 * requested or opened. Each read opens the file anew and keeps nothing, so holding the values is
 * up to the caller. A server address passes through the refusal rule before a file name is joined
 * to it, and a refused one comes out as an empty URL with a warning in the log.
 */
#include "app/network/configuration_server.h"

#include <QRegularExpression>

#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>

#include "app/props/preferences_file.h"
#include "zvdx/device/log_handler.h"

namespace {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

void refuse(const QString& address, const char* why) {
  logWarning("Configuration server \"%s\" refused: %s. No request is sent.", address.toUtf8().constData(), why);
}

}  // namespace

QString solvaneIniPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/solvane.ini");
}

namespace {

// One text of the group "Network"; empty when absent.
QString readNetworkText(const QString& key) {
  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  // A damaged file reads as naming nothing rather than ending start-up.
  if (!settingsReadable(settings)) return {};
  // The invalid default turns into empty text, as a value of spaces does once trimmed, so callers
  // need a single test for both.
  return readSetting(settings, QStringLiteral("Network/") + key, QVariant()).toString().trimmed();
}

}  // namespace

QString readConfigurationServerAddress() { return readNetworkText(QStringLiteral("ConfigurationServer")); }

QString readSystemRequirementsUrl() { return readNetworkText(QStringLiteral("SystemRequirementsUrl")); }

QString readBrenaCaFile() { return readNetworkText(QStringLiteral("BrenaCaFile")); }

LiveLinkNetworkSettings readLiveLinkNetworkSettings() {
  LiveLinkNetworkSettings out;
  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  if (!settingsReadable(settings)) return out;
  const QString address =
      readSetting(settings, QStringLiteral("Network/LiveLinkListenAddress"), QVariant()).toString().trimmed();
  // A blank value keeps the loopback default of the struct.
  if (!address.isEmpty()) out.listenAddress = address;
  // "a, b" reads as a list, "a" or "a b" as one text.
  const QVariant peers = readSetting(settings, QStringLiteral("Network/LiveLinkAllowedPeers"), QVariant());
  const QStringList parts = peers.type() == QVariant::StringList ? peers.toStringList()
                                                                 : QStringList{peers.toString()};
  // The list "a b", "c" gives the three peers a, b and c. An absent setting arrives as one empty
  // text, which the split drops, so no peer is added.
  for (const QString& part : parts)
    for (const QString& peer : part.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
      out.allowedPeers << peer;
  return out;
}

bool isWebPageAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// The answers are string literals, so the caller frees nothing and may keep the pointer.
const char* configurationServerRefusal(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return "not an address of scheme and host";
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http")) {
    if (!isLoopbackHost(url.host())) return "plain HTTP is only used on this machine; use https";
  } else if (scheme != QLatin1String("https")) {
    return "the scheme is neither https nor http";
  }
  return nullptr;
}

QUrl configurationServerUrl(const QString& address, const QString& file) {
  // Having no server configured is an ordinary state, so it returns without the warning.
  if (address.isEmpty()) return {};
  // Strict parsing makes a malformed address invalid, and so refused, instead of repairing it.
  QUrl base(address, QUrl::StrictMode);
  if (const char* why = configurationServerRefusal(base)) {
    refuse(address, why);
    return {};
  }
  if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
  return base.resolved(QUrl(file));
}
