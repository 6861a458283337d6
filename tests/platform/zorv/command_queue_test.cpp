/*
 * Checks which raw change records a command queue accepts and how it hands committed changes out.
 * The tests log records, commit them, ask for the needed size with a null buffer and then check
 * sizes or bytes at fixed offsets. Changes have to be logged and then committed before a copy
 * returns them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/zorv/command_queue.h"

namespace {

// The declared size goes to byte 4 and the code to byte 24 of a 32-byte header. Declared and real
// payload sizes are separate so that they can disagree: record(2, 2, 4) is 36 bytes long but
// announces 34.
std::vector<uint8_t> record(uint8_t code, int32_t declared, size_t payload) {
  std::vector<uint8_t> r(32 + payload, 0);
  std::memcpy(r.data() + 4, &declared, 4);
  r[24] = code;
  return r;
}

TEST(CommandQueue, TakesOnlyRecordsWhosePayloadSizeMatches) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool taken;
  };
  const Case cases[] = {
      {"a header alone", record(8, 0, 0), true},
      {"a payload of the declared size", record(2, 4, 4), true},
      {"a payload longer than declared", record(2, 2, 4), false},
      {"a negative size", record(2, -1, 0), false},
      {"shorter than a header", std::vector<uint8_t>(31, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZUtils::CommandQueue queue;
    EXPECT_EQ(queue.logRawChange(c.bytes.data(), c.bytes.size()), c.taken);
    queue.commitChanges(nullptr, 1);
    // With a null buffer the call answers the size needed: 16 bytes in front plus the record, so
    // 36 bytes give 52. A refused record leaves nothing to copy.
    EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, queue.endIndex(), 0), c.taken ? 16 + c.bytes.size() : 0u);
  }
}

TEST(CommandQueue, CopiesTheCommittedChangesAsOneChangeBuffer) {
  ZUtils::CommandQueue queue;
  const std::vector<uint8_t> first = record(2, 4, 4);
  ASSERT_TRUE(queue.logRawChange(first.data(), first.size()));
  queue.logAppendFile("a.zvscene");
  // Nothing is copied out before the commit.
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, 0, 0), 0u);
  queue.commitChanges(nullptr, 1);
  const size_t size = queue.copySceneChangesToBuffer(nullptr, 0, queue.endIndex(), 0);
  // 16 + 36 + 32 + 10 = 94; the last 10 are the nine characters of the path and its terminating
  // zero.
  ASSERT_EQ(size, 16 + first.size() + 32 + 10);
  std::vector<uint8_t> out(size);
  // Too small a buffer gets nothing.
  EXPECT_EQ(queue.copySceneChangesToBuffer(out.data(), size - 1, queue.endIndex(), 0), 0u);
  ASSERT_EQ(queue.copySceneChangesToBuffer(out.data(), size, queue.endIndex(), 0), size);
  EXPECT_EQ(std::memcmp(out.data(), "ZORV", 4), 0);
  uint32_t count = 0;
  int64_t end = 0;
  std::memcpy(&count, out.data() + 4, 4);
  std::memcpy(&end, out.data() + 8, 8);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(end, 2);
  const uint8_t* append = out.data() + 16 + first.size();
  // Only the low six bits of this byte are compared with the change code.
  EXPECT_EQ(append[24] & 63, ZUtils::kAppendFileChange);
  int32_t payload = 0;
  std::memcpy(&payload, append + 4, 4);
  EXPECT_EQ(payload, 10);
  EXPECT_STREQ(reinterpret_cast<const char*>(append + 32), "a.zvscene");
}

}  // namespace
