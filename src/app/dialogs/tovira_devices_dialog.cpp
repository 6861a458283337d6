/*
 * Lets the user choose and order the render devices within a limit of kMaxDevices GPUs, or leave
 * the choice to the application. setDevices() fills the list, and each row carries its index in
 * the given vector and its weight, the number of GPUs it counts for. Changes of check marks,
 * selection and order come back as signals of the widgets, whose slots keep the limit and the
 * button states. onApply() sends out the indices of the checked rows in list order, or an empty
 * vector for automatic selection. Code that changes check marks itself blocks the list's signals,
 * because they would start the limit check again.
 */
#include "app/dialogs/tovira_devices_dialog.h"

#include <algorithm>
#include <cstring>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/dialogs/dialogs_application.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_rollouts.h"

namespace {

int weightOf(const QListWidgetItem* item) { return item->data(ToviraDevicesDialog::kWeightRole).toInt(); }
// False for incompatible devices, whose rows are given no flags at all.
bool checkable(const QListWidgetItem* item) { return item->flags() & Qt::ItemIsUserCheckable; }

}  // namespace

ToviraDevicesDialog::ToviraDevicesDialog(DialogsApplication* app, QWidget* parent)
    : ToviraDarkDialog(parent), app(app) {
  setWindowTitle(tr("Select Render Devices"));
  limitWarningText = tr("No more than %1 GPUs can be used!").arg(kMaxDevices);

  noteLabel = new QLabel(tr("Note on multi-GPU: Performance is limited by the interface connecting the GPUs "
                            "(PCI-express or NVLINK). The maximum possible framerate depends on the resolution "
                            "in this case."),
                         this);
  noteLabel->setWordWrap(true);
  noteLabel->setEnabled(false);
  noteLabel->setObjectName(QStringLiteral("descriptionText"));
  warningLabel = new QLabel(this);
  warningLabel->setStyleSheet(QStringLiteral("QLabel { font: bold; color: orange; }"));

  auto* group = new QGroupBox(tr("Render devices"), this);
  auto* groupLayout = new ToviraGroupBoxLayout(group);
  groupLayout->setContentsMargins(10, 35, 10, 10);
  autoSelectBox = new QCheckBox(tr("Select automatically"), group);
  autoSelectBox->setToolTip(tr("The best devices will be selected on startup."));
  const QString orderTip = tr("Change device order.\nThe primary (first) device has some additional load.");
  upButton = new QToolButton(group);
  upButton->setIcon(QIcon(QStringLiteral(":/res/icons/up_arrow_blue.svg")));
  downButton = new QToolButton(group);
  downButton->setIcon(QIcon(QStringLiteral(":/res/icons/down_arrow_blue.svg")));
  for (QToolButton* b : {upButton, downButton}) {
    b->setMaximumWidth(24);
    b->setToolTip(orderTip);
    // Enabled by onSelectionChange() once a selected row has somewhere to move.
    b->setEnabled(false);
  }
  deviceList = new QListWidget(group);
  groupLayout->addWidget(autoSelectBox, 3, 0, 1, 2);
  groupLayout->addWidget(upButton, 3, 3);
  groupLayout->addWidget(downButton, 3, 4);
  groupLayout->addWidget(deviceList, 4, 0, 1, 5);

  applyButton = new QPushButton(tr("Apply"), this);
  applyButton->setObjectName(QStringLiteral("primaryButton"));
  applyButton->setEnabled(false);

  auto* layout = new QGridLayout(this);
  layout->setSpacing(10);
  layout->addWidget(noteLabel, 0, 0, 1, 5);
  layout->addWidget(warningLabel, 1, 0, 1, 5);
  layout->addWidget(group, 2, 0, 1, 5);
  layout->addWidget(applyButton, 5, 3, 1, 2);

  connect(deviceList, &QListWidget::itemSelectionChanged, this, &ToviraDevicesDialog::onSelectionChange);
  connect(upButton, &QToolButton::clicked, this, &ToviraDevicesDialog::onOrderChange);
  connect(downButton, &QToolButton::clicked, this, &ToviraDevicesDialog::onOrderChange);
  connect(deviceList, &QListWidget::itemChanged, this, &ToviraDevicesDialog::onItemChanged);
  connect(applyButton, &QPushButton::clicked, this, &ToviraDevicesDialog::onApply);
  connect(autoSelectBox, &QCheckBox::toggled, this, &ToviraDevicesDialog::onAutoSelectToggled);
  resize(420, 240);
  // winId() creates the native window if there is none yet, so the title bar can be styled before
  // the dialog is shown.
  setDarkTitleBar(uintptr_t(winId()));
}

