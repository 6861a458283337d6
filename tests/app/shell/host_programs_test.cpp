// Programs among the running processes by name, asked from many threads at
// once. Also built on its own with ThreadSanitizer.
#include "app/network/host_programs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/renamed_program.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kNames[] = {"3dsmax.exe", "sketchup.exe", "cinema 4d.exe", "maya.exe",
                                  "rhino.exe",  "revit.exe",    "houdinifx.exe"};

bool anyNamedRuns() { return isAnyProcessRunning(kNames, true); }

// Every handler of eight, five times each, sees the same answer.
void expectEightHandlersSay(bool running) {
  std::atomic<int> agreeing{0};
  std::vector<std::thread> handlers;
  for (int t = 0; t < 8; ++t)
    handlers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) agreeing += anyNamedRuns() == running;
    });
  for (std::thread& t : handlers) t.join();
  EXPECT_EQ(agreeing.load(), 40);
}

TEST(HostPrograms, EachListedNameCountsInAnyCaseAndOthersDoNot) {
  const testsupport::RenamedProgramLock lock;
  testsupport::TempFolder folder;
  ASSERT_FALSE(anyNamedRuns());
  const struct {
    const char* name;
    bool host;
  } cases[] = {
      {"3DSMAX.EXE", true}, {"SketchUp.exe", true}, {"Cinema 4D.exe", true}, {"Maya.EXE", true},
      {"rhino.exe", true},  {"Revit.exe", true},    {"HoudiniFX.exe", true}, {"maya", false},
      {"Mayan.exe", false}, {"houdini.exe", false}, {"cinema4d.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const testsupport::RenamedProgram program(folder / c.name);
      expectEightHandlersSay(c.host);
    }
    EXPECT_FALSE(anyNamedRuns());
  }
}

}  // namespace
