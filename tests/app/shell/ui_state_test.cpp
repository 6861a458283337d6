// The main window's groups of "solvane.ini": its position across a save and
// a restore, positions off every screen, the asset-library dock keys, the
// recent lists and stored shortcuts.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>

#include <fstream>
#include <string>
#include <vector>

#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/recent_files_list.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"
#include "support/log_capture.h"

namespace apptest {
namespace {

// Each test plays one or more runs of the program against the same preferences file: write the
// file, make a window, load, check, save. Resetting the app ends a run and makes the window
// pointer invalid.
class UiStateTest : public StartedAppTest {
 protected:
  // An application with its main window, not started.
  TestMainWindow* window() {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
    // settings are not read here, so a test can act before it calls loadUiSettings().
    TestApp& a = make();
    EXPECT_TRUE(a.createMainWindow());
    return testWindow(a.mainWindow());
  }
  void writeUiIni(const std::string& text) {
    // An output stream creates no folders, and without this the write would fail silently on a
    // fresh folder. The stream replaces the whole file, so no key of an earlier call is left.
    QDir().mkpath(QFileInfo(preferencesFilePath()).absolutePath());
    std::ofstream(preferencesFilePath().toStdString(), std::ios::binary) << text;
  }
  QVariant stored(const char* key) {
    // Opens the file anew for each key, to see what was saved and not what the window holds. A
    // missing key gives an invalid QVariant, which some tests check for.
    return QSettings(preferencesFilePath(), QSettings::IniFormat).value(QString::fromLatin1(key));
  }
  // One byte is enough, since the recent lists tested here need a file that exists and not one
  // with proper content.
  std::string touch(const std::string& name) {
    const std::string path = (folder / name);
    std::ofstream(path) << "x";
    return path;
  }
};

TEST_F(UiStateTest, UiState_APositionIsStoredLessTheOffsetAndRestoredWhereItWas) {
  TestMainWindow* w = window();
  w->loadUiSettings();
  w->move(100, 100);
  // The window system may place a window elsewhere than asked, and everything below rests on this
  // exact position, so the test stops here if it differs.
  ASSERT_EQ(w->pos(), QPoint(100, 100));
  // The inside's position is stored: it is what the window is put back to
  // before its frame is known.
  const QPoint inside = w->geometry().topLeft();
  w->saveUiSettings();
  // Saving takes (1, 31) off and loading adds it again. For a window without a frame the inside
  // starts at (100, 100), so (99, 69) is stored and (100, 100) comes back.
  EXPECT_EQ(stored("WindowState/Pos").toPoint(), inside - QPoint(1, 31));
  app.reset();

  // Several rounds, because an offset applied on one side only would move the window a little
  // further in every run.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TestMainWindow* again = window();
    again->loadUiSettings();
    EXPECT_EQ(again->pos(), QPoint(100, 100));
    app.reset();  // saves again: no creep from run to run
    EXPECT_EQ(stored("WindowState/Pos").toPoint(), inside - QPoint(1, 31));
  }
}

TEST_F(UiStateTest, UiState_APositionOnNoScreenMovesToTheScreensCorner) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    // A stored position is replaced only if the window would lie on no screen at all, and then by
    // the screen's corner itself, without the (1, 31). Any overlap keeps the position, with the
    // offset added.
    const char* what;
    QPoint storedPos;
    QPoint expected;
  };
  // Half of the width, 620, lies left of the screen in the second case, so the other half is still
  // visible. There the stored y of 40 becomes 71.
  const int width = 1240;
  const Case cases[] = {
      {"far off", QPoint(screen.right() + 5000, screen.bottom() + 5000), screen.topLeft()},
      {"left of the screen, its right part on it", QPoint(screen.left() - width / 2, screen.top() + 40),
       QPoint(screen.left() - width / 2 + 1, screen.top() + 71)},
      {"on the screen", QPoint(screen.left() + 9, screen.top()),
       QPoint(screen.left() + 10, screen.top() + 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeUiIni("[WindowState]\nSize=@Size(" + std::to_string(width) + " 680)\nPos=@Point(" +
               std::to_string(c.storedPos.x()) + " " + std::to_string(c.storedPos.y()) + ")\n");
    TestMainWindow* w = window();
    w->loadUiSettings();
    EXPECT_EQ(w->size(), QSize(width, 680));
    EXPECT_EQ(w->geometry().topLeft(), c.expected);
    // Destroying the app saves its settings, as the test above relies on. Turned off here, so that
    // a case leaves nothing of its window behind for the next one.
    app->appProps()->setAutoSaveIniFile(false);
    app.reset();
  }
}

TEST_F(UiStateTest, UiState_TheDockKeysAreReadAndWrittenOnlyWhileTheDockIsShown) {
  writeUiIni(
      "[WindowState]\nQuaselShown=false\nQuaselUndocked=true\nQuaselSize=@Size(300 200)\nQuaselDockArea=1\n"
      "QuaselDockPos=@Point(5 5)\n");
  TestMainWindow* w = window();
  w->loadUiSettings();
  // The dock does not exist until it is shown. That is why saving has nothing to write for it, and
  // the size, area and position in the file must come through unchanged.
  EXPECT_EQ(w->assetLibraryDock(), nullptr);
  EXPECT_FALSE(w->assetLibraryAction()->isChecked());
  w->saveUiSettings();
  EXPECT_FALSE(stored("WindowState/QuaselShown").toBool());
  EXPECT_EQ(stored("WindowState/QuaselSize").toSize(), QSize(300, 200));
  EXPECT_EQ(stored("WindowState/QuaselDockArea").toInt(), 1);
  EXPECT_EQ(stored("WindowState/QuaselDockPos").toPoint(), QPoint(5, 5));
  // The old app has to go before the file is rewritten, because its closing save would otherwise
  // land on top of the new text.
  app.reset();

  writeUiIni(
      "[WindowState]\nQuaselShown=true\nQuaselUndocked=true\nQuaselSize=@Size(300 200)\n"
      "QuaselDockPos=@Point(49 19)\n");
  w = window();
  w->loadUiSettings();
  ASSERT_NE(w->assetLibraryDock(), nullptr);
  EXPECT_TRUE(w->assetLibraryAction()->isChecked());
  EXPECT_TRUE(w->assetLibraryDock()->isFloating());
  EXPECT_EQ(w->assetLibraryDock()->size(), QSize(300, 200));
  // The dock's position uses the same offset as the window's: (49, 19) plus (1, 31) is (50, 50),
  // and saving gives (49, 19) back.
  EXPECT_EQ(w->assetLibraryDock()->pos(), QPoint(50, 50));
  w->saveUiSettings();
  EXPECT_TRUE(stored("WindowState/QuaselUndocked").toBool());
  EXPECT_EQ(stored("WindowState/QuaselDockPos").toPoint(), QPoint(49, 19));
  // The second file names no area, and the 1 of the first file went with the rewrite, so this
  // value comes from the dock itself.
  EXPECT_EQ(stored("WindowState/QuaselDockArea").toInt(), int(Qt::RightDockWidgetArea));
}

TEST_F(UiStateTest, UiState_RecentListsLoadExistingFilesUntrimmedAndTrimOnTheNextAddition) {
  std::string ini = "[RecentLUTs]\n";
  std::vector<std::string> files;
  // Twelve files are two more than the ten a list keeps after an addition, so loading and adding
  // can be told apart.
  for (int i = 1; i <= 12; ++i) {
    files.push_back(touch("lut" + std::to_string(i) + ".cube"));
    // This is how QSettings stores an array: numbered groups counted from 1 and a "size" key. The
    // backslash separates group and key in the file and is read as a slash.
    ini += std::to_string(i) + "\\Filename=" + files.back() + "\n";
  }
  // Of the three environment entries the first names a file that does not exist and the second is
  // empty. Both are dropped on loading, which leaves only sky.hdr.
  ini += "size=12\n[RecentEnvs]\n1\\Filename=" + (folder / "gone.hdr") +
         "\n2\\Filename=\n3\\Filename=" + touch("sky.hdr") + "\nsize=3\n";
  writeUiIni(ini);
  TestMainWindow* w = window();
  w->loadUiSettings();
  RecentFilesList& luts = w->recentList(TestMainWindow::RecentLuts);
  ASSERT_EQ(luts.files().size(), 12);
  EXPECT_EQ(luts.files().first().toStdString(), files[0]);
  EXPECT_TRUE(luts.builtInFolder.endsWith(QStringLiteral("/samples/LUT")));
  EXPECT_EQ(w->recentList(TestMainWindow::RecentEnvs).files(),
            QStringList{QString::fromStdString((folder / "sky.hdr"))});

  luts.add(QString::fromStdString(touch("new.cube")));
  // The new file goes first and the list is cut from the end, leaving new.cube and lut1 to lut9.
  // So lut4, added again next, is still in the list and only moves.
  ASSERT_EQ(luts.files().size(), 10);
  EXPECT_TRUE(luts.files().first().endsWith(QStringLiteral("new.cube")));
  luts.add(QString::fromStdString(files[3]));  // moves first, once
  EXPECT_EQ(luts.files().size(), 10);
  EXPECT_EQ(luts.files().count(QString::fromStdString(files[3])), 1);
  // A file that does not exist is not taken in, so lut4 stays first.
  luts.add(QString::fromStdString((folder / "missing.cube")));
  EXPECT_EQ(luts.files().first().toStdString(), files[3]);
  // Compared in canonical form, since the path of a temporary folder may lead through a symbolic
  // link.
  EXPECT_EQ(luts.lastDirectory(), QFileInfo(QString::fromStdString(folder.path())).canonicalFilePath());

  w->saveUiSettings();
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("RecentLUTs")), 10);
  settings.endArray();
  // The loaded file had an entry 12. Writing only entries 1 to 10 over the old ones would leave it
  // there, so saving must remove the old array as well.
  EXPECT_FALSE(settings.contains(QStringLiteral("RecentLUTs/12/Filename")));
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("RecentEnvs")), 1);
  settings.endArray();
}

