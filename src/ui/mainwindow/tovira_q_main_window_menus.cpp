// The rows around the viewport: the menu-bar row, the tool row, the
// animation bar and the status strip. Each starts with the controls that
// exist so far; the menus, tool bars and strip widgets still to come are
// added to these builders.
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/mainwindow/tovira_q_main_window.h"

namespace {

QHBoxLayout* rowLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

void ToviraQMainWindow::createMenusAndBars() {
  createMenuBarRow();
  createToolBars();
  createAnimationBar();
  createStatusStrip();
}

void ToviraQMainWindow::createMenuBarRow() {
  m_menuBarRow = new QWidget(this);
  m_menuBarRow->setObjectName(QStringLiteral("menuBarRow"));
  QHBoxLayout* row = rowLayout(m_menuBarRow);
  m_homeScreenButton = new QToolButton(m_menuBarRow);
  m_homeScreenButton->setIcon(QIcon(QStringLiteral(":/res/icons/home_screen_icon.svg")));
  m_homeScreenButton->setToolTip(tr("Home screen"));
  connect(m_homeScreenButton, &QToolButton::clicked, this, &MainWindowBase::onHomeScreen);
  row->addWidget(m_homeScreenButton);
  auto* menus = new QMenuBar(m_menuBarRow);
  menus->addMenu(m_recentScenesMenu);
  menus->addMenu(m_editMenu);
  menus->addMenu(m_toolsMenu);
  row->addWidget(menus, 1);
}

void ToviraQMainWindow::createToolBars() {
  m_toolRow = new QWidget(this);
  m_toolRow->setObjectName(QStringLiteral("toolRow"));
  QHBoxLayout* row = rowLayout(m_toolRow);
  auto* render = new QToolBar(m_toolRow);
  render->setObjectName(QStringLiteral("renderToolBar"));
  buildQualitySlider();
  addRenderControls(render);
  row->addWidget(render);
  row->addStretch();
}

void ToviraQMainWindow::createAnimationBar() {
  m_animationBar = new QWidget(this);
  m_animationBar->setObjectName(QStringLiteral("animationBar"));
  auto* column = new QVBoxLayout(m_animationBar);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  buildTimelineArea();
  column->addWidget(m_timelineArea);
}

void ToviraQMainWindow::createStatusStrip() {
  m_statusStrip = new QWidget(this);
  m_statusStrip->setObjectName(QStringLiteral("statusStrip"));
  QHBoxLayout* row = rowLayout(m_statusStrip);
  m_statusStripBar = new QStatusBar(m_statusStrip);
  buildStatusWidgets(m_statusStripBar);
  row->addWidget(m_statusStripBar, 1);
}
