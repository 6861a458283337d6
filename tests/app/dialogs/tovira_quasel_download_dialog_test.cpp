// The download progress dialog over a list the test owns and refreshes, on
// a clock the test runs: sizes, totals, the once-a-second gate, the speed,
// failed and empty packages, and when the dialog finishes.
#include "app/dialogs/tovira_quasel_download_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/network/quasel_client_impl.h"
#include "dialogs_test_application.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// Replaces the dialog's clock with a plain number, so a test decides how much time a refresh sees
// without sleeping. A test changes its own list, sets now and calls updateProgress; the dialog was
// given the list's address, so it reads the new byte counts from there. Since restartClock puts
// now back to 0, each value set after a full refresh counts from that refresh.
class ClockedDialog : public ToviraQuaselDownloadDialog {
 public:
  using ToviraQuaselDownloadDialog::ToviraQuaselDownloadDialog;
  qint64 now = 0;

 protected:
  qint64 elapsedMilliseconds() const override { return now; }
  void restartClock() override { now = 0; }
};

// Builds one package per size, numbered from 0 in the order given. Only id, name and size are set;
// tests fill in downloaded and error later through the list.
QList<QuaselDownloadInfo> packagesOf(std::initializer_list<int64_t> sizes) {
  QList<QuaselDownloadInfo> out;
  int i = 0;
  for (int64_t size : sizes) {
    QuaselDownloadInfo info;
    info.packageId = QStringLiteral("pkg%1").arg(i);
    // The increment belongs in this last use of i, so that id and name carry the same number, such
    // as pkg1 and "Package 1".
    info.name = QStringLiteral("Package %1").arg(i++);
    info.size = size;
    out.append(info);
  }
  return out;
}

TEST(ToviraQuaselDownloadDialog, RowsShowSizesInDecimalMegabytesAndTheHeightFollowsTheCount) {
  testsupport::testApplication();
  // A megabyte is 1000000 bytes here: 2500000 gives 2.50, and the three sizes add up to 4.00.
  QList<QuaselDownloadInfo> three = packagesOf({2500000, 500000, 1000000});
  ToviraQuaselDownloadDialog dialog(nullptr, &three);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Morva Quasel Downloads"));
  ASSERT_EQ(dialog.rows.size(), 3);
  EXPECT_EQ(dialog.rows[0].size->text(), QStringLiteral("2.50 MB"));
  EXPECT_EQ(dialog.rows[1].size->text(), QStringLiteral("0.50 MB"));
  EXPECT_EQ(dialog.rows[2].size->text(), QStringLiteral("1.00 MB"));
  EXPECT_EQ(dialog.rows[1].name->text(), QStringLiteral("Package 1"));
  EXPECT_EQ(dialog.totalLabel->text(), QStringLiteral("0/4.00 MB "));
  EXPECT_EQ(dialog.speedLabel->text(), QStringLiteral("0.0 MB/s"));
  EXPECT_EQ(dialog.statusLabel->text(), QStringLiteral("Starting 3 downloads..."));
  EXPECT_EQ(dialog.height(), 214);
  EXPECT_TRUE(dialog.scrollArea->isHidden()) << "until the first refresh";

  QList<QuaselDownloadInfo> thirty;
  // Each call starts numbering again, so all thirty entries are pkg0; only their count matters for
  // the height.
  for (int i = 0; i < 30; ++i) thirty.append(packagesOf({1000000}).front());
  ToviraQuaselDownloadDialog tall(nullptr, &thirty);
  // Ten times the rows gives far less than ten times 214, so the rest has to be reached by
  // scrolling.
  EXPECT_EQ(tall.height(), 830);
  tall.show();
  // This first refresh reveals the scroll area; its scroll range is only right once the pending
  // layout events have run.
  tall.updateProgress();
  testsupport::settleEvents();
  EXPECT_GT(tall.scrollArea->verticalScrollBar()->maximum(), 0) << "the rows scroll";
}

