/*
 * Returns the three version macros through functions and joins them with dots, major number first,
 * for display.
 */
#include "ui/widgets/release_version.h"

#include <QString>

int versionMajor() { return SOLVANE_VERSION_MAJOR; }
int versionMinor() { return SOLVANE_VERSION_MINOR; }
int versionPatch() { return SOLVANE_VERSION_PATCH; }

QString versionNumberText() {
  return QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionPatch());
}
