// The status strip of the main window: the debug-log button, the scene
// counters and the loading bar on the left, the timed messages, and on the
// right the render-state tags, speed, GPU memory and devices. Also the
// state flags' drawing of the viewport border, the reactions to the live
// link, and two small mirrors (camera collisions, the physical-sky entry).
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDockWidget>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/network/tovira_telemetry.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/log_manager.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_resolution_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_buttons.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Bits of m_statusFlags. Several can be set at once, and a caller may pass a mask of two; the if
// chain in setStatusFlag decides which state wins the tag and the border.
enum : uint32_t {
  kPaused = 0x01,
  kCameraRecording = 0x02,
  kHighQuality = 0x04,
  kViewportCapture = 0x08,
  kLiveLink = 0x10,
  kIdle = 0x20,
  kSharedSession = 0x40,
};

const QColor kRed(225, 22, 28);
const QColor kOrange(243, 113, 43);
const QColor kYellow(243, 184, 48);
const QColor kGreen(144, 191, 87);

// Sizes arrive in bytes and are divided by 2^30, so a shown "GB" is 1,073,741,824 bytes.
constexpr double kGiB = double(uint64_t(1) << 30);

QString labelColorSheet(const QColor& color) { return QStringLiteral("QLabel {color: %1;}").arg(color.name()); }

// Setting a style sheet makes Qt restyle the widget even when the text is the same.
// updateRenderStats sets the same few colours again and again, so the comparison leaves work only
// for a change of colour.
void setSheetIfChanged(QLabel* label, const QString& sheet) {
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

// The limits are exclusive: exactly 10 fps is orange, 16 is yellow and 25 is green.
QColor fpsColor(float fps) {
  if (fps < 10.0f) return kRed;
  if (fps < 16.0f) return kOrange;
  if (fps < 25.0f) return kYellow;
  return kGreen;
}

// Takes the share of the device's total memory, not of the budget. 7 GiB used of 8 is 87.5 %,
// which is orange; exactly 90 % is still orange, as the comparisons are strict.
QColor memoryColor(uint64_t used, uint64_t total) {
  // A device that reports no memory counts as unused.
  const double percent = total > 0 ? double(used) / double(total) * 100.0 : 0.0;
  if (percent > 90.0) return kRed;
  if (percent > 80.0) return kOrange;
  if (percent > 70.0) return kYellow;
  return kGreen;
}

// The figures are unsigned: a budget below the use must not wrap.
double gibAboveZero(uint64_t a, uint64_t b) {
  // Both figures turn signed before the subtraction, so a budget of 6 GiB with 7 GiB in use gives
  // -1 GiB and is then clamped to 0. An unsigned difference would come out as an enormous number.
  const int64_t difference = int64_t(a) - int64_t(b);
  return double(std::max<int64_t>(0, difference)) / kGiB;
}

// A button used as a picture: disabled, it takes no clicks and leaves the tool tip as its one
// purpose. The caller places it in a layout.
QPushButton* statusIcon(QWidget* parent, const char* icon, const QString& toolTip) {
  auto* button = new QPushButton(QIcon(QString::fromLatin1(icon)), QString(), parent);
  button->setFixedSize(20, 20);
  button->setEnabled(false);
  button->setToolTip(toolTip);
  return button;
}

// The count lives in the text of the button's default action, which onWarningOrErrorChange
// rewrites. The button is made without a parent and gets one when createStatusStrip adds it to the
// row.
QToolButton* counterButton(const char* icon, const QString& toolTip) {
  // The action has no parent: the button's default action, deleted with
  // the window.
  auto* action = new QAction(QIcon(QString::fromLatin1(icon)), QStringLiteral("0"));
  action->setToolTip(toolTip);
  auto* button = new WarningCounterButton;
  // The button takes icon, text and tool tip from the action and follows its later changes, so
  // callers never set the button's own text.
  button->setDefaultAction(action);
  action->setParent(button);
  button->setIconSize(QSize(24, 24));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setMaximumHeight(18);
  button->setStyleSheet(QStringLiteral("padding: 1px"));
  // With this policy a right click emits customContextMenuRequested, which createStatusStrip
  // connects to showCounterMenu.
  button->setContextMenuPolicy(Qt::CustomContextMenu);
  return button;
}

}  // namespace

