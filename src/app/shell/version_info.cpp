/*
 * Turns the build's macros into numbers, dates and text.
 */
#include "app/shell/version_info.h"

#include <QLocale>

int buildNumber() { return SOLVANE_BUILD_NUMBER; }

QString sourceHash() { return QStringLiteral(SOLVANE_SOURCE_HASH); }

// Expects ISO text such as 2026-12-08; anything else gives an invalid date.
QDate buildDate() { return QDate::fromString(QStringLiteral(SOLVANE_BUILD_DATE), Qt::ISODate); }

// The C locale keeps the month names English whatever the user's language.
QString buildDateText() { return QLocale::c().toString(buildDate(), QStringLiteral("MMM.d.yyyy")); }

QString versionBanner() {
  return QStringLiteral("Morva Solvane v%1 (build %2, hash %3)\nBuild date: %4")
      .arg(versionNumberText())
      .arg(SOLVANE_BUILD_NUMBER)
      .arg(QStringLiteral(SOLVANE_SOURCE_HASH), QStringLiteral(SOLVANE_BUILD_DATE));
}
