#pragma once
// The compact scene-state selector of camera cards and camera-group
// headers: a label with the chosen state's name that opens a menu of the
// states. Choosing one applies it.
#include <QWidget>

#include <functional>

class QMenu;
class PanelsApplication;
class ToviraClickableLabel;

class ToviraSceneStatesChooserWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kElideWidth = 50;  // pixels of a chosen state's name

  // An index outside the model's states shows "NONE".
  ToviraSceneStatesChooserWidget(int sceneStateIndex, PanelsApplication* app, QWidget* parent = nullptr);

  int chosenIndex() const { return m_chosen; }
  ToviraClickableLabel* label() const { return m_label; }
  // Tests pick from the menu instead of the user: it gets the menu and
  // answers the chosen action (null for none).
  std::function<QAction*(QMenu&)> menuHook;

 signals:
  void sceneStateChanged(int ssIdx);

 public slots:
  void showMenu();

 private:
  void apply(int index);

  ToviraClickableLabel* m_label;
  int m_chosen = -1;
  PanelsApplication* m_app;
};
