// A keyed scene open in the program's window on a real display: the
// timeline set to two times draws the sphere where its keys put it then.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app/project/animation.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "support/keyed_scene.h"
#include "ui/mainwindow/tovira_q_main_window.h"

namespace apptest {
namespace {

using namespace testsupport::keyed;

// The same two x values go into the scene file and into the closed form, so the drawn and the
// expected position change together.
constexpr double kFrom = -0.6, kTo = 0.6;
// The child puts these frame numbers into its picture names and the parent builds the same names
// to find them.
constexpr int kFrames[] = {1, 3};

// The centre of the red sphere's pixels in `image`; x < 0 when there are
// too few of them.
QPointF redCentroid(const QImage& image, int& count) {
  double x = 0, y = 0;
  count = 0;
  for (int j = 0; j < image.height(); ++j)
    for (int i = 0; i < image.width(); ++i) {
      const QRgb p = image.pixel(i, j);
      // Red must exceed 80 and twice the stronger of green and blue: (120, 50, 40) counts as 120 >
      // 100, while (200, 110, 90) does not as 200 < 220. Greys never pass.
      if (qRed(p) > 80 && qRed(p) > 2 * std::max(qGreen(p), qBlue(p))) {
        // Half a pixel is added to measure from pixel centres: columns 10 to 12 average 11.5, the
        // middle of the span from 10 to 13.
        x += i + 0.5;
        y += j + 0.5;
        ++count;
      }
    }
  // The limit also keeps an empty count away from the division.
  return count < 20 ? QPointF(-1, -1) : QPointF(x / count, y / count);
}

class KeyedSceneApp : public ProgramWindowAppTest {};

TEST(KeyedSceneOnDisplay, TheTimelineAtTwoTimesDrawsTheSphereWhereItsKeysSay) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  // The child runs in a process of its own on the managed display and does the measuring; its
  // failure stops the run before the pictures are looked at.
  runChildOnManagedDisplay(
      "KeyedSceneApp.ChildSetsTwoTimesAndSavesTheScreen", "1280x800x24",
      [](const std::string& folder) {
        return std::map<std::string, std::string>{{"SOLVANE_KEYED_SCENE_PICTURES", folder}};
      },
      [](const std::string& folder) {
        for (const int frame : kFrames) {
          const std::string name = "keyed_scene_frame" + std::to_string(frame) + ".png";
          SCOPED_TRACE(name);
          const QImage shot(QString::fromStdString(folder + "/" + name));
          ASSERT_FALSE(shot.isNull());
          keepBesideTheProgram(folder, name);
        }
      });
}

TEST_F(KeyedSceneApp, ChildSetsTwoTimesAndSavesTheScreen) {
  const char* folder = std::getenv("SOLVANE_KEYED_SCENE_PICTURES");
  if (!folder) GTEST_SKIP() << "run by KeyedSceneOnDisplay";
  const std::string path = std::string(folder) + "/keyed.zvscene";
  // The temporary stream closes at the end of the statement, so the whole scene is on disk before
  // the program opens it.
  std::ofstream(path) << scene(translation(0, 0, 0), keyedX(kFrom, kTo, -kSphereDepth), 6);
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1100, 720), path));

  Animation& timeline = *app->animationRoot();
  EXPECT_EQ(timeline.startFrame(), 0);
  EXPECT_EQ(timeline.endFrame(), 6) << "the file's range";
  QWidget* viewport = window().viewportWidget();
  for (const int frame : kFrames) {
    SCOPED_TRACE(frame);
    timeline.setFrame(frame, true);
    ASSERT_TRUE(tickFrames(6));
    // The grab covers the whole screen, so the viewport's global corner is needed to cut its part
    // out. That corner serves as a pixel position because logical and device pixels are one on
    // this display.
    const QPoint corner = viewport->mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(std::string(folder) + "/keyed_scene_frame" + std::to_string(frame) +
                                                 ".png")));
    const QImage view = shot.copy(QRect(corner, viewport->size()));
    int count = 0;
    const QPointF centre = redCentroid(view, count);
    const double expected = imageX(keyedAt(kFrom, kTo, frame), kSphereDepth, view.width());
    std::printf("frame %d: %d sphere pixels, centre x %.2f (closed form %.2f), y %.2f of %d x %d\n", frame, count,
                centre.x(), expected, centre.y(), view.width(), view.height());
    EXPECT_NEAR(centre.x(), expected, 2.0) << "viewport " << view.width() << " x " << view.height();
    // The scene is keyed in x, so the sphere must stay at half the viewport's height.
    EXPECT_NEAR(centre.y(), view.height() / 2.0, 2.0);
  }
}

}  // namespace
}  // namespace apptest
