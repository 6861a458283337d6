// The home window in a started application: its fixed width, place, title
// and version; the recent files and the sample scenes of a loopback server
// as cards five to a row; the hand-over to the main window from a card, a
// button or a drop, and the questions a running download brings; the link
// buttons' addresses from "solvane.ini"; the main window's home-screen
// button. Under an X server of its own (Xvfb) the window asks for a dark
// title bar, as xprop reads it, and is saved as a picture to look at.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/home/sample_scene_files.h"
#include "app/shell/test_main_window.h"
#include "app/home/tovira_home_screen_thumbnail.h"
#include "app/home/tovira_home_window.h"
#include "app/network/configuration_server.h"
#include "app/project/action.h"
#include "app/shell/scene_open_fixture.h"
#include "app/shell/version_info.h"
#include "app_test_paths.h"
#include "support/dark_picture_palette.h"
#include "support/png_bytes.h"
#include "support/qt_settle.h"
#include "support/xvfb_server.h"

namespace apptest {
namespace scene_open {
namespace {

namespace fs = std::filesystem;

using testsupport::pngBytes;

// A picture to tell the cards apart by eye: a diagonal ramp of two colours.
QImage ramp(int width, int height, QColor from, QColor to) {
  // RGB32 has no alpha, so each card's picture is opaque. The ramp never quite reaches `to`: at
  // 144 by 81 the last pixel gives t = (143 + 80) / 225, about 0.99.
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double t = double(x + y) / double(width + height);
      image.setPixelColor(x, y,
                          QColor(int(from.red() + (to.red() - from.red()) * t),
                                 int(from.green() + (to.green() - from.green()) * t),
                                 int(from.blue() + (to.blue() - from.blue()) * t)));
    }
  return image;
}

// Where the card sits in its grid: {row, column}.
std::pair<int, int> gridPlace(ToviraHomeScreenThumbnail* card) {
  // The card must have a parent widget, since its layout is read without a check. A parent with
  // another kind of layout gives {-1, -1}; so does a card that the grid does not hold, because
  // indexOf() then returns -1 and getItemPosition() leaves row and column as they were set.
  auto* grid = qobject_cast<QGridLayout*>(card->parentWidget()->layout());
  if (!grid) return {-1, -1};
  int row = -1, column = -1, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(card), &row, &column, &rows, &columns);
  return {row, column};
}

// "Mar 26 2024" of the banner's build date, from names of our own.
std::string expectedBuildDate() {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The label "Build date: " is 12 characters long, so the date starts 12 past its beginning; the
  // banner must contain it. From "2024-03-26" the parts are "03", which picks months[2], then "26"
  // and "2024", joined as "Mar 26 2024". The day keeps its leading zero.
  const std::string banner = versionBanner().toStdString();
  const std::string date = banner.substr(banner.find("Build date: ") + 12, 10);  // YYYY-MM-DD
  return std::string(months[std::stoi(date.substr(5, 2)) - 1]) + " " + date.substr(8, 2) + " " +
         date.substr(0, 4);
}

// The fixture of the home window's tests: a started application with its main window hidden, an
// empty recent list and a loopback server for the sample list. A test first writes its settings,
// recent files and sample list, then calls home(), and from there acts on the window and its
// manager.
class HomeWindow : public SceneOpen {
 protected:
  // The base comes first, for the folder and the application used here. The server must run before
  // its port can be written to the settings. The main window is hidden so that a test which later
  // finds it visible knows that the home window's hand-over, or the opening of a file, showed it.
  void SetUp() override {
    SceneOpen::SetUp();
    serverRoot = folder / "server";
    fs::create_directories(serverRoot);
    server = std::make_unique<samplescenes::SampleServer>(serverRoot);
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_GT(server->port, 0);
    setting("Network/ConfigurationServer", "http://127.0.0.1:" + std::to_string(server->port));
    clearRecent();
    testWindow(app->mainWindow())->hide();
  }
  // URL handlers belong to the whole process, so those a test may have set are removed before the
  // next test. The application may already be gone here, as one test resets it itself, hence the
  // check before the home window is closed.
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // The window goes first, then its manager with the downloads.
    if (app && app->homeWindow()) app->showMainWindow();
    // Deferred deletions are delivered here by hand, as no event loop runs. Deleting one object
    // can post the deletion of another, which a later pass then delivers. The server goes after
    // them, so that the downloads end while it still answers.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server.reset();
    SceneOpen::TearDown();
  }

