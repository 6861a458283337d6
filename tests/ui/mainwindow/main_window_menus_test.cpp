// The menu bar of the program's window in a started application: every
// menu and action as built, the commands that are the window's own (Quit,
// the project-only open, the user defaults), the two-way bindings, the Help
// addresses, and the recent scenes' submenu with the preferences file.
// Boxes and dialogs are answered through the message layer's test hook.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/recent_files_and_menu.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/run_tool.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui_mainwindow_test_paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"

namespace apptest {
namespace {

// Looks up the menus and actions of a running main window by their literal texts, ampersands
// included, and checks them against tables, properties and files. SetUp only installs a factory,
// so a test must call start() before it uses window() or menu(). The factory fills `built` while
// the window is being created. Questions and file dialogs land in `asked`, and the tests count
// them afresh after every answerWith(). Cases that end the event loop or need a display run as a
// pair: a parent test starts a child test with an environment variable set, and without that
// variable the child skips itself.
class MenuBarApp : public MainWindowAppTest {
 protected:
  void SetUp() override {
    MainWindowAppTest::SetUp();
    // What the constructor gave every action, before the shortcut table
    // and the undo labels change them.
    mainWindowFactory = [this](ToviraApp* a, AppProps* appProps,
                               SceneProps* sceneProps) -> MainWindowServices* {
      // The snapshot has to be taken here, between construction and the return: once the
      // application has the window, texts and shortcuts may change, and the table test compares
      // the original ones.
      auto* w = new ToviraQMainWindow(a, appProps, sceneProps);
      // findChildren descends through the whole object tree, so actions owned by submenus are
      // recorded too. An action created after this point has no entry in `built`.
      for (QAction* action : w->findChildren<QAction*>())
        built[action] = {action->text(), action->shortcut()};
      return w;
    };
  }
  // Fetched from the application on each call, so it also follows a restart within a test
  // (app.reset() and a second start()). It dereferences the cast directly, so a ToviraQMainWindow
  // must already exist.
  ToviraQMainWindow& window() const { return *dynamic_cast<ToviraQMainWindow*>(app->mainWindow()); }
  // The title must match exactly, mnemonic included: "&File" finds the menu, "File" gives null.
  // Callers assert on the result, or rely on a title that the table test covers.
  QMenu* menu(const QString& title) const {
    for (QAction* a : window().menuBarWidget()->actions())
      if (a->text() == title) return a->menu();
    return nullptr;
  }
  // Searches one level only and returns the first match. It compares the text the action has now,
  // not the one kept in `built`; a submenu is found through its own menu action.
  static QAction* entry(const QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  QString appData() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

  // Text and shortcut as constructed, by action. The pointers serve as identities only; after a
  // restart the entries of the earlier window remain but are not looked up.
  QHash<QAction*, QPair<QString, QKeySequence>> built;
};

const QString kIcons = QStringLiteral(":/res/icons/");
// The values index the `keys` array of the table test, so both must keep the same order.
enum StdKey { kNoKey, kOpenKey, kSaveKey, kSaveAsKey, kQuitKey };

// One expected menu entry. Trailing fields may be left out: {"Save Scene &As...",
// "save_as_icon.svg"} means no shortcut, no command id, not checkable, enabled and not locked.
struct Row {
  const char* text;  // "-" a separator
  const char* icon;  // null: none
  StdKey key = kNoKey;
  // Key in the window's commandActions(); -1 means that the action must not appear there at all.
  int id = -1;
  bool checkable = false;
  bool enabled = true;
  // Whether the action belongs to liveLinkLockedActions. It says nothing about the enabled state:
  // the locked rows below are all expected to be enabled.
  bool locked = false;
};

TEST_F(MenuBarApp, EveryMenuAndActionIsBuiltAsTheTablesGiveThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  std::vector<std::string> titles;
  for (QAction* a : w.menuBarWidget()->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&Select", "&View", "&Tools", "&Live Link",
                                              "&Quasel", "&Help"}));
  // The rows stand in menu order, separators included, because they are compared with the menu's
  // actions by position. Inserting an entry in a menu means inserting its row at the same place.
  const struct {
    const char* menu;
    std::vector<Row> rows;
  } menus[] = {
      {"&File",
       {{"&New Scene", "file_icon.svg", kNoKey, -1, false, true, true},
        {"&Open Scene...", "browse.svg", kOpenKey, -1, false, true, true},
        {"Open Scene as Config Only...", "file_config_icon.svg"},
        {"&Import...", "import_icon.svg", kNoKey, -1, false, true, true},
        {"&Reload Scene", "reload_icon.svg", kNoKey, -1, false, true, true},
        {"&Open Scene Location", nullptr, kNoKey, -1, false, true, true},
        {"-", nullptr},
        {"R&ecent Files", "recent_icon.svg"},
        {"-", nullptr},
        {"Scene S&tats...", "statistics_icon.svg"},
        {"-", nullptr},
        {"&Save Scene", "save_icon.svg", kSaveKey},
        {"Save Scene &As...", "save_as_icon.svg"},
        {"Save &Image...", nullptr, kSaveAsKey},
        {"Save Image in Scene &Folder", nullptr},
        {"-", nullptr},
        {"&Quit", "quit_icon.svg", kQuitKey}}},
      {"&Edit",
       {{"&Undo", "undo_icon.svg", kNoKey, 30, false, false},
        {"&Redo", "redo_icon.svg", kNoKey, 31, false, false},
        {"-", nullptr},
        {"Undo Camera", "undo_camera_icon.svg", kNoKey, 32, false, false},
        {"Redo Camera", "redo_camera_icon.svg", kNoKey, 33, false, false},
        {"-", nullptr},
        {"&Preferences...", "preferences_icon.svg"},
        {"Render &Devices...", "render_device_icon.svg"},
        {"Mouse and Key &Shortcuts...", "mouse_keyboard_icon.svg"},
        {"-", nullptr},
        {"Save Scene Settings as Default", nullptr},
        {"Reset Default Scene Settings", nullptr}}},
      {"&Select", {{"Select &Parent", nullptr, kNoKey, 20}}},
      {"&View",
       {{"&Fullscreen", "fullscreen_icon.svg", kNoKey, 9},
        {"Flip &Up Axis Y<->Z", nullptr, kNoKey, 11},
        {"Frame &Selected/Scene", "frame_selection_icon.svg", kNoKey, 16},
        {"-", nullptr},
        {"Developer &Overlay", nullptr, kNoKey, -1, true}}},
      {"&Tools",
       {{"&High Quality Render...", "render.svg", kNoKey, 36},
        {"-", nullptr},
        {"&Record Camera Movement", "record.svg", kNoKey, 21, true},
        {"-", nullptr},
        {"Quick Record Viewport", "record_icon.svg", kNoKey, 22, true},
        {"Record Viewport to Video File...", "record_settings_icon.svg"}}},
      {"&Live Link",
       {{"&Start Server", nullptr},
        {"S&top Server", nullptr, kNoKey, -1, false, false},
        {"&Change Port...", nullptr},
        {"St&art Server on Application Start", nullptr, kNoKey, -1, true},
        {"-", nullptr},
        {"Status: server not running", nullptr, kNoKey, -1, false, false}}},
      {"&Quasel",
       {{"Morva Quasel &Browser", "quasel.svg", kNoKey, -1, true},
        {"Open in &External Browser", "open_external_icon.svg"}}},
      {"&Help",
       {{"Documentation Homepage", "book_icon.svg", kNoKey, -1, false, false},
        {"\"Getting Started\" Tutorials", "tutorial_icon.svg", kNoKey, -1, false, false},
        {"Support Forums", "forum_icon.svg", kNoKey, -1, false, false},
        {"-", nullptr},
        {"Open Debug &Log...", "debug_log.svg"},
        {"-", nullptr},
        {"Check for &Updates", "update_icon.svg"},
        {"&About...", "info_icon.svg"}}},
  };
  // The standard sequences are asked from Qt at run time because they depend on the platform; the
  // first, empty one stands for kNoKey.
  const QKeySequence keys[] = {QKeySequence(), QKeySequence(QKeySequence::Open),
                               QKeySequence(QKeySequence::Save), QKeySequence(QKeySequence::SaveAs),
                               QKeySequence(QKeySequence::Quit)};
  QList<QAction*> locked;
  for (const auto& m : menus) {
    QMenu* shown = menu(QString::fromLatin1(m.menu));
    ASSERT_NE(shown, nullptr) << m.menu;
    const QList<QAction*> actions = shown->actions();
    // Stops the test on a different count, since the loop below indexes the actions by row number
    // and would otherwise run past the end or compare shifted rows.
    ASSERT_EQ(actions.size(), int(m.rows.size())) << m.menu;
    for (size_t i = 0; i < m.rows.size(); ++i) {
      const Row& r = m.rows[i];
      QAction* a = actions[int(i)];
      SCOPED_TRACE(std::string(m.menu) + " " + r.text);
      // A separator is checked for being one and nothing else; it has no recorded text, icon or id
      // worth comparing.
      if (std::string(r.text) == "-") {
        EXPECT_TRUE(a->isSeparator());
        continue;
      }
      // Has to come before built[a]: the hash's index operator would insert an empty entry for an
      // unknown action, and the text comparison would then fail with a misleading message.
      ASSERT_TRUE(built.contains(a));
      EXPECT_EQ(built[a].first.toStdString(), r.text);
      if (r.icon) {
        const QIcon file(kIcons + QLatin1String(r.icon));
        ASSERT_FALSE(a->icon().isNull());
        // QIcon has no equality, so both icons are rendered and compared pixel by pixel. The
        // default mode is the normal one, so a disabled action such as Undo still gives the same
        // picture as its file.
        EXPECT_EQ(a->icon().pixmap(24, 24).toImage(), file.pixmap(24, 24).toImage());
      } else {
        EXPECT_TRUE(a->icon().isNull());
      }
      EXPECT_EQ(built[a].second, keys[r.key]);
      // With an id the lookup goes from id to action; without one it goes backwards, and key()
      // returns its default -1 only when no id maps to the action.
      if (r.id >= 0)
        EXPECT_EQ(w.commandActions().value(r.id), a);
      else
        EXPECT_EQ(w.commandActions().key(a, -1), -1);
      EXPECT_EQ(a->isCheckable(), r.checkable);
      EXPECT_EQ(a->isEnabled(), r.enabled);
      if (r.locked) locked.append(a);
    }
  }
  // `locked` was gathered while walking the table, so this comparison covers the order as well:
  // New, Open, Import, Reload, Open Scene Location. "Open Scene as Config Only..." is not among
  // them.
  EXPECT_EQ(w.liveLinkLockedActions, locked) << "the five File actions, in order";
  // The auto-update action is in none of the menus above, so its command id 34 and its initial
  // state are checked apart from the table.
  EXPECT_TRUE(w.autoUpdateAction()->isChecked());
  EXPECT_EQ(w.commandActions().value(34), w.autoUpdateAction());
  EXPECT_TRUE(w.recentFilesMenu()->toolTipsVisible());
  EXPECT_TRUE(menu(QStringLiteral("&Edit"))->toolTipsVisible());
  // The switch is off here: no shared-session entry.
  EXPECT_EQ(entry(menu(QStringLiteral("&File")), QStringLiteral("&Brena Session")), nullptr);
  EXPECT_EQ(w.brenaSessionAction(), nullptr);
}

TEST(MenuBarIcons, EveryIconOfTheMenusIsAResourceOfTwentyFourPixels) {
  // Pixmaps need a running GUI application, and this test has no fixture to start one.
  testsupport::testApplication();
  for (const char* name : {"file_icon.svg",
                           "browse.svg",
                           "file_config_icon.svg",
                           "import_icon.svg",
                           "reload_icon.svg",
                           "recent_icon.svg",
                           "statistics_icon.svg",
                           "save_icon.svg",
                           "save_as_icon.svg",
                           "quit_icon.svg",
                           "undo_icon.svg",
                           "redo_icon.svg",
                           "undo_camera_icon.svg",
                           "redo_camera_icon.svg",
                           "preferences_icon.svg",
                           "render_device_icon.svg",
                           "mouse_keyboard_icon.svg",
                           "fullscreen_icon.svg",
                           "frame_selection_icon.svg",
                           "update_anim_icon.svg",
                           "render.svg",
                           "record.svg",
                           "record_settings_icon.svg",
                           "record_icon.svg",
                           "quasel.svg",
                           "open_external_icon.svg",
                           "book_icon.svg",
                           "tutorial_icon.svg",
                           "forum_icon.svg",
                           "debug_log.svg",
                           "update_icon.svg",
                           "info_icon.svg",
                           "trash_icon.svg"}) {
    SCOPED_TRACE(name);
    const QString path = kIcons + QLatin1String(name);
    // Checked apart from the rendering, so that a missing resource can be told from one that
    // exists but cannot be drawn.
    EXPECT_TRUE(QFile::exists(path));
    const QPixmap pixmap = QIcon(path).pixmap(24, 24);
    EXPECT_FALSE(pixmap.isNull());
    // An icon may hand out a pixmap smaller than the size asked for, so a non-null pixmap alone
    // would not prove the 24 pixels.
    EXPECT_EQ(pixmap.size(), QSize(24, 24));
  }
}

// --- Commands ---

// Quit ends the application's event loop, so each case runs in a child
// of its own: it prints the code the loop ended with, 99 when Quit did not
// end it.
TEST(MenuBarQuit, QuitEndsTheLoopWithZeroOnlyWhenUnsavedChangesAllowIt) {
  struct Case {
    const char* name;
    int code;
  };
  // "clean" has nothing to ask about. A changed scene quits after Discard and stays after Cancel.
  // With no answerer installed the program stays open without a question, and when started from
  // the console wrapper it quits without one.
  const Case cases[] = {
      {"clean", 0}, {"dirty-cancel", 99}, {"dirty-discard", 0}, {"dirty-no-user", 99}, {"dirty-wrapper", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder scratch;
    testsupport::ChildProcess::Options options;
    options.set = {{"SOLVANE_QUIT_CASE", c.name}};
    const testsupport::SelfTestRun run =
        testsupport::runSelfTest("MenuBarApp.ChildQuits", options, scratch.path(), 120);
    ASSERT_TRUE(run.passed()) << run.out << run.err;
    // The child checks the questions, the parent the exit code. The newline belongs to the
    // searched text so that a code is matched whole and not as the beginning of a longer number.
    EXPECT_NE(run.out.find("loop ended with " + std::to_string(c.code) + "\n"), std::string::npos) << run.out;
  }
}

TEST_F(MenuBarApp, ChildQuits) {
  const char* which = std::getenv("SOLVANE_QUIT_CASE");
  if (!which) GTEST_SKIP() << "run by MenuBarQuit";
  const std::string c = which;
  ASSERT_NO_FATAL_FAILURE(start());
  QAction* quit = entry(menu(QStringLiteral("&File")), QStringLiteral("&Quit"));
  ASSERT_NE(quit, nullptr);
  if (c != "clean") {
    // Moves the undo stack's clean mark instead of making a real edit. The assertion below makes
    // sure that the application really counts the scene as changed; otherwise the dirty cases
    // would repeat the clean one.
    app->undoStack()->setCleanIndex(app->undoStack()->doneCount());
    ASSERT_TRUE(app->hasUnsavedChanges());
  }
  // Every case but "dirty-discard" gets Cancel, also those that expect no question. If the wrapper
  // case did ask, the Cancel would keep the loop running and show up as 99 instead of 0.
  answerWith(c == "dirty-discard" ? QMessageBox::Discard : QMessageBox::Cancel);
  // Comes after answerWith(), so that this case runs with no answerer in place.
  if (c == "dirty-no-user") setMessageAnswerer(nullptr);
  startedFromConsoleWrapper = c == "dirty-wrapper";
  // Quit must be triggered from inside the loop, since a quit request made before exec() starts
  // has no effect. The zero timer fires once the loop is running.
  QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
  // The fallback that ends a loop Quit left running. In "clean" the loop ends at once with 0 and
  // this timer never fires; in "dirty-cancel" it fires after a second and exec() returns 99.
  QTimer::singleShot(1000, qApp, [] { QCoreApplication::exit(99); });
  const int code = QCoreApplication::exec();
  std::printf("loop ended with %d\n", code);
  // Flushed at once so that the parent gets the line even if the process ends badly while the
  // application is torn down.
  std::fflush(stdout);
  if (c == "clean" || c == "dirty-wrapper" || c == "dirty-no-user") {
    EXPECT_TRUE(asked.empty());
  } else {
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(
        asked[0].text,
        QStringLiteral("The scene has been modified.\nDo you want to save your changes to a .solvane file?"));
    EXPECT_EQ(asked[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  }
}

TEST_F(MenuBarApp, OpenAsConfigOnlyAppliesTheProjectAndRemembersItsFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  QAction* open = entry(menu(QStringLiteral("&File")), QStringLiteral("Open Scene as Config Only..."));
  ASSERT_NE(open, nullptr);
  // The cancelled dialog comes first, while there is neither a scene nor an earlier project
  // folder, so that the empty start folder can be seen.
  answerWith(QMessageBox::Cancel);
  open->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  EXPECT_EQ(asked[0].title, QStringLiteral("Open Solvane file"));
  EXPECT_TRUE(asked[0].text.isEmpty()) << "no scene and no earlier project";
  EXPECT_EQ(asked[0].filter, QStringLiteral("Solvane file (*.solvane)"));
  EXPECT_TRUE(window().lastProjectDir.isEmpty()) << "cancelled: nothing changes";

  std::filesystem::create_directories(folder / "projects");
  const std::string project = folder / "projects/view.solvane";
  // Twelve numbers: nine for the identity rotation, then the offset. The 7, 8, 9 at the end are
  // what the active camera must show after the open.
  std::ofstream(project) << "{\"camera\": {\"transform\": [1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9]}}";
  answerWith(QMessageBox::Ok, QString::fromStdString(project));
  open->trigger();
  EXPECT_EQ(zvdx::coreActiveCamera(*app->core())->transform.offset, ZUtils::Vector(7, 8, 9));
  EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty()) << "the main scene is not loaded";
  // canonicalPath() resolves symbolic links and needs an existing file, so it is taken after the
  // project was written. The window is expected to remember the folder in the same resolved form.
  const QString projects = QFileInfo(QString::fromStdString(project)).canonicalPath();
  EXPECT_EQ(window().lastProjectDir, projects);

  answerWith(QMessageBox::Cancel);
  open->trigger();
  // This is the third dialog of the test, yet the count is one because the record starts anew with
  // each answerWith().
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, projects) << "the next dialog starts in its folder";
}

TEST_F(MenuBarApp, TheUserDefaultsAreWrittenAndRemovedWithTheirQuestionsAndFailures) {
  ASSERT_NO_FATAL_FAILURE(start());
  QMenu* edit = menu(QStringLiteral("&Edit"));
  QAction* save = entry(edit, QStringLiteral("Save Scene Settings as Default"));
  QAction* reset = entry(edit, QStringLiteral("Reset Default Scene Settings"));
  ASSERT_TRUE(save && reset);
  const QString defaults = appData() + QStringLiteral("/defaults.solvane");
  auto titles = [this] {
    std::vector<std::string> t;
    for (const MessageRequest& r : asked) t.push_back(r.title.toStdString() + ": " + r.text.toStdString());
    return t;
  };

  answerWith(QMessageBox::Yes);
  save->trigger();
  EXPECT_EQ(titles(),
            std::vector<std::string>{
                "Confirm Settings Overwrite: Overwrite default scene settings file with current settings?"});
  EXPECT_TRUE(QFileInfo(defaults).isFile());
  answerWith(QMessageBox::No);
  reset->trigger();
  EXPECT_TRUE(QFileInfo(defaults).isFile()) << "No keeps it";
  answerWith(QMessageBox::Yes);
  reset->trigger();
  EXPECT_EQ(titles(),
            std::vector<std::string>{"Confirm Settings Reset: Overwrite user default scene settings file "
                                     "with application defaults?"});
  EXPECT_FALSE(QFileInfo::exists(defaults));
  // No new answerWith() here: the Yes still holds and the record goes on. The two entries are the
  // confirmations of this reset and the one before, so the missing file added no error box.
  reset->trigger();
  EXPECT_EQ(asked.size(), 2u) << "a missing file is no error";

  // A folder of that name can neither be written nor removed.
  ASSERT_TRUE(QDir().mkpath(defaults + QStringLiteral("/inside")));
  answerWith(QMessageBox::Yes);
  // The confirmation is asked before the write is tried, so asked[0] is the question and asked[1]
  // the failure. The subfolder inside keeps the folder from being empty, so that a plain folder
  // removal would fail as well.
  save->trigger();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, QStringLiteral("Error"));
  EXPECT_EQ(asked[1].text, QStringLiteral("Failed to write settings"));
  EXPECT_EQ(asked[1].kind, kMessageWarning);
  answerWith(QMessageBox::Yes);
  reset->trigger();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].text, QStringLiteral("Failed to reset settings"));
  EXPECT_EQ(asked[1].buttons, QMessageBox::Ok);
  // The failed reset must leave what it found in place.
  EXPECT_TRUE(QFileInfo(defaults).isDir());
}

