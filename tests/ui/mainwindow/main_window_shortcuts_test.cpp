// The program's window and its shortcut editor in a started application:
// the command actions' keys and tool tips, the undo labels, the editor's
// tables, its menu and reset, captures made with real X key events on a
// display server of the test's own, and the bindings in the preferences
// file. Boxes are answered through the message layer's test hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogs/shortcut_keys.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/shell/tovira_message.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui_mainwindow_test_paths.h"

namespace apptest {
namespace {

// A binding is one int: Qt modifier bits joined with a Qt key code, or with a mouse button number
// for mouse bindings. These bits have the values of Qt's own modifier flags, so a value can go
// straight into QKeySequence. Ctrl+M, for example, is 0x04000000 | 0x4D, which is 67108941 in
// decimal.
constexpr int kCtrl = 0x04000000;
constexpr int kAlt = 0x08000000;
constexpr int kShift = 0x02000000;
// Keeps keypad keys apart from the main row: keypad 7 is stored as 0x20000037, while a plain 7 is
// ignored by the capture.
constexpr int kKeypad = 0x20000000;
// The cell shows this text while a capture waits for its key. The capture test takes it as the
// sign that a capture started, and its disappearance as the sign that the cell was written again.
const QString kCapturing = QStringLiteral("Press ESC to Cancel...");

// Adds shortcut access to the program fixture. The helpers reach through the running application
// and its window, so they may be used only after start(); writeIni() is the exception and is meant
// to run before it, so that the application finds the file.
class ShortcutsApp : public ProgramWindowAppTest {
 protected:
  ToviraKeyShortcutDialog& editor() const { return *window().keyShortcutDialog(); }
  // A reference into the live table, so tests can also assign through it. Such a write goes round
  // the editor: neither the cell nor the menu action hears of it until something refreshes them.
  int32_t& binding(int id) const { return app->currentShortcuts[size_t(id)]; }
  // A command without a row gives a text of its own, so that it can't be mistaken for a row whose
  // key is empty.
  QString cell(int id) const {
    const QTableWidgetItem* item = editor().shortcutItem(id);
    return item ? item->text() : QStringLiteral("<no row>");
  }
  // The end that a bound command's tool tip must have: Ctrl+M gives " [Ctrl+M]". For code 0 it is
  // empty, and as any text ends with an empty one, an unbound command needs a separate check that
  // no bracket is left.
  static QString tip(int code) {
    return code ? QStringLiteral(" [") + QKeySequence(code).toString(QKeySequence::NativeText) + QStringLiteral("]")
                : QString();
  }
  // Runs the context menu of the command's row and picks `choice` in it;
  // whether a menu opened.
  bool pickFromMenu(int id, const QString& choice, QTableWidgetItem* current = nullptr) {
    // A cell passed as `current` takes the place of the id lookup, which lets tests try
    // informational rows and the name column; `id` is then not used.
    QTableWidgetItem* item = current ? current : editor().shortcutItem(id);
    QTableWidget* table = item->tableWidget();
    // The menu call below is handed just the table, so the row has to be picked through the
    // table's current item.
    table->setCurrentItem(item);
    // A menu of a hidden window closes at once.
    editor().show();
    // The window of an earlier test asked the application to quit when it
    // went, which ends every nested event loop (the menu's) at once until
    // the application's own loop runs again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // Returns as soon as the exit posted above is handled. The timer that drives the menu is set
    // up after this, or it would fire here before there is a menu.
    QCoreApplication::exec();
    bool opened = false;
    QStringList entries;
    // Chosen as the keyboard would, once the menu runs.
    QTimer::singleShot(0, [&] {
      QMenu* menu = nullptr;
      // The dialog may own hidden menus too, so the one on screen is looked for.
      for (QMenu* m : editor().findChildren<QMenu*>())
        if (m->isVisible()) menu = m;
      if (!menu) return;
      opened = true;
      for (QAction* a : menu->actions()) {
        // The texts are gathered for the whole menu, not just up to the choice, so that the check
        // at the end can compare all entries and their order.
        entries << a->text();
        if (a->text() == choice) menu->setActiveAction(a);
      }
      QTest::keyClick(menu, Qt::Key_Return);
    });
    // Blocks in the menu's own event loop while the menu is open; the timer above fires inside
    // that loop and ends it with the Return key.
    editor().showShortcutMenu(table);
    // If no menu opened, the timer is still waiting. It has to run here, while the locals it
    // captured by reference exist; it then finds no visible menu and leaves `opened` false.
    QCoreApplication::processEvents();
    EXPECT_EQ(entries, opened ? QStringList({"Edit", "Delete", "Reset"}) : QStringList());
    return opened;
  }
  void writeIni(const std::string& text) {
    // Before the first start the preferences folder may not exist yet, and the stream would not
    // create it.
    std::filesystem::create_directories(std::filesystem::path(preferencesFilePath().toStdString()).parent_path());
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement. Earlier content of the file is replaced.
    std::ofstream(preferencesFilePath().toStdString()) << text;
  }
};

// --- Command actions and undo labels ---

TEST_F(ShortcutsApp, MenuActionsCarryTheirKeysInTheirToolTips) {
  // Bindings are stored as decimal numbers. One command gets another key, one gets 0 for no key,
  // and one has no menu action at all.
  writeIni("[Shortcuts]\nShortcutKey_Fullscreen=" + std::to_string(kCtrl | Qt::Key_M) +
           "\nShortcutKey_Redo=0\nShortcutKey_ToggleUI=" + std::to_string(kCtrl | Qt::Key_J) + "\n");
  // A fatal failure inside start() would return from start() alone; this wrapper also ends the
  // test before it touches a window that isn't there.
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  w.loadUiSettings();
  // Every registered action shows its binding; ids without one change nothing.
  const QList<int> ids = w.commandActions().keys();
  EXPECT_EQ(ids.size(), 23) << "the menu bar's 12, the tool bar's 7, the Render pop-up's pause, the Camera "
                               "pop-up's Pick Focus Point and the Navigation pop-up's Free look and Collision";
  for (int id = 7; id <= 56; ++id) {
    QAction* a = w.commandActions().value(id);
    if (!a) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(a->shortcut(), binding(id) ? QKeySequence(binding(id)) : QKeySequence());
    // Skipped for unbound commands, where the expected end is empty and would match any tool tip.
    // The bracket count below covers those, and also catches brackets piling up when a key is
    // applied twice.
    if (binding(id)) {
      EXPECT_TRUE(a->toolTip().endsWith(tip(binding(id)))) << a->toolTip().toStdString();
    }
    EXPECT_EQ(a->toolTip().count(QLatin1Char('[')), binding(id) ? 1 : 0) << a->toolTip().toStdString();
  }
  EXPECT_EQ(binding(9), kCtrl | Qt::Key_M);
  EXPECT_EQ(binding(8), kCtrl | Qt::Key_J) << "stored for an id without an action";
  EXPECT_EQ(w.commandActions().value(31)->toolTip().toStdString(), "Redo") << "no key: no bracket";

  QAction* fullscreen = w.commandActions().value(9);
  // The cases run in order on the same action and each starts from what the one before left. The
  // last one relies on this: it expects the Alt+Return set by the third.
  const struct {
    const char* what;
    std::function<void()> run;
    const char* tipAfter;
    int keyAfter;
  } cases[] = {
      {"a key twice leaves one bracket",
       [&] {
         w.applyShortcutToAction(9, kCtrl | Qt::Key_M);
         w.applyShortcutToAction(9, kCtrl | Qt::Key_M);
       },
       "Fullscreen [Ctrl+M]", kCtrl | Qt::Key_M},
      {"key 0 clears the key and the bracket", [&] { w.applyShortcutToAction(9, 0); }, "Fullscreen", 0},
      {"a bracketed end of its own goes",
       [&] {
         // The tool tip gets a bracket that is not a key name. Applying a key must drop that whole
         // end before adding its own, so the result has one bracket, not two.
         fullscreen->setToolTip(QStringLiteral("Fullscreen [F11 on other systems]"));
         w.applyShortcutToAction(9, kAlt | Qt::Key_Return);
       },
       "Fullscreen [Alt+Return]", kAlt | Qt::Key_Return},
      {"ids without a registered action leave it alone",
       [&] {
         // 0 and 57 lie just outside the 1 to 56 that the loops here run over; the others are real
         // commands without an entry in commandActions().
         for (int id : {1, 8, 10, 14, 38, 55, 56, 57, 0}) w.applyShortcutToAction(id, kCtrl | Qt::Key_M);
       },
       "Fullscreen [Alt+Return]", kAlt | Qt::Key_Return},
  };
  for (const auto& c : cases) {
    c.run();
    EXPECT_EQ(fullscreen->toolTip().toStdString(), c.tipAfter) << c.what;
    EXPECT_EQ(fullscreen->shortcut(), c.keyAfter ? QKeySequence(c.keyAfter) : QKeySequence()) << c.what;
  }
  // The calls with unregistered ids must not have put Ctrl+M on some other action either.
  for (QAction* a : w.commandActions())
    if (a != fullscreen) {
      EXPECT_FALSE(a->toolTip().contains(QStringLiteral("Ctrl+M"))) << a->text().toStdString();
    }
}

TEST_F(ShortcutsApp, UndoAndRedoNameTheirStepsAndUndoneStepsShowBriefly) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // `change` is 0 for a push, 1 for an undo and 2 for a redo; `undo` and `redo` name the steps
  // that are next in each direction afterwards. The step just undone is therefore the redo name:
  // after undoing Move Objects with Rename below it, the status reads "Undo Move Objects". A name
  // of one blank still enables its action but gives no status message, while an empty name
  // disables it. The camera pair falls back to the word Camera when the name is empty.
  const struct {
    const char* what;
    int change;
    bool camera;
    const char *undo, *redo;
    const char *undoText, *redoText;
    bool undoOn, redoOn;
    const char* status;  // null: the message before stays
  } cases[] = {
      {"general push", 0, false, "Move Objects", "", "&Undo Move Objects", "&Redo ", true, false, nullptr},
      {"general undo", 1, false, "Rename", "Move Objects", "&Undo Rename", "&Redo Move Objects", true, true,
       "Undo Move Objects"},
      {"general redo", 2, false, "Move Objects", "", "&Undo Move Objects", "&Redo ", true, false,
       "Redo Move Objects"},
      {"an undone step without a name shows nothing", 1, false, "", " ", "&Undo ", "&Redo  ", false, true, nullptr},
      {"a redone step without a name shows nothing", 2, false, " ", "", "&Undo  ", "&Redo ", true, false, nullptr},
      {"camera push", 0, true, "Orbit", "", "Undo Orbit", "Redo Camera", true, false, nullptr},
      {"camera: the last move undone", 1, true, "", "Orbit", "Undo Camera", "Redo Orbit", false, true,
       "Undo Orbit"},
      {"camera: nothing either way", 0, true, "", "", "Undo Camera", "Redo Camera", false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A known text with timeout 0 makes an untouched status bar recognisable: a new message would
    // change both the text and the timeout, which becomes 3000.
    w.showStatusMessage(QStringLiteral("before"), 0);
    w.updateUndoRedoActions(c.change, c.camera, QString::fromUtf8(c.undo), QString::fromUtf8(c.redo));
    // Camera moves have an undo and redo pair of their own, 32 and 33, beside the general 30 and
    // 31.
    QAction* undo = w.commandActions().value(c.camera ? 32 : 30);
    QAction* redo = w.commandActions().value(c.camera ? 33 : 31);
    EXPECT_EQ(undo->text().toStdString(), c.undoText);
    EXPECT_EQ(redo->text().toStdString(), c.redoText);
    EXPECT_EQ(undo->isEnabled(), c.undoOn);
    EXPECT_EQ(redo->isEnabled(), c.redoOn);
    EXPECT_EQ(w.statusMessage().toStdString(), c.status ? c.status : "before");
    EXPECT_EQ(w.statusMessageTimeout(), c.status ? 3000 : 0);
  }
}

// --- The editor's tables, menu and resets ---

TEST_F(ShortcutsApp, EditorTabsHoldTheirRowsInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraKeyShortcutDialog& e = editor();
  EXPECT_EQ(e.windowTitle().toStdString(), "Mouse and Key Shortcuts");
  // Each 0 in `ids` takes the next text from `fixed`, so both lists must follow the row order. In
  // the Selection tab the fourth row expects "Ctrl+0..9" and the fifth "0..9".
  const struct {
    const char* title;
    std::vector<int> ids;  // 0: an informational row
    std::vector<const char*> fixed;
  } tabs[] = {
      {"General shortcuts", {8, 9, 10, 11, 13, 16}, {}},
      {"Navigation shortcuts", {3, 4, 5, 7, 17, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49}, {}},
      {"Camera shortcuts", {1, 2, 6, 21, 32, 33, 50, 51, 52, 53, 54, 55, 0}, {"F1..F12"}},
      {"Tools shortcuts", {18, 19, 23, 24, 25, 26, 27, 29, 28, 30, 31, 35, 36, 37}, {}},
      {"Selection shortcuts", {14, 15, 20, 0, 0}, {"Ctrl+0..9", "0..9"}},
      {"Viewport filter shortcuts", {56}, {}},
      {"Animation editor shortcuts", {12, 34, 0, 0}, {"Mouse wheel", "Alt+Mouse wheel"}},
  };
  // Fatal, as the loop below indexes the editor's tables by tab number; the row count is fatal for
  // the same reason.
  ASSERT_EQ(e.tabs()->count(), 7);
  for (int t = 0; t < 7; ++t) {
    SCOPED_TRACE(tabs[t].title);
    // The tabs show an icon without text, so the title is found in the tool tip.
    EXPECT_EQ(e.tabs()->tabToolTip(t).toStdString(), tabs[t].title);
    EXPECT_TRUE(e.tabs()->tabText(t).isEmpty());
    EXPECT_FALSE(e.tabs()->tabIcon(t).pixmap(16, 16).isNull());
    QTableWidget* table = e.tables()[size_t(t)];
    ASSERT_EQ(table->rowCount(), int(tabs[t].ids.size()));
    size_t fixed = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
      const int id = tabs[t].ids[size_t(row)];
      if (id == 0) {
        EXPECT_EQ(table->item(row, 1)->text().toStdString(), tabs[t].fixed[fixed++]);
        EXPECT_EQ(table->item(row, 0)->flags(), Qt::NoItemFlags);
        continue;
      }
      EXPECT_EQ(table->item(row, 0)->text(), ToviraKeyShortcutDialog::commandName(id)) << row;
      EXPECT_EQ(table->item(row, 1)->text(), bindingText(binding(id))) << row;
      // The id in the user role ties a cell to its command whatever row it stands in.
      EXPECT_EQ(table->item(row, 1)->data(Qt::UserRole).toInt(), id);
      // These commands have a name and a binding like the rest, but their shortcut cell has no
      // item flags, so it can't be edited.
      const bool fixedRow = id <= 6 || id == 44 || id == 45;
      EXPECT_EQ(table->item(row, 1)->flags() == Qt::NoItemFlags, fixedRow) << id;
    }
  }
  EXPECT_EQ(e.tables()[2]->item(12, 0)->text().toStdString(), "Load Camera (by list index)");
  ASSERT_EQ(e.presetBox()->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e.presetBox()->itemData(i).toInt(), i);
    EXPECT_FALSE(e.presetBox()->itemIcon(i).pixmap(16, 16).isNull()) << i;
  }
  EXPECT_EQ(e.shortcutItem(22), nullptr) << "Toggle Video Recording has no row";
  EXPECT_EQ(ToviraKeyShortcutDialog::commandName(1).toStdString(), "[M] Change Focus Distance");
  EXPECT_EQ(ToviraKeyShortcutDialog::commandName(2).toStdString(), "[M] Change FOV");
  EXPECT_TRUE(ToviraKeyShortcutDialog::commandName(57).isEmpty());
  // Mouse bindings read with the buttons' names.
  EXPECT_EQ(cell(1).toStdString(), "Ctrl+Alt+LMB");
  // Written past the editor, so the cell stays as it was until the tables are filled again. Alt
  // with button number 2 then reads "Alt+RMB".
  binding(4) = kAlt | 2;
  e.fillTables(true);
  EXPECT_EQ(cell(4).toStdString(), "Alt+RMB");
}

