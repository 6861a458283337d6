// Whole JSON documents from and to files: the texts and codes of the
// failures of reading, a written document read back, and saves that fail
// without harming the file they were to replace.
#include "zvdx/options/json_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace zvdx {
namespace {

std::string jsonFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string sha256(const std::string& path) { return testsupport::runTool("sha256sum < '" + path + "'"); }

// A document of about `bytes` bytes of text.
void fillDocument(rapidjson::Document& doc, int bytes) {
  doc.SetObject();
  for (int i = 0; i * 24 < bytes; ++i) {
    const std::string name = "member_" + std::to_string(i);
    doc.AddMember(rapidjson::Value(name.c_str(), doc.GetAllocator()), rapidjson::Value(i * 0.25),
                  doc.GetAllocator());
  }
}

TEST(JsonFile, ReadFailuresNameTheFileAndTheParserMessage) {
  testsupport::TempFolder folder;
  struct Case {
    const char* name;
    std::string text;  // the file's content
    int code;
    std::string message;  // after "Failed to parse JSON file <path> "
  };
  const Case cases[] = {
      {"broken.json", "{\"a\": [1, 2}", -2, "(at 11 bytes): Missing a comma or ']' after an array element."},
      {"a.json", "   ", -2, "(at 3 bytes): The document is empty."},
      {"two.json", "{} {}", -2, "(at 3 bytes): The document root must not be followed by other values."},
      {"comma.json", "{\"a\":1,}", -2, "(at 7 bytes): Missing a name for object member."},
      // The recursive parser would overflow the stack; the offset is that
      // of the bracket one level too deep.
      {"deep.json", std::string(10'000'000, '['), -2, "(at 512 bytes): The document is nested too deeply."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    writeText(path, c.text);
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_STREQ(error.record()->where, "zvdx::loadRapidJSONDocFromFile");
    EXPECT_EQ(std::string(error.record()->message), "Failed to parse JSON file " + path + " " + c.message);
    EXPECT_TRUE(doc.IsNull());
  }

  const std::string missing = folder / "none.json";
  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  loadRapidJSONDocFromFile(error, doc, missing.c_str());
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + missing + " for reading");
}

TEST(JsonFile, NestingUpToTheLimitAndWindowsLineEndsLoad) {
  testsupport::TempFolder folder;
  const std::string deepest =
      std::string(kMaxJsonNesting - 1, '[') + "{\"a\": 1}" + std::string(kMaxJsonNesting - 1, ']');
  const std::string crlf = "{\r\n    \"a\": [1, 2],\r\n    \"b\": {}\r\n}\r\n";
  for (const std::string& text : {deepest, crlf}) {
    const std::string path = folder / "ok.json";
    writeText(path, text);
    rapidjson::Document doc;
    ZUtils::ErrorCode error;
    loadRapidJSONDocFromFile(error, doc, path.c_str());
    EXPECT_TRUE(error.isEmpty()) << error.toString().ptr();
    rapidjson::Document expected;
    expected.Parse(text.c_str());
    EXPECT_TRUE(doc == expected);
  }
}

TEST(JsonFile, TextParsedAsTheFileReaderParsesIt) {
  rapidjson::Document doc;
  EXPECT_TRUE(parseRapidJSONDoc(doc, "{\"a\": [1, {}]}"));
  EXPECT_TRUE(doc.IsObject());
  EXPECT_FALSE(parseRapidJSONDoc(doc, "{\"a\": 1,}"));
  EXPECT_TRUE(doc.IsNull());
  EXPECT_FALSE(parseRapidJSONDoc(doc, std::string(kMaxJsonNesting + 1, '[').c_str()));
}

TEST(JsonFile, AWrittenDocumentIsIndentedByFourAndReadsBack) {
  testsupport::TempFolder folder;
  const std::string path = folder / "out.json";
  rapidjson::Document doc;
  doc.Parse(R"({"Custom": {"noise_threshold": 0.5, "name": "x", "list": [1, 2], "none": []}})");
  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, path.c_str(), doc);
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  EXPECT_EQ(jsonFileText(path),
            "{\n    \"Custom\": {\n        \"noise_threshold\": 0.5,\n        \"name\": \"x\",\n"
            "        \"list\": [1, 2],\n        \"none\": []\n    }\n}");
  rapidjson::Document back;
  loadRapidJSONDocFromFile(error, back, path.c_str());
  ASSERT_TRUE(error.isEmpty());
  EXPECT_TRUE(back == doc);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"out.json"});

  const std::string unwritable = folder / "no/such/folder.json";
  saveRapidJSONDocToFile(error, unwritable.c_str(), doc);
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + unwritable + " for writing");
}

// Each failure leaves the old file as it was and no new file behind.
TEST(JsonFile, AFailedSaveKeepsThePreviousFile) {
  testsupport::TempFolder folder;
  const std::string path = folder / "project.solvane";
  const std::string old = "{\n    \"version\": 11\n}";

  rapidjson::Document infinite;
  infinite.Parse(R"({"n": -2e+308})");
  ASSERT_FALSE(infinite.HasParseError());
  rapidjson::Document notANumber;
  notANumber.SetObject();
  notANumber.AddMember("nan", std::numeric_limits<double>::quiet_NaN(), notANumber.GetAllocator());
  for (const rapidjson::Document* doc : {&infinite, &notANumber}) {
    writeText(path, old);
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), *doc);
    ASSERT_FALSE(error.isEmpty()) << "the writer stops at a number JSON cannot hold";
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.record()->where, "zvdx::saveRapidJSONDocToFile");
    EXPECT_EQ(std::string(error.record()->message),
              "Failed to write JSON file " + path + ": a number is not finite");
    EXPECT_EQ(jsonFileText(path), old);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});
  }

  // 100 KB against a file-size limit of 4 KB: only ferror would tell.
  rapidjson::Document big;
  fillDocument(big, 100'000);
  const std::string before = sha256(path);
  ASSERT_EQ(before.size(), 68u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), big);
    const std::string expected = "Failed to write JSON file " + path + ": File too large";
    _exit(!error.isEmpty() && error.code() == -1 && expected == error.record()->message ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's save did not fail with the write error";
  EXPECT_EQ(sha256(path), before);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});

  // A folder that is a plain file stops every user, root too.
  const std::string underFile = path + "/inside.solvane";
  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, underFile.c_str(), big);
  ASSERT_FALSE(error.isEmpty());
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(std::string(error.record()->message), "Failed to open file " + underFile + " for writing");
  EXPECT_EQ(sha256(path), before);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"project.solvane"});
}

TEST(JsonFile, ASaveKeepsTheModeAndReplacesTheFileBehindALink) {
  testsupport::TempFolder folder;
  const std::string real = folder / "real.solvane";
  const std::string link = folder / "link.solvane";
  writeText(real, "{}");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.solvane", link.c_str()), 0);

  rapidjson::Document doc;
  doc.Parse(R"({"version": 11})");
  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, link.c_str(), doc);
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(real.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(jsonFileText(real), "{\n    \"version\": 11\n}");
  EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"link.solvane", "real.solvane"}));

  // A new file is made as any program makes one: 0666 less the umask.
  const mode_t mask = umask(022);
  const std::string fresh = folder / "fresh.solvane";
  saveRapidJSONDocToFile(error, fresh.c_str(), doc);
  umask(mask);
  ASSERT_TRUE(error.isEmpty());
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace zvdx
