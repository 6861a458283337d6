/*
 * Reads image-file lists, in which a line names a file and may give a repeat count, and picks the
 * file for a frame. load empties the tables and calls parse, which takes lines from ListSource,
 * splits them with parseListLine and calls itself for lists named inside lists. The outcome is two
 * tables: names holds file names, and frames holds one index into names for each listed frame.
 * getFileForFrame works from these tables alone, so a list has to be loaded before it gives a
 * file.
 */
#include "utils/imagefile/image_file_list.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/core/p_stream.h"
#include "utils/core/paths.h"
#include "utils/core/progress_callback.h"
#include "utils/core/text_conversion.h"

namespace ZUtils {

void ImageFileList::reset() {
  if (!loaded) return;
  loaded = false;
  frames.freeMem();
  names.freeMem();
}

const char* ImageFileList::getFileForFrame(int32_t frame, int32_t* entryIndex) const {
  const int32_t n = frames.count;
  if (n == 0 || mode > kHold) return nullptr;

  // Computed wide and clamped so that odd speeds or frames cannot overflow.
  const float scaled = float(int64_t(frame) - startFrame) * speed;
  // NaN, the one value unequal to itself, counts as 0. The limit of 4e18 lies within the 64-bit
  // range, which ends near 9.2e18, so the conversion is defined. It cuts toward zero: 2.7 becomes
  // 2 and -0.5 becomes 0.
  const int64_t f = scaled != scaled ? 0 : int64_t(std::clamp(scaled, -4e18f, 4e18f));
  const int64_t per = framesPerEntry > 0 ? framesPerEntry : 1;  // 0 would divide by zero
  const int64_t total = per * n;
  int64_t entry;
  if (mode == kHold) {
    // With 3 entries of 2 frames, total is 6: f = 5 gives entry 2, f = 6 and later stay at 2, and
    // f below 0 gives entry 0.
    entry = f <= 0 ? 0 : (f >= total ? n - 1 : f / per);
  } else {
    // With 3 entries of one frame, f = 4 gives q = 1 and r = 1, so looping picks entry 1. f = -1
    // gives q = 0 and r = -1, which becomes r = 2 in period -1: looping picks entry 2, and
    // ping-pong, mirrored in odd periods, picks entry 0.
    const int64_t q = f / total;
    int64_t r = f - q * total;
    int64_t period = q;
    if (r < 0) {
      r += total;
      // Floor division: a negative f that is a whole number of periods stays in period q, so
      // ping-pong runs backwards through -total .. -1 without repeating an entry.
      period = q - 1;
    }
    entry = r / per;
    if (mode == kPingPong && (period & 1)) entry = n - 1 - entry;
  }

  // Set before the name is checked, so it holds the entry even when an empty name makes the result
  // null. The early return above leaves it untouched.
  if (entryIndex) *entryIndex = int32_t(entry);
  const int nameIndex = frames.items[entry];
  if (nameIndex < 0 || nameIndex >= names.count) return nullptr;
  const char* name = names.items[nameIndex].ptr();
  return name && *name ? name : nullptr;
}

}  // namespace ZUtils

namespace ZUtils {

namespace {

// parse gets errorText as a bare pointer and writes up to this size, so the buffer behind it must
// be this large.
constexpr int kErrorTextSize = 2048;
constexpr int kMaxLine = 2047;

// Bytes of the list from its file or from the caller's stream.
class ListSource {
 public:
  // Both sources are borrowed. The file is used when both are given, and parse closes it.
  ListSource(FILE* f, PStream* s) : m_file(f), m_stream(s) {}

  // One line without its end; false at the end of the input. Bytes past kMaxLine are dropped.
  bool readLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      const int c = get();
      // A last line without a newline still counts, because its characters have set any. Overlong
      // lines are read to their end, so the tail is not taken for another line.
      if (c < 0) return any;
      any = true;
      if (c == '\n') return true;
      if (line.size() < size_t(kMaxLine)) line.push_back(char(c));
    }
  }

 private:
  int get() {
    if (m_file) return std::getc(m_file);
    if (m_pos == m_size) {
      int32_t got = 0;
      m_stream->Read(m_buffer, sizeof m_buffer, &got);
      if (got <= 0) return -1;
      m_size = got;
      m_pos = 0;
    }
    // The cast keeps a byte of 0xFF from turning negative and looking like the end of the input.
    return uint8_t(m_buffer[m_pos++]);
  }

