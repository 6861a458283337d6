/*
 * Keeps width, height, aspect and display ratio consistent and sends each resulting size to the
 * application through apply. Each handler blocks the signals of the controls it writes, so one
 * edit does not set off the other handlers; onAspectChange is the exception and works through the
 * width box. Preset entry 0 is selected whenever a size comes from the boxes instead of a preset.
 * The render size itself is written from outside and is used for the ratio and the label.
 */
#include "app/shell/tovira_resolution_widget.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"

ToviraResolutionWidget::ToviraResolutionWidget(QComboBox* presets, ToviraApp* app, MainWindowServices* mainWindow,
                                               QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_presets(presets),
      m_width(new ToviraIntSpinBox),
      m_height(new ToviraIntSpinBox),
      m_aspect(new ToviraDoubleSpinBox),
      m_zoom(new ToviraDoubleSpinBox),
      m_lock(new QToolButton),
      m_fill(new QToolButton),
      m_mainWindow(mainWindow) {
  // The range also clamps values set by code, and keeps the height from being zero where it is a
  // divisor.
  for (ToviraIntSpinBox* box : {m_width, m_height}) {
    box->setRange(128, 16384);
    box->setSingleStep(4);
  }
  // The lower bound is the narrowest shape the boxes allow, 128 / 16384 = 0.0078125.
  m_aspect->setRange(0.0078125, 99.999);
  m_aspect->setSingleStep(0.001);
  m_aspect->setDecimals(3);
  m_aspect->setSuffix(QStringLiteral(":1"));
  m_aspect->setToolTip(tr("Aspect ratio"));
  m_zoom->setRange(0.01, 20.0);
  m_zoom->setSingleStep(0.001);
  m_zoom->setDecimals(3);
  m_zoom->setSuffix(QStringLiteral(":1"));
  m_zoom->setToolTip(tr("Display to render ratio"));

  // Both switches start checked, before anything is connected, so no slot runs. The disabled
  // aspect box matches the closed lock.
  const auto makeButton = [](QToolButton* button, const char* icon, const QString& text) {
    auto* action = new QAction(QIcon(QString::fromLatin1(icon)), text, button);
    action->setCheckable(true);
    action->setChecked(true);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setMinimumSize(24, 24);
    button->setMaximumSize(24, 24);
  };
  makeButton(m_lock, ":/res/icons/lock.svg", tr("Lock aspect"));
  makeButton(m_fill, ":/res/icons/fill.svg", tr("Fill"));
  m_aspect->setDisabled(true);

  const QSize preset = m_presets->currentData(Qt::UserRole).toSize();
  if (preset.width() > 0 && preset.height() > 0) {
    m_width->setValue(preset.width());
    m_height->setValue(preset.height());
  }
  // Read back from the boxes, not from the preset, so that the ratio fits the clamped sizes.
  m_aspect->setValue(double(m_width->value()) / m_height->value());

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(2, 0, 0, 0);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(8);
  grid->addWidget(m_width, 0, 0);
  grid->addWidget(m_height, 0, 1);
  grid->addWidget(m_lock, 0, 2);
  grid->addWidget(m_aspect, 0, 3);
  grid->addWidget(new QLabel(tr("Display:Render ratio")), 1, 0, 1, 2);
  grid->addWidget(m_fill, 1, 2);
  grid->addWidget(m_zoom, 1, 3);

  // Connected after the starting values are in, so that construction requests no resolution
  // change.
  connect(m_presets, qOverload<int>(&QComboBox::currentIndexChanged), this, &ToviraResolutionWidget::onPresetChoice);
  connect(m_width, qOverload<int>(&QSpinBox::valueChanged), this, &ToviraResolutionWidget::onValueChange);
  connect(m_height, qOverload<int>(&QSpinBox::valueChanged), this, &ToviraResolutionWidget::onValueChange);
  connect(m_aspect, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ToviraResolutionWidget::onAspectChange);
  connect(m_zoom, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ToviraResolutionWidget::onZoomChange);
  // triggered fires on activation but not on setChecked. A checked lock disables the aspect box,
  // because the ratio is then an input to the sizes and not a result.
  connect(lockAction(), &QAction::triggered, m_aspect, &QWidget::setDisabled);
  connect(fillAction(), &QAction::triggered, this, [this](bool checked) {
    m_zoom->setEnabled(checked);
    if (m_mainWindow && m_renderSize.isValid())
      m_mainWindow->updateResolutionLabel(m_renderSize.width(), m_renderSize.height());
  });
}

QAction* ToviraResolutionWidget::lockAction() const { return m_lock->defaultAction(); }
QAction* ToviraResolutionWidget::fillAction() const { return m_fill->defaultAction(); }
bool ToviraResolutionWidget::fill() const { return fillAction()->isChecked(); }

void ToviraResolutionWidget::apply(int width, int height) {
  if (m_app) m_app->onResolutionChange(width, height, false, 0, nullptr, false);
}

// The ratio is viewport height over render height: 540 over 1080 shows 0.5. The zoom box is
// blocked because onZoomChange would otherwise turn this report into a new render size. Without a
// render height the box keeps its value.
void ToviraResolutionWidget::updateViewportSize(QSize size) {
  m_viewportSize = size;
  {
    const QSignalBlocker block(m_zoom);
    if (m_renderSize.height() > 0) m_zoom->setValue(double(size.height()) / m_renderSize.height());
  }
  m_zoom->setToolTip(tr("<p style='white-space:pre'>Display to render ratio.\nViewport resolution is <b>") +
                     QStringLiteral("%1 x %2</b>.</p>").arg(size.width()).arg(size.height()));
}

void ToviraResolutionWidget::setFill(bool on) {
  fillAction()->setChecked(on);
  // setChecked does not emit triggered, so it is emitted by hand to run the connected lambda,
  // which also refreshes the resolution label.
  emit fillAction()->triggered(on);
  m_zoom->setEnabled(on);
}

void ToviraResolutionWidget::onPresetChoice(int) {
  const QSize preset = m_presets->currentData(Qt::UserRole).toSize();
  // An entry without a size in its user data leaves the boxes as they are and requests nothing.
  if (preset.width() <= 0 || preset.height() <= 0) return;
  {
    // Unblocked, the boxes would call onValueChange, which resets the preset to entry 0 and
    // applies half-set sizes.
    const QSignalBlocker blockWidth(m_width), blockHeight(m_height), blockAspect(m_aspect);
    m_width->setValue(preset.width());
    m_height->setValue(preset.height());
    m_aspect->setValue(double(m_width->value()) / m_height->value());
  }
  updateViewportSize(m_viewportSize);
  apply(m_width->value(), m_height->value());
}

// With the lock closed, the edited box drives the other one through the ratio, cut to a whole
// number: at 2:1, width 2048 gives height 1024, while width 200 asks for 100 and is clamped to
// 128. With the lock open, the ratio follows the boxes. sender() tells the boxes apart, so under
// the lock this must be reached through their signals.
void ToviraResolutionWidget::onValueChange(int value) {
  {
    const QSignalBlocker block(m_presets);
    m_presets->setCurrentIndex(0);
  }
  if (lockAction()->isChecked()) {
    if (sender() == m_width) {
      const QSignalBlocker block(m_height);
      m_height->setValue(int(value / m_aspect->value()));
    } else if (sender() == m_height) {
      const QSignalBlocker block(m_width);
      m_width->setValue(int(m_aspect->value() * value));
    }
  } else {
    const QSignalBlocker block(m_aspect);
    m_aspect->setValue(double(m_width->value()) / m_height->value());
  }
  updateViewportSize(m_viewportSize);
  apply(m_width->value(), m_height->value());
}

// Height 1000 at 1.5 sets width 1500. The width box's signal then runs onValueChange, which does
// the rest; if the width comes out unchanged, nothing follows.
void ToviraResolutionWidget::onAspectChange(double a) { m_width->setValue(int(m_height->value() * a)); }

// The width comes from the viewport and the height from the aspect: a 960 wide viewport at 0.5 and
// 2:1 gives 1920 x 960. The zoom range starts at 0.01, so the division is never by zero. An
// unchanged size is not applied again.
void ToviraResolutionWidget::onZoomChange(double z) {
  const int w = int(m_viewportSize.width() / z);
  const int h = int(w / m_aspect->value());
  if (w == m_width->value() && h == m_height->value()) return;
  {
    const QSignalBlocker blockPresets(m_presets), blockWidth(m_width), blockHeight(m_height);
    m_presets->setCurrentIndex(0);
    m_width->setValue(w);
    m_height->setValue(h);
  }
  apply(w, h);
}
