#pragma once
// The scene-statistics dialog as far as the render step feeds it: it keeps
// how often it was told; its labels come with the dialogs.
class ToviraSceneStatsDialog {
 public:
  void updateStats() { ++updates; }

  int updates = 0;
};
