// The debug log window of the program's window in a started application,
// fed through the application's own log: its one window, the level and
// search filters, the view that appends only what is new, clearing, line
// wrapping, undocking and the log folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QReadLocker>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <string>

#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/shell/log_manager.h"
#include "main_window_fixture.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "zvdx/device/log_handler.h"

namespace apptest {
namespace {

// Runs the debug log window inside a started application: each test writes lines through
// zvdx::logMessage, works the window's own widgets and compares the text in the view with what the
// log manager holds. Logged text reaches the view on a refresh, which comes from the window's
// timer or from refreshDebugLogView(), so a test refreshes or waits before it looks. The helpers
// find widgets by type and label inside the window, so the window has to be opened before they are
// used. Log manager fields are read under the application's log lock, because other threads log as
// well.
class DebugLogApp : public ProgramWindowAppTest {
 protected:
  // One line of each level, so that every filter has something to hide.
  void logFourLevels(const char* tail = "") {
    // "GPU", "gpu" and "Gpu" differ only in case, and the warning has none of them, so one search
    // text can match three lines and hide the fourth. The tail goes at the end, which leaves
    // searches for the start of a line working.
    zvdx::logMessage(&zvdx::logHandler, zvdx::kLogDebug, "dev line GPU%s", tail);
    zvdx::logMessage(&zvdx::logHandler, zvdx::kLogInfo, "info line gpu%s", tail);
    zvdx::logMessage(&zvdx::logHandler, zvdx::kLogWarning, "warn line%s", tail);
    zvdx::logMessage(&zvdx::logHandler, zvdx::kLogError, "error line <b>Gpu</b>%s", tail);
  }
  QAction* openDebugLogEntry() const { return menuEntry(QStringLiteral("&Help"), QStringLiteral("Open Debug &Log...")); }
  // Null until the window is first opened and again once it is deleted. The helpers that search
  // its children use it unchecked.
  QDialog* log() const { return window().debugLogWindow(); }
  QString shown() const { return window().debugLogView()->toPlainText(); }
  QCheckBox* levelBox(const char* name) const {
    // Compares the whole label, so "Info" does not find the "Dev Info" box. The tests use the
    // result directly, so the name has to be one of the window's four.
    for (QCheckBox* box : log()->findChildren<QCheckBox*>())
      if (box->text() == QLatin1String(name)) return box;
    return nullptr;
  }
  // The order comes from the list in the loop, not from the layout of the boxes, so a test can
  // compare the result with a literal list.
  QStringList levelStates() const {
    QStringList on;
    for (const char* name : {"Dev Info", "Info", "Warning", "Error"})
      if (levelBox(name)->isChecked()) on << QString::fromLatin1(name);
    return on;
  }
  QToolButton* actionButton(const char* text) const {
    // The label is read from the button's default action, so a tool button without one is passed
    // over.
    for (QToolButton* b : log()->findChildren<QToolButton*>())
      if (b->defaultAction() && b->defaultAction()->text() == QLatin1String(text)) return b;
    return nullptr;
  }
  quint16 levelMask() {
    // The mask has one bit for each level: all four give 15, without Dev Info it is 14, and Error
    // alone is 8.
    QReadLocker lock(&app->logLock());
    return app->logManager()->levelMask;
  }
  qint64 viewBytes() {
    // The counterpart of viewLen(): this is what the log manager has ready for the view, the other
    // is how much of it the widget has taken in.
    QReadLocker lock(&app->logLock());
    return app->logManager()->view.length();
  }
  // A dynamic property of the view; while it is not set, the conversion yields 0.
  qulonglong viewLen() const { return window().debugLogView()->property("len").toULongLong(); }
  // The view shows all the log holds. The application's other threads may
  // log at any time (more so under load), so this is waited for.
  bool viewCaughtUp() {
    // Each round refreshes first and compares after. A line logged by another thread between the
    // two makes that round fail, and the next one picks the line up. False means the two never met
    // within 30 seconds.
    return QTest::qWaitFor(
        [&] {
          window().refreshDebugLogView();
          return qint64(viewLen()) == viewBytes();
        },
        30000);
  }
};

// Closing only hides the window, so opening it again brings back the same object with its filters.
// Only an undocked window is replaced.
TEST_F(DebugLogApp, OneWindowKeepsItsFilterAndANewOneStartsWithEverything) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // Logged before the window exists, so the lines found in it later must come from the log's own
  // store.
  logFourLevels();
  EXPECT_EQ(log(), nullptr);
  QAction* open = openDebugLogEntry();
  ASSERT_NE(open, nullptr);
  open->trigger();
  QDialog* first = log();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Debug Log"));
  EXPECT_EQ(first->parentWidget(), &w);
  EXPECT_FALSE(first->property("detached").toBool());
  EXPECT_TRUE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(levelStates(), (QStringList{"Dev Info", "Info", "Warning", "Error"}));
  for (const char* line : {"dev line GPU", "info line gpu", "warn line", "error line <b>Gpu</b>"})
    EXPECT_TRUE(shown().contains(QLatin1String(line))) << line << "\n" << shown().toStdString();