TEST(ToviraQuaselDownloadDialog, RowBarsFollowEveryRefreshAndTotalsAndSpeedOncePerSecond) {
  testsupport::testApplication();
  QList<QuaselDownloadInfo> list = packagesOf({2000000, 1000000});
  ClockedDialog dialog(nullptr, &list);
  list[0].downloaded = 500000;
  dialog.now = 400;
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 25);
  EXPECT_TRUE(dialog.statusLabel->isHidden());
  EXPECT_FALSE(dialog.scrollArea->isHidden());
  EXPECT_EQ(dialog.totalLabel->text(), QStringLiteral("0/3.00 MB ")) << "less than a second: bars only";
  EXPECT_EQ(dialog.speedLabel->text(), QStringLiteral("0.0 MB/s"));
  // The overall bar has not been given a value yet.
  EXPECT_EQ(dialog.totalBar->value(), -1);

  list[0].downloaded = 1000000;
  list[1].downloaded = 500000;
  // 1500000 bytes in 1.5 s make 1.00 MB/s. The bytes seen by the refresh at 400 ms still count, as
  // that one took no speed measurement; from its 500000 the result would be about 0.67.
  dialog.now = 1500;
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 50);
  EXPECT_EQ(dialog.rows[1].bar->value(), 50);
  EXPECT_EQ(dialog.totalLabel->text(), QStringLiteral("1.50/3.00 MB "));
  EXPECT_EQ(dialog.speedLabel->text(), QStringLiteral("1.00 MB/s"));
  EXPECT_EQ(dialog.totalBar->value(), 50);
  EXPECT_EQ(dialog.now, 0) << "a full refresh restarts the clock";

  list[0].downloaded = 2000000;
  // One millisecond short of the gate, counted from the last full refresh: the row reaches 100
  // while the total keeps its old text.
  dialog.now = 999;
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 100);
  EXPECT_EQ(dialog.totalLabel->text(), QStringLiteral("1.50/3.00 MB "));
}

TEST(ToviraQuaselDownloadDialog, AFailedPackageKeepsItsBarTurnsRedAndWithAUserTheDialogStaysOpen) {
  testsupport::testApplication();
  dialogstest::RecordingDialogsApplication app;
  QList<QuaselDownloadInfo> list = packagesOf({1000000, 1000000});
  ClockedDialog dialog(nullptr, &list);
  dialog.show();
  // The count adds up over the whole test, so the later checks for 0 and then 1 also show that
  // nothing finished early.
  QSignalSpy finished(&dialog, &QDialog::finished);
  list[0].downloaded = 400000;
  list[1].downloaded = 1000000;
  dialog.updateProgress();
  // The byte count stays at 400000 of 1000000, hence the 40 below. With the other package complete
  // nothing is left to download, yet the dialog stays open because there is a user.
  list[0].error = QStringLiteral("Unable to download");
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 40);
  EXPECT_EQ(dialog.rows[0].name->styleSheet(), QStringLiteral("QLabel { color: red }"));
  EXPECT_EQ(dialog.rows[0].name->toolTip(), QStringLiteral("Unable to download"));
  EXPECT_TRUE(dialog.rows[1].name->styleSheet().isEmpty());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(dialog.isVisible());

  // Without a user nobody would press Cancel: once every package is done
  // or failed the dialog finishes itself, and only then.
  app.user = false;
  // The second package was already complete, so it is wound back to show that one failed package
  // alone does not finish the dialog. The clock stays at 0 throughout this test, so finishing does
  // not wait for the once-a-second gate.
  list[1].downloaded = 900000;
  dialog.updateProgress();
  EXPECT_EQ(finished.count(), 0);
  list[1].downloaded = 1000000;
  dialog.updateProgress();
  EXPECT_EQ(finished.count(), 1);
}

TEST(ToviraQuaselDownloadDialog, AnEmptyPackageShowsNoneThenAllAndCancelFinishes) {
  testsupport::testApplication();
  QList<QuaselDownloadInfo> list = packagesOf({0, 1000000});
  ClockedDialog dialog(nullptr, &list);
  dialog.show();
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 0);
  // Any bytes of a package with size 0 count as all of it, where a plain ratio would divide by
  // zero.
  list[0].downloaded = 10;
  // Exactly 1000 ms is enough to pass the gate.
  dialog.now = 1000;
  dialog.updateProgress();
  EXPECT_EQ(dialog.rows[0].bar->value(), 100);
  // Ten bytes of 1000000 are close to nothing, so the check is only that the bar has left its
  // unset -1.
  EXPECT_GE(dialog.totalBar->value(), 0);

  QList<QuaselDownloadInfo> empty = packagesOf({0});
  ClockedDialog nothing(nullptr, &empty);
  nothing.now = 1000;
  nothing.updateProgress();
  EXPECT_EQ(nothing.totalBar->value(), -1) << "a total of 0 leaves the overall bar alone";
  // Two decimals instead of the initial "0.0 MB/s" show that the full refresh did run, so the bar
  // was left alone because of the total and not because of the gate.
  EXPECT_EQ(nothing.speedLabel->text(), QStringLiteral("0.00 MB/s"));

  // The second package is still unfinished, so the one signal counted here comes from the click.
  QSignalSpy finished(&dialog, &QDialog::finished);
  QPushButton* cancel = nullptr;
  for (QPushButton* b : dialog.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Cancel")) cancel = b;
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->objectName(), QStringLiteral("secondaryButton"));
  EXPECT_EQ(cancel->maximumWidth(), 100);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
