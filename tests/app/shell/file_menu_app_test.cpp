// The File menu around the scene loader in a started application: New with
// its view and sky, the unsaved-changes question, a cancelled open dialog,
// Show in folder through a desktop-services handler the test registers,
// the output image as Pillow reads it, and Quit.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrl>

#include <cmath>

#include "app/project/action.h"
#include "app/shell/test_main_window.h"
#include "app/shell/scene_open_fixture.h"
#include "support/image_oracles.h"
#include "zvdx/device/save_image_files.h"

namespace apptest {
namespace scene_open {

class FileMenu : public SceneOpen {
 protected:
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    app->currentJob.state = kJobNone;
    SceneOpen::TearDown();
  }
  void edit() { app->pushUndoAction(std::make_unique<MultiAction>(std::vector<std::unique_ptr<Action>>())); }
  int option(const char* name, int) { return SceneOpen::option(name)->value.intValue(); }
};

TEST_F(FileMenu, NewGivesTheStandardViewAndSkyAndTwiceTheSame) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    asked.clear();
    app->onFileNew();
    EXPECT_TRUE(asked.empty());
    const ZUtils::Transform& t = view().transform;
    const ZUtils::Vector columns[3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(t.m.c[c].x, columns[c].x, 1e-6f) << c;
      EXPECT_NEAR(t.m.c[c].y, columns[c].y, 1e-6f) << c;
      EXPECT_NEAR(t.m.c[c].z, columns[c].z, 1e-6f) << c;
    }
    EXPECT_EQ(t.offset, ZUtils::Vector(0, -500, 170));
    EXPECT_EQ(option("env_use_texture", 0), 2);
    EXPECT_TRUE(SceneOpen::option("env_cloud_enable")->value.boolValue());
    EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty());
    EXPECT_TRUE(hasLight("Solvane Default Sun"));
    EXPECT_FALSE(app->sceneLoadFailed);
  }
}

// Unsaved edits: only Yes goes on; No keeps the scene and both histories.
TEST_F(FileMenu, UnsavedEditsAreKeptUnlessTheUserDiscardsThem) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool discarded;
  };
  for (const Case& c : {Case{QMessageBox::No, false}, Case{QMessageBox::Cancel, false},
                        Case{QMessageBox::Yes, true}}) {
    SCOPED_TRACE(c.answer);
    if (app->hasUnsavedChanges()) answer(QMessageBox::Yes);  // the edits of the round before
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
    edit();
    app->pushUndoAction(std::make_unique<MultiAction>(std::vector<std::unique_ptr<Action>>()), true);
    ASSERT_TRUE(app->hasUnsavedChanges());
    asked.clear();
    answer(c.answer);
    app->onFileNew();
    ASSERT_EQ(titles(), std::vector<std::string>{"Open new scene and lose changes?"});
    EXPECT_EQ(asked[0].text.toStdString(),
              "There are unsaved changes to the current scene. Discard them and open the new file?");
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(scene().objects.findObjectByPath("Props/Sphere") < 0, c.discarded);
    EXPECT_EQ(app->undoStack()->size(), c.discarded ? 0 : 1);
    EXPECT_EQ(app->cameraUndoStack()->size(), c.discarded ? 0 : 1);
    EXPECT_EQ(app->sceneProps()->filenameScene().isEmpty(), c.discarded);
  }
  // Under the console wrapper nobody is asked.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  edit();
  asked.clear();
  startedFromConsoleWrapper = true;
  app->onFileNew();
  startedFromConsoleWrapper = false;
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(app->undoStack()->size(), 0);
}

TEST_F(FileMenu, OpenWithTheDialogCancelledChangesNothing) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  const int objects = scene().objects.recordCount();
  answer(QMessageBox::Cancel, room);  // a path typed, then cancelled
  testWindow(app->mainWindow())->onFileOpenDialog();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  EXPECT_EQ(scene().objects.recordCount(), objects);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);
  // Answered with a file, the dialog opens it.
  const std::string other = scenes + "/other.zvscene";
  std::filesystem::copy_file(room, other);
  answer(QMessageBox::Open, other);
  testWindow(app->mainWindow())->onFileOpenDialog();
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), other);
}

