#include "app/tovira_q_main_window.h"

#include "app/viewport_widget.h"

ToviraQMainWindow::ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : m_viewport(new ViewportWidget(this)) {
  m_viewport->setObjectName(QStringLiteral("viewport"));
  setCentralWidget(m_viewport);
}
