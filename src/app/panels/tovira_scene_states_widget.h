#pragma once
// The "Scene states" page of the side panel: the scene states with an icon
// strip each, the current sub-state of every kind, and the five sub-state
// editors the main window places into the panels of their kinds. It holds
// nothing of the model but the row it applied and the item under the
// mouse; every change is an undo step of the general history.
#include <QAbstractItemDelegate>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

#include "app/project/scene_state.h"
#include "app/project/sub_states_manager.h"

class Action;
class QAction;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QToolButton;
class PanelsApplication;
class ToviraComboBox;
class ToviraDeleteToolButton;
class ToviraGroupBox;
class ToviraSceneStatesListWidget;
class ToviraStateStatusWidget;
class ToviraSubStateWidget;
class ToviraToolDialog;

class ToviraSceneStatesWidget : public QWidget {
  Q_OBJECT

 public:
  ToviraSceneStatesWidget(PanelsApplication* app, QWidget* parent = nullptr);

  // Rebuilds everything shown from the model.
  void refresh();

  // Placed by the main window.
  ToviraSubStateWidget* postSubStateWidget;
  ToviraSubStateWidget* lightsSubStateWidget;
  ToviraSubStateWidget* environmentSubStateWidget;
  ToviraSubStateWidget* materialsSubStateWidget;
  ToviraSubStateWidget* objectsSubStateWidget;

  // A kind's editor and combo box (SubStateType); null for none.
  ToviraSubStateWidget* editorOfKind(int kind) const;
  ToviraComboBox* comboOfKind(int kind) const;
  QLabel* modifiedMarkerOfKind(int kind) const;

  ToviraSceneStatesListWidget* list() const { return m_list; }
  QToolButton* createButton() const { return m_createButton; }
  ToviraToolDialog* hoverBar() const { return m_hoverBar; }
  ToviraToolDialog* createPopup() const { return m_createPopup; }
  QLineEdit* nameEdit() const { return m_nameEdit; }
  QAction* updateAction() const { return m_updateAction; }
  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }
  ToviraStateStatusWidget* detailsStatus() const { return m_detailsStatus; }
  ToviraStateStatusWidget* listerStatus() const { return m_listerStatus; }
  int currentRow() const { return m_currentRow; }
  QListWidgetItem* hoveredItem() const { return m_hoveredItem; }

  // The strip of five kind icons (environment, lights, objects, materials,
  // post) of a state, and its tool tip.
  static QPixmap sceneStateIcon(QSize size, const SceneState& value);
  static QString sceneStateToolTip(const SceneState& value);

 public slots:
  void onCreateSceneStateButtonClicked();
  void onSubStateChange(QString subStateName, SubStateType type, ToviraComboBox* stateComboBox,
                        ToviraSubStateWidget* subStateWidget);
  void onSubStateSave(SubStateType type);
  void onSubStateUpdate(QString subStateName, SubStateType type);
  void onSubStateDelete(QString subStateName, SubStateType type);
  void onSubStateRename(QString text, SubStateType type);
  void onCreateSceneState(QString newStateName);
  void onUpdateSceneState();
  void onUpdateSceneState(QListWidgetItem* item);
  void onDeleteSceneState();
  void onDeleteSceneState(QListWidgetItem* item);
  void onSceneStateNameStartEdit(QListWidgetItem* item);
  void onSceneStateNameFinishEdit(QWidget* editor, QAbstractItemDelegate::EndEditHint hint);
  void onLoadSceneState(QListWidgetItem* selectedItem);
  void onSceneStateSelectionChanged();
  void onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
  void onItemEntered(QListWidgetItem* item);
  void onListLeave();
  void onToviraToolDialogLeave();

 private:
  void clear();
  // The state combo boxes and the list, without a signal; the editors stay.
  void clearLists();
  void fillSceneStateList();
  void updateModifiedMarkers();
  // True when the name is refused (after telling the user why).
  bool validateNewSceneStateName(const QString& name);
  // Runs the action and records it on the general history.
  void record(std::unique_ptr<Action> action);
  void redrawIcon(QListWidgetItem* item);
  // The item of the argument-less update and delete.
  QListWidgetItem* targetItem() const;
  bool isSingleSelected(QListWidgetItem* item) const;

  PanelsApplication* m_app;
  ToviraSceneStatesListWidget* m_list;
  QToolButton* m_createButton = nullptr;
  // By SubStateType.
  std::array<ToviraComboBox*, 5> m_combos{};
  std::array<QLabel*, 5> m_rowLabels{};
  std::array<QLabel*, 5> m_markers{};
  ToviraStateStatusWidget* m_detailsStatus = nullptr;
  ToviraStateStatusWidget* m_listerStatus = nullptr;
  ToviraToolDialog* m_hoverBar = nullptr;
  ToviraToolDialog* m_createPopup = nullptr;
  ToviraGroupBox* m_createGroup = nullptr;
  QLineEdit* m_nameEdit = nullptr;
  QAction* m_updateAction = nullptr;
  ToviraDeleteToolButton* m_deleteButton = nullptr;
  QString m_nameBeforeEditing;
  int m_currentRow = -1;
  QListWidgetItem* m_hoveredItem = nullptr;
};
