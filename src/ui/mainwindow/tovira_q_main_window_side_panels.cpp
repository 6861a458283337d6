// The main window's side panels: the two page stacks with their tab strips,
// the eight pages with their header rows, the fixed content of the Camera,
// Materials and Objects pages, and the States page.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/tovira_resolution_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/layout_helpers.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

// The fixed width of both stacks and the minimum width of the Camera page.
constexpr int kSidePanelWidth = 300;

// One page of a side panel, in tab order.
struct PageEntry {
  // A pointer to the member of SidePanelWidgets that receives the page, which lets one loop create
  // the pages and later loops find them again.
  ToviraTab* SidePanelWidgets::*page;
  // Selects the stack when the page is created and the tab strip when its tab is added; both read
  // the same flag, so a page and its tab stay on one side.
  bool rightSide;
  // Passed to the tab strip untranslated, whatever the language.
  const char* name;
  const char* icon;
  const char* toolTip;
  // False shows the tip as written instead of passing it through tr.
  bool translateToolTip;
  // Handed to the page's constructor; the pages of the Lights, Objects, Materials and States tabs
  // get false.
  bool verticalScrolling;
  const char* headerLabel;
};

// The order here fixes both the page order within each stack and the tab order. Three entries go
// to the left and five to the right, so Environment, the fourth entry, is page 0 of the right
// stack.
const PageEntry kPages[] = {
    {&SidePanelWidgets::cameraTab, false, "Camera", ":/res/icons/camera_settings.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Camera tab"), true, true,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Camera")},
    {&SidePanelWidgets::colorTab, false, "Color", ":/res/icons/color_corrections_icon.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Color correction tab"), true, true,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Color corrections")},
    {&SidePanelWidgets::renderTab, false, "Render", ":/res/icons/render_settings.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Render settings tab"), true, true,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Render settings")},
    {&SidePanelWidgets::environmentTab, true, "Environment", ":/res/icons/environment_icon.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Environment tab"), true, true,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Environment")},
    {&SidePanelWidgets::lightsTab, true, "Lights", ":/res/icons/lights.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Lights tab"), true, false,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Lights")},
    {&SidePanelWidgets::objectsTab, true, "Objects", ":/res/icons/objects.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Objects tab"), true, false,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Objects")},
    {&SidePanelWidgets::materialsTab, true, "Materials", ":/res/icons/materials_settings.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Materials tab"), true, false,
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Materials")},
    // The States tab's tool tip is shown as it is, in every language.
    {&SidePanelWidgets::statesTab, true, "States", ":/res/icons/scene_states.svg", "Scene states tab", false,
     false, nullptr},
};

// The page whose header row 1 shows each kind's sub-state editor.
struct SubStateHeader {
  // The page is named by member pointer, as in kPages.
  ToviraTab* SidePanelWidgets::*page;
  // The key with which the editor is requested from the scene states widget.
  int kind;
};

// These editors occupy header row 1. The Render page isn't listed and uses that row for its Basic
// and Advanced switch, so an entry for it would put two widgets in the same cells.
const SubStateHeader kSubStateHeaders[] = {
    {&SidePanelWidgets::colorTab, kSubStatePost},
    {&SidePanelWidgets::environmentTab, kSubStateEnvironment},
    {&SidePanelWidgets::lightsTab, kSubStateLights},
    {&SidePanelWidgets::materialsTab, kSubStateMaterials},
    {&SidePanelWidgets::objectsTab, kSubStateObjects},
};

// The advanced groups of the camera options, in their order.
const char* const kAdvancedGroupTitles[] = {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Resolution"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Sensor && Lens"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Exposure"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Depth of Field"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Motion Blur (Post)"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Tilt && Shift"),
                                            QT_TRANSLATE_NOOP("ToviraQMainWindow", "Clipping")};

// The create buttons of the Objects page.
struct CreateButtonEntry {
  const char* toolTip;
  const char* icon;
};

// Matched by position with createButtons, whose size drives the loop, so this table must not have
// fewer entries than that array.
const CreateButtonEntry kCreateButtons[] = {
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Create new Morva Scatter object."),
     ":/res/icons/create_scatter_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Create new Fur object."), ":/res/icons/create_fur_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Create new Multi Matte object."),
     ":/res/icons/create_multimatte_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Create new Light object."), ":/res/icons/create_light_icon.svg"},
};

