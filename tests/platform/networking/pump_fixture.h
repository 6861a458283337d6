/*
 * Runs pump sessions over loopback and lets a test wait for what happens on them. Session
 * callbacks arrive on another thread and change a Peer through update, which takes its lock and
 * wakes waiters; the test thread sleeps in waitFor until its condition holds. LoopbackServer's
 * accept callback gives an incoming session its Peer as the user pointer, and a client session
 * uses the same callback table with a Peer of its own. Arrived messages stay queued in the Peer
 * until a test takes and releases them. RawClient skips the session code and writes bytes straight
 * to the socket.
 */
#pragma once
// What the pump tests share: a message type whose payload is plain bytes,
// a peer that records its session's callbacks, a loopback server, raw
// sockets for peers that break the rules, and the programs the tests ask
// (sha256sum, curl, ss).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/networking/asset_file.h"
#include "platform/networking/http_server.h"
#include "platform/networking/message.h"
#include "platform/networking/pump_session.h"

namespace pumptest {

using namespace Morva;
using namespace Morva::Networking;

constexpr uint32_t kBytesType = 42;
constexpr uint32_t kFileType = 43;

class BytesMessage : public Message {
 public:
  explicit BytesMessage(uint32_t type = kBytesType, std::string bytes = {}) : Message(type), payload(std::move(bytes)) {
    // A message whose sendMode is 0 is refused by send, so a usable value is set here.
    sendMode = 3;
  }
  bool serializePayload(Err&, Buffer& out) override { return out.addData(payload.data(), payload.size()); }
  bool deserializePayload(Err&, int&, Buffer& in) override {
    // There is no length prefix: the payload is whatever the buffer holds, and an empty buffer
    // gives an empty string.
    payload.assign(in.getLength(), '\0');
    return in.copyOut(payload.data(), payload.size());
  }
  std::string payload;
};

inline std::string bufferText(const Buffer& buffer) {
  std::string text(buffer.getLength(), '\0');
  buffer.copyOut(text.data(), text.size());
  return text;
}

// Has an arriving file written into `folder` under its header's name,
// replacing a file of other contents; false when the pool refuses it.
inline bool takeFileInto(AssetFilePool& pool, const std::string& folder, FileAttachmentNotice& notice) {
  Err error;
  std::string name(notice.name->getLength(), '\0');
  notice.name->copyOut(name.data(), name.size());
  // The object comes with a reference, which has to be dropped again on the failure path below.
  AssetFile* file = pool.newAssetFile(error, folder, name.c_str());
  if (!file) return false;
  if (!file->writeNew(error, notice.mode, FileStatInfo{notice.sizeBytes, notice.modifiedTimeNs},
                      AssetFile::kReplaceExisting)) {
    file->addRefCount(-1);
    return false;
  }
  // On success the reference is not dropped here but goes along with the notice.
  notice.file = file;
  // writeNew also succeeds when an identical file is already there; then nothing is written and
  // this is false.
  notice.written = (file->state() & AssetFile::kWrittenNew) != 0;
  return true;
}

// Records one session's callbacks; tests wait on its state.
class Peer {
 public:
  ~Peer() {
    // Gives back the use that incomingReady took. On a client's Peer the pointer stays null, as
    // the test holds that session itself.
    if (session) session->release();
  }

  static PumpCallbacks callbacks() {
    PumpCallbacks c;
    c.sessionClosed = [](void* u, PumpSession*, const Err& reason) {
      auto* p = static_cast<Peer*>(u);
      p->update([&] {
        p->closed = true;
        p->closeReason = reason;
      });
    };
    c.sessionFinished = [](void* u, PumpSession*) {
      auto* p = static_cast<Peer*>(u);
      p->update([&] { p->finished = true; });
    };
    c.createMessage = [](void*, uint32_t type) -> Message* {
      return type == kBytesType || type == kFileType ? new BytesMessage(type) : nullptr;
    };
    c.connectFailed = [](void* u, PumpSession*, const ConnectFailure& failure) {
      auto* p = static_cast<Peer*>(u);
      p->update([&] {
        p->failed = true;
        p->failure = failure;
      });
    };
    c.connectionState = [](void* u, PumpSession*, int status) {
      auto* p = static_cast<Peer*>(u);
      p->update([&] { p->connected = status == PumpSession::kConnected; });
    };
    c.messageArrived = [](void* u, PumpSession* s, const MessageNotice& notice) {
      auto* p = static_cast<Peer*>(u);
      ReceiveOptions options;
      // With the valid flag set, the low 32 bits are the conversation's id; without it the message
      // belongs to none and 0 is passed. An id with the top bit set becomes a negative int32_t
      // here and turns back unchanged when cast to uint32_t.
      options.conversation = notice.conversationDescriptor & PumpSession::kConversationValid
                                 ? int32_t(uint32_t(notice.conversationDescriptor))
                                 : 0;
      Err error;
      if (!s->receive(error, options)) return;
      // Called without the lock, so the hook may use this Peer's own methods. The message is not
      // queued yet, so the test thread cannot take and release it meanwhile.
      if (p->onMessage) p->onMessage(s, static_cast<BytesMessage*>(options.message));
      p->update([&] { p->received.push_back(static_cast<BytesMessage*>(options.message)); });
    };
    c.incomingReady = [](void* u, PumpSession* s) {
      auto* p = static_cast<Peer*>(u);
      // The use is taken before the pointer is published, so a test that sees the session can rely
      // on it staying alive.
      s->addUse();
      p->update([&] { p->session = s; });
    };
    c.fileAttachment = [](void* u, PumpSession*, FileAttachmentNotice& notice) {
      auto* p = static_cast<Peer*>(u);
      // Without a folder the notice is left as it came.
      if (p->fileFolder.empty()) return;
      if (takeFileInto(p->pool, p->fileFolder, notice)) p->update([&] { ++p->fileNotices; });
    };
    return c;
  }

