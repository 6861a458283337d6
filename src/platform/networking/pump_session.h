#pragma once
// A message-pump session: one TCP (or TLS) connection opened by an HTTP
// upgrade, over which both sides send framed messages in conversations
// (docs/networking.md). The library's I/O thread runs the connection and
// the callbacks; any thread may send, receive and abort.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/networking/frame_codec.h"
#include "platform/networking/http_head.h"
#include "platform/networking/morva_err.h"

struct bufferevent;
struct event;

namespace Morva::Networking {

class AssetFile;
class IoLoop;
class Message;
class PumpSession;
class ClientSSLConfiguration;

// Why a client session did not open, or lost its connection.
struct ConnectFailure {
  enum Kind : int {
    kResolve = 1,     // the host name has no address
    kConnect = 2,     // the TCP connection was refused or unreachable (code: errno)
    kTimeout = 3,     // no answer within the connect time-out
    kTls = 4,         // TLS handshake or certificate check failed
    kRefused = 5,     // the server answered with another status than 101 (code: the status)
    kProtocol = 6,    // the server's answer was no HTTP response
    kLost = 7,        // the open session's connection broke (code: errno or 0)
  };
  int kind = 0;
  unsigned code = 0;
  std::string text;
};

struct MessageNotice {
  uint64_t conversationDescriptor = 0;  // bit 62 set: the low 32 bits are the conversation
  uint32_t typeId = 0;
};

// A file attachment is arriving: the callback hands back the file to write
// it into (an AssetFile after writeNew, which the library then fills and
// commits) or one already present (the bytes are then read and dropped);
// with no file the bytes are dropped.
struct FileAttachmentNotice {
  uint32_t typeId = 0;
  Message* message = nullptr;
  uint32_t attachmentId = 0;
  const Buffer* name = nullptr;  // the attachment's header: the file name, zero-terminated
  int mode = 0;                  // the sender's mode, 1 or 2: writeNew's first argument
  uint64_t modifiedTimeNs = 0;   // FileStatInfo{sizeBytes, modifiedTimeNs}: "second first"
  uint64_t sizeBytes = 0;
  AssetFile* file = nullptr;  // out: one reference passes to the library
  bool written = false;       // out: the file is written new (state 0x40)
};

// The callbacks record: the user data given with the session comes first
// in every call. Entry 8 stays empty. The three integers: connect time-out
// in ms, the read chunk and the send high-water mark in bytes.
struct PumpCallbacks {
  uint32_t structSize = 96;
  uint32_t reserved0 = 0;
  void (*sessionClosed)(void* user, PumpSession* session, const Err& reason) = nullptr;
  void (*sessionFinished)(void* user, PumpSession* session) = nullptr;
  Message* (*createMessage)(void* user, uint32_t typeId) = nullptr;
  void (*connectFailed)(void* user, PumpSession* session, const ConnectFailure& failure) = nullptr;
  void (*connectionState)(void* user, PumpSession* session, int status) = nullptr;
  void (*messageArrived)(void* user, PumpSession* session, const MessageNotice& notice) = nullptr;
  void (*incomingReady)(void* user, PumpSession* session) = nullptr;
  void* reserved8 = nullptr;
  void (*fileAttachment)(void* user, PumpSession* session, FileAttachmentNotice& notice) = nullptr;
  int32_t connectTimeoutMs = 5000;
  int32_t readChunk = 262144;
  int32_t sendHighWater = 65536;
  int32_t reserved1 = 0;
};
static_assert(sizeof(PumpCallbacks) == 96);

struct SendMessageOptions {
  uint32_t structSize = 40;
  int32_t flags = 1;
  int64_t reserved = 0;
  Message* message = nullptr;  // ownership passes to send
  int32_t conversation = -1;   // -1 opens one; out: the one used
  int32_t reserved1 = 0;
  int64_t reserved2 = 0;
};
static_assert(sizeof(SendMessageOptions) == 40);

struct ReceiveOptions {
  uint32_t structSize = 48;
  int32_t conversation = -2;  // the conversation to take from; -2 any
  Message* message = nullptr; // out: the message, now the caller's
  uint64_t conversationDescriptor = 0;
  int64_t reserved[3] = {};
};
static_assert(sizeof(ReceiveOptions) == 48);

class PumpSession {
 public:
  enum ConnectionStatus : int { kConnected = 3 };
  static constexpr uint64_t kConversationValid = 1ull << 62;

