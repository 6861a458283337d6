// The home screen's cards: a recent file's title, date lines and preview
// read from its project's cameras, the preview at the screen's pixel ratio
// (also in a process of its own under QT_SCALE_FACTOR=2), a sample card's
// badge and progress strip through every state of its entry, the context
// menu of each kind and state, and what its actions do to the scene's
// folder, the downloads and the desktop's handler of folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMovie>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/home/sample_scene_fixture.h"
#include "app/home/tovira_home_screen_thumbnail.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/png_bytes.h"

namespace samplescenes {
namespace {

// Tests compare these images pixel by pixel, so the format is fixed: QImage treats images of
// different formats as unequal.
QImage solidImage(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  // A corner of its own, so that a mirrored or shifted copy differs.
  image.setPixelColor(0, 0, QColor(1, 2, 3));
  return image;
}

using testsupport::pngBytes;

std::string base64Png(const QImage& image) { return pngBytes(image).toBase64().toStdString(); }

// The expected fallback picture, rendered from the same resource at 81 pixels and brought to the
// format that shownImage uses.
QImage productIcon() {
  return QIcon(QStringLiteral(":/res/icons/solvane_icon.svg"))
      .pixmap(81, 81)
      .toImage()
      .convertToFormat(QImage::Format_ARGB32);
}

// Qt::ReturnByValue selects the overload that returns a pixmap instead of a pointer, so a label
// without one gives a null pixmap.
QImage shownImage(const ToviraHomeScreenThumbnail& card) {
  return card.imageLabel()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The menu's items as "-" for a separator, else "text" or "(text)" when
// disabled.
std::vector<std::string> menuItems(const QMenu* menu) {
  std::vector<std::string> items;
  for (const QAction* a : menu->actions()) {
    // Separators are asked for first, since their text says nothing about them.
    if (a->isSeparator())
      items.push_back("-");
    else
      items.push_back(a->isEnabled() ? a->text().toStdString() : "(" + a->text().toStdString() + ")");
  }
  return items;
}

// Right-clicks the card; its menu, which stays open until the test closes it.
QMenu* openMenu(ToviraHomeScreenThumbnail& card) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), card.mapToGlobal(QPoint(5, 5)));
  // sendEvent returns after the card has handled the event, so the menu has to be opened without
  // blocking; a menu run modally would stop the test here.
  QCoreApplication::sendEvent(&card, &event);
  // An earlier menu may still be a child of the card, as when a test opens a second one without
  // hiding the first; the last in the list is the newest.
  const QList<QMenu*> menus = card.findChildren<QMenu*>();
  return menus.isEmpty() ? nullptr : menus.last();
}

// Gives null when no item has exactly this text, so a caller can also test whether an item is
// offered.
QAction* item(QMenu* menu, const char* text) {
  for (QAction* a : menu->actions())
    if (a->text() == QLatin1String(text)) return a;
  return nullptr;
}

class RecentCard : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    // A default-constructed QLocale is a copy of the current default, so it has to be taken before
    // the default is replaced. The default holds for the whole process and would otherwise leak
    // into later tests.
    saved = QLocale();
    // Month and day names come from the C locale whatever the user's is.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  void TearDown() override { QLocale::setDefault(saved); }

  // A file with `text`, last modified on Tuesday 26 March 2024 at 14:05:09.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = folder / name;
    writeFile(path, text);
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadWrite);
    // The time is set after the text is written, because writing would move it on. QFile can set
    // it just on an open file, hence the open above.
    f.setFileTime(QDateTime(QDate(2024, 3, 26), QTime(14, 5, 9)), QFileDevice::FileModificationTime);
    return path;
  }

  testsupport::TempFolder folder;
  QLocale saved;
};

