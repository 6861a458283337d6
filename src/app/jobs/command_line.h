#pragma once
// Helpers of the command line (ToviraApp::parseCommandLine).
#include <QString>
#include <QStringList>

#include <string>

// The sides a job's output may have, in pixels.
constexpr int kMinOutputSize = 128;
constexpr int kMaxOutputSize = 16384;

// The arguments after the program name as one command line: each argument
// that is empty or holds a blank or a quote is quoted, with a backslash
// before each quote and backslash inside.
std::string joinCommandLine(int argc, char** argv);
// The arguments of such a line, program name first (as the option parser
// expects them); the inverse of the joining.
QStringList commandLineArguments(const char* commandLine);
// 0/1, true/false, on/off, yes/no in any case; other integers read as false.
// `ok` is false for anything else.
bool parseBooleanWord(const QString& text, bool& ok);
// True when the per-user value "ZVDX_MORVA_SOLVANE_BRENA" is exactly "1".
bool isBrenaMenuEnabled();
void printUsage();
