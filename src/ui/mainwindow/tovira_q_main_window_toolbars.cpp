// The two rows above the viewport: the menu-bar row with the home button and
// the always-on-top pin, and the tool row with the transform tool bar (the
// tools, Snap and the coordinate space). The current tool lives in
// `AppProps::currentTool`; whoever changes it, `onToolChoice_internal`
// mirrors it into the buttons and the transform pop-ups.
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <array>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/menu_bar_alt_guard.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

QWidget* expandingSpacer(QWidget* parent) {
  auto* spacer = new QWidget(parent);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return spacer;
}

// A box layout takes an equal share from every bar that can shrink, so a
// narrow tool row would fold the pop-up bar's buttons too. The bar named
// here gets as wide as the room the other members leave, so it folds first.
class ToolRowLayout : public QHBoxLayout {
 public:
  using QHBoxLayout::QHBoxLayout;
  QToolBar* foldsFirst = nullptr;

  void setGeometry(const QRect& r) override {
    if (foldsFirst) fit(r.width());
    QHBoxLayout::setGeometry(r);
  }

 private:
  void fit(int width) {
    int others = 0;
    int members = 0;
    for (int i = 0; i < count(); ++i) {
      QLayoutItem* item = itemAt(i);
      if (item->isEmpty()) continue;
      ++members;
      if (item->widget() != foldsFirst) others += item->sizeHint().width();
    }
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right() - others - spacing() * std::max(0, members - 1);
    const int widest = room >= foldsFirst->sizeHint().width() ? QWIDGETSIZE_MAX : std::max(1, room);
    // Changing it asks for one more pass, which finds it settled.
    if (foldsFirst->maximumWidth() != widest) foldsFirst->setMaximumWidth(widest);
  }
};

}  // namespace

void ToviraQMainWindow::createMenuBarRow() {
  m_menuBarRow = new QWidget;
  m_menuBarRow->setObjectName(QStringLiteral("menuBarRow"));
  auto* row = new QHBoxLayout(m_menuBarRow);
  row->setContentsMargins(0, 0, 0, 0);
  m_homeButton = new QPushButton(this);
  m_homeButton->setIcon(resourceIcon("home_screen_icon.svg"));
  // A new child is 30 px high, so the button comes out about square.
  m_homeButton->setFixedWidth(m_homeButton->height());
  connect(m_homeButton, &QPushButton::clicked, this, &MainWindowBase::onHomeScreen);
  row->addWidget(m_homeButton);
  row->addWidget(new ToviraVSeparator);
  // An ordinary widget of the row, not the window's own menu bar.
  m_menuBar = new QMenuBar(m_menuBarRow);
  new MenuBarAltGuard(m_menuBar);
  createMenus(m_menuBar);
  row->addWidget(m_menuBar);
  row->addStretch(1);
  // The update notice goes here.
  m_menuBarNotices = new QHBoxLayout;
  row->addLayout(m_menuBarNotices);
  row->addWidget(new ToviraVSeparator);
  createAlwaysOnTopButton(row);
}

void ToviraQMainWindow::createAlwaysOnTopButton(QHBoxLayout* row) {
  m_alwaysOnTopButton = new QPushButton(this);
  m_alwaysOnTopButton->setCheckable(true);
  m_alwaysOnTopButton->setIcon(resourceIcon("pin_icon.svg"));
  m_alwaysOnTopButton->setFixedWidth(m_alwaysOnTopButton->height());
  row->addWidget(m_alwaysOnTopButton);
  // The command's action is not checkable: the key toggles the property in
  // the application's key handling, the button passes its state on.
  QAction* pin = action(37);
  connect(m_alwaysOnTopButton, &QPushButton::clicked, pin, &QAction::triggered);
  connect(pin, &QAction::triggered, m_appProps, &AppProps::setAlwaysOnTop);
  connect(m_appProps, &AppProps::alwaysOnTopChanged, this, [this, pin](bool on) {
    const QSignalBlocker button(m_alwaysOnTopButton), quiet(pin);
    m_alwaysOnTopButton->setChecked(on);
  });
}

