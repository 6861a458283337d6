#include "platform/networking/http_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/networking/io_loop.h"
#include "platform/networking/library_start.h"

namespace Morva::Networking {

bool IncomingRequest::getUrlParam(const char* name, std::string& value) const {
  for (const auto& [key, item] : m_params) {
    if (key == name) {
      value = item;
      return true;
    }
  }
  return false;
}

void IncomingRequest::setRefuseMessage(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_refuse = text;
}

int IncomingRequest::getOriginatingClientIP(std::string& address, std::string& via) const {
  if (const std::string* forwarded = m_head.header("x-forwarded-for")) {
    std::string first = forwarded->substr(0, forwarded->find(','));
    while (!first.empty() && first.back() == ' ') first.pop_back();
    while (!first.empty() && first.front() == ' ') first.erase(0, 1);
    // Only a numeric address is taken: the text reaches logs.
    in6_addr parsed{};
    if (inet_pton(AF_INET, first.c_str(), &parsed) == 1 || inet_pton(AF_INET6, first.c_str(), &parsed) == 1) {
      address = first;
      via = m_peer;
      return kForwarded;
    }
  }
  if (m_peer.empty()) return 0;
  address = m_peer;
  via.clear();
  return kDirect;
}

// A connection that has not become a session yet: its request head is
// being read, or its refusal is being written.
struct HttpServer::Pending {
  HttpServer* server;
  bufferevent* connection;
  event* timer = nullptr;
  std::string peer;
  bool answering = false;
};

namespace {

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// Runs `task` on the loop's thread and waits for it.
void runOnLoop(IoLoop& loop, const std::function<void()>& task) {
  if (loop.onLoopThread()) {
    task();
    return;
  }
  std::promise<void> done;
  loop.post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    evutil_inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    evutil_inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

HttpServer::~HttpServer() {
  stop(0);
  destroyAllEndpoints();
}

bool HttpServer::addEndpoint(Err& error, ServerPumpEndpoint* endpoint) {
  std::unique_ptr<ServerPumpEndpoint> owned(endpoint);
  if (!endpoint || endpoint->path().empty() || endpoint->path()[0] != '/' || !endpoint->m_accept)
    return MORVA_ERR(error, Err::kInvalidArgument, "endpoint without a path or an accept callback");
  std::lock_guard guard(m_lock);
  for (const auto& e : m_endpoints)
    if (e->path() == endpoint->path())
      return MORVA_ERR(error, Err::kInvalidArgument, "endpoint %s exists", endpoint->path().c_str());
  m_endpoints.push_back(std::move(owned));
  return true;
}

void HttpServer::destroyAllEndpoints() {
  std::lock_guard guard(m_lock);
  m_endpoints.clear();
}

uint16_t HttpServer::boundPort(size_t index) const { return index < m_ports.size() ? m_ports[index] : 0; }

bool HttpServer::start(Err& error, const HttpServerSettings& settings) {
  if (m_loop) return MORVA_ERR(error, Err::kInvalidArgument, "server already running");
  if (settings.listen.empty()) return MORVA_ERR(error, Err::kInvalidArgument, "server without a listen entry");
  std::vector<sockaddr_storage> addresses;
  for (const auto& entry : settings.listen) {
    sockaddr_storage storage{};
    if (inet_pton(AF_INET, entry.address.c_str(), &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_port = htons(entry.port);
    } else if (inet_pton(AF_INET6, entry.address.c_str(), &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr) ==
               1) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(entry.port);
    } else {
      return MORVA_ERR(error, Err::kInvalidArgument, "listen address \"%s\" is no numeric address",
                       entry.address.c_str());
    }
    addresses.push_back(storage);
  }
  std::shared_ptr<IoLoop> loop = IoLoop::create(error, "pump server");
  if (!loop) return false;
  m_settings = settings;
  m_loop = loop;
  bool ok = true;
  runOnLoop(*loop, [&] {
    for (size_t i = 0; i < addresses.size() && ok; ++i) {
      const auto* address = reinterpret_cast<const sockaddr*>(&addresses[i]);
      const int length = address->sa_family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6));
      evconnlistener* listener = evconnlistener_new_bind(loop->base(), &HttpServer::onAccept, this,
                                                         LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC,
                                                         64, address, length);
      if (!listener) {
        const int system = EVUTIL_SOCKET_ERROR();
        MORVA_ERR(error, Err::kSystem, "cannot listen on %s port %u: %s", settings.listen[i].address.c_str(),
                  unsigned(settings.listen[i].port), evutil_socket_error_to_string(system));
        ok = false;
        break;
      }
      sockaddr_storage bound{};
      socklen_t boundLength = sizeof bound;
      getsockname(evconnlistener_get_fd(listener), reinterpret_cast<sockaddr*>(&bound), &boundLength);
      const uint16_t port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
      m_listeners.push_back(listener);
      m_ports.push_back(port);
    }
    if (!ok) {
      for (evconnlistener* listener : m_listeners) evconnlistener_free(listener);
      m_listeners.clear();
      m_ports.clear();
    }
  });
  if (!ok) {
    m_loop.reset();
    loop->stop();
    return false;
  }
  return true;
}

void HttpServer::stop(int flags) {
  (void)flags;
  if (!m_loop) return;
  runOnLoop(*m_loop, [this] {
    for (evconnlistener* listener : m_listeners) evconnlistener_free(listener);
    m_listeners.clear();
    for (Pending* pending : std::set<Pending*>(m_pending)) dropPending(pending);
    for (PumpSession* session : std::set<PumpSession*>(m_sessions))
      session->close(Err::Make(Err::kSessionClosed, __FILE__, __LINE__, "the server stopped"), nullptr);
  });
  m_loop->stop();
  m_loop.reset();
  m_ports.clear();
}

void HttpServer::dropPending(Pending* pending) {
  if (pending->timer) event_free(pending->timer);
  if (pending->connection) freeConnectionNow(pending->connection);
  m_pending.erase(pending);
  delete pending;
}

void HttpServer::onAccept(evconnlistener* listener, int fd, struct sockaddr* address, int, void* self) {
  auto* server = static_cast<HttpServer*>(self);
  bufferevent* bev = bufferevent_socket_new(evconnlistener_get_base(listener), fd, BEV_OPT_CLOSE_ON_FREE);
  if (!bev) {
    evutil_closesocket(fd);
    return;
  }
  auto* pending = new Pending{server, bev, nullptr, addressText(address)};
  server->m_pending.insert(pending);
  bufferevent_setcb(
      bev,
      [](bufferevent*, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        if (!p->answering) p->server->handleRequest(p);
      },
      [](bufferevent* b, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        if (p->answering && evbuffer_get_length(bufferevent_get_output(b)) == 0) p->server->dropPending(p);
      },
      [](bufferevent*, short what, void* arg) {
        if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
          auto* p = static_cast<Pending*>(arg);
          p->server->dropPending(p);
        }
      },
      pending);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
  pending->timer = evtimer_new(
      bufferevent_get_base(bev),
      [](int, short, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        if (p->answering)
          p->server->dropPending(p);
        else
          p->server->answerAndClose(p, 408, "the request did not arrive in time\n");
      },
      pending);
  const int ms = server->m_settings.requestTimeoutMs;
  const timeval timeout{ms / 1000, (ms % 1000) * 1000};
  evtimer_add(pending->timer, &timeout);
}

