/*
 * Checks two memory streams that grow as they are written but follow different rules. PMemStream
 * keeps its size apart from its position, so going back and overwriting loses nothing, and its
 * data is still there after Close and a new Open. PVariableBufStream uses the position as the
 * length, so seeking back shortens the content. Code that moves from one to the other must allow
 * for this.
 */
#include "utils/core/p_mem_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_text.h"
#include "utils/core/p_variable_buf_stream.h"

using ZUtils::ErrorCode;

namespace {
using testsupport::message;
using testsupport::where;
}  // namespace

TEST(PMemStream, BlockChainSeeksAndReads) {
  PMemStream s(4);
  ASSERT_FALSE(s.Open());
  int32_t n = 0;
  ASSERT_FALSE(s.Write("0123456789", 10, &n));
  EXPECT_EQ(n, 10);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_TRUE(s.IsEOF());

  // Seeking to the size itself is valid, since that is where the next append goes; one byte
  // further is refused.
  EXPECT_FALSE(s.Seek(10));
  ErrorCode e = s.Seek(11);
  EXPECT_EQ(where(e), "PMemStream::Seek");
  EXPECT_EQ(message(e), "Seek position = 11, stream size = 10");
  EXPECT_EQ(s.Tell(), 10);  // a failed seek leaves the position
  EXPECT_FALSE(s.SeekEnd(-2));
  EXPECT_EQ(s.Tell(), 8);

  ASSERT_FALSE(s.Seek(3));
  char buf[32] = {};
  // From position 3 of 10 only 7 bytes remain, so asking for 20 is a short read and still a
  // success. The zeroed buffer supplies the terminator for the string comparison.
  EXPECT_FALSE(s.Read(buf, 20, &n));
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(buf, "3456789");
  e = s.Read(buf, -1, &n);
  EXPECT_EQ(where(e), "PMemStream::Read");
  EXPECT_EQ(message(e), "Invalid read size (-1)");

  // Writing in the middle overwrites; the size is the highest position written.
  ASSERT_FALSE(s.Seek(2));
  ASSERT_FALSE(s.Write("ab", 2, &n));
  EXPECT_EQ(s.GetSize(), 10);
  // The write ended at 2 + 2 = 4, so an offset of -4 lands exactly on 0.
  ASSERT_FALSE(s.SeekOff(-4));
  EXPECT_FALSE(s.Read(buf, 5, &n));
  EXPECT_EQ(std::string(buf, 5), "01ab4");
}

TEST(PMemStream, DataSurvivesCloseAndOneOpenAtATime) {
  PMemStream s(3);
  ASSERT_FALSE(s.Open());
  ErrorCode e = s.Open();
  EXPECT_EQ(where(e), "PMemStream::Open");
  EXPECT_EQ(message(e), "Stream already opened");
  ASSERT_FALSE(s.WriteStr("persistent"));
  ASSERT_FALSE(s.Close());
  EXPECT_EQ(s.IsOpen(), 0);
  ASSERT_FALSE(s.Open());
  EXPECT_EQ(s.Tell(), 0);
  char buf[16] = {};
  int32_t n = 0;
  ASSERT_FALSE(s.Read(buf, sizeof buf, &n));
  EXPECT_STREQ(buf, "persistent");
}

TEST(PVariableBufStream, GrowthRules) {
  // A granularity of 10 is raised to 32 and a factor of 1.1 to 1.25, but a factor of 0 is kept as
  // it is.
  PVariableBufStream clamped(10, 1.1f);
  EXPECT_EQ(clamped.granularity(), 32);
  EXPECT_FLOAT_EQ(clamped.growthFactor(), 1.25f);
  PVariableBufStream off(64, 0.0f);
  EXPECT_FLOAT_EQ(off.growthFactor(), 0.0f);

  PVariableBufStream s(1024, 0.0f);
  ASSERT_FALSE(s.Open());
  EXPECT_EQ(message(s.Open()), "Stream already opened");
  const std::string data(5000, 'd');
  int32_t n = 0;
  ASSERT_FALSE(s.Write(data.data(), 100, &n));
  EXPECT_EQ(s.capacity(), 1024);
  ASSERT_FALSE(s.Write(data.data(), 923, &n));
  EXPECT_EQ(s.capacity(), 1024);  // 1023 bytes and the spare one fit
  ASSERT_FALSE(s.Write(data.data(), 1, &n));
  EXPECT_EQ(s.capacity(), 2048);  // 1025 needed
  EXPECT_EQ(s.GetSize(), 1024);

  PVariableBufStream g(4096, 2.0f);
  // No Open was called on this stream: writing works without it.
  ASSERT_FALSE(g.Write(data.data(), 4095, &n));
  EXPECT_EQ(g.capacity(), 4096);
  ASSERT_FALSE(g.Write(data.data(), 1, &n));
  EXPECT_EQ(g.capacity(), 8192);  // 4097 needed, doubled

  EXPECT_FALSE(g.Write(data.data(), -1, &n));
  EXPECT_EQ(n, 0);
}

TEST(PVariableBufStream, CursorIsTheLength) {
  PVariableBufStream s(32, 0.0f);
  int32_t n = 0;
  ASSERT_FALSE(s.Write("abcdef", 6, &n));
  // The offset counts back from the end, the opposite sign to PMemStream: 6 - 2 = 4. The length
  // becomes 4 too, so "XY" replaces "ef".
  ASSERT_FALSE(s.SeekEnd(2));
  EXPECT_EQ(s.GetSize(), 4);
  ASSERT_FALSE(s.Write("XY", 2, &n));
  EXPECT_EQ(std::string(s.getBuffer(), size_t(s.GetSize())), "abcdXY");
  // The limit is the capacity of 32 and not the 6 bytes of content, and the message reports that
  // capacity as the stream size.
  ErrorCode e = s.Seek(33);
  EXPECT_EQ(where(e), "PVariableBufStream::Seek");
  EXPECT_EQ(message(e), "Seek position = 33, stream size = 32");
  EXPECT_FALSE(s.Seek(32));
  EXPECT_TRUE(s.IsEOF());

  char buf[8] = {};
  ASSERT_FALSE(s.Seek(3));
  EXPECT_FALSE(s.Read(buf, 8, &n));  // from the start, at most the length
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(s.Tell(), 3);

  EXPECT_FALSE(s.freeMem());
  EXPECT_EQ(s.getBuffer(), nullptr);
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(s.GetSize(), 0);
}