  struct PumpConnectInfo {
    std::string host;
    uint16_t port = 0;
    std::string path;
    int protocolVersion = 4;
    int connectRetries = 3;
    int tls = 1;  // TLS on unless a caller turns it off
    std::shared_ptr<ClientSSLConfiguration> ssl;
    FrameLimits limits;
    // connectToServer opens the TCP connection itself, on the caller's
    // thread within the connect time-out, and fails there (no callbacks
    // then) when the server cannot be reached; the TLS handshake and the
    // rest run on the I/O thread as usual.
    bool connectOnCallerThread = false;
  };

  // A client session (one use for the caller); nothing happens before
  // connectToServer. Null with -801 for a bad record, or -807 for TLS
  // without a configuration.
  static PumpSession* NewClientSide(Err& error, const PumpConnectInfo& info, const PumpCallbacks& callbacks,
                                    void* user);
  // Opens the connection and sends the GET of the path with the query
  // (text after '?', empty for none). The outcome arrives as callbacks:
  // connectionState(3) or connectFailed, and in both cases later closed and
  // finished. With connectOnCallerThread a server that cannot be reached
  // fails here with -806, and no callback follows.
  bool connectToServer(Err& error, const Headers& headers, const std::string& query);

  void addUse() { m_uses.fetch_add(1); }
  void release();

  // Sends the options' message (which the library owns from here, also on
  // failure). On success the options' conversation is the one used.
  bool send(Err& error, SendMessageOptions& options);
  // Takes the oldest received message of the options' conversation; -805
  // when there is none.
  bool receive(Err& error, ReceiveOptions& options);
  // Ends the session from any thread: the connection closes, an arriving
  // file is abandoned, queued sends are dropped, and closed and finished
  // follow on the I/O thread.
  void abort();
  // Ends the session from any thread once everything sent before it has
  // gone out (at once when the connection is not open yet); closed and
  // finished follow as after abort.
  void finishAfterSending();
  bool isInAbortState() const { return m_aborting.load(); }
  bool isServerSide() const { return m_serverSide; }
  const PumpConnectInfo& connectInfo() const { return m_info; }
  // Who is at the other end, for the log: the server's host and port, or a
  // server side's peer address.
  std::string peerName() const {
    return m_serverSide ? m_info.host : m_info.host + ":" + std::to_string(m_info.port);
  }

 private:
  friend class HttpServer;
  friend struct PumpSessionIo;
  PumpSession(bool serverSide, const PumpCallbacks& callbacks, void* user, std::shared_ptr<IoLoop> loop);
  ~PumpSession();

  struct OutSegment;
  struct Inbound;

  // On the I/O thread.
  void attach(bufferevent* connection, Buffer& pending);
  void pumpOutput();
  void fillOutput();
  bool sendDirectly(OutSegment& frame);
  void tuneOpenConnection();
  void onRead();
  bool hasPendingInput() const;
  void close(const Err& reason, const ConnectFailure* failure);
  void closeIfSent();
  void closeLater(const Err& reason);
  void startConnect(int attempt, int connectedFd = -1);
  void startOnConnectedSocket(int fd);
  // The client's connection on `fd` (-1: not connected yet), TLS or plain,
  // with the session's callbacks; null when it cannot be made.
  bufferevent* newClientConnection(int fd);
  void failConnect(int kind, unsigned code, const std::string& text);
  void onConnected();
  void onResponseHead();
  bool retryConnect(int system);

  const bool m_serverSide;
  PumpCallbacks m_callbacks;
  void* m_user;
  std::shared_ptr<IoLoop> m_loop;
  PumpConnectInfo m_info;
  std::string m_request;

  std::atomic<int> m_uses{1};
  std::atomic<bool> m_aborting{false};
  std::atomic<bool> m_closed{false};
  std::atomic<uint32_t> m_nextConversation{1};

  // I/O thread only.
  bufferevent* m_connection = nullptr;
  event* m_timer = nullptr;
  bool m_open = false;
  bool m_finished = false;
  bool m_closeWhenSent = false;
  int m_attempt = 0;
  // The server's note that the session is gone.
  std::function<void(PumpSession*)> m_onFinished;
  std::unique_ptr<Inbound> m_inbound;

  std::mutex m_sendLock;  // orders frames as send is called
  std::mutex m_outLock;
  std::deque<std::unique_ptr<OutSegment>> m_out;

  // The plain socket's descriptor while open, and whether the connection's
  // output holds bytes: a sender on another thread may then not write.
  std::mutex m_wireLock;
  int m_wireFd = -1;
  bool m_outputBusy = false;

  std::mutex m_inLock;
  std::deque<Message*> m_inbox;
};

}  // namespace Morva::Networking