// Returned without a parent; the header grid it is added to adopts it. The shared object name lets
// one style sheet rule address the titles of all pages.
QLabel* headerLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("tabLabel"));
  return label;
}

// Takes no height of its own but absorbs what is left over, which holds the content above it at
// the top. The layout that receives it owns it.
QSpacerItem* verticalSpacer() { return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding); }

}  // namespace

// Takes ownership and destroys any earlier record. References into the old record, such as the one
// createSidePanels works with, would dangle after a second call.
void ToviraQMainWindow::setSidePanels(std::unique_ptr<SidePanelWidgets> panels) {
  m_sidePanels = std::move(panels);
}

// Builds in an order that later steps rely on: the record first, since the helpers write into it,
// then the pages, then the scene states widget whose editors go into the headers, and the tab
// strips last, when the pages have their place in the stacks.
void ToviraQMainWindow::createSidePanels() {
  // The record of the side panels' widgets.
  setSidePanels(std::make_unique<SidePanelWidgets>());
  SidePanelWidgets& p = *m_sidePanels;

  // The stacks and their pages, in tab order.
  p.leftStack = new QStackedWidget(this);
  p.rightStack = new QStackedWidget(this);
  for (const PageEntry& entry : kPages) {
    // Made without a parent; adding it to a stack gives it one.
    auto* page = new ToviraTab(entry.verticalScrolling);
    (entry.rightSide ? p.rightStack : p.leftStack)->addWidget(page);
    // Stores the page in the member named by the table, which is what makes names such as
    // cameraTab usable from here on.
    p.*entry.page = page;
  }
  // Fixed width, whatever the content asks.
  for (QStackedWidget* stack : {p.leftStack, p.rightStack}) {
    // Starts from the stack's current policy, so settings other than the two directions are kept.
    QSizePolicy policy = stack->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Fixed);
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    stack->setSizePolicy(policy);
    // Sets the minimum and the maximum width together, so neither a wide control nor the window's
    // layout can change it.
    stack->setFixedWidth(kSidePanelWidth);
  }

  // The sub-state editors exist before the headers take them.
  createSceneStatesTab();

  // Camera page: the "Current camera options" rollout.
  p.cameraTab->headerLayout()->addWidget(headerLabel(tr("Camera")), 0, 0, 1, 2);
  p.cameraTab->setMinimumWidth(kSidePanelWidth);
  auto* rollout = new QWidget;
  auto* rolloutGrid = new QGridLayout(rollout);
  rolloutGrid->setSpacing(0);
  rolloutGrid->setContentsMargins(0, 0, 0, 0);
  p.cameraOptions = new QWidget;
  p.cameraOptionsGrid = new QGridLayout(p.cameraOptions);
  p.cameraOptionsGrid->setSpacing(4);
  p.cameraOptionsGrid->setContentsMargins(0, 0, 0, 0);
  p.cameraOptionsButton = addRolloutGroup(p.cameraOptions, tr("Current camera options"), true);
  rolloutGrid->addWidget(p.cameraOptionsButton, 0, 0, 1, 2);
  rolloutGrid->addWidget(p.cameraOptions, 1, 0, 1, 2);
  // The clicked signal carries the new check state, which directly becomes the visibility of the
  // options.
  connect(p.cameraOptionsButton, &QToolButton::clicked, p.cameraOptions, &QWidget::setVisible);
  // A check set from code doesn't emit clicked, so this only brings the button in line with the
  // options, which start out shown.
  p.cameraOptionsButton->setChecked(true);
  // Takes row 0 of the page; buildCameraLister puts its box in row 2.
  p.cameraTab->contentLayout()->addWidget(rollout, 0, 0, 1, 2);

  // The advanced groups and their pop-ups, then the camera controls.
  for (size_t i = 0; i < p.advancedGroups.size(); ++i) {
    // The index ties together a title, its group and its pop-up, so the order of
    // kAdvancedGroupTitles decides which slot of advancedGroups holds which group.
    auto* group = new ToviraGroupBox(tr(kAdvancedGroupTitles[i]), p.cameraOptions);
    // The pointer isn't kept: a Qt layout constructed on a widget becomes that widget's layout and
    // is owned by it.
    new ToviraGroupBoxLayout(group);
    group->hide();
    p.advancedGroups[i] = group;
    p.advancedPopups[i] = new ToviraToolDialog(true, false, this);
  }
  buildCameraOptions(false);

  // The camera lister.
  buildCameraLister();

  // Color, Render, Environment and Lights pages.
  p.colorTab->headerLayout()->addWidget(headerLabel(tr("Color corrections")), 0, 0, 1, 2);
  p.renderTab->headerLayout()->addWidget(headerLabel(tr("Render settings")), 0, 0, 1, 2);
  auto* radioSwitch = new QWidget;
  radioSwitch->setObjectName(QStringLiteral("radioSwitch"));
  auto* switchLayout = new QHBoxLayout(radioSwitch);
  switchLayout->setSpacing(0);
  switchLayout->setContentsMargins(0, 0, 0, 0);
  p.basicButton = new QRadioButton(tr("Basic"));
  p.basicButton->setIcon(QIcon(QStringLiteral(":/res/icons/basic_settings_icon.svg")));
  p.advancedButton = new QRadioButton(tr("Advanced"));
  p.advancedButton->setIcon(QIcon(QStringLiteral(":/res/icons/post_processing_settings.svg")));
  for (QRadioButton* button : {p.basicButton, p.advancedButton}) {
    button->setIconSize(QSize(16, 16));
    // The layout gives both buttons the same parent, and radio buttons with a common parent
    // exclude each other by default, so no button group is needed.
    switchLayout->addWidget(button);
  }
  // Has to agree with the page that setupRenderSettingsTab selects first, page 1, since that
  // method doesn't read the button's state.
  p.basicButton->setChecked(true);
  p.renderTab->headerLayout()->addWidget(radioSwitch, 1, 0, 1, 2);
  p.environmentTab->headerLayout()->addWidget(headerLabel(tr("Environment")), 0, 0, 1, 2);
  p.lightsTab->headerLayout()->addWidget(headerLabel(tr("Lights")), 0, 0, 1, 2);
  buildLightLister();

  // Materials page: the settings container and the browser. The browser
  // follows the selection of the object tree, which comes first.
  p.materialsTab->headerLayout()->addWidget(headerLabel(tr("Materials")), 0, 0, 1, 2);
  p.materialSettings = new QWidget;
  p.materialSettingsGrid = new QGridLayout(p.materialSettings);
  p.materialSettingsGrid->setContentsMargins(0, 0, 0, 0);
  p.materialsTab->contentLayout()->addWidget(p.materialSettings, 2, 0, 1, 2);
  p.materialLister = new QGroupBox(tr("Material lister"));
  auto* listerGrid = new ToviraGroupBoxLayout(p.materialLister);
  // Made here because the browser needs it, but placed later: the outliner grid of the Objects
  // page takes it through m_objectTree.
  buildObjectTreeWidget(nullptr);
  buildMaterialBrowser();
  // The record holds a second pointer to the widget that the window's own member refers to.
  p.materialBrowser = m_materialBrowser;
  listerGrid->addWidget(m_materialBrowser, 0, 0);
  p.materialsTab->contentLayout()->addWidget(p.materialLister, 3, 0, 1, 2);
  p.materialsTab->contentLayout()->addItem(verticalSpacer(), 4, 0, 1, 2);

  // Objects page: the scene outliner and the current object's details.
  p.objectsTab->headerLayout()->addWidget(headerLabel(tr("Objects")), 0, 0, 1, 2);
  p.outlinerBox = new QGroupBox(tr("Scene outliner"));
  auto* outlinerGrid = new ToviraGroupBoxLayout(p.outlinerBox);
  auto* createRow = new QHBoxLayout;
  createRow->setSpacing(0);
  createRow->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < p.createButtons.size(); ++i) {
    auto* button = new QToolButton;
    button->setToolTip(tr(kCreateButtons[i].toolTip));
    button->setIcon(QIcon(QString::fromLatin1(kCreateButtons[i].icon)));
    createRow->addWidget(button);
    p.createButtons[i] = button;
  }
  // Takes the spare width, which keeps the buttons together at the left.
  createRow->addStretch();
  outlinerGrid->addLayout(createRow, 0, 0);
  p.outliner = m_objectTree;
  QSizePolicy treePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The spacer below the tree expands as well but has no stretch factor, so the tree gets the
  // spare height while it is visible.
  treePolicy.setVerticalStretch(1);
  p.outliner->setSizePolicy(treePolicy);
  p.outliner->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The tree then emits customContextMenuRequested on a right click instead of handling a menu
  // itself.
  p.outliner->setContextMenuPolicy(Qt::CustomContextMenu);
  p.outliner->setHeaderHidden(true);
  p.outliner->setColumnCount(1);
  p.outliner->setProperty("eyeIcon", true);
  outlinerGrid->addWidget(p.outliner, 1, 0);
  outlinerGrid->addItem(verticalSpacer(), 2, 0);
  p.details = new QGroupBox(tr("Details"));
  p.details->setStyleSheet(
      QStringLiteral("QTabWidget::pane, QTabBar::tab, QScrollArea { background-color: transparent; } "
                     "QTabBar::tab { max-width: 16px; "
                     "padding: 5px;} QScrollArea#scrollAreaForBasicDetailsTab { padding-left: 0px; } "));
  p.detailsLayout = new QVBoxLayout(p.details);
  p.detailsLayout->setSpacing(5);
  p.detailsLayout->setContentsMargins(10, 35, 10, 10);
  // A long panel (a scatter's) scrolls inside the box: scrolling the page
  // instead squeezed the outliner to a few rows and then moved it away.
  p.detailsScroll = new QScrollArea;
  p.detailsScroll->setObjectName(QStringLiteral("detailsScrollArea"));
  p.detailsScroll->setFrameShape(QFrame::NoFrame);
  // The panel is stretched to the width of the area when it fits; scroll bars appear once its
  // minimum size is larger than the view.
  p.detailsScroll->setWidgetResizable(true);
  // A panel wider than the box (larger fonts) scrolls sideways rather than
  // losing its right column.
  p.detailsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  p.detailsScroll->horizontalScrollBar()->setProperty("tight", true);
  p.detailsScroll->verticalScrollBar()->setProperty("tight", true);
  // The scroll area takes ownership of the container, which has to exist by now. The panels of the
  // objects are shown inside it.
  p.detailsScroll->setWidget(m_objectPanelContainer);
  p.detailsLayout->addWidget(p.detailsScroll);
  // Starts hidden, as no object is current yet; the connection further down shows it when the
  // current object has a panel.
  p.details->hide();
  // The outliner keeps its half of the page whether a panel shows below it
  // or not: both halves ignore what their content would like.
  auto* detailsPane = new QWidget;
  auto* detailsPaneLayout = new QVBoxLayout(detailsPane);
  detailsPaneLayout->setContentsMargins(0, 0, 0, 0);
  // The box sits in a pane that is itself never hidden here. Hiding the box directly in the page
  // layout would give its space to the outliner.
  detailsPaneLayout->addWidget(p.details);
  for (QWidget* side : {static_cast<QWidget*>(p.outlinerBox), detailsPane})
    side->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  p.objectsPage = new QWidget;
  auto* pageLayout = new QVBoxLayout(p.objectsPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(10);
  // Equal stretch factors with ignored height hints split the page evenly. At a height of 810 the
  // spacing takes 10, and each half gets 400 as long as no minimum size forces more.
  pageLayout->addWidget(p.outlinerBox, 1);
  pageLayout->addWidget(detailsPane, 1);
  p.objectsTab->contentLayout()->addWidget(p.objectsPage, 0, 0, 1, 2);
  // The box shows while the current object has a panel.
  connect(m_objectTree, &QTreeWidget::currentItemChanged, this,
          [this] { m_sidePanels->details->setVisible(!m_objectPanel.isNull()); });

  // The sub-state editors in row 1 of their pages' headers.
  for (const SubStateHeader& header : kSubStateHeaders)
    (p.*header.page)->headerLayout()->addWidget(m_sceneStatesWidget->editorOfKind(header.kind), 1, 0, 1, 2);

  // The tab strips.
  p.leftBar = new ToviraSideBar(p.leftStack, false, this);
  // The strips take their stacks at construction and are made after the pages, so the loop below
  // can look the pages up.
  p.rightBar = new ToviraSideBar(p.rightStack, true, this);
  for (const PageEntry& entry : kPages) {
    ToviraSideBar* bar = entry.rightSide ? p.rightBar : p.leftBar;
    // A tip marked as untranslated skips tr and is used as plain Latin-1 text.
    const QString toolTip = entry.translateToolTip ? tr(entry.toolTip) : QString::fromLatin1(entry.toolTip);
    // The page number is looked up in the stack, because the table runs over both sides: Objects
    // is entry 5 of kPages but page 2 of the right stack. The empty string leaves the tab without
    // a text, showing its icon.
    bar->addSideTab(QIcon(QString::fromLatin1(entry.icon)), QString(), bar->panel()->indexOf(p.*entry.page),
                    toolTip, QString::fromLatin1(entry.name));
  }
  // These members point to the same widgets as the record, for code that works with the window's
  // panels directly.
  m_leftPanel = p.leftStack;
  m_rightPanel = p.rightStack;
  m_leftBar = p.leftBar;
  m_rightBar = p.rightBar;

  // Each page gets a native window of its own.
  for (const PageEntry& entry : kPages) (p.*entry.page)->setAttribute(Qt::WA_NativeWindow);
}