// The file's extension decides whether its content is read, and the cameras decide the preview;
// whatever yields no usable picture ends at the product icon.
TEST_F(RecentCard, TitleDateLinesAndPreviewComeFromTheFileAndItsCameras) {
  // The images are 81 pixels high, so at pixel ratio 1 they are shown unscaled and can be compared
  // exactly. Their different colours and widths tell which camera was used.
  const QImage red = solidImage(120, 81, Qt::red), green = solidImage(100, 81, Qt::green),
               blue = solidImage(90, 81, Qt::blue);
  const std::string redText = base64Png(red), greenText = base64Png(green), blueText = base64Png(blue);
  // This is valid base64, so the refusal has to come from the decoded bytes not being a PNG.
  const std::string notPng = QByteArray("GIF89a not a picture").toBase64().toStdString();
  struct Case {
    const char* name;
    std::string content;  // empty: the file does not exist
    const char* title;
    bool dated;
    const QImage* image;  // null: the product icon
    const char* logged;   // text of the error logged, or null
  };
  // "plain" has a usable thumbnail but no extension, and so gets the icon. A .zvscene file is not
  // parsed: neither a missing one nor one that is not JSON logs an error. "a.b.solvane" is titled
  // "a", cut at the first dot. In "odd" both members have the wrong JSON type, which counts as
  // having no thumbnail and is not logged.
  const std::vector<Case> cases = {
      {"a.b.solvane", "{\"camera\": {\"thumbnail\": \"" + redText + "\"}}", "a", true, &red, nullptr},
      {"plain", "{\"camera\": {\"thumbnail\": \"" + redText + "\"}}", "plain", true, nullptr, nullptr},
      {"gone.solvane", "", "gone", false, nullptr, "Failed to open file"},
      {"gone.zvscene", "", "gone", false, nullptr, nullptr},
      {"room.zvscene", "# a scene, not JSON\n", "room", true, nullptr, nullptr},
      {"broken.solvane", "{\"camera\": ", "broken", true, nullptr, "Failed to parse JSON file"},
      // The current camera has none: the first saved camera with one, past
      // cameras without the member and with an empty one.
      {"slots.solvane",
       "{\"camera\": {\"thumbnail\": \"\"}, \"cameras\": [{\"name\": \"A\"}, {\"thumbnail\": \"\"}, "
       "{\"thumbnail\": 7}, {\"thumbnail\": \"" +
           greenText + "\"}, {\"thumbnail\": \"" + blueText + "\"}]}",
       "slots", true, &green, nullptr},
      {"nocamera.solvane", "{\"cameras\": [{\"thumbnail\": \"" + blueText + "\"}]}", "nocamera", true, &blue,
       nullptr},
      {"older.zvdx", "{\"camera\": {\"thumbnail\": \"" + blueText + "\"}}", "older", true, &blue, nullptr},
      {"notpng.solvane", "{\"camera\": {\"thumbnail\": \"" + notPng + "\"}}", "notpng", true, nullptr,
       nullptr},
      {"odd.solvane", "{\"camera\": [1], \"cameras\": {\"thumbnail\": \"" + redText + "\"}}", "odd", true,
       nullptr, nullptr},
  };
  const QImage icon = productIcon();
  // Without this check a resource that failed to load would give an empty image, which the icon
  // comparisons could match by accident.
  ASSERT_EQ(icon.size(), QSize(81, 81));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For an empty content just the path is built, so the card is given a file that does not
    // exist.
    const std::string path = c.content.empty() ? std::string(folder / c.name) : file(c.name, c.content);
    testsupport::LogCapture log;
    // The window is declared before the card and so destroyed after it. In the other order the
    // window, as the parent, would delete a card that lives on the stack.
    QWidget window;
    ToviraHomeScreenThumbnail card(&window);
    card.loadRecentFile(QFileInfo(QString::fromStdString(path)));
    EXPECT_EQ(card.titleLabel()->text().toStdString(), c.title);
    EXPECT_EQ(card.path.toStdString(), path);
    // -1 marks a card that stands for no entry of the sample list.
    EXPECT_EQ(card.index, -1);
    // With the German default locale set in SetUp, names taken from the locale would read "März"
    // and "Dienstag" here.
    EXPECT_EQ(card.firstLineLabel()->text().toStdString(), c.dated ? "26 March 2024 (Tuesday)" : "");
    EXPECT_EQ(card.secondLineLabel()->text().toStdString(), c.dated ? "14:05:09" : "");
    const QImage shown = shownImage(card);
    if (c.image)
      EXPECT_EQ(shown, c.image->convertToFormat(QImage::Format_ARGB32));
    else
      EXPECT_EQ(shown, icon) << "the product icon at 81 pixels";
    bool errorLogged = false;
    for (const auto& [level, line] : log.snapshot()) {
      if (c.logged && line.find(c.logged) != std::string::npos) errorLogged = level == zvdx::kLogError;
      // A line fails the case if none is expected, or if the expected one has not yet come at
      // error level. The expected text at another level leaves errorLogged false and fails as
      // well.
      if (!c.logged || !errorLogged) ADD_FAILURE() << "logged: [" << level << "] " << line;
    }
    if (c.logged) {
      EXPECT_TRUE(errorLogged) << "an error-level line starting " << c.logged;
    }
    EXPECT_EQ(card.objectName().toStdString(), "thumbnailDark");
    EXPECT_EQ(card.width(), 180);
  }
}

