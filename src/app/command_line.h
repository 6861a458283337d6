#pragma once
// Helpers of the command line (ToviraApp::parseCommandLine).
#include <QString>
#include <QStringList>

// The program's arguments, program name first, from the entry's argument
// string (each argument quoted there when it holds a blank or a quote).
QStringList commandLineArguments(const char* commandLine);
// 0/1, true/false, on/off, yes/no in any case; other integers read as false.
// `ok` is false for anything else.
bool parseBooleanWord(const QString& text, bool& ok);
// True when the per-user value "ZVDX_MORVA_SOLVANE_BRENA" is exactly "1".
bool isBrenaEnabled();
void printUsage();