void ToviraDevicesDialog::setDevices(const QVector<GpuDeviceEntry>& devices) {
  // No chosen device means automatic selection.
  bool anyChosen = false;
  for (const GpuDeviceEntry& d : devices) anyChosen = anyChosen || d.chosen;
  // Before the list is blocked: the toggle enables the list and "Apply".
  autoSelectBox->setChecked(!anyChosen);

  // Setting a check state below would otherwise run onItemChanged() for each row, moving the
  // current row and applying the limit to a half-filled list.
  const QSignalBlocker block(deviceList);
  for (int i = 0; i < devices.size(); ++i) {
    const GpuDeviceEntry& d = devices[i];
    const char* name = d.name.ptr() ? d.name.ptr() : "";
    // The system's software adapter renders nothing worth choosing.
    if (std::strstr(name, "Microsoft") || d.hidden) continue;
    const int nodes = int(d.nodeCount);
    // A count of 0 weighs 1, and a larger linked group weighs no more than the limit, so any
    // single row can be chosen.
    const int weight = std::clamp(nodes, 1, kMaxDevices);
    QString prefix, tip;
    if (nodes == 2) {
      prefix = tr("%1x linked ").arg(nodes);
    } else if (nodes > 2) {
      prefix = tr("%1x linked (out of %2) ").arg(kMaxDevices).arg(nodes);
      tip = tr("No more than %1 of the GPUs can be used").arg(kMaxDevices);
    }
    auto* item = new QListWidgetItem(
        prefix + QString::fromUtf8(name) + tr(" (%1 GB)").arg(double(d.memory), 0, 'f', 1), deviceList);
    item->setToolTip(tip);
    // The index in `devices`, not the row: skipped entries and reordering make the two differ. If
    // entry 0 is hidden, the first row holds 1.
    item->setData(kIndexRole, uint(i));
    item->setData(kWeightRole, weight);
    // A device in use without being chosen is shown half-checked, which counts neither towards the
    // limit nor in onApply(). An incompatible one gets no check box and cannot be selected.
    if (d.compatible)
      item->setCheckState(d.chosen ? Qt::Checked : d.inUse ? Qt::PartiallyChecked : Qt::Unchecked);
    else
      item->setFlags(Qt::NoItemFlags);
  }
}

// With a choosable device above the selected row and an incompatible one below, just the up button
// is enabled.
void ToviraDevicesDialog::onSelectionChange() {
  upButton->setEnabled(false);
  downButton->setEnabled(false);
  const QList<QListWidgetItem*> selected = deviceList->selectedItems();
  if (selected.isEmpty()) return;
  const int row = deviceList->row(selected.first());
  // A device moves only past devices that can be chosen.
  for (int i = 0; i < deviceList->count(); ++i) {
    if (i == row || !checkable(deviceList->item(i))) continue;
    (i < row ? upButton : downButton)->setEnabled(true);
  }
}

void ToviraDevicesDialog::onOrderChange() {
  applyButton->setEnabled(true);
  const int row = deviceList->currentRow();
  if (row < 0) return;
  // Both buttons share this slot, and the sender tells the direction.
  const int target = sender() == upButton ? row - 1 : row + 1;
  if (target < 0 || target >= deviceList->count()) return;
  // takeItem() hands the item over without deleting it, so its data and check mark move along when
  // it is inserted again.
  QListWidgetItem* item = deviceList->takeItem(row);
  deviceList->insertItem(target, item);
  // Keeps the moved device selected, so repeated clicks carry it further and the arrows are
  // updated for its new place.
  deviceList->setCurrentRow(target);
}

// Called with null to recount without a new choice, in which case nothing is unchecked. With a
// limit of 4, say, checking a device of weight 2 while others of weight 1, 2 and 1 are checked
// counts 2, then 3, drops the second because 5 is too much, and keeps the third for a total of 4.
void ToviraDevicesDialog::onItemChanged(QListWidgetItem* item) {
  warningLabel->clear();
  int total = 0;
  bool newlyChecked = false;
  if (item) {
    deviceList->setCurrentItem(item);
    if (item->checkState() == Qt::Checked) {
      total = weightOf(item);
      newlyChecked = true;
    }
  }
  // The item just checked wins: older choices that no longer fit go, the
  // first ones in list order that fit stay.
  for (int i = 0; i < deviceList->count(); ++i) {
    QListWidgetItem* p = deviceList->item(i);
    if (p == item || p->checkState() != Qt::Checked) continue;
    if (newlyChecked && total + weightOf(p) > kMaxDevices) {
      // Without the blocker this slot would run again for the unchecked row, make that row current
      // and clear the warning.
      const QSignalBlocker block(deviceList);
      p->setCheckState(Qt::Unchecked);
      warningLabel->setText(limitWarningText);
    } else {
      total += weightOf(p);
    }
  }
  // A manual selection needs at least one device.
  applyButton->setEnabled(total > 0);
}

void ToviraDevicesDialog::onAutoSelectToggled(bool checked) {
  if (checked) {
    warningLabel->clear();
    // Also disables the arrow buttons, through onSelectionChange().
    deviceList->clearSelection();
    applyButton->setEnabled(true);
  } else {
    // The check marks survive automatic mode, so going back counts them again to decide whether
    // "Apply" is available.
    onItemChanged(nullptr);
  }
  deviceList->setEnabled(!checked);
}

void ToviraDevicesDialog::onApply() {
  // The order matters, as the first entry is the primary device: checked rows holding 2 and then 0
  // give [2, 0]. It stays empty for automatic selection.
  QVector<int> selection;
  if (!autoSelectBox->isChecked()) {
    // Only the user's explicit choices, never the automatic ones shown half-checked.
    for (int i = 0; i < deviceList->count(); ++i)
      if (deviceList->item(i)->checkState() == Qt::Checked)
        selection.append(deviceList->item(i)->data(kIndexRole).toInt());
  }
  if (app)
    app->showDialogMessage(this, tr("Restart required"), tr("Changes require application restart to apply."),
                           QMessageBox::Ok, 1);
  applyButton->setEnabled(false);
  emit deviceSelectionChanged(selection);
  accept();
}
