/*
 * Sends hand-built frames over a raw socket and checks that an excessive size or a broken transfer
 * ends just the session it came on, with no file left behind. The scenario with the huge declared
 * payload runs once in this process and once in a child started from the same program, whose
 * address space is capped so that an attempt to reserve the declared size would fail. The
 * remaining tests use AssetFile and its pool directly: writeNew announces size and time, write
 * supplies the bytes, and commit puts the finished file in place.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/networking/frame_codec.h"
#include "pump_fixture.h"
#include "support/temp_folder.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace pumptest {
namespace {

// A frame header as a peer would write it.
std::string frameHead(uint64_t payload, uint32_t attachments, uint32_t type = kBytesType, uint32_t conversation = 0) {
  Buffer out;
  FrameHeader header;
  header.typeId = type;
  header.conversation = conversation;
  header.payloadLength = payload;
  header.attachmentCount = attachments;
  encodeFrameHeader(out, header);
  return bufferText(out);
}

// One server session per connection, each with a peer of its own.
struct ManyPeers {
  std::mutex lock;
  // A deque keeps its elements in place as it grows, so the Peer pointers already given to
  // sessions stay valid. Peer holds a mutex and could not be moved anyway.
  std::deque<Peer> peers;
  Peer* next() {
    // Sessions are accepted on the server's thread while the test thread looks into the deque.
    std::lock_guard guard(lock);
    return &peers.emplace_back();
  }
};

// Sends a frame that declares a 2^40-byte payload, then serves a second
// client; the scenario of the memory check, run in a child with a 1 GiB
// address-space limit.
void declaredPayloadEndsOnlyItsSession() {
  LoopbackServer server;
  ManyPeers peers;
  server.nextPeer = [&] { return peers.next(); };
  Err error;
  ASSERT_TRUE(server.start(error)) << error.getFullErrMsg();

  RawClient liar(server.port());
  ASSERT_TRUE(liar.ok);
  ASSERT_TRUE(liar.sendAll(upgradeRequest()));
  EXPECT_EQ(liar.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  ASSERT_TRUE(liar.sendAll(frameHead(1ull << 40, 0)));
  // Real payload bytes follow, but just 64 KiB of the 2^40 declared.
  ASSERT_TRUE(liar.sendAll(std::string(1 << 16, 'x')));
  Peer* first = nullptr;
  {
    std::lock_guard guard(peers.lock);
    // The 101 reply has been read, so the accept callback has run and the first element exists.
    first = &peers.peers.front();
  }
  ASSERT_TRUE(first->waitFor([&] { return first->finished; }));
  EXPECT_EQ(first->closeReason.code(), Err::kLimit) << first->closeReason.getFullErrMsg();
  // 1099511627776 is 2^40: the error must name the size that was declared.
  EXPECT_NE(std::string(first->closeReason.getErrMsg()).find("1099511627776"), std::string::npos);
  EXPECT_TRUE(first->received.empty());
  EXPECT_EQ(liar.readToEnd(), "") << "the server closes the session";

  // The server goes on serving.
  RawClient honest(server.port());
  ASSERT_TRUE(honest.sendAll(upgradeRequest()));
  EXPECT_EQ(honest.readHead().rfind("HTTP/1.1 101", 0), 0u);
  ASSERT_TRUE(honest.sendAll(frameHead(2, 0) + "ok"));
  Peer* second = nullptr;
  {
    std::lock_guard guard(peers.lock);
    ASSERT_EQ(peers.peers.size(), 2u);
    second = &peers.peers.back();
  }
  ASSERT_TRUE(second->waitFor([&] { return !second->received.empty(); }));
  EXPECT_EQ(second->received.front()->payload, "ok");
  second->clearReceived();
  honest.close();
  ASSERT_TRUE(second->waitFor([&] { return second->finished; }));
  // peers is declared after server and therefore destroyed first, so the server's thread has to
  // end before the function returns.
  server.server.stop(0);
}

TEST(PumpLimits, AFrameThatDeclaresTooMuchEndsOnlyItsSession) { declaredPayloadEndsOnlyItsSession(); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by macros, Clang through __has_feature. The second test is nested
// because a compiler without __has_feature could not parse the call.
#define PUMP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PUMP_SANITIZED 1
#endif
#endif

// The child's side of the memory check.
TEST(PumpLimitsChild, DeclaredPayloadUnderAnAddressSpaceLimit) {
  if (!getenv("PUMP_LIMITS_CHILD")) GTEST_SKIP() << "run by PumpLimits.PeakMemoryStaysBelowOneGibibyte";
  // Both the soft and the hard limit are lowered, and an ordinary process cannot raise the hard
  // one again. The cap would hold for every later test in the process, which is why this runs in a
  // child.
  const rlimit limit{1ull << 30, 1ull << 30};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  declaredPayloadEndsOnlyItsSession();
  std::ifstream status("/proc/self/status");
  // The peak figures are printed for the reader; the test does not compare them with anything.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmPeak:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) std::printf("%s\n", line.c_str());
}

TEST(PumpLimits, PeakMemoryStaysBelowOneGibibyte) {
#ifdef PUMP_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
  // Resolves to the running test program, so the child executes the same build.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=PumpLimitsChild.DeclaredPayloadUnderAnAddressSpaceLimit";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("PUMP_LIMITS_CHILD=1");
  std::vector<char*> envp;
  // The pointers are collected after env is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed or ran out of its 1 GiB";
}

TEST(PumpLimits, AFileTransferCutOffHalfwayLeavesNoFileAndReportsTheFailure) {
  testsupport::TempFolder target;
  LoopbackServer server;
  server.peer.fileFolder = target.path();
  Err error;
  ASSERT_TRUE(server.start(error));
  RawClient sender(server.port());
  ASSERT_TRUE(sender.sendAll(upgradeRequest()));
  ASSERT_EQ(sender.readHead().rfind("HTTP/1.1 101", 0), 0u);

  Buffer frame;
  FrameHeader header;
  header.typeId = kFileType;
  header.attachmentCount = 1;
  encodeFrameHeader(frame, header);
  AttachmentHeader file;
  file.id = 3;
  file.kind = kFileAttachment;
  file.mode = 1;
  // Announces 1048576 bytes. The test sends 1 << 19 = 524288 of them, which gives the two numbers
  // expected in the error text.
  file.dataLength = 1 << 20;
  file.modifiedTimeNs = 1'600'000'000'000'000'000ull;
  // The name has 13 characters; the length of 14 includes its terminating zero.
  encodeAttachmentStart(frame, file, "scene.zvscene", 14);
  encodeAttachmentDataInfo(frame, file);
  ASSERT_TRUE(sender.sendAll(frame));
  ASSERT_TRUE(sender.sendAll(std::string(1 << 19, 'h')));
  // The connection is cut only after the server has opened the file. Closed earlier, the folder
  // could be empty simply because nothing had been started.
  ASSERT_TRUE(server.peer.waitFor([&] { return server.peer.fileNotices == 1; }));
  sender.close();

  ASSERT_TRUE(server.peer.waitFor([&] { return server.peer.finished; }));
  EXPECT_EQ(server.peer.closeReason.code(), Err::kFile) << server.peer.closeReason.getFullErrMsg();
  EXPECT_NE(std::string(server.peer.closeReason.getErrMsg()).find("\"scene.zvscene\" broke off after 524288 of 1048576"),
            std::string::npos)
      << server.peer.closeReason.getErrMsg();
  // The message is not delivered without its attachment.
  EXPECT_TRUE(server.peer.received.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 0)
      << "neither the file nor its temporary is left";
  server.server.stop(0);
}

TEST(PumpLimits, AnArrivingFileNamedOutsideItsFolderIsRefused) {
  testsupport::TempFolder target;
  AssetFilePool pool;
  Err error;
  // Besides path separators and the dot names, an empty name and one with a line break are
  // refused.
  for (const char* name : {"../escape", "a/b", "..", ".", "", "dir\\file", "line\nbreak"}) {
    EXPECT_EQ(pool.newAssetFile(error, target.path(), name), nullptr) << name;
    EXPECT_EQ(error.code(), Err::kInvalidArgument);
  }
  AssetFile* a = pool.newAssetFile(error, target.path(), "same");
  AssetFile* b = pool.newAssetFile(error, target.path(), "same");
  EXPECT_EQ(a, b) << "one object per path while referenced";
  // Both calls returned a reference to the same object, so two are dropped.
  a->addRefCount(-1);
  b->addRefCount(-1);
}

TEST(AssetFile, WriteNewFindsAnIdenticalFileAndReplacesOnlyWhenAsked) {
  testsupport::TempFolder folder;
  AssetFilePool pool;
  Err error;
  { std::ofstream(folder / "asset.bin") << "old contents"; }
  FileStatInfo present;
  ASSERT_TRUE(readFileStatInfo(folder / "asset.bin", present));
  EXPECT_EQ(present.size, 12u);

  AssetFile* same = pool.newAssetFile(error, folder.path(), "asset.bin");
  // Size and time match the file on disk, so there is nothing to write and the contents are not
  // replaced.
  ASSERT_TRUE(same->writeNew(error, AssetFile::kKeepSenderTime, present, AssetFile::kReplaceExisting));
  EXPECT_EQ(same->state() & (AssetFile::kIdenticalPresent | AssetFile::kWrittenNew), AssetFile::kIdenticalPresent);
  EXPECT_FALSE(same->isWriting());
  same->addRefCount(-1);

  // The odd 123 nanoseconds show up any rounding of the time when statInfo is compared below.
  const FileStatInfo other{3, 1'000'000'123ull};
  AssetFile* keep = pool.newAssetFile(error, folder.path(), "asset.bin");
  EXPECT_FALSE(keep->writeNew(error, AssetFile::kKeepSenderTime, other, 0)) << "without flag 8 it stays";
  EXPECT_EQ(error.code(), Err::kFile);
  // The refusal above leaves the object usable, so the same one is asked again, this time with the
  // flag.
  ASSERT_TRUE(keep->writeNew(error, AssetFile::kKeepSenderTime, other, AssetFile::kReplaceExisting));
  EXPECT_NE(keep->state() & AssetFile::kWrittenNew, 0u);
  EXPECT_NE(keep->state() & AssetFile::kHeldOpen, 0u);
  ASSERT_TRUE(keep->write(error, "new", 3));
  EXPECT_FALSE(keep->write(error, "x", 1)) << "no more than announced";
  ASSERT_TRUE(keep->commit(error)) << error.getFullErrMsg();
  EXPECT_EQ(keep->state() & AssetFile::kHeldOpen, 0u);
  EXPECT_EQ(keep->statInfo(), other);
  keep->addRefCount(-1);
  std::ifstream in(folder / "asset.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  // Too few bytes: the old file stays.
  AssetFile* shortFile = pool.newAssetFile(error, folder.path(), "asset.bin");
  // Announces 10 bytes but gets 3, so commit must fail and "new" must survive.
  ASSERT_TRUE(shortFile->writeNew(error, AssetFile::kArrivalTime, FileStatInfo{10, 5}, AssetFile::kReplaceExisting));
  ASSERT_TRUE(shortFile->write(error, "abc", 3));
  EXPECT_FALSE(shortFile->commit(error));
  shortFile->addRefCount(-1);
  std::ifstream again(folder / "asset.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "new");
  // Just asset.bin is left: neither the committed write nor the failed one leaves a temporary
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace pumptest
