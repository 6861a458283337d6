#include "zvdx/options/json_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
  const bool complete = document.Accept(writer);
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
