#pragma once
// The two questions a file import asks, in their least form: both ask
// through the message layer, so tests answer them and a run without a user
// takes Cancel (import: nothing; conversion: nothing converted).
#include <QString>

class AppProps;
class QWidget;

// How a scene file joins the open scene. Dropped mode offers Open, Place
// and Merge, import mode only Import (choice 3).
class ToviraImportZVsceneDialog {
 public:
  ToviraImportZVsceneDialog(QWidget* parent, AppProps* props, bool dragDropImport);
  // Asks; returns `choice`: 1 open, 2 place, 3 merge, 0 cancelled.
  int exec();
  int choice = 0;

 private:
  QWidget* m_parent;
  AppProps* m_props;
  bool m_dropped;
};

// Whether a mesh file is converted to a ".zvmesh" first. `result` 0: the
// caller imports `outputPath` when it exists; 1: import without converting;
// 2: nothing. Running the converter comes with the dialog itself.
class ToviraParseToZVmeshDialog {
 public:
  ToviraParseToZVmeshDialog(QWidget* parent, const QString& path);
  int exec();
  int result = 2;
  QString outputPath;

 private:
  QWidget* m_parent;
  QString m_path;
};
