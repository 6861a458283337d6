// The program's main window in a started application on the software
// device: closing with and without unsaved work, the side panels and their
// pages, the hand-over of the renderer's hub and core, the open-scene
// dialog and the window's own event handling. Boxes and dialogs are
// answered through the message layer's test hook.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QListWidget>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <fstream>
#include <string>
#include <vector>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/panels/tovira_scene_states_list_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "main_window_fixture.h"
#include "support/xvfb_server.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_splash_screen.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"

namespace apptest {
namespace {

// Starts the application with its real main window and checks that window from outside, through
// its accessors, through Qt events and through the requests it makes. A test sets the answer with
// answerWith() before the action that may ask, then reads the recorded requests in `asked`. The
// window is built inside start() by mainWindowFactory, so a test that must look at it earlier puts
// its own factory in place first. The hand-over tests go on to a loaded room and a rendered
// thumbnail, because detaching has nothing to release before that.
const QString kModifiedText =
    QStringLiteral("The scene has been modified.\nDo you want to save your changes to a .solvane file?");

// Replaces the fixture's window by the real ToviraQMainWindow; the tests of this file build on it
// directly or through MainWindowHandOver.
class MainWindowApp : public MainWindowAppTest {
 protected:
  // The factory is only stored here and runs later, inside start(). A test body can therefore
  // still assign another factory, as the splash test does, as long as it does so before calling
  // start().
  void SetUp() override {
    MainWindowAppTest::SetUp();
    mainWindowFactory = [](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
      return new ToviraQMainWindow(a, appProps, sceneProps);
    };
  }
  // The cast gives null when the application holds another kind of window or none, so a test must
  // not go on after a failed start.
  ToviraQMainWindow* window() const { return dynamic_cast<ToviraQMainWindow*>(app->mainWindow()); }
  // The general undo stack away from its clean point.
  void makeDirty() { app->undoStack()->setCleanIndex(app->undoStack()->doneCount()); }
};

// --- Closing ---

TEST_F(MainWindowApp, ClosingWithUnsavedWorkAsksAndOnlyDiscardOrASaveLetsTheWindowGo) {
  // An ASSERT inside start() leaves only start() itself. The wrapper makes the test stop too;
  // without it the lines below would run on a window that may not exist.
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow* w = window();
  ASSERT_NE(w, nullptr);
  struct Case {
    const char* name;
    // One answer serves every request of a case. For Save it answers both the warning box and the
    // name dialog that follows it.
    QMessageBox::StandardButton answer;
    bool closes;
  };
  // No scene file is loaded, so Save asks for a name, and the answer
  // (Save without a name) cancels that.
  const Case cases[] = {
      {"Cancel keeps it open", QMessageBox::Cancel, false},
      {"the box closed keeps it open", QMessageBox::Close, false},
      {"a Save without a name keeps it open", QMessageBox::Save, false},
      {"Discard closes it", QMessageBox::Discard, true},
  };
  // The window is shown and the stack made dirty again on each pass, so no case depends on how the
  // one before it ended. Discard, which really closes the window, comes last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->show();
    makeDirty();
    answerWith(c.answer);
    // close() returns whether the close event was accepted, so this reads the window's decision
    // directly; the visibility check below confirms that Qt acted on it.
    EXPECT_EQ(w->close(), c.closes);
    EXPECT_EQ(w->isVisible(), !c.closes);
    // The count includes just this case's requests, so answerWith() has to begin a new record.
    // Being an ASSERT, it also protects front() and back() below from an empty list.
    ASSERT_EQ(asked.size(), c.answer == QMessageBox::Save ? 2u : 1u);
    if (c.answer == QMessageBox::Save) EXPECT_EQ(asked.back().title, QStringLiteral("Save Solvane file"));
    // The warning is the first request in every case; with Save the name dialog stands behind it,
    // so back() would be the wrong one here.
    const MessageRequest& r = asked.front();
    EXPECT_EQ(r.dialog, kDialogBox);
    EXPECT_EQ(r.title, QStringLiteral("Morva Solvane"));
    EXPECT_EQ(r.text, kModifiedText);
    EXPECT_EQ(r.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(r.kind, kMessageWarning);
  }
}

TEST_F(MainWindowApp, ClosingAsksNothingWithACleanStackOrUnderTheConsoleWrapper) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow* w = window();
  // Cancel is set although no box is expected: if one did appear, its answer would turn the result
  // to false, and `asked` would show it as well.
  answerWith(QMessageBox::Cancel);
  // A fresh stack: nothing done, clean index -1.
  ASSERT_EQ(app->undoStack()->doneCount(), 0);
  // With nothing done, the clean index of a clean stack is one below the done count: -1 against 0.
  // makeDirty() sets the index equal to the count, here 0, and the window takes that as unsaved
  // work. Equal numbers therefore mean dirty, not clean.
  ASSERT_EQ(app->undoStack()->cleanIndex(), -1);
  EXPECT_TRUE(w->confirmUnsavedChanges());
  // The flag is set before the stack is made dirty, so the second call has unsaved work in front
  // of it and still must return true without asking.
  startedFromConsoleWrapper = true;
  makeDirty();
  EXPECT_TRUE(w->confirmUnsavedChanges());
  EXPECT_TRUE(asked.empty());
}

TEST_F(MainWindowApp, WithoutAUserADirtySceneKeepsTheWindowOpen) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow* w = window();
  w->show();
  // Taking the answerer away leaves nobody to reply. The expected result is the same as for
  // Cancel: unsaved work is not dropped for want of an answer.
  setMessageAnswerer(nullptr);
  // Checked before close(), because a real modal box at this point could wait for a click that
  // never comes.
  ASSERT_TRUE(messageBoxesArePrinted());
  makeDirty();
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
}

