// The render devices dialog over one table of GPUs: what it lists and how,
// the limit of two nodes as devices are checked, the order buttons, and
// what "Apply" reports and asks.
#include "app/dialogs/tovira_devices_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <string>
#include <vector>

#include "app/dialogs/dialogs_application.h"
#include "support/qt_test_application.h"

namespace {

struct RecordingApplication : DialogsApplication {
  int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                        int kind) override {
    asked.push_back({title.toStdString(), text.toStdString(), buttons, kind});
    return QMessageBox::Ok;
  }
  bool userCanAnswer() const override { return true; }
  struct Box {
    std::string title, text;
    int buttons, kind;
  };
  std::vector<Box> asked;
};

// Sets only what the dialog displays and weighs; `chosen` and `inUse` keep their defaults until a
// test sets them on the table.
GpuDeviceEntry entry(const char* name, uint32_t nodes, float memory, bool compatible = true) {
  GpuDeviceEntry e;
  e.name = ZUtils::CharString(name);
  e.nodeCount = nodes;
  e.memory = memory;
  e.compatible = compatible;
  return e;
}

// Loads the same table for each test: A is in use and nothing is chosen, so the dialog starts in
// automatic mode. The application recorder is declared before the dialog that points to it and so
// outlives it.
class DevicesDialogTest : public ::testing::Test {
 protected:
  // Table indices: A 0, B 1, the system's adapter 2, C 3, D 4, E 5, F 6.
  void SetUp() override {
    testsupport::testApplication();
    QVector<GpuDeviceEntry> table = {entry("A", 1, 8),  entry("B", 1, 8),  entry("Microsoft Basic Render Driver", 1, 0),
                                     entry("C", 2, 16), entry("D", 4, 48), entry("E", 1, 6),
                                     entry("F", 1, 4, false)};
    table[0].inUse = true;
    dialog.setDevices(table);
  }
  // Finds a row by device name although the text may have a prefix. "D (" matches inside "2x
  // linked (out of 4) D (48.0 GB)" because a space precedes it. The result is null if no row
  // matches.
  QListWidgetItem* item(const char* name) {
    const QString own = QString::fromLatin1(name) + QStringLiteral(" (");
    for (int i = 0; i < list()->count(); ++i) {
      const QString text = list()->item(i)->text();
      if (text.startsWith(own) || text.contains(QLatin1Char(' ') + own)) return list()->item(i);
    }
    return nullptr;
  }
  QListWidget* list() { return dialog.deviceList; }
  // Returns the texts in list order. Half-checked rows, which show devices in use, are left out.
  std::vector<std::string> checked() {
    std::vector<std::string> out;
    for (int i = 0; i < list()->count(); ++i)
      if (list()->item(i)->checkState() == Qt::Checked) out.push_back(list()->item(i)->text().toStdString());
    return out;
  }
  // The user's click on an item's box.
  void check(const char* name, bool on = true) { item(name)->setCheckState(on ? Qt::Checked : Qt::Unchecked); }
  // Leaving automatic mode enables the list and makes Apply depend on the checked rows.
  void manual() { dialog.autoSelectBox->setChecked(false); }

  // The application before any widget of the fixture.
  QApplication& qt = testsupport::testApplication();
  RecordingApplication app;
  ToviraDevicesDialog dialog{&app, nullptr};
};

