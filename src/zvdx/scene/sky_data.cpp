/*
 * Reads the three text tables of the sun and sky models into fixed-size structs, writes them back
 * as text and keeps one process-wide copy of each. An accessor goes through load(), which holds
 * the shared state's mutex, reads the file on the first request and hands its text to the matching
 * parser. The outcome, success or failure, is remembered until setSkyDataFolder() clears it. The
 * state owns the tables, so a pointer obtained from an accessor must not be used after the folder
 * is changed.
 */
#include "zvdx/scene/sky_data.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

// Splits text into lines and lines into numbers; the numbers are parsed from
// bounded copies, so nothing reads past the text.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : m_text(text) {}
  bool next(std::string_view& line) {
    // The test is >= because a last line without a newline leaves m_at one past the size: "a\nb"
    // moves it to 2 and then to 4 with a size of 3. A final newline yields no extra empty line.
    if (m_at >= m_text.size()) return false;
    size_t end = m_text.find('\n', m_at);
    if (end == std::string_view::npos) end = m_text.size();
    line = m_text.substr(m_at, end - m_at);
    // Files with CRLF line ends give the same lines as files with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_at = end + 1;
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_at = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next whitespace-separated token of `line`, consumed.
bool nextToken(std::string_view& line, std::string_view& token) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return false;
  size_t j = i;
  while (j < line.size() && !isBlank(line[j])) ++j;
  token = line.substr(i, j - i);
  // The token and the rest of the line are views into the same text, so both stay valid just as
  // long as that text does.
  line.remove_prefix(j);
  return true;
}

bool parseFloat(std::string_view token, float& value) {
  // strtod needs a terminated string, which a view is not. The limit of 40 leaves room for the
  // terminator in the 48-byte copy.
  if (token.empty() || token.size() > 40) return false;
  char buffer[48];
  token.copy(buffer, token.size());
  buffer[token.size()] = '\0';
  char* end = nullptr;
  const double v = std::strtod(buffer, &end);
  // The whole token must be a number, so "1.5x" fails. The bound of 3.0e38 lies below the largest
  // float (about 3.4e38), so the narrowing below cannot overflow.
  if (end != buffer + token.size() || !std::isfinite(v) || std::fabs(v) > 3.0e38) return false;
  value = float(v);
  return true;
}

bool isComment(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  return i < line.size() && line[i] == '#';
}

bool isEmpty(std::string_view line) {
  std::string_view token;
  return !nextToken(line, token);
}

// Every value of a line into `out` from `at`, at most `limit` values in all.
bool readValues(std::string_view line, float* out, int& at, int limit) {
  std::string_view token;
  // `at` carries over between calls, which lets one section run over many lines. Values before a
  // bad token are already stored when this fails, so the parsers pass scratch storage rather than
  // the caller's table.
  while (nextToken(line, token)) {
    if (at >= limit) return false;
    if (!parseFloat(token, out[at])) return false;
    ++at;
  }
  return true;
}

// "%.9g" keeps every float exactly.
void appendFloat(std::string& out, float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(v));
  out += buffer;
}

}  // namespace

