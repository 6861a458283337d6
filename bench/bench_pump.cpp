// The message pump on loopback, side by side with plain TCP written here:
// a 256 MiB file attachment against the same bytes through a TCP socket
// pair (the receiver of both writes a temporary beside the target, syncs
// and renames), and the round trip of a 16-byte message against a plain
// ping-pong. Rounds alternate; medians are printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/networking/asset_file.h"
#include "platform/networking/http_server.h"
#include "platform/networking/message.h"
#include "platform/networking/pump_session.h"

using namespace Morva;
using namespace Morva::Networking;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kType = 42;
constexpr uint64_t kFileBytes = 256ull << 20;
constexpr int kRounds = 9;
constexpr int kPings = 2000;

// The payload goes out as bare bytes with no length in front. Reading takes the whole length of
// the incoming buffer, so an empty buffer gives an empty payload.
class BytesMessage : public Message {
 public:
  explicit BytesMessage(std::string bytes = {}) : Message(kType), payload(std::move(bytes)) { sendMode = 3; }
  bool serializePayload(Err&, Buffer& out) override { return out.addData(payload.data(), payload.size()); }
  bool deserializePayload(Err&, int&, Buffer& in) override {
    payload.assign(in.getLength(), '\0');
    return in.copyOut(payload.data(), payload.size());
  }
  std::string payload;
};

// One side's callbacks: counts messages, echoes when asked, writes files.
struct Side {
  // Pairs with `changed`: the waiting thread tests its condition under this lock and the callbacks
  // notify under it, so a wake-up cannot slip in between the test and the wait.
  std::mutex lock;
  std::condition_variable changed;
  // Runs on over all rounds and is not reset, so waiters pass running totals, not the number of
  // messages in one round.
  int messages = 0;
  int awaited = 0;
  bool connected = false;
  std::atomic<bool> echo{false};
  // Echo only while fewer than this many messages arrived.
  std::atomic<int> echoUntil{1 << 30};
  // Set when a session comes in, with one use added for this pointer. main gives that use back at
  // the end; the pointer stays null if no session came in.
  PumpSession* session = nullptr;
  std::string folder;
  AssetFilePool pool;

  // One set of callbacks serves both ends. Each lambda captures nothing and finds its state
  // through the user pointer, which must therefore be a `Side` that outlives the session.
  static PumpCallbacks callbacks() {
    PumpCallbacks c;
    c.createMessage = [](void*, uint32_t) -> Message* { return new BytesMessage(); };
    c.connectionState = [](void* u, PumpSession*, int status) {
      auto* s = static_cast<Side*>(u);
      std::lock_guard guard(s->lock);
      s->connected = status == PumpSession::kConnected;
      s->changed.notify_all();
    };
    c.incomingReady = [](void* u, PumpSession* session) {
      auto* s = static_cast<Side*>(u);
      // Taken before the pointer is published, so whoever sees `session` finds it already held.
      session->addUse();
      std::lock_guard guard(s->lock);
      s->session = session;
      s->changed.notify_all();
    };
    c.messageArrived = [](void* u, PumpSession* session, const MessageNotice& notice) {
      auto* s = static_cast<Side*>(u);
      ReceiveOptions options;
      // Receives from the conversation named in the notice, by the low 32 bits of its descriptor.
      // The reply below goes back on the same one.
      options.conversation = int32_t(uint32_t(notice.conversationDescriptor));
      Err error;
      if (!session->receive(error, options)) return;
      // `messages` does not yet count this arrival, hence the + 1. With a limit of 4000, the
      // arrival that makes the count 3999 is still echoed and the one that makes it 4000 is not,
      // which ends the exchange.
      if (s->echo && s->messages + 1 < s->echoUntil) {
        SendMessageOptions reply;
        // The cast holds because createMessage makes nothing but BytesMessage. The payload is
        // copied into a new message, since the received one is released below.
        reply.message = new BytesMessage(static_cast<BytesMessage*>(options.message)->payload);
        reply.conversation = options.conversation;
        session->send(error, reply);
      }
      options.message->release();
      std::lock_guard guard(s->lock);
      // The waiter wakes once, when its count is reached.
      if (++s->messages >= s->awaited) s->changed.notify_all();
    };
    c.fileAttachment = [](void* u, PumpSession*, FileAttachmentNotice& notice) {
      auto* s = static_cast<Side*>(u);
      Err error;
      // The sender puts the terminating zero into the name, so the string holds 9 bytes for
      // "copy.bin" and c_str() ends at the first zero.
      std::string name(notice.name->getLength(), '\0');
      notice.name->copyOut(name.data(), name.size());
      AssetFile* file = s->pool.newAssetFile(error, s->folder, name.c_str());
      // The file is handed over through the notice only once writeNew has succeeded. Otherwise the
      // reference from newAssetFile is dropped here and `notice.file` is left as it came.
      if (file && file->writeNew(error, notice.mode, {notice.sizeBytes, notice.modifiedTimeNs},
                                 AssetFile::kReplaceExisting))
        notice.file = file;
      else if (file)
        file->addRefCount(-1);
    };
    return c;
  }
  // `n` is a total since the start. The predicate is tested before sleeping, so messages that
  // arrived before this call are not missed. Setting `awaited` under the lock keeps the callback
  // from notifying for every message below it.
  void waitMessages(int n) {
    std::unique_lock guard(lock);
    awaited = n;
    changed.wait(guard, [&] { return messages >= n; });
  }
};

