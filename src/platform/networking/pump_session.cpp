/*
 * Carries framed messages over one connection, as client or as server. A client session connects
 * on the I/O thread, sends an HTTP upgrade request and opens when the answer is 101; a server
 * session is attached to an existing connection. Arriving bytes pass through a frame reader into
 * Inbound, which builds each message and puts it into the inbox for receive. The send method
 * encodes a message into segments, which the I/O thread, or the sender itself on a plain socket,
 * writes in order. Each way a session ends leads through close.
 */
#include "platform/networking/pump_session.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/util.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/networking/asset_file.h"
#include "platform/networking/io_loop.h"
#include "platform/networking/library_start.h"
#include "platform/networking/message.h"
#include "platform/networking/ssl_configuration.h"

namespace Morva::Networking {

// Client answers longer than this are no pump server's.
constexpr size_t kResponseHeadLimit = 16384;
constexpr size_t kRefusalBodyLimit = 65536;

// One piece of queued output: either bytes in memory, with fd at -1, or an open file with
// remaining bytes still to read. The segment owns its descriptor, so dropping it, sent or not,
// closes the file.
struct PumpSession::OutSegment {
  Buffer bytes;
  int fd = -1;
  uint64_t remaining = 0;
  std::string name;
  ~OutSegment() {
    if (fd >= 0) ::close(fd);
  }
};

// The reading side of an open session: the frame reader and what the
// frame being read has built so far.
struct PumpSession::Inbound : FrameSink {
  explicit Inbound(PumpSession& s) : session(s), reader(s.m_info.limits) {}
  ~Inbound() override { dropFrame(); }

  PumpSession& session;
  FrameReader reader;
  Buffer pending;
  // Client sessions before the upgrade: the response head and body.
  HttpHead response;
  bool haveHead = false;
  size_t bodyLength = 0;

  Message* message = nullptr;
  bool dropping = false;  // the factory knew no such message: read and drop
  uint64_t descriptor = 0;
  AttachmentHeader attachment;
  Buffer memory;
  AssetFile* file = nullptr;
  // True while the file still takes data. If the frame ends early in this state, dropFile abandons
  // the file and brokeOffFile reports it.
  bool writing = false;
  std::string fileName;

  void dropFile() {
    if (file) {
      if (writing) file->abandon();
      file->addRefCount(-1);
    }
    file = nullptr;
    writing = false;
  }
  void dropFrame() {
    dropFile();
    if (message) message->release();
    message = nullptr;
    memory.clear();
  }
  // Set when the connection ends in the middle of a file.
  bool brokeOffFile(Err& error) {
    if (!file || !writing) return false;
    MORVA_ERR(error, Err::kFile, "file attachment \"%s\" broke off after %llu of %llu bytes", fileName.c_str(),
              (unsigned long long)file->bytesWritten(), (unsigned long long)attachment.dataLength);
    return true;
  }

