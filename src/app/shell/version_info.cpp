#include "app/shell/version_info.h"

int buildNumber() { return SOLVANE_BUILD_NUMBER; }
int versionMajor() { return SOLVANE_VERSION_MAJOR; }
int versionMinor() { return SOLVANE_VERSION_MINOR; }
int versionPatch() { return SOLVANE_VERSION_PATCH; }

QDate buildDate() { return QDate::fromString(QStringLiteral(SOLVANE_BUILD_DATE), Qt::ISODate); }

QString versionNumberText() {
  return QStringLiteral("%1.%2.%3").arg(SOLVANE_VERSION_MAJOR).arg(SOLVANE_VERSION_MINOR).arg(SOLVANE_VERSION_PATCH);
}

QString versionBanner() {
  return QStringLiteral("Morva Solvane v%1.%2.%3 (build %4, hash %5)\nBuild date: %6")
      .arg(SOLVANE_VERSION_MAJOR)
      .arg(SOLVANE_VERSION_MINOR)
      .arg(SOLVANE_VERSION_PATCH)
      .arg(SOLVANE_BUILD_NUMBER)
      .arg(QStringLiteral(SOLVANE_SOURCE_HASH), QStringLiteral(SOLVANE_BUILD_DATE));
}
