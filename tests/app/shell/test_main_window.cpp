/*
 * Builds a plain main window on MainWindowBase for the tests and records calls they want to check.
 * The constructor has the base class make most of the widgets and places them in simple layouts of
 * its own, so each builder must run before its widgets are placed. Stored settings are loaded on
 * the first show and saved in the destructor. Several overrides count or store a call and then
 * pass it to the base class, while others only record it. The factory at the end is how the
 * application comes to create this window.
 */
#include "app/shell/test_main_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/cameras/tovira_animation_editor.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/main_window_base_timeline.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/tovira_resolution_widget.h"
#include "app/shell/viewport_widget.h"
#include "app/wiring/tovira_dlss_action.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_side_bar.h"

// The order of the steps matters. The viewport must exist before its frame, the grid before the
// panels and the timeline, and the quality slider before the render controls that place it.
TestMainWindow::TestMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : MainWindowBase(app, appProps, sceneProps) {
  buildRecentLists();
  buildResolutionEditor();
  buildViewport(nullptr);
  m_viewportFrame = new QFrame;
  m_viewportFrame->setObjectName(QStringLiteral("vpFrame"));
  // The frame's 2 pixels each side make the wrapper 4 pixels larger than the
  // viewport; hidden, it keeps its place, so the viewport keeps its size.
  auto* frameLayout = new QVBoxLayout(m_viewportFrame);
  frameLayout->setContentsMargins(2, 2, 2, 2);
  frameLayout->setSpacing(0);
  frameLayout->addWidget(m_viewport);
  // sizePolicy() returns a copy, so the changed policy counts only once it is set again below.
  QSizePolicy policy = m_viewportFrame->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  m_viewportFrame->setSizePolicy(policy);
  m_viewportFrame->hide();
  m_viewportWrapper = new QWidget(this);
  auto* wrapperLayout = new QVBoxLayout(m_viewportWrapper);
  wrapperLayout->setContentsMargins(0, 0, 0, 0);
  wrapperLayout->addWidget(m_viewportFrame);
  buildSceneStatesPages();

  // The side panels: a pinned one sits in the grid beside the viewport, an
  // unpinned one floats over it. Their tab bars sit in a tool bar.
  auto* centre = new QWidget(this);
  m_panelGrid = new QGridLayout(centre);
  m_panelGrid->setContentsMargins(0, 0, 0, 0);
  m_panelGrid->setSpacing(0);
  // The viewport takes rows 0 and 1 of the middle column. Columns 0 and 2 stay free beside it, and
  // row 2 is for the timeline.
  m_panelGrid->addWidget(m_viewportWrapper, 0, 1, 2, 1);
  setCentralWidget(centre);
  m_leftPanel = new QStackedWidget(centre);
  m_rightPanel = new QStackedWidget(centre);
  m_leftBar = new ToviraSideBar(m_leftPanel, false, this);
  m_rightBar = new ToviraSideBar(m_rightPanel, true, this);
  for (ToviraSideBar* bar : {m_leftBar, m_rightBar}) {
    bar->setGrid(m_panelGrid);
    bar->panel()->hide();
  }
  // The index the stack gives the page is handed to its tab, which ties the two together whatever
  // the order of the calls. The text is translated but the id is not, so the id stays the same in
  // every language.
  const auto addPage = [](ToviraSideBar* bar, const QString& text, const QString& id) {
    auto* page = new ToviraTab(false);
    const int index = bar->panel()->addWidget(page);
    bar->addSideTab(QIcon(), text, index, text, id);
    return page;
  };
  ToviraTab* objects = addPage(m_leftBar, tr("Objects"), QStringLiteral("objects"));
  buildObjectTreeWidget(nullptr);
  objects->contentLayout()->addWidget(m_objectTree, 0, 0);
  // The tree takes the spare height; the object panel below it keeps the height it needs.
  objects->contentLayout()->setRowStretch(0, 1);
  objects->contentLayout()->addWidget(m_objectPanelContainer, 1, 0);
  buildLightLister(addPage(m_leftBar, tr("Lights"), QStringLiteral("lights")));
  // The page is added now to give its tab the third place. It is filled further down, once the
  // material browser has been built.
  ToviraTab* materials = addPage(m_leftBar, tr("Materials"), QStringLiteral("materials"));
  buildCameraLister(addPage(m_rightBar, tr("Camera"), QStringLiteral("camera")));
  addPage(m_rightBar, tr("Render"), QStringLiteral("render"));
  auto* panelBar = addToolBar(QStringLiteral("Panels"));
  m_homeScreenButton = new QToolButton(this);
  m_homeScreenButton->setIcon(QIcon(QStringLiteral(":/res/icons/home_screen_icon.svg")));
  m_homeScreenButton->setToolTip(tr("Home screen"));
  connect(m_homeScreenButton, &QToolButton::clicked, this, &MainWindowBase::onHomeScreen);
  panelBar->addWidget(m_homeScreenButton);
  panelBar->addWidget(m_leftBar);
  auto* gap = new QWidget;
  gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  panelBar->addWidget(gap);
  panelBar->addWidget(m_rightBar);
  addToolBarBreak();
  // Both start pinned; the stored settings may unpin them.
  m_leftBar->togglePinned();
  m_rightBar->togglePinned();

  auto* toolBar = addToolBar(QStringLiteral("Render"));
  toolBar->addWidget(m_resolutionPresets);
  toolBar->addWidget(m_resolutionWidget);
  buildQualitySlider();
  addRenderControls(toolBar);
  adoptRenderStartDialog();
  buildTimelineArea();
  // The timeline lies in row 2 across all three columns, below the viewport and both side panels.
  m_panelGrid->addWidget(m_timelineArea, 2, 0, 1, 3);

  m_viewport->installEventFilter(this);
  menuBar()->addMenu(m_recentScenesMenu);
  menuBar()->addMenu(m_editMenu);
  buildPrefsDialog();

  buildMaterialBrowser();
  materials->contentLayout()->addWidget(m_materialBrowser, 0, 0);
  materials->contentLayout()->setRowStretch(0, 1);

  buildStatusWidgets(statusBar());
  buildStatsCaptureAndDevicesDialogs();
  menuBar()->addMenu(m_toolsMenu);
}