  // When the factory is not set or knows no such type, the frame is still read to its end with
  // dropping set, so that the reader keeps its place in the stream for the next frame.
  bool onFrameBegin(Err&, const FrameHeader& header) override {
    dropFrame();
    // Conversation 5 becomes the valid bit with 5 in the low half, while 0 stays 0; receive uses
    // the bit to tell messages outside any conversation apart.
    descriptor = header.conversation ? (kConversationValid | header.conversation) : 0;
    message = session.m_callbacks.createMessage ? session.m_callbacks.createMessage(session.m_user, header.typeId)
                                                : nullptr;
    dropping = message == nullptr;
    if (dropping)
      logMessage(4, "pump session with %s: a message of unknown type %u is dropped", session.peerName().c_str(),
                 header.typeId);
    return true;
  }
  bool onPayload(Err& error, Buffer& payload) override {
    if (dropping) return true;
    int failed = 0;
    if (!message->deserializePayload(error, failed, payload) || failed) {
      if (error.ok()) MORVA_ERR(error, Err::kWireParse, "message %u: the payload does not parse", message->typeId());
      return false;
    }
    return true;
  }
  // Asks the session's user where a file attachment should go. The callback puts a file into the
  // notice together with one reference, which the session gives back in onAttachmentEnd or
  // dropFile. Without a file the data is ignored and the message arrives without this attachment.
  bool onAttachmentBegin(Err& error, const AttachmentHeader& a, Buffer& headerBytes) override {
    attachment = a;
    memory.clear();
    if (a.kind == kMemoryAttachment || dropping) return true;
    FileAttachmentNotice notice;
    notice.typeId = message->typeId();
    notice.message = message;
    notice.attachmentId = a.id;
    notice.name = &headerBytes;
    notice.mode = a.mode;
    notice.modifiedTimeNs = a.modifiedTimeNs;
    notice.sizeBytes = a.dataLength;
    const size_t n = headerBytes.getLength();
    fileName.assign(n ? reinterpret_cast<const char*>(headerBytes.pullup()) : "", n);
    fileName = fileName.c_str();  // up to the terminating zero
    if (session.m_callbacks.fileAttachment) session.m_callbacks.fileAttachment(session.m_user, &session, notice);
    file = notice.file;
    writing = file && file->isWriting();
    // An empty file is committed here, and onAttachmentEnd commits only those with a length above
    // 0, so no file is committed twice.
    if (writing && a.dataLength == 0 && !file->commit(error)) return false;
    return true;
  }
  bool onAttachmentData(Err& error, Buffer& chunk) override {
    if (dropping) return true;
    if (attachment.kind == kMemoryAttachment) return memory.addBuffer(chunk);
    if (!writing) return true;
    // Write the chunk's blocks as they lie.
    evbuffer_iovec vecs[16];
    // evbuffer_peek returns the number of blocks the whole chunk needs, which can be more than the
    // array holds. A chunk of 20 blocks is written in two passes, 16 and then 4, and each pass
    // drains just what it wrote.
    while (!chunk.isEmpty()) {
      const int count = evbuffer_peek(chunk.raw(), -1, nullptr, vecs, 16);
      const int used = count < 16 ? count : 16;
      size_t taken = 0;
      for (int i = 0; i < used; ++i) taken += vecs[i].iov_len;
      if (!file->write(error, vecs, used)) return false;
      chunk.drain(taken);
    }
    return true;
  }
  bool onAttachmentEnd(Err& error) override {
    if (dropping) return true;
    if (attachment.kind == kMemoryAttachment) {
      // An id used twice is refused, so the first attachment stays; the second one's bytes are
      // cleared when the next attachment or frame begins.
      message->addMemAttachment(attachment.id, memory);
      return true;
    }
    if (!file) return true;
    if (writing && attachment.dataLength > 0 && !file->commit(error)) {
      dropFile();
      return false;
    }
    writing = false;
    Buffer header;
    header.addData(fileName.c_str(), fileName.size() + 1);
    // The message takes its own reference before the session's is dropped, so the count never
    // falls to zero in between. If the message refuses the attachment, the decrement lets go of
    // the file instead.
    message->addFileAttachment(attachment.id, file, attachment.mode, &header);
    file->addRefCount(-1);  // the message holds its own reference now
    file = nullptr;
    return true;
  }
  bool onFrameEnd(Err&) override {
    if (dropping) return true;
    Message* done = message;
    // Cleared before the message is queued: from then on a receiver may own it, and dropFrame must
    // not release it again.
    message = nullptr;
    done->conversationDescriptor = descriptor;
    {
      std::lock_guard guard(session.m_inLock);
      session.m_inbox.push_back(done);
    }
    if (session.m_callbacks.messageArrived)
      session.m_callbacks.messageArrived(session.m_user, &session, MessageNotice{descriptor, done->typeId()});
    return true;
  }
};

struct PumpSessionIo {
  static void onRead(bufferevent*, void* self) { static_cast<PumpSession*>(self)->onRead(); }
  static void onWrite(bufferevent*, void* self) { static_cast<PumpSession*>(self)->pumpOutput(); }
  static void onEvent(bufferevent* bev, short what, void* self);
  static void onTimer(int, short, void* self);
};

PumpSession::PumpSession(bool serverSide, const PumpCallbacks& callbacks, void* user, std::shared_ptr<IoLoop> loop)
    : m_serverSide(serverSide), m_callbacks(callbacks), m_user(user), m_loop(std::move(loop)) {
  // The two sides open conversations in halves of their own, so that two
  // new conversations never share a number.
  m_nextConversation = 1;
}

PumpSession::~PumpSession() {
  for (Message* message : m_inbox) message->release();
}

// Whoever may still touch the session holds a use, and the last one to let go deletes it. A caller
// must not touch the session after its own release.
void PumpSession::release() {
  if (m_uses.fetch_sub(1) == 1) delete this;
}

// Checks the host, port and path that connectToServer later puts into the request text, then makes
// a session that is not connected yet. A refusal returns null with the reason in the error.
PumpSession* PumpSession::NewClientSide(Err& error, const PumpConnectInfo& info, const PumpCallbacks& callbacks,
                                        void* user) {
  if (callbacks.structSize != sizeof(PumpCallbacks)) {
    MORVA_ERR(error, Err::kInvalidArgument, "callbacks record of size %u", callbacks.structSize);
    return nullptr;
  }
  if (info.host.empty() || info.port == 0 || info.path.empty() || info.path[0] != '/' ||
      !isSafeRequestTarget(info.path) || !isSafeHeaderText(info.host) || info.host.find(' ') != std::string::npos) {
    MORVA_ERR(error, Err::kInvalidArgument, "connect information without a usable host, port or path");
    return nullptr;
  }
  if (info.protocolVersion != 4) {
    MORVA_ERR(error, Err::kInvalidArgument, "pump protocol version %d is not spoken here", info.protocolVersion);
    return nullptr;
  }
  if (info.tls && !info.ssl) {
    MORVA_ERR(error, Err::kTls, "TLS session without a TLS configuration");
    return nullptr;
  }
  std::shared_ptr<IoLoop> loop = IoLoop::clientLoop(error);
  if (!loop) return nullptr;
  auto* session = new PumpSession(false, callbacks, user, loop);
  session->m_info = info;
  return session;
}

namespace {

// A TCP connection to host:port, IPv4 addresses first, within `timeoutMs`;
// the descriptor (non-blocking), or -1 with -806.
int connectTcpNow(Err& error, const std::string& host, uint16_t port, int timeoutMs) {
  evutil_addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  evutil_addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  if (evutil_getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0 || !addresses) {
    hints.ai_family = AF_UNSPEC;
    addresses = nullptr;
    if (evutil_getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0 || !addresses) {
      MORVA_ERR(error, Err::kConnectFailed, "cannot resolve %s", host.c_str());
      return -1;
    }
  }
  int system = 0;
  int fd = -1;
  // Tries the addresses in order until one connects. The last failure's reason stays in `system`
  // and ends up in the error text when none does.
  for (evutil_addrinfo* a = addresses; a && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) {
      system = errno;
      continue;
    }
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect usually reports EINPROGRESS. The socket turns writable when the
    // attempt ends, whether it succeeded or not, so SO_ERROR is read afterwards to tell the two
    // apart.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd wait{s, POLLOUT, 0};
      do {
        rc = ::poll(&wait, 1, timeoutMs > 0 ? timeoutMs : 5000);
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        system = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        socklen_t length = sizeof system;
        system = 0;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &system, &length);
        rc = system == 0 ? 0 : -1;
      } else {
        system = errno;
      }
    } else if (rc != 0) {
      system = errno;
    }
    if (rc == 0)
      fd = s;
    else
      ::close(s);
  }
  evutil_freeaddrinfo(addresses);
  if (fd < 0)
    MORVA_ERR(error, Err::kConnectFailed, "cannot connect to %s:%u: %s", host.c_str(), unsigned(port),
              std::strerror(system));
  return fd;
}

}  // namespace