  levelBox("Dev Info")->setChecked(false);
  first->findChild<QLineEdit*>()->setText(QStringLiteral("line"));
  // 15 less the Dev Info bit, 1, leaves 14. The same value is expected after closing and opening
  // again, so hiding the window must not reset the filter.
  EXPECT_EQ(levelMask(), 14);
  first->close();
  EXPECT_FALSE(first->isVisible());
  open->trigger();
  EXPECT_EQ(log(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(levelMask(), 14);
  EXPECT_EQ(levelStates(), (QStringList{"Info", "Warning", "Error"}));
  EXPECT_EQ(first->findChild<QLineEdit*>()->text(), QStringLiteral("line"));

  // A replaced window's successor starts over: every level, no search.
  first->findChildren<QPushButton*>().front()->click();
  // The click above undocked the window, and the menu entry answers an undocked window by building
  // a docked one in its place.
  open->trigger();
  // A deleteLater() is not carried out by ordinary event processing at this level, so the deferred
  // deletions are sent by hand. The pointer to the first window must not be used from here on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(log(), nullptr);
  EXPECT_EQ(levelStates(), (QStringList{"Dev Info", "Info", "Warning", "Error"}));
  EXPECT_EQ(log()->findChild<QLineEdit*>()->text(), QString());
  EXPECT_EQ(levelMask(), 15);
  // Held until the test body ends, so it comes after levelMask(), which takes the same lock for
  // itself.
  QReadLocker lock(&app->logLock());
  EXPECT_EQ(app->logManager()->filterText, QString());
}

TEST_F(DebugLogApp, LevelsAndSearchFilterTheViewAndTheClearIconShowsAllAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  logFourLevels();
  window().showDebugLog();
  levelBox("Dev Info")->setChecked(false);
  levelBox("Info")->setChecked(false);
  // The window's own timer reloads the view.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown().contains(QLatin1String("info line")); }, 30000));
  EXPECT_FALSE(shown().contains(QLatin1String("dev line")));
  EXPECT_TRUE(shown().contains(QLatin1String("warn line")));
  EXPECT_TRUE(shown().contains(QLatin1String("error line")));
  // The filters hide lines without discarding them: checking the boxes again brings back lines
  // logged before they were hidden.
  levelBox("Dev Info")->setChecked(true);
  levelBox("Info")->setChecked(true);
  window().refreshDebugLogView();
  EXPECT_TRUE(shown().contains(QLatin1String("dev line")));
  EXPECT_TRUE(shown().contains(QLatin1String("info line")));

  // Any case of the text matches; markup in a line is searched as text.
  QLineEdit* search = log()->findChild<QLineEdit*>();
  // Matches "GPU", "gpu" and "Gpu" in three lines; the warning line has no such text and has to
  // go.
  search->setText(QStringLiteral("gPu"));
  window().refreshDebugLogView();
  EXPECT_TRUE(shown().contains(QLatin1String("dev line GPU")));
  EXPECT_TRUE(shown().contains(QLatin1String("info line gpu")));
  EXPECT_TRUE(shown().contains(QLatin1String("error line <b>Gpu</b>")));
  EXPECT_FALSE(shown().contains(QLatin1String("warn line")));
  // The search icon leads, the clear icon trails.
  ASSERT_EQ(search->actions().size(), 2);
  QAction* clearIcon = search->actions()[1];
  // Emptying the field must lift the filter as well as the text, which the next refresh shows by
  // bringing the warning line back.
  clearIcon->trigger();
  EXPECT_EQ(search->text(), QString());
  window().refreshDebugLogView();
  EXPECT_TRUE(shown().contains(QLatin1String("warn line")));
  EXPECT_TRUE(shown().contains(QLatin1String("dev line")));
}

TEST_F(DebugLogApp, NewLinesAreAppendedAndFollowTheBottomOnlyWhenItWasShown) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Enough lines to overflow the view; without a scroll range the checks on the bar's position
  // would prove nothing.
  for (int i = 0; i < 150; ++i) zvdx::logMessage(&zvdx::logHandler, zvdx::kLogInfo, "filler line %d", i);
  window().showDebugLog();
  QTextBrowser* view = window().debugLogView();
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The view has to be level with the log before the starting values are taken, or lines still on
  // their way would count as appended ones.
  EXPECT_TRUE(viewCaughtUp()) << viewLen() << " shown of " << viewBytes();

  // Only the new part goes in: nothing already shown is removed.
  QSignalSpy changes(view->document(), &QTextDocument::contentsChange);
  const qulonglong before = viewLen();
  const qint64 bytesBefore = viewBytes();
  const int charactersBefore = view->document()->characterCount();
  logFourLevels(" appended");
  // Taken before the view catches up. Other threads may add more in the meantime, which is why the
  // view's growth is checked as a lower bound and not as an exact figure.
  const qint64 appended = viewBytes() - bytesBefore;
  ASSERT_GT(appended, 0);
  EXPECT_TRUE(viewCaughtUp()) << viewLen() << " shown of " << viewBytes();
  EXPECT_GE(viewLen(), before + qulonglong(appended)) << "the lines logged here and any other thread's";
  ASSERT_GT(changes.count(), 0);
  for (const QList<QVariant>& change : changes) {
    // The signal carries the position, the characters removed and the characters added, in that
    // order.
    EXPECT_EQ(change[1].toInt(), 0) << "removed characters";
    // The character count includes the closing paragraph separator. With a count of 100 the last
    // position is 99, and an insertion at 98 or later is accepted as being at the end.
    EXPECT_GE(change[0].toInt(), charactersBefore - 2) << "inserted before the end";
  }
  EXPECT_TRUE(shown().contains(QLatin1String("filler line 0")));
  EXPECT_TRUE(shown().contains(QLatin1String("error line <b>Gpu</b> appended")));
  EXPECT_EQ(bar->value(), bar->maximum());

  // Scrolled up, the reading position stays.
  bar->setValue(5);
  // The lines below have to enlarge the range while the value stays at 5. A growing maximum shows
  // that text arrived, so an unmoved bar is not merely a view that was never refreshed.
  const int oldMaximum = bar->maximum();
  for (int i = 0; i < 30; ++i) zvdx::logMessage(&zvdx::logHandler, zvdx::kLogInfo, "late line %d", i);
  window().refreshDebugLogView();
  EXPECT_GT(bar->maximum(), oldMaximum);
  EXPECT_EQ(bar->value(), 5);
  EXPECT_TRUE(shown().contains(QLatin1String("late line 29")));
}

// The first press only prepares the clear and the second carries it out, so the state is compared
// after each of them.
TEST_F(DebugLogApp, TwoPressesClearTheLogAndTheCountersAndOnePressNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  logFourLevels();
  // Lets the counters take in the new lines before their texts are read.
  QCoreApplication::processEvents();
  // Start-up may have warned too.
  const QString warnings = w.warningCounter()->text(), errors = w.errorCounter()->text();
  EXPECT_GE(warnings.toInt(), 1);
  EXPECT_GE(errors.toInt(), 1);
  w.showDebugLog();
  auto* clear = log()->findChild<ToviraDeleteToolButton*>();
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear Debug Log"));
  const QString full = shown();

  QTest::mouseClick(clear, Qt::LeftButton);
  // The refresh and the event processing give a clear every chance to show, so the unchanged text
  // below means that none took place.
  w.refreshDebugLogView();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(), full);
  EXPECT_EQ(w.warningCounter()->text(), warnings);
  EXPECT_EQ(w.errorCounter()->text(), errors);

