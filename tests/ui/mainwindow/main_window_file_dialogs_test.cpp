// The program's window's file dialogs in a started application: import,
// the image and video prompts (also the render dialog's), the project and
// image saves with what the status bar says, a failed project save that
// keeps the old file, and the folders remembered in the preferences file.
// Every dialog is answered through the message layer's test hook, which
// sees its caption, start folder and filter.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "main_window_fixture.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace apptest {
namespace {

// The box comes from the system's assimp models, so the tests need that package's file to be
// installed. Its folder is spelled out again where the import and preferences tests compare it, so
// a new path must be changed there too.
const std::string kBox = "/usr/share/assimp/models/OBJ/box.obj";
// Compared as one whole string: a format added, dropped or moved in the dialog's filter fails the
// import test until this list follows.
const QString kImportFilter =
    QStringLiteral("Files (*.zvscene *.zvmesh *.ply *.obj *.abc *.fbx *.3ds *.stl *.ter *.dae *.gltf)");

// Gives the hash as hex, or an empty array when the file cannot be opened. Two unreadable files
// would therefore compare equal, so callers must check that the first hash is not empty.
QByteArray sha256(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Writes that would take a file past `bytes` fail (EFBIG) while it lives,
// as on a full disk; the process is not signalled.
class FileSizeLimit {
 public:
  // SIGXFSZ ends the process by default, so it is ignored before the limit drops; a write past the
  // limit then just returns an error. Only the soft limit is lowered, since an unprivileged
  // process could not raise a lowered hard limit again. The limit holds for every file the process
  // writes, counted per file, so keep the object's scope as small as the save under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the old limit is back before the signal gets its old handler, so no
  // write in between can raise a fatal SIGXFSZ.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
};

class FileDialogsApp : public ProgramWindowAppTest {
 protected:
  // The text must match the entry exactly, including the & of its mnemonic and the dots.
  QAction* fileEntry(const QString& text) const { return menuEntry(QStringLiteral("&File"), text); }
  // Takes one of the MainWindowServices folder constants as an index; there is no range check.
  QString folder(int which) const { return window().dialogFolders[size_t(which)]; }
};

TEST_F(FileDialogsApp, ImportOffersTheModelFormatsAndTheNextImportAndOpenStartInItsFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  app->appProps()->setDropBehavior(2);
  QAction* import = fileEntry(QStringLiteral("&Import..."));
  ASSERT_NE(import, nullptr);

  // Cancelled: nothing imported, the folder is kept (empty: the dialog's own default).
  answerWith(QMessageBox::Cancel);
  // The start may already have queued tasks, so the test compares against this count and not
  // against zero.
  const size_t queued = app->taskQueue.size();
  import->trigger();
  // The record is expected to hold one dialog after each new answerWith, so this also shows that
  // the action opened no second one.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  EXPECT_EQ(asked[0].title, QStringLiteral("Import file"));
  EXPECT_EQ(asked[0].filter, kImportFilter);
  EXPECT_EQ(asked[0].text, QString());
  EXPECT_EQ(app->taskQueue.size(), queued);
  EXPECT_TRUE(folder(MainWindowServices::OpenSceneFolder).isEmpty());

  answerWith(QMessageBox::Open, QString::fromStdString(kBox));
  import->trigger();
  // An ASSERT and not an EXPECT: back() on an empty queue is undefined, so the test must stop here
  // if nothing was queued.
  ASSERT_EQ(app->taskQueue.size(), queued + 1);
  // The kind has to be checked before the static_cast below, which does no check of its own and
  // would read a different task's memory as an AppendSceneTaskInfo.
  ASSERT_EQ(app->taskQueue.back()->kind, 7);
  EXPECT_EQ(static_cast<const AppendSceneTaskInfo&>(*app->taskQueue.back()).path, QString::fromStdString(kBox));
  const QString boxFolder = QStringLiteral("/usr/share/assimp/models/OBJ");
  EXPECT_EQ(folder(MainWindowServices::OpenSceneFolder), boxFolder);

  struct Next {
    const char* name;
    std::function<void()> open;
  };
  // The lambdas hold references to this test's local variables, so they may only run inside it.
  // All three ways in must share the one remembered folder.
  const Next nexts[] = {
      {"Import", [&] { import->trigger(); }},
      {"Open Scene from the menu", [&] { fileEntry(QStringLiteral("&Open Scene..."))->trigger(); }},
      {"Open Scene from the home window", [&] { w.openSceneDialog(); }},
  };
  // Every dialog is cancelled, so no entry changes the remembered folder that the next entry is
  // checked against.
  for (const Next& n : nexts) {
    SCOPED_TRACE(n.name);
    answerWith(QMessageBox::Cancel);
    n.open();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, boxFolder);
  }
}

// File > Open Scene is the home window's dialog: its caption and filter,
// the scene file's folder when none is remembered, the canonical folder kept.
TEST_F(FileDialogsApp, OpenSceneFromTheFileMenuIsTheHomeWindowsDialog) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* open = fileEntry(QStringLiteral("&Open Scene..."));
  ASSERT_NE(open, nullptr);
  // canonicalPath resolves links and gives an empty string for a missing file, so this needs the
  // room scene to exist on disk.
  const QString scenes = QFileInfo(QString::fromStdString(kStatesRoom)).canonicalPath();
  testsupport::TempFolder links;
  std::filesystem::create_directory_symlink(scenes.toStdString(), links / "scenes");
  const QString linked =
      QString::fromStdString(links / "scenes" / std::filesystem::path(kStatesRoom).filename());
  // Only the property is set, nothing is opened: it supplies the start folder while no folder is
  // remembered.
  app->sceneProps()->setFilenameScene(linked);
  const QString filter = QStringLiteral(
      "Scenes (*.zvscene *.solvane);;Files (*.zvmesh *.ply *.obj *.abc *.fbx *.3ds *.stl *.ter *.dae *.gltf)");

