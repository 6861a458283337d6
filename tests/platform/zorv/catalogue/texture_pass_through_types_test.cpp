// Every texture type that the material and shading-graph translation walks
// through exists with the inputs that stand for its result, at texture codes,
// so that a connected texture or a constant of the input's kind reads back.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/zorv/catalogue/catalogue_test_support.h"
#include "support/texture_pass_through_groups.h"

namespace {

using testsupport::kPassThroughGroups;
using testsupport::PassThroughGroup;
using zorv::catalogue::test::answers;
using zorv::catalogue::test::findParam;
using zorv::catalogue::test::findType;
using zorv::catalogue::test::isTextureCode;

TEST(CatalogueTextures, HoldEveryPassThroughTypeWithItsInputsAtTextureCodes) {
  std::set<std::string> seen;
  for (const PassThroughGroup& group : kPassThroughGroups) {
    std::istringstream names(group.types);
    for (std::string name; names >> name;) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(seen.insert(name).second) << "listed twice";
      const zorv::TypeRow* row = findType(name.c_str());
      ASSERT_NE(row, nullptr) << "missing type";
      EXPECT_TRUE(answers(*row, zorv::kTextureInterfaceId));
      for (const char* input : {group.input, group.input2, group.fallback}) {
        if (!input) continue;
        const zorv::ParamRow* param = findParam(*row, input);
        ASSERT_NE(param, nullptr) << "missing input " << input;
        EXPECT_TRUE(isTextureCode(param->code)) << input << " has code " << param->code;
      }
    }
  }
  EXPECT_EQ(seen.size(), 253u);
}

// A two-input pattern mixes its inputs, so both are of one kind.
TEST(CatalogueTextures, ReadBothInputsOfAPairAtOneCode) {
  for (const PassThroughGroup& group : kPassThroughGroups) {
    if (!group.input2) continue;
    std::istringstream names(group.types);
    for (std::string name; names >> name;) {
      const zorv::TypeRow* row = findType(name.c_str());
      ASSERT_NE(row, nullptr) << name;
      const zorv::ParamRow* a = findParam(*row, group.input);
      const zorv::ParamRow* b = findParam(*row, group.input2);
      ASSERT_TRUE(a && b) << name;
      EXPECT_EQ(a->code, b->code) << name;
    }
  }
}

}  // namespace
