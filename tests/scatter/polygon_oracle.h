/*
 * Hands all cases to a Python script in one run and reads its answers back. The cases go out as a
 * JSON array in a temporary file, and the answers return as plain text in the same order: four
 * areas, then one word of flags for each point. The caller gets one answer per case or an empty
 * list, so after checking the size it can use the same index for both.
 */
#pragma once
// Planar cases answered by Shapely (Debian's python3-shapely): the area of a
// union of polygons with holes against a set of triangles, and which of the
// polygons contain given points.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_data_dir.h"

namespace Ostrel::Scatter::TestSupport {

using OraclePoint = std::array<double, 2>;
using OracleRing = std::vector<OraclePoint>;

struct OracleCase {
  // Each region is a shell followed by its holes.
  std::vector<std::vector<OracleRing>> regions;
  std::vector<std::array<OraclePoint, 3>> triangles;
  std::vector<OraclePoint> points;
};

struct OracleAnswer {
  double regionArea = 0, symmetricDifference = 0, triangleUnionArea = 0, triangleAreaSum = 0;
  // Per point, one '1' or '0' per region.
  std::vector<std::string> contains;
};

// Also writes the list of points, which has the same type as a ring.
inline void writeRing(std::ostream& out, const OracleRing& ring) {
  char number[80];
  out << '[';
  for (size_t k = 0; k < ring.size(); ++k) {
    // Seventeen significant digits bring a double back exactly, so the script computes with the
    // same coordinates as the tests.
    std::snprintf(number, sizeof number, "[%.17g,%.17g]", ring[k][0], ring[k][1]);
    out << (k ? "," : "") << number;
  }
  out << ']';
}

// Empty when the oracle gave no usable answer; `log` then says why.
inline std::vector<OracleAnswer> askShapely(const std::vector<OracleCase>& cases, std::string& log) {
  namespace fs = std::filesystem;
  // The process id and an address keep test programs that run side by side from overwriting each
  // other's files.
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(&cases));
  const fs::path in = fs::temp_directory_path() / ("polygon_cases_" + tag + ".json");
  const fs::path answers = fs::temp_directory_path() / ("polygon_answers_" + tag + ".txt");
  {
    // The enclosing block closes the stream, and so flushes the file, before the script is
    // started.
    std::ofstream out(in);
    out << '[';
    for (size_t c = 0; c < cases.size(); ++c) {
      const OracleCase& k = cases[c];
      out << (c ? "," : "") << "{\"regions\":[";
      for (size_t r = 0; r < k.regions.size(); ++r) {
        out << (r ? "," : "") << '[';
        for (size_t i = 0; i < k.regions[r].size(); ++i) {
          if (i) out << ',';
          writeRing(out, k.regions[r][i]);
        }
        out << ']';
      }
      out << "],\"triangles\":[";
      for (size_t t = 0; t < k.triangles.size(); ++t) {
        out << (t ? "," : "");
        writeRing(out, OracleRing(k.triangles[t].begin(), k.triangles[t].end()));
      }
      out << "],\"points\":";
      writeRing(out, k.points);
      out << '}';
    }
    out << "]\n";
  }
  const std::string script = std::string(SOLVANE_TEST_DATA_DIR) + "/scatter/polygon_oracle.py";
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + answers.string() + "' 2>&1";
  log.clear();
  // The command sends its error output into the same pipe, so a Python traceback ends up in the
  // log.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) log.append(buf, n);
    pclose(p);
  }
  std::vector<OracleAnswer> out;
  std::ifstream read(answers);
  for (const OracleCase& k : cases) {
    OracleAnswer a;
    // A missing or unreadable number ends the loop early. The list is then too short and is
    // emptied below.
    if (!(read >> a.regionArea >> a.symmetricDifference >> a.triangleUnionArea >> a.triangleAreaSum)) break;
    for (size_t i = 0; i < k.points.size(); ++i) {
      std::string flags;
      read >> flags;
      a.contains.push_back(flags);
    }
    out.push_back(a);
  }
  // The input file stays behind after a failure, so that the script can be run on it by hand.
  if (out.size() == cases.size()) fs::remove(in);
  fs::remove(answers);
  if (out.size() != cases.size()) out.clear();
  return out;
}

}  // namespace Ostrel::Scatter::TestSupport