  struct Entry {
    const char* name;
    std::function<void()> open;
  };
  const Entry entries[] = {
      {"the home window's", [&] { w.openSceneDialog(); }},
      {"the File menu's", [&] { open->trigger(); }},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    answerWith(QMessageBox::Cancel);
    e.open();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
    EXPECT_EQ(asked[0].title, QStringLiteral("Open scene file"));
    EXPECT_EQ(asked[0].filter, filter);
    EXPECT_EQ(asked[0].text, scenes) << "the scene file's folder";
    // The start folder was derived from the scene file, and a cancelled dialog must not store it.
    // Otherwise the second entry would start from a remembered folder and no longer test the
    // fallback.
    EXPECT_TRUE(folder(MainWindowServices::OpenSceneFolder).isEmpty());
  }

  // Chosen through the link from the menu: opened, and its real folder kept.
  app->sceneProps()->setFilenameScene(QString());
  // The scene name was cleared just before, so the name checked below can only come from this
  // open.
  answerWith(QMessageBox::Open, linked);
  open->trigger();
  // Both sides are resolved, so the scene may be kept under either spelling; the folder below must
  // be the real one.
  EXPECT_EQ(QFileInfo(app->sceneProps()->filenameScene()).canonicalFilePath(),
            QFileInfo(QString::fromStdString(kStatesRoom)).canonicalFilePath());
  EXPECT_EQ(folder(MainWindowServices::OpenSceneFolder), scenes);
}