void ToviraQMainWindow::createToolBars() {
  m_toolRow = new QWidget(this);
  m_toolRow->setObjectName(QStringLiteral("toolRow"));
  auto* row = new ToolRowLayout(m_toolRow);
  row->setSpacing(2);
  row->setContentsMargins(0, 0, 0, 0);
  createTransformToolBar();
  createCreateToolBar();
  row->foldsFirst = m_createToolBar;
  createCameraPopup();
  createNavigationPopup();
  createRenderPopup();
  createViewFilterPopup();
  createPopupToolBar();
  if (m_popupToolBar) m_popupToolBar->installEventFilter(this);
  row->addWidget(expandingSpacer(m_toolRow));
  for (QToolBar* bar : editToolBars) row->addWidget(bar);
  if (m_popupToolBar) row->addWidget(m_popupToolBar);
  row->addWidget(expandingSpacer(m_toolRow));

  // Snap is the one member a tool choice never switches off.
  m_toolGroup = new ToolGroup(this);
  for (QAction* tool : {m_selectAction, m_selectGroupAction, m_moveAction, m_rotateAction, m_scaleAction})
    m_toolGroup->addAction(tool, true);
  m_toolGroup->addAction(m_snapAction, false);
  m_toolGroup->addAction(m_movePivotAction, true);
  if (pickFocusPointAction) m_toolGroup->addAction(pickFocusPointAction, true);
  // Select, Select Group, Move, Rotate, Scale, Snap and the pin take their
  // configured keys and show them in their tips.
  for (int id : {23, 24, 25, 26, 27, 28, 37}) registerCommandAction(id, action(id));

  connect(m_appProps, &AppProps::currentToolChanged, this, &ToviraQMainWindow::onToolChoice_internal);
  // A new window starts with the Select tool, so that a click in the
  // viewport selects what it hits.
  if (m_appProps->currentTool() == 0) m_appProps->setCurrentTool(1);
  connect(m_appProps, &AppProps::toolGroupSelectChanged, this, [this](bool group) {
    if (!m_selectButton->isEnabled() || m_appProps->currentTool() != 1) return;
    QAction* shown = group ? m_selectGroupAction : m_selectAction;
    QAction* other = group ? m_selectAction : m_selectGroupAction;
    m_selectButton->setDefaultAction(shown);
    // One select tool is checked, as the tool group keeps it.
    if (other->isChecked()) {
      const QSignalBlocker quiet(other);
      other->setChecked(false);
    }
    if (shown->isChecked()) return;
    const QSignalBlocker quiet(shown);
    shown->setChecked(true);
  });
  // The Snap panel's step box and the pivot fields carry the scene's unit
  // from the start; later scales come through the property's signal.
  if (m_sceneProps) {
    connect(m_sceneProps, &SceneProps::renderMetersScaleChanged, this,
            &ToviraQMainWindow::onRenderMetersScaleChanged);
    onRenderMetersScaleChanged(m_sceneProps->renderMetersScale());
  }
}

void ToviraQMainWindow::createTransformToolBar() {
  m_transformToolBar = new QToolBar;
  m_transformToolBar->setObjectName(QStringLiteral("bgDark"));
  // A narrow row squeezes the bars beside it first: the tools and Snap do
  // not fold away behind the bar's extension button.
  m_transformToolBar->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  editToolBars.append(m_transformToolBar);
  createSelectActions();
  m_transformToolBar->addSeparator();

  // The command table's actions, so that configured keys and the editing
  // switch reach them.
  const struct {
    QAction** member;
    int id;
    const char* icon;
    const char* text;
    int tool;
  } tools[] = {{&m_moveAction, 25, "move.svg", "Move", 2},
               {&m_rotateAction, 26, "rotate.svg", "Rotate", 3},
               {&m_scaleAction, 27, "scale.svg", "Scale", 4},
               {&m_movePivotAction, -1, "move_pivot.svg",
                "Move Pivot", 5}};
  for (const auto& t : tools) {
    if (t.tool == 5) m_transformToolBar->addSeparator();
    QAction* a = t.id > 0 ? action(t.id) : new QAction(m_transformToolBar);
    *t.member = a;
    a->setIcon(resourceIcon(t.icon));
    a->setText(tr(t.text, "tool"));
    // The text is the tip; a configured key is appended to it.
    a->setToolTip(a->text());
    a->setCheckable(true);
    m_transformToolBar->addAction(a);
    const int tool = t.tool;
    connect(a, &QAction::triggered, this, [this, tool](bool checked) {
      m_appProps->setCurrentTool(checked ? tool : 0);
      if (tool == 5 && !checked && pivotPanel && pivotPanel->isVisible()) pivotPanel->hide();
    });
  }

  m_snapSeparator = m_transformToolBar->addSeparator();
  m_snapSeparator->setVisible(false);
  m_snapAction = action(28);
  m_snapAction->setIcon(resourceIcon("snap.svg"));
  m_snapAction->setText(tr("Snap", "tool"));
  m_snapAction->setToolTip(m_snapAction->text());
  m_snapAction->setCheckable(true);
  m_snapAction->setVisible(false);
  m_transformToolBar->addAction(m_snapAction);
  connect(m_snapAction, &QAction::triggered, this, &ToviraQMainWindow::setSnappingActive);
  createCoordinateSpaceAction();

  for (QAction* a : {m_moveAction, m_rotateAction, m_scaleAction, m_movePivotAction, m_snapAction})
    toolButton(a)->installEventFilter(this);

  createTransformPanel(2, tr("Translate"), &translatePanel);
  createTransformPanel(3, tr("Rotate"), &rotatePanel);
  createTransformPanel(4, tr("Scale"), &scalePanel);
  createPivotPanel();
  createSnapPanel();

  // Connected before the tool mirror: Snap and the coordinate space show
  // with the transform tools.
  connect(m_appProps, &AppProps::currentToolChanged, this, [this](int tool) {
    if (tool >= 2 && tool <= 5) {
      for (QAction* a : {m_snapAction, m_coordinateSpaceAction, m_snapSeparator}) a->setVisible(true);
      m_snapAction->setEnabled(true);
      m_coordinateSpaceAction->setEnabled(true);
      if (openViewFiltersAction) openViewFiltersAction->setVisible(true);
      return;
    }
    if (tool == 1) {
      if (openViewFiltersAction) openViewFiltersAction->setVisible(true);
      return;
    }
    if (openViewFiltersAction) openViewFiltersAction->setVisible(false);
    // During right-button navigation the bar keeps its width.
    if (m_app && m_app->fpsNavigationActive) {
      m_snapAction->setEnabled(false);
      m_coordinateSpaceAction->setEnabled(false);
      return;
    }
    for (QAction* a : {m_snapAction, m_coordinateSpaceAction, m_snapSeparator}) a->setVisible(false);
  });
}

