#include "zvdx/options/json_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
// double range (which the precise parser reads as NaN or infinity).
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
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.RawNumber(s, n, copy); }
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

  rapidjson::Document& m_document;
  int m_depth = 0;
  bool m_tooDeep = false;
  bool m_loneSurrogate = false;
  bool m_tooBig = false;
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

// rapidjson's file stream ignores what fwrite returns, so a full disk or a
// file-size limit would pass for a complete file; this one keeps the first
// failure.
class CheckedFileStream {
 public:
  using Ch = char;

  explicit CheckedFileStream(std::FILE* file) : m_file(file), m_buffer(new char[kStreamBufferSize]) {}

  void Put(char c) {
    if (m_used == kStreamBufferSize) Flush();
    m_buffer[m_used++] = c;
  }
  void Flush() {
    if (m_used > 0 && m_error == 0 && std::fwrite(m_buffer.get(), 1, m_used, m_file) != m_used) {
      m_error = errno ? errno : EIO;
    }
    m_used = 0;
  }
  // The errno of the first failed write, 0 while none failed.
  int error() const { return m_error; }

 private:
  std::FILE* m_file;
  std::unique_ptr<char[]> m_buffer;
  size_t m_used = 0;
  int m_error = 0;
};

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a save replaces: the path, or where its symbolic links lead, so
// that the links stay links.
std::string replacedFile(const char* path) {
  std::string file = path;
  char target[PATH_MAX];
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const ssize_t n = ::readlink(file.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) == sizeof target) break;
    const std::string next(target, size_t(n));
    file = next[0] == '/' ? next : folderOf(file) + next;
  }
  return file;
}

// A new, empty file beside `file`, created as fopen would (mode 0666 less
// the umask); -1 with errno set when the folder takes no file.
int createBeside(const std::string& file, std::string& temporary) {
  static std::atomic<unsigned> serial{0};
  const std::string folder = folderOf(file);
  // A name of the largest length still leaves room for the suffix.
  const std::string name = file.substr(folder.size(), 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(::getpid()), serial.fetch_add(1));
    temporary = folder + "." + name + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes the document into the open file and closes it; the reason of the
// first failure, or null.
const char* writeAndClose(std::FILE* file, const rapidjson::Document& document, int& error) {
  CheckedFileStream out(file);
  rapidjson::PrettyWriter<CheckedFileStream> writer(out);
  writer.SetIndent(' ', 4);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  ShortestNumbers numbers(writer);
  const bool complete = document.Accept(numbers);
  out.Flush();
  const char* reason = nullptr;
  error = 0;
  if (!complete) {
    reason = "a number is not finite";
  } else if (out.error() != 0) {
    error = out.error();
  } else if (std::fflush(file) != 0 || std::ferror(file)) {
    error = errno ? errno : EIO;
  }
  if (std::fclose(file) != 0 && !reason && error == 0) error = errno ? errno : EIO;
  if (!reason && error != 0) reason = std::strerror(error);
  return reason;
}

// Strict JSON (RFC 8259, in UTF-8) into the document, which is null after
// an error; numbers read as the double nearest to their decimal, so that
// what the writer writes reads back bit for bit. The iterative parser keeps
// the grammar and the messages of the recursive one without using the
// stack for nesting. Answers the parse result and, for an error, its text.
template <class Stream>
rapidjson::ParseResult parseStrict(rapidjson::Document& document, Stream& in, const char*& reason) {
  constexpr unsigned kFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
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
  rapidjson::StringStream in(text ? text : "");
  const char* reason = nullptr;
  return !parseStrict(document, in, reason).IsError();
}

void saveRapidJSONDocToFile(ZUtils::ErrorCode& result, const char* path,
                            const rapidjson::Document& document) {
  result.reset();
  std::string temporary;
  const std::string target = path && *path ? replacedFile(path) : std::string();
  const int fd = target.empty() ? -1 : createBeside(target, temporary);
  if (fd < 0) {
    ZUtils::ErrorCode::makeError(result, kSaveWhere, -1, "Failed to open file %s for writing", path);
    return;
  }
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
  std::FILE* file = ::fdopen(fd, "w");
  int error = 0;
  const char* reason = nullptr;
  if (!file) {
    error = errno;
    ::close(fd);
    reason = std::strerror(error);
  } else {
    reason = writeAndClose(file, document, error);
  }
  if (!reason && ::rename(temporary.c_str(), target.c_str()) != 0) reason = std::strerror(errno);
  if (reason) {
    ::unlink(temporary.c_str());
    ZUtils::ErrorCode::makeError(result, kSaveWhere, -1, "Failed to write JSON file %s: %s", path, reason);
  }
}

}  // namespace zvdx