// --- Ownership ---

TEST_F(MainWindowApp, NoWidgetOrToolBarActionOfTheWindowOutlivesTheApplication) {
  // Widgets that exist before the start are noted so that only those the application adds are
  // counted at the end.
  const QWidgetList before = QApplication::allWidgets();
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  ToviraQMainWindow* w = window();
  // A tool bar does not own the actions it shows: the window must.
  for (const QToolBar* bar : w->findChildren<QToolBar*>())
    for (const QAction* action : bar->actions()) {
      // The action may hang below the window at any depth, so the walk climbs from parent to
      // parent. It ends at the window, or at null when the chain never reaches it, and null fails
      // the comparison.
      const QObject* owner = action->parent();
      while (owner && owner != w) owner = owner->parent();
      EXPECT_EQ(owner, w) << "the action " << action->text().toStdString();
    }
  // From here on `w` and everything found through it are gone; only the list taken beforehand and
  // Qt's own widget list may be used.
  app.reset();
  // Objects released with deleteLater() go away only when their DeferredDelete event is delivered.
  // No event loop runs here, so without this line they would be reported as left over.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QStringList left;
  // The two desktop classes belong to Qt itself, which may create them during the run, so they are
  // not held against the window.
  for (const QWidget* widget : QApplication::allWidgets())
    if (!before.contains(const_cast<QWidget*>(widget)) && !widget->inherits("QDesktopWidget") &&
        !widget->inherits("QDesktopScreenWidget"))
      left << QString::fromLatin1(widget->metaObject()->className()) + " " + widget->objectName();
  EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}

// --- Splash ---

TEST_F(MainWindowApp, TheSplashShowsWhileTheWindowIsBuiltAndClosesOnceTheWindowShows) {
  bool splashShown = false;
  mainWindowFactory = [&](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
    auto* w = new ToviraQMainWindow(a, appProps, sceneProps);
    // Read inside the factory, straight after the constructor, because by the time start() returns
    // the splash may already be on its way out.
    splashShown = w->splashScreen() && w->splashScreen()->isVisible();
    return w;
  };
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(splashShown);
  // qWaitFor() keeps delivering events while it waits, which closing and deferred deletion need.
  // The accessor has to return null in the end, so a merely hidden splash would not pass.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window()->splashScreen() == nullptr; }, 30000))
      << "closed and deleted";
}

