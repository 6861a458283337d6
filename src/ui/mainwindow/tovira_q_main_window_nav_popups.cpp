// The Camera and Navigation pop-ups of the pop-up tool bar. Camera: the
// exposure controls, the Pick Focus Point tool and the grid overlay switch.
// Navigation: free look, walking collisions, the orbit pivot, mouse
// precision, move speed, eye height and the collision parameters. The
// scene's camera properties are edited as undo steps, unless the value
// arrived from the property itself.
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/commands/mouse_navigation.h"
#include "app/dialogs/quiet_control_setters.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

// Builds two tool pop-ups and ties their spin boxes to the scene's camera properties in both
// directions. An edit leaves through a box's valueChanged under the property's name. A change
// signal comes back through whileCameraPropArrives, which lists that name while the box is set, so
// the resulting valueChanged can be told from a user's edit. The navigation pop-up is built in a
// fixed order: tool bar, pivot button, move speed, then eye height, which also creates the
// collisions group that the final width is measured from. Without scene properties the boxes are
// still created but stay unconnected.
constexpr double kHighestStepRatio = 0.8;
constexpr float kPreciseMouse = 0.167f;

// Three decimals are needed for the limits and steps of 0.001; at Qt's default of two they would
// round away. The box has no parent until a layout of the pop-up takes it in.
ToviraDoubleSpinBox* lengthBox(double lo, double hi, double step, const QString& suffix) {
  auto* box = new ToviraDoubleSpinBox;
  box->setDecimals(3);
  box->setRange(lo, hi);
  box->setSingleStep(step);
  box->setSuffix(suffix);
  return box;
}

}  // namespace

// Setting a spin box emits valueChanged before setValue returns, so the slots run while the name
// is still listed. The list works as a stack, as one arriving value can set off another. Only the
// pointer is kept, so the name must outlive the call, as a string literal does.
void ToviraQMainWindow::whileCameraPropArrives(const char* name, const std::function<void()>& set) {
  m_cameraPropsArriving.push_back(name);
  set();
  m_cameraPropsArriving.pop_back();
}

// Names are compared by their text, since equal literals in different places need not share an
// address.
bool ToviraQMainWindow::cameraPropArriving(const char* name) const {
  return std::any_of(m_cameraPropsArriving.begin(), m_cameraPropsArriving.end(),
                     [name](const char* arriving) { return qstrcmp(arriving, name) == 0; });
}

// Dresses up the window's own action for the command instead of creating one, so a shortcut or
// menu that uses the action shares its state. The action is used at once, so the id must be one
// that action() knows.
QAction* ToviraQMainWindow::commandToolAction(int id, QToolBar* bar, const char* icon, const QString& text,
                                              bool checkable) {
  QAction* a = action(id);
  a->setIcon(resourceIcon(icon));
  a->setText(text);
  a->setToolTip(text);
  a->setCheckable(checkable);
  bar->addAction(a);
  registerCommandAction(id, a);
  return a;
}

void ToviraQMainWindow::createCameraPopup() {
  QGroupBox* box = nullptr;
  QVBoxLayout* column = nullptr;
  auto* popup = createPopupFrame(tr("Camera"), &box, &column);
  cameraPopup = popup;
  cameraToolBar = new QToolBar(box);
  column->addWidget(cameraToolBar);

  autoExposureAction = new QAction(resourceIcon("auto_EV.svg"), tr("Toggle auto-exposure"), cameraToolBar);
  autoExposureAction->setToolTip(autoExposureAction->text());
  cameraToolBar->addAction(autoExposureAction);

  pickFocusPointAction =
      commandToolAction(29, cameraToolBar, "pick_focus_point.svg", tr("Pick Focus Point", "tool"), true);
  // Tool 8 is current while the action is checked and tool 0 after it is unchecked. Since
  // triggered does not fire on setChecked, code that merely updates the check mark does not change
  // the tool.
  connect(pickFocusPointAction, &QAction::triggered, this,
          [this](bool checked) { m_appProps->setCurrentTool(checked ? 8 : 0); });

  gridOverlayAction = new QAction(resourceIcon("grid_overlays.svg"), tr("Grid Overlay"), cameraToolBar);
  gridOverlayAction->setToolTip(gridOverlayAction->text());
  gridOverlayAction->setCheckable(true);
  cameraToolBar->addAction(gridOverlayAction);
  connect(gridOverlayAction, &QAction::triggered, this, &ToviraQMainWindow::setGridOverlayEnabled);

  createGridOverlayPanel();
  // The tool bar makes the button when the action is added, so the filter can only be installed
  // after that.
  cameraToolBar->widgetForAction(gridOverlayAction)->installEventFilter(this);

  exposureBiasControl = new ToviraFloatSliderSpinner(tr("Exposure Bias"), popup);
  autoExposureClampControl = new ToviraFloatSliderSpinner(tr("Auto-exposure clamp"), popup);
  for (ToviraSliderSpinnerBase* control : {exposureBiasControl, autoExposureClampControl}) {
    if (control->layout()) control->layout()->setContentsMargins(4, 0, 4, 0);
    column->addWidget(control);
  }
}