// The limit of 162 is twice the image height of 81.
TEST_F(RecentCard, ALongNameIsElidedInTheMiddleToTwiceTheImageHeight) {
  const std::string name = "a_very_long_recent_scene_file_name_that_cannot_fit_the_card_at_all.solvane";
  const std::string path = file(name, "{}");
  QWidget window;
  ToviraHomeScreenThumbnail card(&window);
  card.loadRecentFile(QFileInfo(QString::fromStdString(path)));
  const QString title = card.titleLabel()->text();
  // Measured with the label's own font, as the width of the text depends on it.
  EXPECT_LE(card.titleLabel()->fontMetrics().horizontalAdvance(title), 162);
  EXPECT_TRUE(title.startsWith(QLatin1String("a_very"))) << title.toStdString();
  // The title ends in "at_all" and not in ".solvane", so the extension has to be removed before
  // the text is shortened. 0x2026 below is the ellipsis character.
  EXPECT_TRUE(title.endsWith(QLatin1String("at_all"))) << title.toStdString();
  EXPECT_TRUE(title.contains(QChar(0x2026))) << title.toStdString();
}

TEST_F(RecentCard, TheLongestDateShowsWholeOnTheCard) {
  const std::string path = file("scene.solvane", "{}");
  // The widest month and weekday.
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // This replaces the March time that file() has set.
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 9, 23), QTime(12, 0)), QFileDevice::FileModificationTime));
  f.close();
  QWidget window;
  ToviraHomeScreenThumbnail card(&window);
  card.loadRecentFile(QFileInfo(QString::fromStdString(path)));
  window.show();
  // The labels get their final size from the layout of the shown window, so measuring has to wait
  // for it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
  const QLabel* date = card.firstLineLabel();
  ASSERT_EQ(date->text(), QStringLiteral("23 September 2026 (Wednesday)"));
  // boundingRect wraps the text at the label's width but does not clip it: a word that is too long
  // makes the result wider than the label, and too many lines make it higher.
  const QRect needed = date->fontMetrics().boundingRect(date->contentsRect(), Qt::TextWordWrap, date->text());
  EXPECT_LE(needed.width(), date->contentsRect().width());
  EXPECT_LE(needed.height(), date->contentsRect().height()) << "no line is cut";
}

TEST_F(RecentCard, TheMenuOpensTheFilesFolderThroughTheDesktopHandler) {
  const std::string path = file("scene.solvane", "{}");
  QWidget window;
  window.show();
  ToviraHomeScreenThumbnail card(&window);
  card.loadRecentFile(QFileInfo(QString::fromStdString(path)));
  QTextBrowser handler;
  // While this handler is set, Qt passes file URLs to the browser's setSource instead of starting
  // a file manager, and source() then tells which URL was opened.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "setSource");
  QMenu* menu = openMenu(card);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuItems(menu), (std::vector<std::string>{"(scene)", "-", "Open scene location"}));
  item(menu, "Open scene location")->trigger();
  // The handler is registered for the whole process and is a local object, so it is removed before
  // it goes out of scope.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // The folder is opened, not the scene file itself.
  EXPECT_EQ(handler.source(), QUrl::fromLocalFile(QString::fromStdString(folder.path())));
  // Closed, the menu goes.
  menu->hide();
  // Deferred deletions wait for an event loop, and the test runs none here, so they are delivered
  // by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(card.findChildren<QMenu*>().isEmpty());
}

