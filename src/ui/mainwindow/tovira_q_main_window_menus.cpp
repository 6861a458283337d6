// The rows around the viewport: the menu-bar row with every menu command of
// the window, the tool row, the animation bar and the status strip. The tool
// bars and strip widgets still to come are added to these builders.
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "app/jobs/command_line.h"
#include "app/network/quasel_client_impl.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "ui/mainwindow/committed_field_keys.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/scene/live_link_services.h"

// Fills the window's menus and connects each command to the application, the window or a settings
// object. Many commands are shared QAction objects fetched by number through action(), so one
// object serves the menu, its key and the other bars, and its text or state changes everywhere at
// once. Others, among them the preferences, asset library and quick record actions, are only
// placed here and must exist before createMenus runs. The methods at the end carry out menu
// commands or keep a check mark in step with its setting.
const char* const ToviraQMainWindow::kHelpUrlKeys[3] = {"Help/DocumentationUrl", "Help/TutorialsUrl",
                                                        "Help/ForumUrl"};

namespace {

// The address a Help entry opens; empty when the setting is absent.
QUrl helpUrl(const char* key) { return QUrl(readPreferenceText(QString::fromLatin1(key))); }

// Gives a row a layout without gaps or margins, so its widgets touch each other and the edges. The
// row owns the layout.
QHBoxLayout* rowLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

void ToviraQMainWindow::createMenusAndBars() {
  createMenuBarRow();
  createToolBars();
  createAnimationBar();
  createStatusStrip();
}

// The order of the calls is the order of the menus from left to right. The application, its
// properties and the scene properties must be set beforehand, because the connections use them
// directly.
void ToviraQMainWindow::createMenus(QMenuBar* bar) {
  createFileMenu(bar);
  createEditMenu(bar);

  QMenu* select = bar->addMenu(tr("&Select"));
  action(20)->setText(tr("Select &Parent"));
  select->addAction(action(20));
  // With m_app as the context object, the connection ends when the application object is
  // destroyed, so the lambda cannot run after that.
  connect(action(20), &QAction::triggered, m_app, [this] { m_app->onSelectParents(); });

  QMenu* view = bar->addMenu(tr("&View"));
  // The numbers are those of the window's shared actions. An entry with a null icon is shown with
  // its text alone.
  const struct {
    int id;
    const char* text;
    const char* icon;
  } viewEntries[] = {{9, QT_TR_NOOP("&Fullscreen"), "fullscreen_icon.svg"},
                     {11, QT_TR_NOOP("Flip &Up Axis Y<->Z"), nullptr},
                     {16, QT_TR_NOOP("Frame &Selected/Scene"), "frame_selection_icon.svg"}};
  for (const auto& e : viewEntries) {
    QAction* a = action(e.id);
    a->setText(tr(e.text));
    if (e.icon) a->setIcon(resourceIcon(e.icon));
    view->addAction(a);
  }
  connect(action(9), &QAction::triggered, this, &ToviraQMainWindow::toggleFullScreen);
  connect(action(11), &QAction::triggered, m_app, [this] { m_app->onFlipUpAxis(); });
  connect(action(16), &QAction::triggered, m_app, [this] { m_app->onFrameView(); });
  view->addSeparator();
  m_overlayAction = view->addAction(tr("Developer &Overlay"));
  m_overlayAction->setCheckable(true);
  // Set before the connection below, so taking over the present state does not write it back to
  // the application.
  m_overlayAction->setChecked(m_app && m_app->overlayShown());
  connect(m_overlayAction, &QAction::toggled, this, [this](bool shown) {
    if (m_app) m_app->setOverlayShown(shown);
  });

  // Shared with the animation bar, the camera panel and the Tools menu.
  m_autoUpdateAction = action(34);
  m_autoUpdateAction->setText(
      tr("Auto-&Update image sequences and animated meshes for the current frame (when stopped)"));
  m_autoUpdateAction->setIcon(resourceIcon("update_anim_icon.svg"));
  m_autoUpdateAction->setCheckable(true);
  m_autoUpdateAction->setChecked(true);
  // Uses triggered, which setChecked does not emit. The initial check above and the one in
  // onAutoUpdateAnimChange therefore never write to the scene properties; only the user's choice
  // does.
  connect(m_autoUpdateAction, &QAction::triggered, m_sceneProps, &SceneProps::setAutoUpdateDynamicObjects);
  m_highQualityRenderAction = action(36);
  m_highQualityRenderAction->setText(tr("&High Quality Render..."));
  m_highQualityRenderAction->setIcon(resourceIcon("render.svg"));
  connect(m_highQualityRenderAction, &QAction::triggered, this, &ToviraQMainWindow::onRenderSetup);
  QAction* record = recordAction();
  record->setText(tr("&Record Camera Movement"));
  record->setIcon(resourceIcon("record.svg"));
  connect(record, &QAction::triggered, this, &ToviraQMainWindow::onRecord_internal);
  // From here on both members name one action, so the text and icon set below also show wherever
  // the viewport action is used.
  m_recordVideoAction = m_recordViewportAction;
  m_recordVideoAction->setText(tr("Record Viewport to Video File..."));
  m_recordVideoAction->setIcon(resourceIcon("record_settings_icon.svg"));
  // The quick record is the command's action: its key, the keyboard
  // command and the capture's stop key are one.
  if (QAction* placeholder = m_actions.value(22); placeholder != m_quickRecordAction) delete placeholder;
  // Number 22 now finds the quick record action. Any other action kept there was deleted above,
  // which also takes it out of the widgets that held it.
  m_actions.insert(22, m_quickRecordAction);
  // Adding the action to the window itself lets its key work while the Tools menu is closed.
  addAction(m_quickRecordAction);
  m_quickRecordAction->setIcon(resourceIcon("record_icon.svg"));
  connect(m_quickRecordAction, &QAction::triggered, this, &ToviraQMainWindow::onQuickRecordVideo);

  QMenu* tools = bar->addMenu(tr("&Tools"));
  tools->addAction(m_highQualityRenderAction);
  tools->addSeparator();
  tools->addAction(record);
  tools->addSeparator();
  tools->addAction(m_quickRecordAction);
  tools->addAction(m_recordVideoAction);

  QMenu* live = bar->addMenu(tr("&Live Link"));
  m_liveLinkStart = live->addAction(tr("&Start Server"));
  connect(m_liveLinkStart, &QAction::triggered, m_app, [this] { m_app->onStartLiveLinkServer(); });
  m_liveLinkStop = live->addAction(tr("S&top Server"));
  // No server has been started at this point, which the status entry below also says, so there is
  // nothing to stop.
  m_liveLinkStop->setEnabled(false);
  connect(m_liveLinkStop, &QAction::triggered, m_app, [this] { m_app->onStopLiveLinkServer(); });
  m_liveLinkPort = live->addAction(tr("&Change Port..."));
  connect(m_liveLinkPort, &QAction::triggered, m_app, [this] { m_app->onChangeLiveLinkPort(); });
  m_liveLinkStartWithApp = live->addAction(tr("St&art Server on Application Start"));
  m_liveLinkStartWithApp->setCheckable(true);
  // Read before the two connections are made, so the stored value is not sent back as a change.
  m_liveLinkStartWithApp->setChecked(m_appProps->startLiveLinkServerWithApp());
  // Both ways; the setter ignores the value it holds, which ends the loop.
  connect(m_liveLinkStartWithApp, &QAction::toggled, m_appProps, &AppProps::setStartLiveLinkServerWithApp);
  connect(m_appProps, &AppProps::startLiveLinkServerWithAppChanged, m_liveLinkStartWithApp,
          &QAction::setChecked);
  live->addSeparator();
  m_liveLinkStatus = live->addAction(tr("Status: server not running"));
  // This entry only displays text, so it is disabled and cannot be chosen.
  m_liveLinkStatus->setEnabled(false);

  m_assetLibraryMenu = bar->addMenu(tr("&Quasel"));
  m_assetLibraryAction->setText(tr("Morva Quasel &Browser"));
  m_assetLibraryAction->setIcon(resourceIcon("quasel.svg"));
  m_assetLibraryMenu->addAction(m_assetLibraryAction);
  // The action's checked state decides whether the browser is shown or hidden; the right dock area
  // is passed along in both cases.
  connect(m_assetLibraryAction, &QAction::triggered, this,
          [this](bool checked) { setAssetBrowserVisible(checked, Qt::RightDockWidgetArea); });
  m_assetLibraryMenu->addAction(resourceIcon("open_external_icon.svg"), tr("Open in &External Browser"), this,
                                [this] {
                                  // The client is looked up on each click, not when the menu is
                                  // built. Without a client or an address the click does nothing.
                                  const QuaselClient* client = m_app ? m_app->quaselClient() : nullptr;
                                  const QUrl url = client ? QUrl(client->browserUrl()) : QUrl();
                                  if (!url.isEmpty()) QDesktopServices::openUrl(url);
                                });

  QMenu* help = bar->addMenu(tr("&Help"));
  const struct {
    const char* text;
    const char* icon;
  } links[] = {{QT_TR_NOOP("Documentation Homepage"), "book_icon.svg"},
               {QT_TR_NOOP("\"Getting Started\" Tutorials"), "tutorial_icon.svg"},
               {QT_TR_NOOP("Support Forums"), "forum_icon.svg"}};
  for (int i = 0; i < 3; ++i) {
    // Entry i takes its address from kHelpUrlKeys[i], so both tables must keep the same order. The
    // address is read once and copied into the handler; a setting changed later has no effect on a
    // menu already built.
    const QUrl url = helpUrl(kHelpUrlKeys[i]);
    QAction* a = help->addAction(resourceIcon(links[i].icon), tr(links[i].text), this,
                                 [url] { QDesktopServices::openUrl(url); });
    // An entry without a configured address stays visible but cannot be chosen, so its handler
    // never gets an empty address.
    a->setEnabled(!url.isEmpty());
  }
  help->addSeparator();
  help->addAction(resourceIcon("debug_log.svg"), tr("Open Debug &Log..."), this, &ToviraQMainWindow::showDebugLog);
  help->addSeparator();
  help->addAction(resourceIcon("update_icon.svg"), tr("Check for &Updates"), this, [this] {
    // Set before the signal, so that a receiver called directly by it already sees that the user
    // asked for this check.
    manualUpdateCheck = true;
    emit updateCheckRequested();
  });
  help->addAction(resourceIcon("info_icon.svg"), tr("&About..."), this, &ToviraQMainWindow::showAboutDialog);
}

// Builds the File menu. Commands about the scene itself go to the application, while those that
// first need a dialog or a question go through the window.
void ToviraQMainWindow::createFileMenu(QMenuBar* bar) {
  QMenu* file = bar->addMenu(tr("&File"));
  QAction* newScene =
      file->addAction(resourceIcon("file_icon.svg"), tr("&New Scene"), m_app, [this] { m_app->onFileNew(); });
  QAction* open =
      file->addAction(resourceIcon("browse.svg"), tr("&Open Scene..."), this, &ToviraQMainWindow::onFileOpenDialog);
  // Standard keys follow the platform: Open is Ctrl+O on Windows and Command+O on macOS.
  open->setShortcut(QKeySequence::Open);
  file->addAction(resourceIcon("file_config_icon.svg"), tr("Open Scene as Config Only..."), this,
                  &ToviraQMainWindow::openProjectConfigOnly);
  // The member is assigned only when this entry is enabled, so other code must not count on it
  // being set.
  if (isBrenaMenuEnabled())
    m_brenaSessionAction =
        file->addAction(resourceIcon("browse.svg"), tr("&Brena Session"), this, &ToviraQMainWindow::openBrenaSession);
  QAction* import =
      file->addAction(resourceIcon("import_icon.svg"), tr("&Import..."), this, &ToviraQMainWindow::importFile);
  QAction* reload = file->addAction(resourceIcon("reload_icon.svg"), tr("&Reload Scene"), m_app,
                                    [this] { m_app->onFileReloadScene(); });
  QAction* location =
      file->addAction(tr("&Open Scene Location"), m_app, [this] { m_app->onFileOpenLocation(); });
  // Holds pointers only; the File menu owns the actions. Opening as config only and the recent
  // scenes menu are not in this list, so a change made through it does not reach them.
  liveLinkLockedActions = {newScene, open, import, reload, location};
  file->addSeparator();
  file->addMenu(m_recentScenesMenu);
  file->addSeparator();
  m_sceneStatsAction->setIcon(resourceIcon("statistics_icon.svg"));
  file->addAction(m_sceneStatsAction);
  file->addSeparator();
  // triggered carries a checked flag. The lambda drops it, so it cannot end up as an argument of
  // the save call.
  QAction* save = file->addAction(resourceIcon("save_icon.svg"), tr("&Save Scene"), this, [this] { saveProject(); });
  save->setShortcut(QKeySequence::Save);
  file->addAction(resourceIcon("save_as_icon.svg"), tr("Save Scene &As..."), this, [this] { saveProjectAs(); });
  // The platform's Save As key belongs to the image save; Save Scene As above gets no key here.
  file->addAction(tr("Save &Image..."), this, &ToviraQMainWindow::saveImage)
      ->setShortcut(QKeySequence::SaveAs);
  file->addAction(tr("Save Image in Scene &Folder"), this, &ToviraQMainWindow::saveImageInSceneFolder);
  file->addSeparator();
  file->addAction(resourceIcon("quit_icon.svg"), tr("&Quit"), this, &ToviraQMainWindow::quitApplication)
      ->setShortcut(QKeySequence::Quit);
}

void ToviraQMainWindow::createEditMenu(QMenuBar* bar) {
  // The application's own Edit menu had only the undo entries.
  QMenu* edit = bar->addMenu(tr("&Edit"));
  // Qt menus do not show the tool tips of their entries by default. The two default-settings
  // entries at the end explain themselves through theirs.
  edit->setToolTipsVisible(true);
  m_editMenu = edit;
  const struct {
    int id;
    const char* text;
    const char* icon;
  } undoEntries[] = {{30, QT_TR_NOOP("&Undo"), "undo_icon.svg"},
                     {31, QT_TR_NOOP("&Redo"), "redo_icon.svg"},
                     {32, QT_TR_NOOP("Undo Camera"), "undo_camera_icon.svg"},
                     {33, QT_TR_NOOP("Redo Camera"), "redo_camera_icon.svg"}};
  // The application connects these to its undo commands.
  for (const auto& e : undoEntries) {
    QAction* a = action(e.id);
    a->setText(tr(e.text));
    a->setIcon(resourceIcon(e.icon));
    // There is nothing to undo or redo while the menu is being built, so all four start disabled.
    a->setEnabled(false);
    edit->addAction(a);
    // The line after Redo separates the ordinary undo pair, 30 and 31, from the camera pair, 32
    // and 33.
    if (e.id == 31) edit->addSeparator();
  }
  // Receives the numbers of the ordinary undo and redo only; the camera pair is not passed.
  new CommittedFieldKeys(this, 30, 31);
  edit->addSeparator();
  edit->addAction(m_preferencesAction);
  m_renderDevicesAction->setIcon(resourceIcon("render_device_icon.svg"));
  edit->addAction(m_renderDevicesAction);
  edit->addAction(resourceIcon("mouse_keyboard_icon.svg"), tr("Mouse and Key &Shortcuts..."), this,
                  [this] { openKeyShortcutDialog(); });
  edit->addSeparator();
  QAction* saveDefaults =
      edit->addAction(tr("Save Scene Settings as Default"), this, [this] { onSaveSceneSettingsAsDefault(); });
  saveDefaults->setToolTip(tr(
      "The default scene settings are stored in %APPDATA%\nand loaded before opening a scene.\nThe scene may "
      "then overwrite some of them if it\ncomes with its own solvane file"));
  QAction* resetDefaults = edit->addAction(tr("Reset Default Scene Settings"), this,
                                           &ToviraQMainWindow::resetDefaultSceneSettings);
  resetDefaults->setToolTip(
      tr("This will delete any user defaults saved with the 'Save Scene Settings as Default' command."));
}

// The dialog starts in the last project folder, or else in the open scene's folder. With neither,
// the folder is empty and the choice is left to the dialog. Cancelling changes nothing, not even
// the remembered folder.
void ToviraQMainWindow::openProjectConfigOnly() {
  QString folder = lastProjectDir;
  if (folder.isEmpty() && m_sceneProps && !m_sceneProps->filenameScene().isEmpty())
    folder = QFileInfo(m_sceneProps->filenameScene()).canonicalPath();
  const QString file =
      toviraOpenFileName(this, tr("Open Solvane file"), folder, tr("Solvane file (*.solvane)"));
  if (file.isEmpty()) return;
  if (m_app) m_app->onFileOpenConfig(file, false);
  // Remembered once a file has been chosen, whatever came of loading it.
  lastProjectDir = QFileInfo(file).canonicalPath();
}

void ToviraQMainWindow::quitApplication() {
  // Ctrl+Q must not drop the scene's changes without asking.
  if (!confirmUnsavedChanges()) return;
  // exit() returns at once and only tells the event loop to end with code 0, so the shutdown goes
  // on where exec() was called.
  QCoreApplication::exit(0);
}

// Puts the default scene settings back by deleting the user's file; no new file is written in its
// place. Any answer other than Yes leaves it alone.
void ToviraQMainWindow::resetDefaultSceneSettings() {
  if (toviraMessage(this, tr("Confirm Settings Reset"),
                    tr("Overwrite user default scene settings file with application defaults?"),
                    QMessageBox::Yes | QMessageBox::No, kMessageQuestion) != QMessageBox::Yes)
    return;
  const QString path =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/defaults.solvane");
  const QFileInfo info(path);
  // exists() follows links and is false for one whose target is gone, so such a link is tested
  // separately and still removed. With neither file nor link there is nothing to reset, and the
  // method ends without a message.
  if (!info.exists() && !info.isSymLink()) return;
  if (!QFile::remove(path))
    toviraMessage(this, tr("Error"), tr("Failed to reset settings"), QMessageBox::Ok, kMessageWarning);
}

void ToviraQMainWindow::onAutoUpdateAnimChange(bool enabled) {
  // Does nothing before the action has been set, or when the mark already agrees. The latter is
  // the case when the user's click on this entry caused the change, since the mark flips before
  // triggered is sent.
  if (!m_autoUpdateAction || m_autoUpdateAction->isChecked() == enabled) return;
  const QSignalBlocker blocker(m_autoUpdateAction);
  m_autoUpdateAction->setChecked(enabled);
}
