#pragma once
// What to do with a scene file brought into the open scene: open it instead,
// place it at the drop position or merge it at the origin (dropped mode), or
// import it at the origin (import mode). The import filters are written to
// the properties as the user clicks, and stay when the dialog is cancelled.
#include "ui/widgets/tovira_dark_dialog.h"

class AppProps;
class QAbstractButton;

class ToviraImportZVsceneDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  ToviraImportZVsceneDialog(QWidget* parent, AppProps* props, bool dragDropImport);

  // With the box checked, stores the behaviour that answers `choice`
  // without asking again (choice 1 opens, 2 places, 3 merges).
  void saveDropChoice(QAbstractButton* doNotAskAgain);

  // 0 cancelled or closed, 1 Open, 2 Place, 3 Merge or Import.
  int choice = 0;

 private:
  AppProps* m_props;
};