bool parseHosekDataset(std::string_view text, HosekDataset& out) {
  // Coefficients and radiances alternate, so k % 2 gives the kind and k / 2 the channel: k = 3,
  // "datasetXYZRad2", selects radiances[1].
  static const char* const kNames[6] = {"datasetXYZ1",    "datasetXYZRad1", "datasetXYZ2",
                                        "datasetXYZRad2", "datasetXYZ3",    "datasetXYZRad3"};
  // Filled in place of `out`, which must stay untouched when a later line fails.
  auto data = std::make_unique<HosekDataset>();
  bool seen[6] = {};
  float* target = nullptr;
  int limit = 0, at = 0, current = -1;
  // True before the first header, and afterwards once the open section holds exactly its number of
  // values.
  auto sectionDone = [&] { return current < 0 || at == limit; };
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.next(line)) {
    if (isComment(line)) {
      // A '#' line is a section header here and must be exactly a name and a count. Free comments,
      // which the other two parsers skip, make this one fail.
      std::string_view rest = line.substr(line.find('#') + 1), name, count, extra;
      if (!nextToken(rest, name) || !nextToken(rest, count) || nextToken(rest, extra)) return false;
      if (!sectionDone()) return false;
      int k = 0;
      while (k < 6 && name != kNames[k]) ++k;
      // Sections may come in any order, but an unknown or repeated name is refused.
      if (k == 6 || seen[k]) return false;
      const bool radiances = k % 2 == 1;
      limit = radiances ? HosekDataset::kRadianceCount : HosekDataset::kCoefficientCount;
      // Compared as text, so "1080" passes and "01080" does not.
      if (count != std::to_string(limit)) return false;
      seen[k] = true;
      current = k;
      target = radiances ? data->radiances[k / 2] : data->coefficients[k / 2];
      at = 0;
      continue;
    }
    if (isEmpty(line)) continue;
    // Values ahead of the first header are refused before `target`, still null then, is used.
    if (current < 0 || !readValues(line, target, at, limit)) return false;
  }
  if (!sectionDone()) return false;
  for (bool s : seen)
    if (!s) return false;
  out = *data;
  return true;
}

bool parseSolarWavenumberTable(std::string_view text, SolarWavenumberTable& out) {
  auto data = std::make_unique<SolarWavenumberTable>();
  int rows = 0;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.next(line)) {
    if (isComment(line) || isEmpty(line)) continue;
    // Checked before the row is stored, so surplus rows cannot write past the array.
    if (rows >= SolarWavenumberTable::kCount) return false;
    float columns[3];
    int at = 0;
    if (!readValues(line, columns, at, 3) || at != 3) return false;
    // The exact comparison works because the wavenumbers are whole numbers that a float holds
    // exactly: row 0 is 100 and row 2493 is 100 + 20 * 2493 = 49960. A missing or swapped row
    // fails here.
    if (columns[0] != SolarWavenumberTable::kFirstWavenumber + SolarWavenumberTable::kStep * float(rows)) return false;
    // The middle column must parse as a number but is then dropped.
    data->values[rows++] = columns[2];
  }
  if (rows != SolarWavenumberTable::kCount) return false;
  out = *data;
  return true;
}

bool parsePrgSolarTable(std::string_view text, PrgSolarTable& out) {
  PrgSolarTable data;
  int at = 0;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.next(line)) {
    if (isComment(line) || isEmpty(line)) continue;
    const int before = at;
    // Each data line must add exactly one value; a line with two leaves at = before + 2 and fails.
    if (!readValues(line, data.values, at, PrgSolarTable::kCount) || at != before + 1) return false;
  }
  if (at != PrgSolarTable::kCount) return false;
  out = data;
  return true;
}

std::string writeHosekDataset(const HosekDataset& data) {
  std::string out;
  for (int c = 0; c < 3; ++c)
    for (int radiances = 0; radiances < 2; ++radiances) {
      const int count = radiances ? HosekDataset::kRadianceCount : HosekDataset::kCoefficientCount;
      const float* values = radiances ? data.radiances[c] : data.coefficients[c];
      out += "# datasetXYZ";
      out += radiances ? "Rad" : "";
      out += std::to_string(c + 1) + " " + std::to_string(count) + "\n";
      for (int i = 0; i < count; ++i) {
        appendFloat(out, values[i]);
        // Nine values to a line, and a line break after the last: 120 radiances make 13 full lines
        // and one of 3. The next header therefore starts on its own line.
        out += (i % 9 == 8 || i == count - 1) ? "\n" : " ";
      }
    }
  return out;
}

std::string writeSolarWavenumberTable(const SolarWavenumberTable& data) {
  std::string out = "# wavenumber, unused, value\n";
  for (int i = 0; i < SolarWavenumberTable::kCount; ++i) {
    out += std::to_string(int(SolarWavenumberTable::kFirstWavenumber) + int(SolarWavenumberTable::kStep) * i);
    // Fills the column that the reader requires but does not keep.
    out += " 0 ";
    appendFloat(out, data.values[i]);
    out += "\n";
  }
  return out;
}

