/*
 * Tests the Variant value type: its copying, equality, change of kind, interpolation and memory
 * ownership. Small kinds live directly in the payload, while matrices, transforms and strings are
 * reached through a pointer to a heap block that each value owns. A string block is only a cell
 * that refers to reference-counted text, so copies of a string share the characters but not the
 * cell. Ownership is checked from outside by comparing payload pointers, text reference counts and
 * the counters of the runtime allocator.
 */
#include "zvdx/options/variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zorv/zorv_alloc.h"

namespace zvdx {
namespace {

// All nine elements differ, so a copy that mixes up or drops an element does not compare equal.
ZUtils::Matrix sampleMatrix() { return {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}; }
ZUtils::Transform sampleTransform() { return {sampleMatrix(), {10, 11, 12}}; }

// Assigning a value to itself must not release its block before reading from it. The list has one
// value of every kind except Empty, which could not pass the check because an empty Variant is not
// equal to itself.
TEST(Variant, SelfAssignmentKeepsEveryKind) {
  std::vector<Variant> values = {Variant(true),
                                 Variant(int32_t(-7)),
                                 Variant(1.5f),
                                 Variant(2.25),
                                 Variant(ZUtils::Color(1, 2, 3)),
                                 Variant(ZUtils::AColor(1, 2, 3, 4)),
                                 Variant(ZUtils::Vector(4, 5, 6)),
                                 Variant(Variant::DateValue{24, 12, 2023}),
                                 Variant(Variant::TimeValue{9, 30, 15}),
                                 Variant(ZUtils::Vector2(7, 8)),
                                 Variant(sampleMatrix()),
                                 Variant(sampleTransform()),
                                 Variant("text")};
  for (Variant& v : values) {
    const Variant copy = v;
    // Read for every kind but meaningful only for those with a heap block. The test below relies
    // on the heap kinds being numbered from Matrix upwards.
    const void* block = v.payload.matrix;
    Variant& alias = v;
    v = alias;
    EXPECT_EQ(v, copy) << "kind " << v.type;
    if (v.type >= Variant::Matrix) {
      EXPECT_EQ(v.payload.matrix, block) << "heap block replaced for kind " << v.type;
    }
  }
}

TEST(Variant, CopiesAreDeepExceptForSharedText) {
  Variant m(sampleMatrix());
  Variant copy = m;
  EXPECT_NE(copy.payload.matrix, m.payload.matrix);
  copy.setMatrix(ZUtils::Matrix());
  EXPECT_EQ(m.matrixValue()->element(1), 2.0f);

  Variant s("shared");
  Variant t = s;
  EXPECT_EQ(s.stringValue().ptr(), t.stringValue().ptr());
  // The payload points to the value's own cell and the cell points to the shared text, so equal
  // text pointers go together with different cell pointers.
  EXPECT_NE(s.payload.string, t.payload.string);  // each value owns its cell
}

// Assigning a value of the same heap kind overwrites the existing block, so a pointer to the block
// stays valid. For strings it is the cell that survives, while the text it refers to is replaced.
TEST(Variant, ReassigningAHeapKindReusesItsBlock) {
  Variant m(sampleMatrix());
  const ZUtils::Matrix* block = m.payload.matrix;
  const Variant identity(ZUtils::Matrix{});
  m = identity;
  EXPECT_EQ(m.payload.matrix, block);
  Variant s("a");
  const ZUtils::CharString* cell = s.payload.string;
  s.setString("b");
  EXPECT_EQ(s.payload.string, cell);
  EXPECT_STREQ(s.stringValue().ptr(), "b");
}

TEST(Variant, FloatOverStringReleasesOnlyItsOwnReference) {
  Variant a("survivor");
  Variant b = a;
  const ZUtils::CharString text = a.stringValue();
  // The three holders are a, b and the local text. Keeping the local one lets the count still be
  // read after b has let go.
  EXPECT_EQ(text.refCount(), 3);
  b = Variant(1.0f);
  EXPECT_EQ(b.type, Variant::Float);
  EXPECT_EQ(text.refCount(), 2);
  EXPECT_STREQ(a.stringValue().ptr(), "survivor");
}

TEST(Variant, ThousandCopiesShareOneTextBlock) {
  Variant s("block");
  std::vector<Variant> copies(1000);
  for (Variant& c : copies) c = s;
  // The count is s plus its 1000 copies. It also shows that stringValue() does not add a holder of
  // its own while the count is read.
  EXPECT_EQ(s.stringValue().refCount(), 1001);
  for (const Variant& c : copies) EXPECT_EQ(c.stringValue().ptr(), s.stringValue().ptr());
  copies.clear();
  EXPECT_EQ(s.stringValue().refCount(), 1);
}

// Values of different kinds are never equal here, even with the same numbers: 1.0f differs from
// 1.0, and a colour from a vector. Floats follow the usual rules, so NaN is unequal to itself and
// 0.0 equals -0.0. Two empty values are unequal, which is why other tests check for Empty through
// the type.
TEST(Variant, EqualityFollowsKindsAndNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Variant a, b;
    bool equal;
  };
  const Case cases[] = {
      {Variant(), Variant(), false},
      {Variant(nan), Variant(nan), false},
      {Variant(0.0f), Variant(-0.0f), true},
      {Variant(1.0f), Variant(1.0), false},
      {Variant(true), Variant(true), true},
      {Variant(int32_t(3)), Variant(int32_t(4)), false},
      {Variant(ZUtils::Color(1, 2, 3)), Variant(ZUtils::Vector(1, 2, 3)), false},
      {Variant(ZUtils::Color(1, 2, 3)), Variant(ZUtils::Color(1, 2, 3)), true},
      {Variant(ZUtils::AColor(1, 2, 3, 4)), Variant(ZUtils::AColor(1, 2, 3, 5)), false},
      {Variant(Variant::DateValue{1, 2, 3}), Variant(Variant::DateValue{1, 2, 3}), true},
      {Variant(Variant::TimeValue{1, 2, 3}), Variant(Variant::TimeValue{1, 2, 4}), false},
      {Variant(sampleMatrix()), Variant(sampleMatrix()), true},
      {Variant(sampleTransform()), Variant(ZUtils::Transform(sampleMatrix(), {10, 11, 13})), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("abd"), false},
      {Variant(ZUtils::CharString()), Variant(""), false},  // no text block vs empty text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << "kinds " << c.a.type << " and " << c.b.type;
  }
}

TEST(Variant, SetTypeKeepsInlineBytesAndAllocatesHeapKinds) {
  // 0x3F800000 is the bit pattern of 1.0f. Switching from Int to Float reinterprets the stored
  // bytes and does not convert the number, which would give about 1.07e9.
  Variant v(int32_t(0x3F800000));
  v.setType(Variant::Int);
  EXPECT_EQ(v.intValue(), 0x3F800000);
  v.setType(Variant::Float);
  EXPECT_EQ(v.floatValue(), 1.0f);

  // Going to a heap kind must replace the old bytes with a new block, because the leftover number
  // would otherwise be used as a pointer.
  v.setType(Variant::String);
  EXPECT_EQ(v.type, Variant::String);
  EXPECT_TRUE(v.stringValue().isEmpty());
  v.setType(Variant::Transform);
  ASSERT_NE(v.transformValue(), nullptr);
  EXPECT_EQ(v.matrixValue(), nullptr);  // heap readers check the kind
}

TEST(Variant, ClearIsIdempotent) {
  Variant v("x");
  v.clear();
  EXPECT_EQ(v.type, Variant::Empty);
  v.clear();
  EXPECT_EQ(v.type, Variant::Empty);
  Variant e;
  e.clear();
  EXPECT_EQ(e.type, Variant::Empty);
}

TEST(Variant, PairCopiesBothValues) {
  VariantPair p(Variant("before"), Variant(ZUtils::Color(1, 0, 0)));
  VariantPair q = p;
  EXPECT_EQ(q.from, p.from);
  EXPECT_EQ(q.to, p.to);
  // Changes the copy only. The red component of p must still be 1.
  q.to.setColor({0, 1, 0});
  EXPECT_EQ(p.to.colorValue().r, 1.0f);
}

// Blending computes a + (b - a) * t for each component: 2 to 4 at 0.25 gives 2.5. Integers are not
// blended, so 2 and 10 at 0.5 give 2 and not 6. Two different kinds also return the first value,
// even when both are numeric. The inputs are chosen so that the results are exact in binary and
// can be compared with ==.
TEST(Variant, LerpBlendsNumericKindsAndKeepsTheFirstOfOthers) {
  struct Case {
    const char* what;
    Variant a, b;
    float t;
    Variant expected;
  } cases[] = {
      {"float", Variant(2.0f), Variant(4.0f), 0.25f, Variant(2.5f)},
      {"double", Variant(1.0), Variant(3.0), 0.5f, Variant(2.0)},
      {"colour", Variant(ZUtils::Color(0, 1, 2)), Variant(ZUtils::Color(4, 1, 0)), 0.25f,
       Variant(ZUtils::Color(1, 1, 1.5f))},
      {"vector", Variant(ZUtils::Vector(0, 0, 0)), Variant(ZUtils::Vector(10, -4, 2)), 0.5f,
       Variant(ZUtils::Vector(5, -2, 1))},
      {"colour with alpha", Variant(ZUtils::AColor(0, 0, 0, 1)), Variant(ZUtils::AColor(1, 2, 3, 0)), 0.5f,
       Variant(ZUtils::AColor(0.5f, 1, 1.5f, 0.5f))},
      {"pair", Variant(ZUtils::Vector2(1, 2)), Variant(ZUtils::Vector2(3, 6)), 0.5f, Variant(ZUtils::Vector2(2, 4))},
      {"bool", Variant(true), Variant(false), 0.75f, Variant(true)},
      {"int", Variant(int32_t(2)), Variant(int32_t(10)), 0.5f, Variant(int32_t(2))},
      {"string", Variant("a"), Variant("b"), 0.5f, Variant("a")},
      {"mixed kinds", Variant(2.0f), Variant(4.0), 0.5f, Variant(2.0f)},
      {"date", Variant(Variant::DateValue{1, 6, 2024}), Variant(Variant::DateValue{9, 6, 2024}), 0.5f,
       Variant(Variant::DateValue{1, 6, 2024})},
  };
  for (const Case& c : cases) {
    const Variant v = c.a.lerp(c.b, c.t);
    EXPECT_EQ(v.type, c.expected.type) << c.what;
    EXPECT_TRUE(v == c.expected) << c.what;
  }
}

// Counts of the runtime allocator since the recorder was made.
struct AllocDelta {
  // Taken when the object is created, so the place of the declaration decides what is counted.
  // Values a test needs beforehand must be made above it.
  zorv::AllocCounters start = zorv::allocCounters();
  int64_t allocations() const { return zorv::allocCounters().allocations - start.allocations; }
  int64_t frees() const { return zorv::allocCounters().frees - start.frees; }
  int64_t live() const { return zorv::allocCounters().liveBlocks - start.liveBlocks; }
};

TEST(Variant, SetTypeToTheKindHeldKeepsItsBlockAndValue) {
  struct Case {
    const char* what;
    Variant value;
  };
  const Case cases[] = {
      {"int", Variant(int32_t(7))},
      {"matrix", Variant(sampleMatrix())},
      {"transform", Variant(sampleTransform())},
      {"string", Variant("kept")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant v = c.value;
    // A plain copy of the payload bytes that owns nothing. For heap kinds it holds the pointer, so
    // an equal memcmp later means the block was not replaced.
    const Variant::Payload before = v.payload;
    const AllocDelta counts;
    v.setType(v.type);
    EXPECT_EQ(counts.allocations(), 0);
    EXPECT_EQ(counts.frees(), 0);
    EXPECT_EQ(std::memcmp(&v.payload, &before, sizeof before), 0) << "the same block or bytes";
    EXPECT_EQ(v, c.value);
  }
}

TEST(Variant, SetStringOverAMatrixFreesItsBlockAndSharesTheText) {
  const ZUtils::CharString text("room");
  const AllocDelta counts;
  Variant v(sampleMatrix());
  // One block for the matrix: nine floats of 4 bytes make the 36 bytes mentioned below. The text
  // was made before the recorder and is not counted.
  ASSERT_EQ(counts.allocations(), 1);
  v.setString(text);
  EXPECT_EQ(v.type, Variant::String);
  EXPECT_EQ(int(v.type), 13);
  EXPECT_EQ(counts.frees(), 1) << "the 36-byte matrix block";
  EXPECT_EQ(counts.allocations(), 2) << "and the string cell; the text is shared, not copied";
  EXPECT_EQ(text.refCount(), 2);
  EXPECT_EQ(v.stringValue().ptr(), text.ptr());
  // Frees the string cell, which brings the totals to two allocations and two frees. The text
  // itself lives on through the local variable.
  v.clear();
  EXPECT_EQ(text.refCount(), 1);
  EXPECT_EQ(counts.live(), 0);
}

TEST(Variant, APairClearsBothValuesAndFreesEveryBlockOnce) {
  const ZUtils::CharString text("shared");
  const AllocDelta counts;
  {
    VariantPair pair{Variant(sampleTransform()), Variant(text)};
    EXPECT_EQ(text.refCount(), 2) << "the argument's copy went with its temporary";
    // Starts out empty, so the assignment has to allocate both of its blocks, unlike the reuse
    // seen when the kinds already match.
    VariantPair assigned;
    assigned = pair;
    EXPECT_EQ(text.refCount(), 3);
    EXPECT_EQ(*assigned.from.transformValue(), sampleTransform());
    EXPECT_NE(assigned.from.payload.transform, pair.from.payload.transform);
    EXPECT_EQ(counts.live(), 4) << "two transform blocks and two string cells";
  }
  // Both pairs are gone at this point. The local text is the only holder left, and every block,
  // including those of the temporaries passed to the constructor, has been freed.
  EXPECT_EQ(text.refCount(), 1);
  EXPECT_EQ(counts.live(), 0);
  EXPECT_EQ(counts.frees(), counts.allocations());
}

}  // namespace
}  // namespace zvdx
