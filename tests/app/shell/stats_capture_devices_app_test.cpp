// The main window's statistics, video capture and render devices dialogs in
// the started application: the statistics of an imported model against
// Assimp's own count, the capture dialog prepared from the microphone probe
// and the viewport, a recording from "Start" to a file under a real display,
// and the devices of a configured software device chosen and applied.
#include <alsa/asoundlib.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <assimp/Importer.hpp>
#include <fstream>
#include <string>

#include "app/dialogs/tovira_devices_dialog.h"
#include "app/shell/test_main_window.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/dialogs/tovira_video_start_dialog.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_message.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "utils/core/format_large_number.h"

namespace apptest {
namespace {

// Read from the system's installed Assimp models by both the application and the test's own
// importer, so the two counts concern the same file.
const std::string kSpider = "/usr/share/assimp/models/OBJ/spider.obj";

class StatsCaptureDevicesApp : public StartedAppTest {
 protected:
  void TearDown() override {
    // The tests install answerers that capture their local variables by reference. These are gone
    // by now, so the answerer has to be removed before the base class tears the application down
    // and a message could still reach it.
    setMessageAnswerer(nullptr);
    StartedAppTest::TearDown();
  }
  // Usable only after start(), since it goes through the application's main window.
  TestMainWindow& window() { return *testWindow(app->mainWindow()); }
};

TEST_F(StatsCaptureDevicesApp, UniqueTrianglesOfAnImportedModelAreAssimpsCount) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraSceneStatsDialog* stats = window().sceneStatsDialog();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->parentWidget(), &window());
  EXPECT_EQ(app->sceneStatsDialog(), stats);
  EXPECT_EQ(window().sceneStatsAction()->text(), QStringLiteral("Scene S&tats..."));

  Assimp::Importer importer;
  // Triangulation splits larger polygons, so faces can be counted one by one. The scene belongs to
  // the importer, which must therefore outlive this pointer.
  const aiScene* model = importer.ReadFile(kSpider, aiProcess_Triangulate);
  ASSERT_NE(model, nullptr);
  // Points and lines survive triangulation as faces with fewer than three indices, so the loop
  // adds just the faces with exactly three.
  int64_t triangles = 0;
  for (unsigned i = 0; i < model->mNumMeshes; ++i)
    for (unsigned f = 0; f < model->mMeshes[i]->mNumFaces; ++f) triangles += model->mMeshes[i]->mFaces[f].mNumIndices == 3;
  char grouped[32];
  // The count goes through the project's own number formatter, so it can be compared with the
  // label as text.
  ZUtils::formatLargeNumber(grouped, sizeof grouped, triangles, 2);

  ASSERT_TRUE(app->appendScene(kSpider.c_str(), nullptr, true, false, nullptr));
  ASSERT_TRUE(tickFrames(2));
  const std::string text = stats->triangleLabel->text().toStdString();
  // The line breaks on both sides make the whole line match, so a longer number that merely begins
  // with the same digits is not accepted.
  EXPECT_NE(text.find(std::string("\nUnique triangles: ") + grouped + "\n"), std::string::npos)
      << text << "\nAssimp: " << triangles;
  window().sceneStatsAction()->trigger();
  EXPECT_TRUE(stats->isVisible());
}

