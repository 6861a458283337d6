// The Grid Overlay pop-up: which composition guide the viewport draws over
// the image, its flips, colour and line width. The choices go straight into
// the application's grid overlay record, which the tick hands to the core;
// none of them is an undo step.
#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>

#include "app/shell/tovira_app.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Builds the pop-up that edits the application's grid overlay record and opens it from a tool bar
// button. Each control writes its own field through gridOverlaySettings(), which yields null
// without an application, so the handlers then drop the change. createGridOverlayPanel has to run
// before the event filter handles a right click, because the filter uses the panel directly. That
// right click also switches the overlay on, and switching the overlay off closes the panel. The
// constant is a position in the combo box and must follow the order of the guides table.
constexpr int kGoldenSpiral = 2;

}  // namespace

// Points into the application's own record, so a write through it takes effect without a further
// store. Callers must test for null.
GridOverlaySettings* ToviraQMainWindow::gridOverlaySettings() const {
  return m_app ? &m_app->gridOverlaySettings : nullptr;
}

// Switching on never opens the pop-up; only switching off touches it. The panel pointer is tested
// because the overlay can be switched before the panel is built.
void ToviraQMainWindow::setGridOverlayEnabled(bool on) {
  if (GridOverlaySettings* s = gridOverlaySettings()) s->enabled = on;
  if (!on && gridOverlayPanel && gridOverlayPanel->isVisible()) gridOverlayPanel->hide();
}