// --- Bindings and links ---

TEST_F(MenuBarApp, TheStartWithAppEntryAndTheAutoUpdateMirrorFollowTheirProperties) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  AppProps* props = app->appProps();
  QAction* startWithApp = w.liveLinkStartWithAppAction();
  EXPECT_EQ(startWithApp->isChecked(), props->startLiveLinkServerWithApp());
  // Each pass tests both directions with opposite values. With true, checking the action sets the
  // property, then clearing the property unchecks the action. With false, the property ends up
  // true and the action checked.
  for (bool on : {true, false}) {
    startWithApp->setChecked(on);
    EXPECT_EQ(props->startLiveLinkServerWithApp(), on);
    props->setStartLiveLinkServerWithApp(!on);
    EXPECT_EQ(startWithApp->isChecked(), !on);
  }

  // The mirror leaves the property alone; the action writes it.
  SceneProps* scene = app->sceneProps();
  ASSERT_TRUE(scene->autoUpdateDynamicObjects());
  QSignalSpy written(scene, &SceneProps::autoUpdateDynamicObjectsChanged);
  // Called directly, as a notification would: the action's check goes off while the property stays
  // true. The steps below start from this deliberate mismatch.
  w.onAutoUpdateAnimChange(false);
  EXPECT_FALSE(w.autoUpdateAction()->isChecked());
  EXPECT_TRUE(scene->autoUpdateDynamicObjects());
  EXPECT_EQ(written.count(), 0);
  // The first trigger checks the action and writes true, which the property already holds, so no
  // change is signalled. The second unchecks it and writes false, which gives the single signal
  // counted at the end.
  w.autoUpdateAction()->trigger();
  EXPECT_TRUE(w.autoUpdateAction()->isChecked());
  w.autoUpdateAction()->trigger();
  EXPECT_FALSE(scene->autoUpdateDynamicObjects());
  EXPECT_EQ(written.count(), 1);
}

