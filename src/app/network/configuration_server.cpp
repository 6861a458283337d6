#include "app/network/configuration_server.h"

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

QString readConfigurationServerAddress() {
  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  // A damaged file reads as naming no server rather than ending start-up.
  if (!settingsReadable(settings)) return {};
  return readSetting(settings, QStringLiteral("Network/ConfigurationServer"), QVariant()).toString().trimmed();
}

QUrl configurationServerUrl(const QString& address, const QString& file) {
  if (address.isEmpty()) return {};
  QUrl base(address, QUrl::StrictMode);
  if (!base.isValid() || base.host().isEmpty()) {
    refuse(address, "not an address of scheme and host");
    return {};
  }
  const QString scheme = base.scheme().toLower();
  if (scheme == QLatin1String("http")) {
    if (!isLoopbackHost(base.host())) {
      refuse(address, "plain HTTP is only used on this machine; use https");
      return {};
    }
  } else if (scheme != QLatin1String("https")) {
    refuse(address, "the scheme is neither https nor http");
    return {};
  }
  if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
  return base.resolved(QUrl(file));
}