  // The QSettings object lives only for this call, and its destructor writes the file, so whoever
  // reads the settings next finds the value. The part of the key before the slash is the section
  // in the file.
  static void setting(const char* key, const std::string& value) {
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QString::fromLatin1(key), QString::fromStdString(value));
  }
  // The list is replaced as a whole. Tests that count cards call this before they add files of
  // their own, and readySample() calls it after the files it had to open and save.
  void clearRecent() {
    testWindow(app->mainWindow())->recentList(TestMainWindow::RecentScenes) =
        RecentFilesList(QStringLiteral("RecentFiles"));
  }
  // `count` project files, most recent first, each with a thumbnail.
  std::vector<std::string> recentFiles(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string path = scenes + "/recent_" + std::to_string(i) + ".solvane";
      // The hue moves 40 degrees per file and must stay below 360: file 0 starts at 0, file 8 at
      // 320, and file 9 is back at 0, so colours repeat after nine files. Base64 needs no escaping
      // in the JSON below.
      const QByteArray thumbnail = pngBytes(ramp(144, 81, QColor::fromHsv(i * 40 % 360, 160, 200),
                                                 QColor::fromHsv((i * 40 + 20) % 360, 200, 90)))
                                       .toBase64();
      // The project holds nothing but the camera's thumbnail, which is enough for a card to be
      // shown; tests that open a file use the room or readySample() instead.
      writeText(path, "{\"camera\": {\"thumbnail\": \"" + thumbnail.toStdString() + "\"}}");
      paths.push_back(path);
    }
    addRecent(paths);
    return paths;
  }
  void addRecent(const std::vector<std::string>& paths) {
    // Added from the last to the first, because the file added last counts as the most recent. For
    // {a, b, c} the calls are c, b, a, and the first card is then a, so cards and `paths` have the
    // same order.
    RecentFilesList& list = testWindow(app->mainWindow())->recentList(TestMainWindow::RecentScenes);
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) list.add(QString::fromStdString(*it));
  }
  // The server's list: one entry per (name, path on the server).
  void serveSamples(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The JSON is put together as plain text and names are not escaped, so a name must hold no
    // quote or backslash. The list has to be in place before home() makes the window.
    std::string body = "{\"scenes\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
      const QByteArray thumbnail =
          pngBytes(ramp(144, 81, QColor::fromHsv((int(i) * 70 + 180) % 360, 180, 220), QColor(30, 30, 40)))
              .toBase64();
      // The std::string around the first literal is needed, as two C strings cannot be added. The
      // size follows the index, "120 MB" for the first entry and "121 MB" for the second, so that
      // a test can tell which entry a card shows.
      body += (i ? ", " : "") + std::string("{\"name\": \"") + entries[i].first +
              "\", \"creator\": \"Morva Group\", \"size\": \"" + std::to_string(120 + i) +
              " MB\", \"thumbnail\": \"" + thumbnail.toStdString() + "\", \"downloadURL\": \"" +
              server->url(entries[i].second) + "\"}";
    }
    samplescenes::writeFile(serverRoot + "/solvane/sample_scenes.json", body + "]}");
  }
  // Built from the same standard location the application uses for its data, so tests can both
  // place a sample there beforehand and name the archive path an error text must contain.
  std::string sampleFolder(const std::string& name) const {
    return (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
            QStringLiteral("/SampleScenes/"))
               .toStdString() +
           name;
  }
  // A sample on disk as a finished download leaves it: the room as its
  // scene, and a project of it saved beside.
  std::string readySample(const std::string& name) {
    // Must run before home(), so that the manager finds the project on disk and takes the entry as
    // ready. `name` has to equal the entry's name in the served list, since both the folder and
    // the files are called after it.
    const std::string at = sampleFolder(name);
    fs::create_directories(at);
    const fs::path sample = fs::path(kStatesRoom).parent_path();
    // copy_file() throws when the target exists, so a name can be prepared once per folder. Only
    // the scene takes the sample's name; the two files beside it keep theirs.
    fs::copy_file(sample / "room.zvscene", at + "/" + name + ".zvscene");
    for (const char* include : {"room_geometry.zvscene", "room_materials.zvscene"})
      fs::copy_file(sample / include, fs::path(at) / include);
    const std::string project = at + "/" + name + ".solvane";
    // The project is written by the application itself, from the opened scene, so it is a real one
    // that can be opened again. Afterwards the state SetUp() left is restored: an empty scene, a
    // fresh recent list and a hidden main window.
    EXPECT_TRUE(app->onFileOpen(QString::fromStdString(at + "/" + name + ".zvscene")));
    EXPECT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(project)));
    app->onFileNew();
    clearRecent();
    testWindow(app->mainWindow())->hide();
    return project;
  }
  // Events are processed once, so that what the window queued while it was made has arrived. The
  // pointer is good until a hand-over: after that homeWindow() is null and the window is waiting
  // for its deletion.
  ToviraHomeWindow* home() {
    app->showHomeWindow();
    QCoreApplication::processEvents();
    return app->homeWindow();
  }
  // A download of entry `index` that runs for some seconds (the server's
  // slow path), once it is receiving.
  bool slowDownload(ToviraHomeWindow* window, int index) {
    // startDownload() returns before the first data arrives, so the state is polled until it says
    // Downloading. False means that this did not happen in time; callers assert on it, because
    // what they test depends on a running download.
    window->sampleSceneManager()->startDownload(index, false);
    return testsupport::waitUntil(
        [&] { return window->sampleSceneManager()->entry(index).state == Downloading; }, 20);
  }
  QPushButton* button(ToviraHomeWindow* window, const char* name) {
    // Looks the button up by its object name at any depth below the window; null when there is
    // none, which the tests assert on before they click.
    return window->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // An empty group of actions changes nothing in the scene but still counts as an unsaved change,
  // which is all the question about saving needs.
  void edit() { app->pushUndoAction(std::make_unique<MultiAction>(std::vector<std::unique_ptr<Action>>())); }

  std::string serverRoot;
  // Made in SetUp() on a port of its own and released in TearDown() after the home window and its
  // manager.
  std::unique_ptr<samplescenes::SampleServer> server;
};

