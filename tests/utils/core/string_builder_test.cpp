/*
 * Checks the text builder: how it sizes and grows its storage, how it works in a buffer lent by
 * the caller until that is too small, and what each kind of append writes. The capacity always
 * includes room for the terminator and is compared exactly, so a change in the rounding or in the
 * growth rule fails here. Base64 output is compared with the base64 command.
 */
#include "utils/core/string_builder.h"

#include <gtest/gtest.h>

#include "support/run_tool.h"

#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using ZUtils::StringBuilder;

namespace {

// Keeps a builder without storage, whose text is null, apart from one that holds an empty text.
std::string textOf(const StringBuilder& b) {
  return b.text() ? std::string(b.text()) : std::string("<null>");
}

// Runs `command` on a file holding `bytes` and returns its standard output.
std::string runOnBytes(const char* command, const std::vector<uint8_t>& bytes) {
  return testsupport::runToolOnBytes(command, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

TEST(StringBuilder, ConstructionClampsStepAndFactor) {
  struct Case {
    int64_t granule;
    float factor;
    int64_t step;
    float growthFactor;
  };
  // The step is held between 16 and 2^30, so 5 becomes 16 and 2^31 becomes 2^30. A factor of 1 or
  // less would not enlarge anything and is stored as 0; 5000 is cut to 1024.
  const Case cases[] = {
      {1024, 0.0f, 1024, 0.0f},   {5, 0.0f, 16, 0.0f},  {int64_t(1) << 31, 0.0f, int64_t(1) << 30, 0.0f},
      {128, 1.7f, 128, 1.7f},     {64, 0.5f, 64, 0.0f}, {64, 1.0f, 64, 0.0f},
      {64, 5000.0f, 64, 1024.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.granule) + " / " + std::to_string(c.factor));
    const StringBuilder b(c.granule, c.factor);
    EXPECT_EQ(b.step(), c.step);
    EXPECT_EQ(b.growthFactor(), c.growthFactor);
    EXPECT_EQ(b.text(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_TRUE(b.isEmpty());
  }
}

TEST(StringBuilder, ConstructionFromTextSizesStorageToIt) {
  struct Case {
    const char* s;
    int64_t step;
    int64_t capacity;
  };
  // With the terminator, 20 characters need 21 bytes and fit one step of 32, while 32 characters
  // need 33 and take two steps. Null and empty texts allocate nothing and leave the step at 1024.
  const std::string s20(20, 'x'), s32(32, 'y');
  const Case cases[] = {
      {nullptr, 1024, 0}, {"", 1024, 0}, {"abc", 16, 16}, {s20.c_str(), 32, 32}, {s32.c_str(), 32, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s ? c.s : "<null>");
    const StringBuilder b(c.s);
    EXPECT_EQ(b.step(), c.step);
    EXPECT_EQ(b.capacity(), c.capacity);
    EXPECT_EQ(b.length(), c.s ? int64_t(std::strlen(c.s)) : 0);
    if (c.capacity) {
      EXPECT_EQ(textOf(b), c.s);
    }
  }
  const StringBuilder fromString(ZUtils::CharString("hello"));
  EXPECT_EQ(textOf(fromString), "hello");
  EXPECT_EQ(fromString.capacity(), 16);
}

TEST(StringBuilder, GrowsInStepsAndByTheFactor) {
  struct Case {
    int64_t granule;
    float factor;
    int64_t firstLength;  // first append: grows to exactly that + 1 rounded to the step
    int64_t firstCapacity;
    int64_t secondLength;
    int64_t secondCapacity;
  };
  // The new capacity is the larger of two values: the bytes needed, rounded up to the step, and
  // the old capacity times the factor. The last two rows show the limit: 1023 characters and the
  // terminator just fill 1024 bytes, one more character takes a second step.
  const Case cases[] = {
      {16, 1.7f, 159, 160, 169, 272},  // 160 * 1.7 beats the 176 that 170 bytes need
      {16, 0.0f, 159, 160, 169, 176},    {16, 2.0f, 10, 16, 100, 112},  // the need (101 -> 112) beats 32
      {1024, 0.0f, 1, 1024, 1023, 1024}, {1024, 0.0f, 1, 1024, 1024, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.granule) + " x" + std::to_string(c.factor) + " " +
                 std::to_string(c.secondLength));
    StringBuilder b(c.granule, c.factor);
    b.appendChars('a', unsigned(c.firstLength));
    EXPECT_EQ(b.capacity(), c.firstCapacity);
    b.appendChars('b', unsigned(c.secondLength - c.firstLength));
    EXPECT_EQ(b.capacity(), c.secondCapacity);
    EXPECT_EQ(b.length(), c.secondLength);
    EXPECT_EQ(textOf(b), std::string(size_t(c.firstLength), 'a') +
                             std::string(size_t(c.secondLength - c.firstLength), 'b'));
  }
}

TEST(StringBuilder, CallerBufferIsLeftBehindOnGrowth) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  {
    StringBuilder b(buf, sizeof buf);
    EXPECT_EQ(b.flags(), StringBuilder::kCallerStorage);
    // The constructor terminates the lent buffer at once, so it reads as empty text.
    EXPECT_EQ(buf[0], 0);
    b.append("0123456789");
    EXPECT_EQ(b.text(), buf);
    // 20 characters and the terminator do not fit in 16 bytes, so the builder moves to storage of
    // its own and drops the caller flag.
    b.append("abcdefghij");
    EXPECT_NE(b.text(), buf);
    EXPECT_EQ(b.flags(), 0u);
    EXPECT_EQ(b.capacity(), 1024);
    EXPECT_STREQ(buf, "0123456789");  // left as it was before the move
    // Overwriting the old buffer shows that the builder no longer reads from it.
    std::memset(buf, '%', sizeof buf);
    b.append("!");
    EXPECT_EQ(textOf(b), "0123456789abcdefghij!");
  }
  // Neither the last append nor the destructor may write to the buffer after the move.
  EXPECT_EQ(buf[0], '%');

  // Continuing the caller's text.
  char cont[16] = "abc";
  StringBuilder c(cont, sizeof cont, StringBuilder::kContinueText);
  EXPECT_EQ(c.length(), 3);
  EXPECT_EQ(c.flags(), StringBuilder::kCallerStorage | StringBuilder::kContinueText);
  c.append("de");
  EXPECT_STREQ(cont, "abcde");
  EXPECT_EQ(c.text(), cont);

  // A full buffer without terminator keeps what fits with one.
  char full[4] = {'w', 'x', 'y', 'z'};
  StringBuilder f(full, sizeof full, StringBuilder::kContinueText);
  EXPECT_EQ(textOf(f), "wxy");

  // No buffer at all: the builder starts without storage and owns what it grows.
  StringBuilder none(nullptr, 64);
  EXPECT_EQ(none.capacity(), 0);
  none.append("x");
  EXPECT_EQ(textOf(none), "x");
  EXPECT_EQ(none.flags(), 0u);
}

TEST(StringBuilder, AppendsTextCharsAndNumbers) {
  StringBuilder b;
  b.append("ab");
  b.append(nullptr);
  b.append("");
  b.append("cdef", 2);
  b.append("gh", 10);  // stops at the terminator
  b.append("zz", 0);
  b.append("zz", -1);
  b.append(ZUtils::CharString("|"));
  b.append(ZUtils::CharString());
  b.appendChars('-', 3);
  b.appendChars(0, 3);
  b.appendChars('x', 0);
  // The pieces are "ab", "cd", "gh", "|" and "---". Null and empty texts, lengths of 0 or less, a
  // zero character and a repeat count of 0 add nothing.
  EXPECT_EQ(textOf(b), "abcdgh|---");
  EXPECT_EQ(b.length(), 10);

  struct IntCase {
    int value;
    int radix;
    const char* expected;
  };
  // In radix 10 a negative number gets a minus sign, in radix 16 only its magnitude is written:
  // -255 gives FF. Radix 1 and 17 are refused and append nothing. INT_MIN is included because its
  // magnitude does not fit in an int.
  const IntCase ints[] = {
      {0, 10, "0"},
      {-255, 16, "FF"},
      {-255, 10, "-255"},
      {255, 2, "11111111"},
      {INT_MIN, 10, "-2147483648"},
      {INT_MAX, 16, "7FFFFFFF"},
      {12, 1, ""},
      {12, 17, ""},
  };
  for (const IntCase& c : ints) {
    StringBuilder n;
    n.appendInt(c.value, c.radix);
    EXPECT_EQ(n.text() ? std::string(n.text()) : "", c.expected) << c.value << " radix " << c.radix;
  }
  StringBuilder d;
  d.appendInt(-42);
  d.appendFloat(1.5f);
  // The number and the float follow each other without a separator, and the float has six
  // decimals.
  EXPECT_EQ(textOf(d), "-421.500000");
}

TEST(StringBuilder, AppendfFormatsInPlaceOrGrows) {
  char buf[16];
  StringBuilder b(buf, sizeof buf);
  b.appendf("%d-%s", 7, "ab");
  EXPECT_EQ(b.text(), buf);
  EXPECT_EQ(textOf(b), "7-ab");
  b.appendf("%s", "");
  b.appendf(nullptr);
  b.appendf("%s", "");
  // An empty result and a null format leave both the text and the length alone.
  EXPECT_EQ(b.length(), 4);

  // Too long for the free part: the second pass must see the same arguments.
  const std::string longArg(40, 'q');
  b.appendf("[%s|%d|%s]", longArg.c_str(), 12345, "tail");
  EXPECT_EQ(textOf(b), "7-ab[" + longArg + "|12345|tail]");
  EXPECT_NE(b.text(), buf);
  // The stored length has to agree with the text after the second formatting pass too.
  EXPECT_EQ(b.length(), int64_t(std::strlen(b.text())));

  StringBuilder fresh;
  fresh.appendf("%05.1f", 3.14159);
  EXPECT_EQ(textOf(fresh), "003.1");
}

TEST(StringBuilder, AppendBytesInHex) {
  const uint8_t bytes[] = {0x01, 0xAB};
  struct Case {
    int flags;
    const char* expected;
  };
  // Bit 1 selects capital digits, bit 2 reverses the order of the bytes, and bit 4 selects Base64,
  // where the bit for capitals has no effect.
  const Case cases[] = {{0, "01ab"}, {1, "01AB"}, {2, "ab01"}, {3, "AB01"}, {4, "Aas="}, {5, "Aas="}};
  for (const Case& c : cases) {
    StringBuilder b;
    b.append(">");
    b.appendBytes(bytes, 2, c.flags);
    EXPECT_EQ(textOf(b), std::string(">") + c.expected) << "flags " << c.flags;
  }
  StringBuilder none;
  none.appendBytes(nullptr, 4, 0);
  none.appendBytes(bytes, 0, 0);
  none.appendBytes(bytes, -1, 4);
  // Null input or a size of 0 or less must not even allocate storage.
  EXPECT_EQ(none.text(), nullptr);
}

TEST(StringBuilder, Base64MatchesCoreutils) {
  // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  std::vector<size_t> sizes = {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 57, 58, 1000, 4099};
  for (int i = 0; i < 6; ++i) sizes.push_back(std::uniform_int_distribution<size_t>(1, 300)(rng));
  for (size_t size : sizes) {
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = uint8_t(rng());
    char stack[32];
    StringBuilder b(stack, sizeof stack);  // forces growth on the longer inputs
    b.appendBytes(bytes.data(), int64_t(size), StringBuilder::kBase64);
    // Each started group of 3 bytes gives 4 characters, padding included: 31 bytes make 11 groups
    // and 44 characters.
    EXPECT_EQ(b.length(), int64_t((size + 2) / 3 * 4));
    // -w0 turns off the tool's line wrapping, which the builder does not do.
    EXPECT_EQ(textOf(b), runOnBytes("base64 -w0", bytes)) << "size " << size;
  }
}

TEST(StringBuilder, TruncateCutsOrReserves) {
  struct Case {
    int64_t n;
    const char* expected;
  };
  // A negative n cuts that many characters off the end, so -2 leaves "hel", and cutting more than
  // there is leaves an empty text. An n beyond the length does not change the text.
  const Case cases[] = {{-2, "hel"}, {-10, ""}, {-5, ""}, {10, "hello"}, {2, "he"}, {0, ""}, {5, "hello"}};
  for (const Case& c : cases) {
    StringBuilder b;
    b.append("hello");
    b.truncate(c.n);
    EXPECT_EQ(textOf(b), c.expected) << c.n;
    EXPECT_EQ(b.length(), int64_t(std::strlen(c.expected)));
  }
  StringBuilder grown(16, 0.0f);
  grown.truncate(100);
  // Room for 100 characters and the terminator, rounded up to steps of 16, is 112.
  EXPECT_EQ(grown.capacity(), 112);
  EXPECT_EQ(textOf(grown), "");
  StringBuilder untouched;
  untouched.truncate(-3);
  // Cutting a builder that has no storage must not create any.
  EXPECT_EQ(untouched.text(), nullptr);
}

TEST(StringBuilder, ToCharStringAndEmptiness) {
  StringBuilder none;
  EXPECT_EQ(none.toCharString().ptr(), nullptr);
  none.clear();
  EXPECT_TRUE(none.isEmpty());

  StringBuilder b;
  b.append("text");
  EXPECT_FALSE(b.isEmpty());
  const ZUtils::CharString s = b.toCharString();
  EXPECT_STREQ(s.ptr(), "text");
  // The returned string is a copy and does not share the builder's storage.
  EXPECT_NE(s.ptr(), b.text());
  b.clear();
  EXPECT_TRUE(b.isEmpty());
  const ZUtils::CharString e = b.toCharString();
  // After clear() the builder still has storage, so the result is an empty string, unlike the null
  // of a builder that never held text.
  ASSERT_NE(e.ptr(), nullptr);
  EXPECT_STREQ(e.ptr(), "");
}