TEST_F(MenuBarApp, CheckForUpdatesMarksTheCheckAsAskedForAndRequestsItOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QSignalSpy requested(&w, &ToviraQMainWindow::updateCheckRequested);
  // The flag must be down beforehand, or the check after the trigger would prove nothing.
  EXPECT_FALSE(w.manualUpdateCheck);
  entry(menu(QStringLiteral("&Help")), QStringLiteral("Check for &Updates"))->trigger();
  EXPECT_TRUE(w.manualUpdateCheck);
  EXPECT_EQ(requested.count(), 1);
}

TEST_F(MenuBarApp, TheHelpEntriesOpenTheirConfiguredAddresses) {
  const char* addresses[] = {"http://127.0.0.1:9/docs", "http://127.0.0.1:9/tutorials",
                             "http://127.0.0.1:9/forum"};
  {
    // Written before start(), and in a scope of its own because the QSettings destructor flushes
    // the file. Without configured addresses the same three entries are disabled, as the menu
    // table expects.
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    for (int i = 0; i < 3; ++i)
      settings.setValue(QString::fromLatin1(ToviraQMainWindow::kHelpUrlKeys[i]),
                        QString::fromLatin1(addresses[i]));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  QTextBrowser handler;
  // Requests for http addresses go to this object's setSource slot instead of a desktop browser,
  // and source() then tells which address was opened last.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &handler, "setSource");
  QMenu* help = menu(QStringLiteral("&Help"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(addresses[i]);
    // The first three Help entries stand in the same order as kHelpUrlKeys, so one index serves
    // the key, the address and the action.
    QAction* a = help->actions()[i];
    EXPECT_TRUE(a->isEnabled());
    a->trigger();
    EXPECT_EQ(handler.source(), QUrl(QString::fromLatin1(addresses[i])));
  }
  // The handler is registered for the whole process and `handler` is local, so it is taken out
  // before the test ends.
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// --- The recent scenes ---

TEST_F(MenuBarApp, RecentFilesListsOpenedScenesAndOpensTheOneAtTheClickedPlace) {
  const std::string samples = std::filesystem::path(kStatesRoom).parent_path().string();
  std::filesystem::create_directories(folder / "scenes");
  std::vector<QString> scenes;
  for (const char* name : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"}) {
    // The scenes are copied because one of them is deleted further down, and the samples must stay
    // as they are.
    const std::filesystem::path copy = folder / ("scenes/" + std::string(name));
    std::filesystem::copy_file(samples + "/" + name, copy);
    scenes.push_back(QString::fromStdString(copy.string()));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  // Answers a question about unsaved changes, should opening the next scene raise one, so that it
  // cannot stop the loop below.
  answerWith(QMessageBox::Discard);
  for (const QString& s : scenes) ASSERT_TRUE(app->onFileOpen(s)) << s.toStdString();
  QMenu* recent = window().recentFilesMenu();
  ASSERT_EQ(recent->actions().size(), 3);
  for (int i = 0; i < 3; ++i) {
    // The newest comes first: the scenes were opened as 0, 1, 2, so row 0 shows scenes[2] and row
    // 2 shows scenes[0]. The text is the bare file name, the tooltip the full path.
    EXPECT_EQ(recent->actions()[i]->text(), QFileInfo(scenes[size_t(2 - i)]).fileName());
    EXPECT_EQ(recent->actions()[i]->toolTip(), scenes[size_t(2 - i)]);
  }

  // The preferences file as another reader sees it.
  const std::string ini = preferencesFilePath().toStdString();
  // QSettings stores an array as a size and keys such as 1\filename, counted from one. chr(92)
  // supplies the backslash without another layer of shell quoting, and the raw parser leaves
  // percent signs in values alone.
  const std::string read = testsupport::runTool(
      "python3 -c \"import configparser,sys; c=configparser.RawConfigParser(); c.read(sys.argv[1]); "
      "s=c['RecentFiles']; print(s['size']); [print(s[str(i)+chr(92)+'filename']) for i in range(1, "
      "int(s['size'])+1)]"
      "\" '" +
      ini + "'");
  EXPECT_EQ(read, "3\n" + scenes[2].toStdString() + "\n" + scenes[1].toStdString() + "\n" +
                      scenes[0].toStdString() + "\n");

  // The entry names the file at its place when clicked: the third one
  // (room.zvscene) opens and comes first.
  QAction* third = recent->actions()[2];
  // The list was 2, 1, 0, so the third entry is scenes[0]. Opening it moves it to the front
  // without adding a row, which gives 0, 2, 1. The actions are read from the menu again afterwards
  // because their places have changed.
  third->trigger();
  EXPECT_EQ(app->sceneProps()->filenameScene(), scenes[0]);
  ASSERT_EQ(recent->actions().size(), 3);
  EXPECT_EQ(recent->actions()[0]->toolTip(), scenes[0]);

  // A deleted file stays listed while the application runs, and is gone at
  // the next start.
  ASSERT_TRUE(QFile::remove(scenes[1]));
  // Even an explicit rebuild keeps the deleted file, since missing files are dropped at the start
  // of the application and not when the menu is built.
  window().rebuildRecentFilesMenu();
  EXPECT_EQ(recent->actions().size(), 3);
  // Ends the first application before the second starts, so the list has to come from the
  // preferences file. `recent` belongs to the old window and must not be used from here on. With
  // scenes[1] dropped, 0, 2, 1 becomes 0, 2.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  QMenu* again = window().recentFilesMenu();
  ASSERT_EQ(again->actions().size(), 2);
  EXPECT_EQ(again->actions()[0]->toolTip(), scenes[0]);
  EXPECT_EQ(again->actions()[1]->toolTip(), scenes[2]);
}

// --- Pictures ---

// The parent starts an X server; the child opens each menu on it in turn
// and saves the screen with the menu open.
TEST(MenuBarPictures, EachMenuOpenOnARealDisplayIsSaved) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder scratch;
  testsupport::XvfbServer server(xvfb, scratch.path(), {"-dpi", "96"}, "1280x800x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  // Emptied first, so that a picture from an earlier run cannot stand in for one the child failed
  // to save.
  std::filesystem::remove_all(SOLVANE_MENU_PICTURES_DIR);
  std::filesystem::create_directories(SOLVANE_MENU_PICTURES_DIR);
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "MenuBarApp.ChildOpensEveryMenu", {{"SOLVANE_MENU_PICTURES", SOLVANE_MENU_PICTURES_DIR}},
      scratch.path(), 180);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  // These names must match those the child passes to save(): its eight menus, the recent files
  // submenu and the file path drop-down.
  for (const char* name : {"file", "recent_files", "edit", "select", "view", "tools", "live_link", "quasel",
                           "help", "file_path_drop_down"}) {
    SCOPED_TRACE(name);
    const QImage picture(QStringLiteral(SOLVANE_MENU_PICTURES_DIR "/menu_%1.png").arg(QLatin1String(name)));
    ASSERT_FALSE(picture.isNull());
    // The size of the whole screen and not of the 1000 by 640 window, because the child grabs the
    // root window.
    EXPECT_EQ(picture.size(), QSize(1280, 800));
  }
}

TEST_F(MenuBarApp, ChildOpensEveryMenu) {
  const char* out = std::getenv("SOLVANE_MENU_PICTURES");
  if (!out) GTEST_SKIP() << "run by MenuBarPictures";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1000, 640)));
  ToviraQMainWindow& w = window();
  testsupport::settleEvents();
  // An assertion that fails in here leaves only the lambda, so the child goes on to the next menu.
  // The failure still counts, and the parent sees it in the child's result.
  auto save = [&](const char* name) {
    testsupport::settleEvents();
    // Window 0 is the entire screen. Open menus are top-level windows of their own, so a grab of
    // the main window would not contain them.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(
        screen.save(QString::fromUtf8(out) + QStringLiteral("/menu_%1.png").arg(QLatin1String(name))));
  };
  const struct {
    const char* title;
    const char* name;
  } menus[] = {{"&File", "file"},   {"&Edit", "edit"},           {"&Select", "select"}, {"&View", "view"},
               {"&Tools", "tools"}, {"&Live Link", "live_link"}, {"&Quasel", "quasel"}, {"&Help", "help"}};
  for (const auto& m : menus) {
    SCOPED_TRACE(m.title);
    QMenu* shown = menu(QString::fromLatin1(m.title));
    ASSERT_NE(shown, nullptr);
    // Activating the title opens the menu without blocking, unlike exec(), so the test can wait
    // for it and take the picture.
    w.menuBarWidget()->setActiveAction(shown->menuAction());
    ASSERT_TRUE(QTest::qWaitFor([shown] { return shown->isVisible(); }, 30000));
    save(m.name);
    if (std::string(m.name) == "file") {
      shown->setActiveAction(w.recentFilesMenu()->menuAction());
      // The submenu is opened by hand at the top right corner of its entry. actionGeometry() is
      // relative to the File menu, and adding the menu's pos() turns it into screen coordinates.
      w.recentFilesMenu()->popup(shown->actionGeometry(w.recentFilesMenu()->menuAction()).topRight() +
                                 shown->pos());
      ASSERT_TRUE(QTest::qWaitFor([&w] { return w.recentFilesMenu()->isVisible(); }, 30000));
      save("recent_files");
      w.recentFilesMenu()->close();
    }
    // Closed and settled before the next title is activated, so that each picture holds one menu
    // only.
    shown->close();
    testsupport::settleEvents();
  }

  // A file-path property's drop-down over the test LUTs: the current one of
  // them, the list's entries, the neighbouring folder and the built-in one.
  const QString luts = QStringLiteral(SOLVANE_TEST_DATA_DIR "/lut");
  RecentFilesAndMenu recent(QStringLiteral("RecentPictureLUTs"));
  recent.add(luts + QStringLiteral("/tone_1d.cube"));
  recent.add(luts + QStringLiteral("/swap_3d.cube"));
  buildRecentMenu(&recent.menu(), &recent, QStringLiteral(SOLVANE_TEST_DATA_DIR "/../../data/samples/room"),
                  {QStringLiteral("*.cube"), QStringLiteral("*.zvscene")},
                  luts + QStringLiteral("/swap_3d.cube"), nullptr, nullptr);
  // popup() returns at once, which leaves the test free to wait and save; the position is given in
  // the window's coordinates and mapped to the screen.
  recent.menu().popup(w.mapToGlobal(QPoint(320, 80)));
  ASSERT_TRUE(QTest::qWaitFor([&recent] { return recent.menu().isVisible(); }, 30000));
  save("file_path_drop_down");
  recent.menu().close();
}

}  // namespace
}  // namespace apptest