// Called by createSidePanels once the pages exist and before the other headers are filled, because
// their sub-state editors come from the widget made here.
void ToviraQMainWindow::createSceneStatesTab() {
  SidePanelWidgets& p = *m_sidePanels;
  p.statesTab->headerLayout()->addWidget(headerLabel(tr("Scene states")), 0, 0, 1, 2);
  QGridLayout* content = p.statesTab->contentLayout();
  // The helper adds a spacer row and returns the row to use for the content.
  const int row = addSpacerRow(content);
  m_sceneStatesWidget = new ToviraSceneStatesWidget(m_app, this);
  p.sceneStates = m_sceneStatesWidget;
  // The editors requested later by editorOfKind move to the headers of other pages, as adding a
  // widget to another layout gives it a new parent.
  content->addWidget(m_sceneStatesWidget, row, 0, 1, 2);
}

// Fills the lister box of the Camera page. It writes into the record and the Camera page's grid,
// so both have to exist before the call.
void ToviraQMainWindow::buildCameraLister() {
  SidePanelWidgets& p = *m_sidePanels;
  p.cameraLister = new QGroupBox(tr("Camera lister"));
  auto* grid = new ToviraGroupBoxLayout(p.cameraLister);
  p.cameraListerToolBar = new QToolBar;
  p.cameraListerToolBar->setIconSize(QSize(18, 18));
  p.cameraListerToolBar->setStyleSheet(QStringLiteral("QToolBar { padding: 0; margin: 0 };"));
  // Gives both buttons the same fixed size. They have no parent yet; the tool bar and the grid
  // adopt them.
  const auto pushButton = [](const char* icon, const QString& toolTip) {
    auto* button = new QPushButton;
    button->setFixedSize(20, 20);
    button->setIconSize(QSize(18, 18));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(toolTip);
    return button;
  };
  p.createCameraButton = pushButton(":/res/icons/create_camera.svg",
                                    tr("Create a camera from current view and camera settings"));
  p.createCameraButton->setStyleSheet(QStringLiteral("QPushButton { padding: 0; margin: 0 };"));
  p.cameraListerToolBar->addWidget(p.createCameraButton);
  p.createCameraGroupButton = pushButton(":/res/icons/group_create_icon.svg", tr("Create a camera group"));
  // The opposite alignments keep the tool bar at the left edge and the group button at the right,
  // with the free width between them.
  grid->addWidget(p.cameraListerToolBar, 0, 0, Qt::AlignLeft);
  grid->addWidget(p.createCameraGroupButton, 0, 1, Qt::AlignRight);
  // The panel is the application's, shown in one window: a second window
  // leaves it in the first.
  if (m_app && !m_app->cameraPanel().parentWidget()) {
    p.cameraGroups = &m_app->cameraPanel();
    // Adding the panel gives it a parent, and that parent is what a second window finds when it
    // makes the check above. In such a window the lister has just its row of buttons.
    grid->addWidget(p.cameraGroups, 2, 0, 1, 2);
  }
  // Row 2 places the lister below the current camera's options in row 0.
  p.cameraTab->contentLayout()->addWidget(p.cameraLister, 2, 0, 1, 2);
}
