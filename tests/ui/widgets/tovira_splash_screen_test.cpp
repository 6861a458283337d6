// The start-up splash: where its frame puts the background, the logo band,
// the version and the progress strip, that a click leaves it open, that it
// animates and closes with the first window, its size on a scaled screen,
// and a look at it on a real X server.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMovie>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/release_version.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_splash_screen.h"
#include "ui/widgets/widget_icons.h"
#include "ui_widgets_test_paths.h"

namespace {

// The same font goes to paintSplashFrame and to the QFontMetrics that measure the version, so the
// width checks hold whichever family stands in where Verdana is not installed.
QFont splashFont() {
  QFont font(QStringLiteral("Verdana"), 18, QFont::Bold);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The bounding box of the pixels where two pictures of one size differ.
QRect differingPixels(const QImage& a, const QImage& b) {
  // A default QRect is empty, and uniting it with a pixel's rectangle gives that rectangle. So the
  // first difference starts the box, and equal pictures return an empty one. The loops run over
  // a's size, so b must not be smaller.
  QRect box;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
  return box;
}

// Both sides of a comparison pass through this, because QImage's == also compares the format, and
// pictures with the same colours in different formats would come out unequal.
QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

TEST(PaintSplashFrame, TheLogoBandStandsBelowTheBackgroundWithTheVersionAtItsBottomRight) {
  testsupport::testApplication();
  registerWidgetIcons();
  struct Case {
    const char* what;
    QString backgroundFile;
    int backgroundHeight;
  };
  // The first path opens no movie, so the plain area of 596 rows is expected. The second moves the
  // band up to row 5, which shows that its place follows the background's height.
  const Case cases[] = {
      {"without a background movie", QStringLiteral("/nonexistent/splash.dat"), 596},
      // Any valid movie serves as background; this one is 5 rows high.
      {"with a background movie", QStringLiteral(":/res/splash_progress.gif"), 5},
  };
  QPixmap logo(QStringLiteral(":/res/splash_logo.png"));
  ASSERT_FALSE(logo.isNull());
  const QImage logoImage = rgb(logo.toImage());
  const QFont font = splashFont();
  const QString version = versionNumberText();
  ASSERT_EQ(version, QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionPatch()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMovie background(c.backgroundFile, "gif");
    QMovie progress(QStringLiteral(":/res/splash_progress.gif"));
    // At ratio 2 the frame's 1280 x 720 pixels are the picture's own.
    const QPixmap frame = paintSplashFrame(&background, &progress, &logo, font, 2.0f);
    ASSERT_EQ(frame.size(), QSize(1280, 720));
    EXPECT_EQ(frame.devicePixelRatio(), 2.0);
    const QImage image = rgb(frame.toImage());
    const int h1 = c.backgroundHeight, h2 = logo.height();
    // Without a movie, 596 rows leave 124 for the logo and the strip together. With the movie of 5
    // rows the sum falls far short of 720, so it is not checked there.
    if (!background.isValid()) {
      EXPECT_EQ(h1 + h2 + progress.currentPixmap().height(), 720) << "the artwork fills it";
    }

    // Read after painting: a QMovie holds no current image until a frame of it has been read.
    const QImage back = background.isValid() ? rgb(background.currentImage()) : QImage();
    if (back.isNull()) {
      // The palette's grey is pinned as a number first, so a changed palette is told apart from a
      // wrongly painted area.
      const QColor grey39 = toviraPalette().color(QPalette::Window);
      ASSERT_EQ(grey39, QColor(39, 39, 39));
      QImage plain(1280, 596, QImage::Format_RGB32);
      plain.fill(grey39);
      EXPECT_EQ(image.copy(0, 0, 1280, 596), plain) << "a plain area in the palette's grey 39";
    } else {
      // Compares as far as the movie is wide; what lies to the right of it is left open.
      EXPECT_EQ(image.copy(0, 0, back.width(), h1), back.copy(0, 0, back.width(), h1));
    }

    // The logo at (0, h1), unchanged but for the version at its bottom right.
    const QRect text = differingPixels(image.copy(0, h1, 1280, h2), logoImage);
    ASSERT_FALSE(text.isEmpty()) << "the version is drawn";
    const QFontMetrics metrics(font);
    const QRect glyphs = metrics.tightBoundingRect(version);
    // QRect::right() is the last column inside the box: a margin of 18 in 1280 puts it at 1261.
    // The 3 pixels of slack allow for the glyph's side bearing and smoothed edges.
    EXPECT_NEAR(text.right(), 1280 - 18 - 1, 3) << "18 pixels from the right edge";
    EXPECT_LE(text.bottom(), h2 - 12 - 1) << "12 pixels above the band's bottom";
    // Digits and dots do not reach below the baseline, so the ink may end up to one descent above
    // the 12 pixel margin; 2 more pixels are slack.
    EXPECT_GE(text.bottom(), h2 - 12 - 1 - metrics.descent() - 2);
    EXPECT_NEAR(text.width(), glyphs.width(), 3) << "the width measured in the font";
    EXPECT_NEAR(text.height(), glyphs.height(), 3);
    // Each comparison adds 0 or 1. The limit of 230 leaves out the smoothed edges, which mix with
    // the dark ground.
    int whitish = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
      for (int x = text.left(); x <= text.right(); ++x) whitish += qGray(image.pixel(x, h1 + y)) > 230;
    EXPECT_GT(whitish, 30) << "in white";

    // The progress strip below the band, one frame further on each call.
    const QImage strip = rgb(progress.currentImage());
    EXPECT_EQ(image.copy(0, h1 + h2, strip.width(), strip.height()), strip);
    const int stripAt = h1 + h2;
    // Takes in the full width down to row 720, so movement is noticed wherever it happens below
    // the band.
    QImage previous = image.copy(0, stripAt, 1280, 720 - stripAt);
    bool moved = false;
    // One change among three further frames is enough, so two neighbouring frames that look alike
    // do not fail the test.
    for (int i = 0; i < 3; ++i) {
      const QImage next = rgb(paintSplashFrame(&background, &progress, &logo, font, 2.0f).toImage());
      const QImage nextStrip = next.copy(0, stripAt, 1280, 720 - stripAt);
      moved = moved || nextStrip != previous;
      previous = nextStrip;
    }
    EXPECT_TRUE(moved) << "the progress strip animates";
  }
}

TEST(PaintSplashFrame, TheResultIs640By360LogicalPixelsAtEveryRatio) {
  testsupport::testApplication();
  registerWidgetIcons();
  struct Case {
    float ratio;
    QSize pixels;
  };
  // The ratio 1.33 tells truncating from rounding: 360 x 1.33 is 478.8 and must give 478, where
  // rounding would give 479. The width, 851.2, gives 851 either way.
  const Case cases[] = {{1.0f, {640, 360}}, {1.5f, {960, 540}}, {1.25f, {800, 450}}, {1.33f, {851, 478}}};
  QPixmap logo(QStringLiteral(":/res/splash_logo.png"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    QMovie background(QStringLiteral("/nonexistent/splash.dat"), "gif");
    QMovie progress(QStringLiteral(":/res/splash_progress.gif"));
    const QPixmap frame = paintSplashFrame(&background, &progress, &logo, splashFont(), c.ratio);
    EXPECT_EQ(frame.size(), c.pixels) << "each product truncated";
    EXPECT_FLOAT_EQ(float(frame.devicePixelRatio()), c.ratio);
  }
}

TEST(ToviraSplashScreen, WithoutSplashDatItShowsAnimatesIgnoresClicksAndClosesWithTheFirstWindow) {
  testsupport::testApplication();
  // The colours checked below are those of the plain background; a splash.dat in that place could
  // paint over them.
  ASSERT_FALSE(QFile::exists(ToviraSplashScreen::backgroundFile())) << "no splash.dat beside the tests";
  EXPECT_TRUE(ToviraSplashScreen::backgroundFile().endsWith(QStringLiteral("/splash.dat")));
  // The QPointer turns null when the splash is deleted. The checks after the clicks and after
  // finish() rely on that, since a raw pointer would dangle.
  QPointer<ToviraSplashScreen> splash = ToviraSplashScreen::showAnimated();
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_TRUE(splash->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(splash->size(), QSize(640, 360));
  EXPECT_EQ(splash->pixmap().size(), QSize(640, 360));

  // The frame shows the logo band from row 596 of 720, that is row 298 here.
  const QImage shown = rgb(splash->pixmap().toImage());
  EXPECT_EQ(shown.pixelColor(320, 200), QColor(39, 39, 39)) << "the plain background";
  // The band's dark ground and the highlight hairline at its top.
  EXPECT_EQ(shown.pixelColor(400, 330), QColor(28, 28, 28));
  // Row 596 of the 720 halves to 298 at ratio 1. Row 296 is still background, whose blue is 39 and
  // so below 60.
  EXPECT_GT(shown.pixelColor(600, 298).blue(), 150) << "the band's top line, in the highlight colour";
  EXPECT_LT(shown.pixelColor(600, 296).blue(), 60);

  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and the list could not be deduced.
  for (auto click : {+[](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); },
                     +[](QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton); },
                     +[](QWidget* w) { QTest::mouseClick(w, Qt::RightButton); }}) {
    click(splash);
    QCoreApplication::processEvents();
    // An ASSERT, because the next line would go through a null pointer if the click had deleted
    // the splash.
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible()) << "a click does not close it";
  }

  auto* timer = splash->findChild<QTimer*>();
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->interval(), 90);
  EXPECT_TRUE(timer->isActive());
  // A pixmap's cache key changes when its contents are replaced. At an interval of 90 ms this
  // normally takes a moment; the 30 seconds are for a slow machine.
  const qint64 first = splash->pixmap().cacheKey();
  EXPECT_TRUE(QTest::qWaitFor([&] { return splash->pixmap().cacheKey() != first; }, 30000))
      << "repainted meanwhile";

