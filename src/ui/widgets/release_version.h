#pragma once
// The release's version numbers, set by the build: the splash screen, the
// About dialog and the version banners show the same three.
class QString;

int versionMajor();
int versionMinor();
int versionPatch();
// "<major>.<minor>.<patch>"
QString versionNumberText();
