#pragma once
// "Scene stats": the time the last scene load took, its triangle and hair
// geometry (shared and placed), the structures without a valid build, and
// the time of the last offline render. The application and the main window
// write the two time labels; the dialog only turns the geometry record into
// text, and only when the record changed, because it is fed every frame.
#include "ui/widgets/tovira_dark_dialog.h"
#include "zvdx/scene/geometry_stats.h"

class QLabel;

class ToviraSceneStatsDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  explicit ToviraSceneStatsDialog(QWidget* parent);

  // Refreshes the geometry labels when `stats` differs from the record shown.
  void updateStats(const zvdx::GeometryStats& stats);

  zvdx::GeometryStats shownStats;
  QLabel* loadTimeLabel;
  QLabel* triangleLabel;
  QLabel* invalidMeshLabel;
  QLabel* hairLabel;
  QLabel* invalidHairLabel;
  QLabel* offlineTimeLabel;
};