TEST_F(HomeWindow, HasItsFixedWidthCentreTitleAndVersionWithAndWithoutCards) {
  // Put together from the version numbers and the banner's date, so the label is checked against
  // its sources and not against a text that each release would have to change.
  const std::string version = "Version: " + std::to_string(versionMajor()) + "." +
                              std::to_string(versionMinor()) + "." + std::to_string(versionPatch()) + ", " +
                              expectedBuildDate();
  struct Case {
    int recent, samples;
  };
  // The three cases are no cards at all, one partly filled row of each kind, and several rows: 10
  // recent files fill two rows of five, 7 samples take five and two. The width must be the same in
  // all of them.
  for (const Case& c : {Case{0, 0}, Case{3, 2}, Case{10, 7}}) {
    SCOPED_TRACE(std::to_string(c.recent) + " recent, " + std::to_string(c.samples) + " samples");
    clearRecent();
    recentFiles(c.recent);
    std::vector<std::pair<std::string, std::string>> entries;
    // The archives do not exist on the server. That does not matter here, as only the list is read
    // and no download starts.
    for (int i = 0; i < c.samples; ++i) entries.push_back({"Sample" + std::to_string(i), "missing.7z"});
    serveSamples(entries);
    ToviraHomeWindow* window = home();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->width(), 1150);
    EXPECT_EQ(window->minimumWidth(), 1150);
    EXPECT_EQ(window->maximumWidth(), 1150);
    EXPECT_EQ(window->recentCards().size(), c.recent);
    EXPECT_EQ(window->sampleCards().size(), c.samples);
    // Placed by its frame's corner, as a move places a window: that corner
    // and the size centre it, whatever frame the platform adds.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One pixel of tolerance is for rounding. On a screen 1280 wide, QRect::center() gives 639,
    // while a window of 1150 placed at 65 has its middle at 65 + 575 = 640.
    EXPECT_NEAR(window->pos().x() + window->width() / 2, screen.center().x(), 1);
    EXPECT_NEAR(window->pos().y() + window->height() / 2, screen.center().y(), 1);
    EXPECT_EQ(window->windowTitle().toStdString(), "Morva Solvane Home");
    const QLabel* label = window->findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), version);
    EXPECT_EQ(window->leftColumn()->width(), 180);
    // Each round closes its window and has it deleted before the next, as home() must make a new
    // one to read the changed recent files and list. The main window, shown by the hand-over, is
    // hidden again.
    app->showMainWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testWindow(app->mainWindow())->hide();
  }
}

TEST_F(HomeWindow, TheRightAreaIsEmptyWithoutRecentFilesOrAList) {
  // Nothing listens on this port, so the list cannot be fetched; it replaces the address SetUp()
  // wrote. With the recent list empty as well, neither section has anything to show, and the
  // checks below find no title either.
  setting("Network/ConfigurationServer", "http://127.0.0.1:" + std::to_string(samplescenes::closedPort()));
  ToviraHomeWindow* window = home();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->rightArea()->layout()->count(), 0);
  EXPECT_TRUE(window->rightArea()->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(window->width(), 1150);
}