// --- Side panels ---

struct TabEntry {
  // Compared with the tab's data, since the visible tab text is expected to be empty.
  const char* name;
  const char* icon;
  // Only the part that can be translated; the tests append the ending about pinning themselves.
  const char* toolTip;
  const char* header;
};
// The position in the table is the tab's index in its bar, so the order here is checked along with
// the texts.
const TabEntry kLeftTabs[] = {
    {"Camera", ":/res/icons/camera_settings.svg", "Camera tab", "Camera"},
    {"Color", ":/res/icons/color_corrections_icon.svg", "Color correction tab", "Color corrections"},
    {"Render", ":/res/icons/render_settings.svg", "Render settings tab", "Render settings"},
};
// The States entry has to stay at index 4: the translation test singles it out by that number.
const TabEntry kRightTabs[] = {
    {"Environment", ":/res/icons/environment_icon.svg", "Environment tab", "Environment"},
    {"Lights", ":/res/icons/lights.svg", "Lights tab", "Lights"},
    {"Objects", ":/res/icons/objects.svg", "Objects tab", "Objects"},
    {"Materials", ":/res/icons/materials_settings.svg", "Materials tab", "Materials"},
    {"States", ":/res/icons/scene_states.svg", "Scene states tab", "Scene states"},
};

// The cast is unchecked, so only pages of the side panels may be passed in. A missing item, a
// widget that is no label or another object name all give an empty string, which never equals a
// header of the tables.
QString headerText(QWidget* page) {
  QLayoutItem* item = static_cast<ToviraTab*>(page)->headerLayout()->itemAtPosition(0, 0);
  auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  return label && label->objectName() == QLatin1String("tabLabel") ? label->text() : QString();
}