  FILE* m_file;
  PStream* m_stream;
  char m_buffer[4096];
  int32_t m_pos = 0, m_size = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The name of one line and its repeat count; an empty name for a line to skip.
std::string parseListLine(std::string line, int& count) {
  count = 1;
  const size_t cut = line.find_first_of("\n\r;");
  if (cut != std::string::npos) line.resize(cut);
  size_t end = line.size();
  while (end > 0 && isBlank(line[end - 1])) --end;
  size_t digits = end;
  while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
  // Digits are a repeat count only after a blank: "a.png 12" lists a.png twelve times, while "a12"
  // and a bare "12" are names. A count of 0 skips the line.
  if (digits < end && digits > 0 && isBlank(line[digits - 1])) {
    // Counts beyond the frame cap read as the cap, so a long digit run cannot overflow.
    const std::string number = line.substr(digits, end - digits);
    count = number.size() > 9 ? 1000000000 : std::atoi(number.c_str());
    end = digits - 1;
    if (count < 1) return {};
  }
  // The first character is never trimmed, as a name may begin with a blank only there.
  while (end > 1 && isBlank(line[end - 1])) --end;
  line.resize(end);
  size_t begin = 0;
  while (begin < line.size() && isBlank(line[begin])) ++begin;
  return line.substr(begin);
}

}  // namespace

bool isImageFileListName(const char* name) {
  if (!name || !*name) return false;
  const char* dot = std::strrchr(name, '.');
  return dot && strncasecmp(dot + 1, "ifl", 3) == 0;
}

bool ImageFileList::parse(ImageFileList& list, const char* path, std::unordered_set<std::string>& visited,
                          std::unordered_map<std::string, int>& indexOf, Table<int, 100>& frames,
                          Table<CharString, 100>& files, char* errorText, int depth, PStream* stream,
                          bool resolveRelative) {
  const std::string self = path ? path : "";
  // Entered before the file is opened, so lists that include each other come to an end. A repeated
  // list adds no frames and counts as success.
  if (!visited.insert(self).second) return true;
  std::snprintf(list.path, sizeof list.path, "%s", self.c_str());

  FILE* f = nullptr;
  if (!stream) {
    f = fopenUtf8(self.c_str(), "rb");
    if (!f) {
      if (depth == 0)
        std::snprintf(errorText, kErrorTextSize, "Error opening file");
      else
        std::snprintf(errorText, kErrorTextSize, "Error opening included file \"%s\"", self.c_str());
      return false;
    }
  }
  const CharString folder = getDirectoryName(self.c_str());
  ListSource source(f, stream);
  std::string line;
  bool ok = true;
  while (ok && source.readLine(line)) {
    int count = 1;
    const std::string name = parseListLine(line, count);
    if (name.empty()) continue;
    const bool bare = name.find_first_of("/\\") == std::string::npos;
    const CharString full = resolveRelative && !folder.isEmpty() && bare
                                ? makeFullPath(folder.ptr(), name.c_str())
                                : makeFullPath("", name.c_str());
    const std::string resolved = full.ptr() ? full.ptr() : "";
    if (isImageFileListName(resolved.c_str())) {
      // The temporary list receives only the path; frames and names go into the caller's tables.
      // It is opened as a file even when the outer list came from a stream.
      ImageFileList nested;
      ok = parse(nested, resolved.c_str(), visited, indexOf, frames, files, errorText, depth + 1, nullptr,
                 resolveRelative);
      // The list's own name joins the table without a frame pointing to it. Indices stored earlier
      // stay right, as names are only appended.
      if (ok) files.append(CharString(resolved.c_str()));
      continue;
    }
    auto found = indexOf.find(resolved);
    if (found == indexOf.end()) {
      // The index is the count before the append below, so the first name gets 0; swapping the two
      // steps would shift it by one.
      found = indexOf.emplace(resolved, files.count).first;
      files.append(CharString(resolved.c_str()));
    }
    for (int i = 0, n = count < 1000 ? count : 1000; i < n; ++i) frames.append(found->second);
  }
  if (f) std::fclose(f);
  return ok;
}

bool ImageFileList::load(ImageFileList& list, const char* fileName, ProgressCallback* log, PStream* stream,
                         bool resolveRelative) {
  const char* name = fileName ? fileName : "";
  // A new list has an empty path, so a null or empty name ends here as not loaded. parse stores
  // the path before opening the file, so a name that failed is remembered too.
  if (std::strcmp(name, list.path) == 0) {
    if (!list.loaded && log) log->log(19998, "Image file list \"%s\" failed to load.", name);
    return list.loaded;
  }
  list.loaded = false;
  list.frames.freeMem();
  list.names.freeMem();
  std::unordered_set<std::string> visited;
  std::unordered_map<std::string, int> indexOf;
  char errorText[kErrorTextSize] = {};
  list.loaded =
      parse(list, name, visited, indexOf, list.frames, list.names, errorText, 0, stream, resolveRelative);
  if (log) {
    if (list.loaded)
      log->log(20000, "Image file list \"%s\" loaded.\n", name);
    else
      log->log(19998, "Image file list \"%s\" failed to load: %s\n", name, errorText);
  }
  return list.loaded;
}

}  // namespace ZUtils