// Takes a copy because it sorts. With 9 rounds it returns element 4, the true middle; the list
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads back
// for the connecting side. As the socket already listens on return, a client may connect before
// accept is called.
int listenLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// A socket may take only part of a write, so the pointer and the rest move on by what was taken.
// Returns false on an error or a write of zero bytes.
bool writeAll(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The plain transfer: a sender thread reads the file in 256 KiB chunks and
// writes the socket; the receiver writes a temporary, syncs and renames.
double plainFile(const std::string& source, const std::string& target) {
  uint16_t port = 0;
  const int listener = listenLoopback(port);
  // The clock covers connecting, the transfer, the sync and the rename, but not the join and the
  // closing of the sockets.
  const auto start = Clock::now();
  // Started after listenLoopback has filled in `port`, which the thread reads by reference.
  // Closing its socket is what gives the receiver its end of file.
  std::thread sender([&] {
    const int out = connectLoopback(port);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> chunk(262144);
    ssize_t n;
    while ((n = ::read(in, chunk.data(), chunk.size())) > 0) writeAll(out, chunk.data(), size_t(n));
    ::close(in);
    ::close(out);
  });
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const std::string temporary = target + ".tmp";
  const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> chunk(262144);
  ssize_t n;
  while ((n = ::read(peer, chunk.data(), chunk.size())) > 0) writeAll(file, chunk.data(), size_t(n));
  ::fsync(file);
  ::close(file);
  ::rename(temporary.c_str(), target.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  ::close(peer);
  ::close(listener);
  return seconds;
}

// The plain ping-pong: one echo thread, one caller; the mean round trip.
double plainPing() {
  uint16_t port = 0;
  const int listener = listenLoopback(port);
  std::thread echo([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // TCP_NODELAY is set at both ends so that small writes are not held back to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b[16];
    for (int i = 0; i < kPings; ++i) {
      // TCP keeps no message borders, so a 16-byte ping may arrive in pieces; the loop gathers all
      // of it before answering.
      size_t got = 0;
      while (got < sizeof b) got += size_t(::read(fd, b + got, sizeof b - got));
      writeAll(fd, b, sizeof b);
    }
    ::close(fd);
  });
  const int fd = connectLoopback(port);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Fifteen characters and the terminating zero fill the 16 bytes exactly.
  char b[16] = "ping ping ping!";
  const auto start = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    writeAll(fd, b, sizeof b);
    size_t got = 0;
    while (got < sizeof b) got += size_t(::read(fd, b + got, sizeof b - got));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  echo.join();
  ::close(fd);
  ::close(listener);
  return seconds / kPings;
}

}  // namespace

int main() {
  // The process id keeps runs at the same time out of each other's folders.
  const std::string folder = "/tmp/solvane_bench_pump_" + std::to_string(getpid());
  std::filesystem::create_directories(folder + "/pump");
  std::filesystem::create_directories(folder + "/plain");
  const std::string source = folder + "/source.bin";
  {
    // A fixed seed gives the same bytes in each run. The block holds 2^17 values of 8 bytes, 1
    // MiB, so 256 writes make up the file.
    std::mt19937_64 random(1);
    std::vector<uint64_t> block(1 << 17);
    const int out = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (uint64_t written = 0; written < kFileBytes; written += block.size() * 8) {
      for (auto& v : block) v = random();
      writeAll(out, reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    ::close(out);
  }

  Side server, client;
  server.folder = folder + "/pump";
  server.echo = true;
  HttpServer http;
  Err error;
  http.addEndpoint(error, new ServerPumpEndpoint(
                              "/bench/", &server, [](IncomingRequest&, void* user, PumpCallbacks* c, void** s) {
                                *c = Side::callbacks();
                                *s = user;
                                return 0;
                              }));
  HttpServerSettings settings;
  // Port 0 again leaves the choice to the system; boundPort() gives the client the real one after
  // the start.
  settings.listen.push_back({"127.0.0.1", 0});
  if (!http.start(error, settings)) {
    std::fprintf(stderr, "%s\n", error.getFullErrMsg().c_str());
    return 1;
  }
  PumpSession::PumpConnectInfo info;
  info.host = "127.0.0.1";
  info.port = http.boundPort();
  info.path = "/bench/";
  info.tls = 0;
  PumpSession* session = PumpSession::NewClientSide(error, info, Side::callbacks(), &client);
  session->connectToServer(error, {}, "");
  {
    // The connection state arrives through a callback, so main waits for it here before the first
    // send is timed.
    std::unique_lock guard(client.lock);
    client.changed.wait(guard, [&] { return client.connected; });
  }

  AssetFilePool pool;
  std::vector<double> pumpFile, plainFileTimes, pumpPing, plainPingTimes, callbackPing;
  int serverMessages = 0, clientMessages = 0;
  for (int round = 0; round < kRounds; ++round) {
    // File: the pump, then plain.
    {
      AssetFile* file = pool.newAssetFile(error, folder, "source.bin");
      auto* message = new BytesMessage("file");
      Buffer header;
      // The length 9 includes the terminating zero; the receiving callback uses this header as the
      // file name.
      header.addData("copy.bin", 9);
      message->addFileAttachment(1, file, AssetFile::kArrivalTime, &header);
      // Drops main's own reference once the file has been attached to the message.
      file->addRefCount(-1);
      // Without this the server would answer the file message too, and the client's count would
      // run ahead of `clientMessages`.
      server.echo = false;
      const auto start = Clock::now();
      SendMessageOptions options;
      options.message = message;
      session->send(error, options);
      // The time ends when the server has counted the message, not when send returns.
      server.waitMessages(++serverMessages);
      pumpFile.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      server.echo = true;
    }
    plainFileTimes.push_back(plainFile(source, folder + "/plain/copy.bin"));
    // Round trips: the pump, then plain.
    {
      const auto start = Clock::now();
      for (int i = 0; i < kPings; ++i) {
        SendMessageOptions options;
        options.message = new BytesMessage("ping ping ping!");
        session->send(error, options);
        ++serverMessages;
        // Waits for each answer before the next ping, so one message is under way at a time. The
        // server's echo adds one to both totals per turn.
        client.waitMessages(++clientMessages);
      }
      pumpPing.push_back(std::chrono::duration<double>(Clock::now() - start).count() / kPings);
    }
    plainPingTimes.push_back(plainPing());
    // Round trips driven by the callbacks on both sides, as a session's
    // own thread would answer: no hand-over to the caller's thread.
    {
      // Set before `echo` is switched on, so no arrival is judged by the old limit. In the first
      // round the total is 2000 here and the limit becomes 4000.
      client.echoUntil = clientMessages + kPings;
      client.echo = true;
      const auto start = Clock::now();
      SendMessageOptions options;
      options.message = new BytesMessage("ping ping ping!");
      // This one send starts the whole chain. The client answers 1999 of the 2000 replies, so with
      // this message the server also receives 2000.
      session->send(error, options);
      clientMessages += kPings;
      client.waitMessages(clientMessages);
      serverMessages += kPings;
      callbackPing.push_back(std::chrono::duration<double>(Clock::now() - start).count() / kPings);
      // Switched off again because in the next round main sends each ping itself.
      client.echo = false;
    }
  }
  const double mib = double(kFileBytes) / (1 << 20);
  const double pumpRate = mib / median(pumpFile), plainRate = mib / median(plainFileTimes);
  const double pumpRtt = median(pumpPing) * 1e6, plainRtt = median(plainPingTimes) * 1e6;
  std::printf("256 MiB file attachment: pump %.0f MiB/s, plain TCP %.0f MiB/s (pump/plain %.2f; target >= 0.5)\n",
              pumpRate, plainRate, pumpRate / plainRate);
  std::printf("16-byte round trip: pump %.1f us, plain TCP %.1f us (pump/plain %.2f; target <= 2)\n", pumpRtt,
              plainRtt, pumpRtt / plainRtt);
  const double callbackRtt = median(callbackPing) * 1e6;
  std::printf("16-byte round trip answered in the callbacks: pump %.1f us (pump/plain %.2f)\n", callbackRtt,
              callbackRtt / plainRtt);
  std::printf("medians of %d alternating rounds, %d round trips each\n", kRounds, kPings);

  // The client's session ends first, then the server stops, and only then is the use taken in
  // incomingReady given back.
  session->abort();
  session->release();
  http.stop(0);
  if (server.session) server.session->release();
  std::filesystem::remove_all(folder);
  return 0;
}