  QWidget window;
  window.resize(300, 200);
  window.show();
  splash->finish(&window);
  // With WA_DeleteOnClose, closing posts a deferred delete. No event loop runs here to deliver it,
  // so it is sent by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(splash) << "closed and deleted once the window is shown";
}

// Qt reads the scale factor when the application object is made, so a process that already has one
// cannot take it on. A child process runs the test below with its own environment.
TEST(ToviraSplashScreen, OnAScreenScaledByOneAndAHalfThePixmapHas960By540Pixels) {
  testsupport::TempFolder folder;
  testsupport::ChildProcess::Options options;
  options.set = {
      {"QT_SCALE_FACTOR", "1.5"}, {"QT_QPA_PLATFORM", "offscreen"}, {"SOLVANE_SPLASH_SCALED", "1"}};
  const testsupport::SelfTestRun run =
      testsupport::runSelfTest("ToviraSplashScreenScaledChild.Show", options, folder.path(), 60);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

TEST(ToviraSplashScreenScaledChild, Show) {
  // In an ordinary run of the whole test program the variable is unset and this test skips; the
  // test above sets it.
  if (!std::getenv("SOLVANE_SPLASH_SCALED")) GTEST_SKIP() << "run by ToviraSplashScreen";
  testsupport::testApplication();
  // Checked first, since at another ratio the pixmap sizes below would fail without showing why.
  ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
  ToviraSplashScreen* splash = ToviraSplashScreen::showAnimated();
  const QPixmap pixmap = splash->pixmap();
  EXPECT_EQ(pixmap.size(), QSize(960, 540)) << "device pixels";
  EXPECT_EQ(pixmap.devicePixelRatio(), 1.5);
  EXPECT_EQ(splash->size(), QSize(640, 360)) << "logical pixels";
  splash->close();
}

// Of a picture, how many pixels are within a few steps of the colour.
int pixelsNear(const QImage& image, const QRect& area, QColor colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Adds up the differences of the three channels. (41, 38, 40) is 2 + 1 + 1 = 4 from grey 39
      // and counts; (28, 28, 28) is 33 away and does not, so the two dark greys stay apart.
      n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) <=
           12;
    }
  return n;
}

