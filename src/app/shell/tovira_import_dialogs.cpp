/*
 * Asks how a scene or mesh file should be imported and turns the pressed button into a small code
 * for the caller. Both exec() methods build a ToviraMessageBox, give its buttons their own small
 * numbers and run it through runMessageBox(), which also answers when no person can. The outcome
 * is returned and kept in the public fields; no file is opened or converted here.
 */
#include "app/shell/tovira_import_dialogs.h"

#include <QFileInfo>
#include <QPushButton>

#include "app/shell/tovira_message.h"

ToviraImportZVsceneDialog::ToviraImportZVsceneDialog(QWidget* parent, AppProps* props, bool dragDropImport)
    : m_parent(parent), m_props(props), m_dropped(dragDropImport) {}

int ToviraImportZVsceneDialog::exec() {
  ToviraMessageBox box(kMessageQuestion,
                       m_dropped ? QStringLiteral("Open or merge scene?") : QStringLiteral("Import scene?"),
                       QString(), 0, m_parent);
  // The question contains <b> and <br/> tags, which would show as text in plain format.
  box.setTextFormat(Qt::RichText);
  box.setText(m_dropped ? QStringLiteral("Press <b>Open</b> to discard the current scene<br/>and open the dropped "
                                         "scene. Press <b>Place</b> to<br/>merge the dropped scene at the drop "
                                         "position.<br/>Press <b>Merge</b> to include the dropped scene at<br/>the "
                                         "origin of the current scene.")
                        : QStringLiteral("Press <b>Import</b> to include the dropped scene at<br/>the origin of the "
                                         "current scene."));
  if (m_dropped) {
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Open")), 1, QMessageBox::AcceptRole);
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Place")), 2, QMessageBox::AcceptRole);
  }
  ToviraMessageBox::addButton(&box, new QPushButton(m_dropped ? QStringLiteral("Merge") : QStringLiteral("Import")),
                              3, QMessageBox::AcceptRole);
  ToviraMessageBox::setupButtons(&box, QMessageBox::Cancel);
  const int answer = runMessageBox(box);
  // Cancel and Close come back as Qt's large button values, so whatever is not 1, 2 or 3 counts as
  // cancelled.
  choice = answer == 1 || answer == 2 || answer == 3 ? answer : 0;
  return choice;
}

ToviraParseToZVmeshDialog::ToviraParseToZVmeshDialog(QWidget* parent, const QString& path)
    : m_parent(parent), m_path(path) {}

int ToviraParseToZVmeshDialog::exec() {
  ToviraMessageBox box(kMessageQuestion, QStringLiteral("Convert %1 to .zvmesh?").arg(QFileInfo(m_path).fileName()),
                       QStringLiteral("A .zvmesh file loads much faster the next time."), 0, m_parent);
  ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Convert and Import")), 0,
                              QMessageBox::AcceptRole);
  ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Import")), 1, QMessageBox::AcceptRole);
  ToviraMessageBox::setupButtons(&box, QMessageBox::Cancel);
  const int answer = runMessageBox(box);
  if (answer == 0) {
    // Cuts at the last dot, so "part.v2.obj" gives "part.v2.zvmesh"; a path without a dot just
    // gets the suffix.
    const int dot = int(m_path.lastIndexOf(QLatin1Char('.')));
    outputPath = (dot < 0 ? m_path : m_path.left(dot)) + QStringLiteral(".zvmesh");
    result = 0;
  } else {
    // Cancel and Close both end as 2, and outputPath keeps its former value.
    result = answer == 1 ? 1 : 2;
  }
  return result;
}
