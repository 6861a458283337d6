/*
 * Checks how a value that can hold one of many payload kinds shares, replaces and releases that
 * payload. Most tests place a reference-counted string inside the payload and read its count: the
 * number shows whether a copy shared the container or duplicated its elements, and whether the
 * last holder released everything. Some also compare the allocator's live block count before and
 * after. The remaining tests cover conversion to a transform and getters called for the wrong
 * kind.
 */
#include "utils/core/plugin_param_value.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"

using ZUtils::CharString;
using ZUtils::ParamTransform;
using ZUtils::PluginParamValue;
using ZUtils::PtrArray;

namespace {

// Every element takes its own reference to the same text, so the count of s rises by n for as long
// as the list lives.
PtrArray<PluginParamValue> listOfStrings(const CharString& s, int n) {
  PtrArray<PluginParamValue> list(n);
  for (int i = 0; i < n; ++i) list[i].setString(s);
  return list;
}

}  // namespace

TEST(PluginParamValue, SharedListIsDestroyedOnceByTheLastHolder) {
  const CharString text("element");
  // Measured after the text is created, so the text's own memory is part of the baseline.
  const int64_t liveBefore = zorv::allocCounters().liveBlocks;
  {
    PluginParamValue a;
    a.setList(listOfStrings(text, 3));
    // The temporary list is gone by now, leaving the local text and three elements: 1 + 3 = 4. A
    // deep copy would show up as a higher count.
    EXPECT_EQ(text.refCount(), 4);  // three elements hold the text
    {
      PluginParamValue b;
      b = a;
      EXPECT_EQ(b.kind(), PluginParamValue::KindList);
      EXPECT_EQ(a.getList().data(), b.getList().data());  // shared, not copied
      EXPECT_EQ(text.refCount(), 4);
    }
    // b is gone: a's list and its elements are intact.
    const PtrArray<PluginParamValue> list = a.getList();
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list[2].getFirstString().ptr(), "element");
    EXPECT_EQ(text.refCount(), 4);
  }
  EXPECT_EQ(text.refCount(), 1);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, liveBefore);
}

TEST(PluginParamValue, AssigningAnElementOfTheOwnListKeepsItAlive) {
  const CharString text("inner");
  PluginParamValue v;
  v.setList(listOfStrings(text, 1));
  // The reference points into storage that only v keeps alive. The assignment must secure the
  // element's payload before it releases the old list, and the reference must not be used
  // afterwards.
  const PluginParamValue& element = *v.getList().data();  // lives in v's only list
  v = element;
  EXPECT_EQ(v.kind(), PluginParamValue::KindString);
  EXPECT_STREQ(v.getFirstString().ptr(), "inner");
  // One reference is the local text and the other is v; the list's element has released its own.
  EXPECT_EQ(text.refCount(), 2);
}

TEST(PluginParamValue, AssigningEmptyReleasesEveryKindOfPayload) {
  const CharString s("s");
  PtrArray<CharString> names(2);
  // Only the first slot is filled, so the count of s starts at 2 before any case runs.
  names[0] = s;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the string and the
    // array are passed in instead.
    void (*fill)(PluginParamValue&, const CharString&, const PtrArray<CharString>&);
  };
  const Case cases[] = {
      {"list", [](PluginParamValue& v, const CharString& s,
                  const PtrArray<CharString>&) { v.setList(listOfStrings(s, 2)); }},
      {"string pair",
       [](PluginParamValue& v, const CharString& s, const PtrArray<CharString>&) { v.setStringPair(s, s); }},
      {"plain+string",
       [](PluginParamValue& v, const CharString& s, const PtrArray<CharString>&) { v.setPlainString(7, s); }},
      {"plain+string b", [](PluginParamValue& v, const CharString& s,
                            const PtrArray<CharString>&) { v.setPlainString(7, s, true); }},
      {"string list", [](PluginParamValue& v, const CharString& s,
                         const PtrArray<CharString>& n) { v.setStringList(s, n); }},
      {"string",
       [](PluginParamValue& v, const CharString& s, const PtrArray<CharString>&) { v.setString(s); }},
  };
  const int64_t liveBefore = zorv::allocCounters().liveBlocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginParamValue v;
    c.fill(v, s, names);
    // Confirms that the payload really took a reference, without which the return to 2 below would
    // prove nothing.
    EXPECT_GT(s.refCount(), 2);
    v = PluginParamValue();
    EXPECT_EQ(v.kind(), PluginParamValue::KindEmpty);
    EXPECT_EQ(s.refCount(), 2);  // s and names[0]
  }
  EXPECT_EQ(zorv::allocCounters().liveBlocks, liveBefore);
}