bool PumpSession::connectToServer(Err& error, const Headers& headers, const std::string& query) {
  // A stored request marks the session as started, so a second call is refused. A failed
  // connection on the caller's thread leaves it empty, and the call may then be repeated.
  if (m_serverSide || !m_request.empty()) return MORVA_ERR(error, Err::kInvalidArgument, "session already connecting");
  if (!isSafeRequestTarget(query)) return MORVA_ERR(error, Err::kInvalidArgument, "query with unsafe characters");
  // Path "/pump" with query "a=1" gives "GET /pump?a=1 HTTP/1.1"; an empty query adds no question
  // mark.
  std::string request = "GET " + m_info.path + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n";
  request += "Host: " + m_info.host + ":" + std::to_string(m_info.port) + "\r\n";
  request += "Upgrade: morva-pump\r\nConnection: Upgrade\r\nPump-Version: 4\r\n";
  for (const auto& [name, value] : headers) {
    // Names and values go into the request as they are. A colon inside a name would end the name
    // early, so it is refused besides the text checks.
    if (name.empty() || !isSafeRequestTarget(name) || name.find(':') != std::string::npos ||
        !isSafeHeaderText(value))
      return MORVA_ERR(error, Err::kInvalidArgument, "header with unsafe characters");
    request += name + ": " + value + "\r\n";
  }
  request += "\r\n";
  int connected = -1;
  if (m_info.connectOnCallerThread) {
    connected = connectTcpNow(error, m_info.host, m_info.port, m_callbacks.connectTimeoutMs);
    if (connected < 0) return false;
  }
  m_request = request;
  addUse();  // the I/O thread's, until finished
  m_loop->post([this, connected] { startConnect(0, connected); });
  return true;
}

// Runs for the first try and again for each retry. If an abort came first, a socket already
// connected is closed by hand, since no connection object owns it yet.
void PumpSession::startConnect(int attempt, int connectedFd) {
  if (m_finished || m_aborting) {
    if (connectedFd >= 0) ::close(connectedFd);
    if (!m_finished) close(Err::Make(Err::kSessionClosed, __FILE__, __LINE__, "session aborted"), nullptr);
    return;
  }
  // Made on the first try only, so the limit covers all retries together. A limit of 2500 ms
  // becomes 2 seconds and 500000 microseconds.
  if (!m_timer) {
    m_timer = evtimer_new(m_loop->base(), &PumpSessionIo::onTimer, this);
    const int ms = m_callbacks.connectTimeoutMs > 0 ? m_callbacks.connectTimeoutMs : 5000;
    const timeval timeout{ms / 1000, (ms % 1000) * 1000};
    evtimer_add(m_timer, &timeout);
  }
  evutil_addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (connectedFd >= 0) {
    startOnConnectedSocket(connectedFd);
    return;
  }
  evutil_addrinfo* addresses = nullptr;
  const std::string port = std::to_string(m_info.port);
  // IPv4 first: "localhost" may name ::1 first while servers listen on 127.0.0.1.
  if (evutil_getaddrinfo(m_info.host.c_str(), port.c_str(), &hints, &addresses) != 0 || !addresses) {
    hints.ai_family = AF_UNSPEC;
    addresses = nullptr;
  }
  if (!addresses && (evutil_getaddrinfo(m_info.host.c_str(), port.c_str(), &hints, &addresses) != 0 || !addresses)) {
    failConnect(ConnectFailure::kResolve, 0, "cannot resolve " + m_info.host);
    return;
  }
  bufferevent* bev = newClientConnection(-1);
  if (!bev) {
    evutil_freeaddrinfo(addresses);
    failConnect(ConnectFailure::kConnect, 0, "cannot make a connection object");
    return;
  }
  m_attempt = attempt;
  // Uses the first address only. Unless the call fails at once, the outcome arrives in onEvent, as
  // connected or as an error.
  const int rc = bufferevent_socket_connect(bev, addresses->ai_addr, int(addresses->ai_addrlen));
  evutil_freeaddrinfo(addresses);
  if (rc != 0) failConnect(ConnectFailure::kConnect, unsigned(errno), "cannot connect to " + m_info.host);
}

void PumpSession::startOnConnectedSocket(int fd) {
  // On a connected socket the TLS handshake starts at once; its end is the
  // connected event. A plain one sends the request now.
  if (!newClientConnection(fd)) {
    ::close(fd);
    failConnect(ConnectFailure::kConnect, 0, "cannot make a connection object");
    return;
  }
  if (!m_info.tls) onConnected();
}

bufferevent* PumpSession::newClientConnection(int fd) {
  bufferevent* bev = nullptr;
  if (m_info.tls) {
    SSL* ssl = SSL_new(m_info.ssl->context());
    if (ssl) {
      SSL_set_tlsext_host_name(ssl, m_info.host.c_str());
      // An address is checked as an address, a name as a name.
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      if (X509_VERIFY_PARAM_set1_ip_asc(param, m_info.host.c_str()) != 1) SSL_set1_host(ssl, m_info.host.c_str());
      bev = bufferevent_openssl_socket_new(m_loop->base(), fd, ssl, BUFFEREVENT_SSL_CONNECTING, BEV_OPT_CLOSE_ON_FREE);
      // A peer that ends the TCP connection without the TLS closing message then shows up as an
      // end of stream, not as an error. For an open session onEvent still tells an end between
      // frames from one inside a frame.
      if (bev) bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
    }
  } else {
    bev = bufferevent_socket_new(m_loop->base(), fd, BEV_OPT_CLOSE_ON_FREE);
  }
  if (!bev) return nullptr;
  m_connection = bev;
  // Each connection gets a new reader, so nothing half read in a failed try carries over.
  m_inbound = std::make_unique<Inbound>(*this);
  bufferevent_setcb(bev, &PumpSessionIo::onRead, &PumpSessionIo::onWrite, &PumpSessionIo::onEvent, this);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
  return bev;
}