TEST_F(ShortcutsApp, FixedRowsOpenNoMenuAndStartNoCapture) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraKeyShortcutDialog& e = editor();
  QTableWidget* navigation = e.tables()[1];
  for (int column : {0, 1}) {
    // Row 1 of the Navigation tab holds command 4; the id check below guards against the rows
    // being reordered, which would make this test try the wrong command.
    QTableWidgetItem* orbit = navigation->item(1, column);  // [M] Orbit Camera
    ASSERT_EQ(orbit->data(Qt::UserRole).toInt(), 4);
    EXPECT_FALSE(pickFromMenu(4, QStringLiteral("Delete"), orbit)) << column;
    // The signal is emitted directly instead of through a mouse click, so the editor's own handler
    // has to turn the fixed row down.
    emit navigation->itemClicked(orbit);
    EXPECT_EQ(e.capturer(), nullptr) << column;
  }
  QTableWidgetItem* load = e.tables()[2]->item(12, 1);
  EXPECT_FALSE(pickFromMenu(0, QStringLiteral("Delete"), load));
  emit e.tables()[2]->itemClicked(load);
  EXPECT_EQ(e.capturer(), nullptr);
  EXPECT_EQ(load->text().toStdString(), "F1..F12");
  // A click on the name of a command row starts none either.
  QTableWidgetItem* name = e.tables()[1]->item(3, 0);
  emit e.tables()[1]->itemClicked(name);
  EXPECT_EQ(e.capturer(), nullptr);
  EXPECT_FALSE(name->isSelected());
}