// Builds the strip and the members that the other methods here write to. The resolution and
// denoiser labels must already exist, because they are moved in rather than made. Until this has
// run, setStatusFlag and showStatusMessage do no more than call the base class.
void ToviraQMainWindow::createStatusStrip() {
  m_statusStrip = new QWidget(this);
  m_statusStrip->setObjectName(QStringLiteral("statusStrip"));
  auto* row = new QHBoxLayout(m_statusStrip);
  row->setSpacing(2);
  row->setContentsMargins(6, 0, 2, 0);
  row->addSpacing(2);

  auto* debugLog = new QAction(QIcon(QStringLiteral(":/res/icons/debug_log.svg")), QStringLiteral("Open Debug Log"));
  m_debugLogButton = makeToolButton(debugLog, QSize(24, 24));
  m_debugLogButton->setParent(m_statusStrip);
  debugLog->setParent(m_debugLogButton);
  m_debugLogButton->setMaximumSize(18, 18);
  m_debugLogButton->setStyleSheet(QStringLiteral("padding: 1px"));
  connect(debugLog, &QAction::triggered, this, [this] { showDebugLog(); });
  row->addWidget(m_debugLogButton);

  m_warningButton = counterButton(":/res/icons/message_warning_icon.svg", tr("Click to see scene warnings"));
  m_errorButton = counterButton(":/res/icons/message_alert_icon.svg", tr("Click to see scene errors"));
  // The two counters differ in the third filter flag: the warning button turns it on together with
  // the fourth, the error button leaves the fourth alone.
  connect(m_warningButton, &QToolButton::clicked, this, [this] {
    showDebugLog();
    emit setLogFilter(false, false, true, true);
  });
  connect(m_errorButton, &QToolButton::clicked, this, [this] {
    showDebugLog();
    emit setLogFilter(false, false, false, true);
  });
  for (QToolButton* button : {m_warningButton, m_errorButton}) {
    // The button is captured by value, so each connection keeps its own one for the menu after the
    // loop variable has moved on.
    connect(button, &QWidget::customContextMenuRequested, this, [this, button] { showCounterMenu(button); });
    row->addWidget(button);
  }
  row->addWidget(new ToviraVSeparator(m_statusStrip));

  // The loading bar is the strip's own kind; the plain one made with the
  // shared widgets goes.
  auto* bar = new ToviraProgressBar(toviraPalette().color(QPalette::Active, QPalette::Dark), m_statusStrip);
  // Any copy of the old bar's pointer taken before this call dangles from here on; code must go
  // through m_progressBar, which is pointed at the new bar next.
  delete m_progressBar;
  m_progressBar = bar;
  bar->setTextVisible(true);
  // Progress is counted in thousandths, and 1000 means finished. The messageChanged handler below
  // compares against this maximum.
  bar->setRange(0, 1000);
  bar->hide();
  // The ignored vertical hint keeps the bar from making the strip taller. Its width is settled
  // further down, once the font has been measured.
  bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
  row->addWidget(bar);

  m_statusStripBar = new QStatusBar(m_statusStrip);
  // Both members name the same bar from here on, so a message sent through either one lands in the
  // strip.
  m_statusBar = m_statusStripBar;
  m_statusStripBar->setSizeGripEnabled(false);
  // The stretch of 1 gives the message bar all the width that the buttons and the loading bar
  // leave over.
  row->addWidget(m_statusStripBar, 1);
  // Qt sends an empty text when a timed message expires or is cleared. A finished bar, or one that
  // was reset and so has a value below zero, leaves together with its message; one at 400 of 1000
  // is still loading and stays.
  connect(m_statusStripBar, &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (message.isEmpty() && (m_progressBar->value() < 0 || m_progressBar->value() == m_progressBar->maximum()))
      m_progressBar->hide();
  });

  auto* permanent = new QWidget(m_statusStripBar);
  auto* right = new QHBoxLayout(permanent);
  right->setSpacing(2);
  right->setContentsMargins(8, 0, 8, 0);
  m_hostIcon = new QLabel(permanent);
  m_hostIcon->setFixedSize(20, 20);
  m_hostIcon->setToolTip(tr("Live Link host application"));
  m_hostIcon->hide();
  right->addWidget(m_hostIcon);

  // The three labels sit without gaps on one box, so they read as a single tag. setStatusFlag
  // colours the box, and its QWidget rule reaches the labels inside as well.
  m_tagBox = new QWidget(permanent);
  m_tagBox->setObjectName(QStringLiteral("tag"));
  auto* tags = new QHBoxLayout(m_tagBox);
  tags->setSpacing(0);
  tags->setContentsMargins(4, 0, 4, 0);
  m_responsiveTag = new QLabel(m_tagBox);
  m_responsiveTag->setStyleSheet(QStringLiteral("QLabel { color: coral }"));
  m_responsiveTag->setToolTip(tr("Other applications are more responsive while Solvane is rendering, but Solvane "
                                 "may render slightly slower."));
  m_stateTag = new QLabel(m_tagBox);
  // The label is made elsewhere and only changes its parent here; updateResolutionLabel goes on
  // writing its text.
  m_resolutionLabel->setParent(m_tagBox);
  for (QLabel* tag : {m_responsiveTag, m_stateTag, m_resolutionLabel}) {
    tag->setObjectName(QStringLiteral("tag"));
    tags->addWidget(tag);
  }
  right->addWidget(m_tagBox);

  m_memoryLabel = new QLabel(permanent);
  // Both figures get the width of the longest text expected, so the row does not shift as digits
  // come and go. The loading bar is at least twice as wide.
  const int w = QFontMetrics(m_memoryLabel->font()).horizontalAdvance(QStringLiteral("999.99GB"));
  bar->setMinimumWidth(2 * w);
  m_fpsLabel = new QLabel(permanent);
  m_deviceLabel = new QLabel(permanent);
  for (QLabel* figure : {m_fpsLabel, m_memoryLabel}) {
    figure->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    figure->setMinimumWidth(w);
  }
  right->addWidget(statusIcon(permanent, ":/res/icons/speed_icon.svg",
                              tr("Speed of the rendered frames per second.\nHover over the value to see additional "
                                 "info for Render time,\nAccumulated samples and Last post-process in the last "
                                 "frame")));
  right->addWidget(m_fpsLabel);
  right->addWidget(statusIcon(permanent, ":/res/icons/memory_icon.svg",
                              tr("Current amount of video memory used for the scene.\nHover over the value to see "
                                 "additional info for Primary device total memory\nand Primary device available "
                                 "memory.")));
  right->addWidget(m_memoryLabel);
  right->addWidget(statusIcon(permanent, ":/res/icons/render_device_icon.svg", tr("Current render GPU device")));
  right->addWidget(m_deviceLabel);
  // As a permanent widget the block stays visible at the right while timed messages come and go.
  m_statusStripBar->addPermanentWidget(permanent, 0);

  // The denoiser's name has no place in the strip; the label keeps it.
  m_denoiserLabel->setParent(m_statusStrip);
  m_denoiserLabel->hide();

  // One timer serves all states: setStatusFlag stops it, drops its connection and starts it again
  // with the new colour.
  m_tagBlink = new QTimer(this);
}