TEST_F(HomeWindow, RecentFilesAndSamplesFillRowsOfFive) {
  struct Case {
    int recent, samples;
    std::vector<std::pair<int, int>> lastPlaces;  // of the last recent card, the last sample card
  };
  // The last card's place follows from its index i as {i / 5, i % 5}. Seven files end at index 6,
  // so {1, 1}; ten end at 9, so {1, 4}; six samples end at 5, so {1, 0}. The {-1, -1} stands for
  // no sample card and is not compared.
  const Case cases[] = {{7, 2, {{1, 1}, {0, 1}}}, {10, 6, {{1, 4}, {1, 0}}}, {1, 0, {{0, 0}, {-1, -1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recent) + " recent, " + std::to_string(c.samples) + " samples");
    clearRecent();
    const std::vector<std::string> paths = recentFiles(c.recent);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < c.samples; ++i) entries.push_back({"Sample" + std::to_string(i), "missing.7z"});
    serveSamples(entries);
    ToviraHomeWindow* window = home();
    ASSERT_EQ(window->recentCards().size(), c.recent);
    for (int i = 0; i < c.recent; ++i) {
      ToviraHomeScreenThumbnail* card = window->recentCards()[i];
      EXPECT_EQ(gridPlace(card), std::make_pair(i / 5, i % 5)) << "recent " << i;
      EXPECT_EQ(card->toolTip().toStdString(), paths[size_t(i)]);
      EXPECT_EQ(card->path.toStdString(), paths[size_t(i)]);
    }
    ASSERT_EQ(window->sampleCards().size(), c.samples);
    for (int i = 0; i < c.samples; ++i) {
      ToviraHomeScreenThumbnail* card = window->sampleCards()[i];
      EXPECT_EQ(gridPlace(card), std::make_pair(i / 5, i % 5)) << "sample " << i;
      EXPECT_EQ(card->toolTip().toStdString(), entries[size_t(i)].first);
      EXPECT_EQ(card->titleLabel()->text().toStdString(), entries[size_t(i)].first);
      EXPECT_EQ(card->firstLineLabel()->text().toStdString(), "Morva Group");
      EXPECT_EQ(card->secondLineLabel()->text().toStdString(), std::to_string(120 + i) + " MB");
      // The card's index is its place in the served list, the same number the manager takes in
      // entry() and startDownload().
      EXPECT_EQ(card->index, i);
    }
    EXPECT_EQ(gridPlace(window->recentCards().back()), c.lastPlaces[0]);
    if (c.samples) EXPECT_EQ(gridPlace(window->sampleCards().back()), c.lastPlaces[1]);
    // Section titles: recent files first, then the samples when listed.
    std::vector<std::string> titles;
    // findChildren() goes through the children in the order they were added, so this compares the
    // order of the sections as well as their titles. A section without cards must have no title.
    for (const QLabel* l : window->rightArea()->findChildren<QLabel*>(QStringLiteral("tabLabel")))
      titles.push_back(l->text().toStdString());
    std::vector<std::string> expected = {"Recent files"};
    if (c.samples) expected.push_back("Sample scenes");
    EXPECT_EQ(titles, expected);
    app->showMainWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testWindow(app->mainWindow())->hide();
  }
}

TEST_F(HomeWindow, TheManagersChangesReachTheCardsQueuedAndTheSelectionIsMarked) {
  recentFiles(2);
  serveSamples({{"A", "missing.7z"}, {"B", "missing.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_EQ(window->sampleCards().size(), 2);
  ToviraSampleSceneManager* manager = window->sampleSceneManager();
  ToviraHomeScreenThumbnail* b = window->sampleCards()[1];
  // The manager's values are set directly, with no download behind them. The card must not change
  // within these calls, only once the events are processed, and then only the card of entry 1.
  manager->setEntryProgress(1, 64);
  manager->setEntryState(1, Downloading);
  EXPECT_TRUE(b->statusLabel()->text().isEmpty()) << "delivered through the event loop";
  QCoreApplication::processEvents();
  EXPECT_EQ(b->statusLabel()->text().toStdString(), "64%");
  EXPECT_TRUE(window->sampleCards()[0]->statusLabel()->text().isEmpty());
  // Indices past the cards are ignored.
  window->onSampleSceneDataUpdated(2);
  window->onSampleSceneDataUpdated(-1);

  // The style sheets are compared character for character, so this run of blanks and tabs between
  // the two rules counts too.
  const std::string tabs = " \t\t\t\t\t\t  ";
  const std::string selected = "QWidget {border-radius: 4px; background-color: #474747;}" + tabs +
                               "QWidget#thumbnailDark {border: 1px solid #7ab7d2;}";
  const std::string left = "QWidget {border-radius: 4px; background-color: #3b3b3b;}" + tabs +
                           "QWidget#thumbnailDark:hover {border: 0px solid #7ab7d2;}";
  ToviraHomeScreenThumbnail* recent = window->recentCards()[0];
  QTest::mouseClick(recent, Qt::LeftButton);
  EXPECT_EQ(window->selectedCard(), recent);
  EXPECT_EQ(recent->styleSheet().toStdString(), selected);
  QTest::mouseClick(b, Qt::RightButton);
  EXPECT_EQ(window->selectedCard(), recent) << "only the left button selects";
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(window->selectedCard(), b);
  EXPECT_EQ(b->styleSheet().toStdString(), selected);
  // A card that loses the selection is given the plain style again: the darker background, and no
  // border even under the mouse.
  EXPECT_EQ(recent->styleSheet().toStdString(), left);
}

TEST_F(HomeWindow, ADoubleClickOnAReadySampleOpensItsProjectAndNamesItInTheSceneStart) {
  // The order matters: the project must be on disk before the window is made, or the entry would
  // not be Ready and the double click would start a download instead.
  const std::string project = readySample("Loft");
  serveSamples({{"Loft", "Loft.7z"}});
  app->telemetry()->enabled = true;
  ToviraHomeWindow* window = home();
  ASSERT_EQ(window->sampleCards().size(), 1);
  EXPECT_EQ(window->sampleSceneManager()->entry(0).state, Ready);
  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);
  asked.clear();
  // The count is taken after readySample() has opened a scene, so that only the start caused by
  // the double click is measured.
  const int sent = app->telemetry()->sentSceneStarts;
  QTest::mouseDClick(window->sampleCards()[0], Qt::LeftButton);
  EXPECT_EQ(handedOver.count(), 1);
  EXPECT_EQ(app->homeWindow(), nullptr);
  EXPECT_TRUE(testWindow(app->mainWindow())->isVisible());
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), project);
  // What follows << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(asked.empty()) << asked.front().title.toStdString();
  ASSERT_EQ(app->telemetry()->sentSceneStarts, sent + 1);
  const std::string decoded = decodedSceneStart();
  EXPECT_NE(decoded.find("sample_scene_name: \"Loft\""), std::string::npos) << decoded;
  // The next scene is no sample.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  EXPECT_EQ(decodedSceneStart().find("sample_scene_name"), std::string::npos) << decodedSceneStart();
}

