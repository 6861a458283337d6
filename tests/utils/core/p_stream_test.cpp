/*
 * Checks the transfers PStream builds on the virtual Read and Write, then the bounded PBufStream
 * and the closing helper. Read and Write may move fewer bytes than asked and still succeed, so the
 * base class has to compare the counts and turn a shortfall into an error. VectorStream provokes
 * such shortfalls with a write limit or with too little data. Strings are stored as a length
 * followed by the characters, and the tests forge bad lengths to see that they are refused.
 */
#include "utils/core/p_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "utils/core/p_buf_stream.h"

using ZUtils::CharString;
using ZUtils::ErrorCode;

namespace {

using testsupport::message;
using testsupport::where;

// A stream over a byte vector that takes at most `writeLimit` bytes per
// write and records the largest read it was asked for.
class VectorStream : public PStream {
 public:
  std::vector<char> bytes;
  size_t pos = 0;
  // Large enough to leave the writes in these tests whole until a test lowers it.
  int32_t writeLimit = 1 << 30;
  int32_t largestRead = 0;

  ErrorCode Open() override { return ErrorCode(); }
  ErrorCode Close() override { return ErrorCode(); }
  ErrorCode Flush() override { return ErrorCode(); }
  // A short write reports success and the smaller count, leaving it to WriteBuffer to notice. Data
  // goes to the end whatever pos is, so a test can write several strings and then read them from
  // the start without seeking.
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override {
    const int32_t n = std::clamp(size, 0, writeLimit);
    const char* p = static_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + n);
    *written = n;
    return ErrorCode();
  }
  ErrorCode WriteStr(const char* text) override { return WriteBuffer(text, int32_t(std::strlen(text))); }
  ErrorCode Read(void* data, int32_t size, int32_t* read) override {
    // Records the size requested, before it is cut to the data left, so a test can see how big a
    // buffer the caller offered.
    largestRead = std::max(largestRead, size);
    // pos must not be beyond bytes.size() here, because the subtraction is unsigned.
    const size_t n = std::min(size_t(std::max(size, 0)), bytes.size() - pos);
    std::memcpy(data, bytes.data() + pos, n);
    pos += n;
    *read = int32_t(n);
    return ErrorCode();
  }
  ErrorCode Seek(int64_t p) override {
    pos = size_t(p);
    return ErrorCode();
  }
  ErrorCode SeekOff(int64_t o) override { return Seek(int64_t(pos) + o); }
  ErrorCode SeekEnd(int64_t o) override { return Seek(int64_t(bytes.size()) + o); }
  int64_t GetSize() override { return int64_t(bytes.size()); }
  int64_t Tell() override { return int64_t(pos); }
  int32_t IsEOF() override { return pos >= bytes.size(); }
  int32_t IsOpen() override { return 1; }

  // Appends the four bytes of v as they lie in memory, which lets a test forge a length prefix
  // that WriteCharString would not produce.
  void putInt32(int32_t v) {
    const char* p = reinterpret_cast<const char*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  }
};

}  // namespace

TEST(PStream, ShortTransfersAreErrors) {
  VectorStream s;
  s.writeLimit = 3;
  ErrorCode e = s.WriteBuffer("hello", 5);
  EXPECT_EQ(where(e), "PStream::WriteBuffer");
  EXPECT_EQ(message(e), "3 of 5 bytes written");

  // At one byte per write, even the two-byte length prefix comes up short.
  s.writeLimit = 1;
  int32_t written = -1;
  e = s.WritePascalStr("ab", 2, &written);
  EXPECT_EQ(where(e), "PStream::WritePascalStr");
  EXPECT_EQ(message(e), "1 of 2 bytes written");

  VectorStream r;
  r.bytes = {'a', 'b'};
  char buf[4];
  e = r.ReadBuffer(buf, 4);
  EXPECT_EQ(where(e), "PStream::ReadBuffer");
  EXPECT_EQ(message(e), "Expected 4 bytes, got 2");
  EXPECT_EQ(message(r.Truncate()), "Not implemented");
}

