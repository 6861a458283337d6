/*
 * Joins an argument vector into one quoted line, splits such a line back into arguments, and reads
 * boolean words. The splitter walks the line once with two flags, one for being inside quotes and
 * one for having begun an argument. Both directions share the same escapes, so a change to one
 * needs the matching change in the other.
 */
#include "app/jobs/command_line.h"

std::string joinCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 1) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    for (char c : arg) {
      // Escaped backslashes keep one that ends an argument from eating the
      // closing quote.
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

QStringList commandLineArguments(const char* commandLine) {
  QStringList arguments{QStringLiteral("solvane")};
  const std::string line = commandLine ? commandLine : "";
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a backslash is an escape just before a quote or another backslash; elsewhere
      // it stands for itself, so an unquoted C:\a comes through unchanged.
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (inArgument) arguments << QString::fromUtf8(current.data(), int(current.size()));
      current.clear();
      inArgument = false;
    } else if (c == '"') {
      // Setting inArgument here lets a bare pair of quotes yield an empty argument.
      quoted = inArgument = true;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments << QString::fromUtf8(current.data(), int(current.size()));
  return arguments;
}

bool parseBooleanWord(const QString& text, bool& ok) {
  ok = true;
  bool isNumber = false;
  const int number = text.toInt(&isNumber, 10);
  if (isNumber) return number == 1;
  const QString word = text.toLower();
  if (word == QLatin1String("true") || word == QLatin1String("on") || word == QLatin1String("yes")) return true;
  if (word == QLatin1String("false") || word == QLatin1String("off") || word == QLatin1String("no")) return false;
  ok = false;
  return false;
}
