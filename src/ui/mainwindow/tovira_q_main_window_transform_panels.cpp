// The pop-ups of the transform tools: Translate, Rotate and Scale with three
// coordinate fields each, Move Pivot with its fields and placement buttons,
// and Snap with the step switches. The values they show belong to the
// application; a typed value, an arrow step or one press-and-drag on a
// field moves the selection as one undo step. Also here: the snapping
// switches, which set the fields' steps, and the scene unit every length
// box carries.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

using Field = SidePanelWidgets::Field;

// The largest finite float, held as a double. The field handlers narrow each value to float, and a
// number inside this range stays finite when they do.
constexpr double kFieldLimit = 3.4028234663852886e38;
// Arrow step of a coordinate field while its kind of snapping is off. New fields start with it,
// and switchSnapKind puts it back.
constexpr double kUnsnappedStep = 0.1;
const char* const kAxisNames[3] = {"X", "Y", "Z"};

// A frameless pop-up that stays open when the focus leaves it.
ToviraToolDialog* newToolPopup(QWidget* owner) {
  auto* popup = new ToviraToolDialog(true, true, owner);
  popup->hide();
  return popup;
}

// The box owns a grid layout from the start. Callers take box->layout() and cast it straight to
// QGridLayout, so another layout type here would break them.
QGroupBox* newToolBox(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QStringLiteral("toolBox"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 35, 10, 10);
  return box;
}

// The group box at the top left and the close button over its top right.
QGridLayout* framePopup(ToviraToolDialog* popup, QGroupBox* box) {
  auto* outer = new QGridLayout(popup);
  outer->addWidget(box, 0, 0);
  auto* close = new ToviraCloseButton(popup);
  // The button shares cell (0, 0) with the box. It is created after the box, so it is stacked
  // above it and stays clickable.
  outer->addWidget(close, 0, 0, Qt::AlignTop | Qt::AlignRight);
  QObject::connect(close, &QPushButton::clicked, popup, &QWidget::hide);
  return outer;
}

// Builds one axis field holding its neutral value: 0 for a translation, rotation or pivot
// coordinate, 1 for a scale. The same number is kept as resetValue, which finishTransformEdit puts
// back after an edit in local space.
Field* newCoordinateField(QWidget* parent, double reset) {
  auto* field = new Field(parent);
  field->setDecimals(3);
  // Without this, typing 125 would report 1, 12 and 125, and each would be applied and committed
  // as an edit of its own. Now valueChanged waits until the entry is finished.
  field->setKeyboardTracking(false);
  field->setRange(-kFieldLimit, kFieldLimit);
  field->setSingleStep(kUnsnappedStep);
  field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field->resetValue = reset;
  field->setValue(reset);
  return field;
}

QPushButton* newSmallButton(const char* iconPath, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setIcon(QIcon(QString::fromLatin1(iconPath)));
  button->setFixedSize(24, 24);
  button->setIconSize(QSize(16, 16));
  // In a dialog Qt lets Enter press a default or auto-default button. With both off, Enter in a
  // coordinate field only finishes the entry.
  button->setDefault(false);
  button->setAutoDefault(false);
  return button;
}

// Metres per scene unit and the unit's suffix, ordered by the scale.
const std::vector<std::pair<double, QString>>& unitSuffixes() {
  // Filled on the first call, so the suffixes are in the language whose translator is installed by
  // then and stay so. The leading space belongs to each text, because a spin box puts the suffix
  // directly behind the number.
  static std::vector<std::pair<double, QString>> table;
  static std::once_flag once;
  std::call_once(once, [] {
    table = {{0.001, ToviraQMainWindow::tr(" mm")},   {0.01, ToviraQMainWindow::tr(" cm")},
             {0.0254, ToviraQMainWindow::tr(" \"")},  {0.1, ToviraQMainWindow::tr(" dm")},
             {0.3048, ToviraQMainWindow::tr(" '")},   {1.0, ToviraQMainWindow::tr(" m")},
             {1000.0, ToviraQMainWindow::tr(" km")},  {1609.344, ToviraQMainWindow::tr(" mi")}};
  });
  return table;
}

}  // namespace

