// The panels' boxes: plain ones through toviraMessage, those with buttons
// or an icon of their own as a ToviraMessageBox without a parent, run by
// the message layer.
#include <QIcon>
#include <QPushButton>

#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"

int ToviraApp::showPanelBox(QWidget* parent, const PanelBox& request) {
  if (request.buttons.empty() && request.iconPath.isEmpty())
    return toviraMessage(parent, request.title, request.text, QMessageBox::StandardButtons(request.standardButtons),
                         request.kind);
  ToviraMessageBox box(request.kind, request.title, request.text, 0);
  if (!request.iconPath.isEmpty()) box.setIconPixmap(QIcon(request.iconPath).pixmap(32, 32));
  for (const PanelBoxButton& b : request.buttons) {
    auto* button = new QPushButton(b.text);
    button->setObjectName(b.objectName);
    ToviraMessageBox::addButton(&box, button, b.result, QMessageBox::ButtonRole(b.role));
  }
  if (request.standardButtons) ToviraMessageBox::setupButtons(&box, request.standardButtons);
  return runMessageBox(box);
}
