// The live-link services with the real version 1 server: starts, restarts
// and stops as the port and a host job allow, with their log lines; the
// lock's back-off; host jobs over loopback from a host that knows only
// docs/livelink.md; the peer rule; and the end of the services.
#include "zvdx/scene/live_link_services.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/server/dr1_server.h"
#include "platform/zorv/zorv_alloc.h"
#include "support/change_buffer.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/live_link_host.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "utils/core/p_stream.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/live_link_plugin_renderer.h"

namespace {

using testsupport::waitUntil;
using zvdx::LiveLinkServices;

// The log levels that LogCapture reports next to the text; the tests compare them as numbers.
constexpr int kInfo = 2, kWarning = 4, kError = 8;

// The lines the services logged, without their newline.
std::vector<std::pair<int, std::string>> linesOf(const testsupport::LogCapture& log) {
  std::vector<std::pair<int, std::string>> out;
  for (auto [level, text] : log.snapshot()) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out.emplace_back(level, text);
  }
  return out;
}

// What `ss` lists as listening on the port, "" when nothing does.
std::string listenerOf(int port) {
  // -l lists listening sockets, -t keeps TCP, -n prints numbers and -H drops the heading, so a
  // port without a listener gives an empty text. The output is also empty when ss cannot be run.
  const std::string command = "ss -ltnH 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    ::pclose(p);
  }
  return out;
}

// Under the lock, as every caller of the services holds it.
template <class F>
auto locked(LiveLinkServices& s, F&& f) {
  // The hold lasts until f's result has been made, then lets go. The plain auto return type hands
  // that result back by value, so no reference to guarded state leaves the lock this way.
  const zvdx::LiveLinkLockHold hold(&s);
  return f();
}

// In these tests 1 means that the servers run without a host job and 2 that a job is under way.
// port receives the servers' port and may be null when the caller wants the state alone.
int stateOf(LiveLinkServices& s, int* port) {
  return locked(s, [&] { return zvdx::liveLinkStateOf(&s, port); });
}

// A socket that a Python process holds on 127.0.0.1:port until the test ends.
class PythonPortHolder {
 public:
  // m_out is declared before m_process and so is initialised first; the process options are built
  // from it, and swapping the two members would pass on an unbuilt string.
  PythonPortHolder(int port, const std::string& folder)
      : m_out(folder + "/holder.txt"),
        m_process("/usr/bin/python3", options(port, m_out)) {}
  // The script prints "bound" after bind and listen have both succeeded, so true means that the
  // port is really taken. Without this wait the server under test could win the port.
  bool bound() {
    return waitUntil([&] { return testsupport::readWholeFile(m_out).find("bound") != std::string::npos; },
                     testsupport::kProcessStartSeconds);
  }

 private:
  static testsupport::ChildProcess::Options options(int port, const std::string& out) {
    testsupport::ChildProcess::Options o;
    // Output to a file is buffered, and the script then sleeps in signal.pause(), so without
    // flush=True the word would not reach the file. The pause keeps the socket open until the
    // process is ended.
    o.args = {"-c",
              "import socket, signal\n"
              "s = socket.socket()\n"
              "s.bind(('127.0.0.1', " + std::to_string(port) + "))\n"
              "s.listen()\n"
              "print('bound', flush=True)\n"
              "signal.pause()\n"};
    o.stdoutPath = out;
    return o;
  }
  std::string m_out;
  testsupport::ChildProcess m_process;
};

