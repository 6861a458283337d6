/*
 * Checks a buffering stream placed in front of another stream, in either read or write mode. Reads
 * fetch aligned windows from the target, and writes collect in the buffer until it is full,
 * flushed or closed. A logging in-memory target shows which calls get through and can refuse
 * writes or shorten them, so the tests can follow the held bytes across errors. Further tests
 * compare the stream with a plain string over a real file, and with an unbuffered stream when a
 * seek is refused.
 */
#include "utils/core/p_buffered_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_file_stream.h"

namespace fs = std::filesystem;
using ZUtils::ErrorCode;

namespace {

using testsupport::message;
using testsupport::where;

// An in-memory target that logs the calls reaching it and can be told to
// accept only part of a write or to fail writes.
class Target : public PStream {
 public:
  std::string data;
  int64_t pos = 0;
  std::vector<std::string> log;
  int32_t acceptLimit = 1 << 30;  // bytes taken per write
  bool failWrites = false;
  int opens = 0;

  ErrorCode Open() override {
    ++opens;
    return ErrorCode();
  }
  ErrorCode Close() override {
    log.push_back("Close");
    return ErrorCode();
  }
  ErrorCode Flush() override { return ErrorCode(); }
  ErrorCode Write(const void* p, int32_t n, int32_t* written) override {
    *written = 0;
    // A failed write leaves the data, the position and the log untouched, so a later retry starts
    // from the same place.
    if (failWrites) return ErrorCode("Target::Write", 112, "disk full");
    const int32_t take = std::min(n, acceptLimit);
    if (int64_t(data.size()) < pos + take) data.resize(size_t(pos + take));
    std::memcpy(data.data() + pos, p, size_t(take));
    pos += take;
    *written = take;
    log.push_back("Write(" + std::to_string(take) + ")");
    return ErrorCode();
  }
  ErrorCode WriteStr(const char* t) override { return WriteBuffer(t, int32_t(std::strlen(t))); }
  ErrorCode Read(void* p, int32_t n, int32_t* read) override {
    const int64_t take = std::clamp<int64_t>(int64_t(data.size()) - pos, 0, n);
    std::memcpy(p, data.data() + pos, size_t(take));
    pos += take;
    *read = int32_t(take);
    log.push_back("Read(" + std::to_string(n) + ")=" + std::to_string(take));
    return ErrorCode();
  }
  ErrorCode Seek(int64_t p) override {
    pos = p;
    log.push_back("Seek(" + std::to_string(p) + ")");
    return ErrorCode();
  }
  // Relative seeks go through Seek, so the log shows absolute positions.
  ErrorCode SeekOff(int64_t o) override { return Seek(pos + o); }
  ErrorCode SeekEnd(int64_t o) override { return Seek(int64_t(data.size()) + o); }
  int64_t GetSize() override { return int64_t(data.size()); }
  int64_t Tell() override { return pos; }
  int32_t IsEOF() override { return pos >= int64_t(data.size()); }
  int32_t IsOpen() override { return 1; }
};

// The 40 bytes are all different, 'A' to 'h', so data read from a wrong offset cannot pass by
// chance.
std::string bytes40() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += char('A' + i);
  return s;
}

}  // namespace

TEST(PBufferedStream, ReadWindowsAreAlignedToTheBufferSize) {
  Target t;
  t.data = bytes40();
  PBufferedStream s(PBufferedStream::kRead, &t, 16);
  ASSERT_FALSE(s.Seek(20));
  char buf[128] = {};
  int32_t n = 0;
  ASSERT_FALSE(s.Read(buf, 8, &n));
  EXPECT_EQ(n, 8);
  EXPECT_EQ(std::string(buf, 8), t.data.substr(20, 8));
  // The first entry is the caller's own seek passed on. The read then rounds 20 down to a multiple
  // of 16 and fetches a whole window from there.
  EXPECT_EQ(t.log, (std::vector<std::string>{"Seek(20)", "Seek(16)", "Read(16)=16"}));  // window 16-31
  EXPECT_EQ(s.Tell(), 28);

  t.log.clear();
  ASSERT_FALSE(s.Seek(24));  // inside the window: nothing reaches the target
  EXPECT_TRUE(t.log.empty());

  ASSERT_FALSE(s.Seek(36));
  // The window from 32 holds only 8 bytes, 4 of them after position 36. Asking for more than is
  // left gives a short count, not an error.
  ASSERT_FALSE(s.Read(buf, 100, &n));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), t.data.substr(36));
  EXPECT_TRUE(s.IsEOF());
  ASSERT_FALSE(s.Read(buf, 10, &n));
  EXPECT_EQ(n, 0);
}