TEST_F(MainWindowApp, TheSidePanelsHoldTheirPagesWithIconsToolTipsAndHeaders) {
  ASSERT_NO_FATAL_FAILURE(start());
  const SidePanelWidgets& p = window()->sidePanels();
  // The counts are written by hand and must match the lengths of the two tables, because the loop
  // below indexes the tables with them.
  const struct {
    ToviraSideBar* bar;
    const TabEntry* tabs;
    int count;
  } sides[] = {{p.leftBar, kLeftTabs, 3}, {p.rightBar, kRightTabs, 5}};
  for (const auto& side : sides) {
    // Both counts are asserted before the loop, which uses one index for the bar, the pages and
    // the table.
    ASSERT_EQ(side.bar->count(), side.count);
    ASSERT_EQ(side.bar->panel()->count(), side.count);
    EXPECT_EQ(side.bar->panel()->width(), 300);
    for (int i = 0; i < side.count; ++i) {
      const TabEntry& t = side.tabs[i];
      SCOPED_TRACE(t.name);
      EXPECT_EQ(side.bar->tabData(i).toString(), QString::fromLatin1(t.name));
      EXPECT_TRUE(side.bar->tabText(i).isEmpty());
      EXPECT_EQ(side.bar->tabToolTip(i), QString::fromLatin1(t.toolTip) + " / Double click to pin/unpin");
      const QImage icon = side.bar->tabIcon(i).pixmap(24, 24).toImage();
      // Two missing pictures would compare equal on the next line, so the tab's picture must first
      // prove to exist.
      EXPECT_FALSE(icon.isNull());
      // QIcon has no comparison of its own; both icons are drawn at 24 by 24 and their pixels
      // compared.
      EXPECT_EQ(icon, QIcon(QString::fromLatin1(t.icon)).pixmap(24, 24).toImage());
      EXPECT_EQ(headerText(side.bar->panel()->widget(i)), QString::fromLatin1(t.header));
    }
  }
  // Exactly 300 pixels whatever the content asks; the Camera page asks for
  // at least that.
  for (QStackedWidget* stack : {p.leftStack, p.rightStack}) {
    EXPECT_EQ(stack->minimumWidth(), 300);
    EXPECT_EQ(stack->maximumWidth(), 300);
  }
  EXPECT_GE(p.cameraTab->minimumWidth(), 300);
  // The Camera options rollout starts open; its header hides it.
  ASSERT_TRUE(p.leftBar->pinned());
  // isVisible() is true only when every ancestor is shown too, so the Camera page has to be the
  // current one before its rollout can be judged.
  p.leftBar->setCurrentIndex(0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(p.cameraOptions->isVisible());
  QTest::mouseClick(p.cameraOptionsButton, Qt::LeftButton);
  EXPECT_FALSE(p.cameraOptions->isVisible());
  EXPECT_FALSE(p.cameraOptionsButton->isChecked());
  // The Details box waits for an object that has details.
  EXPECT_TRUE(p.details->isHidden());
}

TEST_F(MainWindowApp, BeforeASceneTheStatesListIsEmptyAndTheEditorsStandInTheirPagesHeaders) {
  // Looked at as the window is built, before the start-up opens its scene.
  QStringList shown;
  // Both start with values the checks do not expect (0 against -1, and -1 against 0), so the test
  // fails if the factory never ran.
  int currentRow = 0, selected = -1;
  mainWindowFactory = [&](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
    auto* w = new ToviraQMainWindow(a, appProps, sceneProps);
    const ToviraSceneStatesWidget* states = w->sidePanels().sceneStates;
    // Hidden rows are passed over: the list may hold items as long as none of them is shown.
    for (int i = 0; i < states->list()->count(); ++i)
      if (!states->list()->item(i)->isHidden()) shown << states->list()->item(i)->text();
    currentRow = states->currentRow();
    selected = int(states->list()->selectedItems().size());
    return w;
  };
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
  EXPECT_EQ(currentRow, -1);
  EXPECT_EQ(selected, 0);

  const SidePanelWidgets& p = window()->sidePanels();
  ToviraSceneStatesWidget* states = p.sceneStates;
  const struct {
    ToviraTab* page;
    int kind;
    const char* word;
  } editors[] = {{p.colorTab, kSubStatePost, "post"},
                 {p.environmentTab, kSubStateEnvironment, "environment"},
                 {p.lightsTab, kSubStateLights, "lights"},
                 {p.materialsTab, kSubStateMaterials, "materials"},
                 {p.objectsTab, kSubStateObjects, "objects"}};
  for (const auto& e : editors) {
    SCOPED_TRACE(e.word);
    // Row 0 of the header holds the label that headerText() reads; the editor stands in the row
    // below it.
    QLayoutItem* item = e.page->headerLayout()->itemAtPosition(1, 0);
    ASSERT_NE(item, nullptr);
    // Pointers are compared, so the page must hold the very editor that the states widget hands
    // out for this kind, not a second one like it.
    EXPECT_EQ(item->widget(), states->editorOfKind(e.kind));
    EXPECT_EQ(states->editorOfKind(e.kind)->kindWord(), QString::fromLatin1(e.word));
  }
}

// Every window text of the side panels translated ("[t] " before it): the
// States tab's tool tip alone stays as it is.
TEST_F(MainWindowApp, WithATranslatorTheStatesTabToolTipStaysUntranslated) {
  const std::string lrelease = testsupport::programOnPath("lrelease");
  if (lrelease.empty()) GTEST_SKIP() << "needs lrelease (qttools5-dev-tools)";
  testsupport::TempFolder files;
  std::ofstream ts(files / "all.ts");
  // The context name has to be the window's class name, since tr() looks its texts up under that.
  ts << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"xx\">\n"
        "<context><name>ToviraQMainWindow</name>\n";
  // Writes two messages per tab. The texts go into the XML unescaped, which works while no table
  // entry contains an ampersand or an angle bracket.
  const auto translate = [&ts](const TabEntry& t) {
    for (const char* text : {t.toolTip, t.header})
      ts << "<message><source>" << text << "</source><translation>[t] " << text
         << "</translation></message>\n";
  };
  for (const TabEntry& t : kLeftTabs) translate(t);
  for (const TabEntry& t : kRightTabs) translate(t);
  ts << "</context>\n</TS>\n";
  // Closing flushes the stream; lrelease is another process and would otherwise read an incomplete
  // file.
  ts.close();
  const std::string qm = files / "all.qm";
  testsupport::runTool(lrelease + " -silent " + (files / "all.ts") + " -qm " + qm + " 2>&1");
  QTranslator translator;
  ASSERT_TRUE(translator.load(QString::fromStdString(qm)));
  // Installed before start() because the texts are looked up while the window is built.
  QCoreApplication::installTranslator(&translator);
  // Not wrapped in ASSERT_NO_FATAL_FAILURE, which would return at once on a failure and skip
  // removeTranslator(). The failure is asked for two lines further down instead.
  start();
  QCoreApplication::removeTranslator(&translator);
  ASSERT_FALSE(HasFatalFailure());
  const SidePanelWidgets& p = window()->sidePanels();
  const QString suffix = QStringLiteral(" / Double click to pin/unpin");
  for (int i = 0; i < p.leftBar->count(); ++i)
    EXPECT_EQ(p.leftBar->tabToolTip(i), "[t] " + QString::fromLatin1(kLeftTabs[i].toolTip) + suffix);
  for (int i = 0; i < p.rightBar->count(); ++i) {
    const QString toolTip = QString::fromLatin1(kRightTabs[i].toolTip);
    // For index 0 the expected tip is "[t] Environment tab / Double click to pin/unpin", for index
    // 4 it is the plain "Scene states tab" with the same ending. The header of the States page is
    // translated like the others.
    EXPECT_EQ(p.rightBar->tabToolTip(i), (i == 4 ? toolTip : "[t] " + toolTip) + suffix);
    EXPECT_EQ(headerText(p.rightBar->panel()->widget(i)), "[t] " + QString::fromLatin1(kRightTabs[i].header));
  }
}

// --- Hand-over of the renderer ---

// Listens to the core's renderer options; their destruction, during the
// core's, runs `onDestroyed`.
class DestructionHook : public zvdx::PropertyObserver {
 public:
  // Cleared after its run, so it fires at most once.
  std::function<void()> onDestroyed;
  void propertiesDestroyed(zvdx::PropertyList&) override {
    if (onDestroyed) onDestroyed();
    onDestroyed = nullptr;
  }
};

// Gives the first slot holding the observer, or -1. Slots may be null, so the search compares
// pointers and never follows them.
int slotOf(const zvdx::PropertyOwner& owner, const zvdx::PropertyObserver* observer) {
  for (int32_t i = 0; i < owner.observers.count; ++i)
    if (owner.observers[i] == observer) return i;
  return -1;
}

class MainWindowHandOver : public MainWindowApp {
 protected:
  // The room is loaded and the browser looked up for every test here. The pointer belongs to the
  // window's widgets and must not be used once the application is gone.
  void SetUp() override {
    MainWindowApp::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    browser = window()->materialBrowser();
    ASSERT_NE(browser, nullptr);
  }
  // One thumbnail rendered with the browser's own core, the panel shown on
  // its own meanwhile.
  void renderThumbnail() {
    QWidget* page = browser->parentWidget();
    // Without a parent the browser is a window of its own and can be shown whichever side tab is
    // current. Until it is put back, nothing else owns it.
    browser->setParent(nullptr);
    browser->resize(300, 420);
    browser->show();
    QCoreApplication::processEvents();
    // repaint() draws the list at once instead of queueing a paint event, so the list has been
    // drawn before thumbnails are requested.
    browser->listWidget()->viewport()->repaint();
    QCoreApplication::processEvents();
    int rendered = 0;
    while (browser->renderNextThumbnail()) ++rendered;
    browser->hide();
    browser->setParent(page);
    // The checks come after the browser is back under its page, so a failure does not leave it
    // without an owner. They also make sure that there is a thumbnail core for the later tests to
    // see released.
    ASSERT_GT(rendered, 0);
    ASSERT_NE(browser->thumbnailCore(), nullptr);
  }

  ToviraMaterialBrowserWidget* browser = nullptr;
};

TEST_F(MainWindowHandOver, DetachingTakesTheThumbnailCoreAndTheObserverSlotAndForgetsHubAndCore) {
  ASSERT_NO_FATAL_FAILURE(renderThumbnail());
  zvdx::PropertyOwner& options = *app->core()->rendererOptions;
  const int slot = slotOf(options, browser);
  ASSERT_GE(slot, 0);
  // Detaching is expected to empty the browser's slot rather than remove it: with five slots and
  // the browser in slot 2, the count stays five and slot 2 becomes null, leaving the other indices
  // unchanged.
  const int32_t length = options.observers.count;
  window()->attachScene(nullptr, nullptr);
  EXPECT_EQ(browser->thumbnailCore(), nullptr);
  EXPECT_EQ(options.observers.count, length) << "the table keeps its length";
  EXPECT_EQ(options.observers[slot], nullptr);
  EXPECT_EQ(window()->hub(), nullptr);
  EXPECT_EQ(window()->core(), nullptr);
  EXPECT_EQ(app->subStatesManager()->core, nullptr);

  // Attached again, the browser listens again, once.
  window()->attachScene(app->hub(), app->core());
  EXPECT_EQ(window()->core(), app->core());
  EXPECT_GE(slotOf(options, browser), 0);
  // Finding one slot would not reveal a double registration, so all slots are counted.
  int entries = 0;
  for (int32_t i = 0; i < options.observers.count; ++i) entries += options.observers[i] == browser ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST_F(MainWindowHandOver, TheApplicationsTeardownDetachesBeforeTheCoreGoes) {
  ASSERT_NO_FATAL_FAILURE(renderThumbnail());
  zvdx::PropertyOwner& options = *app->core()->rendererOptions;
  const int slot = slotOf(options, browser);
  ASSERT_GE(slot, 0);
  // Lives on the stack and is declared before app.reset(), so it still exists when the options,
  // which hold a pointer to it, are destroyed.
  DestructionHook hook;
  options.addObserver(&hook);
  // Fetched now because window() goes through `app`, which is being torn down when the hook runs.
  ToviraQMainWindow* w = window();
  bool ran = false;
  // Runs in the middle of the core's destruction and reads the browser and the window, so both
  // have to outlive the core in the teardown order.
  hook.onDestroyed = [&] {
    ran = true;
    EXPECT_EQ(browser->thumbnailCore(), nullptr);
    // Other observers may have left and the table been compacted meanwhile.
    EXPECT_EQ(slotOf(options, browser), -1);
    EXPECT_EQ(w->hub(), nullptr);
    EXPECT_EQ(w->core(), nullptr);
  };
  app.reset();
  // Without this the test would pass even if the hook, and with it every check inside, had never
  // run.
  EXPECT_TRUE(ran);
}

// --- Opening a scene ---

TEST_F(MainWindowApp, TheOpenSceneDialogOpensTheChosenSceneAndRemembersItsFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow* w = window();
  const QString filter = QStringLiteral(
      "Scenes (*.zvscene *.solvane);;Files (*.zvmesh *.ply *.obj *.abc *.fbx *.3ds *.stl *.ter *.dae "
      "*.gltf)");
  const QString room = QString::fromStdString(kStatesRoom);
  const QString roomFolder = QFileInfo(room).canonicalPath();

  // Cancelled: false, nothing changes.
  answerWith(QMessageBox::Cancel);
  EXPECT_FALSE(w->openSceneDialog());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  EXPECT_EQ(asked[0].title, QStringLiteral("Open scene file"));
  EXPECT_EQ(asked[0].filter, filter);
  EXPECT_TRUE(w->dialogFolders[MainWindowServices::OpenSceneFolder].isEmpty());
  EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty());

  // Chosen: opened, true, and its folder is where the next dialog starts.
  answerWith(QMessageBox::Open, room);
  EXPECT_TRUE(w->openSceneDialog());
  // Opening is finished by idle ticks, which are driven by hand here. The loop stops as soon as
  // the scene has its name and gives up after 20 ticks, so a failed opening ends in the check
  // below.
  for (int i = 0; i < 20 && app->sceneProps()->filenameScene().isEmpty(); ++i) app->onIdleTick();
  // Both sides are made canonical, so a relative path or a symbolic link does not count as a
  // difference.
  EXPECT_EQ(QFileInfo(app->sceneProps()->filenameScene()).canonicalFilePath(),
            QFileInfo(room).canonicalFilePath());
  EXPECT_EQ(w->dialogFolders[MainWindowServices::OpenSceneFolder], roomFolder);
  answerWith(QMessageBox::Cancel);
  EXPECT_FALSE(w->openSceneDialog());
  ASSERT_EQ(asked.size(), 1u);
  // A file dialog's start folder is recorded in the request's text. This second dialog is
  // cancelled because only that folder matters.
  EXPECT_EQ(asked[0].text, roomFolder);

  // Without a user the dialog is cancelled.
  setMessageAnswerer(nullptr);
  ASSERT_TRUE(messageBoxesArePrinted());
  EXPECT_FALSE(w->openSceneDialog());
  EXPECT_EQ(w->dialogFolders[MainWindowServices::OpenSceneFolder], roomFolder);
}

// --- Events ---

TEST_F(MainWindowApp, KeysGoToTheApplicationShortcutOverridesFollowTheSwitchAndStatusTipsShow) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow* w = window();
  // W picks the Move tool in the application's keyboard handling; the
  // window starts with Select.
  ASSERT_EQ(app->appProps()->currentTool(), 1);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
  // sendEvent() delivers before it returns, so the result can be checked on the next line and the
  // event may live on the stack.
  QCoreApplication::sendEvent(w, &press);
  EXPECT_EQ(app->appProps()->currentTool(), 2);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  EXPECT_EQ(app->appProps()->currentTool(), 2) << "a release is no second press";

  // A shortcut override is taken while the switch is on.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    w->setShortcutOverride(on);
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, Qt::NoModifier);
    // A new event counts as accepted. Without ignore() the check would be true even if the window
    // never touched the event.
    override.ignore();
    QCoreApplication::sendEvent(w, &override);
    EXPECT_EQ(override.isAccepted(), on);
  }
  // Back on, so that the refusals below come from the missing command and not from the switch.
  w->setShortcutOverride(true);
  // The File menu's standard keys stay menu shortcuts: the application's
  // keyboard handling has no command for them.
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Open, QKeySequence::Save, QKeySequence::SaveAs, QKeySequence::Quit}) {
    const QKeySequence sequence(standard);
    if (sequence.isEmpty()) continue;  // the platform theme gives this one no key
    SCOPED_TRACE(sequence.toString().toStdString());
    // In Qt 5 the first entry of a sequence is one integer with key and modifiers together. Ctrl+S
    // is 0x04000053: the mask leaves 0x04000000, the Control modifier, and the rest, 0x53, is the
    // S key.
    const int combined = sequence[0];
    QKeyEvent override(QEvent::ShortcutOverride, combined & ~Qt::KeyboardModifierMask,
                       Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    override.ignore();
    QCoreApplication::sendEvent(w, &override);
    EXPECT_FALSE(override.isAccepted());
  }

  QStatusTipEvent tip(QStringLiteral("Renders the scene again"));
  QCoreApplication::sendEvent(w, &tip);
  EXPECT_EQ(w->statusMessage(), QStringLiteral("Renders the scene again"));
  EXPECT_EQ(w->statusMessageTimeout(), 10000);
}

}  // namespace
}  // namespace apptest