TEST_F(FileDialogsApp, TheSavePromptsOfferTheirFormatsAndGiveANameWithASuffix) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const QString images =
      QStringLiteral("Supported formats (*.png *.exr *jpg *.jpeg);;PNG (*.png);;OpenEXR (*.exr);;JPEG (*.jpg *.jpeg)");
  const QString both = QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv)");
  struct Case {
    const char* name;
    int type;  // 0: the image prompt
    QString filter;
    QString chosen;
    QString given;
  };
  // A known suffix is kept as typed, whatever its case: shot.JPEG stays shot.JPEG. Any other
  // ending gets the default appended and not swapped, so shot.tif becomes shot.tif.png. For
  // videos, type 2 is MP4, 4 is Matroska and 6 is both (2 + 4), where a bare name becomes .mp4.
  const Case cases[] = {
      {"an image without suffix", 0, images, "/out/shot", "/out/shot.png"},
      {"an EXR image", 0, images, "/out/shot.exr", "/out/shot.exr"},
      {"a JPEG image in capitals", 0, images, "/out/shot.JPEG", "/out/shot.JPEG"},
      {"an image of another format", 0, images, "/out/shot.tif", "/out/shot.tif.png"},
      {"a video of either kind, no suffix", 6, both, "/clips/take", "/clips/take.mp4"},
      {"a video of either kind, Matroska", 6, both, "/clips/take.mkv", "/clips/take.mkv"},
      {"MP4 only", 2, "MP4 (*.mp4)", "/clips/take", "/clips/take.mp4"},
      {"Matroska only", 4, "Matroska (*.mkv)", "/clips/take", "/clips/take.mkv"},
      {"Matroska only, named", 4, "Matroska (*.mkv)", "/clips/take.MKV", "/clips/take.MKV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int which = c.type ? MainWindowServices::SaveVideoFolder : MainWindowServices::SaveImageFolder;
    // Reset for every case, because the one before left /out or /clips here. The folder need not
    // exist; it is only handed to the dialog as text.
    w.dialogFolders[size_t(which)] = QStringLiteral("/before");
    answerWith(QMessageBox::Save, c.chosen);
    const QString given = c.type ? w.chooseVideoSaveFile(c.type) : w.chooseImageSaveFile();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, kDialogSaveFile);
    EXPECT_EQ(asked[0].title, c.type ? QStringLiteral("Save Video") : QStringLiteral("Save Image"));
    EXPECT_EQ(asked[0].filter, c.filter);
    EXPECT_EQ(asked[0].text, QStringLiteral("/before"));
    EXPECT_EQ(given, c.given);
    // The prompts only return a name and write nothing, so /out and /clips need not exist.
    // absolutePath works on the text alone, /out/shot giving /out, where canonicalPath would be
    // empty for a missing folder.
    EXPECT_EQ(folder(which), QFileInfo(c.chosen).absolutePath());
    // Cancelled: empty, and the folder stays.
    answerWith(QMessageBox::Cancel);
    EXPECT_TRUE((c.type ? w.chooseVideoSaveFile(c.type) : w.chooseImageSaveFile()).isEmpty());
    EXPECT_EQ(folder(which), QFileInfo(c.chosen).absolutePath());
  }

  // Without a remembered folder a prompt starts in the scene file's.
  testsupport::TempFolder scenes;
  { std::ofstream(scenes / "room.zvscene") << ""; }
  app->sceneProps()->setFilenameScene(QString::fromStdString(scenes / "room.zvscene"));
  // The last cases above left /clips here, which would win over the scene file's folder.
  w.dialogFolders[MainWindowServices::SaveVideoFolder].clear();
  answerWith(QMessageBox::Cancel);
  w.chooseVideoSaveFile(6);
  ASSERT_EQ(asked.size(), 1u);
  // Resolved, because the temp folder itself may be reached through a link while the prompt is
  // expected to start in the real folder.
  EXPECT_EQ(asked[0].text, QFileInfo(QString::fromStdString(scenes.path())).canonicalFilePath());
}

TEST_F(FileDialogsApp, TheRenderDialogsBrowseUsesTheWindowsPromptForTheOutputType) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  window().onDialogStartOffline(0, 10, 24.0, false);
  const ToviraRenderStartDialog::Controls& ui = dialog.controls();
  struct Case {
    int bits;
    QString title, filter, chosen, shown;
  };
  const Case cases[] = {
      {1, "Save Image", "", "/out/frame", "/out/frame.png"},
      {2, "Save Video", "MP4 (*.mp4)", "/out/clip", "/out/clip.mp4"},
      {4, "Save Video", "Matroska (*.mkv)", "/out/clip", "/out/clip.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Found by the item's data, so the test does not depend on the order or labels of the combo.
    // findData gives -1 when there is no such item, which the ASSERT below stops on.
    const int index = ui.outputTypeCombo->findData(c.bits);
    ASSERT_GE(index, 0);
    ui.outputTypeCombo->setCurrentIndex(index);
    answerWith(QMessageBox::Save, c.chosen);
    ui.browseAction->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, c.title);
    // An empty filter in the table means it is not compared; the image filter is already pinned by
    // the save prompts test.
    if (!c.filter.isEmpty()) EXPECT_EQ(asked[0].filter, c.filter);
    // The field must show the name with its suffix added, /out/clip becoming /out/clip.mkv for
    // Matroska, and not the raw answer.
    EXPECT_EQ(ui.outputPathEdit->text(), c.shown);
  }
  dialog.controls().cancelButton->click();
}

TEST_F(FileDialogsApp, SaveSceneWithoutASceneAsksForANameAndCancellingSavesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // The precondition of the test: with a scene name set, saveProject would have a file to save to
  // and need not ask for one.
  ASSERT_TRUE(app->sceneProps()->filenameScene().isEmpty());
  // A marker message: if it is still there after the cancel, the save reported neither success nor
  // failure.
  w.showStatusMessage(QStringLiteral("before"), 0);
  answerWith(QMessageBox::Cancel);
  EXPECT_FALSE(w.saveProject());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogSaveFile);
  EXPECT_EQ(asked[0].title, QStringLiteral("Save Solvane file"));
  EXPECT_EQ(asked[0].filter, QStringLiteral("Solvane file (*.solvane)"));
  EXPECT_EQ(asked[0].text, QString());
  EXPECT_EQ(w.statusMessage(), QStringLiteral("before"));
  EXPECT_TRUE(folder(MainWindowServices::SaveConfigFolder).isEmpty());
  // The menu entry is the same.
  answerWith(QMessageBox::Cancel);
  fileEntry(QStringLiteral("&Save Scene"))->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Save Solvane file"));
}

