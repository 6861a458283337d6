#pragma once
// "Select Render Devices": which GPUs the renderer takes at the next start
// and in which order (the first carries extra load), or "Select
// automatically". At most two GPU nodes may be chosen; a linked GPU counts
// once per node, up to two. The list enforces the limit as the user checks;
// "Apply" reports the chosen table indices and asks for a restart.
#include <QVector>

#include "ui/widgets/tovira_dark_dialog.h"
#include "utils/core/char_string.h"

class DialogsApplication;
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

// One detected GPU as the dialog lists it; the index in the caller's table
// is the device index.
struct GpuDeviceEntry {
  ZUtils::CharString name;
  float memory = 0.0f;  // GB
  uint32_t nodeCount = 1;
  bool compatible = false;  // the renderer can run on it
  bool inUse = false;       // the running renderer uses it
  bool chosen = false;      // picked by an explicit selection
  bool hidden = false;      // not offered for selection
};

class ToviraDevicesDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxDevices = 2;
  static constexpr int kIndexRole = Qt::UserRole;
  static constexpr int kWeightRole = Qt::UserRole + 1;

  ToviraDevicesDialog(DialogsApplication* app, QWidget* parent);

  // Appends one item per listed entry; meant to be called once.
  void setDevices(const QVector<GpuDeviceEntry>& devices);
  void onAutoSelectToggled(bool checked);

  DialogsApplication* app;
  QLabel* noteLabel;
  QLabel* warningLabel;
  QString limitWarningText;
  QCheckBox* autoSelectBox;
  QListWidget* deviceList;
  QToolButton* upButton;
  QToolButton* downButton;
  QPushButton* applyButton;

 signals:
  // Table indices in priority order; empty for the automatic choice.
  void deviceSelectionChanged(QVector<int> newSelection);

 public slots:
  void onSelectionChange();
  void onOrderChange();
  void onItemChanged(QListWidgetItem* item);
  void onApply();
};