// Entries are found by the numbers in the file and not by counting up to the size. They come in
// numeric order, so 1 stands before 5 although the file lists 5 first, and "x" is skipped as no
// number.
TEST_F(UiStateTest, UiState_ADamagedArraySizeReadsOnlyTheEntriesThere) {
  const std::string a = touch("a.hdr"), b = touch("b.hdr");
  writeUiIni("[RecentEnvs]\n5\\Filename=" + b + "\n1\\Filename=" + a + "\nx\\Filename=" + a +
             "\nsize=2000000000\n[RecentLUTs]\n3\\Filename=" + a + "\nsize=2\n");
  TestMainWindow* w = window();
  w->loadUiSettings();  // would walk two billion entries otherwise
  EXPECT_EQ(w->recentList(TestMainWindow::RecentEnvs).files(),
            (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
  EXPECT_TRUE(w->recentList(TestMainWindow::RecentLuts).files().isEmpty());  // beyond its size
}

TEST_F(UiStateTest, UiState_StoredShortcutsOverrideTheDefaultsAndMinusTwoCountsAsAbsent) {
  writeUiIni("[Shortcuts]\nShortcutKey_Undo=-2\nShortcutKey_Redo=abc\nShortcutKey_FrameView=72\n");
  TestMainWindow* w = window();
  w->loadUiSettings();
  // The index is the action's id: 30 is undo, 31 redo and 16 the frame view. In Qt's key codes
  // 0x4000000 is Ctrl and 0x2000000 Shift, so these defaults are Ctrl+Z and Ctrl+Shift+Z.
  EXPECT_EQ(app->currentShortcuts[30], 0x400005A);
  EXPECT_EQ(w->action(30)->shortcut(), QKeySequence(0x400005A));
  EXPECT_EQ(app->currentShortcuts[31], 0x6000000 | 0x5A) << "text that is no key code keeps the default";
  EXPECT_EQ(app->defaultShortcuts[31], 0x6000000 | 0x5A) << "the default stays what Reset brings back";
  EXPECT_EQ(w->action(31)->shortcut(), QKeySequence(0x6000000 | 0x5A));
  EXPECT_EQ(app->currentShortcuts[16], 72);  // H stays through the preset
  // A preset brings its own shortcuts, but a binding that came from the file must outlast the
  // change.
  app->onNavigationPresetChanged(1);
  EXPECT_EQ(app->currentShortcuts[16], 72);

  w->saveUiSettings();
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("Shortcuts"));
  // Saving writes a key for every shortcut and not just the three that were in the file. The -2 is
  // replaced by the default, while the unreadable "abc" stays as it was.
  EXPECT_EQ(settings.childKeys().size(), 51);
  EXPECT_EQ(settings.value(QStringLiteral("ShortcutKey_Undo")).toInt(), 0x400005A);
  EXPECT_EQ(settings.value(QStringLiteral("ShortcutKey_Redo")).toString(), QStringLiteral("abc"));
}

TEST_F(UiStateTest, UiState_AStoredShortcutThatIsNoDecimalKeyCodeKeepsTheDefaultWithAWarningAndItsText) {
  const struct {
    const char* key;
    int id;
    const char* text;
  } kCases[] = {
      {"ShortcutKey_Redo", 31, "abc"},
      {"ShortcutKey_Clone", 18, "1e3"},
      {"ShortcutKey_NewLight", 19, "0x4C"},
      {"ShortcutKey_ToggleUI", 8, "99999999999"},
      {"ShortcutKey_Fullscreen", 9, "12abc"},
  };
  std::string ini = "[Shortcuts]\nShortcutKey_FrameView=72\n";
  for (const auto& c : kCases) ini += std::string(c.key) + "=" + c.text + "\n";
  writeUiIni(ini);
  TestMainWindow* w = window();
  testsupport::LogCapture log;
  w->loadUiSettings();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app->currentShortcuts[c.id], app->defaultShortcuts[c.id]);
    EXPECT_EQ(w->action(c.id)->shortcut(), QKeySequence(app->defaultShortcuts[c.id]));
    EXPECT_TRUE(log.has(std::string("Shortcuts/") + c.key + " is not a key code"));
  }
  EXPECT_EQ(app->currentShortcuts[16], 72);

  // A binding the user sets again is written; the others keep their text.
  app->currentShortcuts[18] = 75;
  w->saveUiSettings();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    if (c.id == 18)
      EXPECT_EQ(stored("Shortcuts/ShortcutKey_Clone").toInt(), 75);
    else
      EXPECT_EQ(stored((std::string("Shortcuts/") + c.key).c_str()).toString(), QString::fromLatin1(c.text));
  }
  EXPECT_EQ(stored("Shortcuts/ShortcutKey_FrameView").toInt(), 72);
}