// Both counters share this menu, and its entry asks for warnings and errors to be cleared
// together, whichever button was clicked. The menu can live on the stack because exec returns only
// after it has closed.
void ToviraQMainWindow::showCounterMenu(QToolButton* button) {
  QMenu menu(button);
  QAction* clear = menu.addAction(tr("Clear"));
  clear->setShortcut(QKeySequence());
  connect(clear, &QAction::triggered, this, &MainWindowBase::requestClearWarningAndErrorCounters);
  menu.exec(QCursor::pos());
}

// The colour follows from the words in the text, in any case. "Error" is looked for first, so a
// message with both words is red. A message with neither word drops the colour left by an earlier
// one.
void ToviraQMainWindow::showStatusMessage(const QString& text, int milliseconds) {
  if (!m_statusStripBar) {
  } else if (text.contains(QLatin1String("error"), Qt::CaseInsensitive))
    m_statusStripBar->setStyleSheet(QStringLiteral("QStatusBar { color: red }"));
  else if (text.contains(QLatin1String("warning"), Qt::CaseInsensitive))
    m_statusStripBar->setStyleSheet(QStringLiteral("QStatusBar { color: yellow }"));
  else if (!m_statusStripBar->styleSheet().isEmpty())
    m_statusStripBar->setStyleSheet(QString());
  MainWindowBase::showStatusMessage(text, milliseconds);
}

// A counter at zero is hidden, not shown as 0. The buttons are used unchecked, so the strip must
// have been built before the first call.
void ToviraQMainWindow::onWarningOrErrorChange(int numWarnings, int numErrors) {
  m_warningButton->defaultAction()->setText(QString::number(numWarnings));
  m_warningButton->setVisible(numWarnings > 0);
  m_errorButton->defaultAction()->setText(QString::number(numErrors));
  m_errorButton->setVisible(numErrors > 0);
}

