/*
 * Tests a zlib stream held in memory that offers two views of the same data: one takes and gives
 * plain bytes, the other holds the compressed bytes. Python's zlib is the independent judge in
 * both directions. To write, a test opens the plain view, writes and closes it, and the close
 * completes the compressed data. To read, it fills the memory view first and then opens the plain
 * one.
 */
#include "utils/core/z_mem_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/error_text.h"
#include "utils/core/p_file_stream.h"
#include "utils/core/p_variable_buf_stream.h"

namespace fs = std::filesystem;
using ZUtils::ErrorCode;

namespace {

using testsupport::message;
using testsupport::where;

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

// Gives each test its own temporary directory, removed afterwards, and the GPL text as a sample
// that compresses well. Python 3 and that license file must be present on the machine.
class ZMemStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/solvane-zmem-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    license = readFile("/usr/share/common-licenses/GPL-3");
    // readFile gives an empty string for a file it can't open, so the size check also catches a
    // missing license.
    ASSERT_GT(license.size(), 30000u);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Python's zlib over files: "decompress" or "compress" each input into its
  // output, in one run of the interpreter.
  void python(const char* op, const std::vector<std::pair<std::string, std::string>>& files) const {
    // The arguments alternate between input and output: in1 out1 in2 out2 is split by the two
    // slices into the pairs (in1, out1) and (in2, out2).
    std::string cmd = std::string(
                          "python3 -S -c \"import sys, zlib; a = sys.argv[1:]; "
                          "[open(o, 'wb').write(zlib.") +
                      op + "(open(i, 'rb').read())) for i, o in zip(a[0::2], a[1::2])]\"";
    for (const auto& [in, out] : files) cmd += " '" + in + "' '" + out + "'";
    cmd += " 2>" + path("py.err");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(path("py.err"));
  }
  void python(const char* op, const std::string& in, const std::string& out) const {
    python(op, {{in, out}});
  }

  // The license as Python's zlib.compress gives it, made once.
  std::string pythonPacked() const {
    // Keeps the bytes and not the file name, since the file disappears with the directory of the
    // test that made it.
    static std::string packed;
    if (packed.empty()) {
      python("compress", "/usr/share/common-licenses/GPL-3", path("py.z"));
      packed = readFile(path("py.z"));
    }
    return packed;
  }

  // The compressed bytes of `z` copied out through the memory view.
  static std::string compressedBytes(ZMemStream& z) {
    PStream* mem = z.getMemoryStream();
    // Opening the view again makes the copy begin at the first byte, wherever earlier writes left
    // the position.
    EXPECT_FALSE(mem->Open());
    PVariableBufStream out(1 << 16, 2.0f);
    int64_t count = 0;
    EXPECT_FALSE(z.writeTo(&out, mem->GetSize(), &count));
    EXPECT_EQ(count, mem->GetSize());
    return std::string(out.getBuffer(), size_t(out.GetSize()));
  }

  // Loads compressed bytes into `z` from a file, as a reader would.
  void loadCompressed(ZMemStream& z, const std::string& bytes) const {
    writeFile(path("in.z"), bytes);
    PFileStream f;
    ASSERT_FALSE(f.open(path("in.z").c_str(), 0x80000000u, 1, 0));
    ASSERT_FALSE(z.getMemoryStream()->Open());
    int64_t count = 0;
    ASSERT_FALSE(z.readFrom(&f, f.GetSize(), &count));
    ASSERT_EQ(count, int64_t(bytes.size()));
    // The plain view is opened only once all the compressed bytes are in place, and it is left
    // ready for the caller's first read.
    ASSERT_FALSE(z.getZStream()->Open());
  }

  // Reads everything the ZStream view gives, in pieces of `piece` bytes.
  static ErrorCode readAll(PStream* zs, std::string& out, int32_t piece) {
    std::string buf(size_t(piece), '\0');
    for (;;) {
      int32_t n = 0;
      ErrorCode e = zs->Read(buf.data(), piece, &n);
      // Appends before looking at the error, so bytes delivered along with a failure are kept. A
      // read of 0 bytes without an error is the end, so piece must be above 0.
      out.append(buf.data(), size_t(n));
      if (e || n == 0) return e;
    }
  }

  std::string dir;
  std::string license;
};

}  // namespace