// The settings are read from widgets that are still alive here. Qt deletes the child widgets in
// the base destructors, which run after this body.
TestMainWindow::~TestMainWindow() { saveUiSettings(); }

void TestMainWindow::finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) {
  setDeviceList(devices, startWidget);
}

// The size and the stored settings are applied once, at the first show. The flag is set before the
// work, so a show event raised by it does not start it again. A missing screen counts as narrow:
// 1900 pixels give 1240 by 680, 1920 give 1880 by 1000. The settings come after the resize, so a
// stored size wins over this default.
void TestMainWindow::showEvent(QShowEvent* event) {
  if (!m_firstShowDone) {
    m_firstShowDone = true;
    const QScreen* screen = this->screen();
    const bool narrow = !screen || screen->geometry().width() < 1901;
    resize(narrow ? QSize(1240, 680) : QSize(1880, 1000));
    loadUiSettings();
  }
  QMainWindow::showEvent(event);
}

void TestMainWindow::buildSceneStatesPages() {
  m_sidePanel = new QTabWidget(this);
  m_sidePanel->setObjectName(QStringLiteral("sidePanel"));
  m_sidePanel->hide();
  m_sceneStatesWidget = new ToviraSceneStatesWidget(m_app);
  m_sidePanel->addTab(m_sceneStatesWidget, tr("Scene states"));
  // The position of a title is its kind, 0 to 4, and the same number picks the editor and the
  // entry in m_subStatePanels. QT_TR_NOOP only marks the text for translation; tr() looks it up
  // when the tab is added.
  static const char* const titles[] = {QT_TR_NOOP("Lights"), QT_TR_NOOP("Objects"), QT_TR_NOOP("Materials"),
                                       QT_TR_NOOP("Post"), QT_TR_NOOP("Environment")};
  for (int kind = 0; kind < 5; ++kind) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Adding the editor to the layout moves it out of the states widget's own hierarchy and into
    // this page.
    column->addWidget(m_sceneStatesWidget->editorOfKind(kind));
    column->addStretch();
    m_sidePanel->addTab(page, tr(titles[kind]));
    m_subStatePanels[size_t(kind)] = page;
  }
}

