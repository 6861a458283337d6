#pragma once
// The named render sizes (item data: the QSize), grouped by family with a
// separator between families. The main window's resolution editor and the
// render setup dialog offer them.
#include "ui/widgets/tovira_small_widgets.h"

class ToviraResolutionComboBox : public ToviraComboBox {
  Q_OBJECT

 public:
  struct Preset {
    const char* text;
    int width, height;
  };
  static constexpr int kPresetCount = 26;
  static const Preset kPresets[kPresetCount];

  explicit ToviraResolutionComboBox(QWidget* parent = nullptr);
};
