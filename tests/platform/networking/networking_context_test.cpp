/*
 * Checks that the networking context starts on an existing data folder and refuses a missing one
 * or a plain file. The result of deinitialize shows whether there was a running context to end.
 */
#include "platform/networking/networking_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

TEST(NetworkingContext, NeedsItsDataFolderAndNamesItWhenMissing) {
  testsupport::TempFolder folder;
  std::filesystem::create_directory(folder / "networking");
  {
    NetworkingContextInitializerRAII context;
    ZUtils::CharString error;
    EXPECT_TRUE(context.initializeDefault((folder / "networking").c_str(), error));
    EXPECT_TRUE(error.ptr() == nullptr);
    EXPECT_TRUE(context.deinitialize());
    // A second call finds nothing left to end and says so.
    EXPECT_FALSE(context.deinitialize());
  }
  // The second path goes through an existing folder, and the message must quote it as given, with
  // its ".." unresolved.
  for (const std::string& missing : {folder / "absent", folder.path() + "/networking/../none"}) {
    NetworkingContextInitializerRAII context;
    ZUtils::CharString error;
    EXPECT_FALSE(context.initializeDefault(missing.c_str(), error));
    EXPECT_EQ(std::string(error.ptr()),
              "Failed to initialize networking: data folder \"" + missing + "\" not found.");
    EXPECT_FALSE(context.deinitialize());
  }
  // A plain file is no folder.
  NetworkingContextInitializerRAII context;
  ZUtils::CharString error;
  // Removes the folder, which must be empty for this call, to free its name for the plain file.
  std::filesystem::remove(folder / "networking");
  { std::ofstream(folder / "networking") << "x"; }
  EXPECT_FALSE(context.initializeDefault((folder / "networking").c_str(), error));
}

}  // namespace