void HttpServer::answerAndClose(Pending* pending, int status, const std::string& body) {
  pending->answering = true;
  bufferevent_disable(pending->connection, EV_READ);
  char head[256];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                "Connection: close\r\n\r\n",
                status, reasonOf(status), body.size());
  evbuffer* out = bufferevent_get_output(pending->connection);
  evbuffer_add(out, head, std::strlen(head));
  evbuffer_add(out, body.data(), body.size());
}

void HttpServer::handleRequest(Pending* pending) {
  evbuffer* input = bufferevent_get_input(pending->connection);
  const evbuffer_ptr end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
  if (end.pos < 0) {
    if (evbuffer_get_length(input) > m_settings.requestHeadLimit)
      answerAndClose(pending, 431, "the request head is too long\n");
    return;
  }
  const size_t length = size_t(end.pos) + 4;
  if (length > m_settings.requestHeadLimit) {
    answerAndClose(pending, 431, "the request head is too long\n");
    return;
  }
  std::string text(length, '\0');
  evbuffer_remove(input, text.data(), length);
  IncomingRequest request;
  if (!parseRequestHead(text, request.m_head)) {
    answerAndClose(pending, 400, "no HTTP/1.1 request\n");
    return;
  }
  if (request.m_head.method != "GET") {
    answerAndClose(pending, 405, "a pump session opens with GET\n");
    return;
  }
  const std::string& target = request.m_head.target;
  const size_t question = target.find('?');
  request.m_path = target.substr(0, question);
  request.m_query = question == std::string::npos ? std::string() : target.substr(question + 1);
  request.m_params = parseQuery(request.m_query);
  request.m_peer = pending->peer;
  if (const std::string* version = request.m_head.header("pump-version"); version && *version != "4") {
    answerAndClose(pending, 400, "pump version 4 is spoken here\n");
    return;
  }
  ServerPumpEndpoint* endpoint = nullptr;
  {
    std::lock_guard guard(m_lock);
    for (const auto& e : m_endpoints)
      if (e->path() == request.m_path) endpoint = e.get();
  }
  if (!endpoint) {
    answerAndClose(pending, 404, "no such endpoint\n");
    return;
  }
  PumpCallbacks callbacks;
  void* sessionUser = nullptr;
  const int answer = endpoint->m_accept(request, endpoint->m_user, &callbacks, &sessionUser);
  if (answer != 0) {
    answerAndClose(pending, answer == 200 ? 200 : 403, request.refuseMessage());
    return;
  }
  if (callbacks.structSize != sizeof(PumpCallbacks)) {
    logMessage(8, "pump server: the endpoint %s gave a callbacks record of size %u", request.m_path.c_str(),
               callbacks.structSize);
    answerAndClose(pending, 500, "the endpoint cannot take the session\n");
    return;
  }
  bufferevent* connection = pending->connection;
  pending->connection = nullptr;
  dropPending(pending);

  auto* session = new PumpSession(true, callbacks, sessionUser, m_loop);
  session->m_info.tls = 0;
  session->m_info.limits = m_settings.limits;
  session->m_info.path = request.m_path;
  session->m_onFinished = [this](PumpSession* s) { m_sessions.erase(s); };
  m_sessions.insert(session);
  static const char kSwitch[] =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: morva-pump\r\nConnection: Upgrade\r\nPump-Version: 4\r\n\r\n";
  evbuffer_add(bufferevent_get_output(connection), kSwitch, sizeof kSwitch - 1);
  Buffer rest;
  evbuffer_add_buffer(rest.raw(), input);
  session->attach(connection, rest);
  if (callbacks.incomingReady) callbacks.incomingReady(sessionUser, session);
  if (!session->m_finished && session->hasPendingInput()) session->onRead();
}

}  // namespace Morva::Networking