TEST_F(DevicesDialogTest, WithNothingChosenTheChoiceIsAutomaticAndTheDevicesInUseShowHalfChecked) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Render Devices"));
  EXPECT_TRUE(dialog.autoSelectBox->isChecked());
  EXPECT_FALSE(list()->isEnabled());
  EXPECT_TRUE(dialog.applyButton->isEnabled());
  EXPECT_FALSE(dialog.upButton->isEnabled());
  EXPECT_FALSE(dialog.downButton->isEnabled());
  ASSERT_EQ(list()->count(), 6) << "the system's own adapter is not listed";
  // `index` is the position in the table and `weight` the number of nodes the device would use. C
  // is in row 2 but keeps index 3, because the skipped adapter still counts in the table. D has
  // four nodes and weighs 2, the most that can be used.
  struct Row {
    const char* text;
    const char* tip;
    int index, weight;
    Qt::CheckState state;
  };
  const Row rows[] = {{"A (8.0 GB)", "", 0, 1, Qt::PartiallyChecked},
                      {"B (8.0 GB)", "", 1, 1, Qt::Unchecked},
                      {"2x linked C (16.0 GB)", "", 3, 2, Qt::Unchecked},
                      {"2x linked (out of 4) D (48.0 GB)", "No more than 2 of the GPUs can be used", 4, 2, Qt::Unchecked},
                      {"E (6.0 GB)", "", 5, 1, Qt::Unchecked},
                      {"F (4.0 GB)", "", 6, 1, Qt::Unchecked}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(rows[i].text);
    const QListWidgetItem* it = list()->item(i);
    EXPECT_EQ(it->text().toStdString(), rows[i].text);
    EXPECT_EQ(it->toolTip().toStdString(), rows[i].tip);
    EXPECT_EQ(it->data(Qt::UserRole).toInt(), rows[i].index);
    EXPECT_EQ(it->data(Qt::UserRole + 1).toInt(), rows[i].weight);
    // The check state of the last row is not compared, since the incompatible device offers no
    // check box to the user.
    if (i < 5) EXPECT_EQ(it->checkState(), rows[i].state);
  }
  EXPECT_EQ(list()->item(5)->flags(), Qt::NoItemFlags) << "the incompatible entry is inert";
}

