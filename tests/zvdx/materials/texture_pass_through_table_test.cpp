/*
 * Expected records sit in a local table, and one loop looks each type name up and compares field
 * by field, so another type needs just another row.
 */
#include "zvdx/materials/texture_pass_through_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zvdx {
namespace {

// Building a std::string from a null pointer is undefined, so null becomes a visible text and two
// null fields compare equal.
std::string text(const char* s) { return s ? s : "(null)"; }

TEST(TexturePassThrough, RecordsByGroupAndEmptyForUnknownTypes) {
  initTexturePassThroughTable();
  initTexturePassThroughTable();  // a second call changes nothing
  struct Row {
    const char* type;
    const char* input;
    const char* input2;
    int listIndex;
    const char* fallback;
  };
  const Row rows[] = {
      {"TexOutput", "texmap", nullptr, -1, nullptr},
      {"TexColorCorrect", "in_color", nullptr, -1, nullptr},
      {"TexChecker", "white_color", "black_color", -1, nullptr},
      {"TexXSIFlagstone", "color2", "color1", -1, nullptr},
      {"TexLayered", "textures", nullptr, 0, nullptr},
      {"TexOstrelColor", "maps_list", nullptr, 0, "default_color"},
      {"TexBitmap", nullptr, nullptr, -1, nullptr},
      {"NoSuchTexture", nullptr, nullptr, -1, nullptr},
      {nullptr, nullptr, nullptr, -1, nullptr},
  };
  for (const Row& r : rows) {
    // Names the row in a failure message, as the rows share the checks below.
    SCOPED_TRACE(text(r.type));
    const TexturePassThrough t = lookupTexturePassThrough(r.type);
    EXPECT_EQ(text(t.input), text(r.input));
    EXPECT_EQ(text(t.input2), text(r.input2));
    EXPECT_EQ(t.listIndex, r.listIndex);
    EXPECT_EQ(text(t.fallback), text(r.fallback));
  }
}

}  // namespace
}  // namespace zvdx
