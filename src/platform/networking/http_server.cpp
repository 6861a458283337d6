/*
 * Accepts connections on one event-loop thread, reads a request from each and either answers it
 * and closes, or hands the socket to a pump session. A connection starts as a Pending in onAccept;
 * its read callback feeds handleRequest until the head is whole, which then goes to an endpoint's
 * accept callback or through startPlain, readBody and finishPlain. Answers are queued by
 * answerAndClose, and the callbacks then write them out, shut and drain. The sets of pending
 * requests and sessions belong to the loop thread, which start and stop enter through runOnLoop;
 * m_lock guards the endpoint list.
 */
#include "platform/networking/http_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/networking/io_loop.h"
#include "platform/networking/library_start.h"

namespace Morva::Networking {

bool IncomingRequest::getUrlParam(const char* name, std::string& value) const {
  // The first item of that name wins when the query repeats it, and `value` keeps its old content
  // when there is none.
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
  // Text past 1023 characters is cut off, as vsnprintf keeps one byte for the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_refuse = text;
}

// Returns 0 and leaves both strings alone when there is no address at all. A forwarded text that
// is not numeric does not fail the call: it falls through to the peer.
int IncomingRequest::getOriginatingClientIP(std::string& address, std::string& via) const {
  if (const std::string* forwarded = m_head.header("x-forwarded-for")) {
    // The leftmost entry counts: "a, b" gives "a". Without a comma, find returns npos and the
    // whole value is taken.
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

// A connection that has not become a session yet: its request head (or a
// plain request's body) is being read, or its answer is being written.
struct HttpServer::Pending {
  HttpServer* server;
  // Freed by dropPending unless null; handleRequest sets it to null when a session takes the
  // connection over.
  bufferevent* connection;
  event* timer = nullptr;
  std::string peer;
  // Rises by one per accepted connection. The set of pending requests is ordered by pointer, so
  // age can only be told from this.
  uint64_t serial = 0;
  bool answering = false;
  // The answer is out and the sending side shut: what the client still
  // sends is read and dropped until it closes, so that closing with unread
  // bytes does not reset the connection under the answer.
  bool draining = false;
  // Where a plain request's body stands.
  enum class Body { kNone, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer };
  // Null while the head is being read; the read callback chooses between handleRequest and
  // readBody by it.
  std::unique_ptr<PlainRequest> plain;
  Body body = Body::kNone;
  // Bytes still due of the whole body (kLength) or of the current chunk (kChunkData).
  uint64_t remaining = 0;
  size_t trailerBytes = 0;
};

namespace {

// A status without a case here goes out with its own number but the phrase of 500, so a new status
// needs a new case.
const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Internal Server Error";
  }
}

// Runs `task` on the loop's thread and waits for it.
void runOnLoop(IoLoop& loop, const std::function<void()>& task) {
  // On the loop's own thread a posted task could not run before this function returned, so waiting
  // for it would block forever.
  if (loop.onLoopThread()) {
    task();
    return;
  }
  std::promise<void> done;
  // Capturing by reference holds because the wait below keeps this frame alive until the task has
  // run.
  loop.post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

const char* verdictText(HeadVerdict verdict) {
  switch (verdict) {
    case HeadVerdict::kTooManyFields: return "the request has too many header fields\n";
    case HeadVerdict::kNotImplemented: return "only the chunked transfer coding is read\n";
    case HeadVerdict::kVersionNotSupported: return "HTTP/1.1 is spoken here\n";
    default: return "no HTTP/1.1 request\n";
  }
}

// One CRLF-ended line of the input without its CRLF; false while none is
// whole.
bool takeLine(evbuffer* input, std::string& line) {
  size_t length = 0;
  // The strict search takes no lone LF for a line end. `length` receives the size of the CRLF,
  // which is drained apart from the text.
  const evbuffer_ptr at = evbuffer_search_eol(input, nullptr, &length, EVBUFFER_EOL_CRLF_STRICT);
  if (at.pos < 0) return false;
  line.assign(size_t(at.pos), '\0');
  evbuffer_remove(input, line.data(), size_t(at.pos));
  evbuffer_drain(input, length);
  return true;
}

bool hasControl(const std::string& text) {
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and count
  // as a control character.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// What a connection's output holds, written to its socket at once as far
// as the socket takes it. The buffer event keeps its output's start frozen
// while it is not writing itself.
void flushNow(bufferevent* connection) {
  evbuffer* out = bufferevent_get_output(connection);
  const evutil_socket_t fd = bufferevent_getfd(connection);
  if (fd < 0) return;
  evbuffer_unfreeze(out, 1);
  (void)evbuffer_write(out, fd);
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
  // The loop thread uses bare endpoint pointers while it serves a request, so it must end before
  // the endpoints are freed.
  stop(0);
  destroyAllEndpoints();
}

bool HttpServer::addEndpoint(Err& error, ServerPumpEndpoint* endpoint) {
  // Taken over before the first check, so that a refused endpoint is freed on the way out and the
  // caller's pointer is dead after a failure.
  std::unique_ptr<ServerPumpEndpoint> owned(endpoint);
  if (!endpoint || endpoint->path().empty() || endpoint->path()[0] != '/' || !endpoint->m_accept)
    return MORVA_ERR(error, Err::kInvalidArgument, "endpoint without a path or an accept callback");
  // The lock spans search and insertion, so two threads cannot both add the same path.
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
  // All addresses are parsed before a loop exists, so a bad entry returns with nothing to undo.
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
  std::shared_ptr<IoLoop> loop = IoLoop::create(error, settings.threadName);
  if (!loop) return false;
  // Stored before any listener exists, because onAccept and the request code read their limits
  // from here. The plain handler is kept as a bare pointer and must outlive the running server.
  m_settings = settings;
  m_loop = loop;
  bool ok = true;
  // The listeners are made on the loop's thread, so no connection is accepted until all of them
  // and their ports are in place, or all are gone again.
  runOnLoop(*loop, [&] {
    for (size_t i = 0; i < addresses.size() && ok; ++i) {
      const auto* address = reinterpret_cast<const sockaddr*>(&addresses[i]);
      const int length = address->sa_family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6));
      evconnlistener* listener = evconnlistener_new_bind(loop->base(), &HttpServer::onAccept, this,
                                                         LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC,
                                                         128, address, length);
      if (!listener) {
        // Read at once, before another call can overwrite the error code.
        const int system = EVUTIL_SOCKET_ERROR();
        MORVA_ERR(error, Err::kSystem, "cannot listen on %s port %u: %s", settings.listen[i].address.c_str(),
                  unsigned(settings.listen[i].port), evutil_socket_error_to_string(system));
        ok = false;
        break;
      }
      sockaddr_storage bound{};
      socklen_t boundLength = sizeof bound;
      // Asks the socket for its real port, since the system picks one for port 0 only when
      // binding.
      getsockname(evconnlistener_get_fd(listener), reinterpret_cast<sockaddr*>(&bound), &boundLength);
      const uint16_t port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
      m_listeners.push_back(listener);
      m_ports.push_back(port);
    }
    // One failed entry undoes the earlier ones: if the second of three fails, the first is closed
    // and the third is not tried.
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
  // A second stop, or one without a start, does nothing; the destructor relies on this.
  if (!m_loop) return;
  runOnLoop(*m_loop, [this] {
    for (evconnlistener* listener : m_listeners) evconnlistener_free(listener);
    m_listeners.clear();
    // Walks a copy because dropPending erases from m_pending. The sessions below are copied for
    // the same reason: m_onFinished erases them from their set.
    for (Pending* pending : std::set<Pending*>(m_pending)) {
      // An answer already made still leaves, as far as the socket takes it.
      if (pending->answering && pending->connection)
        flushNow(pending->connection);
      dropPending(pending);
    }
    for (PumpSession* session : std::set<PumpSession*>(m_sessions))
      session->close(Err::Make(Err::kSessionClosed, __FILE__, __LINE__, "the server stopped"), nullptr);
  });
  m_loop->stop();
  m_loop.reset();
  // The endpoints are kept, so a later start serves the same paths.
  m_ports.clear();
}

// Deletes the record, so a caller must not touch `pending` afterwards. The timer and, if still
// held, the connection go first, as their callbacks carry this pointer.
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
    // No buffer event took the descriptor over, so it is closed by hand; otherwise
    // BEV_OPT_CLOSE_ON_FREE sees to it.
    evutil_closesocket(fd);
    return;
  }
  const std::string peer = addressText(address);
  // Called before the new record joins m_pending, so the newcomer cannot be the one dropped.
  server->boundConnections(peer);
  auto* pending = new Pending{server, bev, nullptr, peer};
  pending->serial = ++server->m_accepted;
  server->m_pending.insert(pending);
  bufferevent_setcb(
      bev,
      [](bufferevent* b, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        if (p->draining) {
          evbuffer* input = bufferevent_get_input(b);
          evbuffer_drain(input, evbuffer_get_length(input));
          return;
        }
        if (p->answering) return;
        // Runs on each arrival until the head is whole. It may delete `p`, so nothing may use `p`
        // after it.
        if (!p->plain) return p->server->handleRequest(p);
        // False also covers a refused body, for which readBody has already queued the answer.
        if (p->server->readBody(p)) p->server->finishPlain(p);
      },
      [](bufferevent* b, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        // This callback also runs once an interim 100 Continue has left, when there is no answer
        // yet; that must not start the shutdown.
        if (!p->answering || p->draining || evbuffer_get_length(bufferevent_get_output(b)) != 0) return;
        p->draining = true;
        ::shutdown(bufferevent_getfd(b), SHUT_WR);
        // Input that came before the shutdown is dropped, and reading, which answerAndClose turned
        // off, is turned on again so that the client's close is noticed.
        evbuffer* input = bufferevent_get_input(b);
        evbuffer_drain(input, evbuffer_get_length(input));
        bufferevent_disable(b, EV_WRITE);
        bufferevent_enable(b, EV_READ);
      },
      [](bufferevent*, short what, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        // A client that shut its side after its request still gets the answer.
        if (!(what & (BEV_EVENT_EOF | BEV_EVENT_ERROR))) return;
        // An error ends the record in any state; an end of input ends it only before an answer
        // exists or once the answer is out.
        if ((what & BEV_EVENT_ERROR) || !p->answering || p->draining) p->server->dropPending(p);
      },
      pending);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
  pending->timer = evtimer_new(
      bufferevent_get_base(bev),
      [](int, short, void* arg) {
        auto* p = static_cast<Pending*>(arg);
        // One timer serves both phases: a late request gets 408, a connection still open long
        // after its answer is cut off.
        if (p->answering)
          p->server->dropPending(p);
        else
          p->server->answerAndClose(p, 408, "the request did not arrive in time\n");
      },
      pending);
  const int ms = server->m_settings.requestTimeoutMs;
  // Whole seconds, with the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  const timeval timeout{ms / 1000, (ms % 1000) * 1000};
  evtimer_add(pending->timer, &timeout);
}

// Drops at most one record per call. With 64 allowed and 64 unfinished of this peer, its oldest
// goes and the newcomer is again the 64th.
void HttpServer::boundConnections(const std::string& peer) {
  size_t ofPeer = 0, unfinished = 0;
  Pending* oldestOfPeer = nullptr;
  Pending* oldest = nullptr;
  for (Pending* p : m_pending) {
    // Requests being answered do not count; their timer ends them.
    if (p->answering) continue;
    ++unfinished;
    if (!oldest || p->serial < oldest->serial) oldest = p;
    if (p->peer != peer) continue;
    ++ofPeer;
    if (!oldestOfPeer || p->serial < oldestOfPeer->serial) oldestOfPeer = p;
  }
  // The peer's own bound comes first, so a crowded peer loses its own connection and not
  // another's. The drop waits until the walk is over, as it erases from the set being walked.
  if (oldestOfPeer && ofPeer >= m_settings.connectionsPerPeer)
    dropPending(oldestOfPeer);
  else if (oldest && unfinished >= m_settings.connectionLimit)
    dropPending(oldest);
}

void HttpServer::answerAndClose(Pending* pending, int status, const std::string& body,
                                const std::string& contentType) {
  pending->answering = true;
  // Frees the request, so references into it, such as the one readBody holds, are dead after this
  // call and the caller must return.
  pending->plain.reset();
  bufferevent_disable(pending->connection, EV_READ);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  evbuffer* out = bufferevent_get_output(pending->connection);
  // Head and body are only queued here; the write callback begins the closing once they have left.
  evbuffer_add(out, head.data(), head.size());
  evbuffer_add(out, body.data(), body.size());
  // A client that does not read its answer has the same time for it.
  const int ms = m_settings.requestTimeoutMs;
  const timeval timeout{ms / 1000, (ms % 1000) * 1000};
  if (pending->timer) evtimer_add(pending->timer, &timeout);
}

// Resumes where the last arrival stopped, since the state lives in the record, and loops until the
// input runs short or the body ends. A chunked body cycles through kChunkSize, kChunkData and
// kChunkEnd; a zero size then leads to kTrailer and kNone.
bool HttpServer::readBody(Pending* pending) {
  using Body = Pending::Body;
  evbuffer* input = bufferevent_get_input(pending->connection);
  PlainRequest& request = *pending->plain;
  const size_t limit = m_settings.requestBodyLimit;
  std::string line;
  for (;;) {
    switch (pending->body) {
      case Body::kNone:
        return true;
      case Body::kLength:
      case Body::kChunkData: {
        // Takes no more than is due: with 10 bytes waiting and 4 remaining, 6 stay in the input
        // for the next state.
        const size_t n = size_t(std::min<uint64_t>(evbuffer_get_length(input), pending->remaining));
        if (n > 0) {
          const size_t at = request.body.size();
          request.body.resize(at + n);
          evbuffer_remove(input, request.body.data() + at, n);
          pending->remaining -= n;
        }
        if (pending->remaining > 0) return false;
        pending->body = pending->body == Body::kLength ? Body::kNone : Body::kChunkEnd;
        break;
      }
      case Body::kChunkEnd: {
        // Waits for both bytes, so a CRLF split over two arrivals is not judged by its first half.
        if (evbuffer_get_length(input) < 2) return false;
        char end[2];
        evbuffer_remove(input, end, 2);
        if (end[0] != '\r' || end[1] != '\n') {
          answerAndClose(pending, 400, "a chunk does not end in CRLF\n");
          return false;
        }
        pending->body = Body::kChunkSize;
        break;
      }
      case Body::kChunkSize: {
        if (!takeLine(input, line)) {
          // A line that never ends would otherwise keep growing the buffer.
          if (evbuffer_get_length(input) > 4096) answerAndClose(pending, 400, "a chunk size line is too long\n");
          return false;
        }
        // chunk-size [ chunk-ext ]: hex digits, then nothing or ";" or blanks.
        size_t digits = 0;
        uint64_t size = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
          const char c = line[digits];
          // Setting bit 0x20 folds upper case to lower: "1A" gives 1 * 16 + 10 = 26.
          size = size * 16 + uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
          // At most 15 digits pass, which keeps the size below 2^60 and its sum with the body's
          // length from wrapping. A 16th still fits 64 bits and is read only to be refused.
          if (++digits > 15) break;
        }
        const bool extOk = digits == line.size() || line[digits] == ';' || line[digits] == ' ' || line[digits] == '\t';
        if (digits == 0 || digits > 15 || !extOk || hasControl(line)) {
          answerAndClose(pending, 400, "a chunk size is no hex number\n");
          return false;
        }
        // The limit is tested on the announced size, before any of the chunk is taken: with a
        // limit of 100 and 90 bytes read, a chunk of 11 is refused at once.
        if (size == 0) {
          pending->body = Body::kTrailer;
        } else if (request.body.size() + size > limit) {
          answerAndClose(pending, 413, "the body is too large\n");
          return false;
        } else {
          pending->remaining = size;
          pending->body = Body::kChunkData;
        }
        break;
      }
      case Body::kTrailer: {
        if (!takeLine(input, line)) {
          // Counts the unfinished line too, which takeLine left in the input.
          if (pending->trailerBytes + evbuffer_get_length(input) > m_settings.requestHeadLimit)
            answerAndClose(pending, 431, "the trailer is too long\n");
          return false;
        }
        if (line.empty()) {
          pending->body = Body::kNone;
          break;
        }
        pending->trailerBytes += line.size() + 2;
        // Trailer fields are checked for their form and then dropped; they do not join the
        // request's headers.
        const size_t colon = line.find(':');
        bool token = colon != std::string::npos && colon > 0;
        for (size_t i = 0; token && i < colon; ++i) token = isTokenChar(static_cast<unsigned char>(line[i]));
        if (!token || hasControl(line)) {
          answerAndClose(pending, 400, "a trailer field is broken\n");
          return false;
        }
        if (pending->trailerBytes > m_settings.requestHeadLimit) {
          answerAndClose(pending, 431, "the trailer is too long\n");
          return false;
        }
        break;
      }
    }
  }
}

void HttpServer::finishPlain(Pending* pending) {
  PlainAnswer answer;
  // Runs on the loop's thread, so the server's other connections wait while the handler works.
  m_settings.plainHandler->handle(*pending->plain, answer);
  answerAndClose(pending, answer.status, answer.body, answer.contentType);
}

bool HttpServer::isPumpRequest(const HttpHead& head) {
  if (head.method != "GET") return false;
  // The query is cut off before the comparison: "/a?x=1" matches the endpoint "/a".
  const std::string path = head.target.substr(0, head.target.find('?'));
  std::lock_guard guard(m_lock);
  for (const auto& e : m_endpoints)
    if (e->path() == path) return true;
  return false;
}

void HttpServer::startPlain(Pending* pending, HttpHead head) {
  auto request = std::make_unique<PlainRequest>();
  const size_t question = head.target.find('?');
  request->path = head.target.substr(0, question);
  request->query = question == std::string::npos ? std::string() : head.target.substr(question + 1);
  request->peer = pending->peer;
  request->head = std::move(head);
  PlainAnswer answer;
  // Asked before the size and Expect checks, so the handler's refusal takes precedence and no 100
  // Continue invites a body it does not want.
  if (!m_settings.plainHandler->acceptHead(*request, answer)) {
    answerAndClose(pending, answer.status, answer.body, answer.contentType);
    return;
  }
  const HttpHead& h = request->head;
  const bool hasBody = h.chunked || h.contentLength > 0;
  // A chunked body has no length to test yet; readBody tests it chunk by chunk.
  if (!h.chunked && h.contentLength > m_settings.requestBodyLimit) {
    answerAndClose(pending, 413, "the body is too large\n");
    return;
  }
  if (hasBody) {
    // A client may hold its body back until the interim answer arrives, and without it could wait
    // until the deadline. An HTTP/1.0 request with this field is refused.
    if (const std::string* expect = h.header("expect")) {
      if (h.headerCount("expect") != 1 || h.minorVersion == 0 || strcasecmp(expect->c_str(), "100-continue") != 0) {
        answerAndClose(pending, 417, "only 100-continue is expected\n");
        return;
      }
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      evbuffer_add(bufferevent_get_output(pending->connection), kContinue, sizeof kContinue - 1);
    }
  }
  pending->body = h.chunked ? Pending::Body::kChunkSize : hasBody ? Pending::Body::kLength : Pending::Body::kNone;
  pending->remaining = h.chunked ? 0 : h.contentLength;
  pending->plain = std::move(request);
  // Body bytes that came along with the head may raise no further read event, so they are read
  // now. A request without a body finishes here too, as readBody returns true for kNone.
  if (readBody(pending)) finishPlain(pending);
}

void HttpServer::handleRequest(Pending* pending) {
  evbuffer* input = bufferevent_get_input(pending->connection);
  const evbuffer_ptr end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
  // Nothing is removed until the head is whole, so the next arrival searches the same bytes again
  // from the start.
  if (end.pos < 0) {
    if (evbuffer_get_length(input) > m_settings.requestHeadLimit)
      answerAndClose(pending, 431, "the request head is too long\n");
    return;
  }
  // The closing CRLF CRLF belongs to the head, as readRequestHead expects it. What follows stays
  // in the input as body or as the session's first bytes.
  const size_t length = size_t(end.pos) + 4;
  // A head can arrive whole and too long in one go, which the check above does not see.
  if (length > m_settings.requestHeadLimit) {
    answerAndClose(pending, 431, "the request head is too long\n");
    return;
  }
  std::string text(length, '\0');
  evbuffer_remove(input, text.data(), length);
  IncomingRequest request;
  const HeadVerdict verdict = readRequestHead(text, request.m_head);
  if (verdict != HeadVerdict::kOk) {
    answerAndClose(pending, int(verdict), verdictText(verdict));
    return;
  }
  if (m_settings.plainHandler && !isPumpRequest(request.m_head)) {
    startPlain(pending, std::move(request.m_head));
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
  // A request without this header passes; only a differing value is refused.
  if (const std::string* version = request.m_head.header("pump-version"); version && *version != "4") {
    answerAndClose(pending, 400, "pump version 4 is spoken here\n");
    return;
  }
  ServerPumpEndpoint* endpoint = nullptr;
  {
    // Only the search is locked. The accept callback runs without the lock, so it may call
    // addEndpoint, which takes it.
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
  // Any nonzero answer refuses, and one other than 200 is sent as 403.
  if (answer != 0) {
    answerAndClose(pending, answer == 200 ? 200 : 403, request.refuseMessage());
    return;
  }
  // Another size means the endpoint filled in a record of a different layout, whose fields cannot
  // be read as this one's.
  if (callbacks.structSize != sizeof(PumpCallbacks)) {
    logMessage(8, "pump server: the endpoint %s gave a callbacks record of size %u", request.m_path.c_str(),
               callbacks.structSize);
    answerAndClose(pending, 500, "the endpoint cannot take the session\n");
    return;
  }
  bufferevent* connection = pending->connection;
  const std::string peer = pending->peer;
  // Set to null so that dropPending frees the timer and the record but leaves the socket open.
  // `input` stays valid, as it belongs to the connection.
  pending->connection = nullptr;
  dropPending(pending);

  auto* session = new PumpSession(true, callbacks, sessionUser, m_loop);
  session->m_info.tls = 0;
  session->m_info.limits = m_settings.limits;
  session->m_info.path = request.m_path;
  session->m_info.host = peer;
  session->m_onFinished = [this](PumpSession* s) { m_sessions.erase(s); };
  m_sessions.insert(session);
  static const char kSwitch[] =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: morva-pump\r\nConnection: Upgrade\r\nPump-Version: 4\r\n\r\n";
  // Queued before attach, so that the 101 goes out ahead of anything the session writes.
  evbuffer_add(bufferevent_get_output(connection), kSwitch, sizeof kSwitch - 1);
  Buffer rest;
  evbuffer_add_buffer(rest.raw(), input);
  session->attach(connection, rest);
  if (callbacks.incomingReady) callbacks.incomingReady(sessionUser, session);
  // Bytes taken over from the request's input may raise no read event of their own, so they are
  // handled by hand, after incomingReady has introduced the session and unless it finished
  // meanwhile.
  if (!session->m_finished && session->hasPendingInput()) session->onRead();
}

}  // namespace Morva::Networking
