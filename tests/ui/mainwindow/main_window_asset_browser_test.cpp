// The asset-library browser dock of the program's window: the service that
// does not answer (the box, no dock, the action left unchecked, also across
// live-link changes), the dock with a service that does, its area reports,
// the renewal of a closed floating dock, the start with the dock saved shown,
// and its picture. Boxes are answered through the message layer's test hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/props/preferences_file.h"
#include "app/shell/test_quasel_client.h"
#include "main_window_fixture.h"
#include "platform/cef/q_cef_view.h"
#include "support/qt_settle.h"
#include "support/wait_until.h"
#include "telemetry/telemetry.pb.h"
#include "ui/widgets/tovira_palette.h"
#include "ui_mainwindow_test_paths.h"

namespace apptest {
namespace {

// The %1 takes the executable's file name without its folder: with the setting
// /opt/quasel/bin/quasel-helper the box is expected to name quasel-helper.
const QString kUnavailable = QStringLiteral("The Morva Quasel browser service (%1) is unavailable!");

class AssetBrowserApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    // Showing the dock moves the process into the program's folder.
    m_folder = QDir::currentPath();
  }
  void TearDown() override {
    // The current folder belongs to the whole process, so a test that opened the dock would
    // otherwise leave later tests resolving relative paths elsewhere.
    QDir::setCurrent(m_folder);
    ProgramWindowAppTest::TearDown();
  }
  // The window gets a client of the test before start-up reads the saved
  // state; the start-up keeps it.
  void useClientFromStart(bool connects) {
    // The factory runs inside start(), so useClientFromStart() has to be called before it. Each
    // run makes a new client and points the client member at it; connects is captured by value, so
    // the choice made at the call holds until then.
    mainWindowFactory = [this, connects](ToviraApp* a, AppProps* appProps,
                                         SceneProps* sceneProps) -> MainWindowServices* {
      auto owned = std::make_unique<TestQuaselClient>();
      owned->connects = connects;
      // Taken before the move, after which owned is empty.
      client = owned.get();
      a->setQuaselClient(std::move(owned));
      return new ToviraQMainWindow(a, appProps, sceneProps);
    };
  }
  void startWithService() {
    useClientFromStart(true);
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    // Switched on before a test triggers the action, since reportedArea() reads what the telemetry
    // recorded.
    app->telemetry()->enabled = true;
  }
  QDockWidget* dock() const { return window().assetLibraryDock(); }
  QAction* action() const { return window().assetLibraryAction(); }
  // Zero means that nothing was reported, either because there is no record or because it lacks
  // the browser's use. It can't be confused with an expected area: Qt numbers left 1, right 2 and
  // bottom 8.
  uint32_t reportedArea() const {
    const auto* features = app->telemetry()->featuresUsedRecord();
    return features && features->quasel_browser_used() ? features->quasel_browser_area() : 0u;
  }
  static void writeSetting(const char* key, const QVariant& value) {
    // Local to the call on purpose: the destructor of QSettings writes pending changes out, so the
    // file is up to date when the helper returns. An invalid value removes the key, which is how a
    // case states that a setting is absent.
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    if (value.isValid())
      settings.setValue(QString::fromLatin1(key), value);
    else
      settings.remove(QString::fromLatin1(key));
  }

  // Owned by the application, so it is good only while that application keeps the client. It stays
  // null in a test that never calls useClientFromStart().
  TestQuaselClient* client = nullptr;

 private:
  QString m_folder;
};