TEST_F(ZMemStreamTest, CompressedWritesDecompressWithPython) {
  const size_t pieces[] = {1, 5000, 2047, 2048};
  std::vector<std::pair<std::string, std::string>> files;
  for (const size_t piece : pieces) {
    ZMemStream z;
    PStream* zs = z.getZStream();
    ASSERT_FALSE(zs->Open());
    for (size_t at = 0; at < license.size(); at += piece) {
      // The last write is cut to what remains, as the license need not be a multiple of the piece
      // size.
      const int32_t n = int32_t(std::min(piece, license.size() - at));
      int32_t written = 0;
      ASSERT_FALSE(zs->Write(license.data() + at, n, &written));
      ASSERT_EQ(written, n);
    }
    // The position counts plain bytes, not the compressed ones stored so far.
    EXPECT_EQ(zs->Tell(), int64_t(license.size()));
    ASSERT_FALSE(zs->Close());
    const std::string packed = compressedBytes(z);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(uint8_t(packed[0]), 0x78);  // zlib header, 32 KiB window
    // The zlib format requires the first two bytes, read as one big-endian number, to be a
    // multiple of 31: 0x789C is 30876, or 31 times 996.
    EXPECT_EQ(((uint8_t(packed[0]) << 8) | uint8_t(packed[1])) % 31, 0);
    EXPECT_LT(packed.size(), license.size() / 2);
    const std::string name = path("out" + std::to_string(piece));
    writeFile(name + ".z", packed);
    files.emplace_back(name + ".z", name + ".txt");
  }
  python("decompress", files);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(readFile(files[i].second), license) << "writes of " << pieces[i];
}

TEST_F(ZMemStreamTest, ReadsWhatPythonCompressed) {
  const std::string packed = pythonPacked();
  for (const int32_t piece : {1, 100, 4096, 100000}) {
    ZMemStream z;
    loadCompressed(z, packed);
    std::string got;
    ASSERT_FALSE(readAll(z.getZStream(), got, piece)) << piece;
    EXPECT_EQ(got, license) << piece;
    EXPECT_TRUE(z.getZStream()->IsEOF());
    // The size given by this view is that of the plain data, asked for here after everything has
    // been read.
    EXPECT_EQ(z.getZStream()->GetSize(), int64_t(license.size()));
  }
}

