/*
 * Checks that sceneChangeBuffer yields the same bytes as the reference path through
 * throughCommandQueue, for whole and for damaged streams. Other tests follow the memory behind the
 * results: a block goes back to SceneStreamBlocks when its buffer dies, is lent again, and stays
 * valid if the owner goes first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "livelink/scene_stream.h"
#include "support/change_buffer.h"
#include "support/scene_stream_reference.h"

namespace {

using testsupport::ChangeBuffer;
using testsupport::textOf;
using testsupport::throughCommandQueue;

Morva::Buffer chained(const std::vector<uint8_t>& bytes, size_t piece) {
  return testsupport::chainedBuffer(bytes.data(), bytes.size(), piece);
}

// Takes the vector by value, so the caller's stream stays intact for the next case. The four bytes
// from at on must lie inside it.
std::vector<uint8_t> withInt32(std::vector<uint8_t> bytes, size_t at, int32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
  return bytes;
}

TEST(SceneStream, TheChangeBufferHasTheCommandQueuesBytes) {
  const char* room = "data/samples/room/room.zvscene";
  const std::vector<uint8_t> two = ChangeBuffer(7).created("Node", "box", 3).complete().bytes();
  std::vector<uint8_t> trailing = two;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  std::vector<uint8_t> cutShort = two;
  cutShort.resize(cutShort.size() - 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  };
  // Offsets used below: the magic is at 0, the record count at 4, and the first record starts at
  // 16 with its payload size 4 bytes in, at 20. The second record starts at 52, which puts its
  // size at 56.
  const Case cases[] = {
      {"records without a file", two},
      {"a record appends a file",
       ChangeBuffer(7).created("Node", "box", 3).appended("other.zvscene").bytes()},
      {"no records", ChangeBuffer(0).bytes()},
      {"nothing at all", {}},
      {"shorter than a header", {'Z', 'O', 'R', 'V', 1, 0, 0, 0}},
      {"another magic", withInt32(two, 0, 0x5a5a5a5a)},
      {"bytes after the declared records", trailing},
      {"the last record cut short", cutShort},
      {"more records declared than sent", withInt32(two, 4, 9)},
      {"a negative payload size in the second record", withInt32(two, 16 + 32 + 4 + 4, -1)},
      {"a payload past the end in the first record", withInt32(two, 16 + 4, 1 << 30)},
  };
  for (const Case& c : cases) {
    // The large piece holds any of these streams whole. With 7 bytes, fields straddle blocks: the
    // count in bytes 4 to 7 is split after byte 6.
    for (const size_t piece : {size_t(1) << 20, size_t(7)}) {
      SCOPED_TRACE(std::string(c.what) + (piece == 7 ? ", in blocks of 7 bytes" : ", in one block"));
      // A new owner for each run, so no block left from an earlier case can affect the result.
      auto blocks = std::make_shared<zvdx::SceneStreamBlocks>();
      const Morva::Buffer stream = chained(c.stream, piece);
      Morva::Buffer converted = zvdx::sceneChangeBuffer(stream, room, *blocks);
      EXPECT_EQ(textOf(converted), throughCommandQueue(c.stream, room));
      EXPECT_EQ(stream.getLength(), c.stream.size()) << "the host's stream is left as it came";
    }
  }
}

TEST(SceneStream, TheLargestBlockGivenBackServesTheNextStream) {
  auto blocks = std::make_shared<zvdx::SceneStreamBlocks>();
  // Large enough for the huge-page blocks.
  std::vector<uint8_t> big = ChangeBuffer(1).record(9, 0, std::vector<uint8_t>(6u << 20, 0x5a)).bytes();
  const std::vector<uint8_t> small = ChangeBuffer(1).complete().bytes();
  const Morva::Buffer bigStream = chained(big, 256u << 10), smallStream = chained(small, 64);
  const uint8_t* first = nullptr;
  {
    Morva::Buffer a = zvdx::sceneChangeBuffer(bigStream, "a.zvscene", *blocks);
    Morva::Buffer b = zvdx::sceneChangeBuffer(smallStream, "b.zvscene", *blocks);
    // Only the address is kept, to be compared after the buffer is gone; it is never read through.
    first = a.pullup();
    EXPECT_EQ(blocks->spareCapacity(), 0u) << "both blocks are lent";
  }
  // b dies before a, so the small block comes back first and the large one must still end up as
  // the spare.
  EXPECT_GE(blocks->spareCapacity(), big.size() + 32 + 10) << "the larger of the two is kept";
  Morva::Buffer again = zvdx::sceneChangeBuffer(bigStream, "c.zvscene", *blocks);
  EXPECT_EQ(again.pullup(), first);
  EXPECT_EQ(blocks->spareCapacity(), 0u);
  // Reused memory must not show in the result, so the content is compared too.
  EXPECT_EQ(textOf(again), throughCommandQueue(big, "c.zvscene"));
}

TEST(SceneStream, AChangeBufferOutlivesTheOwnerOfItsBlock) {
  const std::vector<uint8_t> bytes = ChangeBuffer(2).created("Node", "box", 3).bytes();
  Morva::Buffer converted;
  {
    auto blocks = std::make_shared<zvdx::SceneStreamBlocks>();
    // The input chain is a temporary and the owner's last shared_ptr here goes at the brace, yet
    // the result is read after both.
    converted = zvdx::sceneChangeBuffer(chained(bytes, 16), "room.zvscene", *blocks);
  }
  EXPECT_EQ(textOf(converted), throughCommandQueue(bytes, "room.zvscene"));
}

}  // namespace