TEST_F(AssetBrowserApp, WithoutAServiceTheActionShowsTheErrorMakesNoDockAndIsLeftUnchecked) {
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  // kDefault leaves the client as start-up set it, so its case has to come first: the later ones
  // replace the client and nothing puts it back.
  enum Client { kDefault, kNone, kSilent };
  const struct {
    const char* what;
    Client client;
    bool wrapper;
    const char* executableSetting;  // null: absent
    // Null means that no box at all is expected, as under the console wrapper. The wait for the
    // service and the missing dock are still checked there.
    const char* executableShown;
  } cases[] = {
      {"the default client", kDefault, false, nullptr, "quasel-service"},
      {"no client", kNone, false, nullptr, "quasel-service"},
      {"a service that does not answer, its executable set", kSilent, false, "/opt/quasel/bin/quasel-helper",
       "quasel-helper"},
      {"under the console wrapper", kSilent, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays null in the cases without a client of the test, which skips the checks of the wait
    // counts.
    TestQuaselClient* silent = nullptr;
    if (c.client == kNone) {
      app->setQuaselClient(nullptr);
    } else if (c.client == kSilent) {
      auto owned = std::make_unique<TestQuaselClient>();
      silent = owned.get();
      app->setQuaselClient(std::move(owned));
    }
    // Written or removed in each case because the file outlives a case: without the removal the
    // wrapper case would still find the path of the one before.
    writeSetting(ToviraQMainWindow::kQuaselServiceExecutableKey,
                 c.executableSetting ? QVariant(QString::fromLatin1(c.executableSetting)) : QVariant());
    startedFromConsoleWrapper = c.wrapper;
    answerWith(QMessageBox::Ok);

    // Checks the boxes of one trigger, so asked must hold no earlier ones when the trigger comes.
    // The ASSERT leaves only the lambda, which is enough to keep asked[0] from being read when the
    // list is empty.
    const auto expectOneError = [&] {
      if (!c.executableShown) {
        EXPECT_TRUE(asked.empty());
        return;
      }
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].title, QStringLiteral("Quasel Error"));
      EXPECT_EQ(asked[0].text, kUnavailable.arg(QLatin1String(c.executableShown)));
      EXPECT_EQ(asked[0].kind, int(kMessageAlert));
      EXPECT_EQ(asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    };
    action()->trigger();
    expectOneError();
    EXPECT_EQ(dock(), nullptr);
    EXPECT_FALSE(action()->isChecked());
    // Exactly one wait, made with the argument 5000.
    if (silent) EXPECT_EQ(silent->connectionWaits, std::vector<int>{5000});

    // The live-link reaction triggers the action: unchecked, it neither
    // waits nor asks.
    asked.clear();
    for (const LiveLinkInfo& info : {LiveLinkInfo{2, 20701, true}, LiveLinkInfo{1, 20701, false, 20701, 20702}}) {
      emit app->liveLinkToggled(info);
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(dock(), nullptr);
      EXPECT_FALSE(action()->isChecked());
      // Still 1 after both changes; a reaction that tried the service again would make it 2.
      if (silent) EXPECT_EQ(silent->connectionWaits.size(), 1u);
    }

    // The next choice tries again.
    action()->trigger();
    expectOneError();
    EXPECT_FALSE(action()->isChecked());
    // A failure is not remembered: the second choice waits anew, so the count goes from 1 to 2.
    if (silent) EXPECT_EQ(silent->connectionWaits.size(), 2u);
  }
}

TEST_F(AssetBrowserApp, WithAServiceTheDockOpensOnTheRightAndFollowsTheAction) {
  ASSERT_NO_FATAL_FAILURE(startWithService());
  // An answer is in place although no box is expected; one that came up would be found in asked
  // and fail the check below.
  answerWith(QMessageBox::Ok);
  action()->trigger();
  ASSERT_NE(dock(), nullptr);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(client->connectionWaits, std::vector<int>{5000});
  EXPECT_TRUE(action()->isChecked());
  EXPECT_TRUE(dock()->isVisible());
  // The dynamic property has to agree with the dock's state: true here, false once the dock is
  // closed.
  EXPECT_TRUE(dock()->property("my_visibility").toBool());
  EXPECT_EQ(window().dockWidgetArea(dock()), Qt::RightDockWidgetArea);
  EXPECT_EQ(reportedArea(), uint32_t(Qt::RightDockWidgetArea));
  EXPECT_EQ(dock()->windowTitle(), QStringLiteral("Morva Quasel Browser"));
  EXPECT_EQ(dock()->toolTip(), QStringLiteral("Double-click or drag to un-dock."));
  // Opening the dock changed the process's current folder to the program's own, which TearDown()
  // undoes.
  EXPECT_EQ(QDir::currentPath(), QDir(QCoreApplication::applicationDirPath()).absolutePath());

  QCefView* view = window().assetBrowserView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(dock()->widget(), view);
  EXPECT_EQ(view->url(), app->quaselBrowserUrl().toString());
  // The comparison above would also hold for two empty strings; this rules that out.
  EXPECT_FALSE(view->url().isEmpty());
  EXPECT_EQ(view->minimumSize(), QSize(320, 320));
  EXPECT_FALSE(view->acceptDrops());
  EXPECT_EQ(view->palette().color(QPalette::Window), toviraPalette().color(QPalette::Window));

  // Closing the docked dock unchecks the action and keeps the view.
  dock()->close();
  // Lets anything the close has queued run, so that the checks see its final outcome.
  QCoreApplication::processEvents();
  EXPECT_FALSE(action()->isChecked());
  EXPECT_FALSE(dock()->property("my_visibility").toBool());
  EXPECT_EQ(window().assetBrowserView(), view);

  // Chosen again: the same dock, raised, without another wait.
  QDockWidget* first = dock();
  action()->trigger();
  EXPECT_EQ(dock(), first);
  EXPECT_TRUE(dock()->isVisible());
  EXPECT_TRUE(action()->isChecked());
  EXPECT_EQ(window().assetBrowserView(), view);
  EXPECT_EQ(client->connectionWaits.size(), 1u);

  // Unchecked, the action hides it.
  action()->trigger();
  EXPECT_FALSE(dock()->isVisible());
  EXPECT_FALSE(action()->isChecked());
  EXPECT_TRUE(asked.empty());
}