void ToviraQMainWindow::createSelectActions() {
  m_selectAction = action(23);
  m_selectGroupAction = action(24);
  const struct {
    QAction* a;
    const char* icon;
    const char* text;
    bool group;
  } selects[] = {{m_selectAction, "select.svg", "Select", false},
                 {m_selectGroupAction, "select_group.svg",
                  "Select Group", true}};
  for (const auto& s : selects) {
    s.a->setIcon(resourceIcon(s.icon));
    s.a->setText(tr(s.text, "tool"));
    s.a->setToolTip(s.a->text());
    s.a->setCheckable(true);
  }
  m_transformToolBar->addAction(m_selectAction);
  m_selectButton = toolButton(m_selectAction);
  m_selectButton->addAction(m_selectGroupAction);
  for (const auto& s : selects) {
    QAction* a = s.a;
    const bool group = s.group;
    connect(a, &QAction::toggled, this, [this, a] { m_selectButton->setDefaultAction(a); });
    connect(a, &QAction::triggered, this, [this, group](bool checked) {
      m_appProps->setCurrentTool(checked ? 1 : 0);
      if (checked) m_appProps->setToolGroupSelect(group);
    });
  }
}

void ToviraQMainWindow::createCoordinateSpaceAction() {
  m_coordinateSpaceAction = new QAction(resourceIcon("coordinates_world_icon.svg"), tr("World space"));
  m_coordinateSpaceAction->setParent(m_transformToolBar);
  m_coordinateSpaceAction->setProperty("local", false);
  m_coordinateSpaceAction->setToolTip(tr("World space"));
  m_coordinateSpaceAction->setVisible(false);
  m_transformToolBar->addAction(m_coordinateSpaceAction);
  connect(m_coordinateSpaceAction, &QAction::triggered, this, &ToviraQMainWindow::toggleCoordinateSpace);
  connect(m_appProps, &AppProps::useLocalSpaceChanged, this, &ToviraQMainWindow::syncCoordinateSpace);
}

namespace {

void showSpace(QAction* a, bool local) {
  a->setIcon(resourceIcon(local ? "coordinates_local_icon.svg" : "coordinates_world_icon.svg"));
  const QString text =
      local ? ToviraQMainWindow::tr("Local space") : ToviraQMainWindow::tr("World space");
  a->setText(text);
  a->setToolTip(text);
}

}  // namespace

void ToviraQMainWindow::toggleCoordinateSpace() {
  const bool local = !m_coordinateSpaceAction->property("local").toBool();
  m_coordinateSpaceAction->setProperty("local", local);
  m_appProps->setUseLocalSpace(local);
  showSpace(m_coordinateSpaceAction, local);
}