void PumpSession::failConnect(int kind, unsigned code, const std::string& text) {
  if (m_finished) return;
  ConnectFailure failure{kind, code, text};
  close(Err::Make(Err::kConnectFailed, __FILE__, __LINE__, "%s", text.c_str()), &failure);
}

// The request goes straight into the connection's output and not through m_out, because pumpOutput
// does nothing until the session is open. Messages sent earlier wait in m_out until the 101
// answer.
void PumpSession::onConnected() {
  evbuffer_add(bufferevent_get_output(m_connection), m_request.data(), m_request.size());
}

void PumpSession::onResponseHead() {
  Inbound& in = *m_inbound;
  evbuffer* input = bufferevent_get_input(m_connection);
  // The answer may arrive in pieces, and onRead comes back here for each of them; haveHead and
  // bodyLength carry the state from one call to the next.
  if (!in.haveHead) {
    evbuffer_ptr end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
    if (end.pos < 0) {
      if (evbuffer_get_length(input) > kResponseHeadLimit)
        failConnect(ConnectFailure::kProtocol, 0, "the server's answer is no pump response");
      return;
    }
    // The search gives the start of the blank line. Found at 120, it makes a head of 124 bytes;
    // what follows stays in the input, as the body or as the first frames.
    const size_t length = size_t(end.pos) + 4;
    std::string text(length, '\0');
    evbuffer_remove(input, text.data(), length);
    if (!parseResponseHead(text, in.response)) {
      failConnect(ConnectFailure::kProtocol, 0, "the server's answer is no HTTP response");
      return;
    }
    in.haveHead = true;
    if (in.response.status == 101) {
      m_open = true;
      if (m_timer) evtimer_del(m_timer);
      tuneOpenConnection();
      if (m_callbacks.connectionState) m_callbacks.connectionState(m_user, this, kConnected);
      if (m_finished) return;
      // Frames that arrived together with the head raise no read event of their own, so they are
      // read now. Messages queued before the session opened go out after that.
      if (evbuffer_get_length(input)) onRead();
      pumpOutput();
      return;
    }
    const std::string* declared = in.response.header("content-length");
    in.bodyLength = declared ? size_t(std::strtoull(declared->c_str(), nullptr, 10)) : kRefusalBodyLimit;
    // Bounds the text that ends up in the failure: a declared length of 200000 is cut to 65536. A
    // length that is not a number reads as 0 and gives an empty body.
    if (in.bodyLength > kRefusalBodyLimit) in.bodyLength = kRefusalBodyLimit;
  }
  if (evbuffer_get_length(input) < in.bodyLength) return;
  std::string body(in.bodyLength, '\0');
  evbuffer_remove(input, body.data(), body.size());
  failConnect(ConnectFailure::kRefused, unsigned(in.response.status),
              "the server refused the session with " + std::to_string(in.response.status) + ": " + body);
}

// The open session's socket settings: messages go out at once (no Nagle
// delay), and reads and writes move up to the read chunk per call.
void PumpSession::tuneOpenConnection() {
  // The write callback, which is pumpOutput, comes once the output has drained to half the
  // high-water mark, so that it is refilled before it runs dry. For a mark of 65536 that is 32768
  // bytes.
  const int low = m_callbacks.sendHighWater > 1 ? m_callbacks.sendHighWater / 2 : 32768;
  bufferevent_setwatermark(m_connection, EV_WRITE, size_t(low), 0);
  if (m_callbacks.readChunk > 0) {
    bufferevent_set_max_single_read(m_connection, size_t(m_callbacks.readChunk));
    bufferevent_set_max_single_write(m_connection, size_t(m_callbacks.readChunk));
  }
  const evutil_socket_t fd = bufferevent_getfd(m_connection);
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Only a plain socket may be written around the connection object; on a TLS session m_wireFd is
  // not set here, so sendDirectly leaves the frame to the I/O thread.
  if (!m_info.tls) {
    std::lock_guard guard(m_wireLock);
    m_wireFd = fd;
  }
}

void PumpSession::attach(bufferevent* connection, Buffer& pending) {
  m_connection = connection;
  m_inbound = std::make_unique<Inbound>(*this);
  // Bytes the caller has already read come first in the stream, so they go in before any new ones.
  // They raise no read event; hasPendingInput tells whether some are waiting.
  m_inbound->pending.addBuffer(pending);
  m_open = true;
  bufferevent_setcb(connection, &PumpSessionIo::onRead, &PumpSessionIo::onWrite, &PumpSessionIo::onEvent, this);
  tuneOpenConnection();
  bufferevent_enable(connection, EV_READ | EV_WRITE);
}

bool PumpSession::hasPendingInput() const { return m_inbound && !m_inbound->pending.isEmpty(); }

