#pragma once
// The main window as far as the application object builds and deletes it:
// a window around the viewport widget. Menus, panels and the status bar come
// with the main window proper.
#include <QMainWindow>

class AppProps;
class SceneProps;
class ToviraApp;
class ViewportWidget;
namespace zvdx {
class ToviraCore;
class ToviraHub;
}  // namespace zvdx

class ToviraQMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);

  // The window the presentation renders into.
  ViewportWidget* viewportWidget() const { return m_viewport; }
  // Null, null detaches.
  void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) {
    m_hub = hub;
    m_core = core;
  }

 private:
  ViewportWidget* m_viewport;
  zvdx::ToviraHub* m_hub = nullptr;
  zvdx::ToviraCore* m_core = nullptr;
};