// m_app is tested after the base class has made its own connections; without an application
// nothing further is connected. The log manager, the update checker and m_appProps are used
// without a test and must exist by then.
void ToviraQMainWindow::connectToApplication() {
  MainWindowBase::connectToApplication();
  if (!m_app) return;
  // The queued connection runs the handler from this window's event loop and not inside the
  // emitting call, so a message logged on another thread does not touch the widgets from there.
  connect(m_app->logManager(), &LogManager::sceneWarningOrErrorChange, this, &ToviraQMainWindow::onWarningOrErrorChange,
          Qt::QueuedConnection);
  UpdateCheckDownloader* checker = m_app->updateChecker();
  connect(checker, &UpdateCheckDownloader::updateAvailable, this, &ToviraQMainWindow::onUpdateAvailable);
  connect(checker, &UpdateCheckDownloader::updateNotAvailable, this, &ToviraQMainWindow::onUpdateNotAvailable);
  connect(checker, &UpdateCheckDownloader::checkNotSent, this, &ToviraQMainWindow::onUpdateCheckNotSent);
  connect(m_appProps, &AppProps::showAllLightsChanged, this, &ToviraQMainWindow::onShowAllLightsChanged);
  connect(m_app, &ToviraApp::liveLinkToggled, this, &ToviraQMainWindow::onLiveLinkToggled);
}

// Redraws the tag and the viewport border from the combined flags, not from the one just changed.
// Paused beats idle, then come high quality, camera recording, viewport capture and live link,
// with plain rendering last. Paused with live link, 0x11, gives "PAUSED LIVE LINK" in the
// highlight colour with a dashed border.
void ToviraQMainWindow::setStatusFlag(uint32_t flag, bool on) {
  MainWindowBase::setStatusFlag(flag, on);
  if (!m_tagBox) return;  // the strip is not built yet
  const uint32_t flags = m_statusFlags;
  const QString prefix = responsiveDesktop ? tr("(RESPONSIVE DESKTOP)") + QStringLiteral("  ") : QString();
  m_tagBlink->stop();
  // Every call that starts the pulse connects a new lambda with its own colour. Without this the
  // earlier ones would stay connected and paint their old colours in turn with the new one.
  m_tagBlink->disconnect();

  const QPalette& palette = toviraPalette();
  const QColor highlight = palette.color(QPalette::Highlight);
  const bool live = flags & kLiveLink;
  // The suffix is used by the live texts alone, so the shared-session bit shows nothing unless the
  // live-link bit is set too.
  const QString brena = (flags & kSharedSession) ? QStringLiteral(" BRENA") : QString();
  // The first three values index kFrameStyles and must keep its order. None has no entry there and
  // has to be tested before the lookup.
  enum Border { Dashed, Dotted, Solid, None };
  QString text;
  QColor color;
  Border border = None;
  if ((flags & kPaused) && live) {
    text = tr("PAUSED LIVE LINK") + brena, color = highlight, border = Dashed;
  } else if (flags & kPaused) {
    text = tr("PAUSED"), color = kYellow, border = Dashed;
  } else if ((flags & kIdle) && live) {
    text = tr("IDLE LIVE LINK") + brena, color = highlight, border = Dotted;
  } else if (flags & kIdle) {
    text = tr("IDLE"), color = kYellow, border = Dotted;
  } else if (flags & kHighQuality) {
    text = tr("HQ RENDERING"), color = QColor(119, 178, 42), border = Solid;
  } else if (flags & kCameraRecording) {
    text = tr("CAMERA RECORDING"), color = QColor(231, 69, 73), border = Solid;
  } else if (flags & kViewportCapture) {
    text = tr("VIEWPORT CAPTURE"), color = QColor(177, 96, 159), border = Solid;
  } else if (live) {
    text = tr("LIVE LINK") + brena, color = highlight, border = Solid;
  } else {
    text = tr("RENDERING"), color = palette.color(QPalette::PlaceholderText);
  }
  static const char* const kFrameStyles[] = {"QFrame { margin: 0px; border: 2px dashed %1; }",
                                             "QFrame { margin: 0px; border: 2px dotted %1; }",
                                             "QFrame { margin: 0px; border: 2px solid %1; }"};
  // Without a border the frame gets a 2 px margin, with one it gets no margin and 2 px of border.
  // Both take the same room, so the picture does not jump when the state changes.
  if (m_viewportFrame)
    m_viewportFrame->setStyleSheet(border == None ? QStringLiteral("QFrame { margin: 2px; border: none; }")
                                                  : QString::fromLatin1(kFrameStyles[border]).arg(color.name()));
  // Dashed stands for paused and dotted for idle, so the resolution is hidden in exactly those
  // states.
  m_resolutionLabel->setVisible(border != Dashed && border != Dotted);
  m_responsiveTag->setText(prefix);
  m_stateTag->setText(text);
  m_tagBox->setStyleSheet(QStringLiteral("QWidget { background-color: %1 }").arg(color.name()));

  // With no flag set the tag stays a steady colour, and the timer stopped above remains off.
  if (flags == 0) return;
  // The background pulses between full and half brightness every 5 s.
  const qint64 phase = QDateTime::currentMSecsSinceEpoch() % 5000;
  connect(m_tagBlink, &QTimer::timeout, this, [this, color, phase] {
    // Subtracting the phase makes the cycle begin at the moment of the state change. At 0 ms the
    // value is 1.0, at 1250 ms 0.75, at 2500 ms 0.5, and it then climbs back until 5000 ms.
    const qint64 t = (QDateTime::currentMSecsSinceEpoch() - phase) % 5000;
    const double value = std::abs(double(t) / 5000.0 - 0.5) + 0.5;
    // The value replaces the colour's own brightness instead of scaling it, so a darker tag colour
    // is lifted to full brightness at the top of the pulse. Hue and saturation stay.
    const QColor pulsed = QColor::fromHsvF(color.hsvHueF(), color.hsvSaturationF(), value, 1.0);
    m_tagBox->setStyleSheet(QStringLiteral("QWidget { background-color: %1 }").arg(pulsed.name()));
  });
  // At 150 ms a step, one cycle has about 33 steps.
  m_tagBlink->start(150);
}