TEST_F(UiStateTest, UiState_ASceneFileNameGoesFirstInTheRecentScenesUnlessItIsATestScene) {
  writeUiIni("[RecentLUTs]\n1\\Filename=" + touch("kept.cube") + "\nsize=1\n");
  TestMainWindow* w = window();
  w->onSceneFilename_internal(QString::fromStdString(touch("early.zvscene")));
  // Not read yet: nothing is written over what the file holds.
  EXPECT_FALSE(stored("RecentFiles/1/Filename").isValid());
  EXPECT_TRUE(stored("RecentLUTs/1/Filename").isValid());
  w->loadUiSettings();
  const QString scene = QString::fromStdString(touch("room.zvscene"));
  w->onSceneFilename_internal(scene);
  ASSERT_EQ(w->recentList(TestMainWindow::RecentScenes).files().size(), 2);
  EXPECT_EQ(w->recentList(TestMainWindow::RecentScenes).files().first(), scene);
  EXPECT_EQ(w->recentList(TestMainWindow::RecentLuts).browseFolder, QFileInfo(scene).canonicalPath());
  ASSERT_EQ(w->recentScenesMenu()->actions().size(), 2);
  EXPECT_EQ(w->recentScenesMenu()->actions()[0]->text().toStdString(), "room.zvscene");
  EXPECT_EQ(w->recentScenesMenu()->actions()[0]->toolTip(), scene);
  EXPECT_EQ(stored("RecentFiles/1/Filename").toString(), scene);
  EXPECT_TRUE(stored("RecentLUTs/1/Filename").isValid());

  app->sceneProps()->setIsTestScene(true);
  w->onSceneFilename_internal(QString::fromStdString(touch("test.zvscene")));
  EXPECT_EQ(w->recentList(TestMainWindow::RecentScenes).files().first(), scene);
  EXPECT_EQ(w->recentList(TestMainWindow::RecentScenes).files().size(), 2);
}

}  // namespace
}  // namespace apptest