void PumpSession::onRead() {
  if (m_finished || !m_connection) return;
  if (!m_open) {
    onResponseHead();
    return;
  }
  Inbound& in = *m_inbound;
  evbuffer* input = bufferevent_get_input(m_connection);
  // Measured before the bytes move, since the input is empty afterwards. They move first so that
  // what recv reads below lands behind them, in stream order.
  const size_t arrived = evbuffer_get_length(input);
  evbuffer_add_buffer(in.pending.raw(), input);
  // libevent 2.1 reads at most 4096 bytes a turn; when it took that many, a
  // plain socket is read further here, up to the read chunk. An end or
  // error the socket reports is left for the connection's own next read.
  if (!m_info.tls && m_callbacks.readChunk > 0 && arrived >= 4096) {
    const evutil_socket_t fd = bufferevent_getfd(m_connection);
    // With a read chunk of 262144 and 4096 bytes already taken, one turn handles up to 266240
    // bytes; a busy peer cannot hold the thread in this loop for longer.
    size_t budget = size_t(m_callbacks.readChunk);
    while (fd >= 0 && budget > 0) {
      evbuffer_iovec vec{};
      if (evbuffer_reserve_space(in.pending.raw(), ev_ssize_t(budget), &vec, 1) < 1) break;
      const ssize_t got = ::recv(fd, vec.iov_base, std::min(budget, vec.iov_len), MSG_DONTWAIT);
      if (got <= 0) break;
      vec.iov_len = size_t(got);
      evbuffer_commit_space(in.pending.raw(), &vec, 1);
      budget -= size_t(got);
    }
  }
  Err error;
  if (!in.reader.consume(error, in.pending, in)) {
    logMessage(8, "pump session with %s: %s", peerName().c_str(), error.getErrMsg());
    // close destroys the reader state that `in` refers to, so only the local `error` is used from
    // here on. A client also gets a failure record, a server only the reason.
    if (!m_serverSide) {
      ConnectFailure failure{ConnectFailure::kLost, 0, error.getErrMsg()};
      close(error, &failure);
    } else {
      close(error, nullptr);
    }
  }
}

void PumpSession::pumpOutput() {
  if (m_finished || !m_open || !m_connection) return;
  {
    // Held while output is filled and written, so that a sender in sendDirectly cannot put its
    // frame between the bytes of another one. m_outputBusy then tells such senders whether earlier
    // bytes still wait in the connection.
    std::lock_guard guard(m_wireLock);
    fillOutput();
    m_outputBusy = m_connection && evbuffer_get_length(bufferevent_get_output(m_connection)) > 0;
  }
  // Runs after the lock is released, because close takes m_wireLock itself and a std::mutex cannot
  // be locked twice by one thread.
  closeIfSent();
}

// Needs m_wireLock held. The inner loop moves queued segments into the output up to the high-water
// mark; the outer one writes that output to a plain socket and goes round again while the socket
// takes everything and segments remain. The mark is tested before each step, so one file chunk may
// carry the output past it.
void PumpSession::fillOutput() {
  evbuffer* out = bufferevent_get_output(m_connection);
  const size_t highWater = m_callbacks.sendHighWater > 0 ? size_t(m_callbacks.sendHighWater) : 65536;
  const size_t chunk = m_callbacks.readChunk > 0 ? size_t(m_callbacks.readChunk) : 262144;
  for (;;) {
    while (evbuffer_get_length(out) < highWater) {
      OutSegment* segment;
      {
        std::lock_guard guard(m_outLock);
        if (m_out.empty()) break;
        // Stays valid after the lock is released: senders only append, which does not move the
        // segment itself, and segments are removed only here and in close.
        segment = m_out.front().get();
      }
      if (segment->fd < 0) {
        // Straight to a plain socket while nothing waits before it: bytes
        // put into the connection's output would make it watch the socket
        // for writing, a round of system calls per message.
        if (!m_info.tls && evbuffer_get_length(out) == 0) {
          const evutil_socket_t fd = bufferevent_getfd(m_connection);
          while (fd >= 0 && !segment->bytes.isEmpty() && evbuffer_write(segment->bytes.raw(), fd) > 0) {
          }
        }
        evbuffer_add_buffer(out, segment->bytes.raw());
      } else if (segment->remaining > 0) {
        // With 300000 bytes remaining and a chunk of 262144, the first read asks for 262144 and
        // the next for 37856. Between reads the segment stays at the front and the high-water mark
        // is tested again.
        const size_t want = size_t(std::min<uint64_t>(segment->remaining, chunk));
        evbuffer_iovec vec{};
        if (evbuffer_reserve_space(out, ev_ssize_t(want), &vec, 1) < 1) return;
        const ssize_t got = ::read(segment->fd, vec.iov_base, std::min(want, vec.iov_len));
        // The frame's head has already told the peer the file's length. If the file has become
        // shorter, the bytes that follow could not be told apart from it, so the session has to
        // end.
        if (got <= 0) {
          const std::string text = "file attachment \"" + segment->name + "\" could not be read to its end";
          logMessage(8, "pump session with %s: %s", peerName().c_str(), text.c_str());
          // Not here: a sender inside a callback of the reading side may
          // have called, and closing frees what that side is using.
          closeLater(Err::Make(Err::kFile, __FILE__, __LINE__, "%s", text.c_str()));
          return;
        }
        vec.iov_len = size_t(got);
        evbuffer_commit_space(out, &vec, 1);
        segment->remaining -= uint64_t(got);
        if (segment->remaining > 0) continue;
      }
      std::lock_guard guard(m_outLock);
      m_out.pop_front();
    }
    // A plain socket is written at once instead of on the loop's next turn,
    // which saves each message a wait for the socket to report itself
    // writable. What the socket does not take now goes out through the
    // connection's own write event, whose callback comes back here.
    if (m_info.tls || evbuffer_get_length(out) == 0) return;
    const evutil_socket_t fd = bufferevent_getfd(m_connection);
    if (fd < 0 || evbuffer_write_atmost(out, fd, ev_ssize_t(highWater + chunk)) <= 0) return;
    if (evbuffer_get_length(out) > 0) return;
    std::lock_guard guard(m_outLock);
    if (m_out.empty()) return;
  }
}

// The added use keeps the session alive until the task has run, even if its other holders let go
// before that.
void PumpSession::closeLater(const Err& reason) {
  addUse();
  m_loop->post([this, reason] {
    close(reason, nullptr);
    release();
  });
}

