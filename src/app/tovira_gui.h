#pragma once
// The viewport's overlay renderer as far as the application object builds
// and deletes it: drawing comes with the viewport overlays.

class ToviraGUI {
 public:
  ToviraGUI() = default;
  ToviraGUI(const ToviraGUI&) = delete;
  ToviraGUI& operator=(const ToviraGUI&) = delete;

  void setDisplaySize(int width, int height) {
    displayWidth = width;
    displayHeight = height;
  }

  bool visible = true;
  int displayWidth = 0;
  int displayHeight = 0;
};