// Builds the pop-up for tool 2, 3 or 4 and hands it back through `panel`. The other methods count
// these kinds from 0, so Rotate, tool 3, fills slot 1 of the transform arrays and its fields
// report kind 1.
void ToviraQMainWindow::createTransformPanel(int kind, const QString& title, ToviraToolDialog** panel) {
  SidePanelWidgets& p = *m_sidePanels;
  const size_t k = size_t(kind - 2);
  ToviraToolDialog* popup = newToolPopup(this);
  *panel = popup;
  // This title stands until updateGizmoPanel sees the space or the single/multiple state change;
  // it does not rewrite titles on every call.
  QGroupBox* box = newToolBox(title + tr(": World"), popup);
  p.transformBoxes[k] = box;
  framePopup(popup, box);
  auto* grid = static_cast<QGridLayout*>(box->layout());
  for (int axis = 0; axis < 3; ++axis) {
    auto* label = new QLabel(QString::fromLatin1(kAxisNames[axis]) + QStringLiteral(":"), box);
    Field* field = newCoordinateField(box, kind == 4 ? 1.0 : 0.0);
    grid->addWidget(label, axis, 0);
    grid->addWidget(field, axis, 1);
    p.transformLabels[k][size_t(axis)] = label;
    p.transformFields[k][size_t(axis)] = field;
    const int edited = int(k);
    // Runs for typed values, arrow steps and changes during a drag. It also runs for setValue from
    // code, so code that only displays a value has to block the field's signals first.
    connect(field, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, field, edited, axis](double v) { applyTransformField(field, edited, axis, float(v)); });
    // A drag is bracketed by these two signals: one snapshot at its start, one commit at its end.
    // The value changes in between find the field spinning and leave both steps out.
    connect(&field->emitter, &ToviraSpinBoxEmitter::startSpinning, this, [this] { snapshotTransformPanelEdit(); });
    connect(&field->emitter, &ToviraSpinBoxEmitter::stopSpinning, this,
            [this, field] { finishTransformEdit(field, false); });
  }
  QLabel* none = createNoSelectionLabel();
  none->setParent(box);
  // A child hidden explicitly stays hidden when its pop-up is shown. The label shares cell (1, 1)
  // with the Y field, so only one of them may be visible at a time; updateGizmoPanel swaps them.
  none->hide();
  grid->addWidget(none, 1, 1);
  p.transformNoSelection[k] = none;
  popup->setFixedSize(220, 163);
  // The four transform pop-ups share one remembered position, so the next one opened appears where
  // the last one was left.
  connect(popup, &ToviraToolDialog::toviraToolDialogHidden, this, [this, popup] { toolPanelPosition = popup->pos(); });
}

// The label is created without a parent; the caller has to give it one, which then owns it.
QLabel* ToviraQMainWindow::createNoSelectionLabel() {
  auto* label = new QLabel(tr("No objects selected"));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return label;
}