TEST(PluginParamValue, StringListReleasesItsArrayWithTheLastValue) {
  const CharString s("n");
  PluginParamValue a;
  {
    PtrArray<CharString> names(3);
    for (int i = 0; i < 3; ++i) names[i] = s;
    // The value must keep the array alive itself, since the local names goes out of scope right
    // after this.
    a.setStringList(CharString("head"), names);
  }
  PluginParamValue b;
  b = a;
  // The array's three elements and s make 4. Had b received its own copy of the array, the count
  // would be 7.
  EXPECT_EQ(s.refCount(), 4);
  EXPECT_STREQ(b.getSecondString().ptr(), "head");
  EXPECT_EQ(b.getStringArray().count(), 3);
  a.clear();
  // Clearing one holder leaves the array to the other; the elements are released only when b is
  // cleared too.
  EXPECT_EQ(s.refCount(), 4);
  b.clear();
  EXPECT_EQ(s.refCount(), 1);
}

TEST(PluginParamValue, AsTransformConvertsOnlyMatricesAndTransforms) {
  PluginParamValue v;
  ZUtils::ParamMatrix m;
  for (int i = 0; i < 9; ++i) m.m[i] = float(i + 1);
  v.setMatrix(m);
  ParamTransform t = v.asTransform();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.m[i], float(i + 1));
  // A matrix has no offset, so the conversion fills it with zeros.
  EXPECT_EQ(t.offset[0], 0.0);
  EXPECT_EQ(t.offset[1], 0.0);
  EXPECT_EQ(t.offset[2], 0.0);

  ParamTransform stored{};
  stored.m[4] = 2.0f;
  // 1e300 is beyond the range of float, so it survives only if the offset stays in double
  // precision throughout.
  stored.offset[2] = 1e300;
  v.setTransform(stored);
  t = v.asTransform();
  EXPECT_EQ(t.m[4], 2.0f);
  EXPECT_EQ(t.offset[2], 1e300);

  // Three floats are not a transform. The result must be all zeros, with nothing left over from
  // the transform stored before.
  v.setFloat3({{1, 2, 3}});
  t = v.asTransform();
  for (float f : t.m) EXPECT_EQ(f, 0.0f);
  for (double d : t.offset) EXPECT_EQ(d, 0.0);
}

TEST(PluginParamValue, GettersForAnotherKindGiveEmptyResultsAndLeaveTheValue) {
  PluginParamValue v;
  PtrArray<float> floats(4);
  v.setFloatArray(floats);
  EXPECT_EQ(v.getList().count(), 0);
  EXPECT_EQ(v.getIntArray().count(), 0);
  EXPECT_EQ(v.getStringArray().count(), 0);
  EXPECT_EQ(v.getFirstString().ptr(), nullptr);
  EXPECT_EQ(v.getSecondString().ptr(), nullptr);
  EXPECT_EQ(v.getPlainString().string.ptr(), nullptr);
  EXPECT_EQ(v.kind(), PluginParamValue::KindFloatArray);
  // The same data pointer shows that the getter shares the array, and that the mismatched calls
  // above did not disturb it.
  EXPECT_EQ(v.getFloatArray().data(), floats.data());

  // Kind 17 answers only the first string; kind 16 only the second.
  v.setString(CharString("one"));
  EXPECT_STREQ(v.getFirstString().ptr(), "one");
  EXPECT_EQ(v.getSecondString().ptr(), nullptr);
}

TEST(PluginParamValue, CopiesOfOneListMayBeDroppedOnManyThreads) {
  const CharString s("shared");
  {
    PluginParamValue root;
    root.setList(listOfStrings(s, 8));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The threads capture root by reference, so they are joined before it leaves scope. Each
      // pass takes and drops two references to the one list, which only a thread-safe count
      // survives.
      threads.emplace_back([&root] {
        for (int i = 0; i < 2000; ++i) {
          PluginParamValue copy(root);
          PluginParamValue other;
          other = copy;
        }
      });
    }
    for (auto& t : threads) t.join();
    // Eight elements and s itself make 9; a lost or doubled release of the list would change this.
    EXPECT_EQ(s.refCount(), 9);
  }
  EXPECT_EQ(s.refCount(), 1);
}