void ToviraQMainWindow::syncCoordinateSpace(bool local) {
  if (m_coordinateSpaceAction->property("local").toBool() == local) return;
  m_coordinateSpaceAction->setProperty("local", local);
  showSpace(m_coordinateSpaceAction, local);
}

QToolButton* ToviraQMainWindow::toolButton(QAction* a) const {
  return m_transformToolBar ? qobject_cast<QToolButton*>(m_transformToolBar->widgetForAction(a)) : nullptr;
}

void ToviraQMainWindow::onToolChoice_internal(int tool) {
  for (QAction* a : {m_selectAction, m_selectGroupAction, m_moveAction, m_rotateAction, m_scaleAction,
                     pickFocusPointAction, m_movePivotAction}) {
    if (!a || !a->isChecked()) continue;
    const QSignalBlocker quiet(a);
    a->setChecked(false);
  }
  auto check = [](QAction* a) {
    if (!a) return;
    const QSignalBlocker quiet(a);
    a->setChecked(true);
  };
  switch (tool) {
    case 1: {
      QAction* shown = m_appProps->toolGroupSelect() ? m_selectGroupAction : m_selectAction;
      m_selectButton->setDefaultAction(shown);
      check(shown);
      break;
    }
    case 2:
    case 3:
    case 4:
    case 5: {
      const std::array<QAction*, 4> tools = {m_moveAction, m_rotateAction, m_scaleAction, m_movePivotAction};
      check(tools[size_t(tool - 2)]);
      showToolPanel(tool);
      if (placeLightsPanel) placeLightsPanel->hide();
      return;
    }
    case 7:
      if (placeLightsPanel) {
        if (!placeLightsPanelPositioned && m_viewport) {
          const QPoint corner = m_viewport->mapToGlobal(QPoint(0, 0));
          placeLightsPanel->move(corner.x() + m_viewport->width() - placeLightsPanel->width(), corner.y());
          placeLightsPanelPositioned = true;
        }
        placeLightsPanel->show();
      }
      break;
    case 8:
      check(pickFocusPointAction);
      break;
    default:
      break;
  }
  for (ToviraToolDialog* panel : {translatePanel, rotatePanel, scalePanel, pivotPanel}) panel->hide();
  if (placeLightsPanel && tool != 7) placeLightsPanel->hide();
}

bool ToviraQMainWindow::toolButtonEventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress;
  if ((!press && event->type() != QEvent::MouseButtonRelease) || !m_transformToolBar) return false;
  if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
  // A pivot field's right-click puts that coordinate on the object's
  // origin, in world space unless local space is on; the field's own reset
  // (on press or release) does not run.
  const SidePanelWidgets& p = *m_sidePanels;
  for (int axis = 0; axis < 3; ++axis) {
    QWidget* field = p.pivotFields[size_t(axis)];
    if (watched != field && watched != field->findChild<QLineEdit*>()) continue;
    if (press && m_app) {
      float values[3] = {1.0f, 1.0f, 1.0f};
      values[axis] = 0.0f;
      m_app->moveSelectedPivots(values, true, !m_appProps->useLocalSpace());
    }
    return true;
  }
  if (!press) return false;
  const std::array<QAction*, 4> tools = {m_moveAction, m_rotateAction, m_scaleAction, m_movePivotAction};
  for (size_t i = 0; i < tools.size(); ++i) {
    if (watched != toolButton(tools[i])) continue;
    if (!tools[i]->isEnabled()) return true;
    toggleToolPanel(int(i) + 2);
    return true;
  }
  if (watched == toolButton(m_snapAction)) {
    if (!m_snapAction->isEnabled()) return true;
    if (!m_snapAction->isChecked()) {
      m_snapAction->setChecked(true);
      setSnappingActive(true);
      snapPanel->show();
    } else {
      snapPanel->setVisible(!snapPanel->isVisible());
    }
    return true;
  }
  return false;
}

void ToviraQMainWindow::toggleToolPanel(int tool) {
  const std::array<ToviraToolDialog*, 4> panels = {translatePanel, rotatePanel, scalePanel, pivotPanel};
  ToviraToolDialog* panel = panels[size_t(tool - 2)];
  if (m_appProps->currentTool() != tool) {
    m_appProps->setCurrentTool(tool);
    panel->show();
  } else if (panel->isVisible()) {
    panel->hide();
    return;
  } else {
    panel->show();
  }
  if (toolPanelPosition != QPoint(-1, -1)) panel->move(toolPanelPosition);
  if (m_app) m_app->refreshGizmoPanel();
}