// The panel starts collapsed to the row of placement buttons, with the axis rows hidden. The
// movement button unfolds them, and its checked state is what updateGizmoPanel later reads to
// decide whether the rows may be shown.
void ToviraQMainWindow::createPivotPanel() {
  SidePanelWidgets& p = *m_sidePanels;
  pivotPanel = newToolPopup(this);
  QGroupBox* box = newToolBox(tr("Translate pivot: World"), pivotPanel);
  p.pivotBox = box;
  QGridLayout* outer = framePopup(pivotPanel, box);
  outer->setVerticalSpacing(8);
  outer->setHorizontalSpacing(2);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* grid = static_cast<QGridLayout*>(box->layout());
  grid->setSpacing(5);

  auto* placement = new QHBoxLayout;
  placement->setSpacing(0);
  // The order matters: the index of an entry is the `b` that the click handlers below test, with 0
  // for the bottom, 1 for the centre and 2 for the reset. QT_TR_NOOP only marks the text for
  // translation; tr() looks it up when the tip is set.
  const struct {
    const char* icon;
    const char* tip;
  } placements[] = {{":res/icons/bottom_pivot_icon.svg", QT_TR_NOOP("Move pivot to bottom center of bounding box")},
                    {":res/icons/center_pivot_icon.svg", QT_TR_NOOP("Move pivot to center of bounding box")},
                    {":res/icons/reset_icon.svg", QT_TR_NOOP("Reset pivot to initial position")}};
  for (size_t i = 0; i < 3; ++i) {
    QPushButton* button = newSmallButton(placements[i].icon, box);
    button->setToolTip(tr(placements[i].tip));
    placement->addWidget(button, 1);
    p.pivotPlacementButtons[i] = button;
  }
  placement->addStretch(4);
  p.pivotMovementButton = new ToviraAdvSettingButton(tr("Pivot movement"), box);
  p.pivotMovementButton->setFixedSize(24, 24);
  p.pivotMovementButton->setIconSize(QSize(16, 16));
  p.pivotMovementButton->setDefault(false);
  p.pivotMovementButton->setAutoDefault(false);
  placement->addWidget(p.pivotMovementButton, 1);
  // Spans all five columns of the axis rows below: the label, the field and the three bounding box
  // buttons.
  grid->addLayout(placement, 0, 0, 1, 5);
  p.pivotNoSelection = createNoSelectionLabel();
  p.pivotNoSelection->setParent(box);
  p.pivotNoSelection->hide();
  grid->addWidget(p.pivotNoSelection, 0, 0);

  const char* const valueIcons[3] = {":res/icons/value_min_icon.svg", ":res/icons/value_center_icon.svg",
                                     ":res/icons/value_max_icon.svg"};
  const char* const valueNames[3] = {QT_TR_NOOP("Minimum"), QT_TR_NOOP("Center"), QT_TR_NOOP("Maximum")};
  for (int axis = 0; axis < 3; ++axis) {
    auto* label = new QLabel(QString::fromLatin1(kAxisNames[axis]) + QStringLiteral(":"), box);
    Field* field = newCoordinateField(box, 0.0);
    // Right-clicks reach the window before the field's own reset.
    field->installEventFilter(this);
    // A press on the digits goes to the inner line edit and not to the spin box, so both need the
    // filter. toolButtonEventFilter accepts either one as the field.
    if (auto* edit = field->findChild<QLineEdit*>()) edit->installEventFilter(this);
    label->hide();
    field->hide();
    grid->addWidget(label, axis + 1, 0);
    grid->addWidget(field, axis + 1, 1);
    p.pivotLabels[size_t(axis)] = label;
    p.pivotFields[size_t(axis)] = field;
    connect(field, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, field, axis](double v) { applyPivotField(field, axis, float(v)); });
    connect(&field->emitter, &ToviraSpinBoxEmitter::startSpinning, this, [this] { snapshotTransformPanelEdit(); });
    connect(&field->emitter, &ToviraSpinBoxEmitter::stopSpinning, this,
            [this, field] { finishTransformEdit(field, true); });
    for (int v = 0; v < 3; ++v) {
      QPushButton* button = newSmallButton(valueIcons[v], box);
      button->setToolTip(tr(valueNames[v]) + tr(" bounding box value on ") + QString::fromLatin1(kAxisNames[axis]) +
                         tr(" axis"));
      button->hide();
      grid->addWidget(button, axis + 1, 2 + v);
      p.pivotAxisButtons[size_t(axis)][size_t(v)] = button;
      // Fractions of the bounds along this axis; -1 keeps the other axes.
      const float fraction = v * 0.5f;
      connect(button, &QPushButton::clicked, this, [this, axis, fraction] {
        if (!m_app) return;
        // The Maximum button of Y has v = 2 and so a fraction of 1.0; it sends {-1, 1, -1}.
        // Minimum sends 0 and Center 0.5 in the same place.
        float values[3] = {-1.0f, -1.0f, -1.0f};
        values[axis] = fraction;
        m_app->moveSelectedPivots(values, false, false);
      });
    }
  }

  // Bottom centre, centre and the object's origin.
  for (int b = 0; b < 3; ++b) {
    connect(p.pivotPlacementButtons[size_t(b)], &QPushButton::clicked, this, [this, b] {
      if (!m_app) return;
      // Fractions of the bounding box, so the centre button sends them unchanged. The bottom
      // button lowers only the up axis to 0: {0.5, 0.5, 0} when Z is up, otherwise {0.5, 0, 0.5}.
      // Without a core or an active camera Y counts as up.
      float values[3] = {0.5f, 0.5f, 0.5f};
      if (b == 0) {
        const zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
        const bool zUp = camera && camera->upAxis == 1;
        values[zUp ? 2 : 1] = 0.0f;
      } else if (b == 2) {
        std::fill(values, values + 3, 0.0f);
      }
      // For the reset the second argument is true and the three zeros are no longer fractions of
      // the bounds: they put each coordinate on the object's origin, as a right-click on a pivot
      // field does for one axis.
      m_app->moveSelectedPivots(values, b == 2, false);
      emit pivotAdjustedToBB();
    });
  }
  connect(p.pivotMovementButton, &QPushButton::clicked, this, [this](bool checked) {
    SidePanelWidgets& w = *m_sidePanels;
    // The height is fixed, so it has to change together with the rows' visibility. 80 matches the
    // collapsed height set at the end of this method.
    pivotPanel->setFixedHeight(checked ? 185 : 80);
    for (size_t axis = 0; axis < 3; ++axis) {
      w.pivotLabels[axis]->setVisible(checked);
      w.pivotFields[axis]->setVisible(checked);
      for (QPushButton* button : w.pivotAxisButtons[axis]) button->setVisible(checked);
    }
    emit pivotAdjustedToBB();
  });
  pivotPanel->setFixedWidth(220);
  pivotPanel->setFixedHeight(80);
  connect(pivotPanel, &ToviraToolDialog::toviraToolDialogHidden, this,
          [this] { toolPanelPosition = pivotPanel->pos(); });
}

