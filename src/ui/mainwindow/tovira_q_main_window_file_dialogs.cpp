// The File menu's import and image saves, each reporting in the status bar.
// The save prompts they share with the render dialog and the project saves
// belong to the window's shared part.
#include <QFileInfo>

#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "ui/mainwindow/tovira_q_main_window.h"

void ToviraQMainWindow::importFile() {
  QString& folder = dialogFolders[OpenSceneFolder];
  const QString name = toviraOpenFileName(this, tr("Import file"), dialogStartFolder(folder),
                                          QStringLiteral("Files (%1)").arg(importFileFilters().join(' ')));
  if (name.isEmpty() || !m_app) return;
  m_app->onFileImport(name, Qt::NoModifier, false);
  folder = QFileInfo(name).canonicalPath();
}

void ToviraQMainWindow::saveImage() {
  const QString name = chooseImageSaveFile();
  if (name.isEmpty() || !m_app) return;
  // A failure stays until another message replaces it.
  if (m_app->onFileSaveImage(name))
    showStatusMessage(tr("Saved ") + name, 10000);
  else
    showStatusMessage(tr("ERROR: Failed to save image ") + name, 0);
}

void ToviraQMainWindow::saveImageInSceneFolder() {
  if (m_sceneProps->filenameScene().isEmpty()) {
    saveImage();
    return;
  }
  if (!m_app) return;
  if (m_app->onFileSaveImageInDir())
    showStatusMessage(tr("Image saved in scene folder"), 10000);
  else
    showStatusMessage(tr("ERROR: Failed to save image in scene folder"), 0);
}
