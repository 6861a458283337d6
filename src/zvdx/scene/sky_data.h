#pragma once
// The published tables of the sun and sky models, read at run time from the
// sky data folder ("data/sky" beside the executable; docs/sky-data.md). A
// file that is missing, too large or whose values do not match its layout
// is not available: its first use in the process logs one warning and the
// models run without it.
#include <string>
#include <string_view>

namespace zvdx {

// The Hosek-Wilkie XYZ dataset: per channel X, Y, Z,
// [albedo 0, 1][turbidity 1..10][6 control points][9 coefficients] and
// [albedo][turbidity][control point] radiances.
struct HosekDataset {
  static constexpr int kCoefficientCount = 2 * 10 * 6 * 9;
  static constexpr int kRadianceCount = 2 * 10 * 6;
  float coefficients[3][kCoefficientCount];
  float radiances[3][kRadianceCount];
};

// The extraterrestrial solar irradiance by wavenumber: 100 to 49,960 cm^-1 in
// steps of 20, in W m^-2 (cm^-1)^-1.
struct SolarWavenumberTable {
  static constexpr int kCount = 2494;
  static constexpr float kFirstWavenumber = 100.0f;
  static constexpr float kStep = 20.0f;
  float values[kCount];
};

// The PRG model's solar table, 310 to 830 nm every 1 nm.
struct PrgSolarTable {
  static constexpr int kCount = 521;
  static constexpr int kFirstWavelength = 310;
  float values[kCount];
};

inline constexpr char kHosekDataFile[] = "hosek-wilkie-xyz.txt";
inline constexpr char kSolarWavenumberFile[] = "solar-irradiance-modtran3-20cm.txt";
inline constexpr char kPrgSolarFile[] = "prague-solar-radiance-1nm.txt";
// Larger files are not read at all.
inline constexpr size_t kSkyDataFileLimit = 1 << 20;

// The readers of the three text layouts: true when `text` holds exactly the
// layout (comment lines start with '#'); `out` is filled only then.
bool parseHosekDataset(std::string_view text, HosekDataset& out);
bool parseSolarWavenumberTable(std::string_view text, SolarWavenumberTable& out);
bool parsePrgSolarTable(std::string_view text, PrgSolarTable& out);

// Text in the layouts above (the round trip of the readers).
std::string writeHosekDataset(const HosekDataset& data);
std::string writeSolarWavenumberTable(const SolarWavenumberTable& data);
std::string writePrgSolarTable(const PrgSolarTable& data);

// The process's tables, each loaded on its first use; null when not available.
const HosekDataset* hosekDataset();
const SolarWavenumberTable* solarWavenumberTable();
const PrgSolarTable* prgSolarTable();
// The PRG clear-sky dataset (radiance and transmittance tables) is not
// shipped: always false, with one warning on the first call.
bool prgDatasetAvailable();

// The folder the tables are read from, ending with '/'.
std::string skyDataFolder();
// Points the loader at another folder and forgets what was loaded and warned
// about; an empty folder restores the default.
void setSkyDataFolder(const std::string& folder);

}  // namespace zvdx
