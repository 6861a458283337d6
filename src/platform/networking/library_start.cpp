/*
 * Runs the one-time process set-up of libevent and OpenSSL, and passes the layer's log lines to
 * the installed sink, or to standard error while none is set.
 */
#include "platform/networking/library_start.h"

#include <event2/thread.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Morva::Networking {

void startEventAndTlsLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Comes before an event base is made, since libevent gives locks only to bases created after
    // this call.
    evthread_use_pthreads();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

namespace {
std::mutex g_logLock;
LogSink g_sink = nullptr;
void* g_sinkData = nullptr;
}  // namespace

void setLogSink(LogSink sink, void* userData) {
  std::lock_guard guard(g_logLock);
  g_sink = sink;
  g_sinkData = userData;
}

void logMessage(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard guard(g_logLock);
  if (g_sink)
    g_sink(g_sinkData, level, text);
  else
    std::fprintf(stderr, "networking: %s\n", text);
}

}  // namespace Morva::Networking