// The boxes and steps get their starting values before their signals are connected. Building the
// panel therefore writes nothing to the properties, although all three kinds start checked;
// setSnappingActive does that when Snap is switched on.
void ToviraQMainWindow::createSnapPanel() {
  SidePanelWidgets& p = *m_sidePanels;
  snapPanel = newToolPopup(this);
  QGroupBox* steps = newToolBox(tr("Transformation snap"), snapPanel);
  QGridLayout* outer = framePopup(snapPanel, steps);
  QGroupBox* objects = newToolBox(tr("Object snap"), snapPanel);
  outer->addWidget(objects, 1, 0);
  auto* grid = static_cast<QGridLayout*>(steps->layout());
  const struct {
    const char* text;
    double value;
    bool degrees;
  } kinds[] = {{QT_TR_NOOP("Translate"), 10.0, false}, {QT_TR_NOOP("Rotate"), 15.0, true},
               {QT_TR_NOOP("Scale"), 0.1, false}};
  for (int k = 0; k < 3; ++k) {
    auto* check = new QCheckBox(tr(kinds[k].text), steps);
    check->setChecked(true);
    auto* step = new Field(steps);
    step->setRange(0.0, 9999.9);
    step->setSingleStep(0.1);
    if (kinds[k].degrees) step->setSuffix(QStringLiteral(" \u00b0"));
    step->setValue(kinds[k].value);
    step->resetValue = kinds[k].value;
    grid->addWidget(check, k, 0);
    grid->addWidget(step, k, 1);
    p.snapChecks[size_t(k)] = check;
    p.snapSteps[size_t(k)] = step;
    // Only a click shows or hides the step; a state set by code leaves it.
    connect(check, &QCheckBox::clicked, step, &QWidget::setVisible);
    connect(step, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, k](double v) {
      // Indexed by the kind, in the same order as the rows: translation, rotation, scale.
      static constexpr void (AppProps::*setters[3])(float) = {
          &AppProps::setSnapTranslationValue, &AppProps::setSnapRotationValue, &AppProps::setSnapScaleValue};
      (m_appProps->*setters[k])(float(v));
      // An unchecked kind keeps the 0.1 step that switchSnapKind gave its fields; a checked one
      // follows the new value at once.
      if (m_sidePanels->snapChecks[size_t(k)]->isChecked()) setSnapFieldSteps(k, v);
    });
  }
  // Connected to toggled, so a state set by code reaches the properties as well as a click.
  connect(p.snapChecks[0], &QCheckBox::toggled, this, &ToviraQMainWindow::setSnapTranslation);
  connect(p.snapChecks[1], &QCheckBox::toggled, this, &ToviraQMainWindow::setSnapRotation);
  connect(p.snapChecks[2], &QCheckBox::toggled, this, &ToviraQMainWindow::setSnapScale);
  p.snapVertex = new QCheckBox(tr("Vertex"), objects);
  static_cast<QGridLayout*>(objects->layout())->addWidget(p.snapVertex, 0, 0);
  connect(p.snapVertex, &QCheckBox::toggled, m_appProps, &AppProps::setSnapVertexEnabled);
  snapPanel->resize(220, outer->sizeHint().height());
}

// --- Showing the selection ---