TEST_F(FileDialogsApp, ProjectSavesReportInTheStatusBarAndAFailedOneKeepsTheOldFile) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  testsupport::TempFolder projects;
  const std::string project = projects / "room.solvane";
  answerWith(QMessageBox::Save, QString::fromStdString(project));
  ASSERT_TRUE(w.saveProjectAs());
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Config saved"));
  EXPECT_EQ(w.statusMessageTimeout(), 10000);
  EXPECT_EQ(folder(MainWindowServices::SaveConfigFolder), QString::fromStdString(projects.path()));
  const QByteArray before = sha256(project);
  // Guards the comparisons below: an empty hash would also match a project that had been deleted.
  ASSERT_FALSE(before.isEmpty());
  // The next Save As starts where the last one went.
  answerWith(QMessageBox::Cancel);
  EXPECT_FALSE(w.saveProjectAs());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QString::fromStdString(projects.path()));

  // An ordinary file used as a parent folder makes the save fail for any user, root included,
  // which a folder without write permission would not.
  const std::string blocker = projects / "not_a_folder";
  { std::ofstream(blocker) << "x"; }
  struct Case {
    const char* name;
    std::function<bool()> save;
  };
  // In the disk cases the limit is set after the answer is prepared and ends when the lambda
  // returns, so only the save runs under it. They rely on the saved project being longer than 64
  // bytes.
  const Case cases[] = {
      {"Save As into a folder that is a file",
       [&] {
         answerWith(QMessageBox::Save, QString::fromStdString(blocker + "/room.solvane"));
         return w.saveProjectAs();
       }},
      {"Save As over the project on a full disk",
       [&] {
         answerWith(QMessageBox::Save, QString::fromStdString(project));
         const FileSizeLimit full(64);
         return w.saveProjectAs();
       }},
      {"Save Scene over the project on a full disk",
       [&] {
         answerWith(QMessageBox::Ok);
         const FileSizeLimit full(64);
         return w.saveProject();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets another field of view, 47, 48 and then 49, from its index in the table. The
    // scene thus differs from the file on disk, so an unchanged hash proves the old file was kept
    // and not rewritten with the same content.
    app->pushScenePropChange("camFov", QVariant(47.0 + double(&c - cases)), false);
    EXPECT_FALSE(c.save());
    EXPECT_EQ(w.statusMessage(), QStringLiteral("ERROR: Failed to save Solvane file"));
    EXPECT_EQ(w.statusMessageTimeout(), 10000);
    EXPECT_EQ(sha256(project), before);
    // A failed Save As must not move the scene to the new name either, or the next plain save
    // would go to the wrong file.
    EXPECT_EQ(app->sceneProps()->filenameScene(), QString::fromStdString(project));
  }
  EXPECT_FALSE(std::filesystem::exists(blocker + "/room.solvane"));
  // Only the project file is left in its folder: no half-written copy.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(projects.path())) files += entry.is_regular_file();
  // The two are room.solvane and the blocker file made above; a leftover temporary file would make
  // three.
  EXPECT_EQ(files, 2);

  // Beside the scene once the disk has room again.
  answerWith(QMessageBox::Ok);
  EXPECT_TRUE(w.saveProject());
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Solvane file saved"));
  // The scene still carries the last field of view, so a save that really wrote must change the
  // hash.
  EXPECT_NE(sha256(project), before);
}

TEST_F(FileDialogsApp, ImageSavesReportWhereTheyWentAndAFailureStaysUntilReplaced) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(tickFrames(2));
  ToviraQMainWindow& w = window();
  testsupport::TempFolder out;
  // The subfolder is never created, and the save is expected to fail and not to make it.
  const std::string missing = out / "missing/shot.png";
  struct Case {
    const char* name;
    QString chosen;
    QString message;
    int timeout;
    bool written;
  };
  // A success message names the file with the suffix added and lasts 10000 ms. A failure has
  // timeout 0, which in a QStatusBar means it stays until another message replaces it.
  const Case cases[] = {
      {"saved", QString::fromStdString(out / "shot"), QString::fromStdString("Saved " + out / "shot.png"), 10000,
       true},
      {"into a folder that does not exist", QString::fromStdString(missing),
       QString::fromStdString("ERROR: Failed to save image " + missing), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(QMessageBox::Save, c.chosen);
    fileEntry(QStringLiteral("Save &Image..."))->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Save Image"));
    EXPECT_EQ(w.statusMessage(), c.message);
    EXPECT_EQ(w.statusMessageTimeout(), c.timeout);
    // Checks the bar itself as well as the window's own record of the message, since the two could
    // drift apart.
    EXPECT_EQ(w.statusStripBar()->currentMessage(), c.message);
    // The first case picks a bare "shot", so the file to look for is shot.png; the second name
    // already ends in .png and is used as it is.
    EXPECT_EQ(QFileInfo::exists(c.chosen.endsWith(QLatin1String(".png")) ? c.chosen : c.chosen + ".png"), c.written);
  }
  // Cancelled: no message.
  w.showStatusMessage(QStringLiteral("before"), 0);
  answerWith(QMessageBox::Cancel);
  w.saveImage();
  EXPECT_EQ(w.statusMessage(), QStringLiteral("before"));

  // In the scene folder: beside the scene under a generated name; without a
  // scene as Save Image.
  answerWith(QMessageBox::Cancel);
  fileEntry(QStringLiteral("Save Image in Scene &Folder"))->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Save Image"));
  // Only the name matters here: no room.ZVSCENE exists in the folder. The capitals check that the
  // suffix is cut off in any case, leaving "room" for the image name.
  app->sceneProps()->setFilenameScene(QString::fromStdString(out / "room.ZVSCENE"));
  fileEntry(QStringLiteral("Save Image in Scene &Folder"))->trigger();
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Image saved in scene folder"));
  EXPECT_EQ(w.statusMessageTimeout(), 10000);
  // A stamped name has 30 characters: 5 for "room_", 21 for the date and time, 4 for ".png". The
  // shot.png saved earlier lies in the same folder and is left out by the prefix.
  int stamped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    const std::string name = entry.path().filename().string();
    // room_yy-MM-dd_HH-mm-ss-zzz.png
    if (name.rfind("room_", 0) == 0 && entry.path().extension() == ".png" && name.size() == 30) ++stamped;
  }
  EXPECT_EQ(stamped, 1);
  app->sceneProps()->setFilenameScene(QString::fromStdString(out / "missing/room.zvscene"));
  w.saveImageInSceneFolder();
  EXPECT_EQ(w.statusMessage(), QStringLiteral("ERROR: Failed to save image in scene folder"));
  EXPECT_EQ(w.statusMessageTimeout(), 0);
}