TEST(PBufferedStream, WritesReachTheTargetInWholeBuffers) {
  Target t;
  PBufferedStream s(PBufferedStream::kWrite, &t, 16);
  const std::string src = bytes40();
  ASSERT_FALSE(s.WriteBuffer(src.data(), 10));
  EXPECT_EQ(s.Tell(), 10);
  EXPECT_TRUE(t.data.empty());
  ASSERT_FALSE(s.WriteBuffer(src.data() + 10, 10));
  EXPECT_EQ(s.Tell(), 20);
  EXPECT_EQ(t.data, src.substr(0, 16));  // the first buffer went out during the second write
  // 4 bytes were left over from the last write, and 4 + 10 = 14 still fit into 16, so nothing goes
  // out.
  ASSERT_FALSE(s.WriteBuffer(src.data() + 20, 10));
  EXPECT_EQ(s.Tell(), 30);
  EXPECT_EQ(t.data.size(), 16u);
  ASSERT_FALSE(s.Close());
  EXPECT_EQ(t.data, src.substr(0, 30));  // the last 14 at Close
  EXPECT_EQ(t.log.back(), "Close");
}

TEST(PBufferedStream, WithoutTarget) {
  PBufferedStream s;
  char buf[4];
  int32_t n = 0;
  // The calls run while the table is built, before the first check. SeekOff reports its error
  // under the name of Seek.
  const std::pair<ErrorCode, const char*> cases[] = {
      {s.Open(), "PBufferedStream::Open"},
      {s.Close(), "PBufferedStream::Close"},
      {s.Flush(), "PBufferedStream::Flush"},
      {s.Read(buf, 4, &n), "PBufferedStream::Read"},
      {s.Write(buf, 4, &n), "PBufferedStream::Write"},
      {s.Seek(1), "PBufferedStream::Seek"},
      {s.SeekOff(1), "PBufferedStream::Seek"},
      {s.SeekEnd(0), "PBufferedStream::SeekEnd"},
  };
  for (const auto& [e, w] : cases) {
    EXPECT_EQ(where(e), w);
    EXPECT_EQ(message(e), "Not initialized");
    EXPECT_EQ(e.code(), -1);
  }
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.IsOpen(), 0);
}

TEST(PBufferedStream, FailedFlushKeepsTheBytes) {
  Target t;
  {
    PBufferedStream s(PBufferedStream::kWrite, &t, 16);
    ASSERT_FALSE(s.WriteBuffer("0123456789", 10));
    t.failWrites = true;
    ErrorCode e = s.Flush();
    EXPECT_EQ(e.code(), 112);
    e = s.Close();
    EXPECT_EQ(e.code(), 112);  // reported again, and the bytes are still held
    t.failWrites = false;
    t.acceptLimit = 4;  // short writes: the rest is retried, nothing twice
    EXPECT_EQ(message(s.Flush()), "4 of 10 bytes written");
    EXPECT_EQ(message(s.Flush()), "4 of 6 bytes written");
    t.acceptLimit = 1 << 30;
    // 2 of the first 10 bytes are still held after two short writes of 4. The new bytes must queue
    // up behind them.
    ASSERT_FALSE(s.WriteBuffer("ABCDEFGHIJ", 10));
    ASSERT_FALSE(s.Close());
  }
  // Checked after the stream's destructor has run, so bytes sent a second time from there would
  // show up as well.
  EXPECT_EQ(t.data, "0123456789ABCDEFGHIJ");
}

