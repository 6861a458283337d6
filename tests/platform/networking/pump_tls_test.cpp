#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/networking/ssl_configuration.h"
#include "pump_fixture.h"
#include "support/temp_folder.h"

extern char** environ;

namespace pumptest {
namespace {

// `openssl s_server` on 127.0.0.1 with a certificate for "localhost", its
// output collected on a thread of its own.
class TlsServer {
 public:
  explicit TlsServer(const testsupport::TempFolder& folder) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
        " -keyout '" + key + "' -out '" + cert + "' 2>/dev/null");
    // A free port: bound by the system, then handed to s_server.
    LoopbackServer probe;
    Err error;
    probe.start(error);
    port = probe.port();
    probe.server.stop(0);

    int pipes[2], input[2];
    if (pipe2(pipes, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) return;
    // s_server ends at the end of its input: it gets a pipe held open.
    stdinWriter = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
    std::string accept = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert", cert, "-key", key, "-naccept",
                                     "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    ::close(input[0]);
    reader = std::thread([this, fd = pipes[0]] {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        std::lock_guard guard(lock);
        output.append(chunk, size_t(n));
        changed.notify_all();
      }
      ::close(fd);
    });
  }
  ~TlsServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (stdinWriter >= 0) ::close(stdinWriter);
    if (reader.joinable()) reader.join();
  }
  bool waitForOutput(const std::string& text, int seconds = 120) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds),
                            [&] { return output.find(text) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard guard(lock);
    return output;
  }

  std::string cert, key;
  uint16_t port = 0;
  pid_t pid = -1;
  int stdinWriter = -1;
  std::thread reader;
  std::mutex lock;
  std::condition_variable changed;
  std::string output;
};

PumpSession* connectTls(Peer& client, uint16_t port, std::shared_ptr<ClientSSLConfiguration> ssl) {
  PumpSession::PumpConnectInfo info;
  info.host = "localhost";
  info.port = port;
  info.path = "/brena/";
  info.ssl = std::move(ssl);
  Err error;
  PumpSession* session = PumpSession::NewClientSide(error, info, Peer::callbacks(), &client);
  EXPECT_NE(session, nullptr) << error.getFullErrMsg();
  if (session) {
    EXPECT_TRUE(session->connectToServer(error, {}, "s=abc;protover=10")) << error.getFullErrMsg();
  }
  return session;
}

TEST(PumpTls, WithTheCertificateAsCaFileTheHandshakeCompletesAndTheRequestArrives) {
  testsupport::TempFolder folder;
  TlsServer server(folder);
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.text();
  Err error;
  auto ssl = ClientSSLConfiguration::New(error, ClientSSLConfiguration::kVerifyPeerAndHost, server.cert);
  ASSERT_TRUE(ssl) << error.getFullErrMsg();
  Peer client;
  PumpSession* session = connectTls(client, server.port, ssl);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(server.waitForOutput("GET /brena/?s=abc;protover=10 HTTP/1.1\r\n")) << server.text();
  EXPECT_NE(server.text().find("Host: localhost:" + std::to_string(server.port)), std::string::npos);
  // s_server answers nothing: the session never opens, and no failure
  // is a TLS one.
  session->abort();
  ASSERT_TRUE(client.waitFor([&] { return client.finished; }));
  EXPECT_FALSE(client.failed && client.failure.kind == ConnectFailure::kTls) << client.failure.text;
  session->release();
}

TEST(PumpTls, WithoutTheCaFileTheConnectFailsWithKindFourAndSendsNoRequest) {
  testsupport::TempFolder folder;
  TlsServer server(folder);
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.text();
  Err error;
  auto ssl = ClientSSLConfiguration::New(error);
  ASSERT_TRUE(ssl) << error.getFullErrMsg();
  Peer client;
  PumpSession* session = connectTls(client, server.port, ssl);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(client.waitFor([&] { return client.finished; }));
  EXPECT_TRUE(client.failed);
  EXPECT_EQ(client.failure.kind, ConnectFailure::kTls);
  EXPECT_NE(client.failure.text.find("certificate verify failed"), std::string::npos) << client.failure.text;
  EXPECT_NE(client.failure.text.find("self-signed certificate"), std::string::npos) << client.failure.text;
  EXPECT_FALSE(client.connected);
  session->release();
  // A second, trusting client shows that s_server is still reading; the
  // first one's request never came.
  auto trusted = ClientSSLConfiguration::New(error, ClientSSLConfiguration::kVerifyPeerAndHost, server.cert);
  Peer second;
  PumpSession* probe = connectTls(second, server.port, trusted);
  ASSERT_TRUE(server.waitForOutput("GET /brena/")) << server.text();
  const std::string out = server.text();
  EXPECT_EQ(out.find("GET "), out.rfind("GET ")) << "only the trusting client's request arrived:\n" << out;
  probe->abort();
  ASSERT_TRUE(second.waitFor([&] { return second.finished; }));
  probe->release();
}

TEST(PumpTls, AMissingCaFileIsAnErrorOfItsOwn) {
  Err error;
  EXPECT_EQ(ClientSSLConfiguration::New(error, 4, "/nonexistent/ca.pem"), nullptr);
  EXPECT_EQ(error.code(), Err::kTls);
  EXPECT_NE(std::string(error.getErrMsg()).find("/nonexistent/ca.pem"), std::string::npos);
}

}  // namespace
}  // namespace pumptest
