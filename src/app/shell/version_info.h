#pragma once
// The build's version constants (set by the build) and the banner made of them.
#include <QDate>
#include <QString>

int buildNumber();
int versionMajor();
int versionMinor();
int versionPatch();
// The day the build was configured.
QDate buildDate();
// "<major>.<minor>.<patch>"
QString versionNumberText();
// "Morva Solvane v<major>.<minor>.<patch> (build <n>, hash <h>)\nBuild date: <d>"
QString versionBanner();
