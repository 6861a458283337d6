/*
 * Checks how DefaultMeshSetsData looks up set names and how it writes them to bytes and reads them
 * back. Several tests start from setsABC, which holds two UV sets and one colour set, change it,
 * and then search it by name or pass it through setsForm. Forms that are read back must give the
 * same bytes when written again.
 */
#include "utils/mesh/mesh_sets_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZUtils::DefaultMeshSetsData;
using ZUtils::MeshSetRecord;

std::string setsForm(const DefaultMeshSetsData& sets) {
  // The call with a null buffer only returns the size, so the string has its full length before
  // the second call fills it.
  std::string out(sets.writeSets(nullptr), '\0');
  EXPECT_EQ(sets.writeSets(out.data()), out.size());
  return out;
}

DefaultMeshSetsData setsABC() {
  DefaultMeshSetsData sets;
  sets.setCount(0, 2);
  sets.setName(0, 0, "A");
  sets.setName(0, 1, "B");
  sets.setCount(1, 1);
  sets.setName(1, 0, "C");
  return sets;
}

TEST(MeshSetsData, LookupsNumberUVSetsFirst) {
  DefaultMeshSetsData sets = setsABC();
  MeshSetRecord r;
  ASSERT_TRUE(sets.findByName(1, "C", r));
  // C is at position 0 of the colour sets, and the two UV sets are counted before it: 2 + 0 = 2.
  EXPECT_EQ(r.index, 2);
  ASSERT_TRUE(sets.findByName(0, "B", r));
  EXPECT_EQ(r.index, 1);
  EXPECT_FALSE(sets.findByName(0, "Z", r));
  sets.setCount(1, 2);
  sets.setName(1, 1, "A");
  EXPECT_EQ(sets.findSet("A"), 0);  // the UV set comes first
  EXPECT_EQ(sets.findSet(""), -1);
  EXPECT_EQ(sets.findSet(nullptr), -1);
}

TEST(MeshSetsData, ColourSetPartsAreNamedSubChannels) {
  DefaultMeshSetsData sets = setsABC();
  sets.setCount(1, 2);
  // Semicolons split the name into parts numbered from 0, and lookups match the text after the
  // colon, so blue is part 2.
  sets.setName(1, 1, "r:red;g:green;b:blue;ignored");
  EXPECT_EQ(sets.findSetOfType(3, "green"), 1);
  MeshSetRecord r;
  ASSERT_TRUE(sets.findSetRecord("blue", r));
  EXPECT_EQ(r.type, 3);
  EXPECT_EQ(r.part, 2);
  EXPECT_EQ(r.index, 1 + 2);  // colour set 1 is map channel 3
  EXPECT_EQ(sets.findSetOfType(3, "ignored"), -1);
}

TEST(MeshSetsData, SerializedFormSizes) {
  DefaultMeshSetsData two;
  two.setCount(0, 2);
  two.setName(0, 0, "x");
  two.setName(0, 1, "yz");
  // UV count 4, names 4 + 1 and 4 + 2, colour count 4, version 4 and id count 4 add up to 27
  // bytes.
  EXPECT_EQ(two.writeSets(nullptr), 27u);
  const std::string form = setsForm(two);
  // The explicit length is needed because the form contains zero bytes, which would otherwise end
  // the string.
  const std::string expected("\x02\0\0\0\x01\0\0\0x\x02\0\0\0yz\0\0\0\0\x01\0\0\0\0\0\0\0", 27);
  EXPECT_EQ(form, expected);

  // Long names keep 1024 bytes.
  DefaultMeshSetsData longName;
  longName.setCount(0, 1);
  longName.setName(0, 0, std::string(2000, 'n').c_str());
  EXPECT_EQ(longName.writeSets(nullptr), 16u + 4 + 1024);
}

TEST(MeshSetsData, ExplicitIndexWritesVersionTwo) {
  DefaultMeshSetsData sets = setsABC();
  sets.setExplicitIndex(0, "A", 7);
  MeshSetRecord r;
  ASSERT_TRUE(sets.findByName(0, "A", r));
  EXPECT_EQ(r.index, 7);
  EXPECT_EQ(r.isExplicit, 1);
  const std::string form = setsForm(sets);
  // UV names (4 + 5 + 5), colour names (4 + 5), version, id count, block.
  ASSERT_EQ(form.size(), 16u + 5 + 5 + 5 + 14);
  uint32_t version;
  // The version follows the UV part (4 + 5 + 5 = 14) and the colour part (4 + 5 = 9), hence offset
  // 23.
  std::memcpy(&version, form.data() + 23, 4);
  EXPECT_EQ(version, 2u);
  const std::string block = form.substr(form.size() - 14);
  // The 0x0e is 14, the length of the whole block, and the 7 is the index set for A.
  EXPECT_EQ(block, std::string("\x01\x0e\0\0\0\x01\0\0\0\0\x07\0\0\0", 14));

  DefaultMeshSetsData back;
  ASSERT_TRUE(back.readSets(form.data(), form.size()));
  ASSERT_TRUE(back.findByName(0, "A", r));
  EXPECT_EQ(r.index, 7);
  ASSERT_TRUE(back.findByName(1, "C", r));
  // The explicit index of A does not shift the counted index of C.
  EXPECT_EQ(r.index, 2);
  EXPECT_EQ(setsForm(back), form);
}

TEST(MeshSetsData, ReadingStaysWithinTheForm) {
  DefaultMeshSetsData sets = setsABC();
  sets.setIdName(0, "zero");
  sets.setIdName(1, "one");
  sets.setExplicitIndex(1, "C", 9);
  const std::string form = setsForm(sets);
  DefaultMeshSetsData whole;
  ASSERT_TRUE(whole.readSets(form.data(), form.size()));
  EXPECT_STREQ(whole.getName(2, 1), "one");
  EXPECT_EQ(setsForm(whole), form);
  // Every proper prefix must be refused, the empty one included.
  for (size_t n = 0; n < form.size(); ++n) {
    DefaultMeshSetsData cut;
    EXPECT_FALSE(cut.readSets(form.data(), n)) << n;
  }
  // A count that the bytes cannot hold.
  const std::string huge("\xff\xff\xff\x7f", 4);
  DefaultMeshSetsData h;
  EXPECT_FALSE(h.readSets(huge.data(), huge.size()));
  EXPECT_EQ(h.getCount(0), 0);
}

TEST(MeshSetsData, VersionZeroHasNoIdNames) {
  // Two zero counts and version 0 fill the 12 bytes, so no id count follows.
  const std::string form("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
  DefaultMeshSetsData sets;
  ASSERT_TRUE(sets.readSets(form.data(), form.size()));
  EXPECT_EQ(sets.getCount(2), 0);
}

TEST(MeshSetsData, DefaultUVNamesAreNotIndexed) {
  DefaultMeshSetsData sets;
  sets.addDefaultUVSetNames(2);
  EXPECT_EQ(sets.getCount(0), 2);
  EXPECT_STREQ(sets.getName(0, 0), "uvmap1");
  EXPECT_STREQ(sets.getName(0, 1), "uvmap2");
  EXPECT_EQ(sets.findSetOfType(0, "uvmap1"), -1);
}

}  // namespace