// Runs one logged call per case against fresh services and compares the exact log lines, the
// running flag, the recorded port and the real listener. The cases with an empty list of lines
// show that a start on the same port, or a start or stop during a host job, changes nothing and
// says nothing.
TEST(LiveLinkServer, StartsRestartsAndStopsAsThePortAndAHostJobAllow) {
  struct Case {
    const char* what;
    // Run before the logged call, on a free port P and a second one Q.
    std::function<void(LiveLinkServices&, int p, int q, const std::string& folder)> before;
    // The log is captured around this call alone, so what the preparation logs does not count.
    std::function<void(LiveLinkServices&, int p, int q)> call;
    // Lines the call logs; "P" is the port's text.
    std::vector<std::pair<int, std::string>> logged;
    bool running;
    bool onP;  // else on Q
    bool listening;
  };
  const auto start = [](LiveLinkServices& s, int port) { locked(s, [&] { s.startServers(port); }); };
  // Declared outside the cases because a preparation fills it and the port must stay taken during
  // the call that follows; the loop empties it at the end of a case.
  std::unique_ptr<PythonPortHolder> holder;
  const Case cases[] = {
      {"a start on a free port", nullptr, [&](LiveLinkServices& s, int p, int) { start(s, p); },
       {{kInfo, "Started live link server on port P"}, {kInfo, "Started live link v2 server on port P+1"}}, true,
       true, true},
      {"a port another program holds",
       [&](LiveLinkServices& s, int p, int q, const std::string& folder) {
         // The services already run on P when Q turns out to be taken. The failed start leaves
         // running and port as they were, while the version 1 listener is gone, which is why the
         // case expects P but no listening. The version 2 server does come up, on Q+1.
         start(s, p);
         holder = std::make_unique<PythonPortHolder>(q, folder);
         // A failed ASSERT leaves just this lambda; ASSERT_NO_FATAL_FAILURE around the preparation
         // is what then ends the test.
         ASSERT_TRUE(holder->bound());
       },
       [&](LiveLinkServices& s, int, int q) { start(s, q); },
       {{kError, "Error starting live link server: "}, {kInfo, "Started live link v2 server on port Q+1"}}, true,
       true, false},
      {"a second start on the running port", [&](LiveLinkServices& s, int p, int, const std::string&) { start(s, p); },
       [&](LiveLinkServices& s, int p, int) { start(s, p); }, {}, true, true, true},
      {"a start on another port during a host job",
       [&](LiveLinkServices& s, int p, int, const std::string&) {
         start(s, p);
         // Opens a job by hand, without a host, which is enough for the start on Q to be ignored
         // without a log line.
         s.distributedRenderer->setActive();
       },
       [&](LiveLinkServices& s, int, int q) { start(s, q); }, {}, true, true, true},
      {"a stop during a host job",
       [&](LiveLinkServices& s, int p, int, const std::string&) {
         start(s, p);
         s.distributedRenderer->setActive();
       },
       [&](LiveLinkServices& s, int, int) { EXPECT_FALSE(locked(s, [&] { return s.stopServers(); })); }, {}, true,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    const int p = testsupport::freeLoopbackPort(1);
    // The servers use their port and the one above it, so the pairs P, P+1 and Q, Q+1 must not
    // overlap. With P at 5000, a Q of 4999, 5000 or 5001 is drawn again.
    int q = testsupport::freeLoopbackPort(1);
    while (q == p || q == p + 1 || q + 1 == p) q = testsupport::freeLoopbackPort(1);
    ASSERT_NE(p * q, 0);
    auto services = std::make_unique<LiveLinkServices>();
    if (c.before) ASSERT_NO_FATAL_FAILURE(c.before(*services, p, q, folder.path()));
    // Read after the preparation, since a failed start must keep the state the services had just
    // before the call.
    const bool runningBefore = services->running;
    const int portBefore = services->port;
    std::vector<std::pair<int, std::string>> lines;
    {
      // The inner block ends the capture before the checks, and keeps lines from the later
      // tear-down out of the comparison.
      testsupport::LogCapture log;
      c.call(*services, p, q);
      lines = linesOf(log);
    }
    // Fatal on purpose: the loop below indexes both lists by the same i.
    ASSERT_EQ(lines.size(), c.logged.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string wanted = c.logged[i].second;
      // The longer marks come first. With P at 5000, "port P+1" becomes "port 5001"; replacing "P"
      // first would give "port 5000+1". A replaced mark leaves digits, in which the later marks
      // find nothing.
      for (const auto& [mark, port] : {std::pair{"P+1", p + 1}, {"Q+1", q + 1}, {"P", p}, {"Q", q}})
        if (const size_t at = wanted.find(mark); at != std::string::npos)
          wanted.replace(at, std::strlen(mark), std::to_string(port));
      EXPECT_EQ(lines[i].first, c.logged[i].first) << lines[i].second;
      if (c.logged[i].first == kError) {
        // The error chain's text follows, naming the port it could not bind.
        EXPECT_EQ(lines[i].second.rfind(wanted, 0), 0u) << lines[i].second;
        // The text must name the port that was asked for, Q, although the services go on recording
        // P.
        EXPECT_NE(lines[i].second.find("port " + std::to_string(q)), std::string::npos) << lines[i].second;
        EXPECT_EQ(services->running, runningBefore) << "kept";
        EXPECT_EQ(services->port, portBefore) << "kept";
      } else {
        EXPECT_EQ(lines[i].second, wanted);
      }
    }
    const int port = c.onP ? p : q;
    EXPECT_EQ(services->running, c.running);
    EXPECT_EQ(services->port, port);
    if (c.listening) {
      // The listener is checked from two sides: the port the services report and what the system
      // lists, which must also show it bound to 127.0.0.1.
      EXPECT_EQ(services->version1ListenerPort(), port);
      const std::string listed = listenerOf(port);
      EXPECT_NE(listed.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << listed;
    } else {
      EXPECT_EQ(services->version1ListenerPort(), 0);
    }
    // The jobs opened by hand have no host that would close them, so they are ended here, before
    // the services are destroyed.
    if (services->distributedRenderer->active) services->distributedRenderer->setInactive();
    holder.reset();
  }
}

// Covers the three meanings of the attempt count: a positive count tries and sleeps that often, 0
// blocks until the lock is free, and a negative count fails. A critical section lets its owner
// enter again, so the lock has to be held by a second thread for a try to fail at all.
TEST(LiveLinkLock, BacksOffBlocksOrFailsAsTheAttemptsSay) {
  LiveLinkServices services;
  win32::CRITICAL_SECTION* lock = zvdx::liveLinkLock(&services);
  ASSERT_NE(lock, nullptr);
  std::atomic<bool> held{false};
  std::promise<void> release;
  std::thread other([&, released = release.get_future()] {
    win32::EnterCriticalSection(lock);
    held = true;
    // The thread keeps the lock until the promise is set, so the main thread decides when it
    // becomes free.
    released.wait();
    win32::LeaveCriticalSection(lock);
  });
  // Without this wait the first try could come before the other thread owns the lock, and succeed.
  ASSERT_TRUE(waitUntil([&] { return held.load(); }));

  struct Case {
    const char* what;
    int attempts;
  };
  // For 30 tries the lower bound is 0.5 * 30 = 15 ms. The negative count has no time bound; it
  // just has to return false.
  for (const Case& c : {Case{"30 tries", 30}, Case{"a negative count", -1}}) {
    SCOPED_TRACE(c.what);
    // Given a known value first, so that the check after the failed try can tell that
    // tryLockWithBackoff() did not set it.
    services.lockHeld = false;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(zvdx::tryLockWithBackoff(&services, c.attempts));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(services.lockHeld) << "untouched";
    // Each failed try sleeps: the precise sleep ends its millisecond early by
    // its own estimate of the timer's overshoot (about 0.7 ms here), never
    // at once. How much longer a loaded machine takes is not for a test.
    if (c.attempts > 0) EXPECT_GE(ms, 0.5 * c.attempts) << ms << " ms";
    std::printf("%s: false after %.1f ms\n", c.what, ms);
  }

  // 0 attempts wait for the other thread to leave.
  std::atomic<bool> entered{false};
  // Entering and leaving happen in the same thread, because a critical section belongs to the
  // thread that entered it.
  std::thread waiter([&] {
    entered = zvdx::tryLockWithBackoff(&services, 0);
    if (entered) zvdx::unlockLiveLink(&services);
  });
  // Waits until the other threads are asleep. Without it, entered could still be false because the
  // waiter had not yet begun, which would prove nothing about blocking.
  ASSERT_TRUE(testsupport::waitUntilOtherThreadsSleep());
  EXPECT_FALSE(entered) << "still waiting while the lock is held";
  release.set_value();
  other.join();
  waiter.join();
  EXPECT_TRUE(entered);

  // The holder itself enters again, once per try.
  ASSERT_TRUE(zvdx::tryLockWithBackoff(&services, 0));
  EXPECT_TRUE(zvdx::tryLockWithBackoff(&services, 1));
  EXPECT_TRUE(services.lockHeld);
  zvdx::unlockLiveLink(&services);
  zvdx::unlockLiveLink(&services);
  // Asked from a new thread, since this one could enter again even if one of its two entries were
  // still open. Success there shows that the two unlocks balanced the two entries.
  bool freeElsewhere = false;
  std::thread([&] {
    freeElsewhere = win32::TryEnterCriticalSection(lock) != 0;
    if (freeElsewhere) win32::LeaveCriticalSection(lock);
  }).join();
  EXPECT_TRUE(freeElsewhere);
}

TEST(LiveLinkServer, PeersBesidesLoopbackMustBeListed) {
  const struct {
    const char* peer;
    std::vector<std::string> allowed;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", {}, true},
      {"127.8.9.10", {}, true},
      {"::1", {}, true},
      {"::ffff:127.0.0.1", {}, true},
      {"192.0.2.7", {}, false},
      {"192.0.2.7", {"192.0.2.8"}, false},
      {"192.0.2.7", {"192.0.2.8", "192.0.2.7"}, true},
      {"::ffff:192.0.2.7", {"192.0.2.7"}, true},
      {"2001:db8::7", {"2001:db8:0:0:0:0:0:7"}, true},
      {"2001:db8::7", {"not an address"}, false},
      {"", {""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZUtils::dr1PeerAllowed(c.peer, c.allowed), c.accepted) << c.peer;
  }
  // Commas and semicolons both separate entries, and the blanks around an entry are dropped.
  EXPECT_EQ(ZUtils::splitDR1PeerList(" 192.0.2.7,192.0.2.8; ::1 "),
            (std::vector<std::string>{"192.0.2.7", "192.0.2.8", "::1"}));
}

// An IPv4 address of this machine that is not loopback; "" when it has none.
std::string outwardAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  // Stops at the first address found; when the conversion to text fails, found stays empty and the
  // search goes on.
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before its family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// A host that reaches the port from an address that is neither loopback nor
// allowed is closed at once with nothing said, and let in once listed.
TEST(LiveLinkServer, AHostFromAnUnlistedAddressIsClosedAtOnceAndLetInOnceListed) {
  const std::string address = outwardAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  testsupport::TempFolder folder;
  const int port = testsupport::freeLoopbackPort(1);
  LiveLinkServices services;
  // Set before the servers start, so that they listen on the outward address; the host's
  // connection then arrives from an address that is not loopback.
  services.listenAddress = address;
  const std::string target = address + ":" + std::to_string(port);
  struct Case {
    const char* what;
    std::vector<std::string> allowed;
    std::vector<std::string> steps;
    const char* printed;
    // The services live through the three cases and jobCounter is never reset, so this is a
    // running total: 0, 0, then 1 for the host that was let in.
    int jobs;
    bool warned;
  };
  const Case cases[] = {
      {"not listed", {}, {"hold"}, "received 0", 0, true},
      {"another address listed", {"192.0.2.7"}, {"hold"}, "received 0", 0, true},
      {"listed", {"192.0.2.7", address}, {"hello", "close"}, "hello 0", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture log;
    services.allowedPeers = c.allowed;
    locked(services, [&] {
      // A start on the port already in use by the services does nothing, so they are stopped first
      // for the new peer list to take effect. Both steps run under one hold of the lock.
      services.stopServers();
      services.startServers(port);
    });
    ASSERT_EQ(services.version1ListenerPort(), port);
    // In the refused cases the host just holds the connection and reports how much it received;
    // "received 0" shows that the server closed it without sending a byte.
    testsupport::LiveLinkHost host(target, c.steps, folder / (std::string(c.what) + ".txt"));
    EXPECT_EQ(host.wait(testsupport::kProcessStartSeconds), 0) << host.output();
    EXPECT_TRUE(host.printed(c.printed)) << host.output();
    // The host's exit does not mean that the server has finished with it. Waiting for state 1 lets
    // the job end before the counter is read.
    ASSERT_TRUE(waitUntil([&] { return stateOf(services, nullptr) == 1; }));
    EXPECT_EQ(services.distributedRenderer->jobCounter, c.jobs);
    bool warned = false;
    for (const auto& [level, text] : linesOf(log))
      warned = warned || (level == kWarning && text.find("refused a connection from " + address) != std::string::npos);
    EXPECT_EQ(warned, c.warned);
  }
}

// A host job from hello to close, and a second host refused while it runs.
TEST(LiveLinkServer, AHostsHelloStartsAJobAndItsCloseEndsIt) {
  testsupport::TempFolder folder;
  const int port = testsupport::freeLoopbackPort(1);
  LiveLinkServices services;
  locked(services, [&] { services.startServers(port); });
  ASSERT_EQ(services.version1ListenerPort(), port);
  int reported = 0;
  EXPECT_EQ(stateOf(services, &reported), 1);

  const std::string buffer = folder.path() + "/sent.bin";
  // The buffer is built with 7, and the endpoint's endIndex has to reach that 7 once the server
  // has taken it in.
  testsupport::writeFileBytes(buffer, testsupport::ChangeBuffer(7).sent().bytes());
  // The host pauses at its wait step until this file exists, which keeps the job open for the
  // checks in between.
  const std::string gate = folder.path() + "/go";
  testsupport::LiveLinkHost host(port, {"hello", "send:" + buffer, "wait:" + gate, "close"},
                                 folder.path() + "/host.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(waitUntil([&] { return host.printed("sent"); }, testsupport::kProcessStartSeconds)) << host.output();
  EXPECT_TRUE(host.printed("hello 0"));
  // "sent" speaks for the host's side alone. The server takes the buffer in on its own thread, so
  // the endpoint is polled, under the lock, until the change has arrived.
  ASSERT_TRUE(waitUntil([&] { return locked(services, [&] { return services.distributedRenderer->endIndex == 7; }); }));
  EXPECT_EQ(stateOf(services, &reported), 2);
  EXPECT_EQ(reported, port);
  EXPECT_TRUE(locked(services, [&] { return services.distributedRenderer->sceneSent; }));

  // One host at a time: another is told so.
  testsupport::LiveLinkHost second(port, {"hello", "hold"}, folder.path() + "/second.txt");
  // The refused host exits normally; the refusal shows in the answer to its hello, 1 instead of 0.
  EXPECT_EQ(second.wait(testsupport::kProcessStartSeconds), 0);
  EXPECT_TRUE(second.printed("hello 1")) << second.output();
  EXPECT_EQ(stateOf(services, &reported), 2);

  // A wrong protocol version is refused too, and starts nothing.
  testsupport::writeFileBytes(gate, std::vector<uint8_t>{});
  EXPECT_EQ(host.wait(testsupport::kProcessStartSeconds), 0);
  ASSERT_TRUE(waitUntil([&] { return stateOf(services, &reported) == 1; }));
  EXPECT_EQ(reported, port);
  EXPECT_FALSE(services.distributedRenderer->active);
  // Started after the first job has ended, so its answer 2 comes from the wrong version and not
  // from a slot that is taken.
  testsupport::LiveLinkHost stranger(port, {"hello:2", "hold"}, folder.path() + "/stranger.txt");
  EXPECT_EQ(stranger.wait(testsupport::kProcessStartSeconds), 0);
  EXPECT_TRUE(stranger.printed("hello 2")) << stranger.output();
  EXPECT_EQ(locked(services, [&] { return services.distributedRenderer->jobCounter; }), 1);
}

// A client that sends part of a hello and then nothing holds the one host
// slot only until the hello's deadline; the host after it is served.
TEST(LiveLinkServer, APartialHelloLosesTheSlotAtItsDeadline) {
  testsupport::TempFolder folder;
  const testsupport::LogCapture log;
  const int port = testsupport::freeLoopbackPort(1);
  LiveLinkServices services;
  locked(services, [&] { services.startServers(port); });
  ASSERT_EQ(services.version1ListenerPort(), port);
  // Sends two bytes and then stays silent, so the connection is open but its hello never becomes
  // whole.
  testsupport::LiveLinkHost silent(port, {"bytes:2", "hold"}, folder.path() + "/silent.txt");
  ASSERT_TRUE(waitUntil([&] { return silent.printed("sent 2"); }, testsupport::kProcessStartSeconds));
  // While it holds the slot, a host is turned away...
  testsupport::LiveLinkHost early(port, {"hello", "close"}, folder.path() + "/early.txt");
  EXPECT_EQ(early.wait(testsupport::kProcessStartSeconds), 0);
  // Kept for later instead of being checked here, because on a slow machine the deadline may
  // already have passed when this host connects.
  const bool heldTheSlot = early.printed("hello 1");
  // ... and once its deadline has passed it is closed and the next host served.
  EXPECT_EQ(silent.wait(60), 0);
  EXPECT_TRUE(silent.printed("closed by server")) << silent.output();
  testsupport::LiveLinkHost host(port, {"hello", "close"}, folder.path() + "/host.txt");
  EXPECT_EQ(host.wait(testsupport::kProcessStartSeconds), 0);
  EXPECT_TRUE(host.printed("hello 0")) << host.output();
  // Either outcome is right: the early host was turned away while the slot was held, or it came
  // after the deadline and was served.
  EXPECT_TRUE(heldTheSlot || early.printed("hello 0")) << early.output();
  EXPECT_TRUE(log.has("sent no whole hello within 5000 ms; the connection is closed"));
}

// A frame begun after the hello is whole within its deadline, or the job ends.
TEST(LiveLinkServer, AFrameThatStopsHalfwayEndsTheJobAtItsDeadline) {
  testsupport::TempFolder folder;
  const testsupport::LogCapture log;
  LiveLinkServices services;
  ZUtils::DR1ServerOptions options;
  // Shortened so that the test need not wait for the default; startServers() takes no such
  // options, so the server is started directly.
  options.frameDeadlineMs = 200;
  // The lambda captures nothing and reaches the vector through the user pointer. The text is
  // stored as a std::string, so the pointer is not kept after the call.
  options.warn = [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); };
  std::vector<std::string> warnings;
  options.warnUser = &warnings;
  ZUtils::DR1Server* server = nullptr;
  const int port = testsupport::freeLoopbackPort(1);
  // A false result means success here, as with the stream calls further down.
  ASSERT_FALSE(ZUtils::initServer(server, nullptr, services.distributedRenderer.get(), port, nullptr, 0, options));
  // Declares a frame of 100 bytes and then sends nothing more, so the frame has begun but stays
  // incomplete.
  testsupport::LiveLinkHost host(port, {"hello", "declare:100", "hold"}, folder.path() + "/host.txt");
  EXPECT_EQ(host.wait(60), 0);
  EXPECT_TRUE(host.printed("hello 0")) << host.output();
  EXPECT_TRUE(host.printed("closed by server")) << host.output();
  (void)ZUtils::doneServer(server);
  // Read after doneServer() has ended the server, because the vector has no lock of its own.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("a frame of the host at 127.0.0.1 did not arrive whole in time"), std::string::npos)
      << warnings[0];
}

// Run by AFrameAboveTheLimitEndsTheJobAndIsNeverAllocated under a limit of
// the address space: the frame a host declares is 2^40 bytes.
TEST(LiveLinkServerChild, AHostDeclaresATerabyteFrame) {
  // Without the variable this is an ordinary run of the test program, where lowering the address
  // space would hit the tests that follow in the same process.
  const char* portText = std::getenv("SOLVANE_LIVE_LINK_CHILD_PORT");
  if (!portText) GTEST_SKIP() << "run by AFrameAboveTheLimitEndsTheJobAndIsNeverAllocated";
  int port = std::atoi(portText);
  const rlim_t limit = rlim_t(std::strtoull(std::getenv("SOLVANE_LIVE_LINK_CHILD_LIMIT"), nullptr, 10));
  // Soft and hard limit are both set. From here on, a mapping that would take the process beyond
  // the limit fails.
  const rlimit r{limit, limit};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &r), 0);
  testsupport::LogCapture log;
  LiveLinkServices services;
  locked(services, [&] { services.startServers(port); });
  // Tests run side by side: another may take a port found free before this
  // server binds it; then another free one.
  for (int attempt = 0; attempt < 5 && services.version1ListenerPort() != port; ++attempt) {
    // The services are stopped before the new attempt, which then uses a newly found port for both
    // the server and the host below.
    locked(services, [&] { (void)services.stopServers(); });
    port = testsupport::freeLoopbackPort(1);
    locked(services, [&] { services.startServers(port); });
  }
  ASSERT_EQ(services.version1ListenerPort(), port);
  testsupport::TempFolder folder;
  // 2^40 is 1099511627776, the number the log line must show. The host sends the declaration
  // alone, so the server has to refuse on the declared size.
  testsupport::LiveLinkHost host(port, {"hello", "declare:" + std::to_string(uint64_t(1) << 40), "hold"},
                                 folder.path() + "/host.txt");
  ASSERT_EQ(host.wait(testsupport::kProcessStartSeconds), 0) << host.output();
  EXPECT_TRUE(host.printed("hello 0"));
  EXPECT_TRUE(host.printed("closed by server")) << host.output();
  // Back at state 1, the server still runs after ending the job; an exhausted address space would
  // not have left it so.
  ASSERT_TRUE(waitUntil([&] { return stateOf(services, nullptr) == 1; }));
  EXPECT_EQ(services.distributedRenderer->jobCounter, 1);
  EXPECT_TRUE(log.has("1099511627776 bytes is above the limit"));
}

// Reads the process status word by word until "VmSize:", whose value is in kB, and returns bytes.
// It gives 0 when the entry is not found.
uint64_t virtualBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kb = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Runs the child test above in a process of its own, because the address space limit holds for a
// whole process.
TEST(LiveLinkServer, AFrameAboveTheLimitEndsTheJobAndIsNeverAllocated) {
  testsupport::TempFolder folder;
  // 1 GiB beyond what the test program maps before it starts the server.
  const uint64_t limit = virtualBytes() + (uint64_t(1) << 30);
  testsupport::ChildProcess::Options options;
  // The child gets its port and limit through the environment; the port variable also tells it to
  // run instead of skipping.
  options.set["SOLVANE_LIVE_LINK_CHILD_PORT"] = std::to_string(testsupport::freeLoopbackPort(1));
  options.set["SOLVANE_LIVE_LINK_CHILD_LIMIT"] = std::to_string(limit);
  const testsupport::SelfTestRun run = testsupport::runSelfTest("LiveLinkServerChild.AHostDeclaresATerabyteFrame",
                                                                options, folder.path(), 300);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

int threadCount() {
  // /proc/self/task has one entry per thread of the process, so counting the entries counts the
  // threads.
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Destroys a scene whose server is still running, with no stop call before it. The thread count,
// the allocation counters and the port then have to be as they were before the scene was made.
TEST(LiveLinkServices, DestroyingTheSceneWhileTheServerRunsStopsIt) {
  zvdx::HubContext hub;
  // The baselines are taken after the hub is made, since it outlives the scene and its threads and
  // blocks must not count as left over.
  const int threadsBefore = threadCount();
  const zorv::AllocCounters before = zorv::allocCounters();
  const int port = testsupport::freeLoopbackPort(1);
  {
    zvdx::Scene scene(&hub);
    LiveLinkServices& services = *scene.liveLink;
    locked(services, [&] { services.startServers(port); });
    ASSERT_EQ(services.version1ListenerPort(), port);
    EXPECT_GT(threadCount(), threadsBefore) << "the server has a thread of its own";
  }
  // A joined thread can stay listed for a moment on a busy machine.
  EXPECT_TRUE(testsupport::waitUntil([&] { return threadCount() == threadsBefore; })) << threadCount();
  const zorv::AllocCounters after = zorv::allocCounters();
  // Blocks and bytes are both compared, so a leftover of a different size cannot hide behind an
  // equal number of blocks.
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
  // The port is free again at once.
  LiveLinkServices again;
  // Binding the same port again succeeds only if the destroyed scene has really let go of it.
  locked(again, [&] { again.startServers(port); });
  EXPECT_EQ(again.version1ListenerPort(), port);
}

}  // namespace

namespace {

// Checks which interface ids the two objects answer, and that they answer null to an id belonging
// to the other one. It then uses the interfaces it found to run a job and prepares a frame's
// context.
TEST(LiveLinkInterfaces, TheEndpointAndThePluginRendererAnswerTheirInterfaces) {
  LiveLinkServices services;
  zvdx::ToviraZorvPluginRenderer& renderer = *services.pluginRenderer;
  zvdx::ToviraZorvDistributedRenderer& endpoint = *services.distributedRenderer;
  EXPECT_EQ(renderer.readyWordDuringInit, 0) << "not ready while the base initialises";
  EXPECT_EQ(renderer.readyWord, 1);
  EXPECT_TRUE(renderer.initialised());
  const struct {
    const char* what;
    PluginInterface* got;
    const char* name;  // null: no interface
  } cases[] = {
      {"the endpoint's activation", endpoint.newInterface(0x2019021401ull), "EXT_DIST_REND_SET_ACTIVE_INTERFACE"},
      {"the endpoint's unknown id", endpoint.newInterface(0x2019112001ull), nullptr},
      {"the renderer's live link", renderer.newInterface(0x2019112001ull), "EXT_LIVE_LINK_INTERFACE"},
      {"the renderer's plug-in renderer", renderer.newInterface(2009100802ull), "EXT_PLUGIN_RENDERER"},
      {"the renderer's unknown id", renderer.newInterface(0x2019021401ull), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null name marks an id that must give no interface; the loop moves on before the name would
    // be compared.
    if (!c.name) {
      EXPECT_EQ(c.got, nullptr);
      continue;
    }
    ASSERT_NE(c.got, nullptr);
    EXPECT_STREQ(c.got->getInterfaceName(), c.name);
  }
  // newInterface() returns the base type, so the cast also proves that the object behind the id is
  // the live-link interface itself.
  auto* liveLink = dynamic_cast<zvdx::ToviraZorvPluginRenderer::LiveLinkInterface*>(renderer.newInterface(0x2019112001ull));
  ASSERT_NE(liveLink, nullptr);
  EXPECT_EQ(liveLink->renderer(), &renderer);
  EXPECT_EQ(liveLink->ready(), 1);
  // The table holds the same object that the id lookup returns, and its entry 2 is null.
  EXPECT_EQ(renderer.tableEntry(0), liveLink);
  EXPECT_EQ(renderer.tableEntry(2), nullptr);

  // Through its activation interface the endpoint starts and ends a job.
  auto* activation = dynamic_cast<ZUtils::DistributedRendererSetActiveInterface*>(endpoint.newInterface(0x2019021401ull));
  ASSERT_NE(activation, nullptr);
  // Starting a job through the interface must act on the endpoint itself: active turns true and
  // jobCounter goes from 0 to 1.
  activation->setActive();
  EXPECT_TRUE(endpoint.active);
  EXPECT_EQ(endpoint.jobCounter, 1);
  activation->setInactive();
  EXPECT_FALSE(endpoint.active);

  // A frame's context: both groups of pairs set, its region prepared for pass 1.
  ZUtils::RenderRegionData region;
  zvdx::ToviraZorvPluginRenderer::FrameContext context;
  // Filled with 7 so that values left untouched show up: the sum below would be 28 instead of 0,
  // and the product 2401 instead of 1.
  for (auto& group : context.pairs)
    for (auto& pair : group) pair[0] = pair[1] = 7.f;
  context.region = &region;
  renderer.prepareFrame(context);
  for (const auto& group : context.pairs) {
    // In both groups, pairs 0 and 1 must add up to 0 and pairs 2 and 3 must multiply to 1.
    EXPECT_EQ(group[0][0] + group[0][1] + group[1][0] + group[1][1], 0.f);
    EXPECT_EQ(group[2][0] * group[2][1] * group[3][0] * group[3][1], 1.f);
  }
  EXPECT_EQ(region.preparedPass, 1);
}

TEST(LiveLinkInterfaces, TheEndpointsTableAnswersAsTheRuntimeExpects) {
  LiveLinkServices services;
  ZUtils::ZorvDistributedRenderer& endpoint = *services.distributedRenderer;

  // Interfaces added later are found by id; releasing the activation
  // interface, which has no owner, leaves it usable.
  PluginInterface* activation = endpoint.newInterface(ZUtils::kDistRendSetActiveInterfaceId);
  ASSERT_NE(activation, nullptr);
  EXPECT_EQ(activation->getOwner(), nullptr);
  activation->release();
  EXPECT_EQ(endpoint.newInterface(ZUtils::kDistRendSetActiveInterfaceId), activation);
  zvdx::ToviraZorvPluginRenderer& renderer = *services.pluginRenderer;
  PluginInterface* liveLink = renderer.newInterface(ZUtils::kLiveLinkInterfaceId);
  ASSERT_NE(liveLink, nullptr);
  // Unlike the activation interface, this one has an owner, the renderer; adding it to the
  // endpoint's table makes it available there as well.
  EXPECT_EQ(liveLink->getOwner(), &renderer);
  // The endpoint does not know the id before the interface is added, so the hit after
  // addInterface() can come from the added entry alone.
  EXPECT_EQ(endpoint.newInterface(ZUtils::kLiveLinkInterfaceId), nullptr);
  EXPECT_TRUE(endpoint.addInterface(liveLink, 0));
  EXPECT_EQ(endpoint.newInterface(ZUtils::kLiveLinkInterfaceId), liveLink);
  EXPECT_TRUE(endpoint.removeInterface(liveLink));
  // The second removal finds nothing and says so, which shows that the first one took the entry
  // out.
  EXPECT_FALSE(endpoint.removeInterface(liveLink));
  EXPECT_EQ(endpoint.newInterface(ZUtils::kLiveLinkInterfaceId), nullptr);

  // A stream for the server keeps what it is given past its first block.
  PStream* stream = endpoint.newMemoryStream();
  ASSERT_NE(stream, nullptr);
  ASSERT_FALSE(stream->Open());
  // 100 bytes more than kEndpointStreamBytes, so that the write has to go past the first block.
  std::vector<uint8_t> bytes(size_t(ZUtils::kEndpointStreamBytes) + 100);
  // The values run through 256 different bytes before they repeat; i = 37 gives 259, stored as 3.
  // A block that was lost or shifted would therefore show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  int32_t moved = 0;
  ASSERT_FALSE(stream->Write(bytes.data(), int32_t(bytes.size()), &moved));
  EXPECT_EQ(moved, int32_t(bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound before the bytes are read
  // back.
  ASSERT_FALSE(stream->Seek(0));
  std::vector<uint8_t> back(bytes.size());
  ASSERT_FALSE(stream->Read(back.data(), int32_t(back.size()), &moved));
  EXPECT_EQ(back, bytes);
  // The stream goes back to the endpoint that made it and is not deleted directly.
  endpoint.deleteMemoryStream(stream);

  // The records and settings the server reads and writes.
  EXPECT_EQ(endpoint.getSequenceData()->context, 0u);
  EXPECT_EQ(endpoint.getFrameData()->frame, 0);
  ASSERT_NE(endpoint.getFrameWord(), nullptr);
  EXPECT_EQ(*endpoint.getFrameWord(), 0u);
  // Starts at 9 so that the 1 found afterwards must have been written by the call. With a null
  // pointer the same call returns 4 instead of 1.
  int32_t value = 9;
  EXPECT_EQ(endpoint.reservedSlot14(&value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(endpoint.reservedSlot14(nullptr), 4);
  EXPECT_EQ(endpoint.reservedSlot15(3), 1);
  EXPECT_EQ(endpoint.reservedSlot15(0), 8);
  EXPECT_EQ(endpoint.reservedSlot9(), 0);
  EXPECT_EQ(endpoint.reservedSlot23(), 0);
  EXPECT_EQ(endpoint.getSettingA(), 0);
  EXPECT_EQ(endpoint.getSettingB(), 0);
  // Two different values, one of them negative, show that the settings are stored apart and keep
  // their sign.
  endpoint.setSettingA(5);
  endpoint.setSettingB(-6);
  EXPECT_EQ(endpoint.getSettingA(), 5);
  EXPECT_EQ(endpoint.getSettingB(), -6);
}

}  // namespace
