// What holds for every row: interfaces by kind, UI guides on file names,
// unique names and defaults that parse for their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/catalogue_test_support.h"

namespace {

using zorv::catalogue::types;
using zorv::catalogue::test::answers;
using zorv::catalogue::test::findParam;
using zorv::catalogue::test::findType;

// A row may answer at most one of these, and together they count as a single kind.
constexpr uint64_t kCameraIds[] = {zorv::kCameraViewInterfaceId, zorv::kPhysicalCameraInterfaceId,
                                   zorv::kCameraSettingsInterfaceId};
// A row that answers the texture id has to answer exactly one of these, and other rows none.
constexpr uint64_t kTextureCategoryIds[] = {zorv::kTextureCategoryInterfaceId,
                                            zorv::kUvwGenCategoryInterfaceId};
// The output kinds of a texture. A texture may answer none of them, but not two, and a row without
// the texture id may not answer one.
constexpr uint64_t kTypedTextureIds[] = {zorv::kTextureFloatInterfaceId, zorv::kTextureVectorInterfaceId,
                                         zorv::kTextureMatrixInterfaceId, zorv::kTextureTransformInterfaceId,
                                         zorv::kTextureIntInterfaceId};

// N is deduced from the array, so adding an id to one of the lists above needs no change here.
template <size_t N>
int countAnswered(const zorv::TypeRow& row, const uint64_t (&ids)[N]) {
  int n = 0;
  for (uint64_t id : ids) n += answers(row, id) ? 1 : 0;
  return n;
}

// One expectation: the named type answers this id. A type that must answer several ids takes
// several entries, as UVWGenChannel does for the texture and the vector texture id.
struct KindCase {
  const char* type;
  uint64_t id;
};

const KindCase kKindCases[] = {
    {"LightRectangle", zorv::kLightInterfaceId},
    {"MtlSingleBRDF", zorv::kMaterialInterfaceId},
    {"MtlMulti", zorv::kMaterialInterfaceId},
    {"MtlZVmat", zorv::kMaterialInterfaceId},
    {"BRDFZorvMtl", zorv::kBrdfInterfaceId},
    {"Mtl2Sided", zorv::kMaterialInterfaceId},
    {"MtlRenderStats", zorv::kMaterialInterfaceId},
    {"BRDFLayered", zorv::kBrdfInterfaceId},
    {"BRDFBump", zorv::kBrdfInterfaceId},
    {"BRDFHair4", zorv::kBrdfInterfaceId},
    {"UVWGenMayaPlace2dTexture", zorv::kUvwGenCategoryInterfaceId},
    {"RenderView", zorv::kCameraViewInterfaceId},
    {"CameraPhysical", zorv::kPhysicalCameraInterfaceId},
    {"CameraFilmTransform", zorv::kCameraSettingsInterfaceId},
    {"SettingsCamera", zorv::kCameraSettingsInterfaceId},
    {"SettingsCameraDof", zorv::kCameraSettingsInterfaceId},
    {"TexChecker", zorv::kTextureInterfaceId},
    {"TexBitmap", zorv::kTextureInterfaceId},
    {"UVWGenChannel", zorv::kTextureInterfaceId},
    {"UVWGenChannel", zorv::kTextureVectorInterfaceId},
    {"TexFloatOp", zorv::kTextureFloatInterfaceId},
    {"TexInt", zorv::kTextureIntInterfaceId},
    {"TexVectorOp", zorv::kTextureVectorInterfaceId},
    {"TexSwitchMatrix", zorv::kTextureMatrixInterfaceId},
    {"TexSwitchTransform", zorv::kTextureTransformInterfaceId},
    {"BitmapBuffer", zorv::kBitmapCategoryInterfaceId},
};

// Checks presence only: a type passes if it answers the listed id, whatever else it answers. That
// the ids fit together is left to BelongToOneKindWithTheIdsThatKindRequires.
TEST(CatalogueRows, AnswerTheInterfacesOfTheirKind) {
  for (const KindCase& c : kKindCases) {
    const zorv::TypeRow* row = findType(c.type);
    ASSERT_NE(row, nullptr) << c.type;
    EXPECT_TRUE(answers(*row, c.id)) << c.type << " lacks 0x" << std::hex << c.id;
  }
  // These types belong to no kind, so their interface lists must be empty rather than just lack a
  // certain id.
  for (const char* plain : {"Node", "GeomStaticMesh", "SettingsOutput", "SettingsUnitsInfo"}) {
    const zorv::TypeRow* row = findType(plain);
    ASSERT_NE(row, nullptr) << plain;
    EXPECT_EQ(row->interfaces.size(), 0u) << plain;
  }
}

TEST(CatalogueRows, BelongToOneKindWithTheIdsThatKindRequires) {
  // An interface id used by a row must also stand here, or the row fails as having an unknown id.
  const std::set<uint64_t> known = {zorv::kLightInterfaceId,
                                    zorv::kMaterialInterfaceId,
                                    zorv::kBrdfInterfaceId,
                                    zorv::kTextureInterfaceId,
                                    zorv::kTextureFloatInterfaceId,
                                    zorv::kTextureVectorInterfaceId,
                                    zorv::kTextureMatrixInterfaceId,
                                    zorv::kTextureTransformInterfaceId,
                                    zorv::kTextureIntInterfaceId,
                                    zorv::kCameraViewInterfaceId,
                                    zorv::kPhysicalCameraInterfaceId,
                                    zorv::kCameraSettingsInterfaceId,
                                    zorv::kTextureCategoryInterfaceId,
                                    zorv::kUvwGenCategoryInterfaceId,
                                    zorv::kBitmapCategoryInterfaceId};
  for (const zorv::TypeRow& row : types()) {
    SCOPED_TRACE(row.name);
    // The set drops repeats, so its size falls below the list's when an id occurs twice: a list of
    // A, B, A gives 2 against 3.
    std::set<uint64_t> ids(row.interfaces.begin(), row.interfaces.end());
    EXPECT_EQ(ids.size(), row.interfaces.size()) << "an id listed twice";
    for (uint64_t id : ids) EXPECT_TRUE(known.count(id)) << "unknown id 0x" << std::hex << id;

    const bool texture = answers(row, zorv::kTextureInterfaceId);
    const int cameras = countAnswered(row, kCameraIds);
    // Each kind adds 0 or 1. The camera ids are folded into one term, so a row with two of them
    // still counts as one kind here and is caught by the separate check on cameras.
    const int kinds = (answers(row, zorv::kLightInterfaceId) ? 1 : 0) +
                      (answers(row, zorv::kMaterialInterfaceId) ? 1 : 0) +
                      (answers(row, zorv::kBrdfInterfaceId) ? 1 : 0) + (texture ? 1 : 0) + (cameras ? 1 : 0) +
                      (answers(row, zorv::kBitmapCategoryInterfaceId) ? 1 : 0);
    // Zero is allowed, since types such as Node answer no interface.
    EXPECT_LE(kinds, 1);
    EXPECT_LE(cameras, 1);
    if (texture) {
      EXPECT_EQ(countAnswered(row, kTextureCategoryIds), 1) << "a texture takes one category";
      EXPECT_LE(countAnswered(row, kTypedTextureIds), 1) << "a texture has one output kind";
    } else {
      EXPECT_EQ(countAnswered(row, kTextureCategoryIds), 0);
      EXPECT_EQ(countAnswered(row, kTypedTextureIds), 0) << "typed texture ids come with the texture id";
    }
  }
}

// The guides items, "key(value)" separated by spaces.
std::map<std::string, std::string> parseGuides(const char* text) {
  // Cuts each item at its first opening bracket. For "file_mode(0)" the bracket is at 9 and the
  // size is 12, so the key is the first 9 characters and the value is 12 - 9 - 2 = 1 character
  // from position 10, "0".
  std::map<std::string, std::string> items;
  // Null guides read as empty text and give an empty map.
  std::istringstream in(text ? text : "");
  for (std::string item; in >> item;) {
    const size_t open = item.find('(');
    // One malformed item discards the whole result, so callers see an empty map rather than a
    // partly read one. Items split at whitespace, so a value with a space in it fails here too.
    if (open == std::string::npos || item.back() != ')') return {};
    // A repeated key overwrites the earlier value and leaves the map smaller, which the check for
    // two items then reports.
    items[item.substr(0, open)] = item.substr(open + 1, item.size() - open - 2);
  }
  return items;
}

// Splits the "file_kinds" value at commas, keeping the order. A missing key yields an empty string
// and so no kinds, while "png,,jpg" yields an empty middle entry that the test rejects.
std::vector<std::string> fileKinds(const char* guides) {
  std::vector<std::string> kinds;
  std::istringstream in(parseGuides(guides)["file_kinds"]);
  for (std::string kind; std::getline(in, kind, ',');) kinds.push_back(kind);
  return kinds;
}

// Accepts three exact names or a suffix. The size must exceed 5, so "_file" alone does not count,
// while the 8 characters of "ies_file" are compared from position 3 and match.
bool namesAFile(const char* name) {
  const std::string n = name;
  return n == "file" || n == "filename" || n == "filepath" ||
         (n.size() > 5 && n.compare(n.size() - 5, 5, "_file") == 0);
}

TEST(CatalogueRows, GiveEveryFileNameTheKindsItsReadersTake) {
  int files = 0;
  for (const zorv::TypeRow& row : types()) {
    for (const zorv::ParamRow& param : row.params) {
      SCOPED_TRACE(std::string(row.name) + " " + param.name);
      // Guides are demanded only of string parameters whose name marks them as a file. Other
      // parameters may go without.
      if (!param.uiGuides) {
        EXPECT_FALSE(param.code == 9 && namesAFile(param.name)) << "a file name without UI guides";
        continue;
      }
      ++files;
      // Guides may appear only on a string parameter.
      EXPECT_EQ(param.code, 9);
      const auto items = parseGuides(param.uiGuides);
      // Stops the test before the at() call below, which would throw on a missing key. Malformed
      // guides arrive here as an empty map and fail as well.
      ASSERT_EQ(items.size(), 2u) << param.uiGuides;
      EXPECT_EQ(items.at("file_mode"), "0");
      const auto kinds = fileKinds(param.uiGuides);
      ASSERT_FALSE(kinds.empty());
      for (const std::string& kind : kinds)
        EXPECT_TRUE(!kind.empty() && kind.find('.') == std::string::npos) << kind;
    }
  }
  // Keeps the loop from passing without having checked anything, for instance if the rows lost
  // their guides.
  EXPECT_GE(files, 5);

  struct Expected {
    const char* type;
    const char* param;
    std::vector<std::string> kinds;
  };
  // These lists are compared whole, so both the kinds and their order must match.
  const Expected expected[] = {
      {"GeomMeshFile", "file", {"zvmesh", "abc"}},
      {"ZorvScene", "filepath", {"zvscene"}},
      {"GeomRayserverInstancer", "file", {"zvscene"}},
      {"MtlZVmat", "filename", {"zvmat"}},
  };
  for (const Expected& e : expected) {
    const zorv::ParamRow* param = findParam(*findType(e.type), e.param);
    ASSERT_NE(param, nullptr) << e.type;
    EXPECT_EQ(fileKinds(param->uiGuides), e.kinds) << e.type;
  }
  // Image kinds are checked by membership only, so the row may list further formats in whatever
  // order.
  const auto images = fileKinds(findParam(*findType("BitmapBuffer"), "file")->uiGuides);
  for (const char* kind : {"png", "jpg", "exr", "hdr", "tif", "ifl"})
    EXPECT_NE(std::find(images.begin(), images.end(), kind), images.end()) << kind;
}

// The count of numbers a default of each code holds, -1 for text.
int numbersOf(int code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 13:
      return 1;
    case 4:
    case 5:
      return 3;
    // Code 11 takes four numbers like code 6, because a colour texture's default is written as a
    // colour with alpha.
    case 6:
    case 11:
      return 4;
    case 7:
      return 9;
    // Twelve are the nine numbers of a matrix followed by the three of the offset.
    case 8:
      return 12;
    default:
      return -1;
  }
}