TEST(PStream, PascalStrings) {
  VectorStream s;
  int32_t written = 0;
  EXPECT_FALSE(s.WritePascalStr("", 0, &written));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(s.bytes, (std::vector<char>{0, 0}));
  // The count includes the prefix: 2 + 5 = 7.
  EXPECT_FALSE(s.WritePascalStr("hello", 5, &written));
  EXPECT_EQ(written, 7);
  EXPECT_FALSE(s.WritePascalStr("1234567", 7, &written));
  EXPECT_FALSE(s.WritePascalStr("12345678", 8, &written));
  // Only the low 16 bits of the length count.
  EXPECT_FALSE(s.WritePascalStr("xy", 65536 + 2, &written));
  // 65536 + 2 leaves 2 in the low 16 bits, so 2 prefix bytes and 2 characters are written.
  EXPECT_EQ(written, 4);

  char buf[64];
  int16_t len = -1;
  int32_t read = 0;
  EXPECT_FALSE(s.ReadPascalStr(buf, &len, &read));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(read, 2);
  EXPECT_FALSE(s.ReadPascalStr(buf, &len, &read, sizeof buf));
  // The string is built from len because buf was never initialised and this call is not expected
  // to terminate it.
  EXPECT_EQ(std::string(buf, size_t(len)), "hello");
  EXPECT_EQ(read, 7);

  // ReadPascalStr1 needs room for the terminator.
  uint16_t size = 8;
  // size goes in as the room in buf and comes back as the string length. Seven characters and the
  // terminator just fill 8.
  EXPECT_FALSE(s.ReadPascalStr1(buf, &size, &read));
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(size, 7);
  // The previous call left 7 in size, so the room has to be set again. Eight characters would need
  // 9 bytes.
  size = 8;
  ErrorCode e = s.ReadPascalStr1(buf, &size, &read);
  EXPECT_EQ(where(e), "PStream::ReadPascalStr1");
  EXPECT_EQ(message(e), "Buffer length = 8 too short for 8 characters");
  // The empty string took 2 bytes, "hello" 7 and "1234567" 9; the last 2 are the prefix of the
  // refused string, so the position is 20, just before its characters.
  EXPECT_EQ(s.Tell(), 2 + 7 + 9 + 2);  // nothing more was read

  // A stored length larger than the caller's buffer fails before the copy.
  s.Seek(2);
  // Offset 2 is where "hello" starts, after the empty string. The # marks show whether the buffer
  // was touched.
  char small[3] = {'#', '#', '#'};
  e = s.ReadPascalStr(small, &len, &read, 3);
  EXPECT_EQ(where(e), "PStream::ReadPascalStr");
  EXPECT_EQ(message(e), "Buffer length = 3 too short for 5 characters");
  EXPECT_EQ(small[0], '#');

  VectorStream cut;
  // Half a prefix fails with a lower-case "expected", while missing characters fail with
  // "Expected" from the inner read.
  cut.bytes = {5};
  e = cut.ReadPascalStr(buf, &len, &read);
  EXPECT_EQ(message(e), "expected 2 bytes, got 1");
  cut.bytes = {5, 0, 'a', 'b'};
  cut.pos = 0;
  e = cut.ReadPascalStr(buf, &len, &read);
  EXPECT_EQ(message(e), "Expected 5 bytes, got 2");
}

TEST(PStream, CharStrings) {
  VectorStream s;
  EXPECT_FALSE(s.WriteCharString(CharString()));
  EXPECT_FALSE(s.WriteCharString(CharString("")));
  // A null string and an empty one are stored alike, as four zero bytes each, so both come back as
  // null.
  EXPECT_EQ(s.bytes, std::vector<char>(8, 0));
  EXPECT_FALSE(s.WriteCharString(CharString("abc")));

  CharString out("stale");
  EXPECT_FALSE(s.ReadCharString(out));
  EXPECT_EQ(out.ptr(), nullptr);
  EXPECT_FALSE(s.ReadCharString(out));
  EXPECT_FALSE(s.ReadCharString(out));
  EXPECT_STREQ(out.ptr(), "abc");

  // A negative length is reported as an error, and the old content of out is dropped instead of
  // being left to look like a result.
  VectorStream neg;
  neg.putInt32(-5);
  out = "stale";
  ErrorCode e = neg.ReadCharString(out);
  EXPECT_EQ(where(e), "PStream::ReadCharString");
  EXPECT_EQ(message(e), "expected -5 bytes, got 0");
  EXPECT_EQ(out.ptr(), nullptr);
}

