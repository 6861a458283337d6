#pragma once
// The version 1 live-link server (docs/livelink.md): a TCP listener on one
// address and port that serves one host at a time. A host's hello starts a
// job on the endpoint (setActive), every later frame is a change buffer for
// its applyChanges, and the end of the connection ends the job
// (setInactive). Connections from peers that are neither loopback nor
// allowed are closed at once, and a host that keeps its hello or a frame
// waiting past its deadline is closed too.
#include <string>
#include <vector>

#include "platform/zorv/server/dr1_frames.h"
#include "platform/zorv/server/zorv_distributed_renderer.h"
#include "utils/core/error_code.h"

namespace ZUtils {

class ProgressCallback;

struct DR1ServerOptions {
  // The address the listener binds; IPv4 or IPv6 text.
  std::string listenAddress = "127.0.0.1";
  // Peers besides loopback ones that may connect, as address texts.
  std::vector<std::string> allowedPeers;
  uint64_t frameLimit = kDR1DefaultFrameLimit;
  // A host's hello is whole within helloDeadlineMs of its connection, and
  // every later frame within frameDeadlineMs of its first byte plus a
  // second for each MiB it declares; a connection that misses its deadline
  // is closed (and its slot freed) with a warning.
  int helloDeadlineMs = 5000;
  int frameDeadlineMs = 30000;
  // Where refused connections and broken jobs are told (warning level).
  void (*warn)(void* user, const char* text) = nullptr;
  void* warnUser = nullptr;
};

// Whether a host at `address` (IPv4 or IPv6 text) may connect: loopback
// addresses always, others only when listed (compared as addresses, so
// "::ffff:192.0.2.7" is 192.0.2.7).
bool dr1PeerAllowed(const char* address, const std::vector<std::string>& allowedPeers);

// "127.0.0.1, 192.0.2.7 ..." as a list; commas, semicolons and blanks part it.
std::vector<std::string> splitDR1PeerList(const std::string& text);

class DR1Server;

// Prepares the server library from the program's folder; nothing to load
// here, so it always succeeds.
ErrorCode loadDR1LibEx(const char* folder);
// Starts a server for the endpoint on `port`; `server` receives it. An
// error chain when the address cannot be used or the port bound.
ErrorCode initServer(DR1Server*& server, ZorvPluginRenderer* pluginRenderer, ZorvDistributedRenderer* endpoint,
                     int port, ProgressCallback* progress, int flags, const DR1ServerOptions& options);
// Closes the listener and any host connection, waits for the server's
// thread and frees it; `server` becomes null. A null server is no error.
ErrorCode doneServer(DR1Server*& server);
// The port a server listens on (0 for none).
int serverPort(const DR1Server* server);

}  // namespace ZUtils