// Codes 10, 10000 and 14 to 17 must have a null default. Codes 11 and 13 are texture codes too,
// yet they hold a constant as their default and so count as having one.
bool hasDefault(int code) { return code != 10 && code != 10000 && !(code >= 14 && code <= 17); }

TEST(CatalogueRows, HaveUniqueNamesAndDefaultsThatParseForTheirCodes) {
  // The codes a row may use; 12 is not among them. A new code has to be added here and, if its
  // default is numeric, in numbersOf.
  const std::set<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 10000};
  std::set<std::string> typeNames;
  for (const zorv::TypeRow& row : types()) {
    // insert reports false in its second member when the name is already in the set.
    EXPECT_TRUE(typeNames.insert(row.name).second) << "type " << row.name << " twice";
    std::set<std::string> paramNames;
    for (const zorv::ParamRow& param : row.params) {
      SCOPED_TRACE(std::string(row.name) + " " + param.name);
      EXPECT_TRUE(paramNames.insert(param.name).second) << "listed twice";
      // Must come before hasDefault, which returns true for a code it does not know, and
      // numbersOf, which returns -1 for one.
      ASSERT_TRUE(codes.count(param.code)) << "code " << param.code;
      if (!hasDefault(param.code)) {
        EXPECT_EQ(param.defaultText, nullptr);
        continue;
      }
      ASSERT_NE(param.defaultText, nullptr) << "no default";
      if (param.code == 9) {
        // String defaults are empty and not null. They leave the loop here because there are no
        // numbers to count.
        EXPECT_STREQ(param.defaultText, "");
        continue;
      }
      int count = 0;
      const char* p = param.defaultText;
      // Reads one number per turn and stops at the end of the text. "1 1 1" for code 4 takes three
      // turns, and the count of 3 equals numbersOf(4).
      for (;;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char* end = nullptr;
        // strtol and strtod set errno on overflow but do not clear it on success, so an old value
        // would look like a failure of this number.
        errno = 0;
        // Ints and bools are read as integers: for "1.5" strtol stops at the point, and the check
        // on the next character fails. The other codes go through strtod, which reads the same
        // text whole.
        if (param.code == 0 || param.code == 3) {
          const long v = std::strtol(p, &end, 10);
          EXPECT_TRUE(param.code != 3 || v == 0 || v == 1) << param.defaultText;
        } else {
          std::strtod(p, &end);
        }
        // Three things have to hold: something was converted, it was in range, and a space or the
        // end follows. "1,2" fails on the comma. Passing also means that p moves forward, so the
        // loop ends.
        ASSERT_TRUE(end != p && errno == 0 && (*end == ' ' || !*end)) << "'" << param.defaultText << "'";
        ++count;
        p = end;
      }
      // A blank default gives a count of 0 and fails here, since each code that gets this far
      // needs at least one number.
      EXPECT_EQ(count, numbersOf(param.code)) << "'" << param.defaultText << "'";
    }
  }
}