void ToviraQMainWindow::createNavigationPopup() {
  QGroupBox* box = nullptr;
  QVBoxLayout* column = nullptr;
  auto* popup = createPopupFrame(tr("Navigation"), &box, &column);
  navigationPopup = popup;
  navigationGroup = box;
  navigationToolBar = new QToolBar(box);
  column->addWidget(navigationToolBar);

  freeLookAction = commandToolAction(7, navigationToolBar, "free_look_mode.svg", tr("Free look"), false);
  connect(freeLookAction, &QAction::triggered, this, [this] {
    if (m_app) m_app->onFirstPerson(true);
  });

  collisionAction =
      commandToolAction(17, navigationToolBar, "collision.svg", tr("Collision", "toggle camera collision"), true);
  // Unlike triggered, toggled also fires when code changes the check mark, so a change arriving
  // from the scene properties passes through setCollisions too. Setting the state it already has
  // emits nothing, which ends the round trip.
  connect(collisionAction, &QAction::toggled, this, [this](bool on) { setCollisions(on, false); });
  if (m_sceneProps) connect(m_sceneProps, &SceneProps::camCollisionsUIChanged, collisionAction, &QAction::setChecked);

  createNavigationPivotActions();

  mousePrecisionAction =
      new QAction(resourceIcon("mousedevice_speed_blue.svg"),
                  tr("Increase mouse precision for navigation. Useful for fine camera adjustments.", "tool"),
                  navigationToolBar);
  mousePrecisionAction->setToolTip(mousePrecisionAction->text());
  mousePrecisionAction->setCheckable(true);
  navigationToolBar->addAction(mousePrecisionAction);
  connect(mousePrecisionAction, &QAction::triggered, this, [this](bool checked) {
    // The factor drops to about a sixth while the action is checked and returns to exactly 1. The
    // icon below changes even when there is no navigation object to adjust.
    if (MouseNavigation* nav = m_app ? m_app->mouseNavigation() : nullptr)
      nav->precision = checked ? kPreciseMouse : 1.0f;
    mousePrecisionAction->setIcon(
        resourceIcon(checked ? "mousedevice_speed_grey.svg" : "mousedevice_speed_blue.svg"));
  });

  createMoveSpeedControl();
  createEyeHeightControl();
  // Has to follow createEyeHeightControl, which creates the collisions group. The fixed width
  // leaves room for the group and the column's margins on both sides, so the box does not change
  // width when the group opens or closes.
  box->setFixedWidth(collisionsGroup->sizeHint().width() + 2 * column->contentsMargins().left());
}

