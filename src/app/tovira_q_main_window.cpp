#include "app/tovira_q_main_window.h"

ToviraQMainWindow::ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : m_viewport(new QWidget(this)) {
  m_viewport->setObjectName(QStringLiteral("viewport"));
  setCentralWidget(m_viewport);
}
