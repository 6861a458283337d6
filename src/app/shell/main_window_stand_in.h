#pragma once
// The main window of the application's own tests: the shared widgets laid
// out plainly (the side panels' pages in two bars of a tool bar, the render
// controls in another, the status bar and menus of QMainWindow), the scene
// states on a hidden tab widget of their own, the user-interface settings
// read when the window is first shown. The program's window lives in the
// library above the application.
#include "app/shell/main_window_base.h"

class QGroupBox;
class QTabWidget;

class MainWindowStandIn : public MainWindowBase {
  Q_OBJECT

 public:
  MainWindowStandIn(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);
  // Saves the window state.
  ~MainWindowStandIn() override;

  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override;

  // The scene states: the widget on the first page, the pages of the five
  // kinds (by SubStateType) with their sub-state editors.
  QTabWidget* sidePanel() const { return m_sidePanel; }
  QWidget* subStatePanel(int kind) const;

  // The viewport's key presses and releases go to the application, before
  // any action's shortcut takes them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildSceneStatesPages();
  void buildCameraLister(ToviraTab* page);

  bool m_firstShowDone = false;
  QTabWidget* m_sidePanel = nullptr;
  std::array<QWidget*, 5> m_subStatePanels{};
  QGroupBox* m_cameraLister = nullptr;
};

// The application's window in its tests, which always build the stand-in.
inline MainWindowStandIn* standIn(MainWindowServices* window) {
  return dynamic_cast<MainWindowStandIn*>(window);
}