TEST(PBufferedStream, FailedFlushDuringWritesIsReported) {
  Target t;
  PBufferedStream s(PBufferedStream::kWrite, &t, 8);
  // Fills the buffer exactly. The bytes stay in it until the next write needs room, which is where
  // the target's failure surfaces.
  ASSERT_FALSE(s.WriteBuffer("01234567", 8));
  t.failWrites = true;
  int32_t n = -1;
  const ErrorCode e = s.Write("89", 2, &n);  // the full buffer cannot go out
  EXPECT_EQ(e.code(), 112);
  // None of the new bytes were taken, so the caller can repeat the whole write without duplicating
  // anything.
  EXPECT_EQ(n, 0);
  t.failWrites = false;
  ASSERT_FALSE(s.WriteBuffer("89", 2));
  ASSERT_FALSE(s.Close());
  EXPECT_EQ(t.data, "0123456789");
}

// Random seeks, reads and writes through small buffers against a plain
// string model, over a real file.
TEST(PBufferedStream, MatchesAModelOverAFile) {
  // mkdtemp fills in the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/solvane-pbuffered-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string name = std::string(tmpl) + "/f";
  // Used as a large sample text; the size check below stops the test on systems that do not have
  // the file.
  std::ifstream lic("/usr/share/common-licenses/GPL-3", std::ios::binary);
  const std::string license(std::istreambuf_iterator<char>(lic), {});
  ASSERT_GT(license.size(), 30000u);

  std::mt19937 rng(7);
  // The sizes run from smaller than most pieces to larger than the longest piece of 299 bytes, so
  // writes both span several buffers and gather in one.
  for (const uint32_t bufSize : {3u, 64u, 4096u}) {
    std::string model = license;
    {
      // The temporary stream is destroyed at the end of this statement, so the text is on disk
      // before the file is opened again.
      std::ofstream(name, std::ios::binary) << license;
      PFileStream f;
      ASSERT_FALSE(f.open(name.c_str(), 0xC0000000u, 1, 0));
      PBufferedStream w(PBufferedStream::kWrite, &f, bufSize);
      for (int i = 0; i < 200; ++i) {
        // The position may equal the size, which appends, and a piece may be empty.
        const int64_t at = int64_t(rng() % (model.size() + 1));
        const std::string piece(rng() % 300, char('a' + i % 26));
        ASSERT_FALSE(w.Seek(at));
        ASSERT_FALSE(w.WriteBuffer(piece.data(), int32_t(piece.size())));
        if (model.size() < at + piece.size()) model.resize(at + piece.size());
        model.replace(size_t(at), piece.size(), piece);
        // The position must include bytes that are still waiting in the buffer.
        ASSERT_EQ(w.Tell(), int64_t(at + piece.size()));
      }
      ASSERT_FALSE(w.Close());
    }
    std::ifstream in(name, std::ios::binary);
    ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), model) << bufSize;

    PFileStream f;
    ASSERT_FALSE(f.open(name.c_str(), 0x80000000u, 1, 0));
    PBufferedStream r(PBufferedStream::kRead, &f, bufSize);
    std::vector<char> buf(1500);
    for (int i = 0; i < 200; ++i) {
      // Goes up to 9 bytes past the end. Such a seek succeeds here and the read then returns 0
      // bytes.
      const int64_t at = int64_t(rng() % (model.size() + 10));
      const int32_t len = int32_t(rng() % buf.size());
      ASSERT_FALSE(r.Seek(at));
      int32_t n = -1;
      ASSERT_FALSE(r.Read(buf.data(), len, &n));
      // substr throws for a start beyond the end, so those positions are handled apart.
      const std::string expect = at < int64_t(model.size()) ? model.substr(size_t(at), size_t(len)) : "";
      ASSERT_EQ(std::string(buf.data(), size_t(n)), expect) << bufSize << " at " << at;
    }
    ASSERT_FALSE(r.SeekEnd(-5));
    EXPECT_EQ(r.Tell(), int64_t(model.size() - 5));
    EXPECT_EQ(r.GetSize(), int64_t(model.size()));
  }
  fs::remove_all(tmpl);
}

