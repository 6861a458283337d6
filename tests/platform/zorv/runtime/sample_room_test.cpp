// The shipped sample room, read through the catalogue library as the
// program reads it: no warning, and a round trip that keeps every value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime_fixture.h"
#include "support/sample_room.h"

namespace {

using namespace zorvtest;

// Renders a failed parse as "file:line: message" from what the parser keeps of its last error. It
// reads through s.scene, which must still be alive when the text is built.
std::string sampleRoomFault(const testsupport::ParsedScene& s) {
  const ZUtils::ZorvSceneParser* p = s.scene->getParser();
  return std::string(p->getLastErrorFile()) + ":" + std::to_string(p->getLastErrorLine()) + ": " +
         p->getLastErrorMessage();
}

TEST(SampleRoom, ParsesWithoutWarningAndRoundTripsBitForBit) {
  testsupport::CatalogueManager catalogue;
  ASSERT_TRUE(catalogue.loaded);
  testsupport::ParsedScene first(catalogue, testsupport::sampleRoomPath());
  ASSERT_TRUE(first.error.isEmpty()) << sampleRoomFault(first);
  // Adds a failure without stopping the test, so one run names each warning the room gives.
  for (const auto& w : first.scene->getParser()->getWarnings())
    ADD_FAILURE() << "warning " << w.file << ":" << w.line << ": " << w.message;
  EXPECT_GE(first.scene->getPluginCount(), 20);

  testsupport::TempFolder folder;
  ASSERT_TRUE(exportManager(first.local, folder / "once.zvscene"));
  testsupport::ParsedScene second(catalogue, folder / "once.zvscene");
  ASSERT_TRUE(second.error.isEmpty()) << sampleRoomFault(second);
  EXPECT_TRUE(second.scene->getParser()->getWarnings().empty());

  const auto a = pluginsOf(*first.scene);
  const auto b = pluginsOf(*second.scene);
  // Fatal on purpose: the loop below indexes b by the size of a.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // EXPECT_STREQ takes two null names as equal, so a nameless pair has to be ruled out first.
    ASSERT_NE(a[i]->getName(), nullptr);
    EXPECT_STREQ(a[i]->getName(), b[i]->getName());
    const std::string da = dumpPlugin(a[i]), db = dumpPlugin(b[i]);
    // The sizes are compared first, so memcmp cannot run past the shorter dump. Comparing bytes
    // tells 0.0 from -0.0, which a numeric comparison would not.
    EXPECT_TRUE(da.size() == db.size() && std::memcmp(da.data(), db.data(), da.size()) == 0) << a[i]->getName();
  }
  // Exporting what was read back must give the same text, so one export already reaches the stable
  // form.
  ASSERT_TRUE(exportManager(second.local, folder / "twice.zvscene"));
  EXPECT_EQ(readText(folder / "twice.zvscene"), readText(folder / "once.zvscene"));
}

}  // namespace