std::string writePrgSolarTable(const PrgSolarTable& data) {
  std::string out;
  for (float v : data.values) {
    appendFloat(out, v);
    out += "\n";
  }
  return out;
}

namespace {

std::string executableDataFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // Without the executable's path the folder is relative to the working directory.
  if (n <= 0) return "data/sky/";
  // readlink does not terminate the buffer, so the length has to come from n.
  std::string s(buffer, size_t(n));
  const size_t cut = s.rfind('/');
  return (cut == std::string::npos ? std::string() : s.substr(0, cut + 1)) + "data/sky/";
}

// The file's text, or false when it cannot be opened or is above the limit.
bool readDataFile(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text.clear();
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Tested before appending, so `text` never grows past the limit; a file of exactly that size
    // is accepted.
    if (text.size() + n > kSkyDataFileLimit) {
      ok = false;
      break;
    }
    text.append(buffer, n);
  }
  // fread returns 0 both at the end and on an error, and a partly read file must not reach the
  // parser.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// A set "tried" flag beside a null table records a failed load, which stops further reads and
// warnings.
struct SkyDataState {
  std::mutex mutex;
  std::string folder;
  bool hosekTried = false, solarTried = false, prgSolarTried = false, prgDatasetTried = false;
  std::unique_ptr<HosekDataset> hosek;
  std::unique_ptr<SolarWavenumberTable> solar;
  std::unique_ptr<PrgSolarTable> prgSolar;
};

SkyDataState& state() {
  static SkyDataState s;
  return s;
}

// `tried` and `table` are references into the shared state. Callers form them without the lock,
// but they are read and written only under it.
template <class Table>
const Table* load(bool& tried, std::unique_ptr<Table>& table, const char* file,
                  bool (*parse)(std::string_view, Table&)) {
  SkyDataState& s = state();
  std::lock_guard guard(s.mutex);
  if (!tried) {
    tried = true;
    // Repeats the expression of skyDataFolder() instead of calling it, since that function locks
    // the same non-recursive mutex.
    const std::string path = (s.folder.empty() ? executableDataFolder() : s.folder) + file;
    std::string text;
    auto parsed = std::make_unique<Table>();
    if (readDataFile(path, text) && parse(text, *parsed))
      table = std::move(parsed);
    else
      logWarning(&logHandler, "Sky data file '%s' is not available (missing or not in its layout); the sky models "
                 "that need it run without it.", path.c_str());
  }
  return table.get();
}

}  // namespace

const HosekDataset* hosekDataset() {
  return load(state().hosekTried, state().hosek, kHosekDataFile, &parseHosekDataset);
}

const SolarWavenumberTable* solarWavenumberTable() {
  return load(state().solarTried, state().solar, kSolarWavenumberFile, &parseSolarWavenumberTable);
}

const PrgSolarTable* prgSolarTable() {
  return load(state().prgSolarTried, state().prgSolar, kPrgSolarFile, &parsePrgSolarTable);
}

bool prgDatasetAvailable() {
  SkyDataState& s = state();
  std::lock_guard guard(s.mutex);
  if (!s.prgDatasetTried) {
    s.prgDatasetTried = true;
    logWarning(&logHandler, "The PRG clear sky model's dataset is not available: the PRG sky and ground are black "
               "and its sun has no colour.");
  }
  return false;
}

std::string skyDataFolder() {
  SkyDataState& s = state();
  std::lock_guard guard(s.mutex);
  return s.folder.empty() ? executableDataFolder() : s.folder;
}

void setSkyDataFolder(const std::string& folder) {
  SkyDataState& s = state();
  std::lock_guard guard(s.mutex);
  s.folder = folder;
  // File names are appended directly to the folder, so it must end with a slash.
  if (!s.folder.empty() && s.folder.back() != '/') s.folder += '/';
  s.hosekTried = s.solarTried = s.prgSolarTried = s.prgDatasetTried = false;
  // Frees the tables, which ends the life of pointers handed out earlier; the next accessor call
  // reads from the new folder.
  s.hosek.reset();
  s.solar.reset();
  s.prgSolar.reset();
}

}  // namespace zvdx
