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

  // A new scene: any drag ends, the focus distance is the scene's and the
  // orbit pivot is unset (all components the largest float).
  void resetAfterSceneLoad(double focus) {
    dragging = false;
    focusDistance = float(focus);
    for (float& c : orbitPivot) c = 3.402823466e+38f;
  }

  bool dragging = false;
  float focusDistance = 10.0f;
  float orbitPivot[3] = {3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f};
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
