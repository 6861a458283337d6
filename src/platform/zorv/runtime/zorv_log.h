#pragma once
// Where the runtime's own log lines go (refused setParameter calls, parse
// warnings without a progress callback, write failures): one handler for the
// process, none by default. Levels are the utility library's
// (ZUtils::kLogLevelError ... kLogLevelDebug).
namespace zorv {

using LogFn = void (*)(void* user, int level, const char* text);
void setLogHandler(LogFn fn, void* user);
void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zorv