void ToviraQMainWindow::updateGizmoPanel(int count, const ZUtils::Vector& translation,
                                         const ZUtils::Vector& rotation, const ZUtils::Vector& scale,
                                         const ZUtils::Vector& pivot, bool local) {
  MainWindowBase::updateGizmoPanel(count, translation, rotation, scale, pivot, local);
  SidePanelWidgets& p = *m_sidePanels;
  std::vector<Field*> fields;
  for (const auto& kind : p.transformFields) fields.insert(fields.end(), kind.begin(), kind.end());
  fields.insert(fields.end(), p.pivotFields.begin(), p.pivotFields.end());
  // Covers all twelve fields until the method returns. Without it each setValue below would arrive
  // in applyTransformField or applyPivotField as a user's edit and be committed.
  std::vector<std::unique_ptr<QSignalBlocker>> quiet;
  for (Field* f : fields) quiet.push_back(std::make_unique<QSignalBlocker>(f));

  // The button keeps its checked state while it is hidden. Rows that were unfolded before the
  // selection was cleared come back with the next selection, and collapsed rows stay hidden.
  const bool expanded = p.pivotMovementButton->isChecked();
  auto showAxisRows = [&p](bool shown) {
    for (size_t axis = 0; axis < 3; ++axis) {
      p.pivotLabels[axis]->setVisible(shown);
      p.pivotFields[axis]->setVisible(shown);
      for (QPushButton* button : p.pivotAxisButtons[axis]) button->setVisible(shown);
    }
  };
  if (count <= 0) {
    for (size_t k = 0; k < 3; ++k) {
      for (size_t axis = 0; axis < 3; ++axis) {
        p.transformLabels[k][axis]->hide();
        p.transformFields[k][axis]->hide();
      }
      p.transformNoSelection[k]->show();
    }
    for (QPushButton* button : p.pivotPlacementButtons) button->hide();
    p.pivotMovementButton->hide();
    if (expanded) showAxisRows(false);
    p.pivotNoSelection->show();
  } else {
    const ZUtils::Vector* values[3] = {&translation, &rotation, &scale};
    for (size_t k = 0; k < 3; ++k) {
      p.transformNoSelection[k]->hide();
      for (size_t axis = 0; axis < 3; ++axis) {
        // The field rounds to three decimals, so 1.23456 shows as 1.235. With the signals blocked,
        // the rounded number is not written back to the object.
        p.transformFields[k][axis]->setValue(double((*values[k])[int(axis)]));
        p.transformFields[k][axis]->show();
        p.transformLabels[k][axis]->show();
      }
    }
    p.pivotNoSelection->hide();
    for (QPushButton* button : p.pivotPlacementButtons) button->show();
    p.pivotMovementButton->show();
    for (size_t axis = 0; axis < 3; ++axis) p.pivotFields[axis]->setValue(double(pivot[int(axis)]));
    if (expanded) showAxisRows(true);
    // Both frames are 1 px wide, so the fields keep their size when the highlight for several
    // selected objects comes or goes.
    const QString frame = count == 1 ? QStringLiteral("border: 1px solid transparent")
                                     : QStringLiteral("border: 1px solid ") +
                                           toviraPalette().color(QPalette::Highlight).name();
    for (Field* f : fields) f->setStyleSheet(frame);
  }

  QString suffix = local ? tr("Local") : tr("World");
  if (count > 1) suffix += tr(" offset");
  // Going from one object to two adds " offset" and rebuilds the titles; going from two to three
  // changes nothing in them and is skipped.
  if (local != m_titlesLocal || (count > 1) != (m_titlesCount > 1)) {
    const QString titles[3] = {tr("Translate: "), tr("Rotate: "), tr("Scale: ")};
    for (size_t k = 0; k < 3; ++k) p.transformBoxes[k]->setTitle(titles[k] + suffix);
    p.pivotBox->setTitle(tr("Translate pivot: ") + suffix);
  }
  m_titlesLocal = local;
  m_titlesCount = count;
}