TEST_F(HomeWindow, ADoubleClickDownloadsASampleNotOnDiskAndLeavesARunningOneAlone) {
  serveSamples({{"Loft", "Loft.7z"}, {"Slow", "slow/Slow.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_EQ(window->sampleCards().size(), 2);
  ToviraSampleSceneManager* manager = window->sampleSceneManager();
  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);

  ASSERT_TRUE(slowDownload(window, 1));
  QTest::mouseDClick(window->sampleCards()[1], Qt::LeftButton);
  // A second download started by the double click would raise the count or repeat the request. The
  // server's log has one request per line, so a repeated one would show as the same path twice in
  // a row.
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->runningDownloadCount() == 1; }, 10));
  EXPECT_EQ(manager->entry(1).state, Downloading);
  EXPECT_EQ(server->requests().find("/slow/Slow.7z\n/slow/Slow.7z"), std::string::npos) << server->requests();

  // Not on disk: a full download, without a question, whose failure (the
  // server has no archive) comes as a box with the manager's text.
  asked.clear();
  QTest::mouseDClick(window->sampleCards()[0], Qt::LeftButton);
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->entry(0).state == Failed; }, 20));
  EXPECT_NE(server->requests().find("/Loft.7z"), std::string::npos) << server->requests();
  // At the moment the state turns to Failed no box has been shown yet; it comes with the next
  // processing of events. The home window stays open after the failure, with the slow download
  // untouched.
  EXPECT_TRUE(asked.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(titles(), std::vector<std::string>{"Sample scene error!"});
  EXPECT_EQ(asked[0].text.toStdString(),
            "Error during unzipping of zip file (" + sampleFolder("Loft") + "/Loft.7z)");
  EXPECT_EQ(asked[0].kind, kMessageWarning);
  EXPECT_EQ(asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(window->sampleCards()[0]->statusLabel()->text().toStdString(), "ERROR!");
  EXPECT_EQ(handedOver.count(), 0);
  EXPECT_EQ(app->homeWindow(), window);
}

TEST_F(HomeWindow, WithADownloadRunningARecentFileAsksBeforeItOpens) {
  addRecent({room});
  serveSamples({{"Slow", "slow/Slow.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_EQ(window->recentCards().size(), 1);
  ASSERT_TRUE(slowDownload(window, 0));
  ToviraSampleSceneManager* manager = window->sampleSceneManager();
  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);
  asked.clear();
  // Answers are queued ahead, because the question is asked and answered inside the double click.
  // After No nothing may have changed: no hand-over, the main window still hidden and the download
  // still running.
  answer(QMessageBox::No);
  QTest::mouseDClick(window->recentCards()[0], Qt::LeftButton);
  ASSERT_EQ(titles(), std::vector<std::string>{"Download in progress!"});
  EXPECT_EQ(
      asked[0].text.toStdString(),
      "There is a sample scene currently being downloaded. Do you want to stop downloading and open the "
      "selected scene instead?");
  EXPECT_EQ(asked[0].kind, kMessageWarning);
  EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(handedOver.count(), 0);
  EXPECT_EQ(app->homeWindow(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(testWindow(app->mainWindow())->isVisible());
  EXPECT_EQ(manager->runningDownloadCount(), 1);

  answer(QMessageBox::Yes);
  QTest::mouseDClick(window->recentCards()[0], Qt::LeftButton);
  EXPECT_EQ(handedOver.count(), 1);
  EXPECT_EQ(app->homeWindow(), nullptr);
  EXPECT_TRUE(testWindow(app->mainWindow())->isVisible());
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);
}

TEST_F(HomeWindow, OpenFileOpensInTheMainWindowFirstAndAsksAfter) {
  serveSamples({{"Slow", "slow/Slow.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_TRUE(slowDownload(window, 0));
  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);
  QPushButton* open = button(window, "primaryButton");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text().toStdString(), " Open file");

  // Cancelled: nothing opens and nothing is asked after.
  asked.clear();
  // No answer has been queued, so the file dialog ends as cancelled.
  open->click();
  ASSERT_EQ(titles(), std::vector<std::string>{"Open scene file"});
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  EXPECT_EQ(asked[0].filter.toStdString(),
            "Scenes (*.zvscene *.solvane);;Files (*.zvmesh *.ply *.obj *.abc *.fbx *.3ds *.stl *.ter *.dae *.gltf)");
  EXPECT_FALSE(testWindow(app->mainWindow())->isVisible());

  asked.clear();
  // Two answers are used up in the order given: the file for the dialog, then No for the question
  // about the download. The scene is already open when the question comes, so No keeps only the
  // home window and its download, and does not undo the opening.
  answer(QMessageBox::Open, room);
  answer(QMessageBox::No);
  open->click();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Open scene file", "Download in progress!"}));
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);
  EXPECT_TRUE(testWindow(app->mainWindow())->isVisible());
  EXPECT_EQ(app->homeWindow(), window);
  EXPECT_TRUE(window->isVisible()) << "beside the main window";
  EXPECT_EQ(window->sampleSceneManager()->runningDownloadCount(), 1);
  EXPECT_EQ(handedOver.count(), 0);
  // The folder is remembered for the next dialog.
  asked.clear();
  open->click();
  ASSERT_FALSE(asked.empty());
  // For a file dialog `text` holds the folder it starts in, here the folder of the room opened
  // before.
  EXPECT_EQ(asked[0].text.toStdString(), scenes);

  // Without a download the choice hands over at once.
  window->sampleSceneManager()->cancelDownload(0);
  asked.clear();
  answer(QMessageBox::Open, room);
  open->click();
  EXPECT_EQ(titles(), std::vector<std::string>{"Open scene file"});
  EXPECT_EQ(handedOver.count(), 1);
  EXPECT_EQ(app->homeWindow(), nullptr);
}

TEST_F(HomeWindow, NewFileHandsOverAndRunsFileNewUnlessADownloadIsKept) {
  // A scene is opened first so that the outcome can be seen: its name must still be there after
  // No, and must be gone once File > New has run.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  testWindow(app->mainWindow())->hide();
  serveSamples({{"Slow", "slow/Slow.7z"}});
  ToviraHomeWindow* window = home();
  QPushButton* fresh = button(window, "secondaryButton");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->text().toStdString(), " New file");
  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);
  ASSERT_TRUE(slowDownload(window, 0));
  asked.clear();
  answer(QMessageBox::No);
  fresh->click();
  EXPECT_EQ(titles(), std::vector<std::string>{"Download in progress!"});
  EXPECT_EQ(handedOver.count(), 0);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);

  window->sampleSceneManager()->cancelDownload(0);
  asked.clear();
  fresh->click();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(handedOver.count(), 1);
  EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty()) << "the empty scene of File > New";
  EXPECT_TRUE(testWindow(app->mainWindow())->isVisible());
}