// Values a translating formula divides by, or that a user sets nothing for.
TEST(CatalogueRows, DefaultToWhatAnUnsetValueMeans) {
  struct Case {
    const char* type;
    const char* param;
    const char* text;
  };
  const Case cases[] = {
      {"Node", "visible", "1"},
      {"Node", "transform", zorv::kIdentityTransform},
      {"SettingsOutput", "frames_per_second", "24"},
      {"CameraPhysical", "f_number", "8"},
      {"CameraFilmTransform", "postscale", "1"},
      {"GeomMeshFile", "anim_speed", "1"},
      {"GeomMeshFile", "scale", "1"},
      {"ZorvScene", "anim_speed", "1"},
      {"SettingsUnitsInfo", "meters_scale", "1"},
      {"UVWGenChannel", "wrap_u", "1"},
      {"UVWGenChannel", "wrap_v", "1"},
      {"UVWGenChannel", "wrap_w", "0"},
      {"UVWGenChannel", "wrap_mode", "1"},
      {"UVWGenChannel", "coverage", "1 1 1"},
      {"UVWGenChannel", "uvw_transform", zorv::kIdentityTransform},
      {"UVWGenChannel", "tex_transform", zorv::kIdentityTransform},
      {"BitmapBuffer", "gamma", "1"},
  };
  for (const Case& c : cases) {
    const zorv::ParamRow* param = findParam(*findType(c.type), c.param);
    ASSERT_NE(param, nullptr) << c.type << " " << c.param;
    // Compares text, not values, so "1.0" would fail where "1" is expected.
    EXPECT_STREQ(param->defaultText, c.text) << c.type << " " << c.param;
  }
  // With neither scale set the frame rate is 24: 1 / "seconds_scale".
  const zorv::TypeRow& units = *findType("SettingsUnitsInfo");
  EXPECT_EQ(std::atof(findParam(units, "frames_scale")->defaultText), 0.0);
  // The default is a decimal text of 1/24 and cannot be exact, hence the tolerance: 0.04166667
  // gives about 23.999998 and passes, 0.0417 gives about 23.98 and fails.
  EXPECT_NEAR(1.0 / std::atof(findParam(units, "seconds_scale")->defaultText), 24.0, 1e-5);
}

}  // namespace
