// The default bindings, how Qt reads them, the navigation presets and the
// key texts in the actions' tool tips.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>

#include <cstdint>
#include <string>

#include "app/props/app_props.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"

namespace apptest {
namespace {

using ShortcutTest = StartedAppTest;

// Entries 1, 7 to 15 and 17 to 56, in table order.
constexpr int32_t kShortcutDefaults[50] = {
    0xC000001, 0x60,      0x4000060, 0x9000004, 0x8000060, 0x59,      0x20,      0x1000008, 0x56,
    0x2000056, 0x43,      0x4000044, 0x4C,      0x5000013, 0x6000052, 0x5000003, 0x51,      0x2000051,
    0x57,      0x45,      0x52,      0x53,      0x54,      0x400005A, 0x600005A, 0x800005A, 0xA00005A,
    0x55,      0x4000043, 0x4000052, 0xC000054, 0x57,      0x53,      0x41,      0x44,      0x45,
    0x51,      0x2000000, 0x4000000, 0x1000013, 0x1000015, 0x1000012, 0x1000014, 0x58,      0x400004B,
    0x600004B, 0x1000010, 0x1000017, 0x1000016, 0x47};

// The table starts out filled with -7, a value none of the expected defaults has, so an entry that
// fillDefaultShortcuts() leaves alone can be told from one it writes. Entries 2 to 6 and 16 must
// still hold -7 afterwards, because applyShortcutPreset() fills them.
TEST(ShortcutTableTest, Shortcuts_DefaultsAreTheTableInOrderAndQtNamesThem) {
  ShortcutTable table;
  table.fill(-7);
  fillDefaultShortcuts(table);
  // k walks the compact array while id walks the table, and it moves only on entries that have a
  // fixed default. Id 1 reads index 0, id 7 index 1, id 15 index 9, id 17 index 10 and id 56 index
  // 49.
  int k = 0;
  for (int id = 1; id <= 56; ++id) {
    if (id >= 2 && id <= 6) {
      EXPECT_EQ(table[size_t(id)], -7) << id;  // the preset's
    } else if (id == 16) {
      EXPECT_EQ(table[16], -7);
    } else {
      EXPECT_EQ(table[size_t(id)], kShortcutDefaults[k++]) << "entry " << id;
    }
  }
  EXPECT_EQ(k, 50);
  // Values are Qt key codes with the modifiers added in: 0x400005A is Ctrl (0x4000000) plus Z
  // (0x5A), and 0xC000054 is Ctrl plus Alt (0x8000000) plus T (0x54).
  EXPECT_EQ(QKeySequence(table[30]).toString().toStdString(), "Ctrl+Z");
  EXPECT_EQ(QKeySequence(table[37]).toString().toStdString(), "Ctrl+Alt+T");
  EXPECT_EQ(QKeySequence(table[9]).toString().toStdString(), "Alt+Return");

  // Every command id is stored under one key, ids 0 and 2 to 6 never.
  bool seen[57] = {};
  for (const ShortcutSetting& s : kShortcutSettings) {
    // These bounds are assertions because the id indexes seen, whose last element is 56. An id
    // outside them has to end the test before the write below.
    ASSERT_GE(s.id, 1);
    ASSERT_LE(s.id, 56);
    EXPECT_FALSE(seen[s.id]) << s.key;
    seen[s.id] = true;
  }
  for (int id = 2; id <= 6; ++id) EXPECT_FALSE(seen[id]);
}

TEST(ShortcutTableTest, Shortcuts_PresetsWriteTheMouseBindingsAndKeepAUsersFrameKey) {
  // The braces matter: entry 16 must be 0, which counts as unset, since fillDefaultShortcuts()
  // does not write it and a preset replaces only certain values there.
  ShortcutTable table{};
  fillDefaultShortcuts(table);
  applyShortcutPreset(table, 0);
  EXPECT_EQ(table[2], 0x8000002);
  EXPECT_EQ(table[3], 4);
  EXPECT_EQ(table[5], 0xC000004);
  EXPECT_EQ(table[16], 0x5A);  // unset became Z
  // The presets are applied one after another to the same table, so each must also overwrite what
  // the one before left. Entry 2 goes from 0x8000002 to 0, and entry 16 from 0 to Z, to F and back
  // to Z.
  applyShortcutPreset(table, 1);
  EXPECT_EQ(table[2], 0);
  EXPECT_EQ(table[4], 0x8000001);
  EXPECT_EQ(table[16], 0x46);  // Z became F
  applyShortcutPreset(table, 2);
  EXPECT_EQ(table[5], -1);
  EXPECT_EQ(table[16], 0x5A);

  // H is neither 0, Z nor F, so it is taken as a user's choice and kept.
  table[16] = 0x48;  // H, the user's own
  applyShortcutPreset(table, 1);
  EXPECT_EQ(table[16], 0x48);
  // Comparing against a full copy shows that an unknown preset number changes nothing at all,
  // mouse bindings included.
  const ShortcutTable before = table;
  for (int preset : {3, -1, 100}) {
    applyShortcutPreset(table, preset);
    EXPECT_EQ(table, before) << preset;
  }
}

// Uses make() and createMainWindow() without init(), so no start-up runs. The loop begins at 7
// because entries 1 to 6 are mouse bindings.
TEST_F(ShortcutTest, Shortcuts_TheMainWindowsActionsCarryTheirKeysAndThePresetFollowsTheProperty) {
  TestApp& a = make();
  ASSERT_TRUE(a.createMainWindow());
  TestMainWindow* w = testWindow(a.mainWindow());
  for (int id = 7; id <= 56; ++id) {
    QAction* action = w->action(id);
    ASSERT_NE(action, nullptr) << id;
    // NativeText is the platform's own spelling of the key, which the tool tip shows; toString()
    // without it gives the portable form.
    const QString key = QKeySequence(a.defaultShortcuts[size_t(id)]).toString(QKeySequence::NativeText);
    EXPECT_EQ(action->shortcut(), QKeySequence(a.defaultShortcuts[size_t(id)])) << id;
    EXPECT_TRUE(action->toolTip().endsWith(QStringLiteral(" [") + key + QStringLiteral("]")))
        << id << ": " << action->toolTip().toStdString();
  }
  EXPECT_EQ(a.currentShortcuts, a.defaultShortcuts);

  // A new key replaces the bracketed suffix instead of adding one.
  w->applyShortcutToAction(30, 0x4000059);
  // The whole text is compared, since a check of the ending alone would also pass for "Undo
  // [Ctrl+Z] [Ctrl+Y]".
  EXPECT_EQ(w->action(30)->toolTip().toStdString(), "Undo [Ctrl+Y]");

  EXPECT_EQ(a.currentShortcuts[16], 0x5A);
  a.appProps()->setNavigationPreset(1);
  // The handler is called directly here after the property is set; the last test, which has gone
  // through start(), sets only the property.
  a.onNavigationPresetChanged(1);
  EXPECT_EQ(a.currentShortcuts[16], 0x46);
  EXPECT_EQ(a.currentShortcuts[3], 0x8000004);
  EXPECT_TRUE(w->action(16)->toolTip().endsWith(QStringLiteral(" [F]")));

  // A preset chosen during first-person navigation is written at once.
  a.onFirstPerson(true);
  a.appProps()->setNavigationPreset(0);
  // Entry 16 still holds F from preset 1, so finding Z after this call proves that preset 0 was
  // written while first-person mode was on.
  a.updateShortcuts();
  EXPECT_EQ(a.currentShortcuts[16], 0x5A);
}


TEST(ShortcutTableTest, Shortcuts_EveryEntryHasTheDialogsLabel) {
  struct Row {
    int id;
    const char* label;
  };
  const Row rows[] = {
      {1, "[M] Change Focus Distance"},
      {2, "[M] Change FOV"},
      {3, "[M] Dolly Camera Sideways"},
      {4, "[M] Orbit Camera"},
      {5, "[M] Fine/Smooth Camera Zoom"},
      {6, "[M] Roll Camera"},
      {7, "Toggle First Person Mode"},
      {8, "Toggle Interface"},
      {9, "Toggle Fullscreen Mode"},
      {10, "Toggle Fullscreen Mode and Interface"},
      {11, "Flip Up Axis Z/Y"},
      {12, "Play/Pause Animation"},
      {13, "Pause Rendering"},
      {14, "Make Selection Invisible"},
      {15, "Make Selection Visible"},
      {16, "Frame Selected/Scene"},
      {17, "Toggle Camera Collision"},
      {18, "Clone Selection"},
      {19, "New Light"},
      {20, "Select Parent"},
      {21, "Toggle Camera Recording"},
      {22, "Toggle Video Recording"},
      {23, "Select"},
      {24, "Group Select"},
      {25, "Translate"},
      {26, "Rotate"},
      {27, "Scale"},
      {28, "Snap"},
      {29, "Pick Focus"},
      {30, "Undo"},
      {31, "Redo"},
      {32, "Undo Camera"},
      {33, "Redo Camera"},
      {34, "Update animated objects"},
      {35, "Copy Viewport to Clipboard"},
      {36, "High Quality Render Setup"},
      {37, "Always On Top"},
      {38, "[RMB] Camera Move Forward"},
      {39, "[RMB] Camera Move Backward"},
      {40, "[RMB] Camera Move Left"},
      {41, "[RMB] Camera Move Right"},
      {42, "[RMB] Camera Move Up"},
      {43, "[RMB] Camera Move Down"},
      {44, "[RMB] Camera Move Faster"},
      {45, "[RMB] Camera Ignore Collisions"},
      {46, "[RMB] Camera Pan Up"},
      {47, "[RMB] Camera Pan Down"},
      {48, "[RMB] Camera Pan Left"},
      {49, "[RMB] Camera Pan Right"},
      {50, "Level the Camera"},
      {51, "Save New Camera"},
      {52, "Overwrite Camera"},
      {53, "Switch to Home Camera"},
      {54, "Switch to Next Camera"},
      {55, "Switch to Previous Camera"},
      {56, "Toggle light gizmos"},
  };
  for (const Row& r : rows) {
    ASSERT_NE(shortcutLabel(r.id), nullptr) << r.id;
    EXPECT_STREQ(shortcutLabel(r.id), r.label) << r.id;
  }
  // Valid ids run from 1 to 56. Both neighbours and a negative id give a null pointer, which a
  // caller has to check before using the label.
  EXPECT_EQ(shortcutLabel(0), nullptr);
  EXPECT_EQ(shortcutLabel(57), nullptr);
  EXPECT_EQ(shortcutLabel(-1), nullptr);
}

TEST_F(ShortcutTest, Shortcuts_AUserFrameKeySurvivesAPresetChangeWhileTheDefaultFollowsIt) {
  // A failed assertion inside start() leaves only that function, so the wrapper is needed to stop
  // the test before it uses an application that did not start.
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraApp& a = *app;
  a.appProps()->setNavigationPreset(1);
  ASSERT_EQ(a.defaultShortcuts[16], 0x46);
  // This writes the table only and leaves the action's shortcut alone. The final check on action
  // 16 therefore shows that the preset change also hands the current keys to the actions.
  a.currentShortcuts[16] = 0x48;  // H, as the shortcut dialog sets it
  a.currentShortcuts[30] = 0x4000059;
  a.appProps()->setNavigationPreset(0);
  EXPECT_EQ(a.currentShortcuts[16], 0x48);
  // Default and current tables part here: the default entry moves from F to Z while the current
  // one keeps H.
  EXPECT_EQ(a.defaultShortcuts[16], 0x5A) << "the default F becomes Z";
  EXPECT_EQ(a.currentShortcuts[30], 0x4000059) << "other user bindings stay too";
  EXPECT_EQ(a.currentShortcuts[4], 0x8000004) << "the mouse bindings follow the preset";
  EXPECT_EQ(testWindow(a.mainWindow())->action(16)->shortcut(), QKeySequence(0x48));
}

}  // namespace
}  // namespace apptest
