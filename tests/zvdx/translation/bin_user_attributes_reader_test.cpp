// Binary user attributes: the value forms of each type code, the entries
// that end decoding, and blobs cut anywhere that decode without reading past
// their end; vector text in its decimal and hexadecimal forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/string_manager.h"
#include "utils/core/hash_string64.h"
#include "zvdx/translation/bin_user_attributes_reader.h"
#include "zvdx/translation/vector_text.h"

namespace zvdx::testing {
namespace {

using ZUtils::BinUserAttributesReader;
using Value = BinUserAttributesReader::Value;

// The bytes are taken in the host's order, just as binWords copies them into ints.
std::vector<uint8_t> binFloat(float f) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

std::vector<uint8_t> binJoin(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes padded with zeros to whole words, as an int list holds them.
std::vector<int32_t> binWords(const std::vector<uint8_t>& bytes) {
  // Rounds up to whole words, so 7 bytes take 2 words with one zero byte at the end. The reader is
  // told the count in words, so this padding is part of its input.
  std::vector<int32_t> words((bytes.size() + 3) / 4, 0);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

class BinUserAttributesTest : public ::testing::Test {
 protected:
  std::unique_ptr<ZUtils::StringManager> strings{ZUtils::newDefaultStringManager()};
  // The reference is given back at once, so a lookup leaves the live count as it was; the id is
  // meant for immediate use with find.
  int32_t idOf(const char* name) {
    const ZUtils::StringManager::Name n = strings->intern(name);
    strings->release(n.id);
    return n.id;
  }
};

struct BinCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* attribute;
  int32_t kind;
  float v[4];
};

TEST_F(BinUserAttributesTest, TypeCodesGiveTheirValues) {
  // An entry is a name, a zero, a code byte and the payload. The low four bits of the code give
  // the type; the bits from 0x80 down to 0x10 mark components stored as one signed byte. 0xA2 is
  // type 2 with x and z short and y a float32, and 0xFD reads as -3. Int32 bytes 07 01 give 7 +
  // 256 = 263. A scalar fills three components and sets the fourth to 1.
  const std::vector<BinCase> cases = {
      {"IntInOneByte", {0x61, 0x00, 0x80, 0x05}, "a", Value::kScalar, {5, 5, 5, 1}},
      {"NegativeByte", {0x61, 0x00, 0x80, 0xFE}, "a", Value::kScalar, {-2, -2, -2, 1}},
      {"Int32", {0x61, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00}, "a", Value::kScalar, {263, 263, 263, 1}},
      {"Float32", binJoin({{0x62, 0x00, 0x01}, binFloat(2.5f)}), "b", Value::kScalar, {2.5f, 2.5f, 2.5f, 1}},
      {"FloatInOneByte", {0x62, 0x00, 0x81, 0x03}, "b", Value::kScalar, {3, 3, 3, 1}},
      // x and z in one byte each, y as float32.
      {"VectorWithByteWidths", binJoin({{'v', 0x00, 0xA2, 0x01}, binFloat(0.25f), {0xFD}}), "v", Value::kFloats,
       {1, 0.25f, -3, 1}},
      {"FourFloats", binJoin({{'w', 0x00, 0xF3, 1, 2, 3, 4}}), "w", Value::kFloats, {1, 2, 3, 4}},
  };
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    BinUserAttributesReader reader;
    ZUtils::ErrorCode error;
    const std::vector<int32_t> words = binWords(c.bytes);
    reader.read(error, *strings, words.data(), int64_t(words.size()));
    EXPECT_FALSE(error);
    const Value* v = reader.find(idOf(c.attribute));
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, c.kind);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v->v[i], c.v[i]) << i;
  }
}

