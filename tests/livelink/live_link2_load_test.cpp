/*
 * Throws up to 2000 faulty connections at one live-link manager on loopback and checks that
 * nothing of them stays behind. Each client gets a random fault: misbehave sends its bytes and
 * reports whether a reply or close is due, and closedByServer then confirms the end. Descriptor
 * and thread counts taken after the start must return once no session is left, and a normal host
 * must still get a job and a scene update through.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "live_link2_fixture.h"
#include "livelink/live_link2_manager.h"
#include "platform/networking/frame_codec.h"
#include "platform/networking/pump_fixture.h"
#include "support/wait_until.h"

namespace {

using livelink2test::Host;
using livelink2test::RecordingEndpoint;

// Reading /proc/self/fd also lists the descriptor opendir holds; that adds one to every count, so
// two counts still compare. A folder that cannot be opened gives 0.
size_t entriesIn(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Reads until the server ends the connection; false when it keeps it open
// past the receive time-out.
bool closedByServer(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) continue;
    // Zero is an orderly close and ECONNRESET an abrupt one; a receive time-out sets another errno
    // and gives false.
    return n == 0 || errno == ECONNRESET;
  }
}

// What one faulty client does after connecting.
enum Fault : int {
  kWrongService,
  kMissingParameters,
  kWrongProtocol,
  kCutHandshake,
  kRandomFrame,
  kOversizedFrame,
  kWrongFamily,
  kClosedMidFrame,
  kFaultCount,
};

// The header goes out as given: payloadLength is not matched to the payload, so a frame can
// declare more bytes than follow.
std::string frameBytes(const Morva::Networking::FrameHeader& header, const std::string& payload) {
  Morva::Buffer out;
  Morva::Networking::encodeFrameHeader(out, header);
  out.addData(payload.data(), payload.size());
  return pumptest::bufferText(out);
}

// Sends the fault's bytes; true when the server owes an answer or a close
// the client then waits for.
bool misbehave(pumptest::RawClient& client, Fault fault, std::mt19937& random) {
  const std::string path = "/dr2/livelink/?service=livelink&proto=200";
  // At least a frame header's worth: fewer bytes are a frame still arriving.
  std::string noise(Morva::Networking::kFrameHeaderSize + random() % 200, '\0');
  for (char& c : noise) c = char(random());
  switch (fault) {
    case kWrongService:
      return client.sendAll(pumptest::upgradeRequest("/dr2/livelink/?service=other&proto=200"));
    case kMissingParameters:
      return client.sendAll(pumptest::upgradeRequest("/dr2/livelink/?proto=200"));
    case kWrongProtocol:
      // With a single random byte after the 2, the number has at most two digits and cannot be
      // 200.
      return client.sendAll(pumptest::upgradeRequest("/dr2/livelink/?service=livelink&proto=2" + noise.substr(0, 1)));
    case kCutHandshake:
      // At most 39 bytes go out, fewer than the 41 of the path alone, so the request line is never
      // complete.
      client.sendAll(pumptest::upgradeRequest(path).substr(0, random() % 40));
      return false;
    case kRandomFrame:
      // The leading 0x01 rules out a valid frame whatever the noise holds, since the magic's first
      // byte on the wire is 0x4D.
      return client.sendAll(pumptest::upgradeRequest(path) + "\x01" + noise);
    case kOversizedFrame: {
      Morva::Networking::FrameHeader header;
      header.typeId = 10008;
      header.conversation = 1;
      header.payloadLength = 1ull << 40;
      return client.sendAll(pumptest::upgradeRequest(path) + frameBytes(header, ""));
    }
    case kWrongFamily: {
      Morva::Networking::FrameHeader header;
      header.typeId = 11000 + random() % 13;
      header.payloadLength = noise.size();
      client.sendAll(pumptest::upgradeRequest(path) + frameBytes(header, noise));
      return false;
    }
    case kClosedMidFrame: {
      Morva::Networking::FrameHeader header;
      header.typeId = 10000;
      header.payloadLength = 1000;
      client.sendAll(pumptest::upgradeRequest(path) + frameBytes(header, noise).substr(0, 20));
      return false;
    }
    default:
      return false;
  }
}

TEST(LiveLink2Load, FaultyClientsAreAnsweredOrClosedAndLeaveNothingBehind) {
  RecordingEndpoint endpoint;
  zvdx::LiveLink2Manager manager(&endpoint);
  Morva::Err error;
  ASSERT_TRUE(manager.start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
  const uint16_t port = manager.boundPort();
  // Counted after the start, so the manager's own socket and threads belong to the baseline.
  const size_t descriptors = entriesIn("/proc/self/fd");
  const size_t threads = entriesIn("/proc/self/task");

  std::mt19937 random(197);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int connections = 0, unanswered = 0, answered = 0;
  // The deadline is checked only between batches, so a batch once begun is finished; 2000
  // connections make 31 batches of 64 and one of 16.
  while (connections < 2000 && std::chrono::steady_clock::now() < end) {
    std::vector<std::unique_ptr<pumptest::RawClient>> open;
    std::vector<bool> owed;
    for (int i = 0; i < 64 && connections < 2000; ++i, ++connections) {
      auto client = std::make_unique<pumptest::RawClient>(port);
      ASSERT_TRUE(client->ok);
      timeval wait{30, 0};
      setsockopt(client->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      owed.push_back(misbehave(*client, Fault(random() % kFaultCount), random));
      open.push_back(std::move(client));
    }
    for (size_t i = 0; i < open.size(); ++i) {
      if (!owed[i]) continue;
      // An answer's head, then the end of the connection; a server that
      // closes with the client's bytes unread resets it, answer and all.
      const std::string head = open[i]->readHead();
      answered += head.rfind("HTTP/1.1 ", 0) == 0;
      if (!closedByServer(open[i]->fd)) ++unanswered;
    }
  }
  EXPECT_EQ(unanswered, 0) << "of " << connections;
  // Five of the eight faults owe a reply, about 1250 of 2000 connections; the floor of 500 leaves
  // room for answers lost to resets.
  EXPECT_GT(answered, connections / 4) << "of " << connections;
  // The manager holds one session at a time: while one remains, the host below would be turned
  // away as busy.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !manager.hasSession(); }));
  EXPECT_TRUE(testsupport::waitUntil([&] { return entriesIn("/proc/self/fd") == descriptors; }))
      << entriesIn("/proc/self/fd") << " descriptors, " << descriptors << " at the start";
  EXPECT_TRUE(testsupport::waitUntil([&] { return entriesIn("/proc/self/task") == threads; }))
      << entriesIn("/proc/self/task") << " threads, " << threads << " at the start";

  // A well-formed host still gets its job through.
  Host host;
  ASSERT_TRUE(host.connect(port));
  // A job may open a conversation with -1; the scene update below has to reuse the one returned
  // here.
  const int32_t conversation = host.send(new Morva::LiveLink::BeginLiveLinkJob(), -1);
  Morva::Networking::Message* answer = host.take(Morva::LiveLink::JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(answer, nullptr);
  answer->release();
  auto* update = new Morva::LiveLink::ReceiveSceneUpdateFromClient();
  update->addMemAttachment(Morva::LiveLink::kSceneUpdateAttachment, "moved", 5);
  host.send(update, conversation);
  EXPECT_TRUE(endpoint.waitFor([&] { return endpoint.applied.size() == 1; }));
}

}  // namespace