TEST(PStream, CorruptCharStringLengthIsBoundedByTheData) {
  VectorStream s;
  // The prefix claims 2147483632 bytes while 3 follow. Reading in bounded steps finds the shortage
  // before memory of that size is needed.
  s.putInt32(0x7FFFFFF0);
  s.bytes.insert(s.bytes.end(), {'x', 'y', 'z'});
  CharString out;
  const ErrorCode e = s.ReadCharString(out);
  EXPECT_EQ(message(e), "expected 2147483632 bytes, got 3");
  EXPECT_EQ(out.ptr(), nullptr);
  EXPECT_LE(s.largestRead, 1 << 16);  // no buffer of the claimed size was offered

  // Long strings still arrive whole across the growth steps.
  VectorStream big;
  const std::string text(300000, 'k');
  ASSERT_FALSE(big.WriteCharString(CharString(text.c_str())));
  ASSERT_FALSE(big.ReadCharString(out));
  EXPECT_EQ(std::string(out.ptr()), text);
}

TEST(PBufStream, BoundedBuffer) {
  PBufStream s;
  ASSERT_FALSE(s.allocBuffer(10));
  ASSERT_FALSE(s.Open());
  EXPECT_EQ(s.IsOpen(), 1);
  ASSERT_FALSE(s.Seek(8));
  int32_t n = 0;
  // Only 10 - 8 = 2 bytes fit. Write calls that a success with a count of 2, while WriteBuffer
  // below makes it an error.
  EXPECT_FALSE(s.Write("abcde", 5, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(s.Seek(8));
  ErrorCode e = s.WriteBuffer("abcde", 5);
  EXPECT_EQ(message(e), "2 of 5 bytes written");

  char buf[16];
  EXPECT_FALSE(s.Read(buf, 4, &n));  // at the end: 0 bytes, no error
  EXPECT_EQ(n, 0);
  // The offset counts back from the end: 0 gives 10, 10 gives 0, and 11 would give -1 and is
  // refused. The error message shows the offset passed in, not the computed position.
  EXPECT_FALSE(s.SeekEnd(0));
  EXPECT_EQ(s.Tell(), 10);
  EXPECT_FALSE(s.SeekEnd(10));
  EXPECT_EQ(s.Tell(), 0);
  e = s.SeekEnd(11);
  EXPECT_EQ(where(e), "PBufStream::SeekEnd");
  EXPECT_EQ(message(e), "Seek position=11, buffer size=10");
  e = s.Seek(-1);
  EXPECT_EQ(where(e), "PBufStream::Seek");
  EXPECT_EQ(message(e), "Seek position=-1, buffer size=10");
  e = s.Read(buf, -1, &n);
  EXPECT_EQ(message(e), "Invalid read size (-1)");
  // A negative size is an error for Read but writes nothing and succeeds for Write.
  EXPECT_FALSE(s.Write(buf, -3, &n));
  EXPECT_EQ(n, 0);

  // This array is on the stack, so the stream must not free a buffer it was handed. The bound is
  // now 4, and reading from 1 gives 3 bytes.
  char mine[4] = {'w', 'x', 'y', 'z'};
  ASSERT_FALSE(s.setBuffer(mine, 4));
  ASSERT_FALSE(s.Seek(1));
  EXPECT_FALSE(s.Read(buf, 10, &n));
  EXPECT_EQ(std::string(buf, size_t(n)), "xyz");
  EXPECT_FALSE(s.Close());
  EXPECT_EQ(s.IsOpen(), 0);
}

TEST(PStream, CloseStreamNoThrow) {
  // Both a null argument and a pointer to a null stream must be accepted, so cleanup code can call
  // this without checking first.
  ZUtils::closeStreamNoThrow(nullptr);
  PStream* none = nullptr;
  ZUtils::closeStreamNoThrow(&none);
  PBufStream s;
  s.Open();
  PStream* p = &s;
  ZUtils::closeStreamNoThrow(&p);
  EXPECT_EQ(s.IsOpen(), 0);
}
