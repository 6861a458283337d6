/*
 * Serves a distributed renderer to one host at a time over TCP. initServer opens the listening
 * socket and starts a thread that polls a wake pipe, the listener and the connected host. Bytes
 * from the host pass through the frame reader: the first frame has to be a hello, which activates
 * the endpoint, and each later one is handed to it as changes. Calls into the endpoint run under
 * its lock, if it has one, and waiting for that lock gives way to a stop. doneServer wakes the
 * thread, joins it and only then frees the server.
 */
#include "platform/zorv/server/dr1_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ZUtils {
namespace {

// An address text as 16 bytes of IPv6, IPv4 mapped; false when it is none.
bool parseAddress(const char* text, in6_addr& out) {
  // IPv4 is tried first and stored in mapped form, so that addresses of both families can be
  // compared as 16 plain bytes. Host names are not looked up; they give false.
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) {
    std::memset(&out, 0, sizeof out);
    out.s6_addr[10] = out.s6_addr[11] = 0xff;
    std::memcpy(&out.s6_addr[12], &v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text, &out) == 1;
}

bool isLoopback(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  // The whole IPv4 block that starts with 127 counts as loopback, not just its best-known address.
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

std::string peerText(const sockaddr_storage& peer) {
  // For a family other than these two the text stays "?", which parses as no address, so
  // dr1PeerAllowed refuses it.
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  return text;
}

// Writes all of `bytes` to a blocking socket; a short answer frame only.
void sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE, which by default
    // ends the whole process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

// Loopback peers pass whatever the list holds. Entries are compared in parsed form, so different
// spellings of one address match, and an entry that is no IP address matches nobody.
bool dr1PeerAllowed(const char* address, const std::vector<std::string>& allowedPeers) {
  in6_addr peer{};
  if (!address || !parseAddress(address, peer)) return false;
  if (isLoopback(peer)) return true;
  for (const std::string& allowed : allowedPeers) {
    in6_addr a{};
    if (parseAddress(allowed.c_str(), a) && std::memcmp(&a, &peer, sizeof a) == 0) return true;
  }
  return false;
}

std::vector<std::string> splitDR1PeerList(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added blank ends the last word, which would otherwise never be pushed. Runs of separators
  // give no empty entries: "a,,b" yields "a" and "b".
  for (const char c : text + " ") {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// Apart from the stop flag, the state that changes after listen() belongs to the server thread:
// the host socket, the reader, the deadlines and the job flag are used there without a lock.
// stop() has to come before the destructor once the thread runs, as destroying a joinable
// std::thread ends the process.
class DR1Server {
  using Clock = std::chrono::steady_clock;

 public:
  DR1Server(ZorvPluginRenderer* renderer, ZorvDistributedRenderer* endpoint, const DR1ServerOptions& options)
      : m_renderer(renderer), m_endpoint(endpoint), m_options(options), m_reader(options.frameLimit) {}
  ~DR1Server() {
    for (int fd : {m_listen, m_wake[0], m_wake[1], m_host})
      if (fd >= 0) ::close(fd);
  }

  // Binds, finds the real port, makes the wake pipe and starts the thread, in that order, so the
  // thread finds everything in place. On an error the descriptors opened so far are left to the
  // destructor.
  ErrorCode listen(int port) {
    in6_addr address{};
    if (!parseAddress(m_options.listenAddress.c_str(), address))
      return ErrorCode("ZUtils::initServer", -1, "Listen address \"%s\" is no IP address",
                       m_options.listenAddress.c_str());
    sockaddr_storage bound{};
    socklen_t size = 0;
    int family = AF_INET6;
    // An IPv4 address was stored in mapped form; it is unpacked again here to open a plain IPv4
    // socket.
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
      v4.sin_family = family = AF_INET;
      v4.sin_port = htons(uint16_t(port));
      std::memcpy(&v4.sin_addr, &address.s6_addr[12], 4);
      size = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(bound);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(uint16_t(port));
      v6.sin6_addr = address;
      size = sizeof v6;
    }
    if (port < 0 || port > 65535)
      return ErrorCode("ZUtils::initServer", -1, "Port %d is outside 0 to 65535", port);
    m_listen = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return ErrorCode("ZUtils::initServer", errno, "Cannot make a socket: %s", std::strerror(errno));
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 listener to IPv6 alone, whatever the system default, so listening on the IPv6
    // wildcard does not also take IPv4 connections.
    if (family == AF_INET6) ::setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(m_listen, 4) != 0) {
      const int error = errno;
      return ErrorCode("ZUtils::initServer", error, "Cannot listen on %s port %d: %s",
                       m_options.listenAddress.c_str(), port, std::strerror(error));
    }
    sockaddr_storage actual{};
    socklen_t actualSize = sizeof actual;
    // Port 0 lets the system choose a free port, so the number is read back from the socket.
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&actual), &actualSize) == 0)
      m_port = ntohs(actual.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(actual).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(actual).sin6_port);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
      return ErrorCode("ZUtils::initServer", errno, "Cannot make the server's wake pipe: %s", std::strerror(errno));
    m_thread = std::thread([this] { run(); });
    return ErrorCode();
  }

  void stop() {
    m_stopping.store(true);
    const char byte = 1;
    // The byte is never read, so the pipe stays readable and each later poll on it, in run() or in
    // callEndpoint, returns at once. The result does not matter: a full pipe is readable too.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], &byte, 1);
    if (m_thread.joinable()) m_thread.join();
  }

  int port() const { return m_port; }

 private:
  // Runs on the server thread, and so does the callback it calls. Text past 511 characters is cut
  // off. The format is argument 2 because the hidden this is argument 1.
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!m_options.warn) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_options.warn(m_options.warnUser, text);
  }

  bool stopRequested() const { return m_stopping.load(); }

  // Runs `call` inside the endpoint's lock; false, without the call, when
  // the server is stopped while it waits for the lock.
  template <class F>
  bool callEndpoint(F&& call) {
    win32::CRITICAL_SECTION* lock = m_endpoint->serverLock();
    if (lock) {
      // Tries the lock about once a millisecond instead of blocking on it. The thread that calls
      // stop() may itself hold this lock while it joins, and a blocking wait would then never end.
      while (!win32::TryEnterCriticalSection(lock)) {
        pollfd wake{m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, 1) > 0 || stopRequested()) return false;
      }
    }
    call();
    if (lock) win32::LeaveCriticalSection(lock);
    return true;
  }

  DistributedRendererSetActiveInterface* activation() {
    // The cast gives null when the endpoint has no such interface; callers have to test it.
    return dynamic_cast<DistributedRendererSetActiveInterface*>(
        m_endpoint->newInterface(kDistRendSetActiveInterfaceId));
  }

  // Closes the connection and clears the reader, so the next host starts at a frame boundary. The
  // endpoint is set inactive only if a hello had made it active.
  void endHost() {
    if (m_host >= 0) ::close(m_host);
    m_host = -1;
    m_reader.reset();
    if (!m_jobActive) return;
    m_jobActive = false;
    if (DistributedRendererSetActiveInterface* a = activation()) callEndpoint([a] { a->setInactive(); });
  }

  void accept() {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string who = peerText(peer);
    if (!dr1PeerAllowed(who.c_str(), m_options.allowedPeers)) {
      warn("Live link: refused a connection from %s, which is neither loopback nor in LiveLinkAllowedPeers",
           who.c_str());
      ::close(fd);
      return;
    }
    // A second host is told that the server is busy and is closed at once; the running job is not
    // touched.
    if (m_host >= 0) {
      sendAll(fd, encodeDR1Hello(kDR1Busy));
      ::close(fd);
      return;
    }
    m_host = fd;
    m_hostPeer = who;
    m_helloSeen = false;
    m_reader.reset();
    // The hello deadline runs from the moment of connection, so a host that connects and stays
    // silent does not hold the only place for long.
    m_since = Clock::now();
    m_inFrame = false;
  }

  // When the host's hello or the frame it is sending is due; nothing is due
  // between frames.
  bool due(Clock::time_point& when) const {
    if (m_host < 0) return false;
    if (!m_helloSeen) {
      when = m_since + std::chrono::milliseconds(m_options.helloDeadlineMs);
      return true;
    }
    if (!m_inFrame) return false;
    // Large frames get one more second for each whole MiB: a body of 100 MiB adds 100 s, one below
    // 1 MiB adds nothing. Until the header is complete the length counts as 0, so the deadline can
    // move back once it is known.
    const uint64_t mebibytes = m_reader.pendingLength() >> 20;
    when = m_since + std::chrono::milliseconds(m_options.frameDeadlineMs) + std::chrono::seconds(mebibytes);
    return true;
  }

  // -1 without a deadline, else the milliseconds left (at least 0).
  int pollTimeout() const {
    Clock::time_point when;
    if (!due(when)) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // duration_cast cuts off fractions, so 1 is added: 2.4 ms left gives 3. Without it poll would
    // return just before the deadline and the loop would spin. Waits above a minute are split, as
    // run() works out the timeout anew on each round.
    return int(std::clamp<long long>(left + 1, 0, 60000));
  }

  void endLateHost() {
    Clock::time_point when;
    if (!due(when) || Clock::now() < when) return;
    if (!m_helloSeen)
      warn("Live link: the host at %s sent no whole hello within %d ms; the connection is closed", m_hostPeer.c_str(),
           m_options.helloDeadlineMs);
    else
      warn("Live link: a frame of the host at %s did not arrive whole in time; the job ends", m_hostPeer.c_str());
    endHost();
  }

  // False when the connection is to end.
  bool takeFrame(const std::vector<uint8_t>& body) {
    if (!m_helloSeen) {
      uint32_t version = 0;
      // Another protocol version is refused in the same way as a frame that is no hello, with one
      // status for both.
      if (!decodeDR1Hello(body, version) || version != kDR1ProtocolVersion) {
        sendAll(m_host, encodeDR1Hello(kDR1BadHello));
        warn("Live link: a host sent no hello of protocol version %u", kDR1ProtocolVersion);
        return false;
      }
      m_helloSeen = true;
      DistributedRendererSetActiveInterface* a = activation();
      // The endpoint is activated before the host is told it is accepted, so changes sent on that
      // answer meet an active endpoint. Without the interface, or when a stop comes first, the
      // connection ends with no answer.
      if (!a || !callEndpoint([a] { a->setActive(); })) return false;
      m_jobActive = true;
      sendAll(m_host, encodeDR1Hello(kDR1Accepted));
      return true;
    }
    return callEndpoint([&] { m_endpoint->applyChanges(body.data(), body.size(), 0); });
  }

  void readHost() {
    uint8_t chunk[65536];
    // The socket itself is blocking, which sendAll relies on; only this read must not wait, so the
    // flag is given per call.
    const ssize_t n = ::recv(m_host, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero means that the host closed its end; a negative result here is a real error.
    if (n <= 0) return endHost();
    size_t offset = 0;
    // One read may hold the end of one frame, several whole ones and the start of another. feed()
    // stops at each frame's end, and offset carries on from there.
    while (offset < size_t(n)) {
      size_t used = 0;
      const DR1FrameReader::Result r = m_reader.feed(chunk + offset, size_t(n) - offset, used);
      offset += used;
      if (r == DR1FrameReader::kTooLarge) {
        warn("Live link: a host frame of %llu bytes is above the limit of %llu bytes; the job ends",
             static_cast<unsigned long long>(m_reader.declaredLength()),
             static_cast<unsigned long long>(m_options.frameLimit));
        return endHost();
      }
      if (r == DR1FrameReader::kFrame) {
        m_inFrame = false;
        if (!takeFrame(m_reader.frame())) return endHost();
      }
      if (m_host < 0 || stopRequested()) return;
    }
    // A frame begun after the hello has its deadline from its first byte.
    if (m_helloSeen && !m_inFrame && m_reader.midFrame()) {
      m_inFrame = true;
      m_since = Clock::now();
    }
  }

  void run() {
    while (!stopRequested()) {
      pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}, {m_host, POLLIN, 0}};
      // Without a host the third entry is left out, and its revents must not be looked at.
      const int count = m_host >= 0 ? 3 : 2;
      const int ready = ::poll(fds, nfds_t(count), pollTimeout());
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;
      // The host first, so that a late one makes way for the one waiting.
      if (count == 3 && fds[2].revents) readHost();
      endLateHost();
      if (fds[1].revents & POLLIN) accept();
    }
    if (m_host >= 0) ::close(m_host);
    m_host = -1;
    // A job still running at the stop ends when the endpoint's lock is free
    // at once; whoever stops under that lock has seen no job.
    if (m_jobActive) {
      m_jobActive = false;
      win32::CRITICAL_SECTION* lock = m_endpoint->serverLock();
      DistributedRendererSetActiveInterface* a = activation();
      // The lock is tried once and not waited for, since the thread joining this one may hold it.
      if (a && (!lock || win32::TryEnterCriticalSection(lock))) {
        a->setInactive();
        if (lock) win32::LeaveCriticalSection(lock);
      }
    }
  }

  ZorvPluginRenderer* m_renderer;
  ZorvDistributedRenderer* m_endpoint;
  DR1ServerOptions m_options;
  DR1FrameReader m_reader;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_host = -1;
  int m_port = 0;
  std::string m_hostPeer;
  // The host's connection while its hello is due, else the first byte of
  // the frame it is sending.
  Clock::time_point m_since;
  bool m_inFrame = false;
  bool m_helloSeen = false;
  bool m_jobActive = false;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

ErrorCode loadDR1LibEx(const char* folder) { return ErrorCode(); }

ErrorCode initServer(DR1Server*& server, ZorvPluginRenderer* pluginRenderer, ZorvDistributedRenderer* endpoint,
                     int port, ProgressCallback* progress, int flags, const DR1ServerOptions& options) {
  server = nullptr;
  if (!endpoint) return ErrorCode("ZUtils::initServer", -1, "No distributed renderer to serve");
  auto* made = new DR1Server(pluginRenderer, endpoint, options);
  ErrorCode error = made->listen(port);
  // The destructor closes what listen() had opened. No thread is running yet, so no stop() is
  // needed.
  if (error) {
    delete made;
    return error;
  }
  server = made;
  return ErrorCode();
}

ErrorCode doneServer(DR1Server*& server) {
  if (!server) return ErrorCode();
  // The thread uses the server until stop() has joined it, so the delete has to follow. Setting
  // the caller's pointer to null makes a second call do nothing.
  server->stop();
  delete server;
  server = nullptr;
  return ErrorCode();
}

int serverPort(const DR1Server* server) { return server ? server->port() : 0; }

}  // namespace ZUtils
