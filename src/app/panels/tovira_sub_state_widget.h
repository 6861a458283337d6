#pragma once
// The "Scene sub-state" editor of one kind: an editable combo box of the
// kind's sub-states with Create, Update and Delete and a status line. The
// scene-states panel fills it and turns its signals into undo steps; the
// main window places it into the panel of its kind.
#include <QString>
#include <QWidget>

class QAction;
class QComboBox;
class QTimer;
class QToolButton;
class ToviraDeleteToolButton;
class ToviraRolloutButton;
class ToviraStateStatusWidget;

class ToviraSubStateWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStatusTime = 1500;  // ms a result page stays

  explicit ToviraSubStateWidget(const QString& kindWord);

  // Empties the combo box without a signal and disables the controls.
  void clear();
  // Editing, Update and Delete follow `enable` while editing is allowed.
  void setControlsEnabled(bool enable);

  // The owner fills the combo box, selects the current sub-state, sets the
  // status page and stops the timer itself.
  QComboBox* comboBox() const { return m_combo; }
  ToviraStateStatusWidget* status() const { return m_status; }
  QTimer* statusTimer() const { return m_statusTimer; }
  QToolButton* createButton() const { return m_createButton; }
  QToolButton* updateButton() const { return m_updateButton; }
  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }
  ToviraRolloutButton* header() const { return m_header; }
  const QString& kindWord() const { return m_kindWord; }
  bool editingAllowed = true;

 signals:
  void subStateCreated();
  void subStateUpdated(QString subStateName);
  void subStateDeleted(QString subStateName);
  void subStateRenamed(QString text);
  void subStateChanged(QString subStateName);

 public slots:
  void onCreateSubState();
  void onUpdateSubState();
  void onDeleteSubState();
  void onEditingFinished();
  void onChangeSubstate(int subStateIdx);

 private:
  void showStatus(int page);

  QString m_kindWord;
  ToviraRolloutButton* m_header = nullptr;
  QWidget* m_content = nullptr;
  QComboBox* m_combo;
  QToolButton* m_createButton;
  QToolButton* m_updateButton;
  ToviraDeleteToolButton* m_deleteButton;
  QAction* m_createAction;
  QAction* m_updateAction;
  ToviraStateStatusWidget* m_status;
  QTimer* m_statusTimer;
};

// Whether a sub-state or scene state of that name is the scene's own, which
// no editor updates, deletes or renames.
bool isProtectedStateName(const QString& name);