// A kind outside 0 to 4, such as -1 or 5, gives a null pointer instead of reading past the array.
QWidget* TestMainWindow::subStatePanel(int kind) const {
  return kind >= 0 && kind < 5 ? m_subStatePanels[size_t(kind)] : nullptr;
}

// Accepting ShortcutOverride tells Qt not to trigger a shortcut, so the key arrives again as a
// KeyPress and takes the next branch. Presses and releases both go to the application's
// keyPressEvent, which can tell them apart by the event's type. Returning true keeps these events
// from the viewport itself; all others pass through.
bool TestMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == static_cast<QObject*>(m_viewport)) {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
        // The viewport's keys are its commands, whatever an action is bound to.
        event->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        m_app->keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// A null page is allowed: the group is then built without being placed, and the caller has to do
// that through m_cameraLister.
void TestMainWindow::buildCameraLister(ToviraTab* page) {
  m_cameraLister = new QGroupBox(tr("Camera lister"));
  m_cameraLister->setObjectName(QStringLiteral("cameraLister"));
  auto* grid = new QGridLayout(m_cameraLister);
  grid->setContentsMargins(10, 35, 10, 10);
  auto* newCamera = new QPushButton(tr("Create a camera from current view and camera settings"));
  newCamera->setObjectName(QStringLiteral("newCameraButton"));
  auto* newGroup = new QPushButton(tr("Create a camera group"));
  newGroup->setObjectName(QStringLiteral("newCameraGroupButton"));
  grid->addWidget(newCamera, 0, 0);
  grid->addWidget(newGroup, 0, 1);
  // The list is the application's own and not created here. Placing it in the grid makes the group
  // its Qt parent.
  ToviraCameraGroupsList& panel = m_app->cameraPanel();
  grid->addWidget(&panel, 1, 0, 1, 2);
  grid->setRowStretch(1, 1);
  connect(newCamera, &QPushButton::clicked, this, [this] { m_app->addCameraSlot(QString(), -1, false); });
  // onCreateGroup is overloaded; qOverload<> picks the version without arguments, and the button's
  // checked flag is dropped.
  connect(newGroup, &QPushButton::clicked, &panel, qOverload<>(&ToviraCameraGroupsList::onCreateGroup));
  if (page) page->contentLayout()->addWidget(m_cameraLister, 0, 0);
}

void TestMainWindow::buildStatusWidgets(QStatusBar* bar) {
  m_statusBar = bar;
  // Permanent widgets stay visible while the status bar shows a temporary message, which would
  // cover ordinary ones.
  bar->addPermanentWidget(m_progressBar);
  bar->addPermanentWidget(m_denoiserLabel);
  bar->addPermanentWidget(m_resolutionLabel);
}

// Places controls the base class has made, so the pivot button, the denoiser toggle and the
// quality slider must exist before this is called.
void TestMainWindow::addRenderControls(QToolBar* toolBar) {
  toolBar->addWidget(m_pivotButton);
  toolBar->addAction(m_denoiserToggle);
  // The checkable actions a denoiser choice switches off; the program's
  // window has its pop-up buttons instead.
  for (size_t i = 0; i < m_viewActions.size(); ++i) {
    // The actions are numbered from 1, so index 0 is "View 1". They belong to the window and are
    // not put on the tool bar.
    m_viewActions[i] = new QAction(QStringLiteral("View %1").arg(i + 1), this);
    m_viewActions[i]->setCheckable(true);
  }
  // The slider shows and hides inside a holder: a tool bar keeps the
  // visibility of its own widgets.
  auto* holder = new QWidget;
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  auto* amount = new QSlider(Qt::Horizontal, holder);
  amount->setObjectName(QStringLiteral("Denoiser"));
  amount->setRange(0, 100);
  amount->setToolTip(QStringLiteral(
      "Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends with raw."));
  holderLayout->addWidget(amount);
  m_denoiserAmount = amount;
  toolBar->addWidget(holder);
  m_dlssAction = new ToviraDlssAction(m_appProps, toolBar->iconSize(), this);
  toolBar->addWidget(m_qualitySlider);
  m_viewModeBox = new QComboBox;
  m_viewModeBox->setObjectName(QStringLiteral("View mode"));
  for (const char* mode : {"Beauty", "Render element", "Debug"}) m_viewModeBox->addItem(QString::fromLatin1(mode));
  toolBar->addWidget(m_viewModeBox);
}

void TestMainWindow::buildTimelineArea() {
  m_playButton = new QToolButton;
  m_playButton->setObjectName(QStringLiteral("playButton"));
  m_playButton->setText(tr("Play"));
  m_playButton->setToolTip(tr("Play"));
  m_playButton->setCheckable(true);
  // Connected to toggled and not to clicked, so a change of the button made in code reaches the
  // base class as well.
  connect(m_playButton, &QToolButton::toggled, this, &MainWindowBase::onToggleAnimation_internal);

  m_timelineArea = new QWidget(this);
  m_timelineArea->setObjectName(QStringLiteral("timelineArea"));
  // The editor is given the play button, which is why the button is made first.
  m_animationEditorWidget = new ToviraAnimationEditor(m_app, m_app->animationRoot(), m_playButton);
  auto* row = new QHBoxLayout(m_timelineArea);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(m_animationEditorWidget->sidePanel());
  row->addWidget(m_animationEditorWidget, 1);
  // Its settings show nowhere in this plain layout; the project's editor
  // state reaches them all the same.
  auto* settings = new QWidget(m_timelineArea);
  settings->hide();
  // A reference to the window's member: the controls are filled in place, and the connecting call
  // below then finds them complete.
  AnimationEditorControls& e = m_animationEditor;
  auto* shotButtons = new QButtonGroup(settings);
  e.shotMode = new QRadioButton(QStringLiteral("Shots"), settings);
  e.sequenceMode = new QRadioButton(QStringLiteral("Sequence"), settings);
  shotButtons->addButton(e.shotMode);
  shotButtons->addButton(e.sequenceMode);
  // Checked before anything is connected, so this first choice causes no reaction. The button
  // group makes the two modes exclude each other.
  e.sequenceMode->setChecked(true);
  e.timeDisplay = new QComboBox(settings);
  // Each entry stores its own index as data, since count() is read before the entry is added: Time
  // gets 0, Frames 1 and Combined 2.
  for (const char* display : {"Time", "Frames", "Combined"})
    e.timeDisplay->addItem(QString::fromLatin1(display), e.timeDisplay->count());
  e.snapFrames = new QSpinBox(settings);
  e.snapFrames->setRange(0, 100000);
  e.snapFrames->setSuffix(QStringLiteral(" fr"));
  e.autoTransition = new QCheckBox(QStringLiteral("Auto transition"), settings);
  connect(m_animationEditorWidget, &ToviraAnimationEditor::animationEdited, this,
          &MainWindowBase::animationEdited);
  // The controls are connected first and the settings applied after that, so that the values set
  // by the settings can travel over the connections.
  connectAnimationEditorControls(m_animationEditor, m_animationEditorWidget);
  applyAnimationEditorSettings();
}

void TestMainWindow::setAssetBrowserVisible(bool show, Qt::DockWidgetArea area) {
  {
    // Bringing the action in line must not send its signals, or it would act as if the user had
    // switched it. The block ends with the inner scope.
    const QSignalBlocker blocker(m_assetLibraryAction);
    m_assetLibraryAction->setChecked(show);
  }
  // The dock is made at the first request to show it; a request to hide it before then has nothing
  // to do. The area counts only at that moment, so later calls leave the dock where it is.
  if (!m_assetDock) {
    if (!show) return;
    m_assetDock = new QDockWidget(QStringLiteral("Asset Library"), this);
    m_assetDock->setObjectName(QStringLiteral("assetLibraryDock"));
    m_assetDock->setWidget(new QWidget);
    addDockWidget(area, m_assetDock);
  }
  // The wish is stored separately because isVisible() is false for any dock while the main window
  // itself is hidden.
  m_assetDock->setProperty("my_visibility", show);
  m_assetDock->setVisible(show);
}

// Only the flag and the counter change; the real window keeps its state, so tests can check the
// command without a switch of the screen.
void TestMainWindow::toggleFullScreen() {
  ++keyCommandCalls.fullscreenToggles;
  m_fullscreen = !m_fullscreen;
}

// Hides or shows the tool bars, found at any depth below the window. Other parts of the interface
// are left alone.
void TestMainWindow::setInterfaceVisible(bool shown) {
  ++keyCommandCalls.interfaceChanges;
  m_interfaceShown = shown;
  for (QToolBar* bar : findChildren<QToolBar*>()) bar->setVisible(shown);
}

void TestMainWindow::toggleLightGizmos() {
  ++keyCommandCalls.lightGizmoToggles;
  MainWindowBase::toggleLightGizmos();
}

// Nothing is deleted. The call is counted, and the flag of the latest call replaces the one
// before.
void TestMainWindow::deleteSelectedObjects(bool withChildren) {
  ++keyCommandCalls.deletes;
  keyCommandCalls.deleteWithChildren = withChildren;
}

void TestMainWindow::refreshSceneStatesWidget() {
  ++sceneStatesWidgetRefreshes;
  MainWindowBase::refreshSceneStatesWidget();
}

// Keeps the last slot passed in, whatever the base class then makes of it.
void TestMainWindow::highlightCameraSlot(int slot) {
  highlightedCameraSlot = slot;
  MainWindowBase::highlightCameraSlot(slot);
}

void TestMainWindow::updateGizmoPanel(int mode, const ZUtils::Vector& position, const ZUtils::Vector& rotation,
                                      const ZUtils::Vector& scale, const ZUtils::Vector& offset, bool localSpace) {
  ++gizmoPanelRefreshes;
  MainWindowBase::updateGizmoPanel(mode, position, rotation, scale, offset, localSpace);
}

void TestMainWindow::updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removed,
                                           const ZUtils::Table<zvdx::MovableUID, 100>& added,
                                           const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                                           const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) {
  // Copies of the four tables are kept, in the order of the parameters, so a test can look at the
  // latest change after the caller's tables are gone.
  lastSelectionUpdate = {removed, added, removedLights, addedLights};
  highlightLightPanels(m_lightPanels, m_lightScroll, removedLights, addedLights);
  MainWindowBase::updateSelectedObjects(removed, added, removedLights, addedLights);
}

// The invalid id stands for the whole scene, so the tree is emptied first; with a real id the
// visited objects are added to what is already there. Without an application nothing is visited.
// The count is stored as passed in and not taken from the visit.
void TestMainWindow::fillObjectTree(zvdx::MovableUID id, int objectCount) {
  if (id == zvdx::kInvalidMovableUID) clearObjectTree();
  if (m_app)
    m_app->visitSceneObjects(
        [this](zvdx::MovableUID object) {
          addObjectTreeItem(object);
          return true;
        },
        id, true);
  objectTreeCount = objectCount;
}

// For each id the application is called first, and then the window drops the tree item and the
// light panel of the same id. An empty list does nothing.
void TestMainWindow::onObjectDelete_internal(const QList<int>& items, bool withChildren, bool ask) {
  for (int id : items) {
    m_app->onObjectsDelete(id, withChildren, ask);
    removeObjectTreeItem(id);
    removeLightPanel(id);
  }
}

// The returned function makes a new window at each call and hands it out as a plain pointer to the
// services interface, so ownership passes to the caller.
MainWindowFactory testWindowFactory() {
  return [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
    return new TestMainWindow(app, appProps, sceneProps);
  };
}
