// The dialogs' side of the application: their boxes through the message
// layer, and the statistics window the main window keeps.
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_main_window.h"

int ToviraApp::showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                                 int kind) {
  return toviraMessage(parent, title, text, QMessageBox::StandardButtons(buttons), kind);
}

ToviraSceneStatsDialog* ToviraApp::sceneStatsDialog() const {
  return m_mainWindow ? m_mainWindow->sceneStatsDialog() : nullptr;
}