TEST_F(HomeWindow, OnlyADragOfOneSceneFileIsTakenAndADropOpensIt) {
  ToviraHomeWindow* window = home();
  const std::string image = scenes + "/picture.png", other = scenes + "/other.zvscene";
  writeText(image, "png");
  fs::copy_file(room, other);
  const auto url = [](const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); };
  struct Case {
    const char* what;
    QList<QUrl> urls;
    bool accepted;
  };
  // The window has to look at the number of files, at their kind and at whether they are local:
  // the web address ends in a scene's extension and is still refused.
  const Case cases[] = {
      {"one scene", {url(room)}, true},
      {"one project", {url(scenes + "/saved.solvane")}, true},
      {"two scenes", {url(room), url(other)}, false},
      {"an image", {url(image)}, false},
      {"a web address", {QUrl(QStringLiteral("http://127.0.0.1/room.zvscene"))}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMimeData data;
    data.setUrls(c.urls);
    // A drag event starts as not accepted, so a true below can come only from the window's
    // handler. The source offers copy and link; for a file it takes, the window must choose link.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    if (c.accepted) EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
  }
  EXPECT_FALSE(app->dropPreviewActive) << "no placement preview behind the home window";

  QSignalSpy handedOver(window, &ToviraHomeWindow::showSolvane);
  QMimeData data;
  // The second copy of the room is dropped, so the file name checked at the end can only come from
  // this drop.
  data.setUrls({url(other)});
  QDropEvent drop(QPointF(100, 100), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(handedOver.count(), 1);
  EXPECT_EQ(app->homeWindow(), nullptr);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), other);
}

