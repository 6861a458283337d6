/*
 * Checks the base64 encoder against known texts, its length function against edge sizes, and its
 * alphabets against the coreutils programs. The caller sizes the output with base64Length(), and
 * the encoder adds no terminator.
 */
#include "utils/core/base64.h"

#include <gtest/gtest.h>

#include "support/run_tool.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string& bytes, char c62 = '+', char c63 = '/', char pad = '=') {
  // One byte more than the encoded length: it must still be '#' afterwards, and is then dropped
  // from the result.
  std::string out(size_t(ZUtils::base64Length(int64_t(bytes.size()))) + 1, '#');
  ZUtils::encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), out.data(), c62,
                       c63, pad);
  EXPECT_EQ(out.back(), '#') << "wrote past its length";
  out.pop_back();
  return out;
}

std::string runOnBytes(const char* command, const std::vector<uint8_t>& bytes) {
  return testsupport::runToolOnBytes(command, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

TEST(Base64, EncodesGroupsAndPadsTheRemainder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"abcd", "YWJjZA=="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;

  struct LengthCase {
    int64_t n;
    int64_t length;
  };
  // A started group of three bytes counts as a whole one, so 4 bytes need 8 characters. A negative
  // size gives 0, and the last row would overflow 32-bit arithmetic.
  const LengthCase lengths[] = {{0, 0}, {1, 4},  {3, 4},
                                {4, 8}, {-3, 0}, {int64_t(3) << 31, int64_t(4) << 31}};
  for (const LengthCase& c : lengths) EXPECT_EQ(ZUtils::base64Length(c.n), c.length) << c.n;

  // Null input and zero size must both write nothing, not even padding.
  char untouched[4] = {'#', '#', '#', '#'};
  ZUtils::encodeBase64(nullptr, 3, untouched, '+', '/', '=');
  ZUtils::encodeBase64(reinterpret_cast<const uint8_t*>("abc"), 0, untouched, '+', '/', '=');
  EXPECT_EQ(std::string(untouched, 4), "####");
}

TEST(Base64, AlphabetMatchesCoreutilsIncludingUrlVariant) {
  // Every byte value in every position of a group: all 64 characters appear.
  std::vector<uint8_t> bytes;
  // 770 bytes are 256 whole groups and 2 bytes over, so the output also ends in one pad character.
  for (int i = 0; i < 256 * 3 + 2; ++i) bytes.push_back(uint8_t(i * 7 + i / 256));
  const std::string input(bytes.begin(), bytes.end());
  EXPECT_EQ(encode(input), runOnBytes("base64 -w0", bytes));
  EXPECT_EQ(encode(input, '-', '_', '='), runOnBytes("basenc --base64url -w0", bytes));
}