TEST_F(ZMemStreamTest, LargeIncompressibleDataSpansBlocks) {
  std::string data(3 << 20, '\0');
  std::mt19937_64 rng(42);
  // The length, 3 << 20, is a multiple of 8, so the last copy ends exactly at the end of the
  // string. Random bytes don't shrink, so the compressed data is bound to be large as well.
  for (size_t i = 0; i < data.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  ZMemStream z;
  PStream* zs = z.getZStream();
  ASSERT_FALSE(zs->Open());
  ASSERT_FALSE(zs->WriteBuffer(data.data(), int32_t(data.size())));
  ASSERT_FALSE(zs->Close());
  EXPECT_GT(z.getMemoryStream()->GetSize(), int64_t(ZMemStreamImpl::kBlockSize));
  const std::string packed = compressedBytes(z);
  EXPECT_EQ(int64_t(packed.size()), z.getMemoryStream()->GetSize());
  writeFile(path("big.z"), packed);
  python("decompress", path("big.z"), path("big.bin"));
  // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
  EXPECT_TRUE(readFile(path("big.bin")) == data);

  // And back through a fresh stream, across the block boundary.
  ZMemStream back;
  loadCompressed(back, packed);
  std::string got;
  ASSERT_FALSE(readAll(back.getZStream(), got, 1 << 20));
  EXPECT_TRUE(got == data);
}

TEST_F(ZMemStreamTest, CorruptStreams) {
  const std::string packed = pythonPacked();
  struct Case {
    std::string bytes;
    const char* text;
  };
  // Cutting 7 bytes removes the 4-byte checksum and the last 3 bytes of deflate data, so inflate
  // runs out of input. In the third case the header is valid, but the 0xff after it names block
  // type 3, which deflate reserves.
  const Case cases[] = {
      {packed.substr(0, packed.size() - 7), "Corrupted zlib stream: inflate() failed with Z_BUF_ERROR"},
      {packed + "junk", "Corrupted zlib stream: unexpected end of stream"},
      {"\x78\x9c" + std::string(64, '\xff'), "Corrupted zlib stream: inflate() failed with Z_DATA_ERROR"},
  };
  for (const Case& c : cases) {
    ZMemStream z;
    loadCompressed(z, c.bytes);
    std::string got;
    const ErrorCode e = readAll(z.getZStream(), got, 4096);
    EXPECT_EQ(message(e), c.text);
    EXPECT_EQ(where(e), "ZMemStreamImpl::inflateData");
    EXPECT_EQ(e.code(), -999);
    // Good data may come out before the error is found, so got need not be empty; it just can't
    // exceed the license.
    EXPECT_LE(got.size(), license.size());
  }
}

TEST_F(ZMemStreamTest, SingleByteWritesSeekAndRereads) {
  ZMemStream z;
  PStream* zs = z.getZStream();
  std::string data(1000, '\0');
  for (int i = 0; i < 1000; ++i) data[size_t(i)] = char(i * 7 + i / 13);
  ASSERT_FALSE(zs->Open());
  for (char c : data) ASSERT_FALSE(zs->WriteBuffer(&c, 1));
  ASSERT_FALSE(zs->Close());
  ASSERT_FALSE(zs->Close());  // finished once; closing again adds nothing
  const int64_t packedSize = z.getMemoryStream()->GetSize();

  ASSERT_FALSE(zs->Open());
  std::string buf(1000, '\0');
  ASSERT_FALSE(zs->ReadBuffer(buf.data(), 800));
  EXPECT_EQ(buf.substr(0, 800), data.substr(0, 800));
  ASSERT_FALSE(zs->Seek(500));  // back: rewinds and decompresses again
  EXPECT_EQ(zs->Tell(), 500);
  int32_t n = 0;
  // Asks for 1000 bytes with only 500 left after the seek: a short read is reported through n and
  // is not an error.
  ASSERT_FALSE(zs->Read(buf.data(), 1000, &n));
  EXPECT_EQ(n, 500);
  EXPECT_EQ(buf.substr(0, 500), data.substr(500));
  EXPECT_TRUE(zs->IsEOF());
  ASSERT_FALSE(zs->Close());  // after reading back: the data stays as it was
  EXPECT_EQ(z.getMemoryStream()->GetSize(), packedSize);
  writeFile(path("small.z"), compressedBytes(z));
  python("decompress", path("small.z"), path("small.bin"));
  EXPECT_EQ(readFile(path("small.bin")), data);

  // Counts from 1000, where reading stopped, so neither the Close nor the copy through the memory
  // view has moved this position.
  ASSERT_FALSE(zs->SeekOff(-100));
  EXPECT_EQ(zs->Tell(), 900);
}

// Closing with nothing written leaves no compressed bytes; those, like the
// finished empty stream an empty write leaves, read back as no data.
TEST_F(ZMemStreamTest, EmptyPayloadReadsBackAsNoData) {
  const struct {
    const char* what;
    bool emptyWrite;
  } cases[] = {{"nothing written", false}, {"an empty write", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZMemStream z;
    PStream* zs = z.getZStream();
    ASSERT_FALSE(zs->Open());
    int32_t written = -1;
    if (c.emptyWrite) {
      ASSERT_FALSE(zs->Write("x", 0, &written));
    }
    ASSERT_FALSE(zs->Close());
    const std::string packed = compressedBytes(z);

    ZMemStream back;
    loadCompressed(back, packed);
    // Both piece sizes use the same stream, so the second round also checks that opening again
    // after reaching the end works.
    for (const int32_t piece : {1, 4096}) {
      ASSERT_FALSE(back.getZStream()->Open());
      std::string got;
      EXPECT_FALSE(readAll(back.getZStream(), got, piece)) << piece;
      EXPECT_TRUE(got.empty()) << piece;
      EXPECT_TRUE(back.getZStream()->IsEOF()) << piece;
      EXPECT_EQ(back.getZStream()->Tell(), 0) << piece;
    }
  }
}

TEST_F(ZMemStreamTest, MemoryViewSeeksAndClear) {
  ZMemStream z;
  PStream* mem = z.getMemoryStream();
  ASSERT_FALSE(mem->Open());
  ASSERT_FALSE(mem->WriteStr("abcdef"));
  EXPECT_EQ(mem->GetSize(), 6);
  EXPECT_FALSE(mem->Seek(100));
  EXPECT_EQ(mem->Tell(), 5);  // beyond the end lands on the last byte
  char c = 0;
  int32_t n = 0;
  ASSERT_FALSE(mem->Read(&c, 1, &n));
  EXPECT_EQ(c, 'f');
  // Counts back from the end: 6 bytes minus 4 is offset 2, so the next two bytes are "cd".
  ASSERT_FALSE(mem->SeekEnd(4));
  char two[2];
  ASSERT_FALSE(mem->Read(two, 2, &n));
  EXPECT_EQ(std::string(two, 2), "cd");
  // A write in the middle cuts the data there.
  ASSERT_FALSE(mem->Seek(1));
  ASSERT_FALSE(mem->WriteStr("X"));
  // One byte kept before the position plus the one written makes 2; "cdef" is gone.
  EXPECT_EQ(mem->GetSize(), 2);
  // Clearing through the owner empties both views, though the memory view is still open.
  z.clear();
  EXPECT_EQ(mem->GetSize(), 0);
  EXPECT_EQ(z.getZStream()->GetSize(), 0);
}
