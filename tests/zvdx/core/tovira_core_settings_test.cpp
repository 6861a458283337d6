// The defaults of the constant blocks after a settings reset, and what
// differs from the uploaded copies afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "zvdx/core/tovira_core_fixture.h"

namespace zvdx::testing {
namespace {

using SettingsTest = CoreTest;

// Reads a value by its byte offset, so the expected layout is checked independently of the member
// names. The copy avoids reading the block through a pointer of another type; the offset must
// leave four bytes inside the block.
template <class Block>
float floatAt(const Block& b, size_t offset) {
  float f;
  std::memcpy(&f, reinterpret_cast<const unsigned char*>(&b) + offset, 4);
  return f;
}
template <class Block>
int32_t intAt(const Block& b, size_t offset) {
  int32_t i;
  std::memcpy(&i, reinterpret_cast<const unsigned char*>(&b) + offset, 4);
  return i;
}
// Offsets of the 4-byte words where two blocks differ.
template <class Block>
std::vector<size_t> differingWords(const Block& a, const Block& b) {
  // Words are compared as bits, not as numbers, so 0.0 and -0.0 count as different. The step of 4
  // expects block sizes that are multiples of 4.
  std::vector<size_t> out;
  for (size_t o = 0; o < sizeof(Block); o += 4)
    if (std::memcmp(reinterpret_cast<const unsigned char*>(&a) + o,
                    reinterpret_cast<const unsigned char*>(&b) + o, 4) != 0)
      out.push_back(o);
  return out;
}
// Every word not listed is zero.
template <class Block>
void expectOnlyListed(const Block& b, const std::vector<size_t>& listed) {
  for (size_t o = 0; o < sizeof(Block); o += 4) {
    if (std::find(listed.begin(), listed.end(), o) != listed.end()) continue;
    EXPECT_EQ(intAt(b, o), 0) << "offset " << o;
  }
}

TEST_F(SettingsTest, ToviraCore_FullResetWritesTheDefaultBlocks) {
  // Dirty every block, then reset.
  std::memset(&core->renderConstants, 0x5A, sizeof core->renderConstants);
  // The fill leaves no word at zero, so a word the reset forgets to write fails either its listed
  // value or the zero check.
  std::memset(&core->frameConstants, 0x5A, sizeof core->frameConstants);
  std::memset(&core->aoConstants, 0x5A, sizeof core->aoConstants);
  std::memset(&core->debugConstants, 0x5A, sizeof core->debugConstants);
  std::memset(&core->rtxdiSettings, 0x5A, sizeof core->rtxdiSettings);
  std::memset(&core->uploadedRenderConstants, 0x5A, sizeof core->uploadedRenderConstants);
  core->gizmoViewSettings->currentTool = 3;
  core->postProcessSettings.bloom_intensity = 9.0f;
  // With true the uploaded copies are rewritten too, which the comparisons at the end of this test
  // depend on.
  core->resetSettings(true);

  const RenderConstants& rc = core->renderConstants;
  // Floats and integers have separate tables because the same four bytes must be read in the right
  // type: 1.0f and 1 have different bits.
  const struct {
    size_t offset;
    float value;
  } floats[] = {{12, 1.0f},    {28, 0.5f},    {32, 0.1f},  {112, 1.0f},  {116, 1.0f}, {124, 0.05f},
                {128, 0.9f},   {160, 0.8f},   {164, 0.9f}, {168, 1.0f},  {172, 1.0f}, {176, 1.0f},
                {236, 1.0f},   {264, 1.0f},   {304, 1.0f}, {308, 1.0f},  {332, 1.0f}, {348, 1.0f},
                {544, 0.001f}, {552, 200.0f}, {556, 1.0f}, {568, 0.04f}, {576, 1.0f}};
  const struct {
    size_t offset;
    int32_t value;
  } ints[] = {{36, 1},  {48, 1},   {52, 5},   {64, 1},   {68, 1},   {72, 1},   {76, 2},   {88, 4},
              {132, 1}, {140, 1},  {144, 2},  {180, 1},  {184, 1},  {188, -1}, {196, -1}, {248, -1},
              {268, 1}, {464, -1}, {472, -1}, {480, -1}, {488, -1}, {548, 1},  {572, 256}, {600, 1}};
  // Each offset that is checked by value is collected here, and the sweep afterwards demands zero
  // everywhere else. A new default other than zero therefore needs an entry in one of the tables.
  std::vector<size_t> listed;
  for (const auto& f : floats) {
    EXPECT_EQ(floatAt(rc, f.offset), f.value) << f.offset;
    listed.push_back(f.offset);
  }
  for (const auto& i : ints) {
    EXPECT_EQ(intAt(rc, i.offset), i.value) << i.offset;
    listed.push_back(i.offset);
  }
  expectOnlyListed(rc, listed);

  const FrameConstants& fc = core->frameConstants;
  for (size_t o : {8, 16, 20, 24, 28, 64}) EXPECT_EQ(floatAt(fc, o), 1.0f) << o;
  EXPECT_EQ(intAt(fc, 56), 1);
  expectOnlyListed(fc, {8, 16, 20, 24, 28, 64, 56});

  const AoConstants& ao = core->aoConstants;
  for (size_t o : {12, 16, 20, 24, 28}) EXPECT_EQ(floatAt(ao, o), 1.0f) << o;
  EXPECT_EQ(intAt(ao, 68), 1);
  expectOnlyListed(ao, {12, 16, 20, 24, 28, 68});

  const DebugConstants& dbg = core->debugConstants;
  EXPECT_EQ(intAt(dbg, 32), 10);
  EXPECT_EQ(intAt(dbg, 40), 1);
  EXPECT_EQ(intAt(dbg, 88), 1);
  EXPECT_EQ(intAt(dbg, 92), 128);
  EXPECT_EQ(floatAt(dbg, 76), 1.0f);
  EXPECT_EQ(floatAt(dbg, 84), 1.0f);
  expectOnlyListed(dbg, {32, 40, 88, 92, 76, 84});
  // The empty list means that the whole block has to be zero.
  expectOnlyListed(core->rtxdiSettings, {});

  const GizmoViewSettings& g = *core->gizmoViewSettings;
  EXPECT_EQ(g.currentTool, 0);
  EXPECT_EQ(g.reserved4, -1);
  // The flags are added up to test them together: as 0 or 1 values, a sum of 3 means all three are
  // on, and the sum of 0 on the next line means the others are off.
  EXPECT_EQ(g.selectionOutlining + g.selectionInnerContours + g.selectionShadowing, 3);
  EXPECT_EQ(g.selectionHighlighting + g.useLocalSpace + g.snapVertexEnabled, 0);
  EXPECT_EQ(g.selectionHighlightOpacity, 0.25f);
  EXPECT_EQ(g.selectionColor[1], 1.0f);
  // Compared with a freshly constructed object, so this check follows the struct's own default if
  // that changes.
  EXPECT_EQ(core->postProcessSettings.bloom_intensity, PostProcessSettings().bloom_intensity);

  // Only the render constants differ from their uploaded copies, in the
  // environment colour, so only they go up with the next frame.
  EXPECT_EQ(differingWords(core->renderConstants, core->uploadedRenderConstants),
            (std::vector<size_t>{160, 164}));
  EXPECT_TRUE(differingWords(core->frameConstants, core->uploadedFrameConstants).empty());
  EXPECT_TRUE(differingWords(core->aoConstants, core->uploadedAoConstants).empty());
  EXPECT_TRUE(differingWords(core->rtxdiSettings, core->uploadedRtxdiSettings).empty());
  // The uploaded copy holds 1.0 where the live block has 0.8, and this mismatch is what makes the
  // block count as changed.
  EXPECT_EQ(floatAt(core->uploadedRenderConstants, 160), 1.0f);
}

TEST_F(SettingsTest, ToviraCore_PartialResetLeavesUploadedCopiesAlone) {
  core->uploadedFrameConstants.exposure = 3.0f;
  // These are the values the reset gives the live block at offsets 160 and 164, so after it the
  // two render blocks must agree in each word.
  core->uploadedRenderConstants.envColor[0] = 0.8f;
  core->uploadedRenderConstants.envColor[1] = 0.9f;
  core->resetSettings(false);
  EXPECT_EQ(core->uploadedFrameConstants.exposure, 3.0f);
  EXPECT_TRUE(differingWords(core->renderConstants, core->uploadedRenderConstants).empty());
  // The single differing word is the exposure at offset 4: the reset sets it to 0 in the live
  // block, while the uploaded copy keeps the 3.0 written above.
  EXPECT_EQ(differingWords(core->frameConstants, core->uploadedFrameConstants), (std::vector<size_t>{4}));
}

TEST_F(SettingsTest, ToviraCore_NoPendingAsyncTasksAfterConstruction) {
  // Construction already loads an empty scene, and that load must not leave background work
  // behind.
  EXPECT_FALSE(core->hasPendingAsyncTasks());
}

}  // namespace
}  // namespace zvdx::testing
