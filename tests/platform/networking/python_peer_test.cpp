/*
 * Starts a loopback server whose handler answers a bytes message with an echo and then a file, and
 * runs a Python client against it as a child process. The client's verdict comes back as printed
 * text and an exit status, and the file it wrote is compared with the source by hash and by stat
 * information.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pump_fixture.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"

namespace pumptest {
namespace {

// The peer written from docs/networking.md alone talks to an echo endpoint.
TEST(PumpPythonPeer, APeerWrittenFromTheDocumentationExchangesMessagesAndFiles) {
  testsupport::TempFolder folder;
  const std::string source = folder / "source.bin";
  {
    // The enclosing block closes the stream, so all 3,000,000 bytes are written out before the
    // file is sent or hashed.
    std::ofstream out(source, std::ios::binary);
    // The product wraps at 32 bits and its top byte is kept, giving 0, 133, 11 for i = 0, 1, 2.
    // The varied bytes make a lost or swapped block change the hash.
    for (uint32_t i = 0; i < 3'000'000; ++i) out.put(char((i * 2246822519u) >> 24));
  }
  std::filesystem::create_directory(folder / "out");

  LoopbackServer server("/echo/");
  AssetFilePool pool;
  server.peer.onMessage = [&](PumpSession* session, BytesMessage* request) {
    if (request->typeId() != kBytesType) return;
    const int32_t conversation = int32_t(uint32_t(request->conversationDescriptor));
    auto* echo = new BytesMessage(kBytesType, request->payload);
    Buffer memory;
    request->getMemAttachment(1, memory);
    echo->addMemAttachment(1, memory);
    Err error;
    SendMessageOptions options;
    options.message = echo;
    options.conversation = conversation;
    EXPECT_TRUE(session->send(error, options)) << error.getFullErrMsg();

    AssetFile* file = pool.newAssetFile(error, folder.path(), "source.bin");
    auto* carrier = new BytesMessage(kFileType, "file");
    Buffer header;
    // The length 9 is the eight characters of peer.bin and the terminating zero.
    header.addData("peer.bin", 9);
    carrier->addFileAttachment(7, file, AssetFile::kKeepSenderTime, &header);
    // Gives up the handler's own reference, which must wait until the attachment has been added to
    // the carrier.
    file->addRefCount(-1);
    options.message = carrier;
    options.conversation = conversation;
    EXPECT_TRUE(session->send(error, options)) << error.getFullErrMsg();
  };
  Err error;
  ASSERT_TRUE(server.start(error));
  const std::string script = std::string(SOLVANE_TEST_DATA_DIR) + "/../platform/networking/python_peer.py";
  // The shell appends the script's exit status to the captured text, so a script that dies without
  // printing FAIL is noticed too.
  const std::string out = run("python3 '" + script + "' 127.0.0.1 " + std::to_string(server.port()) + " /echo/ '" +
                              folder.path() + "/out' 2>&1; echo exit=$?");
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_EQ(sha256Of(folder / "out/peer.bin"), sha256Of(source));
  FileStatInfo sent, written;
  ASSERT_TRUE(readFileStatInfo(source, sent));
  ASSERT_TRUE(readFileStatInfo(folder / "out/peer.bin", written));
  EXPECT_EQ(written, sent);
  ASSERT_TRUE(server.peer.waitFor([&] { return server.peer.finished; }));
  EXPECT_EQ(server.lastWho, "python");  // written by the server's thread before it finished the session
  EXPECT_EQ(server.peer.closeReason.code(), Err::kSessionClosed) << server.peer.closeReason.getFullErrMsg();
  server.peer.clearReceived();
  server.server.stop(0);
}

}  // namespace
}  // namespace pumptest