  template <class Pred>
  bool waitFor(Pred pred, int seconds = 120) {
    // The condition is evaluated with the lock held. It may read the fields directly but must not
    // call take, update or clearReceived, which lock the same non-recursive mutex.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds), pred);
  }
  template <class F>
  void update(F f) {
    std::lock_guard guard(lock);
    f();
    changed.notify_all();
  }
  // Hands the oldest message to the caller, who has to release it; null when none is queued.
  BytesMessage* take() {
    std::lock_guard guard(lock);
    if (received.empty()) return nullptr;
    BytesMessage* m = received.front();
    received.pop_front();
    return m;
  }
  void clearReceived() {
    std::lock_guard guard(lock);
    for (auto* m : received) m->release();
    received.clear();
  }

  std::mutex lock;
  std::condition_variable changed;
  PumpSession* session = nullptr;  // server side: the incoming session (one use held)
  bool connected = false, failed = false, closed = false, finished = false;
  ConnectFailure failure;
  Err closeReason;
  std::deque<BytesMessage*> received;
  int fileNotices = 0;
  std::string fileFolder;
  AssetFilePool pool;
  // Runs on the I/O thread for each message, before it is recorded.
  std::function<void(PumpSession*, BytesMessage*)> onMessage;
};

// A server with one endpoint on 127.0.0.1 whose accept callback answers
// `answer` and hands sessions to `peer`.
struct LoopbackServer {
  explicit LoopbackServer(const std::string& path = "/pump/", int answerCode = 0, std::string refuse = {})
      : answer(answerCode), refuseText(std::move(refuse)) {
    Err error;
    // The endpoint keeps this object's address as its user pointer, so the server must be stopped
    // before the object goes away.
    server.addEndpoint(error, new ServerPumpEndpoint(path, this, &LoopbackServer::accept));
  }
  // The server's thread reads the members below: it ends first.
  ~LoopbackServer() { server.stop(0); }
  bool start(Err& error, FrameLimits limits = FrameLimits()) {
    HttpServerSettings settings;
    // Port 0 lets the system choose a free port; port() tells which one once the server has
    // started.
    settings.listen.push_back({"127.0.0.1", 0});
    settings.limits = limits;
    return server.start(error, settings);
  }
  uint16_t port() const { return server.boundPort(); }

  // Returning 0 accepts the session; another value is the HTTP status of the refusal, with the
  // refuse message as its body.
  static int accept(IncomingRequest& request, void* user, PumpCallbacks* callbacks, void** sessionUser) {
    auto* self = static_cast<LoopbackServer*>(user);
    std::string value;
    if (request.getUrlParam("who", value)) self->lastWho = value;
    if (self->answer != 0) {
      // The text goes through "%s" so that a percent sign in it is not read as a format.
      request.setRefuseMessage("%s", self->refuseText.c_str());
      return self->answer;
    }
    // Without nextPeer, all connections share the one peer, which suits tests with a single
    // session.
    Peer* peer = self->nextPeer ? self->nextPeer() : &self->peer;
    *callbacks = Peer::callbacks();
    *sessionUser = peer;
    return 0;
  }

  HttpServer server;
  int answer;
  std::string refuseText;
  std::string lastWho;
  Peer peer;
  std::function<Peer*()> nextPeer;
};

inline PumpSession::PumpConnectInfo plainInfo(uint16_t port, const std::string& path = "/pump/") {
  PumpSession::PumpConnectInfo info;
  info.host = "127.0.0.1";
  info.port = port;
  info.path = path;
  // TLS is on by default, and the loopback server is started without any TLS settings.
  info.tls = 0;
  return info;
}

// Output of a shell command.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

inline std::string sha256Of(const std::string& path) {
  // sha256sum prints the digest, blanks and the name, so the cut is at the first blank. If the
  // command prints nothing, the result is empty.
  const std::string out = run("sha256sum '" + path + "'");
  return out.substr(0, out.find(' '));
}

// A raw TCP connection to 127.0.0.1, for peers that break the rules.
struct RawClient {
  explicit RawClient(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  bool sendAll(const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return, where SIGPIPE would end the test program.
      const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }
  bool sendAll(const std::string& text) { return sendAll(text.data(), text.size()); }
  bool sendAll(Buffer& buffer) {
    std::string bytes = bufferText(buffer);
    return sendAll(bytes);
  }
  // Reads until the end of the HTTP head; the head.
  std::string readHead() {
    // Reads one byte at a time so that nothing after the empty line is consumed; those bytes
    // belong to the frames or the body.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    return head;
  }
  // Reads until the peer closes (or `limit` bytes).
  std::string readToEnd(size_t limit = 1 << 20) {
    // The limit is tested before a read, so the result can exceed it by up to 4095 bytes. An error
    // ends the loop just as a close does.
    std::string all;
    char chunk[4096];
    ssize_t n;
    while (all.size() < limit && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) all.append(chunk, size_t(n));
    return all;
  }
  void close() {
    ::close(fd);
    // Keeps the destructor from closing a descriptor number that may have been given out again.
    fd = -1;
  }
  int fd = -1;
  bool ok = false;
};

inline std::string upgradeRequest(const std::string& path = "/pump/") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: morva-pump\r\nConnection: Upgrade\r\n"
         "Pump-Version: 4\r\n\r\n";
}

}  // namespace pumptest