TEST(PBufferedStream, SeekBeforeTheStartFailsAndLaterReadsStaySafe) {
  for (const int32_t mode : {PBufferedStream::kRead, PBufferedStream::kWrite}) {
    Target t;
    t.data = bytes40();
    PBufferedStream s(mode, &t, 16);
    // The target here accepts any position; the buffered stream must not.
    (void)s.SeekOff(-5);
    char buf[8];
    int32_t n = 0;
    // The result of the seek is ignored on purpose: the read or write that follows must itself
    // refuse position -5. A valid seek afterwards makes the stream usable again.
    const ErrorCode e = mode == PBufferedStream::kRead ? s.Read(buf, 8, &n) : s.Write("abc", 3, &n);
    EXPECT_EQ(message(e), "Invalid stream position -5");
    ASSERT_FALSE(s.Seek(4));
    if (mode == PBufferedStream::kRead) {
      ASSERT_FALSE(s.Read(buf, 8, &n));
      EXPECT_EQ(std::string(buf, size_t(n)), t.data.substr(4, 8));
    }
  }
}

// A seek the target refuses leaves the position where it was, so the next
// read or write goes on from there, as on the stream without a buffer.
TEST(PBufferedStream, RefusedSeekKeepsThePosition) {
  // The target holds 40 bytes and the position is 6 when these run, so each of them aims outside 0
  // to 40.
  const struct {
    const char* what;
    ErrorCode (*seek)(PStream&);
  } seeks[] = {
      {"Seek past the end", [](PStream& s) { return s.Seek(42); }},
      {"Seek before the start", [](PStream& s) { return s.Seek(-1); }},
      {"SeekOff past the end", [](PStream& s) { return s.SeekOff(100); }},
      {"SeekEnd before the start", [](PStream& s) { return s.SeekEnd(41); }},
  };
  for (const auto& c : seeks) {
    // Direct, then buffered with windows smaller than, equal to and larger than the data.
    for (const uint32_t bufferSize : {0u, 1u, 16u, 40u, 64u}) {
      SCOPED_TRACE(std::string(c.what) + ", buffer " + std::to_string(bufferSize));
      std::string data = bytes40();
      PBufStream target;
      target.setBuffer(data.data(), int32_t(data.size()));
      ASSERT_FALSE(target.Open());
      PBufferedStream buffered(PBufferedStream::kRead, &target, bufferSize);
      // Size 0 stands for the target used directly. It goes through the same checks, which ties
      // the buffered stream to the behaviour of the plain one.
      PStream& s = bufferSize ? static_cast<PStream&>(buffered) : target;
      char buf[8] = {};
      ASSERT_FALSE(s.Seek(4));
      ASSERT_FALSE(s.ReadBuffer(buf, 2));
      EXPECT_TRUE(c.seek(s));
      EXPECT_EQ(s.Tell(), 6);
      ASSERT_FALSE(s.ReadBuffer(buf, 8));
      EXPECT_EQ(std::string(buf, 8), data.substr(6, 8));

      // The write half concerns only the buffered stream.
      if (!bufferSize) continue;
      PBufStream written;
      std::string out(40, '.');
      written.setBuffer(out.data(), int32_t(out.size()));
      ASSERT_FALSE(written.Open());
      PBufferedStream w(PBufferedStream::kWrite, &written, bufferSize);
      ASSERT_FALSE(w.Seek(4));
      ASSERT_FALSE(w.WriteBuffer("ab", 2));
      // Bytes of "ab" may still be in the buffer at this point. They must go to position 4 and
      // "cd" must follow at 6, whatever the refused seek asked for.
      EXPECT_TRUE(c.seek(w));
      EXPECT_EQ(w.Tell(), 6);
      ASSERT_FALSE(w.WriteBuffer("cd", 2));
      ASSERT_FALSE(w.Flush());
      EXPECT_EQ(out.substr(0, 10), "....abcd..");
    }
  }
}
