#pragma once
// Starts the libraries under the networking layer once per process:
// libevent's locking for threads and OpenSSL. Every entry that makes event
// bases or TLS contexts calls it; the networking context calls it first.
#include <cstdarg>

namespace Morva::Networking {

void startEventAndTlsLibraries();

// The layer's log: errors of sessions and servers (never payloads, queries,
// headers or key material). Default: standard error. `level` 8 error,
// 4 warning, 2 information.
using LogSink = void (*)(void* userData, int level, const char* text);
void setLogSink(LogSink sink, void* userData);
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Morva::Networking