// Folds equal names into one entry, in order of first appearance: A, B, A becomes "2 x A, B". Only
// the text is kept here; updateRenderStats puts it on the label with the next figures.
void ToviraQMainWindow::setDeviceNames(const QStringList& names) {
  QString text;
  QVector<bool> counted(names.size(), false);
  for (int i = 0; i < names.size(); ++i) {
    if (counted[i]) continue;
    int count = 0;
    for (int j = i; j < names.size(); ++j)
      if (!counted[j] && names[j] == names[i]) {
        // Marks later copies too, so the outer loop passes over them and no name is listed twice.
        counted[j] = true;
        ++count;
      }
    if (!text.isEmpty()) text += QStringLiteral(", ");
    if (count > 1) text += QStringLiteral("%1 x ").arg(count);
    text += names[i];
  }
  deviceNamesText = text;
}

void ToviraQMainWindow::updateRenderStats(const zvdx::RenderStats& stats) {
  const int devices = stats.deviceCount;
  // A comma in the text means different kinds of device. Four equal cards still show as "4 x A",
  // while three devices of mixed kinds show just "3", with the names left to the tool tip.
  m_deviceLabel->setText(devices <= 2 || !deviceNamesText.contains(QLatin1Char(','))
                             ? deviceNamesText
                             : QString::number(devices));
  if (devices > 1) {
    // The core reports each device's part of the frame; the tip shows percentages.
    auto share = [&](int i) { return int(std::lround(double(stats.deviceLoad[i]) * 100.0)); };
    QString tip = QStringLiteral("%1\nDevice balance %2").arg(deviceNamesText).arg(share(0));
    // Shares of 0.52 and 0.48 read "52:48". The list ends at the first device whose share rounds
    // to zero, and after eight at the latest.
    for (int i = 1; i < 8 && i < devices && share(i) != 0; ++i) tip += QStringLiteral(":%1").arg(share(i));
    m_deviceLabel->setToolTip(tip);
  }
  setSheetIfChanged(m_deviceLabel, labelColorSheet(toviraPalette().color(QPalette::PlaceholderText)));

  const float fps = stats.samplesPerSecond;
  const double postMs = double(stats.lastFrameSeconds) * 1000.0;
  m_fpsLabel->setText(QStringLiteral("%1").arg(double(fps), 6, 'f', 2));
  // The render part is the frame time implied by the speed, less the post time: 50 fps is 20 ms,
  // and with 3 ms of post the tip says 17.00+3.00. The floor of 0.01 fps avoids a division by zero
  // before the first frames, and the outer limit keeps the result from going negative.
  m_fpsLabel->setToolTip(QStringLiteral("Render time: %1 s\nSamples accumulated: %2\nLast render+post time: %3+%4 ms")
                             .arg(double(stats.elapsedSeconds), 0, 'f', 2)
                             .arg(stats.samples)
                             .arg(std::max(0.0, 1000.0 / std::max(0.01, double(fps)) - postMs), 0, 'f', 2)
                             .arg(postMs, 0, 'f', 2));

  // Available is budget less use, and other processes are total less budget. With 24 GiB in total,
  // a budget of 22 and 6 in use, the tip shows 16 available and 2 used by others.
  const uint64_t used = stats.gpuMemoryUsage, budget = stats.gpuMemoryBudget, total = stats.deviceMemorySize;
  m_memoryLabel->setText(QStringLiteral("%1GB").arg(double(used) / kGiB, 6, 'f', 2));
  m_memoryLabel->setToolTip(QStringLiteral("Primary device total memory: %1 GB\nPrimary device available memory: %2 "
                                           "GB\nUsed by other processes: %3 GB")
                                .arg(double(total) / kGiB, 0, 'f', 2)
                                .arg(gibAboveZero(budget, used), 0, 'f', 2)
                                .arg(gibAboveZero(total, budget), 0, 'f', 2));
  setSheetIfChanged(m_fpsLabel, labelColorSheet(fpsColor(fps)));
  setSheetIfChanged(m_memoryLabel, labelColorSheet(memoryColor(used, total)));
}

