#include "zvdx/scene/sky_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

std::string skyDataText(const char* file) {
  std::ifstream in(skyDataFolder() + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SkyData_Readers, TheShippedFilesReadAndRoundTrip) {
  auto hosek = std::make_unique<HosekDataset>();
  ASSERT_TRUE(parseHosekDataset(skyDataText(kHosekDataFile), *hosek));
  EXPECT_FLOAT_EQ(hosek->coefficients[0][0], -1.117001f);  // the file's first value
  auto again = std::make_unique<HosekDataset>();
  ASSERT_TRUE(parseHosekDataset(writeHosekDataset(*hosek), *again));
  EXPECT_EQ(std::memcmp(hosek.get(), again.get(), sizeof(HosekDataset)), 0);

  auto solar = std::make_unique<SolarWavenumberTable>();
  ASSERT_TRUE(parseSolarWavenumberTable(skyDataText(kSolarWavenumberFile), *solar));
  EXPECT_FLOAT_EQ(solar->values[0], 2.616e-05f);
  EXPECT_FLOAT_EQ(solar->values[SolarWavenumberTable::kCount - 1], 3.330126e-05f);
  auto solarAgain = std::make_unique<SolarWavenumberTable>();
  ASSERT_TRUE(parseSolarWavenumberTable(writeSolarWavenumberTable(*solar), *solarAgain));
  EXPECT_EQ(std::memcmp(solar.get(), solarAgain.get(), sizeof(SolarWavenumberTable)), 0);

  PrgSolarTable prg, prgAgain;
  ASSERT_TRUE(parsePrgSolarTable(skyDataText(kPrgSolarFile), prg));
  ASSERT_TRUE(parsePrgSolarTable(writePrgSolarTable(prg), prgAgain));
  EXPECT_EQ(std::memcmp(&prg, &prgAgain, sizeof prg), 0);
}

// Each table's layout is exact: a value more or less, a broken number, a
// wrong grid or a missing section is refused.
TEST(SkyData_Readers, TextsThatDoNotMatchTheLayoutAreRefused) {
  PrgSolarTable prg;
  ASSERT_TRUE(parsePrgSolarTable(skyDataText(kPrgSolarFile), prg));
  const std::string prgText = writePrgSolarTable(prg);
  auto solar = std::make_unique<SolarWavenumberTable>();
  ASSERT_TRUE(parseSolarWavenumberTable(skyDataText(kSolarWavenumberFile), *solar));
  const std::string solarText = writeSolarWavenumberTable(*solar);
  auto hosek = std::make_unique<HosekDataset>();
  ASSERT_TRUE(parseHosekDataset(skyDataText(kHosekDataFile), *hosek));
  const std::string hosekText = writeHosekDataset(*hosek);

  const std::string withoutLastLine = prgText.substr(0, prgText.rfind('\n', prgText.size() - 2) + 1);
  for (const std::string& text : {withoutLastLine, prgText + "1.0\n", std::string("x\n") + prgText,
                                  "1 2\n" + withoutLastLine, prgText.substr(0, prgText.size() / 2), std::string()})
    EXPECT_FALSE(parsePrgSolarTable(text, prg));

  std::string shiftedGrid = solarText;
  shiftedGrid.replace(shiftedGrid.find("\n120 "), 5, "\n140 ");
  std::string twoColumns = solarText;
  twoColumns.replace(twoColumns.find("\n100 0 "), 7, "\n100 ");
  for (const std::string& text : {shiftedGrid, twoColumns, solarText + "50000 0 1\n", solarText.substr(0, 5000)})
    EXPECT_FALSE(parseSolarWavenumberTable(text, *solar));

  std::string renamed = hosekText;
  renamed.replace(renamed.find("datasetXYZ3 "), 12, "datasetXYZ9 ");
  std::string miscounted = hosekText;
  miscounted.replace(miscounted.find("datasetXYZRad2 120"), 18, "datasetXYZRad2 121");
  const std::string lastSectionShort = hosekText.substr(0, hosekText.rfind('\n', hosekText.size() - 2) + 1);
  for (const std::string& text : {renamed, miscounted, lastSectionShort, hosekText + "1\n", "1\n" + hosekText,
                                  hosekText + hosekText})
    EXPECT_FALSE(parseHosekDataset(text, *hosek));
}

class SkyDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = logHandler;
    logHandler.callback = [](void* user, const char* text, int level, int) {
      if (level == kLogWarning) static_cast<SkyDataFiles*>(user)->warnings.emplace_back(text);
    };
    logHandler.userData = this;
  }
  void TearDown() override {
    setSkyDataFolder("");
    logHandler = m_saved;
  }
  std::vector<std::string> warnings;
  testsupport::TempFolder folder;

 private:
  LogHandler m_saved{};
};

TEST_F(SkyDataFiles, AMissingOrMisshapenFileIsNotAvailableAndWarnsOnce) {
  const std::filesystem::path dir(folder.path());
  {
    std::ofstream(dir / kHosekDataFile) << skyDataText(kHosekDataFile).substr(0, 20000);  // cut short
    std::ofstream big(dir / kPrgSolarFile);  // the layout, padded past the size limit with comment lines
    big << skyDataText(kPrgSolarFile);
    const std::string comment = "# " + std::string(1000, 'x') + "\n";
    for (size_t written = 0; written <= kSkyDataFileLimit; written += comment.size()) big << comment;
  }
  setSkyDataFolder(dir.string());
  EXPECT_EQ(hosekDataset(), nullptr);
  EXPECT_EQ(solarWavenumberTable(), nullptr);  // missing
  EXPECT_EQ(prgSolarTable(), nullptr);
  EXPECT_EQ(solarWavenumberTable(), nullptr);
  EXPECT_EQ(prgSolarTable(), nullptr);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[1].find(kSolarWavenumberFile), std::string::npos);

  setSkyDataFolder("");
  EXPECT_NE(hosekDataset(), nullptr);
  EXPECT_NE(solarWavenumberTable(), nullptr);
  EXPECT_NE(prgSolarTable(), nullptr);
  EXPECT_EQ(warnings.size(), 3u);
}

}  // namespace
}  // namespace zvdx