void ToviraQMainWindow::createGridOverlayPanel() {
  gridOverlayPanel = new ToviraToolDialog(true, true, this);
  auto* outer = new QGridLayout(gridOverlayPanel);
  auto* box = new QGroupBox(tr("Grid Overlay"));
  box->setObjectName(QStringLiteral("toolBox"));
  box->setFixedSize(220, 120);
  outer->addWidget(box, 0, 0);
  auto* close = new ToviraCloseButton;
  // Shares cell 0,0 with the box and is added after it, so the button lies over the box's top
  // right corner.
  outer->addWidget(close, 0, 0, Qt::AlignTop | Qt::AlignRight);
  connect(close, &QPushButton::clicked, gridOverlayPanel, &QWidget::hide);

  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 35, 10, 10);
  grid->setHorizontalSpacing(2);

  gridOverlayCombo = new ToviraComboBox;
  gridOverlayCombo->setToolTip(tr("Specifies the grid overlay type to be displayed in the viewport"));
  gridOverlayCombo->setMinimumWidth(100);
  // The position in this table is what the record stores as the type. Golden Spiral must stay at
  // position 2 to match kGoldenSpiral.
  const std::pair<const char*, const char*> guides[] = {
      {"grid_overlay_rule_of_thirds.svg", QT_TR_NOOP("Rule Of Thirds")},
      {"grid_overlay_central_cross.svg", QT_TR_NOOP("Central Cross")},
      {"grid_overlays.svg", QT_TR_NOOP("Golden Spiral")},
      {"grid_overlay_golden_ratio.svg", QT_TR_NOOP("Golden Ratio")},
      {"grid_overlay_diagonals.svg", QT_TR_NOOP("Diagonals")}};
  for (const auto& [icon, text] : guides) gridOverlayCombo->addItem(resourceIcon(icon), tr(text));
  grid->addWidget(gridOverlayCombo, 0, 0, 1, 4);

  // Holds the addresses of the member pointers, so the loop can fill them in. The combo box spans
  // columns 0 to 3, which puts vertical in column 4 and horizontal in 5.
  const std::pair<QPushButton**, const char*> flips[] = {{&flipVerticalButton, "flip_vertical_icon.svg"},
                                                         {&flipHorizontalButton, "flip_horizontal_icon.svg"}};
  int column = 4;
  for (const auto& [member, icon] : flips) {
    auto* button = new QPushButton;
    button->setIcon(resourceIcon(icon));
    button->setProperty("tighter", true);
    button->setFixedSize(20, 20);
    // Filling the combo box made item 0 current, and that is not the spiral, so both buttons start
    // disabled.
    button->setEnabled(false);
    button->setToolTip(tr("Not applicable to selected overlay grid"));
    grid->addWidget(button, 0, column++);
    *member = button;
  }

  grid->addWidget(new QLabel(tr("Color")), 1, 0, 1, 3);
  gridOverlayColorButton = new ToviraColorButton;
  gridOverlayColorButton->setToolTip(tr("Sets the line color of the grid overlay"));
  gridOverlayColorButton->setDefault(false);
  // A dialog may otherwise make this its default button, and Enter pressed in another field would
  // click it.
  gridOverlayColorButton->setAutoDefault(false);
  grid->addWidget(gridOverlayColorButton, 1, 3, 1, 3, Qt::AlignRight);

  grid->addWidget(new QLabel(tr("Line Width")), 2, 0, 1, 3);
  auto* width = new ToviraIntSpinBox;
  gridLineWidthBox = width;
  width->setToolTip(tr("Sets the line width in px of the grid overlay"));
  width->setRange(1, 15);
  // Both ends of the range are odd, so steps of 2 from an odd width stay odd: 3, 5, 7 up to 15.
  width->setSingleStep(2);
  width->setSuffix(tr(" px"));
  width->resetValue = 3;
  grid->addWidget(width, 2, 3, 1, 3);

  connect(gridOverlayCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (GridOverlaySettings* s = gridOverlaySettings()) s->type = index;
    // Choosing another guide only disables the buttons. The flip flags stay in the record and
    // apply again when the spiral comes back.
    const bool flippable = index == kGoldenSpiral;
    for (QPushButton* b : {flipHorizontalButton, flipVerticalButton}) b->setEnabled(flippable);
    flipHorizontalButton->setToolTip(flippable ? tr("Flip overlay grid horizontally")
                                               : tr("Not applicable to selected overlay grid"));
    flipVerticalButton->setToolTip(flippable ? tr("Flip overlay grid vertically")
                                             : tr("Not applicable to selected overlay grid"));
  });
  connect(flipHorizontalButton, &QPushButton::clicked, this, [this] {
    // The button has no checked state, so each click inverts the stored flag and a second click
    // undoes the first.
    if (GridOverlaySettings* s = gridOverlaySettings()) s->flipHorizontal = !s->flipHorizontal;
  });
  connect(flipVerticalButton, &QPushButton::clicked, this, [this] {
    if (GridOverlaySettings* s = gridOverlaySettings()) s->flipVertical = !s->flipVertical;
  });
  connect(gridOverlayColorButton, &ToviraColorButton::colorChanged, this, [this](const QColor& c) {
    if (GridOverlaySettings* s = gridOverlaySettings()) {
      // QColor gives each channel as 0 to 1, so white is stored as 1, 1, 1. Alpha is not taken
      // over.
      s->color[0] = float(c.redF());
      s->color[1] = float(c.greenF());
      s->color[2] = float(c.blueF());
    }
  });
  // Only odd widths: an even one steps down to the odd width below, whose
  // own change stores it.
  connect(width, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (v % 2 == 0) {
      // Typing 8 calls this handler again with 7, which is stored; the outer call then returns
      // without storing 8. The smallest even value, 2, becomes 1 and stays in range.
      gridLineWidthBox->setValue(v - 1);
      return;
    }
    if (GridOverlaySettings* s = gridOverlaySettings()) s->lineWidth = v;
  });
  // Connected first, so that building the panel stores these in the record.
  width->setValue(3);
  gridOverlayColorButton->setColor(Qt::white);
  gridOverlayPanel->hide();
}

// Returns true only for a right press on the overlay's tool button, which ends the event there. A
// left press gets false and goes on to the button's normal handling.
bool ToviraQMainWindow::gridOverlayEventFilter(QObject* watched, QEvent* event) {
  if (!gridOverlayAction || !cameraToolBar || event->type() != QEvent::MouseButtonPress) return false;
  if (watched != cameraToolBar->widgetForAction(gridOverlayAction)) return false;
  if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
  if (gridOverlayPanel->isVisible()) {
    // Closes only the pop-up; the overlay itself stays on.
    gridOverlayPanel->hide();
    return true;
  }
  auto* button = static_cast<QWidget*>(watched);
  gridOverlayPanel->move(button->mapToGlobal(QPoint(0, button->height())));
  gridOverlayPanel->show();
  gridOverlayAction->setChecked(true);
  // Called explicitly because setChecked emits nothing when the action is already checked.
  setGridOverlayEnabled(true);
  return true;
}