TEST_F(FileDialogsApp, TheFoldersTheDialogsGaveAreWrittenUnderDialogLocations) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  app->appProps()->setDropBehavior(2);
  testsupport::TempFolder out;
  // The project is really written, so its folder must exist before the save.
  std::filesystem::create_directories(out / "projects");
  std::filesystem::create_directories(out / "images");
  std::filesystem::create_directories(out / "videos");
  answerWith(QMessageBox::Open, QString::fromStdString(kBox));
  w.importFile();
  answerWith(QMessageBox::Cancel);
  answerWith(QMessageBox::Save, QString::fromStdString(out / "projects/p.solvane"));
  w.saveProjectAs();
  answerWith(QMessageBox::Save, QString::fromStdString(out / "images/i.png"));
  // Choosing a name is enough to have its folder remembered; no image is saved, nor a video below.
  w.chooseImageSaveFile();
  answerWith(QMessageBox::Save, QString::fromStdString(out / "videos/v.mp4"));
  w.chooseVideoSaveFile(6);
  // Has to come after all the dialogs and before the read, which looks at the file on disk.
  w.saveUiSettings();
  // Python's parser reads the file independently of the program's own code. RawConfigParser leaves
  // % signs alone, and optionxform=str keeps the keys' capitals, which would otherwise be lowered.
  // Sorting makes the output independent of the order in the file.
  const std::string read = testsupport::runTool(
      "python3 -c \"import configparser,sys; c=configparser.RawConfigParser(); c.optionxform=str; "
      "c.read(sys.argv[1]); s=c['DialogLocations']; [print(k + '=' + s[k]) for k in sorted(s)]\" '" +
      preferencesFilePath().toStdString() + "'");
  // The whole section is compared, so an extra or missing key fails too. The import's folder is
  // expected under OpenScene, as both dialogs share it.
  EXPECT_EQ(read, "OpenScene=/usr/share/assimp/models/OBJ\nSaveConfig=" + out / "projects" +
                      "\nSaveImage=" + out / "images" + "\nSaveVideo=" + out / "videos" + "\n");
}

}  // namespace
}  // namespace apptest
