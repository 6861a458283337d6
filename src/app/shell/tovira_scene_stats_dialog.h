#pragma once
// The scene-statistics dialog as far as the render step and the scene loader
// feed it: how often it was told, and the load-information label's text; its
// other labels come with the dialogs.
#include <QString>

class ToviraSceneStatsDialog {
 public:
  void updateStats() { ++updates; }
  void setLoadInformation(const QString& text) { loadInformation = text; }

  int updates = 0;
  QString loadInformation;
};
