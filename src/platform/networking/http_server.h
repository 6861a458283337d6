#pragma once
// The HTTP server whose endpoints open pump sessions: a GET of an
// endpoint's path asks its accept callback, which accepts (the server
// answers 101 and the session starts) or refuses with 200 or 403 and a
// plain-text message. Other requests go to the plain handler when the
// settings name one: read whole, body included, answered and closed. The
// server listens only on the addresses its settings name; it has no
// default address, and no other process may listen on its ports beside it.
// Every connection has one deadline for its whole request, and a peer's
// connections are bounded: its oldest unfinished one makes way for a new.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/networking/frame_codec.h"
#include "platform/networking/http_head.h"
#include "platform/networking/morva_err.h"
#include "platform/networking/pump_session.h"

struct evconnlistener;
struct sockaddr;  // global: the "struct sockaddr*" of onAccept would declare one in the namespace

namespace Morva::Networking {

class IoLoop;

// The request that asks an endpoint for a session.
class IncomingRequest {
 public:
  enum ClientAddress : int { kDirect = 1, kForwarded = 2 };

  const std::string& path() const { return m_path; }
  const std::string& query() const { return m_query; }
  // The decoded value of a query item; false when the query has none.
  bool getUrlParam(const char* name, std::string& value) const;
  // The text the refusal carries as its body.
  void setRefuseMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& refuseMessage() const { return m_refuse; }
  // kDirect: `address` is the peer. kForwarded: the request names the
  // client it came from (X-Forwarded-For, a numeric address), `address`,
  // and `via` is the peer.
  int getOriginatingClientIP(std::string& address, std::string& via) const;
  const HttpHead& head() const { return m_head; }

 private:
  friend class HttpServer;
  std::string m_path;
  std::string m_query;
  std::vector<std::pair<std::string, std::string>> m_params;
  std::string m_refuse;
  std::string m_peer;
  HttpHead m_head;
};

// A request that opens no session, read whole.
struct PlainRequest {
  HttpHead head;
  std::string path;
  std::string query;
  std::string peer;  // the numeric address of the connection's peer
  std::string body;  // the body as it came, chunks joined
};

struct PlainAnswer {
  int status = 200;
  std::string contentType;  // none when empty
  std::string body;
};

class PlainRequestHandler {
 public:
  virtual ~PlainRequestHandler() = default;
  // After the head, before any byte of the body: false answers `answer`
  // at once and reads nothing more.
  virtual bool acceptHead(const PlainRequest& request, PlainAnswer& answer) {
    (void)request;
    (void)answer;
    return true;
  }
  // The whole request, on the server's I/O thread.
  virtual void handle(const PlainRequest& request, PlainAnswer& answer) = 0;
};

// The answer of an accept callback: 0 accepts (filling `callbacks` and the
// session's user data), 200 refuses as busy, 403 refuses.
using AcceptCallback = int (*)(IncomingRequest& request, void* endpointUser, PumpCallbacks* callbacks,
                               void** sessionUser);

class ServerPumpEndpoint {
 public:
  ServerPumpEndpoint(std::string path, void* user, AcceptCallback accept)
      : m_path(std::move(path)), m_user(user), m_accept(accept) {}
  const std::string& path() const { return m_path; }

 private:
  friend class HttpServer;
  std::string m_path;
  void* m_user;
  AcceptCallback m_accept;
};

struct HttpServerSettings {
  struct ListenEntry {
    std::string address;  // a numeric IPv4 or IPv6 address; required
    uint16_t port = 0;    // 0: the system picks one (boundPort tells it)
  };
  std::vector<ListenEntry> listen;
  FrameLimits limits;
  size_t requestHeadLimit = 8192;
  // From the connection to the last byte of the request, body included.
  int requestTimeoutMs = 10000;
  // Requests other than a pump endpoint's GET; not owned. Without one they
  // are answered 405 or 404.
  PlainRequestHandler* plainHandler = nullptr;
  // The largest body a plain request may bring (413 past it).
  size_t requestBodyLimit = size_t(1) << 20;
  // Unfinished requests at once, of one peer address and of all.
  size_t connectionsPerPeer = 64;
  size_t connectionLimit = 1024;
  std::string threadName = "pump server";
};

class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The server owns the endpoint from here (also on failure); -801 when its
  // path is taken or does not start with '/'.
  bool addEndpoint(Err& error, ServerPumpEndpoint* endpoint);
  bool start(Err& error, const HttpServerSettings& settings);
  // The port of listen entry `index` (the system's pick for port 0).
  uint16_t boundPort(size_t index = 0) const;
  // Stops listening, ends every session (their closed and finished
  // callbacks run before it returns) and the server's I/O thread. Not
  // from a callback of the server's own sessions. `flags`: 0, the only mode.
  void stop(int flags = 0);
  void destroyAllEndpoints();
  bool isRunning() const { return m_loop != nullptr; }

 private:
  struct Pending;
  static void onAccept(evconnlistener*, int fd, struct sockaddr* address, int length, void* self);
  void handleRequest(Pending* pending);
  // A GET of a pump endpoint's path.
  bool isPumpRequest(const HttpHead& head);
  void startPlain(Pending* pending, HttpHead head);
  // Reads what came of a plain request's body; false while more is due.
  bool readBody(Pending* pending);
  void finishPlain(Pending* pending);
  void answerAndClose(Pending* pending, int status, const std::string& body,
                      const std::string& contentType = "text/plain; charset=utf-8");
  void dropPending(Pending* pending);
  // Makes way for a new connection of `peer`: the oldest unfinished request
  // of that peer (or of all) past the bounds is dropped.
  void boundConnections(const std::string& peer);

  std::mutex m_lock;
  std::vector<std::unique_ptr<ServerPumpEndpoint>> m_endpoints;
  std::shared_ptr<IoLoop> m_loop;
  std::vector<evconnlistener*> m_listeners;
  std::vector<uint16_t> m_ports;
  HttpServerSettings m_settings;
  std::set<Pending*> m_pending;       // I/O thread
  uint64_t m_accepted = 0;            // I/O thread
  std::set<PumpSession*> m_sessions;  // I/O thread
};

}  // namespace Morva::Networking