void PumpSessionIo::onEvent(bufferevent* bev, short what, void* self) {
  auto* s = static_cast<PumpSession*>(self);
  if (s->m_finished) return;
  if (what & BEV_EVENT_CONNECTED) {
    s->onConnected();
    return;
  }
  if (!(what & (BEV_EVENT_EOF | BEV_EVENT_ERROR))) return;
  // Read before the calls below can overwrite errno.
  const int system = EVUTIL_SOCKET_ERROR();
  std::string tlsText;
  if (s->m_info.tls && !s->m_serverSide) {
    SSL* ssl = bufferevent_openssl_get_ssl(bev);
    while (unsigned long code = bufferevent_get_openssl_error(bev)) {
      // libevent also queues plain system codes, which have no library.
      if (ERR_GET_LIB(code) == 0) continue;
      char line[256];
      ERR_error_string_n(code, line, sizeof line);
      if (!tlsText.empty()) tlsText += "; ";
      tlsText += line;
    }
    const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verify != X509_V_OK) tlsText += std::string(tlsText.empty() ? "" : "; ") + X509_verify_cert_error_string(verify);
  }
  // Before the session opens, the order of these cases picks the failure kind: TLS errors first,
  // then an end of stream, then a system error. Only the last may be retried, and then nothing is
  // reported yet.
  if (!s->m_open && !s->m_serverSide) {
    const std::string where = s->m_info.host + ":" + std::to_string(s->m_info.port);
    if (!tlsText.empty()) {
      s->failConnect(ConnectFailure::kTls, 0, "TLS handshake with " + where + " failed: " + tlsText);
    } else if (what & BEV_EVENT_EOF) {
      s->failConnect(ConnectFailure::kProtocol, 0, where + " closed the connection before answering");
    } else if (!s->retryConnect(system)) {
      s->failConnect(ConnectFailure::kConnect, unsigned(system),
                     "cannot connect to " + where + ": " + evutil_socket_error_to_string(system));
    }
    return;
  }
  Err reason;
  // On an open session an unfinished file is the most telling reason and wins. Otherwise an end of
  // stream between two frames is a regular close, one inside a frame is a protocol error, and the
  // rest is a broken connection.
  const bool brokeOff = s->m_inbound && s->m_inbound->brokeOffFile(reason);
  if (!brokeOff) {
    if ((what & BEV_EVENT_EOF) && s->m_inbound && s->m_inbound->reader.betweenFrames())
      MORVA_ERR(reason, Err::kSessionClosed, "the peer closed the session");
    else if (what & BEV_EVENT_EOF)
      MORVA_ERR(reason, Err::kProtocol, "the peer closed the session in the middle of a frame");
    else
      MORVA_ERR(reason, Err::kSessionClosed, "the connection broke: %s",
                tlsText.empty() ? evutil_socket_error_to_string(system) : tlsText.c_str());
  }
  if (reason.code() != Err::kSessionClosed)
    logMessage(8, "pump session with %s: %s", s->peerName().c_str(), reason.getErrMsg());
  if (!s->m_serverSide) {
    ConnectFailure failure{ConnectFailure::kLost, unsigned(system), reason.getErrMsg()};
    s->close(reason, &failure);
  } else {
    s->close(reason, nullptr);
  }
}

bool PumpSession::retryConnect(int system) {
  // Only a refused connection is tried again. With connectRetries at 2 there are up to three
  // attempts, numbered 0 to 2, with waits of 100 and then 200 ms between them.
  if (system != ECONNREFUSED || m_attempt >= m_info.connectRetries || m_aborting) return false;
  freeConnectionNow(m_connection);
  m_connection = nullptr;
  m_inbound.reset();
  // A server that is just starting gets a little more time each try.
  const int next = m_attempt + 1;
  const timeval delay{0, 100000 * next};
  // Held for the delayed call. The connect timer keeps running meanwhile and may finish the
  // session; startConnect then finds m_finished set and does nothing.
  addUse();
  struct Retry {
    PumpSession* session;
    int attempt;
  };
  auto* retry = new Retry{this, next};
  event_base_once(
      m_loop->base(), -1, EV_TIMEOUT,
      [](int, short, void* arg) {
        auto* r = static_cast<Retry*>(arg);
        r->session->startConnect(r->attempt);
        r->session->release();
        delete r;
      },
      retry, &delay);
  return true;
}

void PumpSessionIo::onTimer(int, short, void* self) {
  auto* s = static_cast<PumpSession*>(self);
  if (!s->m_open) s->failConnect(ConnectFailure::kTimeout, 0, "no answer from " + s->m_info.host + " in time");
}

// Ends the session once: m_finished makes later calls return, also those made from the callbacks
// below, and m_closed tells send and receive on other threads. The user hears of a failure first,
// then that the session closed, then that it finished. The last step gives back the I/O thread's
// use and may delete the session, so nothing may follow it, and a caller that goes on using the
// session needs a use of its own.
void PumpSession::close(const Err& reason, const ConnectFailure* failure) {
  if (m_finished) return;
  m_finished = true;
  m_closed = true;
  if (m_timer) event_free(m_timer);
  m_timer = nullptr;
  {
    // Done before the socket is closed. A sender in sendDirectly either finishes its write first
    // or finds -1; otherwise it could write to a descriptor number that the system has given to
    // another file.
    std::lock_guard guard(m_wireLock);
    m_wireFd = -1;
  }
  // Gone before the session reports itself finished.
  if (m_connection) freeConnectionNow(m_connection);
  m_connection = nullptr;
  Err why = reason;
  if (m_inbound) {
    Err fileError;
    // A file cut short replaces the given reason unless that one already concerns a file. It must
    // be asked before dropFrame, which forgets the file.
    if (m_inbound->brokeOffFile(fileError) && why.code() != Err::kFile) why = fileError;
    m_inbound->dropFrame();
  }
  {
    std::lock_guard guard(m_outLock);
    // Drops what was not sent; the segments' destructors close their files.
    m_out.clear();
  }
  if (failure && m_callbacks.connectFailed) m_callbacks.connectFailed(m_user, this, *failure);
  if (m_callbacks.sessionClosed) m_callbacks.sessionClosed(m_user, this, why);
  if (m_callbacks.sessionFinished) m_callbacks.sessionFinished(m_user, this);
  m_inbound.reset();
  if (m_onFinished) m_onFinished(this);
  release();  // the I/O thread's use
}