// The preview is drawn at the screen's pixel ratio, within twice the image
// height by that height.
struct PixmapCase {
  int ratio;
  // Both sizes are in real pixels, not in units scaled by the ratio.
  QSize in, out;
};
// The bounds are 162 x 81 times the ratio, and the smaller of the two scales wins. At ratio 2, 160
// x 81 may grow by 324/160 = 2.025 or 162/81 = 2, so it doubles to 320 x 162. 400 x 81 is limited
// by its width: 324/400 = 0.81, and 81 times that is 65.61, cut to 65.
const PixmapCase kPixmapCases[] = {
    {1, {160, 81}, {160, 81}},   // already the height: as it is
    {1, {200, 162}, {100, 81}},  // too high
    {1, {40, 20}, {162, 81}},    // too small, up to the width's bound
    {2, {160, 81}, {320, 162}},  // twice the pixels
    {2, {400, 81}, {324, 65}},   // within 324 x 162
    {2, {200, 162}, {200, 162}},
};

void checkPixmaps(int ratio) {
  QWidget window;
  ToviraHomeScreenThumbnail card(&window);
  // If the screen does not have the expected ratio, the sizes below mean nothing, so the helper
  // stops here.
  ASSERT_EQ(card.screen()->devicePixelRatio(), qreal(ratio));
  int checked = 0;
  for (const PixmapCase& c : kPixmapCases) {
    if (c.ratio != ratio) continue;
    SCOPED_TRACE(std::to_string(c.in.width()) + "x" + std::to_string(c.in.height()));
    const QPixmap pixmap = card.makePixmap(pngBytes(solidImage(c.in.width(), c.in.height(), Qt::yellow)));
    EXPECT_EQ(pixmap.size(), c.out);
    EXPECT_EQ(pixmap.devicePixelRatio(), qreal(ratio));
    ++checked;
  }
  // Guards against a ratio for which the table has no row, where the loop would pass without
  // checking anything.
  EXPECT_GT(checked, 0);
  // Not a PNG, or one larger than any preview (4100 x 4100 at one bit a
  // pixel, a small file): the product icon.
  QImage huge(4100, 4100, QImage::Format_Mono);
  // A new QImage has undefined pixels. Filled with one value, the picture compresses to a small
  // PNG although it has 4100 x 4100 = 16.81 million pixels, so the refusal must go by its
  // dimensions and not by its byte count.
  huge.fill(0);
  for (const QByteArray& bytes : {QByteArray("not a png"), pngBytes(huge)}) {
    const QPixmap icon = card.makePixmap(bytes);
    // The icon is 81 real pixels at ratio 2 as well; unlike a preview it is not enlarged.
    EXPECT_EQ(icon.size(), QSize(81, 81));
    EXPECT_EQ(icon.toImage().convertToFormat(QImage::Format_ARGB32), productIcon());
  }
}

TEST(RecentCardPixmap, FitsTheScreensPixelRatio) {
  testsupport::testApplication();
  // Run on its own by the case below, at twice the pixels.
  const int ratio = qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? 2 : 1;
  checkPixmaps(ratio);
}

