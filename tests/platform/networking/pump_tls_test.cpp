/*
 * Runs client sessions against an OpenSSL s_server process and checks what certificate
 * verification does to the handshake and to the request. connectTls builds a session and starts
 * the connect, and the outcome arrives in the Peer given as callback context. The tests then wait
 * on the server's output or on the peer's finished flag before they assert. A session is released
 * after its peer has finished, with an abort first where the server would leave it waiting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/networking/ssl_configuration.h"
#include "pump_fixture.h"
#include "support/openssl_tls_server.h"
#include "support/temp_folder.h"

namespace pumptest {
namespace {

// Returns null when the session could not be created, so callers have to check. A connect that
// fails to start is recorded as a test failure, but the session is still returned for release. The
// client must outlive the session, because its address is the callback context.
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
  testsupport::OpensslTlsServer server(folder);
  ASSERT_GT(server.pid, 0);
  // s_server prints ACCEPT once it listens; a connect before that could be refused and fail for
  // the wrong reason.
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
  testsupport::OpensslTlsServer server(folder);
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.text();
  Err error;
  auto ssl = ClientSSLConfiguration::New(error);
  ASSERT_TRUE(ssl) << error.getFullErrMsg();
  Peer client;
  PumpSession* session = connectTls(client, server.port, ssl);
  ASSERT_NE(session, nullptr);
  // No abort is needed here, since the failed verification ends the session by itself.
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
  // Equal first and last positions mean a single GET in the whole output. A request from the first
  // client would put rfind at a later offset than find.
  EXPECT_EQ(out.find("GET "), out.rfind("GET ")) << "only the trusting client's request arrived:\n" << out;
  probe->abort();
  ASSERT_TRUE(second.waitFor([&] { return second.finished; }));
  probe->release();
}

TEST(PumpTls, AMissingCaFileIsAnErrorOfItsOwn) {
  Err error;
  // The CA file is read when the configuration is built, so a wrong path shows up before there is
  // a session.
  EXPECT_EQ(ClientSSLConfiguration::New(error, 4, "/nonexistent/ca.pem"), nullptr);
  EXPECT_EQ(error.code(), Err::kTls);
  EXPECT_NE(std::string(error.getErrMsg()).find("/nonexistent/ca.pem"), std::string::npos);
}

}  // namespace
}  // namespace pumptest
