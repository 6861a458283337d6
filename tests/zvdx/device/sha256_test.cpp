/*
 * Checks the byte-at-a-time SHA-256 against published digests and against the system's sha256sum.
 * A context takes bytes through sha256AddByte, is closed by sha256Finish, and only then holds the
 * digest in its eight words. The tests cover padding, the moment a block is compressed, and a real
 * file.
 */
#include "zvdx/device/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string hexDigest(const zvdx::Sha256Context& context) {
  char text[65];
  // Each word prints as eight digits, and its terminator is overwritten by the next word. The last
  // terminator lands on index 64, hence 65 characters.
  for (int i = 0; i < 8; ++i) snprintf(text + 8 * i, 9, "%08x", context.h[i]);
  return text;
}

std::string digestOf(const std::string& bytes) {
  zvdx::Sha256Context context;
  for (char c : bytes) zvdx::sha256AddByte(context, uint8_t(c));
  zvdx::sha256Finish(context);
  EXPECT_TRUE(context.finished);
  return hexDigest(context);
}

// The digest sha256sum prints for a file.
std::string sha256sumOf(const std::string& path) {
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool ok = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  // The digest is the first 64 characters of the line, before the file name. On failure the result
  // is empty and cannot match a real digest.
  return ok ? std::string(line, 64) : std::string();
}

std::string sha256sumOfBytes(const std::string& bytes) {
  // mkstemp writes the chosen name into this array, so it cannot be a string literal.
  char path[] = "/tmp/sha256_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  const std::string digest = sha256sumOf(path);
  unlink(path);
  return digest;
}

}  // namespace

TEST(Sha256, PublishedDigestsOfEmptyAndAbc) {
  EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, MatchesSha256sumAroundTheBlockBoundaries) {
  // 55 bytes finish in one block, 56 need two, 64 are compressed while fed.
  for (size_t size : {0, 3, 55, 56, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string bytes;
    // The step 37 is odd, so the values repeat only after 256 bytes and a lost or swapped byte
    // changes the input.
    for (size_t i = 0; i < size; ++i) bytes.push_back(char((i * 37 + 11) & 0xFF));
    EXPECT_EQ(digestOf(bytes), sha256sumOfBytes(bytes)) << size << " bytes";
  }
}

TEST(Sha256, BlockIsCompressedWhenTheSixtyFourthByteArrives) {
  zvdx::Sha256Context context;
  for (int i = 0; i < 63; ++i) zvdx::sha256AddByte(context, 'a');
  // With 63 bytes stored, the first word still has its starting value.
  EXPECT_EQ(context.position, 63);
  EXPECT_EQ(context.h[0], 0x6A09E667u);
  zvdx::sha256AddByte(context, 'a');
  EXPECT_EQ(context.position, 0);
  EXPECT_EQ(context.count, 64u);
  EXPECT_NE(context.h[0], 0x6A09E667u);
}

TEST(Sha256, MatchesSha256sumOfARealFile) {
  const char* path = "/usr/share/common-licenses/GPL-3";
  FILE* f = fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  zvdx::Sha256Context context;
  for (int c; (c = fgetc(f)) != EOF;) zvdx::sha256AddByte(context, uint8_t(c));
  fclose(f);
  zvdx::sha256Finish(context);
  EXPECT_EQ(hexDigest(context), sha256sumOf(path));
}
