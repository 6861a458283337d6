#pragma once
// The build's version constants (set by the build) and the banner made of them.
#include <QString>

int buildNumber();
// "<major>.<minor>.<patch>"
QString versionNumberText();
// "Morva Solvane v<major>.<minor>.<patch> (build <n>, hash <h>)\nBuild date: <d>"
QString versionBanner();