// Qt reads QT_SCALE_FACTOR when the application object is created, too early for a test to change
// it in its own process, so this binary is started again with the variable set.
TEST(RecentCardPixmap, UnderScaleFactorTwoAThumbnailGetsTwiceThePixels) {
  testsupport::TempFolder folder;
  testsupport::ChildProcess::Options options;
  // The filter names just the other test; without it the child would run this one too and start a
  // child of its own.
  options.args = {"--gtest_filter=RecentCardPixmap.FitsTheScreensPixelRatio"};
  options.set = {{"QT_SCALE_FACTOR", "2"}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.stdoutPath = folder / "out.txt";
  options.stderrPath = folder / "err.txt";
  testsupport::ChildProcess child(std::filesystem::read_symlink("/proc/self/exe").string(), options);
  ASSERT_TRUE(child.started());
  const int code = child.wait(120);
  const std::string out = testsupport::readWholeFile(options.stdoutPath);
  EXPECT_EQ(code, 0) << out << testsupport::readWholeFile(options.stderrPath);
  // A filter that matches nothing also exits with 0, so the output has to show that one test
  // really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// Adds a card for entry 0 to the sample-scene fixture. The card points at the manager and is a
// child of the window, which fixes the order in which the three may be destroyed.
class SampleCard : public SampleSceneTest {
 protected:
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The card goes before the window, which would otherwise delete it as its child and leave the
    // pointer dangling. The manager goes last, in the base class, as the card refers to it.
    card.reset();
    window.reset();
    SampleSceneTest::TearDown();
  }
  // One entry at `url` (a path on the server), its card shown in a window.
  ToviraHomeScreenThumbnail& make(const std::string& url) {
    // fetch would start the server too, but its url() is already needed to build the list.
    if (!server) startServer();
    manager = fetch(listOf({{"Loft", server->url(url)}}));
    // On a second call the old card must be gone before the assignment below destroys the old
    // window.
    card.reset();
    window = std::make_unique<QWidget>();
    card = std::make_unique<ToviraHomeScreenThumbnail>(window.get(), manager);
    // The card looks up its entry by this index; the list has one element, so it is 0.
    card->index = 0;
    const SampleSceneData entry = manager->entry(0);
    card->setupCard(entry.creator, entry.size);
    card->setupStatusOverlay();
    card->setTitle(entry.name);
    window->show();
    return *card;
  }
  // The scene as a finished download leaves it: its scene and project
  // files in its folder.
  std::string downloaded() {
    const std::string at = scenes + "/Loft";
    writeFile(at + "/Loft.zvscene", "scene");
    // The content differs from the project on the server, so a test can tell whether a reset has
    // replaced the file.
    writeFile(at + "/Loft.solvane", "{\"local\": 1}");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_TRUE(manager->isSceneDownloaded(0));
    return at;
  }
  bool running() const {
    const QMovie* movie = card->progressStripLabel()->movie();
    // isHidden asks about the label's own flag, so the answer does not depend on whether the
    // window is visible.
    return movie && movie->state() == QMovie::Running && !card->progressStripLabel()->isHidden();
  }

  ToviraSampleSceneManager* manager = nullptr;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<ToviraHomeScreenThumbnail> card;
};

TEST_F(SampleCard, TheBadgeAndTheStripFollowTheEntrysState) {
  make("Loft.final.7z");
  const QImage download = QIcon(QStringLiteral(":/res/icons/download_icon.svg")).pixmap(16, 16).toImage();
  const QImage check = QIcon(QStringLiteral(":/res/icons/check_icon.svg")).pixmap(16, 16).toImage();
  // If neither icon could be loaded, both images would be empty and equal, and the badge checks
  // would prove nothing.
  ASSERT_NE(download, check);
  // Made stopped and hidden, showing state 0.
  EXPECT_FALSE(running());
  EXPECT_TRUE(card->progressStripLabel()->isHidden());
  ASSERT_NE(card->progressStripLabel()->movie(), nullptr);
  EXPECT_EQ(card->progressStripLabel()->movie()->scaledSize(), QSize(162, 5));
  struct Case {
    int state, progress;
    const char* text;  // empty: an icon
    const QImage* icon;
    bool strip;
  };
  // One card goes through these rows in order, so each row also tests the change from the one
  // before: the strip has to stop after 4, start again from -1 to 2 and stop once more at 1. The
  // progress shows as text just in state 1, and the unknown state 7 is shown like -1.
  const Case cases[] = {
      {0, 0, "", &download, false},
      {1, 37, "37%", nullptr, false},
      {2, 37, "Writing to disk", nullptr, true},
      {3, 37, "Cleaning up", nullptr, true},
      {4, 37, "Unzipping", nullptr, true},
      {5, 100, "", &check, false},
      {-1, 100, "ERROR!", nullptr, false},
      {2, 0, "Writing to disk", nullptr, true},
      {1, 0, "0%", nullptr, false},
      {7, 0, "ERROR!", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    manager->setEntryProgress(0, c.progress);
    manager->setEntryState(0, c.state);
    // The test sets the manager's values directly, so it asks the card itself to take them over.
    card->updateStatus();
    EXPECT_EQ(card->statusLabel()->text().toStdString(), c.text);
    const QPixmap pixmap = card->statusLabel()->pixmap(Qt::ReturnByValue);
    if (c.icon) {
      ASSERT_FALSE(pixmap.isNull());
      EXPECT_EQ(pixmap.toImage(), *c.icon);
    } else {
      // Text and icon exclude each other: a row with text must not keep the icon of the previous
      // one.
      EXPECT_TRUE(pixmap.isNull());
    }
    EXPECT_EQ(running(), c.strip);
    if (!c.strip) {
      EXPECT_TRUE(card->progressStripLabel()->isHidden());
      EXPECT_EQ(card->progressStripLabel()->movie()->currentFrameNumber(), 0) << "back at its first frame";
    }
    // The badge has to be resized with its content, as "Writing to disk" needs more room than
    // "37%" or an icon.
    EXPECT_EQ(card->statusBadge()->size(), card->statusBadge()->sizeHint());
  }
}

TEST_F(SampleCard, TheMenuOffersWhatTheStateAllows) {
  make("Loft.final.7z");
  const std::vector<std::string> head = {"(Loft)", "-"};
  struct Case {
    int state;
    std::vector<std::string> items;
  };
  // States 1 to 4 are the steps of a running download and can be cancelled. After an error the
  // menu holds just its title and the separator.
  const Case cases[] = {
      {0, {"Download"}},
      {1, {"Cancel"}},
      {2, {"Cancel"}},
      {3, {"Cancel"}},
      {4, {"Cancel"}},
      {5, {"Open scene location", "-", "Reset .solvane scene to default", "-", "Delete from disk"}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    // The menu follows the entry's state and not the disk: state 5 offers its items although no
    // files were written. The state has to be set before the menu is opened.
    manager->setEntryState(0, c.state);
    QMenu* menu = openMenu(*card);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(menuItems(menu), expected);
    for (const QAction* a : menu->actions()) EXPECT_TRUE(a->shortcut().isEmpty());
    EXPECT_EQ(menu->parent(), card.get());
    menu->hide();
    // Removes the hidden menu, so that the next round cannot find it among the card's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(SampleCard, DeleteFromDiskTakesTheFolderButNotWhatItsLinksPointAt) {
  make("Loft.final.7z");
  const std::string at = downloaded();
  writeFile(at + "/tex/wood.png", "wood");
  const std::string outside = folder / "outside";
  writeFile(outside + "/keep.txt", "keep");
  writeFile(folder / "kept.txt", "kept");
  // One link to a folder, in a subfolder, and one to a file: a removal that followed them would
  // take keep.txt or kept.txt.
  std::filesystem::create_directory_symlink(outside, at + "/tex/linked");
  std::filesystem::create_symlink(folder / "kept.txt", at + "/file_link");
  // No download has run, so the state is set by hand; without Ready the menu has no delete item.
  manager->setEntryState(0, Ready);
  QMenu* menu = openMenu(*card);
  ASSERT_NE(menu, nullptr);
  {
    // The fixture's handlers run in whichever thread emits the signal, hence the lock. Clearing
    // drops the states recorded so far, the Ready from above among them.
    const std::lock_guard<std::mutex> lock(seenMutex);
    seen.clear();
  }
  item(menu, "Delete from disk")->trigger();
  // Checked without waiting, so the folder has to be gone when trigger() returns.
  EXPECT_FALSE(std::filesystem::exists(at));
  EXPECT_TRUE(std::filesystem::exists(scenes)) << "only the scene's own folder";
  EXPECT_EQ(testsupport::readWholeFile(outside + "/keep.txt"), "keep");
  EXPECT_EQ(testsupport::readWholeFile(folder / "kept.txt"), "kept");
  EXPECT_EQ(manager->entry(0).state, NotDownloaded);
  // The fixture records a state just when it differs from the last one, so this allows repeats of
  // NotDownloaded but no other state in between.
  EXPECT_EQ(statesSeen(0), std::vector<int>{NotDownloaded}) << "announced to the window";
}

// A reset takes the project file from the server again and leaves the scene file and the archive
// alone.
TEST_F(SampleCard, ResetFetchesOnlyTheProjectAndOpenShowsTheFolder) {
  startServer();
  serveLoft();
  make("Loft.final.7z");
  const std::string at = downloaded();
  manager->setEntryState(0, Ready);
  QTextBrowser handler;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "setSource");
  QMenu* menu = openMenu(*card);
  ASSERT_NE(menu, nullptr);
  item(menu, "Open scene location")->trigger();
  EXPECT_EQ(handler.source(), QUrl::fromLocalFile(QString::fromStdString(at)));

  // The first menu was not closed; openMenu returns the newer one.
  menu = openMenu(*card);
  item(menu, "Reset .solvane scene to default")->trigger();
  // The project is fetched in the background, so the files may be compared once no download is
  // listed.
  ASSERT_TRUE(waitForDownloads(manager));
  EXPECT_EQ(testsupport::readWholeFile(at + "/Loft.solvane"), "{\"project\": 1}");
  EXPECT_EQ(testsupport::readWholeFile(at + "/Loft.zvscene"), "scene") << "the scene is left";
  EXPECT_EQ(server->requests().find(".7z"), std::string::npos) << server->requests();
  // The server's file keeps the archive's longer name, "Loft.final.solvane", while the local copy
  // is "Loft.solvane".
  EXPECT_NE(server->requests().find("/Loft.final.solvane"), std::string::npos) << server->requests();
  EXPECT_EQ(manager->entry(0).state, Ready);
}

TEST_F(SampleCard, DownloadAndCancelStartAndStopTheEntrysDownload) {
  startServer();
  serveLoft();
  make("Loft.final.7z");
  QMenu* menu = openMenu(*card);
  item(menu, "Download")->trigger();
  ASSERT_TRUE(waitForDownloads(manager));
  EXPECT_EQ(manager->entry(0).state, Ready) << server->requests();
  // The archive was unpacked into the folder named after the entry.
  EXPECT_TRUE(std::filesystem::exists(scenes + "/Loft/Loft.zvscene"));

  // A slow one, cancelled while it runs.
  card.reset();
  // The card, which points at the manager, has already been destroyed; make() then gets a new
  // manager through fetch.
  delete manager;
  // The entry is still named Loft and its folder exists from the first download. The archive's
  // base name is now "Slow", though, and no Slow files are there, so the entry starts as not
  // downloaded and the menu offers Download.
  make("slow/Slow.7z");
  menu = openMenu(*card);
  item(menu, "Download")->trigger();
  // The state changes some time after the click, so the test waits until the download is really
  // running.
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->entry(0).state == Downloading; }, 20));
  // The menu is opened again because the first was made for the earlier state and has no Cancel
  // item.
  menu = openMenu(*card);
  ASSERT_NE(item(menu, "Cancel"), nullptr);
  item(menu, "Cancel")->trigger();
  // No waiting here: cancelling must have ended the download and reset the state by the time
  // trigger() returns.
  EXPECT_EQ(manager->runningDownloadCount(), 0);
  EXPECT_EQ(manager->entry(0).state, NotDownloaded);
}

}  // namespace
}  // namespace samplescenes
