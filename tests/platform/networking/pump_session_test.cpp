/*
 * Connects real client sessions and plain HTTP clients to a loopback server and checks what
 * arrives at the other end. For the message tests, Connected starts the server, opens a client
 * session and waits until both sides have theirs; its destructor takes this down in an order that
 * keeps callbacks away from destroyed objects. The HTTP tests look at the listening address, at
 * refusals and at the reported client address through curl, ss or a raw socket. The last tests
 * cover connections that never come about, where the outcome is either a failed call or a failure
 * reported by callback.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/networking/pump_session.h"
#include "platform/networking/ssl_configuration.h"
#include "pump_fixture.h"
#include "support/temp_folder.h"

namespace pumptest {
namespace {

// A connected client and the server's side of its session.
struct Connected {
  LoopbackServer server;
  Peer client;
  PumpSession* session = nullptr;

  ::testing::AssertionResult open(const std::string& query = {}) {
    Err error;
    if (!server.start(error)) return ::testing::AssertionFailure() << error.getFullErrMsg();
    // This only creates the session. connectToServer starts the attempt, and its outcome arrives
    // later through the client's callbacks.
    session = PumpSession::NewClientSide(error, plainInfo(server.port()), Peer::callbacks(), &client);
    if (!session) return ::testing::AssertionFailure() << error.getFullErrMsg();
    if (!session->connectToServer(error, {}, query)) return ::testing::AssertionFailure() << error.getFullErrMsg();
    // Waits for either outcome, so that a refusal fails the test at once and does not use up the
    // whole timeout.
    if (!client.waitFor([&] { return client.connected || client.failed; }) || !client.connected)
      return ::testing::AssertionFailure() << "not connected: " << client.failure.text;
    // The client may learn of the connection before the server's callback has stored its session,
    // and tests use that pointer right after open.
    if (!server.peer.waitFor([&] { return server.peer.session != nullptr; }))
      return ::testing::AssertionFailure() << "no incoming session";
    return ::testing::AssertionSuccess();
  }
  ~Connected() {
    if (session) {
      // The order matters: abort ends the session, the wait lets its last callback finish with
      // client, and only then is the reference given up.
      session->abort();
      client.waitFor([&] { return client.finished; });
      session->release();
    }
    client.clearReceived();
    // The server stops before its peer's queue is emptied, so no message can be added after the
    // clearing.
    server.server.stop(0);
    server.peer.clearReceived();
  }
  // conversation goes in and comes out: -1 opens a new one, 0 sends outside any, and another value
  // continues that one. Afterwards it holds the id that was used.
  static bool send(PumpSession* s, Message* m, int32_t& conversation) {
    SendMessageOptions options;
    options.message = m;
    options.conversation = conversation;
    Err error;
    const bool ok = s->send(error, options);
    EXPECT_TRUE(ok) << error.getFullErrMsg();
    conversation = options.conversation;
    return ok;
  }
};

TEST(PumpSession, MessagesGoBothWaysAndTheReplyTravelsInTheOpenedConversation) {
  Connected c;
  ASSERT_TRUE(c.open("who=tester"));
  EXPECT_EQ(c.server.lastWho, "tester");

  int32_t conversation = -1;
  ASSERT_TRUE(Connected::send(c.session, new BytesMessage(kBytesType, "hello"), conversation));
  EXPECT_GT(conversation, 0) << "a client opens conversations in the lower half";

  Peer& serverPeer = c.server.peer;
  ASSERT_TRUE(serverPeer.waitFor([&] { return !serverPeer.received.empty(); }));
  BytesMessage* request = serverPeer.take();
  EXPECT_EQ(request->payload, "hello");
  EXPECT_EQ(request->typeId(), kBytesType);
  // Bit 62 marks the descriptor as valid, and the low 32 bits hold the id.
  EXPECT_TRUE(request->conversationDescriptor & (1ull << 62));
  EXPECT_EQ(uint32_t(request->conversationDescriptor), uint32_t(conversation));
  // The server answers in the conversation it was asked in, using the id taken from the request.
  int32_t reply = int32_t(uint32_t(request->conversationDescriptor));
  request->release();

  ASSERT_TRUE(Connected::send(serverPeer.session, new BytesMessage(kBytesType, "hello yourself"), reply));
  EXPECT_EQ(reply, conversation);
  ASSERT_TRUE(c.client.waitFor([&] { return !c.client.received.empty(); }));
  BytesMessage* answer = c.client.take();
  EXPECT_EQ(answer->payload, "hello yourself");
  // Compares the whole descriptor, so a stray bit beside the flag and the id would fail the test.
  EXPECT_EQ(answer->conversationDescriptor, (1ull << 62) | uint32_t(conversation));
  answer->release();

  // The server's own new conversation has the top bit, so it never meets a client's.
  int32_t serverOpened = -1;
  ASSERT_TRUE(Connected::send(serverPeer.session, new BytesMessage(kBytesType, "news"), serverOpened));
  EXPECT_NE(uint32_t(serverOpened) & 0x80000000u, 0u);
  ASSERT_TRUE(c.client.waitFor([&] { return !c.client.received.empty(); }));
  answer = c.client.take();
  EXPECT_EQ(uint32_t(answer->conversationDescriptor), uint32_t(serverOpened));
  answer->release();

  // Messages outside conversations carry no descriptor; an empty payload is a payload.
  int32_t none = 0;
  ASSERT_TRUE(Connected::send(c.session, new BytesMessage(kBytesType, ""), none));
  ASSERT_TRUE(serverPeer.waitFor([&] { return !serverPeer.received.empty(); }));
  request = serverPeer.take();
  EXPECT_EQ(request->conversationDescriptor, 0u);
  EXPECT_EQ(request->payload, "");
  request->release();
}

TEST(PumpSession, SendRefusesWhatThePeerWouldRefuse) {
  Connected c;
  ASSERT_TRUE(c.open());
  auto* unmoded = new BytesMessage(kBytesType, "x");
  // Undoes the value set by the BytesMessage constructor.
  unmoded->sendMode = 0;
  SendMessageOptions options;
  options.message = unmoded;
  Err error;
  EXPECT_FALSE(c.session->send(error, options));
  EXPECT_EQ(error.code(), Err::kInvalidArgument);

  // 16 MiB plus one byte. The sender refuses it itself, so the session survives, as the next
  // message shows.
  auto* big = new BytesMessage(kBytesType, std::string((16u << 20) + 1, 'x'));
  options.message = big;
  EXPECT_FALSE(c.session->send(error, options));
  EXPECT_EQ(error.code(), Err::kLimit);

  // Session still fine afterwards.
  int32_t conversation = -1;
  ASSERT_TRUE(Connected::send(c.session, new BytesMessage(kBytesType, "still here"), conversation));
  ASSERT_TRUE(c.server.peer.waitFor([&] { return !c.server.peer.received.empty(); }));
}

TEST(PumpSession, MemoryAndFileAttachmentsArriveByteIdentical) {
  testsupport::TempFolder from, to;
  const std::string source = from / "name";
  {
    // The fixed seed gives the same file on every run.
    std::mt19937_64 random(7);
    std::ofstream out(source, std::ios::binary);
    // One block is 2^17 values of 8 bytes, or 1048576 bytes. The loop writes 95 of them, 99614720
    // bytes, and the remaining 385280 are taken from the start of the last block.
    std::vector<uint64_t> block(1 << 17);
    for (int i = 0; i < 100'000'000 / int(sizeof(uint64_t) * block.size()); ++i) {
      for (auto& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * sizeof(uint64_t)));
    }
    const size_t rest = 100'000'000 % (sizeof(uint64_t) * block.size());
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(rest));
  }
  // The stream was closed at the end of the scope above, so its buffered bytes are counted here.
  ASSERT_EQ(std::filesystem::file_size(source), 100'000'000u);
  std::string memory(1 << 20, '\0');
  // The bytes depend on their index, so misplaced or swapped pieces would be noticed in the
  // comparison.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = char((i * 2654435761u) >> 13);

  Connected c;
  // Set before the connection is opened, because the server's thread reads it when a file arrives.
  c.server.peer.fileFolder = to.path();
  ASSERT_TRUE(c.open());

  AssetFilePool pool;
  Err error;
  AssetFile* file = pool.newAssetFile(error, from.path(), "name");
  ASSERT_NE(file, nullptr) << error.getFullErrMsg();
  auto* message = new BytesMessage(kBytesType, "with attachments");
  ASSERT_TRUE(message->addMemAttachment(1, memory.data(), memory.size()));
  Buffer header;
  header.addData("name", 5);  // "name\0"
  ASSERT_TRUE(message->addFileAttachment(2, file, AssetFile::kKeepSenderTime, &header));
  // The test drops its own reference before sending; from here on the message has to keep the file
  // alive.
  file->addRefCount(-1);
  int32_t conversation = -1;
  ASSERT_TRUE(Connected::send(c.session, message, conversation));

  Peer& serverPeer = c.server.peer;
  // Also ends when the session closes, so a failed transfer is reported with its reason and does
  // not wait out the 300 seconds.
  ASSERT_TRUE(serverPeer.waitFor([&] { return !serverPeer.received.empty() || serverPeer.closed; }, 300));
  ASSERT_FALSE(serverPeer.received.empty()) << serverPeer.closeReason.getFullErrMsg();
  BytesMessage* got = serverPeer.take();
  Buffer arrived;
  ASSERT_TRUE(got->getMemAttachment(1, arrived));
  EXPECT_EQ(arrived.getLength(), memory.size());
  EXPECT_TRUE(bufferText(arrived) == memory);
  // The file is used before the message is released, since no reference of its own is taken here.
  AssetFile* received = got->getFileAttachment(2);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->path(), to / "name");
  EXPECT_NE(received->state() & AssetFile::kWrittenNew, 0u);
  got->release();

  EXPECT_EQ(sha256Of(to / "name"), sha256Of(source));
  // Two failed sha256sum runs would both give an empty string and compare equal; the length of 64
  // hex digits rules that out.
  EXPECT_EQ(sha256Of(to / "name").size(), 64u);
  FileStatInfo sent, kept;
  ASSERT_TRUE(readFileStatInfo(source, sent));
  ASSERT_TRUE(readFileStatInfo(to / "name", kept));
  // Size and modification time are compared together, as FileStatInfo holds both.
  EXPECT_EQ(kept, sent) << "mode 1 keeps the sender's modification time";
  // Nothing else was left in the folder (no temporaries).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(to.path()), {}), 1);
}

TEST(HttpServer, ListensOnlyOnTheAddressItIsGiven) {
  LoopbackServer server;
  Err error;
  HttpServerSettings none;
  EXPECT_FALSE(server.server.start(error, none)) << "no listen entry, no default address";
  HttpServerSettings unnamed;
  unnamed.listen.push_back({"", 0});
  // An empty address is an error and is not taken to mean all interfaces.
  EXPECT_FALSE(server.server.start(error, unnamed));
  EXPECT_EQ(error.code(), Err::kInvalidArgument);

  // The same server object starts normally after the two refused attempts.
  ASSERT_TRUE(server.start(error)) << error.getFullErrMsg();
  const std::string port = std::to_string(server.port());
  // The options leave out the header line and list listening TCP sockets with numeric addresses,
  // so the output has one line per socket.
  const std::string listening = run("ss -Hltn 'sport = :" + port + "'");
  EXPECT_NE(listening.find("127.0.0.1:" + port), std::string::npos) << listening;
  EXPECT_EQ(listening.find("0.0.0.0:" + port), std::string::npos) << listening;
  EXPECT_EQ(listening.find("*:" + port), std::string::npos) << listening;
  EXPECT_EQ(std::count(listening.begin(), listening.end(), '\n'), 1) << listening;
}

TEST(HttpServer, RefusalsCarryTheirStatusLineAndMessage) {
  struct Case {
    int answer;
    const char* statusLine;
    const char* message;
  };
  // The second row refuses with status 200: whatever is not 0 turns the session down, even a code
  // that means success in HTTP.
  for (const Case& c : {Case{403, "HTTP/1.1 403 Forbidden", "client requested DR protocol v7, we support v200"},
                        Case{200, "HTTP/1.1 200 OK", "MGX_REJECTED_BECAUSE_BUSY"}}) {
    LoopbackServer server("/dr2/livelink/", c.answer, c.message);
    Err error;
    ASSERT_TRUE(server.start(error)) << error.getFullErrMsg();
    const std::string out = run("curl -s -i --max-time 60 'http://127.0.0.1:" + std::to_string(server.port()) +
                                "/dr2/livelink/?service=livelink&proto=7'");
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    EXPECT_EQ(out.rfind(std::string(c.statusLine) + "\r\n", 0), 0u) << out;
    const size_t body = out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << out;
    // The body begins 4 bytes after the match, past the empty line, and must be the message and
    // nothing more.
    EXPECT_EQ(out.substr(body + 4), c.message);
  }
  // A path without an endpoint is no session.
  LoopbackServer server;
  Err error;
  ASSERT_TRUE(server.start(error));
  // The server's one endpoint is at /pump/, so this path finds none.
  const std::string out = run("curl -s -i --max-time 60 http://127.0.0.1:" + std::to_string(server.port()) + "/other/");
  EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << out;
}

TEST(HttpServer, TheOriginatingAddressIsTheForwardedOneOnlyWhenItIsAnAddress) {
  struct Case {
    const char* forwarded;
    int kind;
    const char* address;
  };
  // The first entry of the forwarded list counts. If it is not an address, as in the last row, the
  // header is ignored and the socket's own peer address is reported as direct.
  for (const Case& c : {Case{nullptr, IncomingRequest::kDirect, "127.0.0.1"},
                        Case{"10.1.2.3, 10.0.0.1", IncomingRequest::kForwarded, "10.1.2.3"},
                        Case{"fe80::1", IncomingRequest::kForwarded, "fe80::1"},
                        Case{"<script>, 10.0.0.1", IncomingRequest::kDirect, "127.0.0.1"}}) {
    int kind = 0;
    std::string address, via;
    // The accept callback is a plain function pointer, so its lambda cannot capture; the results
    // travel through the user pointer.
    struct Probe {
      int* kind;
      std::string *address, *via;
    } probe{&kind, &address, &via};
    Err error;
    HttpServer http;
    http.addEndpoint(error, new ServerPumpEndpoint("/who/", &probe, [](IncomingRequest& r, void* u, PumpCallbacks*,
                                                                        void**) {
                       auto* p = static_cast<Probe*>(u);
                       *p->kind = r.getOriginatingClientIP(*p->address, *p->via);
                       // The probe always refuses, so no session is created and the client gets a
                       // complete 403 reply.
                       r.setRefuseMessage("seen");
                       return 403;
                     }));
    HttpServerSettings settings;
    settings.listen.push_back({"127.0.0.1", 0});
    ASSERT_TRUE(http.start(error, settings));
    RawClient client(http.boundPort());
    std::string request = "GET /who/ HTTP/1.1\r\nHost: x\r\n";
    if (c.forwarded) request += std::string("X-Forwarded-For: ") + c.forwarded + "\r\n";
    ASSERT_TRUE(client.sendAll(request + "\r\n"));
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 403", 0), 0u);
    http.stop(0);  // the accept callback ran on the server's thread before this returns
    EXPECT_EQ(kind, c.kind) << (c.forwarded ? c.forwarded : "direct");
    EXPECT_EQ(address, c.address);
    if (c.kind == IncomingRequest::kForwarded) {
      // For a forwarded request, via holds the address the connection really came from.
      EXPECT_EQ(via, "127.0.0.1");
    }
  }
}

TEST(HttpHead, ARequestHeadWithControlCharactersOrNoVersionIsRefused) {
  struct Case {
    const char* head;
    bool ok;
  };
  // The refused rows hold a bare line feed, a control character, a missing version, a doubled
  // blank, a version without a minor number, and a header without a colon.
  for (const Case& c : {Case{"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", true},
                        Case{"GET /a HTTP/1.1\r\nX-F: evil\n[ERR] forged\r\n\r\n", false},
                        Case{"GET /a HTTP/1.1\r\nX-F: a\x01b\r\n\r\n", false},
                        Case{"GET /a\r\n\r\n", false}, Case{"GET  /a HTTP/1.1\r\n\r\n", false},
                        Case{"GET /a HTTP/2\r\n\r\n", false}, Case{"GET /a HTTP/1.1\r\nNoColon\r\n\r\n", false}}) {
    HttpHead head;
    EXPECT_EQ(parseRequestHead(c.head, head), c.ok) << c.head;
  }
  // Both ";" and "&" separate items, "%20" and "+" both decode to a blank, and a name without "="
  // still makes an item.
  const auto items = parseQuery("s=a%20b;inst=x+y&protover=10&flag");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"s", "a b"}));
  EXPECT_EQ(items[1].second, "x y");
  EXPECT_EQ(items[2].second, "10");
  EXPECT_EQ(items[3].first, "flag");
}

TEST(PumpSession, AClientSeesTheRefusalAsAFailureOfKindFive) {
  // The refusal uses status 200, so the client must insist on 101 and not take a success code for
  // a connection.
  LoopbackServer server("/pump/", 200, "MGX_REJECTED_BECAUSE_BUSY");
  Err error;
  ASSERT_TRUE(server.start(error));
  Peer client;
  PumpSession* session = PumpSession::NewClientSide(error, plainInfo(server.port()), Peer::callbacks(), &client);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->connectToServer(error, {}, "service=livelink"));
  // Waits for the end of the session, by which time the failure checked below has been recorded.
  ASSERT_TRUE(client.waitFor([&] { return client.finished; }));
  EXPECT_TRUE(client.failed);
  EXPECT_FALSE(client.connected);
  EXPECT_EQ(client.failure.kind, ConnectFailure::kRefused);
  // For a refusal, code is the HTTP status, and the text includes the body the server sent.
  EXPECT_EQ(client.failure.code, 200u);
  EXPECT_NE(client.failure.text.find("MGX_REJECTED_BECAUSE_BUSY"), std::string::npos) << client.failure.text;
  session->release();
}

TEST(PumpSession, ANewClientSessionUsesTlsUnlessItIsTurnedOff) {
  PumpSession::PumpConnectInfo info;
  EXPECT_EQ(info.tls, 1);
  info.host = "127.0.0.1";
  info.port = 9;
  info.path = "/pump/";
  Peer client;
  Err error;
  // TLS is on but no TLS configuration was supplied, so creation fails and does not fall back to
  // plain text.
  EXPECT_EQ(PumpSession::NewClientSide(error, info, Peer::callbacks(), &client), nullptr);
  EXPECT_EQ(error.code(), Err::kTls);
  EXPECT_EQ(ClientSSLConfiguration::New(error, 0), nullptr) << "no option turns verification off";
  // Header and query text cannot smuggle lines into the request.
  info.tls = 0;
  PumpSession* session = PumpSession::NewClientSide(error, info, Peer::callbacks(), &client);
  ASSERT_NE(session, nullptr);
  // A line break in the value would start a second header; in the query below, a blank and a line
  // break would end the request line early. Both calls fail by their return value, so no callback
  // is awaited.
  EXPECT_FALSE(session->connectToServer(error, {{"X-A", "1\r\nX-B: 2"}}, ""));
  EXPECT_FALSE(session->connectToServer(error, {}, "a=1 HTTP/1.1\r\n"));
  session->release();
}

TEST(PumpSession, AClientThatFindsNoServerReportsAConnectFailure) {
  // A port that was free a moment ago.
  LoopbackServer server;
  Err error;
  ASSERT_TRUE(server.start(error));
  const uint16_t port = server.port();
  // The port was just bound by this process, so it is a valid number, and after the stop nothing
  // listens on it.
  server.server.stop(0);
  Peer client;
  PumpSession::PumpConnectInfo info = plainInfo(port);
  // Even with a retry allowed, the attempt must come to an end and report its failure.
  info.connectRetries = 1;
  PumpSession* session = PumpSession::NewClientSide(error, info, Peer::callbacks(), &client);
  ASSERT_TRUE(session->connectToServer(error, {}, ""));
  ASSERT_TRUE(client.waitFor([&] { return client.finished; }));
  EXPECT_EQ(client.failure.kind, ConnectFailure::kConnect);
  // For a failed connect, code carries the system's errno, where a refusal carries an HTTP status.
  EXPECT_EQ(client.failure.code, unsigned(ECONNREFUSED));
  // The close reason is set too, so a caller that watches only for the end of the session still
  // learns why.
  EXPECT_EQ(client.closeReason.code(), Err::kConnectFailed);
  session->release();
}

}  // namespace
}  // namespace pumptest