TEST_F(AssetBrowserApp, AMovedDockReportsItsAreaAndAClosedFloatingDockGetsAFreshViewOnItsPage) {
  ASSERT_NO_FATAL_FAILURE(startWithService());
  action()->trigger();
  ASSERT_NE(dock(), nullptr);
  // Adding a dock that already has a place moves it. The expected reports run from right (2) to
  // left (1) to bottom (8), so each differs from the one before and a missed report can't pass.
  window().addDockWidget(Qt::LeftDockWidgetArea, dock());
  EXPECT_EQ(reportedArea(), uint32_t(Qt::LeftDockWidgetArea));
  window().addDockWidget(Qt::BottomDockWidgetArea, dock());
  EXPECT_EQ(reportedArea(), uint32_t(Qt::BottomDockWidgetArea));

  const QString page = QStringLiteral("https://localhost:34650/asset/oak");
  // A QPointer turns null when its view is deleted, so the test can tell that the old view is gone
  // without touching freed memory.
  QPointer<QCefView> old = window().assetBrowserView();
  ASSERT_FALSE(old.isNull());
  // Emitted by hand, so that no page has to load. The address lands in the view's current_url
  // property, and the view that replaces this one is expected to open on it.
  emit old->addressChanged(1, page);
  EXPECT_EQ(old->property("current_url").toString(), page);
  // Floating and docking again are no closing: the view stays.
  for (bool floating : {true, false, true}) {
    dock()->setFloating(floating);
    QCoreApplication::processEvents();
    EXPECT_EQ(window().assetBrowserView(), old.data());
    EXPECT_TRUE(dock()->isVisible());
    EXPECT_TRUE(action()->isChecked());
  }

  dock()->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(old.isNull());
  EXPECT_FALSE(action()->isChecked());
  // The new view is already there while the dock is still hidden: it is made at the closing, not
  // at the next showing.
  QPointer<QCefView> renewed = window().assetBrowserView();
  ASSERT_FALSE(renewed.isNull());
  EXPECT_EQ(dock()->widget(), renewed.data());
  EXPECT_EQ(renewed->url(), page);
  EXPECT_EQ(renewed->minimumSize(), QSize(320, 320));

  action()->trigger();
  EXPECT_TRUE(dock()->isVisible());
  // The dock comes back floating, so the second close below renews the view once more.
  EXPECT_TRUE(dock()->isFloating());
  EXPECT_EQ(window().assetBrowserView(), renewed.data());

  // A view that never reported a page starts again on the library's own.
  dock()->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(renewed.isNull());
  ASSERT_NE(window().assetBrowserView(), nullptr);
  // The renewed view opened on the oak page but never emitted addressChanged, so that page is not
  // passed on a second time.
  EXPECT_EQ(window().assetBrowserView()->url(), app->quaselBrowserUrl().toString());
}

TEST_F(AssetBrowserApp, AStartWithTheDockSavedShownOpensItAtTheSavedArea) {
  const struct {
    const char* what;
    bool connects;
    QVariant savedArea;  // invalid: none saved
    Qt::DockWidgetArea area;
  } cases[] = {
      {"saved on the left", true, QVariant(int(Qt::LeftDockWidgetArea)), Qt::LeftDockWidgetArea},
      {"no area saved", true, QVariant(), Qt::RightDockWidgetArea},
      {"no service", false, QVariant(int(Qt::LeftDockWidgetArea)), Qt::NoDockWidgetArea},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the settings are written: each case starts without what the previous run
    // saved, so "no area saved" really has none.
    QFile::remove(preferencesFilePath());
    writeSetting("WindowState/QuaselShown", true);
    writeSetting("WindowState/QuaselDockArea", c.savedArea);
    useClientFromStart(c.connects);
    answerWith(QMessageBox::Ok);
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    // One wait at start-up in each case, whether or not the service answers; the saved flag alone
    // causes it.
    EXPECT_EQ(client->connectionWaits, std::vector<int>{5000});
    if (c.connects) {
      ASSERT_NE(dock(), nullptr);
      EXPECT_TRUE(asked.empty());
      EXPECT_TRUE(action()->isChecked());
      EXPECT_TRUE(dock()->isVisible());
      EXPECT_EQ(window().dockWidgetArea(dock()), c.area);
    } else {
      EXPECT_EQ(dock(), nullptr);
      EXPECT_FALSE(action()->isChecked());
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].title, QStringLiteral("Quasel Error"));
    }
    // The application goes before the next case, whose start then reads the new settings. From
    // here the client member must not be used until the next start sets it again.
    app.reset();
  }
}

// The dock beside the room, saved beside the window's other pictures.
TEST_F(AssetBrowserApp, PictureOfTheDock) {
  useClientFromStart(true);
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1280, 760)));
  action()->trigger();
  ASSERT_NE(dock(), nullptr);
  // Lets the window finish its pending layout and painting before it is grabbed.
  testsupport::settleEvents();
  const QImage picture = window().grab().toImage();
  // A loose bound below the requested width of 1280: it catches an empty or collapsed window
  // without depending on the exact size.
  EXPECT_GT(picture.width(), 1000);
  const std::filesystem::path pictures = std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path();
  EXPECT_TRUE(picture.save(QString::fromStdString((pictures / "asset_browser_dock.png").string())));
}

}  // namespace
}  // namespace apptest
