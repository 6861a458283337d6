// Headless jobs of the sample room under address-space limits (prlimit
// --as): a small job renders under each, a size that does not fit is refused
// before rendering with both figures and a size that then renders, and no
// run crashes.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/console_job.h"
#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"

namespace job_memory_limits_test {

using testsupport::readWholeFile;

const std::string kRoom = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
constexpr double kJobSeconds = 600;  // generous: large renders on a loaded machine

class JobMemoryLimits : public ::testing::TestWithParam<int> {
 protected:
  // A headless job of the room at `width` x `height` under the limit of
  // `mebibytes`; its exit code, its console in `out`.
  int job(int width, int height, const std::string& name, std::string& out) {
    const std::string png = T / (name + ".png");
    const int code = apptest::runConsoleJob(
        T,
        {"--as=" + std::to_string(uint64_t(GetParam()) << 20), std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console",
         "-s", kRoom, "-o", png, "-ow", std::to_string(width), "-oh", std::to_string(height), "-samples", "1",
         "-headless"},
        name, kJobSeconds, "/usr/bin/prlimit");
    out = readWholeFile(T / (name + ".out"));
    return code;
  }
  QSize written(const std::string& name) const {
    return QImage(QString::fromStdString(T / (name + ".png"))).size();
  }

  testsupport::TempFolder T;
};

TEST_P(JobMemoryLimits, ASmallJobRendersAndOneTooLargeIsRefusedWithASizeThatRenders) {
  const struct {
    int width, height;
    bool mustFit;     // under every limit tried
    int refusedBelow;  // refused under limits below this many MiB (0: none)
  } sizes[] = {{320, 180, true, 0}, {1920, 1080, false, 0}, {3840, 2160, false, 2049}};
  for (const auto& s : sizes) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
    SCOPED_TRACE(name);
    std::string out;
    const int code = job(s.width, s.height, name, out);
    ASSERT_TRUE(code == 0 || code == 1) << code << "\n" << out;
    EXPECT_EQ(out.find("crashed"), std::string::npos) << out;
    if (s.mustFit) EXPECT_EQ(code, 0) << out;
    if (GetParam() < s.refusedBelow) EXPECT_EQ(code, 1) << out;
    if (code == 0) {
      EXPECT_EQ(written(name), QSize(s.width, s.height));
      continue;
    }
    // Refused before anything rendered: both figures, and a size of the
    // same shape that renders under the same limit.
    EXPECT_FALSE(std::filesystem::exists(T / (name + ".png")));
    EXPECT_EQ(out.find("% done"), std::string::npos) << out;
    static const std::regex refusal(
        R"(ERROR: The render job at (\d+)x(\d+) needs about (\d+\.\d\d) GiB of [a-z -]+, but [^;]+ gives (\d+\.\d\d) GiB; (\d+)x(\d+) would fit)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, refusal)) << out;
    EXPECT_EQ(std::stoi(m[1]), s.width);
    EXPECT_EQ(std::stoi(m[2]), s.height);
    EXPECT_GT(std::stod(m[3]), std::stod(m[4]));
    const int width = std::stoi(m[5]), height = std::stoi(m[6]);
    EXPECT_LT(width, s.width);
    EXPECT_NEAR(double(width) / height, double(s.width) / s.height, 0.01);
    const std::string suggested = name + "-suggested";
    EXPECT_EQ(job(width, height, suggested, out), 0) << out;
    EXPECT_EQ(written(suggested), QSize(width, height));
  }
}

// 1.5, 2, 4 and 8 GiB, one test entry each.
INSTANTIATE_TEST_SUITE_P(AddressSpace, JobMemoryLimits, ::testing::Values(1536, 2048, 4096, 8192),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "MiB";
                         });

}  // namespace job_memory_limits_test
