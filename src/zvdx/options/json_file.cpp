#include "zvdx/options/json_file.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "utils/core/atomic_file_save.h"
#include "utils/core/text_conversion.h"
#include "zvdx/options/json_numbers.h"

namespace zvdx {

namespace {

constexpr size_t kStreamBufferSize = 64 * 1024;
constexpr const char* kLoadWhere = "zvdx::loadRapidJSONDocFromFile";
constexpr const char* kSaveWhere = "zvdx::saveRapidJSONDocToFile";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// True when the text holds a UTF-16 surrogate. The parser checks the bytes
// of the file, but encodes an escaped low surrogate without its pair
// ("\udc00") as such, which is no Unicode text and could not be written
// back as UTF-8.
bool holdsSurrogate(const char* s, rapidjson::SizeType n) {
  for (rapidjson::SizeType i = 0; i + 1 < n; ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  return false;
}

// The parser's events on their way into the document, refused once arrays
// and objects nest deeper than the document's recursive walks can follow,
// when a string holds a lone surrogate, or when a number lies beyond the
// double range.
class NestingLimit {
 public:
  using Ch = char;

  explicit NestingLimit(rapidjson::Document& document) : m_document(document) {}
  bool tooDeep() const { return m_tooDeep; }
  bool loneSurrogate() const { return m_loneSurrogate; }
  bool tooBig() const { return m_tooBig; }

  bool Null() { return m_document.Null(); }
  bool Bool(bool b) { return m_document.Bool(b); }
  bool Int(int i) { return m_document.Int(i); }
  bool Uint(unsigned u) { return m_document.Uint(u); }
  bool Int64(int64_t i) { return m_document.Int64(i); }
  bool Uint64(uint64_t u) { return m_document.Uint64(u); }
  bool Double(double d) {
    m_tooBig = !std::isfinite(d);
    return !m_tooBig && m_document.Double(d);
  }
  // The parser hands numbers over as text (its own precise reading gives
  // wrong values for some decimals, "0e83" among them); integers keep the
  // kinds the parser would give them, the rest become the nearest double.
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool) {
    const char* end = s + n;
    if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*s == '-') {
        int64_t i = 0;
        if (std::from_chars(s, end, i).ec == std::errc())
          return i >= INT_MIN ? Int(int(i)) : Int64(i);
      } else {
        uint64_t u = 0;
        if (std::from_chars(s, end, u).ec == std::errc()) return u <= UINT_MAX ? Uint(unsigned(u)) : Uint64(u);
      }
    }
    double d = 0;
    const std::from_chars_result read = std::from_chars(s, end, d);
    if (read.ec == std::errc::result_out_of_range) d = beyondRange(s, n);
    return Double(d);
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return text(s, n) && m_document.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return text(s, n) && m_document.Key(s, n, copy); }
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
  bool text(const Ch* s, rapidjson::SizeType n) {
    m_loneSurrogate = holdsSurrogate(s, n);
    return !m_loneSurrogate;
  }
  // An infinity past the largest double, or the zero or subnormal a tiny
  // one rounds to, as the C library reads them in any locale.
  static double beyondRange(const Ch* s, rapidjson::SizeType n) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string text(s, n);
    return strtod_l(text.c_str(), nullptr, c);
  }

  rapidjson::Document& m_document;
  int m_depth = 0;
  bool m_tooDeep = false;
  bool m_loneSurrogate = false;
  bool m_tooBig = false;
};

// Zero-terminated text for the parser, never read past its end: with the
// library's own string stream the UTF-8 check of a multi-byte sequence cut
// by the end took the bytes after the terminating NUL.
class TextStream {
 public:
  using Ch = char;

  explicit TextStream(const char* text) : m_begin(text), m_at(text) {}

  Ch Peek() const { return *m_at; }
  Ch Take() {
    const Ch c = *m_at;
    if (c != '\0') ++m_at;
    return c;
  }
  size_t Tell() const { return size_t(m_at - m_begin); }

  // Not an output stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  const char* m_begin;
  const char* m_at;
};

// A file's bytes for the parser. rapidjson's own file stream reads a NUL
// byte as the end of the file, which let a valid document followed by a
// NUL and anything at all pass; this one tells the end from a NUL.
class CheckedReadStream {
 public:
  using Ch = char;

  explicit CheckedReadStream(std::FILE* file) : m_file(file), m_buffer(new char[kStreamBufferSize]) { fill(); }