void ToviraQMainWindow::createNavigationPivotActions() {
  // The row number is the pivot type handed on when the action is triggered, and also the index
  // into pivotActions: row 1, for example, is the target pivot. Reordering the rows would change
  // what each type means.
  static constexpr const char* kPivots[][2] = {
      {"Navigate around cursor ray hit", "pivottype_rayhit.svg"},
      {"Navigate around target", "pivottype_target.svg"},
      {"Navigate around selection", "pivottype_selection.svg"}};
  for (int type = 0; type < 3; ++type) {
    auto* pivot = new QAction(resourceIcon(kPivots[type][1]), tr(kPivots[type][0], "tool"), navigationToolBar);
    pivotActions[type] = pivot;
    // With an app the choice goes to it; without one the window only updates its own button.
    connect(pivot, &QAction::triggered, this, [this, type] {
      if (m_app)
        m_app->onNavigationPivotTypeChanged(type);
      else
        onNavigationPivotTypeChanged(type);
    });
  }
  navigationToolBar->addAction(pivotActions[0]);
  // Adding the action makes the tool bar create this button, with pivot 0 as its default action. A
  // button without a menu of its own lists its actions, and the default one is already among them,
  // so only the other two are added.
  navigationPivotButton = qobject_cast<QToolButton*>(navigationToolBar->widgetForAction(pivotActions[0]));
  navigationPivotButton->setPopupMode(QToolButton::InstantPopup);
  navigationPivotButton->addAction(pivotActions[1]);
  navigationPivotButton->addAction(pivotActions[2]);
}

QToolButton* ToviraQMainWindow::pivotToolButton() const {
  return navigationPivotButton ? navigationPivotButton : MainWindowBase::pivotToolButton();
}

// The type indexes the three pivot actions, so anything outside 0 to 2 is ignored, as is a call
// made before the button exists. Making the action the default changes what the button shows
// without triggering it.
void ToviraQMainWindow::onNavigationPivotTypeChanged(int navPivotType) {
  if (!navigationPivotButton || navPivotType < 0 || navPivotType > 2) return;
  navigationPivotButton->setDefaultAction(pivotActions[navPivotType]);
}

void ToviraQMainWindow::createMoveSpeedControl() {
  auto* column = static_cast<QVBoxLayout*>(navigationGroup->layout());
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Move speed")));
  moveSpeedBox = lengthBox(0.0, 100.0, 0.025, tr(" m/s"));
  row->addWidget(moveSpeedBox);
  column->addLayout(row);
  if (!m_sceneProps) return;
  // The starting value goes in before valueChanged is connected, so it is not written back to the
  // property.
  quietly::spin(moveSpeedBox, m_sceneProps->camMoveSpeed());
  connect(moveSpeedBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { writeCameraProp("camMoveSpeed", v); });
  connect(m_sceneProps, &SceneProps::camMoveSpeedChanged, this,
          [this](double v) { whileCameraPropArrives("camMoveSpeed", [&] { moveSpeedBox->setValue(v); }); });
}

// The property holds the avatar's height while the box shows the height of its eyes, so values are
// scaled by one constant on the way in and by the other on the way out. The two must be
// reciprocals, or an edit would come back as a different number. The row starts hidden and is
// passed on so that the collisions button can join it.
void ToviraQMainWindow::createEyeHeightControl() {
  auto* column = static_cast<QVBoxLayout*>(navigationGroup->layout());
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(tr("Eye height"));
  ToviraDoubleSpinBox* box = lengthBox(0.1, 10.0, 0.01, tr(" m"));
  row->addWidget(label);
  row->addWidget(box);
  column->addLayout(row);
  eyeHeightLabel = label;
  eyeHeightBox = box;
  label->hide();
  box->hide();
  if (m_sceneProps) {
    quietly::spin(box, m_sceneProps->camAvatarHeight() * kEyeOfAvatar);
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { writeCameraProp("camAvatarHeight", v * kAvatarOfEye); });
    connect(m_sceneProps, &SceneProps::camAvatarHeightChanged, this, [this, box](double h) {
      whileCameraPropArrives("camAvatarHeight", [&] { box->setValue(h * kEyeOfAvatar); });
    });
  }
  createCollisionsGroup(row);
}

