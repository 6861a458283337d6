// The create tool bar in the middle of the tool row (asset library, scatter,
// fur, lights, camera, scene state) and the Place lights pop-up the light
// placement tool opens. The placement settings are application properties:
// the pop-up writes them and follows whoever else does, the wheel of the
// placement tool above all.
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <iterator>
#include <utility>

#include "app/dialogs/quiet_control_setters.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/light_kinds.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

using Field = SidePanelWidgets::Field;

// Fills the tool bar with the buttons that create scene objects and builds the pop-up for the
// light placement settings. Scatter, fur and light entries bring up the objects tab and then call
// onObjectsNew on m_app, which each handler looks up when it runs. The pop-up's controls live in
// m_sidePanels, so that structure has to exist before the bar is built. Distance, rotation, orient
// mode and snapping travel both ways between controls and m_appProps, with the way back made quiet
// so that a change does not circle. The light type goes straight to onObjectsNew instead.
struct OrientMode {
  const char* icon;
  // Holds the source text, which is only marked for translation here; tr() looks it up when the
  // combo box is filled.
  const char* text;
};

// By the value of the orient-mode property.
const OrientMode kOrientModes[] = {
    {":/res/icons/orientation_down_icon.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "Down")},
    {":/res/icons/orientation_up_icon.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "Up")},
    {":/res/icons/orientation_towards_surface_icon.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "Toward surface")},
    {":/res/icons/orientation_away_surface_icon.svg", QT_TRANSLATE_NOOP("ToviraQMainWindow", "Away from surface")},
    {":/res/icons/orientation_towards_reflection_icon.svg",
     QT_TRANSLATE_NOOP("ToviraQMainWindow", "Toward reflection")},
};

// The range goes in before the value because a spin box clamps what it is given to its current
// limits. The starting value is also kept as the field's resetValue. All fields share the upper
// limit of 100000, so a caller that needs a tighter one sets the range again afterwards, as the
// rotation does.
Field* newPlacementField(QWidget* parent, double minimum, double value) {
  auto* field = new Field(parent);
  field->setRange(minimum, 100000.0);
  field->setSingleStep(1.0);
  field->setValue(value);
  field->resetValue = value;
  return field;
}

}  // namespace

void ToviraQMainWindow::createCreateToolBar() {
  m_createToolBar = new QToolBar;
  m_createToolBar->setObjectName(QStringLiteral("bgDark"));
  // A narrow row folds this bar first, down to nothing, so the window keeps
  // its smallest width and the bars around it stay whole.
  m_createToolBar->setMinimumWidth(1);
  editToolBars.append(m_createToolBar);
  // Each of the following steps appends to the bar, so the order of the calls is the order of the
  // buttons.
  m_createToolBar->addAction(assetLibraryAction());
  createScatterAndFurActions();
  createLightMenu();
  m_createCameraAction =
      m_createToolBar->addAction(QIcon(QStringLiteral(":/res/icons/create_camera.svg")), tr("Create new Camera."));
  connect(m_createCameraAction, &QAction::triggered, this, [this] {
    if (m_app) m_app->addCameraSlot(QString(), -1, false);
  });
  m_createSceneStateAction = m_createToolBar->addAction(
      QIcon(QStringLiteral(":/res/icons/create_scene_state_icon.svg")), tr("Create new scene state"));
  // The connection is made once, while the bar is built, so the scene states widget has to be
  // there by then.
  if (ToviraSceneStatesWidget* states = sceneStatesWidget())
    connect(m_createSceneStateAction, &QAction::triggered, states,
            &ToviraSceneStatesWidget::onCreateSceneStateButtonClicked);
  createPlaceLightsPanel();
}

void ToviraQMainWindow::createScatterAndFurActions() {
  // The new object shows up where it can be edited.
  m_createScatterAction = m_createToolBar->addAction(QIcon(QStringLiteral(":/res/icons/create_scatter_icon.svg")),
                                                     tr("Create new Morva Scatter object."));
  // The first argument of onObjectsNew picks the kind of object: 2 here, 3 for fur and 1 for
  // lights. The light type and the disc flag after it matter to lights and stay 0 and false here.
  connect(m_createScatterAction, &QAction::triggered, this, [this] {
    showObjectsTab();
    if (m_app) m_app->onObjectsNew(2, 0, false);
  });
  m_createFurAction = m_createToolBar->addAction(QIcon(QStringLiteral(":/res/icons/create_fur_icon.svg")),
                                                 tr("Create new Fur object."));
  connect(m_createFurAction, &QAction::triggered, this, [this] {
    showObjectsTab();
    if (m_app) m_app->onObjectsNew(3, 0, false);
  });
}

// Builds one menu entry for each row of kLightKinds, so a new kind of light needs only a new row
// there. The pop-up's combo box is filled from the same table and stays in the same order.
void ToviraQMainWindow::createLightMenu() {
  m_createLightAction = new QAction(m_createToolBar);
  m_createLightAction->setToolTip(tr("Create new Light object."));
  m_createLightAction->setText(tr("Create new Light object."));
  m_createLightAction->setIcon(QIcon(QStringLiteral(":/res/icons/create_light_icon.svg")));
  auto* menu = new QMenu(m_createToolBar);
  m_createLightAction->setMenu(menu);
  m_createToolBar->addAction(m_createLightAction);
  for (const LightKindEntry& e : kLightKinds) {
    auto* entry = new QAction(QIcon(QString::fromLatin1(e.icon)), tr(e.text));
    // Adding an action to a menu does not hand over ownership, so the entry is made a child of the
    // menu to be deleted with it.
    entry->setParent(menu);
    menu->addAction(entry);
    // Type and disc flag are copied into the handler and passed on as two values, while the pop-up
    // folds them into one signed number.
    connect(entry, &QAction::triggered, this, [this, type = e.lightType, disc = e.disc](bool) {
      showObjectsTab();
      if (m_app) m_app->onObjectsNew(1, type, disc);
    });
  }
  // The bar makes the button when the action is added, so it can be fetched only after that.
  if (auto* button = qobject_cast<QToolButton*>(m_createToolBar->widgetForAction(m_createLightAction))) {
    button->setPopupMode(QToolButton::InstantPopup);
    connect(button, &QToolButton::clicked, menu, [menu] { menu->setVisible(!menu->isVisible()); });
  }
}

// The stack and the side bar are separate widgets that share one index, so both have to be set or
// the marked tab would differ from the page shown. A tab that is not in the stack gives -1 and
// leaves both as they are.
void ToviraQMainWindow::showObjectsTab() {
  SidePanelWidgets& p = *m_sidePanels;
  const int index = p.rightStack->indexOf(p.objectsTab);
  if (index < 0) return;
  p.rightStack->setCurrentIndex(index);
  p.rightBar->setCurrentIndex(index);
}

// Until createPlaceLightsPanel has made the combo box, the base class answers.
QComboBox* ToviraQMainWindow::lightTypeBox() const {
  if (m_sidePanels && m_sidePanels->lightTypeCombo) return m_sidePanels->lightTypeCombo;
  return MainWindowBase::lightTypeBox();
}

// Items and starting values go in before any signal is connected. The first item added to an empty
// combo box moves its index from -1 to 0; connected earlier, that alone would ask for a new light
// and write orient mode 0 to the property.
void ToviraQMainWindow::createPlaceLightsPanel() {
  SidePanelWidgets& p = *m_sidePanels;
  placeLightsPanel = new ToviraToolDialog(true, true, this);
  placeLightsPanel->installEventFilter(this);
  auto* outer = new QGridLayout(placeLightsPanel);
  auto* box = new QGroupBox(tr("Place lights"), placeLightsPanel);
  box->setObjectName(QStringLiteral("toolBox"));
  outer->addWidget(box, 0, 0);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 35, 10, 10);
  grid->setHorizontalSpacing(2);

  p.lightTypeCombo = new ToviraComboBox(box);
  // Raised before use, so the first entry is labelled (1).
  int index = 0;
  for (const LightKindEntry& e : kLightKinds) {
    // The disc is told apart by its negated type.
    p.lightTypeCombo->addItem(QIcon(QString::fromLatin1(e.icon)),
                              tr(e.text) + QStringLiteral(" (%1)").arg(++index),
                              e.disc ? -e.lightType : e.lightType);
  }
  p.orientModeCombo = new ToviraComboBox(box);
  for (int mode = 0; mode < int(std::size(kOrientModes)); ++mode)
    p.orientModeCombo->addItem(QIcon(QString::fromLatin1(kOrientModes[mode].icon)), tr(kOrientModes[mode].text),
                               mode);
  fitComboPopupWidth(p.orientModeCombo);
  p.lightDistanceSpin = newPlacementField(box, 1.0, 1.0);
  p.lightRotationSpin = newPlacementField(box, -360.0, 0.0);
  // Replaces the upper limit of 100000 set by newPlacementField. With wrapping, a step up from 360
  // lands on -360, which is the same direction, so turning can go on without a stop.
  p.lightRotationSpin->setRange(-360.0, 360.0);
  p.lightRotationSpin->setSuffix(QStringLiteral(" \u00b0"));
  p.lightRotationSpin->setWrapping(true);
  p.lightSnapCheck = new QCheckBox(tr("Snap"), box);
  p.lightSnapCheck->setToolTip(
      tr("Enable distance snap to the last created light. Distance is calculated in the plane where the new light "
         "is placed."));
  p.lightSnapDistanceSpin = newPlacementField(box, 0.1, 10.0);
  // Matches the unticked snap box; from here on the two handlers of the snap switch show and hide
  // it.
  p.lightSnapDistanceSpin->hide();

  const std::pair<const char*, QWidget*> rows[] = {{QT_TR_NOOP("Light type"), p.lightTypeCombo},
                                                   {QT_TR_NOOP("Orient mode"), p.orientModeCombo},
                                                   {QT_TR_NOOP("Distance"), p.lightDistanceSpin},
                                                   {QT_TR_NOOP("Rotation"), p.lightRotationSpin}};
  // Ends at 4 after the four pairs, which is the row the snap box and its distance share.
  int row = 0;
  for (const auto& [text, control] : rows) {
    grid->addWidget(new QLabel(tr(text), box), row, 0);
    grid->addWidget(control, row++, 1);
  }
  grid->addWidget(p.lightSnapCheck, row, 0);
  grid->addWidget(p.lightSnapDistanceSpin, row, 1);
  // The height hint is complete only once the last control is in the grid.
  placeLightsPanel->resize(260, outer->sizeHint().height());
  placeLightsPanel->hide();

  // From the controls to the properties.
  connect(p.lightTypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    const QVariant data = m_sidePanels->lightTypeCombo->itemData(i);
    // An index of -1, when nothing is selected, has no data and must not create a light.
    if (!data.isValid() || !m_app) return;
    // A stored -3 gives type 3 with the disc flag set, a stored 3 the same type without it. Zero
    // has no sign to carry the flag, so a disc entry needs a non-zero type.
    const int d = data.toInt();
    m_app->onObjectsNew(1, std::abs(d), d < 0);
  });
  connect(p.orientModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    const QVariant data = m_sidePanels->orientModeCombo->itemData(i);
    if (data.isValid()) m_appProps->setPlaceLightsOrientMode(data.toInt());
  });
  connect(p.lightDistanceSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { m_appProps->setPlaceLightsDistance(float(v)); });
  connect(p.lightRotationSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { m_appProps->setPlaceLightsRotation(float(v)); });
  connect(p.lightSnapDistanceSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { m_appProps->setPlaceLightsSnapDistance(float(v)); });
  // Unlike toggled, clicked is not emitted by setChecked, so only the user's own click writes the
  // switch.
  connect(p.lightSnapCheck, &QCheckBox::clicked, this, [this](bool checked) {
    m_sidePanels->lightSnapDistanceSpin->setVisible(checked);
    m_appProps->setPlaceLightsSnapOn(checked);
  });

  // From the properties to the controls, without writing back.
  connect(m_appProps, &AppProps::placeLightsOrientModeChanged, this, [this](int v) {
    // The mode is looked up by item data; a value that no entry carries gives index -1.
    quietly::select(m_sidePanels->orientModeCombo, m_sidePanels->orientModeCombo->findData(v));
  });
  connect(m_appProps, &AppProps::placeLightsDistanceChanged, this,
          [this](float v) { quietly::spin(m_sidePanels->lightDistanceSpin, double(v)); });
  connect(m_appProps, &AppProps::placeLightsRotationChanged, this,
          [this](float v) { quietly::spin(m_sidePanels->lightRotationSpin, double(v)); });
  connect(m_appProps, &AppProps::placeLightsSnapDistanceChanged, this,
          [this](float v) { quietly::spin(m_sidePanels->lightSnapDistanceSpin, double(v)); });
  // Set from anywhere, the switch shows or hides the snap distance as a
  // click does.
  connect(m_appProps, &AppProps::placeLightsSnapOnChanged, this, [this](bool v) {
    quietly::check(m_sidePanels->lightSnapCheck, v);
    // Setting the box does not run the click handler, so the visibility has to be set here as
    // well.
    m_sidePanels->lightSnapDistanceSpin->setVisible(v);
  });
}

// Returning true consumes the key, so the dialog's own key handling, such as closing on Escape,
// does not run for it. Keys that a control inside the pop-up leaves unhandled travel up to the
// panel and arrive here too.
bool ToviraQMainWindow::placeLightsEventFilter(QObject* watched, QEvent* event) {
  if (!placeLightsPanel || watched != placeLightsPanel) return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  // The digits pick the light type while the pop-up has the focus too.
  if (m_app) m_app->keyPressEvent(static_cast<QKeyEvent*>(event));
  return true;
}