TEST_F(DevicesDialogTest, AChosenEntryStartsManualAndChecked) {
  ToviraDevicesDialog other(&app, nullptr);
  QVector<GpuDeviceEntry> table = {entry("A", 1, 8), entry("B", 1, 8)};
  // One chosen entry is enough to start in manual mode. The device in use is still shown
  // half-checked, and only the chosen one counts as a selection.
  table[1].chosen = true;
  table[0].inUse = true;
  other.setDevices(table);
  EXPECT_FALSE(other.autoSelectBox->isChecked());
  EXPECT_TRUE(other.deviceList->isEnabled());
  EXPECT_EQ(other.deviceList->item(0)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(other.deviceList->item(1)->checkState(), Qt::Checked);
}

TEST_F(DevicesDialogTest, TheDeviceJustCheckedWinsAndOlderOnesThatNoLongerFitGo) {
  const QString limit = QStringLiteral("No more than 2 GPUs can be used!");
  struct Case {
    std::vector<const char*> clicks;
    std::vector<std::string> checked;
    bool warned;
  };
  // The weights of the checked devices may add up to 2. A, B and E would make 3, so B goes and A
  // stays beside the new E. C or D weighs 2 alone and clears the rest, and checking A after C
  // removes C in turn.
  const Case cases[] = {
      {{"A", "B"}, {"A (8.0 GB)", "B (8.0 GB)"}, false},
      {{"A", "B", "C"}, {"2x linked C (16.0 GB)"}, true},
      {{"A", "B", "E"}, {"A (8.0 GB)", "E (6.0 GB)"}, true},
      {{"C", "A"}, {"A (8.0 GB)"}, true},
      {{"A", "D"}, {"2x linked (out of 4) D (48.0 GB)"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicks.back());
    // Brings the shared dialog back to a common start for each case. Unchecking also clears the
    // half check on A; F is skipped because it cannot be checked.
    dialog.autoSelectBox->setChecked(true);
    for (const char* name : {"A", "B", "C", "D", "E"}) check(name, false);
    manual();
    for (const char* name : c.clicks) check(name);
    EXPECT_EQ(checked(), c.checked);
    EXPECT_EQ(dialog.warningLabel->text(), c.warned ? limit : QString());
    EXPECT_TRUE(dialog.applyButton->isEnabled());
  }
}

TEST_F(DevicesDialogTest, ApplyFollowsWhetherAnythingIsChosen) {
  manual();
  // A is half-checked at this point and still leaves the selection empty.
  EXPECT_FALSE(dialog.applyButton->isEnabled()) << "nothing checked: half-checked ones do not count";
  check("B");
  EXPECT_TRUE(dialog.applyButton->isEnabled());
  check("B", false);
  EXPECT_FALSE(dialog.applyButton->isEnabled());
  dialog.autoSelectBox->setChecked(true);
  EXPECT_TRUE(dialog.applyButton->isEnabled());
  EXPECT_FALSE(list()->isEnabled());
}

TEST_F(DevicesDialogTest, TheOrderButtonsMoveOnlyPastCheckableDevices) {
  manual();
  list()->setCurrentRow(0);
  EXPECT_FALSE(dialog.upButton->isEnabled()) << "top item";
  EXPECT_TRUE(dialog.downButton->isEnabled());
  // F is below E, but the down button looks for a checkable device to pass and finds none.
  list()->setCurrentRow(4);  // E, above the incompatible F only
  EXPECT_TRUE(dialog.upButton->isEnabled());
  EXPECT_FALSE(dialog.downButton->isEnabled()) << "nothing checkable below";
  // The incompatible entry can be neither selected nor checked.
  list()->clearSelection();
  QListWidgetItem* f = list()->item(5);
  // Making the row current does not select it, because the item has no flags at all.
  list()->setCurrentItem(f);
  EXPECT_TRUE(list()->selectedItems().isEmpty());
  EXPECT_FALSE(f->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(f->flags() & Qt::ItemIsSelectable);

  list()->setCurrentRow(1);
  dialog.upButton->click();
  EXPECT_EQ(list()->item(0)->text(), QStringLiteral("B (8.0 GB)"));
  // The current row follows the moved device, so repeated clicks keep moving the same one.
  EXPECT_EQ(list()->currentRow(), 0);
  EXPECT_FALSE(dialog.upButton->isEnabled()) << "B is on top now";
  // A changed order enables Apply even though no device is fully checked here.
  EXPECT_TRUE(dialog.applyButton->isEnabled());
  dialog.downButton->click();
  EXPECT_EQ(list()->item(1)->text(), QStringLiteral("B (8.0 GB)"));
}

TEST_F(DevicesDialogTest, ApplyReportsTheCheckedIndicesInListOrderAndAsksForARestart) {
  QSignalSpy applied(&dialog, &ToviraDevicesDialog::deviceSelectionChanged);
  manual();
  check("A");
  check("B");
  list()->setCurrentRow(1);
  dialog.upButton->click();  // B above A
  dialog.applyButton->click();
  ASSERT_EQ(applied.count(), 1);
  // The values are table indices in list order. B has index 1 and now stands above A with index 0,
  // which gives {1, 0}; the order in which they were checked would have given {0, 1}.
  EXPECT_EQ(applied[0][0].value<QVector<int>>(), (QVector<int>{1, 0}));
  ASSERT_EQ(app.asked.size(), 1u);
  EXPECT_EQ(app.asked[0].title, "Restart required");
  EXPECT_EQ(app.asked[0].text, "Changes require application restart to apply.");
  EXPECT_EQ(app.asked[0].buttons, int(QMessageBox::Ok));
  EXPECT_EQ(app.asked[0].kind, 1);
  // Once applied there is nothing left to apply, so the button goes grey until the next change.
  // Switching to automatic below is such a change.
  EXPECT_FALSE(dialog.applyButton->isEnabled());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  dialog.autoSelectBox->setChecked(true);
  dialog.applyButton->click();
  ASSERT_EQ(applied.count(), 2);
  // An empty list tells the receiver that no device was picked by hand.
  EXPECT_TRUE(applied[1][0].value<QVector<int>>().isEmpty()) << "the automatic choice";
}

}  // namespace