  QTest::mouseClick(clear, Qt::LeftButton);
  w.refreshDebugLogView();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(), QString());
  // The view's own count has to return to 0 along with its text, because later refreshes append
  // from there.
  EXPECT_EQ(viewLen(), 0u);
  EXPECT_EQ(w.warningCounter()->text(), QStringLiteral("0"));
  EXPECT_EQ(w.errorCounter()->text(), QStringLiteral("0"));
  EXPECT_TRUE(w.errorCounter()->isHidden());
  {
    // The braces give the lock back before the next line is logged.
    QReadLocker lock(&app->logLock());
    EXPECT_EQ(app->logManager()->records.length(), 0);
  }
  // What comes after the clear shows alone.
  zvdx::logMessage(&zvdx::logHandler, zvdx::kLogInfo, "after the clear");
  w.refreshDebugLogView();
  EXPECT_TRUE(shown().contains(QLatin1String("after the clear")));
  EXPECT_FALSE(shown().contains(QLatin1String("warn line")));
}

// The tip names the state that a press has just brought about, not the one the next press would
// bring.
TEST_F(DebugLogApp, WrapButtonTogglesItsTipAndTheViewAndTheFontIsFixedPitch) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  w.showDebugLog();
  QToolButton* wrap = w.logWrapButton();
  // The window's accessor and the search by label have to lead to the same button.
  ASSERT_EQ(wrap, actionButton("Wrap Lines"));
  EXPECT_EQ(w.debugLogView()->lineWrapMode(), QTextEdit::NoWrap);
  const struct {
    const char* tip;
    QTextEdit::LineWrapMode mode;
  } presses[] = {{"Wrap Lines ON", QTextEdit::WidgetWidth}, {"Wrap Lines OFF", QTextEdit::NoWrap}};
  // The view starts unwrapped, so the first press turns wrapping on and the second returns it to
  // where it began.
  for (const auto& p : presses) {
    QTest::mouseClick(wrap, Qt::LeftButton);
    EXPECT_EQ(wrap->toolTip().toStdString(), p.tip);
    EXPECT_EQ(w.debugLogView()->lineWrapMode(), p.mode) << p.tip;
  }

  // "Courier New" or, where the system lacks it, its fixed-pitch font.
  QFontInfo font(w.debugLogView()->font());
  EXPECT_TRUE(font.fixedPitch()) << font.family().toStdString();
  EXPECT_EQ(w.debugLogView()->font().pointSize(), 8);
  // The spin box sets the point size of the view, here from 8 to 13, and the change of size must
  // not lose the fixed pitch.
  log()->findChild<QSpinBox*>()->setValue(13);
  EXPECT_EQ(w.debugLogView()->font().pointSize(), 13);
  EXPECT_TRUE(QFontInfo(w.debugLogView()->font()).fixedPitch());
}

