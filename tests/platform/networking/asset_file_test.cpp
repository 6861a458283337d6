// Files arriving as attachments: a transfer the program's end cut off leaves
// its temporary, which the next arrival into that folder removes, whatever
// kind of file it was to become.
#include "platform/networking/asset_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "utils/core/atomic_file_save.h"

namespace {

using namespace Morva::Networking;

TEST(AssetFileArrival, TheFirstArrivalIntoAFolderRemovesTheTemporariesOfEndedProcesses) {
  testsupport::TempFolder folder;
  // A child that ends at once supplies a process id that certainly belonged to a process and no
  // longer does. It leaves by _exit so that it runs none of the test program's exit handlers.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still occupies its process id and could pass for a
  // living one.
  waitpid(child, nullptr, 0);
  // The parent outlives this test in the normal run, so its id stands for a process still writing.
  const std::string dead = std::to_string(child), alive = std::to_string(getppid());
  const std::string prefix = folder.path() + "/" + ZUtils::kSaveTemporaryPrefix;
  // The fourth name carries the dead id but not the save prefix, so it must stay.
  const struct {
    std::string name;
    bool stays;
  } cases[] = {{prefix + dead + ".0.model.fbx.tmp", false},
               {prefix + dead + ".1.wood.png.tmp", false},
               {prefix + alive + ".0.other.fbx.tmp", true},
               {folder.path() + "/.notes.txt." + dead + ".2.tmp", true},
               {folder.path() + "/model.fbx", true}};
  for (const auto& c : cases) std::ofstream(c.name) << "left";

  AssetFilePool pool;
  Morva::Err error;
  AssetFile* file = pool.newAssetFile(error, folder.path(), "arriving.obj");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->writeNew(error, AssetFile::kArrivalTime, {4, 0}, AssetFile::kReplaceExisting));
  ASSERT_TRUE(file->write(error, "abcd", 4));
  ASSERT_TRUE(file->commit(error));
  file->addRefCount(-1);
  // Checked only after the commit, when the arrival is complete.
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.name), c.stays) << c.name;
  EXPECT_EQ(std::filesystem::file_size(folder.path() + "/arriving.obj"), 4u);
}

}  // namespace