TEST_F(ShortcutsApp, DeleteResetAndResetAll) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* fullscreen = w.commandActions().value(9);
  // Delete has to clear three places together: the binding, the cell, and the action with its tool
  // tip.
  ASSERT_TRUE(pickFromMenu(9, QStringLiteral("Delete")));
  EXPECT_EQ(binding(9), 0);
  EXPECT_TRUE(cell(9).isEmpty());
  EXPECT_TRUE(fullscreen->shortcut().isEmpty());
  EXPECT_EQ(fullscreen->toolTip().toStdString(), "Fullscreen");

  // Another command takes the default first: a reset asks nothing.
  binding(10) = kAlt | Qt::Key_Return;
  answerWith(QMessageBox::No);
  ASSERT_TRUE(pickFromMenu(9, QStringLiteral("Reset")));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(binding(9), kAlt | Qt::Key_Return);
  EXPECT_EQ(binding(10), kAlt | Qt::Key_Return);
  EXPECT_EQ(cell(9), bindingText(kAlt | Qt::Key_Return));
  EXPECT_TRUE(fullscreen->toolTip().endsWith(tip(kAlt | Qt::Key_Return)));

  // "Reset all": No keeps the edits, Yes brings every default back.
  binding(30) = kCtrl | Qt::Key_Y;
  binding(40) = 0;
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    answerWith(answer);
    editor().resetAllShortcuts();
    // Holds in both rounds only because answerWith() starts with an empty list of requests.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title.toStdString(), "Reset all to Default!");
    EXPECT_EQ(asked[0].text.toStdString(), "Are you sure you want to reset ALL shortcuts to Default?");
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked[0].kind, kMessageQuestion);
  }
  // Compares the whole tables, so commands without a row, such as 22, are covered as well; the
  // loop below has to skip those.
  EXPECT_EQ(app->currentShortcuts, app->defaultShortcuts);
  for (int id = 1; id <= 56; ++id)
    if (editor().shortcutItem(id)) {
      EXPECT_EQ(cell(id), bindingText(app->defaultShortcuts[size_t(id)])) << id;
    }
  EXPECT_TRUE(w.commandActions().value(30)->toolTip().endsWith(tip(kCtrl | Qt::Key_Z)));
}