// Fits the viewport's shape and size limits to the output size, then writes the resolution tag.
// The base class sees every size, even one that is turned away just below.
void ToviraQMainWindow::updateResolutionLabel(int width, int height) {
  // The base keeps the resolution editor's size, aspect and zoom boxes.
  MainWindowBase::updateResolutionLabel(width, height);
  // The ratio below divides by the height, and an empty size would also collapse the size limits.
  if (width <= 0 || height <= 0) return;
  const QSize size(width, height);
  outputResolution = size;
  if (m_aspectWrapper) {
    m_aspectWrapper->ratioWidth = float(width);
    m_aspectWrapper->ratioHeight = float(height);
    // Applying the ratio to the present size reshapes the viewport at once instead of at the next
    // resize.
    m_aspectWrapper->applyAspectRatio(m_aspectWrapper->size());
  }
  // A frame without a minimum width is left without one. Otherwise one side of the hint is kept
  // and the other follows the ratio: with a hint of 160x120, a 1920x1080 output gives 213x120 and
  // a 1080x1920 output gives 160x284.
  if (m_viewportFrame && m_viewportFrame->minimumWidth() > 0) {
    const QSize hint = m_viewportFrame->minimumSizeHint();
    const double r = double(width) / height;
    m_viewportFrame->setMinimumSize(r > 1.0 ? QSize(int(hint.height() * r), hint.height())
                                            : QSize(hint.width(), int(hint.width() / r)));
  }
  if (m_viewportFrame && m_aspectWrapper) {
    // In fill mode the viewport may grow without limit; otherwise it stops at the output size, so
    // the frame never exceeds one widget pixel per output pixel.
    if (m_resolutionWidget && m_resolutionWidget->fill()) {
      m_viewportFrame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      m_aspectWrapper->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      m_viewportFrame->setMaximumSize(size);
      m_aspectWrapper->setMaximumSize(size + QSize(4, 4));
      // Sent on each call with fill off, not just when the mode changes, so receivers must bear
      // repeats.
      emit viewportStrechingDisabled();
    }
  }
  // The widths alone decide whether the picture counts as scaled. Without a core it counts as
  // unscaled.
  if (!m_core || m_core->renderWidth == m_core->outputWidth) {
    m_resolutionLabel->setText(tr(" at %1x%2px").arg(width).arg(height));
    m_resolutionLabel->setToolTip(tr("Current render resolution"));
  } else {
    m_resolutionLabel->setText(tr(" at %1x%2px (scaled from %3x%4px)")
                                   .arg(width)
                                   .arg(height)
                                   .arg(m_core->renderWidth)
                                   .arg(m_core->renderHeight));
    m_resolutionLabel->setToolTip(tr("The output is upscaled 2X from the render resolution"));
  }
}