// Show in folder hands the folder to the system's handler of local files.
TEST_F(FileMenu, ShowInFolderHandsTheFolderToTheHandler) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  QTextBrowser handler;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "setSource");
  app->onFileOpenLocation();
  EXPECT_EQ(handler.source(), QUrl::fromLocalFile(QString::fromStdString(scenes)));
  EXPECT_TRUE(handler.source().isLocalFile());
  EXPECT_TRUE(asked.empty());

  // A handler that cannot take it: the box names the folder.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "noSuchSlot");
  app->onFileOpenLocation();
  ASSERT_EQ(titles(), std::vector<std::string>{"Error"});
  EXPECT_EQ(asked[0].text.toStdString(), "Failed to open location\n\n" + scenes);
  EXPECT_EQ(asked[0].kind, kMessageWarning);
}

// The quick save's alpha as Pillow sees it; a job's alpha and frame number;
// a path that cannot be written.
TEST_F(FileMenu, TheOutputImageCarriesAlphaAsAskedAndTheJobsFrame) {
  // The empty scene: its sky leaves the image's alpha below opaque.
  app->onFileNew();
  ASSERT_TRUE(tickFrames(3));
  for (bool alpha : {true, false}) {
    SCOPED_TRACE(alpha);
    app->appProps()->setPngQuickSaveAlpha(alpha);
    app->appProps()->setSnapshotPngSaveAlpha(!alpha);  // not asked outside a job
    const std::string png = scenes + (alpha ? "/alpha.png" : "/plain.png");
    ASSERT_TRUE(app->saveOutputImage(QString::fromStdString(png), false, false));
    const std::string seen = testsupport::runTool(std::string(testsupport::kPython) + " -c \"from PIL import Image; im = Image.open('" + png +
                                                  "'); print(im.mode, im.getextrema()[-1][0] < 255 if im.mode == 'RGBA' else '-')\" 2>&1");
    // Without the flag the file keeps its four channels, all opaque.
    EXPECT_EQ(seen, alpha ? "RGBA True\n" : "RGBA False\n");
  }

  struct Job {
    int state, current, last;
    bool snapshotAlpha;
    int alpha, frame;
  };
  app->appProps()->setPngQuickSaveAlpha(false);
  for (const Job& j : {Job{kJobNone, 3, 9, true, 0, -1}, Job{kJobQueued, 3, 9, true, 1, -1},
                       Job{kJobAwaitingUpdate, 3, 9, false, 0, 3}, Job{kJobRendering, 3, 9, true, 1, 3},
                       Job{kJobRendering, 9, 9, true, 1, -1}, Job{kJobRendering, 10, 9, true, 1, -1}}) {
    SCOPED_TRACE(testing::Message() << "state " << j.state << " frame " << j.current << " of " << j.last);
    app->currentJob.state = j.state;
    app->currentJob.currentFrame = j.current;
    app->currentJob.lastFrame = j.last;
    app->appProps()->setSnapshotPngSaveAlpha(j.snapshotAlpha);
    const zvdx::SaveImageOptions options = app->outputImageOptions(false);
    EXPECT_EQ(int(options.saveAlpha), j.alpha);
    EXPECT_EQ(options.frameNumber, j.frame);
  }
  app->currentJob.state = kJobNone;

  const std::string blocker = scenes + "/a-file";
  writeText(blocker, "not a folder");
  const std::string blocked = blocker + "/out.png";
  captureLog();
  EXPECT_FALSE(app->saveOutputImage(QString::fromStdString(blocked), false, false));
  EXPECT_TRUE(logHas("Failed to save output to file " + blocked)) << dumpLog();
}

TEST_F(FileMenu, QuitLeavesTheCoreWithTheEmptyScene) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  edit();
  asked.clear();
  app->onQuit();
  EXPECT_TRUE(asked.empty()) << "the window's close handler asks, not Quit";
  EXPECT_LT(scene().objects.findObjectByPath("Props/Sphere"), 0);
  EXPECT_TRUE(hasLight("Solvane Default Sun"));
  EXPECT_EQ(app->undoStack()->size(), 0);
  EXPECT_TRUE(app->cameraSlots().isEmpty());
  EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty());
}

}  // namespace scene_open
}  // namespace apptest