// The flag is set by a posted task, so it takes effect after the tasks that earlier sends posted.
// An aborting session needs nothing more, since its own task closes it.
void PumpSession::finishAfterSending() {
  if (m_aborting.load()) return;
  addUse();
  m_loop->post([this] {
    m_closeWhenSent = true;
    closeIfSent();
    release();
  });
}

void PumpSession::closeIfSent() {
  if (m_finished || !m_closeWhenSent) return;
  // Queued bytes pass from m_out into the connection's output, so both must be empty before an
  // open session may close. pumpOutput asks again after each round of writing.
  if (m_open && m_connection) {
    {
      std::lock_guard guard(m_outLock);
      if (!m_out.empty()) return;
    }
    if (evbuffer_get_length(bufferevent_get_output(m_connection)) > 0) return;
  }
  close(Err::Make(Err::kSessionClosed, __FILE__, __LINE__, "session ended"), nullptr);
}

void PumpSession::abort() {
  // Only the first call posts the close. From this moment send refuses new messages, even before
  // the loop's thread gets to the task.
  if (m_aborting.exchange(true)) return;
  addUse();
  m_loop->post([this] {
    close(Err::Make(Err::kSessionClosed, __FILE__, __LINE__, "session aborted"), nullptr);
    release();
  });
}

bool PumpSession::send(Err& error, SendMessageOptions& options) {
  Message* message = options.message;
  options.message = nullptr;
  // The session takes over the message whatever the result: it is released on each way out, and
  // options.message is already null, so the caller cannot release it a second time.
  struct Releaser {
    Message* m;
    ~Releaser() {
      if (m) m->release();
    }
  } owned{message};
  if (!message) return MORVA_ERR(error, Err::kInvalidArgument, "send without a message");
  if (options.structSize != sizeof(SendMessageOptions))
    return MORVA_ERR(error, Err::kInvalidArgument, "send options of size %u", options.structSize);
  if (m_closed || m_aborting) return MORVA_ERR(error, Err::kSessionClosed, "session closed");
  if (message->sendMode != kSendModeOrdered)
    return MORVA_ERR(error, Err::kInvalidArgument, "send mode %d is not spoken here", message->sendMode);
  bool accepted = true;
  if (!message->checkSendOptions(accepted, error, nullptr, options) || !accepted) {
    if (error.ok()) MORVA_ERR(error, Err::kInvalidArgument, "the message refused its send options");
    return false;
  }

  // Held until the frame is written or queued, so that the segments of two senders never mix.
  // m_wireLock and then m_outLock are taken inside it, and new code has to keep that order.
  std::lock_guard sendGuard(m_sendLock);
  uint32_t conversation = uint32_t(options.conversation);
  if (options.conversation == -1) {
    // Conversations a server opens have the top bit set.
    uint32_t n = m_nextConversation.fetch_add(1) & 0x7fffffffu;
    // 0 means no conversation, so it is skipped when the counter wraps round.
    if (n == 0) n = m_nextConversation.fetch_add(1) & 0x7fffffffu;
    // For number 5 a client uses 5 and a server 0x80000005.
    conversation = n | (m_serverSide ? 0x80000000u : 0u);
  }

  Buffer payload;
  if (!message->serializePayload(error, payload)) {
    if (error.ok()) MORVA_ERR(error, Err::kWirePayload, "the payload could not be written");
    return false;
  }
  const FrameLimits& limits = m_info.limits;
  if (payload.getLength() > limits.maxPayload)
    return MORVA_ERR(error, Err::kLimit, "payload of %zu bytes, limit %llu", payload.getLength(),
                     (unsigned long long)limits.maxPayload);
  if (message->attachmentCount() > limits.maxAttachments)
    return MORVA_ERR(error, Err::kLimit, "%zu attachments, limit %u", message->attachmentCount(),
                     limits.maxAttachments);

  std::deque<std::unique_ptr<OutSegment>> segments;
  auto head = std::make_unique<OutSegment>();
  FrameHeader frame;
  frame.typeId = message->typeId();
  frame.conversation = conversation;
  frame.payloadLength = payload.getLength();
  frame.attachmentCount = uint32_t(message->attachmentCount());
  encodeFrameHeader(head->bytes, frame);
  head->bytes.addBuffer(payload);
  // The payload counts towards the frame's memory too. With a payload of 100 bytes, attachments of
  // 400 each and maxFrameMemory at 800, the first attachment brings the sum to 500 and the second
  // to 900, which is refused. Nothing has been queued by then.
  uint64_t memoryBytes = frame.payloadLength;
  for (Message::MemAttachment& a : message->memAttachments()) {
    AttachmentHeader info;
    info.id = a.id;
    info.kind = kMemoryAttachment;
    info.dataLength = a.data.getLength();
    memoryBytes += info.dataLength;
    if (info.dataLength > limits.maxMemoryAttachment || memoryBytes > limits.maxFrameMemory)
      return MORVA_ERR(error, Err::kLimit, "memory attachment %u of %llu bytes is above the limits", a.id,
                       (unsigned long long)info.dataLength);
    encodeAttachmentStart(head->bytes, info, nullptr, 0);
    encodeAttachmentDataInfo(head->bytes, info);
    head->bytes.addBuffer(a.data);
  }
  for (Message::FileAttachment& a : message->fileAttachments()) {
    const std::string& path = a.file->path();
    // Until a segment takes the descriptor over below, each failing path has to close it by hand.
    // Files of earlier attachments already belong to segments and close with them.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return MORVA_ERR(error, Err::kFile, "cannot read \"%s\"", a.file->name().c_str());
    }
    const uint64_t size = uint64_t(st.st_size);
    // For a file of 1000 bytes, offset 200 leaves 800; a requested length of 300 then gives 300,
    // and one of 5000 still gives 800. An offset of 1200 sends an empty file.
    uint64_t length = a.offset > size ? 0 : size - a.offset;
    if (a.length && a.length < length) length = a.length;
    if (length > limits.maxFileAttachment) {
      ::close(fd);
      return MORVA_ERR(error, Err::kLimit, "file \"%s\" is above the limit", a.file->name().c_str());
    }
    // The I/O thread later reads with plain read calls, which go on from this position.
    if (a.offset && ::lseek(fd, off_t(a.offset), SEEK_SET) < 0) {
      ::close(fd);
      return MORVA_ERR(error, Err::kFile, "cannot read \"%s\"", a.file->name().c_str());
    }
    const size_t headerLength = a.header.getLength();
    if (headerLength > limits.maxHeader) {
      ::close(fd);
      return MORVA_ERR(error, Err::kLimit, "attachment header of %zu bytes, limit %u", headerLength,
                       limits.maxHeader);
    }
    AttachmentHeader info;
    info.id = a.id;
    info.kind = kFileAttachment;
    info.mode = uint8_t(a.mode);
    info.dataLength = length;
    info.modifiedTimeNs = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
    encodeAttachmentStart(head->bytes, info, headerLength ? a.header.pullup() : nullptr, uint32_t(headerLength));
    encodeAttachmentDataInfo(head->bytes, info);
    // Each file splits the frame, as its data must follow its own header. A message with two files
    // becomes four segments: bytes, file, bytes, file; the empty head left at the end is not
    // queued.
    segments.push_back(std::move(head));
    auto data = std::make_unique<OutSegment>();
    data->fd = fd;
    data->remaining = length;
    data->name = a.file->name();
    segments.push_back(std::move(data));
    head = std::make_unique<OutSegment>();
  }
  if (!head->bytes.isEmpty()) segments.push_back(std::move(head));
  // Tells the caller the number of a conversation just opened, for use in receive. A server's
  // 0x80000005 appears as the negative -2147483643, and receive turns it back into the unsigned
  // value.
  options.conversation = int32_t(conversation);
  if (!m_loop->onLoopThread() && segments.size() == 1 && segments.front()->fd < 0 && sendDirectly(*segments.front()))
    return true;
  {
    std::lock_guard guard(m_outLock);
    for (auto& segment : segments) m_out.push_back(std::move(segment));
  }
  if (m_loop->onLoopThread()) {
    // Already on the thread that owns the connection, so the frame goes out now, without waiting
    // for a posted task.
    pumpOutput();
    return true;
  }
  addUse();
  m_loop->post([this] {
    pumpOutput();
    release();
  });
  return true;
}

