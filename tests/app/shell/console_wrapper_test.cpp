// Telling the console wrapper by its parent's executable name.
#include "app/shell/console_wrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

// Runs copies of /bin/sleep under chosen paths, so that each child is a live process whose
// executable has the name under test. The name may stand anywhere in the file name, but a hyphen
// for the underscore or a match in the folder alone does not count.
TEST(ConsoleWrapperDetection, ExecutableNameContainingTheWrapperNameCounts) {
  testsupport::TempFolder folder;
  struct Case {
    std::string path;
    bool wrapper;
  };
  // copy_file does not create missing folders.
  std::filesystem::create_directory(folder / "solvane_console");
  const Case cases[] = {
      {folder / "my_solvane_console_v2", true},
      {folder / "solvane_console/sleep", false},  // only the folder has the name
      {folder / "solvane-console", false},
  };
  for (const Case& c : cases) {
    std::filesystem::copy_file("/bin/sleep", c.path);
    testsupport::ChildProcess::Options sleeping;
    // Long enough to be still running when it is examined.
    sleeping.args = {"30"};
    testsupport::ChildProcess child(c.path, sleeping);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(isConsoleWrapperProcess(child.pid()), c.wrapper) << c.path;
  }
}

TEST(ConsoleWrapperDetection, ParentThatCannotBeReadIsNoWrapper) {
  testsupport::ChildProcess child("/bin/true", testsupport::ChildProcess::Options());
  ASSERT_TRUE(child.started());
  const pid_t gone = child.pid();
  // Waiting reaps the child, so its number, kept from before, no longer names a process.
  ASSERT_EQ(child.wait(10), 0);
  EXPECT_FALSE(isConsoleWrapperProcess(gone));
  EXPECT_FALSE(isConsoleWrapperProcess(0));
}

}  // namespace
