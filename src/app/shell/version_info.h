#pragma once
// The build's number and date (set by the build) and the banner made of them
// with the release's version numbers.
#include <QDate>
#include <QString>

#include "ui/widgets/release_version.h"

int buildNumber();
// The source revision the build was made from.
QString sourceHash();
// The day the build was configured.
QDate buildDate();
// That day as month abbreviation, day and year between points ("Dec.8.2026").
QString buildDateText();
// "Morva Solvane v<major>.<minor>.<patch> (build <n>, hash <h>)\nBuild date: <d>"
QString versionBanner();