TEST(ToviraSplashScreenPicture, OnAnXServerTheSplashShowsItsBandAndStrip) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1024x600x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ToviraSplashScreenPictureChild.Draw", {{"SOLVANE_SPLASH_PICTURE", "1"}}, folder.path(), 60);
  ASSERT_TRUE(run.started);
  // The child writes the picture that is read next, so there is no point in going on if it failed.
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image = QImage(QStringLiteral(SOLVANE_SPLASH_PICTURE)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(1024, 600));
  // Centred on the screen: 640 x 360 from (192, 120); the band from row 298 of it.
  const QRect splash(192, 120, 640, 360);
  // Taking 70 rows off the bottom leaves 290, which ends above the band at row 298. An exact count
  // means that no other colour appears there.
  EXPECT_EQ(pixelsNear(image, splash.adjusted(0, 0, 0, -70), QColor(39, 39, 39)), 640 * 290)
      << "the plain background";
  // Starts one row below the highlight line at 298, so the line is not part of the area.
  const QRect band(192, 120 + 299, 640, 58);
  EXPECT_GT(pixelsNear(image, band, QColor(28, 28, 28)), 640 * 58 / 2) << "the band's dark ground";
  EXPECT_GT(pixelsNear(image, band, QColor(47, 158, 91)), 100) << "the mark's green ring";
  // Keeps the right-hand 140 columns, where the version stands, so white elsewhere in the logo is
  // not counted.
  EXPECT_GT(pixelsNear(image, band.adjusted(500, 0, 0, 0), QColor(255, 255, 255)), 20) << "the version";
  // The area ends 10 rows above the splash, which starts at row 120.
  EXPECT_EQ(pixelsNear(image, QRect(0, 0, 1024, 110), QColor(39, 39, 39)), 0) << "nothing around it";
}

TEST(ToviraSplashScreenPictureChild, Draw) {
  if (!std::getenv("SOLVANE_SPLASH_PICTURE")) GTEST_SKIP() << "run by ToviraSplashScreenPicture";
  testsupport::testApplication();
  ToviraSplashScreen* splash = ToviraSplashScreen::showAnimated();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(splash, 30000));
  // Repeats the click of the offscreen test on a real server; settling the events first gives a
  // close the chance to happen before the check.
  QTest::mouseClick(splash, Qt::LeftButton);
  testsupport::settleEvents();
  ASSERT_TRUE(splash->isVisible());
  // Window 0 stands for the whole screen, so the picture also shows where the splash stands and
  // what is around it.
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_SPLASH_PICTURE)));
}

}  // namespace