void ToviraQMainWindow::createCollisionsGroup(QHBoxLayout* eyeHeightRow) {
  auto* column = static_cast<QVBoxLayout*>(navigationGroup->layout());
  collisionsGroup = new ToviraGroupBox(tr("Collisions"));
  auto* grid = new ToviraGroupBoxLayout(collisionsGroup);
  grid->setContentsMargins(10, 35, 10, 10);
  const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);
  collisionsGroup->setStyleSheet(QStringLiteral("QGroupBox { background-color: rgb(%1, %2, %3); };")
                                     .arg(base.red())
                                     .arg(base.green())
                                     .arg(base.blue()));
  stepHeightRatioBox = lengthBox(0.1, kHighestStepRatio, 0.001, QString());
  heightToleranceBox = lengthBox(0.001, 0.8, 0.001, QString());
  gravityBox = lengthBox(-10.0, 30.0, 0.01, tr(" m/s\u00b2"));
  const std::pair<QString, QDoubleSpinBox*> rows[] = {{tr("Step height ratio"), stepHeightRatioBox},
                                                      {tr("Height tolerance"), heightToleranceBox},
                                                      {tr("Gravity"), gravityBox}};
  for (int r = 0; r < 3; ++r) {
    grid->addWidget(new QLabel(rows[r].first), r, 0);
    grid->addWidget(rows[r].second, r, 1);
  }

  auto* button = new ToviraAdvSettingButton(tr("Collisions"));
  button->hide();
  eyeHeightRow->addWidget(button);
  collisionsSettingsButton = button;
  column->addWidget(collisionsGroup);
  collisionsGroup->setTitleVisible(false);
  collisionsGroup->setVisible(button->isChecked());

  SceneProps* s = m_sceneProps;
  if (!s) return;
  quietly::spin(heightToleranceBox, s->camHeightTolerance());
  // With a stored ratio of 0.5 and a tolerance of 0.1 the box shows 0.4. Typing 0.45 then stores
  // 0.55.
  quietly::spin(stepHeightRatioBox, s->camStepHeightRatio() - s->camHeightTolerance());
  quietly::spin(gravityBox, s->camGravity());

  // The box shows the step above the tolerance; the stored ratio is that
  // plus the tolerance, capped.
  connect(stepHeightRatioBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, s](double v) {
    const double ratio = std::min(v + heightToleranceBox->value(), kHighestStepRatio);
    // An arriving value is not stored again: the box rounds to three decimals, and writing that
    // back would alter the property.
    if (!cameraPropArriving("camStepHeightRatio") && ratio != s->camStepHeightRatio()) s->setCamStepHeightRatio(ratio);
    // The tolerance may not exceed the step shown, also when the step arrived from the property.
    // If the tolerance box holds more, Qt lowers it to the new maximum and emits valueChanged,
    // which counts as an edit of the tolerance.
    heightToleranceBox->setMaximum(v);
  });
  connect(heightToleranceBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { writeCameraProp("camHeightTolerance", v); });
  connect(gravityBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { writeCameraProp("camGravity", v); });
  // Showing or hiding the group changes the size hints, so the box is fitted first and then the
  // pop-up around it.
  connect(button, &QPushButton::clicked, this, [this](bool checked) {
    collisionsGroup->setVisible(checked);
    navigationGroup->adjustSize();
    navigationPopup->adjustSize();
  });
  // The shown step depends on both properties, so a change of either refreshes it. With a ratio of
  // 0.5, a tolerance going from 0.1 to 0.2 moves the box from 0.4 to 0.3.
  const auto showStep = [this, s] {
    whileCameraPropArrives("camStepHeightRatio",
                           [&] { stepHeightRatioBox->setValue(s->camStepHeightRatio() - s->camHeightTolerance()); });
  };
  connect(s, &SceneProps::camStepHeightRatioChanged, this, showStep);
  connect(s, &SceneProps::camHeightToleranceChanged, this, showStep);
  connect(s, &SceneProps::camHeightToleranceChanged, this, [this](double v) {
    whileCameraPropArrives("camHeightTolerance", [&] { heightToleranceBox->setValue(v); });
  });
  connect(s, &SceneProps::camGravityChanged, this,
          [this](double v) { whileCameraPropArrives("camGravity", [&] { gravityBox->setValue(v); }); });
}