// Moves an already open pop-up over to the new tool; with none open it does nothing, so choosing a
// tool by its button or key does not open one. The old panel is hidden before the new one is
// moved, because hiding is what records the position read here.
void ToviraQMainWindow::showToolPanel(int tool) {
  const std::array<ToviraToolDialog*, 4> panels = {translatePanel, rotatePanel, scalePanel, pivotPanel};
  if (tool < 2 || tool > 5) return;
  auto open = std::find_if(panels.begin(), panels.end(), [](ToviraToolDialog* d) { return d->isVisible(); });
  if (open == panels.end()) return;
  (*open)->hide();
  ToviraToolDialog* next = panels[size_t(tool - 2)];
  next->show();
  next->move(toolPanelPosition);
}

// --- Editing ---

void ToviraQMainWindow::applyTransformField(QDoubleSpinBox* box, int kind, int axis, float value) {
  // One edit is a snapshot, a live change and a commit. A typed 5 runs all three in this call. A
  // drag with forty changes runs only the live change forty times, between the snapshot and the
  // commit of the spinning signals.
  if (!m_app || kind < 0 || kind > 2 || axis < 0 || axis > 2) return;
  auto* field = static_cast<Field*>(box);
  const bool held = field->spinning();
  if (!held) snapshotTransformPanelEdit();
  // A scale of zero would flatten the object and cannot be undone by scaling again. 0.001 is the
  // smallest positive number the field can show with its three decimals.
  if (kind == 2 && value == 0.0f) {
    value = 0.001f;
    // Quietly: the corrected value must not start a second edit.
    const QSignalBlocker quiet(field);
    field->setValue(0.001);
  }
  // The shared live edit: with the field counted as held it records nothing.
  onTransformPanelValueChanged(kind, axis, double(value), true);
  if (!held) finishTransformEdit(field, false);
}

// Works like applyTransformField, with kind 3 standing for the pivot. Zero is an ordinary
// coordinate here and is passed on unchanged.
void ToviraQMainWindow::applyPivotField(QDoubleSpinBox* box, int axis, float value) {
  if (!m_app || axis < 0 || axis > 2) return;
  auto* field = static_cast<Field*>(box);
  const bool held = field->spinning();
  if (!held) snapshotTransformPanelEdit();
  onTransformPanelValueChanged(3, axis, double(value), true);
  if (!held) finishTransformEdit(field, true);
}

// Closes an edit, whether it came from a single change or from the end of a drag. The commit has
// to come before the refresh, so that the panel is asked to show the finished result.
void ToviraQMainWindow::finishTransformEdit(QDoubleSpinBox* box, bool pivot) {
  if (!m_app) return;
  commitTransformPanelEdit(pivot);
  // In local space a field goes back to its neutral value once the edit is committed: after typing
  // 5 a translation returns to 0, after typing 2 a scale returns to 1. The blocker keeps this
  // reset from being applied as another edit.
  if (!pivot && m_appProps->useLocalSpace() && box) {
    auto* field = static_cast<Field*>(box);
    const QSignalBlocker quiet(field);
    field->setValue(field->resetValue);
  }
  m_app->refreshGizmoPanel();
}

// --- Snapping ---

void ToviraQMainWindow::setSnapFieldSteps(int kind, double step) {
  SidePanelWidgets& p = *m_sidePanels;
  for (Field* f : p.transformFields[size_t(kind)]) f->setSingleStep(step);
  // Pivot coordinates are lengths like translations, so they share the translation step and have
  // no snap kind of their own.
  if (kind == 0)
    for (Field* f : p.pivotFields) f->setSingleStep(step);
}

namespace {

// The kind's switch and value property, and its fields' step: the snap
// step while on, 0.1 while off.
void switchSnapKind(ToviraQMainWindow& w, AppProps& props, int kind, bool on) {
  static constexpr void (AppProps::*enable[3])(bool) = {
      &AppProps::setSnapTranslationEnabled, &AppProps::setSnapRotationEnabled, &AppProps::setSnapScaleEnabled};
  static constexpr void (AppProps::*value[3])(float) = {
      &AppProps::setSnapTranslationValue, &AppProps::setSnapRotationValue, &AppProps::setSnapScaleValue};
  // The step box is only read, never changed. With 10 in the Translate box, switching on gives the
  // fields and the value property 10; switching off gives both 0.1, and the box still holds 10 for
  // the next time.
  const double step = on ? w.sidePanels().snapSteps[size_t(kind)]->value() : kUnsnappedStep;
  (props.*enable[kind])(on);
  w.setSnapFieldSteps(kind, step);
  (props.*value[kind])(float(step));
}

}  // namespace