TEST_F(StatsCaptureDevicesApp, RecordViewportPreparesTheDialogFromTheProbeAndTheViewport) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraVideoStartDialog* dialog = window().videoStartDialog();
  ASSERT_NE(dialog, nullptr);
  // Action 22 gets a shortcut here so that the dialog's description has one to name. The expected
  // text is read back from the action, as its native spelling depends on the platform.
  window().applyShortcutToAction(22, int(Qt::CTRL) | Qt::Key_F9);
  const QString stopText = window().action(22)->shortcut().toString(QKeySequence::NativeText);
  ASSERT_FALSE(stopText.isEmpty());
  // The wish for sound is on, so a microphone box that is unchecked below is due to the probe and
  // not to the setting.
  app->appProps()->setCaptureAudio(true);

  // No capture device at all: ALSA knows no "default".
  const std::string config = folder / "empty.conf";
  std::ofstream(config) << "\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  // ALSA keeps its parsed configuration in a global cache. Unless it is dropped after each change
  // of the environment, the probe would go on using the old one.
  snd_config_update_free_global();
  window().recordViewportAction()->trigger();
  // The variable is removed again right after the probe, or the second half would not find its own
  // default device.
  unsetenv("ALSA_CONFIG_PATH");
  snd_config_update_free_global();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isModal());
  const QWidget* viewport = window().viewportWidget();
  EXPECT_EQ(dialog->resolutionLabel->text(),
            QStringLiteral("Capture resolution is %1x%2").arg(viewport->width()).arg(viewport->height()));
  EXPECT_EQ(dialog->descriptionLabel->text(),
            QStringLiteral("You can stop recording from the Tools menu or by pressing ") + stopText);
  EXPECT_FALSE(dialog->microphoneBox->isEnabled());
  EXPECT_FALSE(dialog->microphoneBox->isChecked());
  // Closes the dialog, so that the next trigger prepares it anew from a fresh probe.
  dialog->cancelButton->click();

  // ALSA's file plugin as the default capture device.
  const std::string home = folder / "home";
  ASSERT_EQ(system(("mkdir -p '" + home + "'").c_str()), 0);
  const std::string tone = folder / "silence.raw";
  // Zero bytes are silence in a raw file of signed samples; the capture device defined next reads
  // from here.
  std::ofstream(tone, std::ios::binary) << std::string(192000, '\0');
  // The plugin reads its input from the file and has the null device behind it, so a default
  // capture device exists without sound hardware.
  std::ofstream(home + "/.asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                        "  infile \""
                                     << tone << "\"\n  format \"raw\"\n}\n";
  const char* oldHome = getenv("HOME");
  // Copied into a string, because the pointer from getenv() may no longer be valid once setenv()
  // has replaced the variable.
  const std::string savedHome = oldHome ? oldHome : "";
  // ALSA looks for .asoundrc in the home directory, so HOME points at the prepared folder just for
  // this probe.
  setenv("HOME", home.c_str(), 1);
  snd_config_update_free_global();
  window().recordViewportAction()->trigger();
  setenv("HOME", savedHome.c_str(), 1);
  snd_config_update_free_global();
  EXPECT_TRUE(dialog->microphoneBox->isEnabled());
  // Checked again after the first opening showed it unchecked, so the missing device did not cost
  // the user the stored wish.
  EXPECT_TRUE(dialog->microphoneBox->isChecked());

  // "Start" asks for the file; cancelled, nothing records.
  QString caption, filter;
  // The answerer notes what the file dialog was asked for and then cancels it, so no path ever
  // reaches the recorder.
  setMessageAnswerer([&](MessageRequest& r) {
    caption = r.title;
    filter = r.filter;
    return QMessageBox::Cancel;
  });
  dialog->startButton->click();
  EXPECT_EQ(caption, QStringLiteral("Save Video"));
  EXPECT_EQ(filter, QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv)"));
  EXPECT_FALSE(app->appRenderer()->isRecording());
}

// Adapters A, B and E of one node, C of two, D of four with 48 GB, and the
// system's own software adapter.
TEST_F(StatsCaptureDevicesApp, TheDevicesOfTheSoftwareDeviceAreChosenAndAppliedForTheNextStart) {
  // The adapters have to be in place before start(), which is when the renderer picks its devices.
  d3d12::configureAdapters({adapter(u"A", 0x5356, 8), adapter(u"B", 0x5356, 8), adapter(u"C", 0x5356, 16, 2),
                            adapter(u"D", 0x5356, 48, 4), adapter(u"E", 0x5356, 8),
                            adapter(u"Microsoft Basic Render Driver", 0x1414, 0)});
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraDevicesDialog* dialog = window().devicesDialog();
  ASSERT_NE(dialog, nullptr);
  QListWidget* list = dialog->deviceList;
  ASSERT_EQ(list->count(), 5) << "the system's adapter is not listed";
  EXPECT_TRUE(dialog->autoSelectBox->isChecked());
  // While the choice is automatic the list cannot be edited; its partial ticks show which devices
  // the renderer took.
  EXPECT_FALSE(list->isEnabled());
  EXPECT_TRUE(dialog->applyButton->isEnabled());
  const ZUtils::Table<DeviceInfo, 100>& infos = app->appRenderer()->deviceInfos;
  int partial = 0;
  for (int i = 0; i < list->count(); ++i) {
    // Each row carries its index into the renderer's device table, so the checks do not rely on
    // rows and table having the same order.
    const int index = list->item(i)->data(ToviraDevicesDialog::kIndexRole).toInt();
    // Fatal, because the next line uses the index to read the table.
    ASSERT_LT(index, infos.count);
    EXPECT_EQ(list->item(i)->checkState() == Qt::PartiallyChecked, infos[index].used) << i;
    partial += list->item(i)->checkState() == Qt::PartiallyChecked;
  }
  EXPECT_GT(partial, 0) << "the devices the renderer took";
  QListWidgetItem* d = list->item(3);
  // D has four linked nodes, of which two can be used, hence "2x" and "out of 4"; the tooltip
  // states the same limit.
  EXPECT_EQ(d->text(), QStringLiteral("2x linked (out of 4) D (48.0 GB)"));
  EXPECT_EQ(d->toolTip(), QStringLiteral("No more than 2 of the GPUs can be used"));

  std::vector<std::string> titles, texts;
  setMessageAnswerer([&](MessageRequest& r) {
    titles.push_back(r.title.toStdString());
    texts.push_back(r.text.toStdString());
    return QMessageBox::Ok;
  });
  window().renderDevicesAction()->trigger();
  EXPECT_TRUE(dialog->isVisible());
  dialog->autoSelectBox->setChecked(false);
  list->item(0)->setCheckState(Qt::Checked);  // A
  list->item(1)->setCheckState(Qt::Checked);  // B
  // With row 1 current, the up button moves B above A. The order of the rows becomes the order of
  // the request, so indices 0 and 1 arrive as 1 and 0.
  list->setCurrentRow(1);
  dialog->upButton->click();
  dialog->applyButton->click();
  // Comparing the whole vector also shows that applying asks with a single box.
  EXPECT_EQ(titles, std::vector<std::string>{"Restart required"});
  EXPECT_EQ(texts, std::vector<std::string>{"Changes require application restart to apply."});
  ASSERT_EQ(app->requestedDevices.count, 2);
  EXPECT_EQ(app->requestedDevices[0], 1) << "B first";
  EXPECT_EQ(app->requestedDevices[1], 0);
  EXPECT_FALSE(dialog->isVisible());
}