// States 2 and 3 are connected, 1 is listening, and anything else means that no server runs. The
// method locks or frees the actions that clash with a live host, then updates the server entries
// and the message.
void ToviraQMainWindow::onLiveLinkToggled(const LiveLinkInfo& info) {
  const bool connected = info.state == 2 || info.state == 3;
  bool shared = false;
  if (connected) {
    zvdx::LiveLinkServices* services = m_app ? m_app->liveLinkServices() : nullptr;
    if (services && services->brenaController) {
      // The live-link state does not tell whether the connection belongs to a shared session; the
      // controller does, with its own states 2 and 3.
      const int session = services->brenaController->getState(nullptr);
      shared = session == 2 || session == 3;
    }
    setStatusFlag(shared ? kLiveLink | kSharedSession : kLiveLink, true);
  } else {
    // Both bits are cleared in one call, so the tag is redrawn once and no shared bit outlives the
    // link.
    setStatusFlag(kLiveLink | kSharedSession, false);
  }
  // A plain live link blocks the session action, but a shared session keeps it usable while
  // connected.
  if (m_brenaSessionAction) m_brenaSessionAction->setEnabled(!connected || shared);
  if (m_assetLibraryMenu) m_assetLibraryMenu->setEnabled(!connected);
  if (m_homeButton) m_homeButton->setEnabled(!connected);
  for (QAction* locked : liveLinkLockedActions) locked->setEnabled(!connected);
  if (m_recentScenesMenu) m_recentScenesMenu->setEnabled(!connected);
  // Triggering the inverted action restores its check state and shows or
  // hides the dock as that state says.
  m_assetLibraryAction->setEnabled(true);
  m_assetLibraryAction->setChecked(!m_assetLibraryAction->isChecked());
  m_assetLibraryAction->trigger();
  // Comes after the trigger, because Qt ignores a trigger on an action that has been disabled.
  m_assetLibraryAction->setEnabled(!connected);

  if (connected) {
    showStatusMessage(tr("Zorv live link established on port %1").arg(info.port), 10000);
    // While a host is connected, the server can be neither started nor stopped, and its port stays
    // fixed. The branches after the return bring these entries back once the link is gone.
    for (QAction* server : {m_liveLinkStart, m_liveLinkStop, m_liveLinkPort})
      if (server) server->setEnabled(false);
    if (m_liveLinkStatus) m_liveLinkStatus->setText(tr("Status: connected on port %1").arg(info.port));
    return;
  }
  QString message;
  const bool listening = info.state == 1;
  if (listening) {
    // Only the servers that really listen: one of the two may have found
    // its port taken.
    QString status;
    // A port of zero or less means that this server is not listening. The last branch therefore
    // relies on the second port being valid.
    if (info.version1Port > 0 && info.version2Port > 0) {
      message = tr("Waiting for live link on port %1 and %2").arg(info.version1Port).arg(info.version2Port);
      status = tr("Status: listening on port %1 and livelink2 port %2").arg(info.version1Port).arg(info.version2Port);
    } else if (info.version1Port > 0) {
      message = tr("Waiting for live link on port %1").arg(info.version1Port);
      status = tr("Status: listening on port %1; livelink2 not listening").arg(info.version1Port);
    } else {
      message = tr("Waiting for live link on livelink2 port %1").arg(info.version2Port);
      status = tr("Status: listening on livelink2 port %1 only").arg(info.version2Port);
    }
    if (m_liveLinkStatus) m_liveLinkStatus->setText(status);
  } else if (m_liveLinkStatus) {
    m_liveLinkStatus->setText(tr("Status: server not running"));
  }
  if (m_liveLinkStart) m_liveLinkStart->setEnabled(!listening);
  if (m_liveLinkStop) m_liveLinkStop->setEnabled(listening);
  // The port can be changed both while listening and while stopped.
  if (m_liveLinkPort) m_liveLinkPort->setEnabled(true);
  // With no server running the message is empty, which also removes an error or warning colour
  // from the bar.
  showStatusMessage(message, 10000);
  m_hostIcon->hide();
}

// The state uses the same numbers as in onLiveLinkToggled. The host badge is refreshed only for a
// connected state; the icon is hidden there on disconnect.
void ToviraQMainWindow::updateLiveLinkLayout(int state) {
  m_liveLinkLayoutState = state;
  applyLiveLinkMode(state);
  if (state == 2 || state == 3) updateLiveLinkHostBadge();
}

