#pragma once
// The viewport navigation objects as far as start-up builds them: the mouse
// navigation with the values the property wiring writes, and the 3D mouse,
// whose navigation library is not there, so it never connects. Navigating
// comes with the application commands.
class AppProps;
class QWidget;
class SceneProps;
class ToviraApp;
class ToviraQMainWindow;
namespace zvdx {
class ToviraCore;
}

class MouseNavigation {
 public:
  MouseNavigation(ToviraApp* app, zvdx::ToviraCore* core, QWidget* viewport, SceneProps* sceneProps,
                  AppProps* appProps) {}

  float mouseSensitivity = 1.0f;
  float rollSnapAngleDeg = 0.0f;
  int navigationPreset = 0;
  int pivotType = 0;
};

class Mouse3DNavigation {
 public:
  Mouse3DNavigation(zvdx::ToviraCore* core, ToviraQMainWindow* mainWindow, ToviraApp* app) {}
  // Whether the navigation library took the connection.
  bool connected() const { return false; }
};