void ToviraQMainWindow::setSnapTranslation(bool on) { switchSnapKind(*this, *m_appProps, 0, on); }
void ToviraQMainWindow::setSnapRotation(bool on) { switchSnapKind(*this, *m_appProps, 1, on); }
void ToviraQMainWindow::setSnapScale(bool on) { switchSnapKind(*this, *m_appProps, 2, on); }

// Applies the panel's choices when Snap goes on and switches every kind off when it goes off. With
// only Rotate checked at 15, switching on leaves steps of 0.1, 15 and 0.1 for translation,
// rotation and scale.
void ToviraQMainWindow::setSnappingActive(bool on) {
  SidePanelWidgets& p = *m_sidePanels;
  if (on) {
    setSnapTranslation(p.snapChecks[0]->isChecked());
    setSnapRotation(p.snapChecks[1]->isChecked());
    setSnapScale(p.snapChecks[2]->isChecked());
    m_appProps->setSnapVertexEnabled(p.snapVertex->isChecked());
    return;
  }
  if (snapPanel->isVisible()) snapPanel->hide();
  // The boxes keep their states for the next time the tool is on.
  setSnapTranslation(false);
  setSnapRotation(false);
  setSnapScale(false);
  m_appProps->setSnapVertexEnabled(false);
}

void ToviraQMainWindow::toggleSnap() {
  if (!m_snapAction) return;
  // setChecked does not emit triggered, the signal that leads to setSnappingActive, so the next
  // line has to call it directly.
  m_snapAction->setChecked(!m_snapAction->isChecked());
  setSnappingActive(m_snapAction->isChecked());
}

// --- Scene units ---

void ToviraQMainWindow::onRenderMetersScaleChanged(double value) {
  QString suffix;
  for (const auto& [scale, text] : unitSuffixes()) {
    // The listed scales lie at least 0.009 apart, so the tolerance cannot match two of them. A
    // scale outside the table, such as 0.5, leaves the suffix empty, and the boxes then show plain
    // numbers.
    if (std::fabs(scale - value) < 0.000001) {
      suffix = text;
      break;
    }
  }
  SidePanelWidgets& p = *m_sidePanels;
  // Only translation and pivot coordinates are lengths. The rotation and scale fields, and their
  // snap steps, take no scene unit.
  for (size_t axis = 0; axis < 3; ++axis) {
    p.transformFields[0][axis]->setSuffix(suffix);
    p.pivotFields[axis]->setSuffix(suffix);
  }
  p.snapSteps[0]->setSuffix(suffix);
  // 1 cm and 10 cm in scene units. A damaged scale (zero, negative, not a
  // number) would make them infinite or negative: they stay as they are.
  const bool usable = value > 0.0 && std::isfinite(value);
  auto lengthOf = [value](float metres, float* out) {
    // At 0.01 metres per unit, 1 cm becomes 1; at 0.001 it becomes 10. A usable scale can still be
    // so extreme that the quotient is not finite or rounds to zero as a float, and then the box is
    // left alone.
    const float d = float(double(metres) / value);
    if (!std::isfinite(d) || d <= 0.0f) return false;
    *out = d;
    return true;
  };
  float d = 0.0f;
  if (Field* box = p.lightDistanceSpin; box && usable && lengthOf(0.01f, &d)) {
    // The minimum goes first, because setValue clamps to the current range. Changing from
    // centimetres to metres lowers the distance from 1 to 0.01, which the old minimum of 1 would
    // refuse.
    box->setMinimum(d);
    box->setValue(d);
    box->resetValue = d;
    box->setSingleStep(d);
  }
  if (p.lightDistanceSpin) p.lightDistanceSpin->setSuffix(suffix);
  if (Field* box = p.lightSnapDistanceSpin; box && usable && lengthOf(0.1f, &d)) {
    // A tenth of the default, so 1 cm: in a centimetre scene the box starts at 10 and goes down to
    // 1.
    box->setMinimum(double(d * 0.1f));
    box->setValue(d);
    box->resetValue = d;
    box->setSingleStep(d);
  }
  // Set even when the scale is not usable, so the label agrees with the other length boxes though
  // the numbers are kept.
  if (p.lightSnapDistanceSpin) p.lightSnapDistanceSpin->setSuffix(suffix);
  for (QDoubleSpinBox* box : p.cameraLengthBoxes)
    if (box) box->setSuffix(suffix);
}
