// Whole JSON documents from and to files: the texts and codes of the two
// failures of reading, the two of writing, and a written document read back.
#include "zvdx/options/json_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_folder.h"

namespace zvdx {
namespace {

std::string jsonFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonFile, ReadFailuresNameTheFileAndTheParserMessage) {
  testsupport::TempFolder folder;
  const std::string broken = folder / "broken.json";
  std::ofstream(broken) << "{\"a\": [1, 2}";
  struct Case {
    std::string path;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {folder / "missing.json", -1, "Failed to open file " + (folder / "missing.json") + " for reading"},
      {broken, -2, "Failed to parse JSON file " + broken + " (at 11 bytes): Missing a comma or ']' after an array element."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    rapidjson::Document doc;
    const ZUtils::ErrorCode error = loadRapidJSONDocFromFile(c.path.c_str(), doc);
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(error.code(), c.code);
    const std::string text = error.toString().ptr();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(JsonFile, AWrittenDocumentIsIndentedByFourAndReadsBack) {
  testsupport::TempFolder folder;
  const std::string path = folder / "out.json";
  rapidjson::Document doc;
  doc.Parse(R"({"Custom": {"noise_threshold": 0.5, "name": "x"}})");
  ASSERT_TRUE(saveRapidJSONDocToFile(path.c_str(), doc).isEmpty());
  EXPECT_EQ(jsonFileText(path), "{\n    \"Custom\": {\n        \"noise_threshold\": 0.5,\n        \"name\": \"x\"\n    }\n}");
  rapidjson::Document back;
  ASSERT_TRUE(loadRapidJSONDocFromFile(path.c_str(), back).isEmpty());
  EXPECT_TRUE(back == doc);

  rapidjson::Document infinite;
  infinite.Parse(R"({"n": -2e+308})");
  ASSERT_FALSE(infinite.HasParseError());
  const ZUtils::ErrorCode cut = saveRapidJSONDocToFile(path.c_str(), infinite);
  ASSERT_FALSE(cut.isEmpty()) << "a number beyond the double range cannot be written";
  EXPECT_EQ(cut.code(), -2);
  EXPECT_NE(std::string(cut.toString().ptr()).find("Failed to write JSON file " + path), std::string::npos);

  const std::string unwritable = folder / "no/such/folder.json";
  const ZUtils::ErrorCode error = saveRapidJSONDocToFile(unwritable.c_str(), doc);
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_NE(std::string(error.toString().ptr()).find("Failed to open file " + unwritable + " for writing"),
            std::string::npos);
}

}  // namespace
}  // namespace zvdx