// A frame of memory only, sent from another thread while nothing waits to
// go out on a plain socket, is written by the sender itself: the I/O thread
// need not wake for it. What the socket does not take now is queued first
// in line, before anything a later send queues (senders hold m_sendLock).
bool PumpSession::sendDirectly(OutSegment& frame) {
  std::lock_guard guard(m_wireLock);
  // Both tests guard the order on the wire: m_outputBusy covers earlier bytes inside the
  // connection's output, the queue covers segments not yet taken from it. If either holds some,
  // the frame has to wait behind them.
  if (m_wireFd < 0 || m_outputBusy) return false;
  {
    std::lock_guard outGuard(m_outLock);
    if (!m_out.empty()) return false;
  }
  while (!frame.bytes.isEmpty()) {
    const int written = evbuffer_write(frame.bytes.raw(), m_wireFd);
    // A full socket and a broken one end the loop alike. The rest is queued in both cases, and a
    // lasting error then shows up through the connection's own events.
    if (written <= 0) break;
  }
  if (frame.bytes.isEmpty()) return true;
  auto rest = std::make_unique<OutSegment>();
  rest->bytes.addBuffer(frame.bytes);
  {
    std::lock_guard outGuard(m_outLock);
    m_out.push_back(std::move(rest));
  }
  // Keeps later senders off the socket until pumpOutput has run and worked the flag out anew.
  m_outputBusy = true;
  addUse();
  m_loop->post([this] {
    pumpOutput();
    release();
  });
  return true;
}

bool PumpSession::receive(Err& error, ReceiveOptions& options) {
  std::lock_guard guard(m_inLock);
  for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
    Message* message = *it;
    const uint64_t d = message->conversationDescriptor;
    // Takes the oldest message that fits: -2 accepts any, 0 those outside a conversation, and
    // another number those of that conversation. Messages that do not fit keep their place in the
    // inbox.
    const bool match = options.conversation == -2 ||
                       (d & kConversationValid ? uint32_t(d) == uint32_t(options.conversation)
                                               : options.conversation == 0);
    if (!match) continue;
    // Off the list, the message belongs to the caller, and the session's destructor no longer
    // releases it.
    m_inbox.erase(it);
    options.message = message;
    options.conversationDescriptor = d;
    return true;
  }
  options.message = nullptr;
  // Messages that arrived before the end can still be received afterwards; the closed code comes
  // only when none of them fits.
  return MORVA_ERR(error, m_closed ? Err::kSessionClosed : Err::kNoMessage, "no message waiting");
}

}  // namespace Morva::Networking
