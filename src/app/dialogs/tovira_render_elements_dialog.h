#pragma once
// The render elements a job writes besides its beauty image: one check box
// per element in the groups "Beauty", "Geometry", "Mask" and "Raw". The
// window keeps nothing but its check boxes; every change of one of them
// reports the whole flag set.
#include <QList>

#include "ui/widgets/tovira_dark_dialog.h"

class QCheckBox;
class QPushButton;

class ToviraRenderElementsDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  explicit ToviraRenderElementsDialog(QWidget* parent = nullptr);

  // The flags of the checked element boxes; 0 when none is checked.
  uint elementFlags() const;
  // Shows a job's flags and the scene's multimatte count. Flags that no box
  // carries are dropped; nothing happens when neither differs.
  void setElementFlags(uint elementFlags, uint multimatteCount);

  // The "Back-to-beauty (group)" box, which carries no flag.
  QCheckBox* backToBeautyBox = nullptr;
  QCheckBox* lightingBox = nullptr;
  QCheckBox* specularBox = nullptr;
  QCheckBox* globalIlluminationBox = nullptr;
  QCheckBox* reflectionBox = nullptr;
  QCheckBox* refractionBox = nullptr;
  QCheckBox* atmosphereBox = nullptr;
  QCheckBox* selfIlluminationBox = nullptr;
  QCheckBox* backgroundBox = nullptr;
  QCheckBox* diffuseFilterBox = nullptr;
  QCheckBox* bumpedNormalsBox = nullptr;
  QCheckBox* zDepthBox = nullptr;
  QCheckBox* velocityBox = nullptr;
  QCheckBox* objectMaskBox = nullptr;
  QCheckBox* materialMaskBox = nullptr;
  QCheckBox* multiMattesBox = nullptr;
  QCheckBox* rawRgbaBox = nullptr;
  QCheckBox* sampleCountBox = nullptr;
  QPushButton* closeButton = nullptr;
  // The sixteen element boxes; the first eight are the beauty components.
  QList<QCheckBox*> elementBoxes;
  uint multimatteCount = 0;
  // The size set when experimental features are switched on.
  static constexpr int kExperimentalMinimumWidth = 280;
  static constexpr int kExperimentalMinimumHeight = 400;

 signals:
  void changed(uint elementFlags);
};
