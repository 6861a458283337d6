#include "zvdx/options/json_file.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "utils/core/atomic_file_save.h"
#include "utils/core/text_conversion.h"

namespace zvdx {

namespace {

constexpr size_t kStreamBufferSize = 64 * 1024;
constexpr const char* kLoadWhere = "zvdx::loadRapidJSONDocFromFile";
constexpr const char* kSaveWhere = "zvdx::saveRapidJSONDocToFile";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The parser's events on their way into the document, refused once arrays
// and objects nest deeper than the document's recursive walks can follow.
class NestingLimit {
 public:
  using Ch = char;

  explicit NestingLimit(rapidjson::Document& document) : m_document(document) {}
  bool tooDeep() const { return m_tooDeep; }

  bool Null() { return m_document.Null(); }
  bool Bool(bool b) { return m_document.Bool(b); }
  bool Int(int i) { return m_document.Int(i); }
  bool Uint(unsigned u) { return m_document.Uint(u); }
  bool Int64(int64_t i) { return m_document.Int64(i); }
  bool Uint64(uint64_t u) { return m_document.Uint64(u); }
  bool Double(double d) { return m_document.Double(d); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.RawNumber(s, n, copy); }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.Key(s, n, copy); }
  bool StartObject() { return enter() && m_document.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --m_depth;
    return m_document.EndObject(members);
  }
  bool StartArray() { return enter() && m_document.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --m_depth;
    return m_document.EndArray(elements);
  }

 private:
  bool enter() {
    m_tooDeep = ++m_depth > kMaxJsonNesting;
    return !m_tooDeep;
  }

  rapidjson::Document& m_document;
  int m_depth = 0;
  bool m_tooDeep = false;
};

// The document's text into the save; rapidjson's own file stream would
// ignore what a write answers.
class SaveStream {
 public:
  using Ch = char;

  explicit SaveStream(ZUtils::AtomicFileSave& save) : m_save(save), m_buffer(new char[kStreamBufferSize]) {}

  void Put(char c) {
    if (m_used == kStreamBufferSize) Flush();
    m_buffer[m_used++] = c;
  }
  void Flush() {
    if (m_used > 0) (void)m_save.write(m_buffer.get(), m_used);
    m_used = 0;
  }

 private:
  ZUtils::AtomicFileSave& m_save;
  std::unique_ptr<char[]> m_buffer;
  size_t m_used = 0;
};

// Strict JSON into the document, which is null after an error. The
// iterative parser keeps the grammar and the messages of the recursive one
// without using the stack for nesting.
template <class Stream>
rapidjson::ParseResult parseLimited(rapidjson::Document& document, Stream& in, bool& tooDeep) {
  rapidjson::ParseResult parsed;
  auto parse = [&](rapidjson::Document& target) {
    NestingLimit handler(target);
    rapidjson::Reader reader;
    parsed = reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(in, handler);
    tooDeep = handler.tooDeep();
    return !parsed.IsError();
  };
  document.Populate(parse);
  if (parsed.IsError()) document.SetNull();
  return parsed;
}

}  // namespace

void loadRapidJSONDocFromFile(ZUtils::ErrorCode& result, rapidjson::Document& document, const char* path) {
  result.reset();
  document.SetNull();
  std::unique_ptr<std::FILE, FileCloser> file(ZUtils::fopenUtf8(path, "r"));
  if (!file) {
    ZUtils::ErrorCode::makeError(result, kLoadWhere, -1, "Failed to open file %s for reading", path);
    return;
  }
  std::unique_ptr<char[]> buffer(new char[kStreamBufferSize]);
  rapidjson::FileReadStream in(file.get(), buffer.get(), kStreamBufferSize);
  bool tooDeep = false;
  const rapidjson::ParseResult parsed = parseLimited(document, in, tooDeep);
  if (parsed.IsError()) {
    const int offset = int(std::min<size_t>(parsed.Offset(), INT_MAX));
    const char* text =
        tooDeep ? "The document is nested too deeply." : rapidjson::GetParseError_En(parsed.Code());
    ZUtils::ErrorCode::makeError(result, kLoadWhere, -2, "Failed to parse JSON file %s (at %d bytes): %s",
                                 path, offset, text);
  }
}

bool parseRapidJSONDoc(rapidjson::Document& document, const char* text) {
  document.SetNull();
  rapidjson::StringStream in(text ? text : "");
  bool tooDeep = false;
  return !parseLimited(document, in, tooDeep).IsError();
}

void saveRapidJSONDocToFile(ZUtils::ErrorCode& result, const char* path,
                            const rapidjson::Document& document) {
  result.reset();
  ZUtils::AtomicFileSave save(path);
  if (!save.isOpen()) {
    // The system's reason stays below.
    const int reason = save.error() ? save.error() : EIO;
    result = ZUtils::ErrorCode(ZUtils::ErrorCode(kSaveWhere, reason, "%s", std::strerror(reason)), kSaveWhere, -1,
                               "Failed to open file %s for writing", path ? path : "");
    return;
  }
  SaveStream out(save);
  rapidjson::PrettyWriter<SaveStream> writer(out);
  writer.SetIndent(' ', 4);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  const bool complete = document.Accept(writer);
  out.Flush();
  const char* reason = "a number is not finite";
  if (complete) {
    const ZUtils::ErrorCode committed = save.commit();
    if (!committed) return;
    reason = std::strerror(committed.code());
  }
  save.abandon();
  ZUtils::ErrorCode::makeError(result, kSaveWhere, -1, "Failed to write JSON file %s: %s", path, reason);
}

}  // namespace zvdx
