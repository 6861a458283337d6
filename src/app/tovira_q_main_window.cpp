/*
 * Builds the window's widget tree once in the constructor, then serves small calls that update it.
 * The viewport sits in a frame, the frame in a wrapper, and the wrapper is the central widget;
 * toolbar and status bar hold the other controls. Message and resolution text live in the Qt
 * widgets and are read back from there, while flags, device count and refresh count are plain
 * members.
 */
#include "app/tovira_q_main_window.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/viewport_widget.h"

ToviraQMainWindow::ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : m_viewport(new ViewportWidget),
      m_viewportFrame(new QFrame),
      m_viewportWrapper(new QWidget(this)),
      m_resolutionLabel(new QLabel),
      m_progressBar(new QProgressBar),
      m_renderWidth(new QSpinBox),
      m_renderHeight(new QSpinBox),
      m_resolutionPresets(new QComboBox),
      m_pivotButton(new QToolButton) {
  m_viewport->setObjectName(QStringLiteral("viewport"));
  // The frame's 2 pixels each side make the wrapper 4 pixels larger than the
  // viewport; hidden, it keeps its place, so the viewport keeps its size.
  auto* frameLayout = new QVBoxLayout(m_viewportFrame);
  frameLayout->setContentsMargins(2, 2, 2, 2);
  frameLayout->setSpacing(0);
  frameLayout->addWidget(m_viewport);
  QSizePolicy policy = m_viewportFrame->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  m_viewportFrame->setSizePolicy(policy);
  m_viewportFrame->hide();
  auto* wrapperLayout = new QVBoxLayout(m_viewportWrapper);
  // Zero margins here leave the frame's own 2 pixels as the only difference: a 1284 x 724 wrapper
  // gives a 1280 x 720 viewport. The style's default margins would break that sum.
  wrapperLayout->setContentsMargins(0, 0, 0, 0);
  wrapperLayout->addWidget(m_viewportFrame);
  setCentralWidget(m_viewportWrapper);

  // A spin box starts at 0 with a maximum of 99, so this also lifts both values to 1.
  for (QSpinBox* field : {m_renderWidth, m_renderHeight}) field->setRange(1, 16384);
  // Each entry carries its QSize as item data, so readers need not parse the label.
  for (const QSize& size : {QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160)})
    m_resolutionPresets->addItem(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()), size);
  auto* toolBar = addToolBar(QStringLiteral("Render"));
  toolBar->addWidget(m_renderWidth);
  toolBar->addWidget(m_renderHeight);
  toolBar->addWidget(m_resolutionPresets);
  for (const char* name : {"Pivot at view centre", "Pivot at selection", "Pivot at cursor"})
    m_pivotButton->addAction(new QAction(QString::fromLatin1(name), m_pivotButton));
  toolBar->addWidget(m_pivotButton);

  // Permanent widgets stay visible while a temporary message shows.
  statusBar()->addPermanentWidget(m_progressBar);
  statusBar()->addPermanentWidget(m_resolutionLabel);
  m_progressBar->hide();
}

void ToviraQMainWindow::setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* target) {
  m_deviceListSize = devices.count;
}

void ToviraQMainWindow::showStatusMessage(const QString& text, int milliseconds) {
  statusBar()->showMessage(text, milliseconds);
}

QString ToviraQMainWindow::statusMessage() const { return statusBar()->currentMessage(); }

// Changes only the bits in flag: with 5 set, turning 32 on gives 37, and turning it off gives 5
// again.
void ToviraQMainWindow::setStatusFlag(uint32_t flag, bool on) {
  m_statusFlags = on ? m_statusFlags | flag : m_statusFlags & ~flag;
}

void ToviraQMainWindow::updateRenderStats(const zvdx::RenderStats&) { ++m_renderStatsRefreshes; }

void ToviraQMainWindow::updateResolutionLabel(int width, int height) {
  m_resolutionLabel->setText(QStringLiteral("%1 x %2").arg(width).arg(height));
}

QString ToviraQMainWindow::resolutionLabelText() const { return m_resolutionLabel->text(); }