// Shows or hides the editing parts of the window for the given live-link state. It sets both
// directions, so a call with an unconnected state undoes what a connected one did.
void ToviraQMainWindow::applyLiveLinkMode(int liveLinkState) {
  // Pending events are handled before the layout changes, with user input held back so that no
  // click arrives in between. Other queued slots can run here, so the members are read only
  // afterwards.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const bool live = liveLinkState == 2 || liveLinkState == 3;
  if (live && m_assetDock) m_assetDock->hide();
  // A live host says what the viewer may edit; without one all is granted.
  zvdx::LiveLinkServices* services = m_app ? m_app->liveLinkServices() : nullptr;
  const auto granted = [&](int capability) {
    // The order of the tests matters: without a live host the answer is yes before any service is
    // looked at. A live host without the liveLink2 service is granted nothing.
    return !live || (services && services->liveLink2 && services->liveLink2->hostCapability(capability));
  };
  const bool lights = granted(1), objects = granted(2), transforms = granted(3);
  if (m_sidePanels && m_sidePanels->rightBar) {
    ToviraSideBar* bar = m_sidePanels->rightBar;
    const std::pair<const char*, bool> tabs[] = {{"Lights", lights}, {"Objects", objects}};
    for (const auto& [id, present] : tabs) {
      if (present)
        bar->restoreSideTab(QString::fromLatin1(id));
      else if (const int index = bar->sideTabIndex(QString::fromLatin1(id)); index >= 0)
        bar->removeTab(index);
    }
  }
  if (m_sidePanels && m_sidePanels->materialLister) m_sidePanels->materialLister->setVisible(!live);
  // A shared session owns the scene states.
  const int session = services && services->brenaController ? services->brenaController->getState(nullptr) : 0;
  // With no controller the session counts as 0 and the editors stay enabled. A kind without an
  // editor is skipped.
  if (m_sceneStatesWidget)
    for (int kind = 0; kind < 5; ++kind)
      if (QWidget* editor = m_sceneStatesWidget->editorOfKind(kind)) editor->setEnabled(session != 2 && session != 3);
  // The visibility belongs to the menu's action, since showing the QMenu itself would pop it up.
  if (m_assetLibraryMenu) m_assetLibraryMenu->menuAction()->setVisible(!live);
  m_assetLibraryAction->setVisible(!live);
  for (QToolBar* bar : editToolBars) {
    bar->setVisible(!live);
    bar->setEnabled(!live);
  }
  // A host that lets objects move keeps the transform bar in sight, still locked.
  if (live && transforms && m_transformToolBar) m_transformToolBar->setVisible(true);
  if (m_autoUpdateAction) m_autoUpdateAction->setVisible(!live);
}

// Mirrors the collision switch into the scene properties and the navigation controls. Returns
// false and changes nothing when the action is absent or disabled; silent suppresses just the
// status message.
bool ToviraQMainWindow::setCollisions(bool on, bool silent) {
  QAction* collision = action(17);
  if (!collision || !collision->isEnabled()) return false;
  if (m_sceneProps) m_sceneProps->setCamCollisionsUI(on);
  if (eyeHeightBox) eyeHeightBox->setVisible(on);
  if (eyeHeightLabel) eyeHeightLabel->setVisible(on);
  if (collisionsSettingsButton) {
    // A click, unlike setChecked(false), also runs what is connected to the button's clicked
    // signal. The test comes first because a click on an unchecked button would switch it on.
    if (!on && collisionsSettingsButton->isChecked()) collisionsSettingsButton->click();
    collisionsSettingsButton->setVisible(on);
  }
  // The controls shown or hidden above change the space needed, so the group is fitted first and
  // the popup after it.
  if (navigationGroup) navigationGroup->adjustSize();
  if (navigationPopup) navigationPopup->adjustSize();
  if (!silent) showStatusMessage(on ? tr("Collisions enabled") : tr("Collisions disabled"), 10000);
  return true;
}

// Keeps the sky controls in step with the options and the scene. The value 2 stands for the
// physical sky both in the option and as the data of the list entry.
void ToviraQMainWindow::updatePhysicalSkyEntry() {
  if (!m_core) return;
  const zvdx::RendererOptionsImpl* options = m_core->rendererOptions.get();
  // If the options or this entry are absent, the sky counts as not physical and the settings are
  // hidden.
  const bool physical = options && options->env_use_texture && options->env_use_texture->value.payload.i == 2;
  if (physicalSkySettings && physicalSkySettings->parentWidget())
    physicalSkySettings->parentWidget()->setVisible(physical);
  if (!skyModeBox) return;
  const bool sun = m_core->scene && m_core->scene->sunLight;
  const int index = skyModeBox->findData(2);
  // Adding, removing or selecting an entry would otherwise emit index changes, and receivers would
  // take them for a choice by the user. Signals stay blocked until the method returns.
  const QSignalBlocker block(skyModeBox);
  if (sun) {
    // The entry is added only when missing, so repeated calls make no duplicates. Its index is
    // looked up again afterwards, as the earlier one is still -1 in that case.
    if (index < 0) skyModeBox->addItem(tr("Physical sky"), 2);
    const int physicalIndex = skyModeBox->findData(2);
    if (physical && skyModeBox->currentIndex() != physicalIndex) skyModeBox->setCurrentIndex(physicalIndex);
  } else if (index >= 0) {
    // Without a sun light the entry goes. If it was selected, the box moves to another entry
    // without telling its receivers.
    skyModeBox->removeItem(index);
  }
}