TEST_F(HomeWindow, LinkButtonsOpenOnlyTheAddressesTheSettingsGive) {
  const char* const texts[] = {" Tutorials", " Docs", " Forum", " Support", " Morva"};
  {
    // The first window is made before any address is set, so all five links must be disabled. It
    // is closed and deleted within this block because the settings are read when a window is made,
    // and home() would otherwise not pick up the addresses written below.
    ToviraHomeWindow* window = home();
    const QList<QToolButton*> links = window->findChildren<QToolButton*>(QStringLiteral("link"));
    ASSERT_EQ(links.size(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(links[i]->text().toStdString(), texts[i]);
      EXPECT_FALSE(links[i]->isEnabled()) << texts[i];
      EXPECT_EQ(links[i]->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }
    app->showMainWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  const std::string tutorials = "http://127.0.0.1:" + std::to_string(server->port) + "/tutorials";
  // One address of each kind: a web page, a local file, text that is no address, and https.
  // Support gets none, so its link stays disabled as before. "WebSiteUrl" belongs to the last
  // link.
  setting("Network/TutorialsUrl", tutorials);
  setting("Network/DocsUrl", "file:///etc/passwd");
  setting("Network/ForumUrl", "not an address");
  setting("Network/WebSiteUrl", "https://127.0.0.1:1/");
  ToviraHomeWindow* window = home();
  const QList<QToolButton*> links = window->findChildren<QToolButton*>(QStringLiteral("link"));
  ASSERT_EQ(links.size(), 5);
  EXPECT_TRUE(links[0]->isEnabled());
  EXPECT_FALSE(links[1]->isEnabled()) << "a local file is no web page";
  EXPECT_FALSE(links[2]->isEnabled());
  EXPECT_FALSE(links[3]->isEnabled());
  EXPECT_TRUE(links[4]->isEnabled());
  // Stands in for the browser: QDesktopServices hands http addresses to its setSource(), so the
  // click opens nothing outside the test and the address can be read back.
  QTextBrowser handler;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &handler, "setSource");
  links[0]->click();
  EXPECT_EQ(handler.source(), QUrl(QString::fromStdString(tutorials)));
  EXPECT_EQ(app->homeWindow(), window) << "a link keeps the home window";
  // Neither the links nor the two buttons take the keyboard focus.
  int buttons = 0;
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
    ++buttons;
  }
  // Five links and the two file buttons. The count also shows that the loop above went over all of
  // them and not over an empty list.
  EXPECT_EQ(buttons, 7);
}

TEST_F(HomeWindow, TheHomeScreenButtonAsksAboutChangesAndKeepsOneWindow) {
  testWindow(app->mainWindow())->show();
  QToolButton* homeButton = testWindow(app->mainWindow())->homeScreenButton();
  ASSERT_NE(homeButton, nullptr);
  asked.clear();
  homeButton->click();
  EXPECT_TRUE(asked.empty());
  ToviraHomeWindow* first = app->homeWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  homeButton->click();
  EXPECT_EQ(app->homeWindow(), first) << "made only when there is none";
  // The hand-over is connected.
  emit first->showSolvane();
  EXPECT_EQ(app->homeWindow(), nullptr);
  // The first window is deleted now, so that it is gone before the button is tried again with
  // unsaved changes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  edit();
  ASSERT_TRUE(app->hasUnsavedChanges());
  // Cancel must leave no home window behind. The change is still unsaved after that, so the next
  // click asks again and needs the second answer, Discard.
  answer(QMessageBox::Cancel);
  homeButton->click();
  ASSERT_EQ(titles(), std::vector<std::string>{"Morva Solvane"});
  EXPECT_EQ(asked[0].text.toStdString(),
            "The scene has been modified.\nDo you want to save your changes to a .solvane file?");
  EXPECT_EQ(asked[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  EXPECT_EQ(app->homeWindow(), nullptr);
  answer(QMessageBox::Discard);
  homeButton->click();
  EXPECT_NE(app->homeWindow(), nullptr);
}

// The downloads end with the application, also when the home window is
// still up and no event loop runs again to delete its manager.
TEST_F(HomeWindow, ShuttingDownWithTheHomeWindowUpEndsItsDownloads) {
  serveSamples({{"Slow", "slow/Slow.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_TRUE(slowDownload(window, 0));
  // A QPointer turns null when its object is deleted. No events are processed between the reset
  // and the checks, so both objects must be deleted by the application's own destructor and not by
  // a deferred deletion.
  QPointer<ToviraSampleSceneManager> manager = window->sampleSceneManager();
  QPointer<ToviraHomeWindow> shown = window;
  app.reset();
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(manager.isNull());
  EXPECT_FALSE(fs::exists(sampleFolder("Slow") + "/Slow.7z")) << "the cut-off archive is removed";
}

// Run by the case below in a process of its own on an X server.
TEST_F(HomeWindow, OnAnX11ServerItIsDarkAndShowsItsCards) {
  // In an ordinary run on another platform this case is skipped; the X11 case below starts it
  // again where the platform is xcb.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server";
  const std::string xprop = testsupport::programOnPath("xprop");
  ASSERT_FALSE(xprop.empty());
  // The look the program starts with: the dark palette and the style sheet.
  QPalette palette = testsupport::darkPicturePalette();
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   toviraPalette().color(QPalette::Disabled, QPalette::WindowText));
  QApplication::setPalette(palette);
  QFile style(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(style.open(QIODevice::ReadOnly));
  qApp->setStyleSheet(QString::fromUtf8(style.readAll()));

  // The paths are kept because readySample() clears the recent list; they are added again
  // afterwards, in the same order.
  const std::vector<std::string> paths = recentFiles(3);
  readySample("Terrace");
  clearRecent();
  addRecent(paths);
  serveSamples({{"Loft", "Loft.7z"}, {"Courtyard", "Courtyard.7z"}, {"Terrace", "Terrace.7z"}});
  ToviraHomeWindow* window = home();
  ASSERT_EQ(window->recentCards().size(), 3);
  ASSERT_EQ(window->sampleCards().size(), 3);
  // No download runs: the values are set by hand so that the second card shows a steady 37% in the
  // picture.
  window->sampleSceneManager()->setEntryProgress(1, 37);
  window->sampleSceneManager()->setEntryState(1, Downloading);
  // The second card is selected, so the picture shows the selected style as well, while the first
  // keeps the plain background whose colour is checked below.
  QTest::mouseClick(window->recentCards()[1], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
  testsupport::settleEvents();
  // The output is compared as a whole, and 2>&1 adds xprop's error text to it, so a missing
  // property or window shows up in the failure message.
  EXPECT_EQ(
      testsupport::runTool(xprop + " -id " + std::to_string(window->winId()) + " _GTK_THEME_VARIANT 2>&1"),
      "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"\n");
  // Window 0 is the whole screen, not just the home window, so the picture has the size of the X
  // server's screen and can be read with global coordinates.
  const QImage picture = window->screen()->grabWindow(0).toImage();
  qApp->setStyleSheet(QString());
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QStringLiteral(SOLVANE_HOME_WINDOW_PICTURE)));
  // The cards are drawn where the window is: the cards' background inside.
  const QRect card(window->recentCards()[0]->mapToGlobal(QPoint(0, 0)), window->recentCards()[0]->size());
  // Three pixels in from the lower left corner, which is past the border and away from the
  // thumbnail and the texts. Screen coordinates serve as picture pixels here, so the screen must
  // start at 0, 0 and have no scaling.
  EXPECT_EQ(picture.pixelColor(card.left() + 3, card.bottom() - 3), QColor(0x3b, 0x3b, 0x3b));
  EXPECT_EQ(window->sampleCards()[1]->statusLabel()->text().toStdString(), "37%");
}

TEST(HomeWindowX11, RunsUnderXvfbWithADarkTitleBarAndThreeCardsOfEachKind) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty() || testsupport::programOnPath("xprop").empty())
    GTEST_SKIP() << "needs Xvfb (package xvfb) and xprop (package x11-utils)";
  testsupport::TempFolder folder;
  // The screen is wider than the window's 1150 pixels, so the window fits, and 24 bits of colour
  // let the pixel check compare exact values.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1280x800x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  // A picture left by an earlier run is removed, so that the size check at the end can pass only
  // with one saved by this run.
  fs::remove(SOLVANE_HOME_WINDOW_PICTURE);
  // The test program starts itself again, found through /proc/self/exe, with a filter for the
  // single case above. The filter names that case as text, so the two must be renamed together.
  const testsupport::XvfbRun run = testsupport::runOnXvfbServer(
      server, fs::read_symlink("/proc/self/exe").string(),
      {"--gtest_filter=HomeWindow.OnAnX11ServerItIsDarkAndShowsItsCards"}, folder.path(), 240);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  // The exit code alone is not enough: googletest also returns 0 when the case was skipped or when
  // the filter matched nothing. One passed test and no skip must therefore be seen in the output.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
  const QImage picture(QStringLiteral(SOLVANE_HOME_WINDOW_PICTURE));
  EXPECT_EQ(picture.size(), QSize(1280, 800));
}

}  // namespace
}  // namespace scene_open
}  // namespace apptest