  Ch Peek() const { return m_next < m_end ? m_buffer[m_next] : '\0'; }
  Ch Take() {
    const Ch c = Peek();
    if (m_next < m_end && ++m_next == m_end) fill();
    return c;
  }
  size_t Tell() const { return m_before + m_next; }
  // Every byte of the file was taken.
  bool atEnd() const { return m_next >= m_end; }
  // The errno of a failed read, 0 while none failed.
  int error() const { return m_error; }

  // Not an output stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  void fill() {
    m_before += m_end;
    m_next = 0;
    m_end = std::fread(m_buffer.get(), 1, kStreamBufferSize, m_file);
    if (m_end == 0 && std::ferror(m_file) && m_error == 0) m_error = errno ? errno : EIO;
  }

  std::FILE* m_file;
  std::unique_ptr<char[]> m_buffer;
  size_t m_before = 0, m_next = 0, m_end = 0;
  int m_error = 0;
};

// The writer's events with every double written as the shortest decimal
// that reads back to it (rapidjson's own digits are not always the
// shortest).
template <class Writer>
class ShortestNumbers {
 public:
  using Ch = char;

  explicit ShortestNumbers(Writer& writer) : m_writer(writer) {}

  bool Null() { return m_writer.Null(); }
  bool Bool(bool b) { return m_writer.Bool(b); }
  bool Int(int i) { return m_writer.Int(i); }
  bool Uint(unsigned u) { return m_writer.Uint(u); }
  bool Int64(int64_t i) { return m_writer.Int64(i); }
  bool Uint64(uint64_t u) { return m_writer.Uint64(u); }
  bool Double(double d) {
    if (!std::isfinite(d)) return false;
    char text[kJsonNumberTextSize];
    return m_writer.RawValue(text, size_t(jsonNumberText(d, text)), rapidjson::kNumberType);
  }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return m_writer.RawNumber(s, n, copy); }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return m_writer.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return m_writer.Key(s, n, copy); }
  bool StartObject() { return m_writer.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { return m_writer.EndObject(members); }
  bool StartArray() { return m_writer.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { return m_writer.EndArray(elements); }

 private:
  Writer& m_writer;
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

// Strict JSON (RFC 8259, in UTF-8) into the document, which is null after
// an error; numbers read as the double nearest to their decimal, so that
// what the writer writes reads back bit for bit. The iterative parser keeps
// the grammar and the messages of the recursive one without using the
// stack for nesting. Answers the parse result and, for an error, its text.
template <class Stream>
rapidjson::ParseResult parseStrict(rapidjson::Document& document, Stream& in, const char*& reason) {
  constexpr unsigned kFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult parsed;
  reason = nullptr;
  auto parse = [&](rapidjson::Document& target) {
    NestingLimit handler(target);
    rapidjson::Reader reader;
    parsed = reader.Parse<kFlags>(in, handler);
    if (handler.tooDeep()) {
      reason = "The document is nested too deeply.";
    } else if (handler.loneSurrogate()) {
      parsed.Set(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, parsed.Offset());
    } else if (handler.tooBig()) {
      parsed.Set(rapidjson::kParseErrorNumberTooBig, parsed.Offset());
    }
    return !parsed.IsError();
  };
  document.Populate(parse);
  if (parsed.IsError() && !reason) reason = rapidjson::GetParseError_En(parsed.Code());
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
  CheckedReadStream in(file.get());
  const char* reason = nullptr;
  rapidjson::ParseResult parsed = parseStrict(document, in, reason);
  if (in.error() != 0) {
    // What could be read may have looked complete, or broken.
    reason = std::strerror(in.error());
    parsed.Set(rapidjson::kParseErrorTermination, in.Tell());
  } else if (!parsed.IsError() && !in.atEnd()) {
    // A NUL byte after the root, which the parser takes for the end.
    reason = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    parsed.Set(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
  }
  if (parsed.IsError()) {
    document.SetNull();
    const int offset = int(std::min<size_t>(parsed.Offset(), INT_MAX));
    ZUtils::ErrorCode::makeError(result, kLoadWhere, -2, "Failed to parse JSON file %s (at %d bytes): %s",
                                 path, offset, reason);
  }
}

bool parseRapidJSONDoc(rapidjson::Document& document, const char* text) {
  document.SetNull();
  TextStream in(text ? text : "");
  const char* reason = nullptr;
  return !parseStrict(document, in, reason).IsError();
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
  ShortestNumbers numbers(writer);
  const bool complete = document.Accept(numbers);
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