TEST_F(ShortcutsApp, ThePresetBoxRewritesTheNavigationRowsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraKeyShortcutDialog& e = editor();
  e.show();
  const QString max3 = cell(4);
  // Preset 1 goes first so that the later 0 is a real change: QComboBox reports a new index only
  // when it differs from the present one.
  for (int preset : {1, 0}) {
    e.presetBox()->setCurrentIndex(preset);
    EXPECT_EQ(app->appProps()->navigationPreset(), preset);
    for (int id : {2, 3, 4, 5, 6, 16}) EXPECT_EQ(cell(id), bindingText(binding(id))) << preset << " " << id;
  }
  e.presetBox()->setCurrentIndex(1);
  EXPECT_EQ(cell(4).toStdString(), "Alt+LMB") << "Maya orbits with Alt and the left button";
  EXPECT_EQ(cell(16).toStdString(), "F");
  e.presetBox()->setCurrentIndex(0);
  EXPECT_EQ(cell(4), max3);
  // The property's own change reaches the box.
  app->appProps()->setNavigationPreset(2);
  EXPECT_EQ(e.presetBox()->currentIndex(), 2);
}

// Keys sent to the capture as the platform would, without a display.
TEST_F(ShortcutsApp, PersistedBindingsComeBackAtTheNextStart) {
  // Python's parser reads the saved file independently of QSettings, so a mistake shared by the
  // program's reading and writing would still show.
  const std::string python = testsupport::programOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "needs python3";
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  w.loadUiSettings();
  ASSERT_TRUE(pickFromMenu(11, QStringLiteral("Delete")));
  emit editor().tables()[0]->itemClicked(editor().shortcutItem(9));
  ASSERT_NE(editor().capturer(), nullptr);
  // The last three arguments are the scan code, the native virtual key, which is the keysym on
  // X11, and the native modifiers. The capture thus gets the platform's code along with the Qt
  // key.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F11, Qt::ShiftModifier, 0, 0xFFC8, 0);
  QCoreApplication::sendEvent(editor().capturer(), &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_F11, Qt::ShiftModifier, 0, 0xFFC8, 0);
  QCoreApplication::sendEvent(editor().capturer(), &release);
  // Fatal, since the binding and the saved file mean nothing while the capture is still running.
  ASSERT_TRUE(testsupport::untilHandled([&] { return editor().capturer() == nullptr; }));
  ASSERT_EQ(binding(9), kShift | Qt::Key_F11);
  w.saveUiSettings();

  // configparser lower-cases names unless optionxform is replaced, and without interpolation a
  // percent sign is ordinary text.
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for k, v in c[\"Shortcuts\"].items(): print(k, v)\n";
  // The lone dash makes Python read the script from standard input; the file's path becomes
  // sys.argv[1].
  const std::string out =
      testsupport::runToolOnBytes(python + " - '" + preferencesFilePath().toStdString() + "'", script);
  std::map<std::string, long> stored;
  std::istringstream lines(out);
  // Reads a name and then a number. A value that isn't a whole number puts the stream in a failed
  // state and ends the loop early.
  for (std::string key; lines >> key;) lines >> stored[key];
  // Counted before the lookups below, because operator[] on a map adds a missing name with the
  // value 0.
  EXPECT_EQ(stored.size(), 51u);
  EXPECT_EQ(stored["ShortcutKey_Fullscreen"], kShift | Qt::Key_F11);
  EXPECT_EQ(stored["ShortcutKey_FlipUpAxis"], 0);
  EXPECT_EQ(stored["ShortcutKey_Undo"], kCtrl | Qt::Key_Z);
  EXPECT_EQ(stored["ShortcutMouse_SetFocus"], kCtrl | kAlt | 1);
  for (const auto& [key, value] : stored)
    EXPECT_EQ(key.rfind("ShortcutKey_", 0) == 0 || key == "ShortcutMouse_SetFocus", true) << key;

  // The next start: the edited keys are in force and in the tool tips.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  window().loadUiSettings();
  EXPECT_EQ(binding(9), kShift | Qt::Key_F11);
  EXPECT_EQ(binding(11), 0);
  EXPECT_EQ(app->defaultShortcuts[9], kAlt | Qt::Key_Return) << "Reset still brings the default back";
  EXPECT_TRUE(window().commandActions().value(9)->toolTip().endsWith(tip(kShift | Qt::Key_F11)));
  EXPECT_FALSE(window().commandActions().value(11)->toolTip().contains(QLatin1Char('[')));
  EXPECT_EQ(cell(9), bindingText(kShift | Qt::Key_F11));
}

// --- Captures with real key events ---

// The parent starts an X server; the child captures keys sent with xdotool.
TEST(ShortcutCapture, RealKeysBindAsTheRulesSay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  if (testsupport::programOnPath("xdotool").empty()) GTEST_SKIP() << "needs xdotool (package xdotool)";
  // Declared before the server, so it is destroyed after it: the server uses this folder while it
  // runs.
  testsupport::TempFolder scratch;
  testsupport::XvfbServer server(xvfb, scratch.path(), {"-dpi", "96"}, "1280x800x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const std::string picture =
      (std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path() / "shortcut_editor_capture.png").string();
  // A picture left by an earlier run would otherwise pass the checks below even if the child saved
  // none.
  std::filesystem::remove(picture);
  // Runs one test of this same program on the new server. The variable carries the picture's path
  // and also switches the child test on, which skips itself without it.
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ShortcutsApp.ChildCapturesRealKeys", {{"SOLVANE_SHORTCUT_PICTURE", picture}}, scratch.path(), 180);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage shot(QString::fromStdString(picture));
  ASSERT_FALSE(shot.isNull());
  // The size of the server's screen, as the child grabs the whole screen and not just the dialog.
  EXPECT_EQ(shot.size(), QSize(1280, 800));
}

TEST_F(ShortcutsApp, ChildCapturesRealKeys) {
  const char* picture = std::getenv("SOLVANE_SHORTCUT_PICTURE");
  if (!picture) GTEST_SKIP() << "run by ShortcutCapture";
  QApplication::setPalette(toviraPalette());
  QFile styleSheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(styleSheet.open(QIODevice::ReadOnly | QIODevice::Text));
  qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  // The key names sent below depend on the layout; one case switches to Russian and has to come
  // back to this one.
  QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
  window().move(0, 0);
  ToviraKeyShortcutDialog* e = window().openKeyShortcutDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e, 30000));
  e->activateWindow();
  // Real key events go to the window that has the focus, so nothing may be sent before the editor
  // is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(e, 30000));
  // Captured by reference in the hook below, so a case changes the answer by assigning it in
  // `before`. It then stays in force for later cases until one sets it again.
  QMessageBox::StandardButton answer = QMessageBox::Ok;
  asked.clear();
  setMessageAnswerer([&](MessageRequest& r) {
    asked.push_back(r);
    return answer;
  });

  // A click on the command's shortcut cell, then the keys.
  const auto startCapture = [&](int id) {
    QTableWidgetItem* item = e->shortcutItem(id);
    QTableWidget* table = item->tableWidget();
    // The click needs the cell's place on screen, so its tab is brought to the front and the row
    // scrolled into view first.
    for (int t = 0; t < e->tabs()->count(); ++t)
      if (e->tables()[size_t(t)] == table) e->tabs()->setCurrentIndex(t);
    table->scrollToItem(item);
    QCoreApplication::processEvents();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
    return e->capturer() != nullptr && item->text() == kCapturing;
  };
  const auto capture = [&](int id, const std::vector<QString>& keys) {
    asked.clear();
    if (!startCapture(id)) return false;
    // Each xdotool call blocks until it has sent its press and release. The events wait in the
    // queue and are handled in the wait below, so several keys can arrive during one capture.
    for (const QString& key : keys) QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    const bool ended = QTest::qWaitFor([&] { return e->capturer() == nullptr; }, 30000);
    testsupport::settleEvents();
    return ended;
  };

  // The picture: the Navigation tab while "[RMB] Camera Move Left" waits for its key.
  ASSERT_TRUE(startCapture(40));
  testsupport::settleEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen->grabWindow(0).save(QString::fromLatin1(picture)));
  // Cancels the capture shown in the picture without binding anything; a later case still expects
  // command 40 to have its A.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(testsupport::untilHandled([&] { return e->capturer() == nullptr; }));

  // Order matters, as bindings carry over: command 8 keeps Ctrl+` through the No case and gets
  // Ctrl+K in the Yes case, and command 19 must still have L after the ignored keys before it
  // takes others. `before` may be null, `check` may not.
  const struct {
    const char* what;
    int id;
    std::vector<QString> keys;
    std::function<void()> before;
    std::function<void()> check;
  } cases[] = {
      {"Translate takes W beside camera forward without a question", 25, {"w"}, [&] { binding(25) = 0; },
       [&] {
         // W is already the key of command 38, a camera movement, yet the two may share it.
         // Command 25 was cleared beforehand, so finding W there proves the capture stored it.
         EXPECT_TRUE(asked.empty());
         EXPECT_EQ(binding(25), int(Qt::Key_W));
         EXPECT_EQ(binding(38), int(Qt::Key_W));
         EXPECT_EQ(cell(25).toStdString(), "W");
       }},
      {"Undo takes its own Ctrl+Z again", 30, {"ctrl+z"}, nullptr,
       [&] {
         // A command's own present key does not count as a conflict with itself.
         EXPECT_TRUE(asked.empty());
         EXPECT_EQ(binding(30), kCtrl | Qt::Key_Z);
       }},
      {"a conflict answered No changes nothing", 8, {"ctrl+k"}, [&] { answer = QMessageBox::No; },
       [&] {
         ASSERT_EQ(asked.size(), 1u);
         EXPECT_EQ(asked[0].title.toStdString(), "Shortcut conflict!");
         EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("The shorcut \"<b>Ctrl+K</b>\""))) << asked[0].text.toStdString();
         EXPECT_TRUE(asked[0].text.contains(QStringLiteral("\"<b>Save New Camera</b>\".\n")));
         EXPECT_TRUE(asked[0].text.endsWith(QStringLiteral("\"<b>Toggle Interface</b>\"?")));
         EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
         EXPECT_EQ(binding(51), kCtrl | Qt::Key_K);
         EXPECT_EQ(binding(8), kCtrl | Qt::Key_QuoteLeft);
         EXPECT_EQ(cell(8), bindingText(kCtrl | Qt::Key_QuoteLeft));
       }},
      {"a conflict answered Yes moves the key", 8, {"ctrl+k"}, [&] { answer = QMessageBox::Yes; },
       [&] {
         // The key moves: command 51 loses it in its binding and its cell, so the two never both
         // hold Ctrl+K.
         ASSERT_EQ(asked.size(), 1u);
         EXPECT_EQ(binding(51), 0);
         EXPECT_TRUE(cell(51).isEmpty());
         EXPECT_EQ(binding(8), kCtrl | Qt::Key_K);
         EXPECT_EQ(cell(8).toStdString(), "Ctrl+K");
       }},
      {"F5, 7 and Ctrl+7 are ignored", 19, {"F5", "7", "ctrl+7"}, nullptr,
       [&] { EXPECT_EQ(binding(19), int(Qt::Key_L)); }},
      {"Shift+F5 is taken", 19, {"shift+F5"}, nullptr, [&] { EXPECT_EQ(binding(19), kShift | Qt::Key_F5); }},
      {"Alt+7 is taken", 19, {"alt+7"}, nullptr, [&] { EXPECT_EQ(binding(19), kAlt | Qt::Key_7); }},
      {"keypad 7 is taken with the keypad bit", 19, {"KP_7"}, nullptr,
       [&] { EXPECT_EQ(binding(19), kKeypad | Qt::Key_7) << std::hex << binding(19); }},
      {"camera movement refuses modifiers", 40, {"ctrl+a"}, [&] { answer = QMessageBox::Ok; },
       [&] {
         ASSERT_EQ(asked.size(), 1u);
         EXPECT_EQ(asked[0].title.toStdString(), "Not allowed!");
         EXPECT_EQ(asked[0].text.toStdString(), "Modifiers (Ctrl, Alt, Shift, etc..) are not allowed for camera movement!");
         EXPECT_EQ(asked[0].kind, kMessageWarning);
         EXPECT_EQ(binding(40), int(Qt::Key_A));
         EXPECT_EQ(cell(40).toStdString(), "A");
       }},
      {"camera movement takes keypad 4", 40, {"KP_4"}, nullptr,
       [&] {
         // The keypad bit is not treated as a modifier here, unlike the Ctrl in the case before,
         // so there is no warning.
         EXPECT_TRUE(asked.empty());
         EXPECT_EQ(binding(40), kKeypad | Qt::Key_4) << std::hex << binding(40);
       }},
      {"Escape alone changes nothing", 26, {"Escape"}, nullptr, [&] { EXPECT_EQ(cell(26).toStdString(), "E"); }},
      {"Shift alone changes nothing", 26, {"shift"}, nullptr, [&] { EXPECT_EQ(cell(26).toStdString(), "E"); }},
      {"Control alone changes nothing", 26, {"ctrl"}, nullptr, [&] { EXPECT_EQ(cell(26).toStdString(), "E"); }},
      {"Alt alone changes nothing", 26, {"alt"}, nullptr,
       [&] {
         EXPECT_EQ(cell(26).toStdString(), "E");
         EXPECT_EQ(binding(26), int(Qt::Key_E));
       }},
      {"a Latin letter keeps its Qt code", 35, {"h"}, nullptr, [&] { EXPECT_EQ(binding(35), int(Qt::Key_H)); }},
      {"a Russian layout's letter is its keysym", 35, {"Cyrillic_ef"},
       [&] {
         QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("ru")});
         testsupport::settleEvents();
       },
       [&] {
         // With no Latin key code to use, the binding is the X keysym itself. The layout goes back
         // to us afterwards so that later keys are sent under the usual one.
         EXPECT_EQ(binding(35), 0x6c6) << std::hex << binding(35);
         QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
         testsupport::settleEvents();
       }},
      {"a media key is stored without modifier bits", 35, {"XF86AudioPlay"}, nullptr,
       [&] {
         EXPECT_EQ(binding(35), int(Qt::Key_MediaPlay)) << std::hex << binding(35);
         // The mask joins all of Qt's modifier bits, Shift 0x02000000 up to 0x40000000. The
         // 0x01000000 that marks Qt's special keys lies outside it and stays in the code.
         EXPECT_EQ(binding(35) & 0x7E000000, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    // Required even where the binding must not change: ignored keys and lone modifiers have to end
    // the capture too.
    ASSERT_TRUE(capture(c.id, c.keys));
    EXPECT_NE(cell(c.id), kCapturing);
    // A fatal check inside a case returns from its lambda alone, so the loop still goes on with
    // the next case.
    c.check();
  }
  // The key handling of the viewport compares the same code.
  EXPECT_EQ(window().commandActions().value(30)->shortcut(), QKeySequence(kCtrl | Qt::Key_Z));
}

}  // namespace
}  // namespace apptest