TEST_F(DebugLogApp, UndockedItOutlivesMinimisingAndIsReplacedByADockedOne) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  w.show();
  w.showDebugLog();
  // The guarded pointer turns null when the window is destroyed, which is how its replacement is
  // noticed further down.
  QPointer<QDialog> undocked = log();
  QPushButton* undock = undocked->findChild<QPushButton*>();
  ASSERT_NE(undock, nullptr);
  undock->click();
  // Without a parent it is a top-level window of its own, so minimising the main window does not
  // take it along.
  EXPECT_EQ(undocked->parentWidget(), nullptr);
  EXPECT_TRUE(undocked->property("detached").toBool());
  EXPECT_TRUE(undock->isHidden());
  EXPECT_TRUE(undocked->isVisible());
  w.showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(undocked->isVisible());
  w.showNormal();

  openDebugLogEntry()->trigger();
  // The old window is only scheduled for deletion when the new one is opened; this carries it out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(undocked.isNull());
  ASSERT_NE(log(), nullptr);
  EXPECT_EQ(log()->parentWidget(), &w);
  EXPECT_FALSE(log()->property("detached").toBool());
  EXPECT_TRUE(log()->isVisible());
  // The undock button is back, so the new window can be undocked in its turn.
  EXPECT_FALSE(log()->findChild<QPushButton*>()->isHidden());
}