TEST_F(BinUserAttributesTest, StringsCarryTheirHashAndEndDecodingWhenEmpty) {
  // The empty text of "t" stops decoding without raising an error, so the well-formed entry for
  // "a" behind it is not reached.
  const std::vector<uint8_t> bytes = binJoin({{'s', 0, 0x04, 'h', 'i', 0}, {'t', 0, 0x04, 0}, {'a', 0, 0x80, 1}});
  BinUserAttributesReader reader;
  ZUtils::ErrorCode error;
  const std::vector<int32_t> words = binWords(bytes);
  reader.read(error, *strings, words.data(), int64_t(words.size()));
  EXPECT_FALSE(error);
  const Value* s = reader.find(idOf("s"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, Value::kString);
  EXPECT_STREQ(s->text, "hi");
  // The hash covers the two characters without the terminating zero and keeps only the low 32 bits
  // of the 64-bit result.
  EXPECT_EQ(s->hash, int32_t(uint32_t(ZUtils::hashString64("hi", 2))));
  EXPECT_EQ(reader.count(), 1);  // the empty string of "t" ended decoding before "a"
}

TEST_F(BinUserAttributesTest, UnknownTypeCodeIsAnErrorAndKeepsWhatCameBefore) {
  // The code 0x17 is 23, whose low four bits give the unknown type 7; the message reports both
  // numbers. The entry for "a" stays, and "c" behind the bad one is not read.
  const std::vector<uint8_t> bytes = {'a', 0, 0x80, 9, 'b', 0, 0x17, 0, 'c', 0, 0x80, 1};
  BinUserAttributesReader reader;
  ZUtils::ErrorCode error;
  const std::vector<int32_t> words = binWords(bytes);
  reader.read(error, *strings, words.data(), int64_t(words.size()));
  ASSERT_TRUE(error);
  EXPECT_STREQ(error.record()->message, "Unknown attribute type code: 7 (raw=23)");
  EXPECT_TRUE(reader.find(idOf("a")));
  EXPECT_FALSE(reader.find(idOf("c")));
}

TEST_F(BinUserAttributesTest, LaterEntryReplacesAndNamesAreReleased) {
  const int32_t before = strings->liveCount();
  {
    // Three entries share one name: int 1, text "x", int 2. The last one wins, and the kind
    // changes back to scalar with it.
    const std::vector<uint8_t> bytes = {'a', 0, 0x80, 1, 'a', 0, 0x04, 'x', 0, 'a', 0, 0x80, 2};
    BinUserAttributesReader reader;
    ZUtils::ErrorCode error;
    const std::vector<int32_t> words = binWords(bytes);
    reader.read(error, *strings, words.data(), int64_t(words.size()));
    const Value* v = reader.find(idOf("a"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, Value::kScalar);
    EXPECT_EQ(v->v[0], 2);
  }
  // The reader is destroyed at the end of the block above, and the names it held must be released
  // by then.
  EXPECT_EQ(strings->liveCount(), before);
}

// Each cut of a valid blob ends inside it: the words hold exactly the cut
// bytes, so reading one byte further trips the address checker.
TEST_F(BinUserAttributesTest, EveryPrefixDecodesWithinItsBytes) {
  const std::vector<uint8_t> blob =
      binJoin({{'n', 'm', 0, 0x01}, binFloat(1.5f), {'v', 0, 0x03}, binFloat(1), binFloat(2), binFloat(3),
               binFloat(4), {'s', 0, 0x04, 't', 'x', 't', 0}, {'i', 0, 0x00, 9, 0, 0, 0}});
  // The blob has 41 bytes, so the cuts run from 0 to 10 words and even the longest lacks the final
  // byte of the last int.
  for (size_t words = 0; words <= blob.size() / 4; ++words) {
    // One word is allocated even for the empty cut, so the pointer is valid while the count passed
    // to the reader is 0.
    auto exact = std::make_unique<int32_t[]>(words ? words : 1);
    std::memcpy(exact.get(), blob.data(), words * 4);
    BinUserAttributesReader reader;
    ZUtils::ErrorCode error;
    reader.read(error, *strings, exact.get(), int64_t(words));
    // A cut entry is not reported as an error; decoding just stops.
    EXPECT_FALSE(error) << words;
  }
}

struct VectorTextCase {
  const char* text;
  float x, y, z;
};

TEST(VectorText, DecimalAndHexadecimalForms) {
  const float k = 1.0f / 255.0f;
  // In the hexadecimal form the last pair of digits is x, and each pair is scaled by 1/255. One
  // number fills all components, two leave z at 0 and a fourth is ignored. A bad character zeroes
  // the whole result: "1;2" does not yield 1.
  const std::vector<VectorTextCase> cases = {
      {"#102030", 0x30 * k, 0x20 * k, 0x10 * k},
      {"0.5", 0.5f, 0.5f, 0.5f},
      {"1,0.5", 1, 0.5f, 0},
      {"1,2,3,4", 1, 2, 3},
      {" -1.5 , 2", -1.5f, 2, 0},
      {"red", 0, 0, 0},
      {"#10203g", 0, 0, 0},
      {"#", 0, 0, 0},
      {"1;2", 0, 0, 0},
  };
  for (const VectorTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::array<float, 3> v = parseVectorText(c.text);
    EXPECT_FLOAT_EQ(v[0], c.x);
    EXPECT_FLOAT_EQ(v[1], c.y);
    EXPECT_FLOAT_EQ(v[2], c.z);
  }
  EXPECT_EQ(parsePairText("0.25"), (std::array<float, 2>{0.25f, 0.25f}));
  // The last pair of digits comes first here as well: 00 gives 0 and FF gives 255/255 = 1.
  EXPECT_EQ(parsePairText("#FF00"), (std::array<float, 2>{0.0f, 1.0f}));
  EXPECT_EQ(parsePairText("1,2,3"), (std::array<float, 2>{1.0f, 2.0f}));
}

}  // namespace
}  // namespace zvdx::testing
