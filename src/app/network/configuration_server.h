#pragma once
// The configuration server: where the driver list, the quality presets and
// the version and sample-scene lists are fetched from. Its address is one
// setting without a default, "ConfigurationServer" in the group "Network" of
// "solvane.ini" (scheme and host, for example "https://host:port"), read once
// at start-up. Without an address no request is ever made.
#include <QString>
#include <QStringList>
#include <QUrl>

// "solvane.ini" in the per-user application-data folder.
QString solvaneIniPath();

// The setting as it stands in the file; empty when absent.
QString readConfigurationServerAddress();

// The address of the system-requirements page that the driver warnings and
// the failed start-up's box link to: "SystemRequirementsUrl" in the group
// "Network" of "solvane.ini"; empty when absent.
QString readSystemRequirementsUrl();

// The CA file trusted beside the system's store for a session server's
// certificate: "BrenaCaFile" in the group "Network" of "solvane.ini";
// empty when absent (the system's store alone).
QString readBrenaCaFile();

// Where the live-link servers listen and which hosts besides loopback ones
// may connect: "LiveLinkListenAddress" (default "127.0.0.1") and
// "LiveLinkAllowedPeers" (a list of addresses, none by default) in the
// group "Network" of "solvane.ini", read once at start-up.
struct LiveLinkNetworkSettings {
  QString listenAddress = QStringLiteral("127.0.0.1");
  QStringList allowedPeers;
};
LiveLinkNetworkSettings readLiveLinkNetworkSettings();

// The address of `file` on the server at `address`, or an empty URL when no
// request may be sent: no address, or one that is refused (logged as a
// warning). A peer on the way could answer a plain request, so "http" is
// taken only for a loopback host; anything else must be "https", whose
// certificate Qt checks.
QUrl configurationServerUrl(const QString& address, const QString& file);

// That rule for any address that should come from such a server (the
// sample scenes' downloads): null when `url` may be fetched, otherwise why
// not.
const char* configurationServerRefusal(const QUrl& url);

// Whether a page may be handed to the desktop's browser: an "https" or
// "http" address with a host. Any other scheme ("file", "javascript", a
// program's own) could run or open something on this machine.
bool isWebPageAddress(const QUrl& url);
