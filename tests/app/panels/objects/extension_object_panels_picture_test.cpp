// Pictures of the scatter panel on its Surface tab, the fur panel on its
// statistics and the multimatte panel on its Red tab, drawn side by side on
// a real display (Xvfb) and saved one per panel in the build folder to be
// looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>

#include <cstdlib>
#include <string>

#include "app/panels/objects/tovira_morva_scatter_widget.h"
#include "app/panels/objects/tovira_multi_matte_widget.h"
#include "app/panels/objects/tovira_zorv_fur_widget.h"
#include "app_extension_panels_test_paths.h"
#include "extension_object_fixture.h"
#include "support/child_process.h"
#include "support/dark_picture_palette.h"
#include "support/picture_tones.h"
#include "support/qt_settle.h"
#include "support/xvfb_server.h"
#include "zvdx/options/property.h"

namespace paneltest {
namespace {

// Draws the three panels in a child process on a virtual display and judges the saved pictures in
// the parent. The parent test starts Xvfb and runs this same program again for the Draw test
// alone, with an environment variable that lets it go ahead. Draw fills three objects, shows their
// panels in one window and saves a grab of each. The two sides share only the picture files, so
// the order of kPictures must match the order of the panels in Draw.
constexpr const char* kPictures[] = {"scatter_panel.png", "fur_panel.png", "multimatte_panel.png"};
// Three panels make a window of 1200 by 700, which fits the 1280x720 screen the server is started
// with. Larger panels need a larger screen there too, or the grabs reach past its edge.
constexpr int kPanelWidth = 400, kPanelHeight = 700;

QString picturePath(int i) {
  return QStringLiteral(SOLVANE_EXTENSION_PANEL_PICTURES "/") + QString::fromLatin1(kPictures[i]);
}

TEST(ExtensionPanelPictures, ThePanelsAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  // Pictures left from an earlier run would otherwise pass the checks below even if the child drew
  // nothing.
  for (int i = 0; i < 3; ++i) QFile::remove(picturePath(i));
  testsupport::TempFolder folder;
  // Three panels side by side, each tall enough for its longest page.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1280x720x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ExtensionPanelPicturesChild.Draw", {{"SOLVANE_PANEL_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kPictures[i]);
    const QImage image(picturePath(i));
    // A missing or unreadable file loads as a null image of size 0 by 0, so it fails here too.
    ASSERT_EQ(image.size(), QSize(kPanelWidth, kPanelHeight));
    // Dark surfaces with lighter texts on them, and more than a blank page.
    const testsupport::PictureTones tones = testsupport::pictureTones(image);
    // For 400 by 700 the bound is 280000 / 8 = 35000, and the dark count must be above it.
    EXPECT_GT(tones.dark, image.width() * image.height() / 8) << "over half the samples";
    EXPECT_GT(tones.light, 150);
  }
}

using ExtensionPanelPicturesChild = ExtensionObjectFixture;

TEST_F(ExtensionPanelPicturesChild, Draw) {
  // In a normal run of the whole program this test is skipped, as it needs the display and the
  // variable that the parent sets up.
  if (!std::getenv("SOLVANE_PANEL_PICTURE")) GTEST_SKIP() << "run by ExtensionPanelPictures";
  qApp->setPalette(testsupport::darkPicturePalette());
  zvdx::MorvaScatterEx* scatterObject = scatter("Scatter");
  zvdx::ZorvFurEx* furObject = fur("Fur");
  zvdx::MultiMatteEx* matteObject = matte("Matte");
  scatterObject->properties.find("surfaceScattering.randomScattering.instanceCount")->setValue(int32_t(2500));
  scatterObject->properties.find("surfaceScattering.uvScattering.jitter.u")->setValue(0.25f);
  scatterObject->block.edge_trimming_enabled->setValue(true);
  furObject->block.length_base->setValue(0.12f);
  // Nothing in this test grows any fur, so the statistics are given figures by hand for the page
  // to show.
  furObject->block.stat_gen_time_sec->setValue(0.84f);
  furObject->block.stat_num_gen_strands->setValue(int32_t(182400));
  furObject->block.stat_num_gen_segments->setValue(int32_t(1459200));
  furObject->block.stat_num_blases->setValue(int32_t(4));
  matteObject->block.red_id->setValue(int32_t(7));
  matteObject->block.exclude_list_red_as_inclusive_set->setValue(true);
  matteObject->block.red_with_children->setValue(true);
  scene.graph.connect(source(crate), slotOf(*matteObject, "redExcl"), 1);
  scene.graph.connect(source(sphere), slotOf(*matteObject, "redExcl"), 0);
  scene.graph.connect(source(floor), slotOf(*furObject, "src_objs"), 0);

  // Without a frame the panels begin at the window's corner, and the whole window stays within the
  // screen.
  host->setWindowFlags(Qt::FramelessWindowHint);
  host->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(host.get());
  // Margins or spacing would need more than the 3 * kPanelWidth that the window is given below.
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* scatterPanel = new ToviraMorvaScatterWidget(host.get(), app.get(), &scatterObject->block);
  scatterPanel->tabWidget()->setCurrentIndex(scatterPanel->surfaceTab());
  auto* furPanel = new ToviraZorvFurWidget(host.get(), app.get(), &furObject->block);
  furPanel->tabWidget()->setCurrentIndex(2);  // with the statistics
  QWidget* panels[] = {scatterPanel, furPanel,
                       new ToviraMultiMatteWidget(host.get(), app.get(), &matteObject->block)};
  for (QWidget* p : panels) {
    p->setFixedSize(kPanelWidth, kPanelHeight);
    row->addWidget(p);
  }
  host->setGeometry(0, 0, 3 * kPanelWidth, kPanelHeight);
  host->show();
  // The grab reads the screen, not the widgets, so the window must have been exposed and its
  // pending events handled first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 30000));
  testsupport::settleEvents();
  settle();
  testsupport::settleEvents();
  for (int i = 0; i < 3; ++i) {
    // Window 0 stands for the whole screen, so the position has to be in global coordinates: the
    // second panel starts at x = 400.
    const QPoint at = panels[i]->mapToGlobal(QPoint(0, 0));
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), kPanelWidth, kPanelHeight);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(picturePath(i)));
  }
}

}  // namespace
}  // namespace paneltest