// Centred on the main window, but never hanging off the screen: a log larger
// than a small window next to the screen's corner keeps its top left on it.
TEST_F(DebugLogApp, TheWindowIsCentredOnTheMainWindowAndKeptOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // The available area leaves out panels and docks, so its top left need not be 0, 0.
  const QRect area = w.screen()->availableGeometry();
  struct Case {
    const char* what;
    QRect mainWindow;
  } cases[] = {
      {"small window in the corner", QRect(area.topLeft(), QSize(300, 200))},
      {"small window in the middle", QRect(area.center() - QPoint(150, 100), QSize(300, 200))},
      {"window as large as the screen", area},
  };
  for (const Case& c : cases) {
    w.setGeometry(c.mainWindow);
    w.show();
    w.showDebugLog();
    QDialog* dialog = log();
    ASSERT_NE(dialog, nullptr);
    // A 300x200 main window at 100, 100 and a 600x400 log give x = 100 + 150 - 300 = -50 and y =
    // 100 + 100 - 200 = 0. On an area that starts at 0, 0 this sticks out on the left, so the log
    // has to be moved in.
    const QRect centred(QPoint(w.x() + w.width() / 2 - dialog->width() / 2, w.y() + w.height() / 2 - dialog->height() / 2),
                        dialog->size());
    // The exact place is required only where the centred log fits; otherwise the edge checks below
    // decide.
    if (area.contains(centred)) EXPECT_EQ(dialog->pos(), centred.topLeft()) << c.what;
    EXPECT_GE(dialog->x(), area.left()) << c.what;
    EXPECT_GE(dialog->y(), area.top()) << c.what;
    // right() is the last column inside the area: with left 0 and width 1280 it is 1279, so the
    // log may end at 1280. A log wider than the area cannot meet this and is held only to the left
    // edge.
    if (dialog->width() <= area.width()) EXPECT_LE(dialog->x() + dialog->width(), area.right() + 1) << c.what;
    if (dialog->height() <= area.height()) EXPECT_LE(dialog->y() + dialog->height(), area.bottom() + 1) << c.what;
    // The next case's window is built and placed afresh.
    delete dialog;
    ASSERT_EQ(log(), nullptr);
    // The shortcut dialog is placed the same way each time it opens.
    QWidget* shortcuts = w.openKeyShortcutDialog();
    if (shortcuts->width() <= area.width() && shortcuts->height() <= area.height())
      EXPECT_TRUE(area.contains(shortcuts->frameGeometry().topLeft()) &&
                  area.contains(QRect(shortcuts->pos(), shortcuts->size())))
          << c.what;
    shortcuts->hide();
  }
}

TEST_F(DebugLogApp, AnUndockedWindowGoesWithTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  window().showDebugLog();
  QPointer<QDialog> undocked = log();
  undocked->findChild<QPushButton*>()->click();
  // With no parent, Qt's ownership does not delete the log together with the main window, so its
  // end has to be brought about separately.
  ASSERT_EQ(undocked->parentWidget(), nullptr);
  // Destroys the application and its window, so window() and log() cannot be used after this.
  app.reset();
  EXPECT_TRUE(undocked.isNull());
}

TEST_F(DebugLogApp, TheErrorCounterOpensTheLogWithErrorsOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  logFourLevels();
  QCoreApplication::processEvents();
  ASSERT_FALSE(w.errorCounter()->isHidden());
  w.errorCounter()->click();
  ASSERT_NE(log(), nullptr);
  EXPECT_TRUE(log()->isVisible());
  EXPECT_EQ(levelStates(), QStringList{"Error"});
  // Only the Error bit is left of the 15 that stand for all levels.
  EXPECT_EQ(levelMask(), 8);
  w.refreshDebugLogView();
  EXPECT_TRUE(shown().contains(QLatin1String("error line")));
  EXPECT_FALSE(shown().contains(QLatin1String("warn line")));
  EXPECT_FALSE(shown().contains(QLatin1String("info line")));
}

// The log lives in a folder whose name a URL would cut at "#".
class DebugLogFolderApp : public DebugLogApp {
 protected:
  // The variable has to be in place before start(), and the base class goes first because its
  // folder is used in the path.
  void SetUp() override {
    DebugLogApp::SetUp();
    setenv("XDG_DATA_HOME", (folder / "log dir#1").c_str(), 1);
  }
  // The handler is registered for the whole process and points to a widget local to the test, so
  // it is taken out before anything else could open a file URL.
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    DebugLogApp::TearDown();
  }
};

TEST_F(DebugLogFolderApp, TheFolderButtonOpensTheLogFolderAsALocalFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QString folderPath = QFileInfo(app->debugLogFile().fileName()).path();
  // Confirms that the log really went to the folder with the "#", without which the rest would
  // test an ordinary path.
  ASSERT_TRUE(folderPath.contains(QLatin1String("/log dir#1/"))) << folderPath.toStdString();
  window().showDebugLog();
  // Stands in for the desktop's file manager: the URL lands in its setSource slot and can be read
  // back, and no program is opened.
  QTextBrowser handler;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "setSource");
  QToolButton* button = actionButton("Open Debug Log Directory");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(handler.source().isLocalFile()) << handler.source().toString().toStdString();
  // If the path were parsed as URL text, everything from "#1" on would become the fragment and the
  // local path would end at "log dir".
  EXPECT_EQ(handler.source().toLocalFile(), folderPath);
}

}  // namespace
}  // namespace apptest