// The parent starts a display of its own, the child records there; the
// parent reads the file with ffprobe.
TEST(StatsCaptureDevicesRecording, StartRecordsTheViewportIntoTheChosenFile) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // Declared after the folder it works in, so it is destroyed first, while the folder still
  // exists.
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  // The child test is chosen by its full name, so renaming it means changing this string as well.
  // The folder reaches it through the environment variable, which is also what keeps it from
  // skipping.
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "StatsCaptureDevicesApp.ChildRecordsOneSecond", {{"SOLVANE_RECORDING_FOLDER", folder.path()}},
      folder.path(), 180);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const std::string file = folder.path() + "/v.mp4";
  // The child stores the last word of the dialog's resolution label, such as "640x480". It is
  // split at the "x" into the width and height expected from ffprobe.
  const std::string size = testsupport::readWholeFile(folder.path() + "/size.txt");
  // The compact format without section names prints each stream as one line of key=value pairs.
  // The whole output is compared, so an additional audio stream would add a line and fail.
  const std::string streams = testsupport::runTool(
      "ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate -of compact=p=0 '" + file + "'");
  EXPECT_EQ(streams, "codec_type=video|width=" + size.substr(0, size.find('x')) +
                         "|height=" + size.substr(size.find('x') + 1) + "|r_frame_rate=20/1\n");
}

TEST_F(StatsCaptureDevicesApp, ChildRecordsOneSecond) {
  const char* out = std::getenv("SOLVANE_RECORDING_FOLDER");
  // In an ordinary run of all the tests the variable is not set, and the test skips itself.
  if (!out) GTEST_SKIP() << "run by StatsCaptureDevicesRecording";
  ASSERT_NO_FATAL_FAILURE(start(320, 240));
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), 30000));
  app->appProps()->setEnableAV1(false);
  // Without sound the file holds the video stream alone, as the parent's comparison requires.
  app->appProps()->setCaptureAudio(false);
  const QString path = QString::fromUtf8(out) + QStringLiteral("/v.mp4");
  // The save dialog gets the path as its reply, and any other message is simply accepted, so
  // nothing waits for a user.
  setMessageAnswerer([&](MessageRequest& r) {
    if (r.dialog != kDialogSaveFile) return QMessageBox::Ok;
    r.reply = path;
    return QMessageBox::Ok;
  });
  window().recordViewportAction()->trigger();
  ToviraVideoStartDialog* dialog = window().videoStartDialog();
  ASSERT_TRUE(dialog->isVisible());
  // The parent expects this rate as 20/1 in the finished file, so the two have to change together.
  dialog->frameRateBox->setValue(20);
  dialog->startButton->click();
  ASSERT_TRUE(app->appRenderer()->isRecording());
  EXPECT_EQ(app->appProps()->captureVideoFramerate(), 20);
  EXPECT_TRUE(window().stopRecordingAction()->isEnabled());
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1000) ASSERT_TRUE(tickFrames(1));
  // The size the dialog announced.
  std::ofstream(std::string(out) + "/size.txt")
      << dialog->resolutionLabel->text().section(QLatin1Char(' '), -1).toStdString();
  // The recording is ended through the user's own action, and the parent opens the file only after
  // this process has finished.
  window().stopRecordingAction()->trigger();
  EXPECT_FALSE(app->appRenderer()->isRecording());
  EXPECT_FALSE(window().stopRecordingAction()->isEnabled());
}

}  // namespace
}  // namespace apptest
