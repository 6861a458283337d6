#include "zvdx/options/json_file.h"

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/prettywriter.h>

#include <cstdio>
#include <memory>

namespace zvdx {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

ZUtils::ErrorCode loadRapidJSONDocFromFile(const char* path, rapidjson::Document& doc) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return ZUtils::ErrorCode("zvdx::loadRapidJSONDocFromFile", -1, "Failed to open file %s for reading", path);
  char buffer[65536];
  rapidjson::FileReadStream in(file.get(), buffer, sizeof buffer);
  doc.ParseStream(in);
  if (doc.HasParseError()) {
    return ZUtils::ErrorCode("zvdx::loadRapidJSONDocFromFile", -2, "Failed to parse JSON file %s (at %d bytes): %s",
                             path, int(doc.GetErrorOffset()), rapidjson::GetParseError_En(doc.GetParseError()));
  }
  return {};
}

ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Document& doc) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
  if (!file) return ZUtils::ErrorCode("zvdx::saveRapidJSONDocToFile", -1, "Failed to open file %s for writing", path);
  char buffer[65536];
  rapidjson::FileWriteStream out(file.get(), buffer, sizeof buffer);
  rapidjson::PrettyWriter<rapidjson::FileWriteStream> writer(out);
  writer.SetIndent(' ', 4);
  // The writer stops at a value JSON cannot hold (an infinite or NaN number):
  // the file is then cut short, which must not pass for success.
  const bool whole = doc.Accept(writer);
  out.Flush();
  if (!whole) {
    return ZUtils::ErrorCode("zvdx::saveRapidJSONDocToFile", -2, "Failed to write JSON file %s: a number is not finite",
                             path);
  }
  return {};
}

}  // namespace zvdx
