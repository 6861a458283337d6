// The scene import question on the offscreen platform, clicked as a user
// would: what each action answers and stores, and the filters it writes.
#include "app/dialogs/tovira_import_zvscene_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/props/app_props.h"
#include "support/qt_test_application.h"

namespace {

// Operates the scene import dialog through its visible texts: helpers find buttons and check boxes
// by label, and click() presses them where a user would. The dialog has two modes, one for a
// dropped scene with three actions and one for an import with a single action. Results are read
// from three places: `choice`, the dialog's result code and the AppProps object it writes to.
// Filters reach the properties as soon as they are clicked, while the remembered behaviour is
// written only by an accepting action.
QPushButton* button(QWidget& dialog, const QString& text) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Returns the first check box with exactly this text, or null, which click() reports as a failure.
QCheckBox* box(QWidget& dialog, const QString& text) {
  for (QCheckBox* b : dialog.findChildren<QCheckBox*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Asks for visibility relative to the dialog, so hidden buttons are left out even if the dialog
// itself has not been shown. A plain isVisible() would be false for each button then.
QStringList shownButtons(QWidget& dialog) {
  QStringList out;
  for (QPushButton* b : dialog.findChildren<QPushButton*>())
    if (b->isVisibleTo(&dialog)) out << b->text();
  return out;
}

// A check box stretched over its column takes clicks on its indicator and
// text only: click near its left end.
void click(QAbstractButton* b) {
  // The assertion ends only this helper. The calling test goes on after a missing button, with the
  // failure recorded.
  ASSERT_NE(b, nullptr);
  // A check box is hit 6 pixels from its left edge, on the indicator, at half height; a push
  // button is hit in its centre.
  const QPoint at = qobject_cast<QCheckBox*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
  QTest::mouseClick(b, Qt::LeftButton, {}, at);
}

TEST(ToviraImportZVsceneDialog, EachActionAnswersAndStoresTheBehaviourOnlyWhenNotToAskAgain) {
  testsupport::testApplication();
  // The answer and the stored behaviour number the actions differently: Place answers 2 but is
  // stored as 3, and Merge answers 3 but is stored as 2. Import gives the same values as Merge.
  // Cancel answers 0 and stores nothing, even with the box ticked.
  struct Case {
    const char* label;
    bool dropped;
    const char* action;
    bool doNotAsk;
    int choice;
    int dropBehavior;  // afterwards, from 0
    int result;        // QDialog's
  } cases[] = {
      {"open, remembered", true, "Open", true, 1, 1, QDialog::Accepted},
      {"place, remembered", true, "Place", true, 2, 3, QDialog::Accepted},
      {"merge, remembered", true, "Merge", true, 3, 2, QDialog::Accepted},
      {"cancel, ticked", true, "Cancel", true, 0, 0, QDialog::Rejected},
      {"open, not remembered", true, "Open", false, 1, 0, QDialog::Accepted},
      {"place, not remembered", true, "Place", false, 2, 0, QDialog::Accepted},
      {"merge, not remembered", true, "Merge", false, 3, 0, QDialog::Accepted},
      {"cancel", true, "Cancel", false, 0, 0, QDialog::Rejected},
      {"import, remembered", false, "Import", true, 3, 2, QDialog::Accepted},
      {"import", false, "Import", false, 3, 0, QDialog::Accepted},
      {"import cancelled", false, "Cancel", true, 0, 0, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh properties in each case keep a behaviour remembered by one case from reaching the
    // next.
    AppProps props(nullptr);
    props.setDropBehavior(0);
    ToviraImportZVsceneDialog dialog(nullptr, &props, c.dropped);
    EXPECT_EQ(dialog.choice, 0);
    dialog.show();
    // The box has to be ticked first, since the action closes the dialog and reads the tick at
    // that moment.
    if (c.doNotAsk) click(box(dialog, QStringLiteral("Do not ask again")));
    click(button(dialog, QString::fromLatin1(c.action)));
    EXPECT_EQ(dialog.choice, c.choice);
    EXPECT_EQ(props.dropBehavior(), c.dropBehavior);
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST(ToviraImportZVsceneDialog, TheTwoModesHaveTheirTitlesTextsAndButtons) {
  testsupport::testApplication();
  AppProps props(nullptr);
  ToviraImportZVsceneDialog dropped(nullptr, &props, true), imported(nullptr, &props, false);
  EXPECT_EQ(dropped.windowTitle(), QStringLiteral("Open or merge scene?"));
  EXPECT_EQ(imported.windowTitle(), QStringLiteral("Import scene?"));
  // Compares the order as well as the names, so a moved or additional visible button also fails.
  EXPECT_EQ(shownButtons(dropped), (QStringList{"Open", "Place", "Merge", "Cancel"}));
  EXPECT_EQ(shownButtons(imported), (QStringList{"Import", "Cancel"}));
  for (QWidget* d : {static_cast<QWidget*>(&dropped), static_cast<QWidget*>(&imported)}) {
    const auto* text = d->findChild<QLabel*>(QStringLiteral("descriptionText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::RichText);
  }
  EXPECT_TRUE(dropped.findChild<QLabel*>(QStringLiteral("descriptionText"))->text().startsWith(
      QStringLiteral("Press <b>Open</b> to discard")));
  EXPECT_EQ(imported.findChild<QLabel*>(QStringLiteral("descriptionText"))->text(),
            QStringLiteral("Press <b>Import</b> to include the chosen scene at<br/>the origin of the current scene."))
      << "File › Import drops nothing";
  EXPECT_EQ(button(dropped, QStringLiteral("Cancel"))->objectName(), QStringLiteral("secondaryButton"));
  EXPECT_EQ(button(dropped, QStringLiteral("Merge"))->objectName(), QStringLiteral("primaryButton"));
  QStringList groups;
  // Only the import mode's groups are compared.
  for (QGroupBox* g : imported.findChildren<QGroupBox*>()) groups << g->title();
  EXPECT_EQ(groups, (QStringList{"Import filtering", "Scene options"}));
}

TEST(ToviraImportZVsceneDialog, FiltersAreWrittenAsClickedAndGeometryHoldsMaterialsWithoutWritingThem) {
  testsupport::testApplication();
  AppProps props(nullptr);
  // Set before the dialog is built, because the boxes take their first state from the properties.
  // Geometry and Materials start off, so that one click on Geometry shows the forced tick; the
  // other three start on, so that a click turns them off.
  props.setImportGeometry(false);
  props.setImportMaterials(false);
  props.setImportCameras(true);
  props.setImportLights(true);
  props.setImportWithLoopedAnimation(true);
  ToviraImportZVsceneDialog dialog(nullptr, &props, true);
  dialog.show();
  QCheckBox* materials = box(dialog, QStringLiteral("Materials"));
  ASSERT_NE(materials, nullptr);
  EXPECT_TRUE(materials->isEnabled()) << "the constructor does not apply the geometry rule";
  EXPECT_FALSE(materials->isChecked());

  click(box(dialog, QStringLiteral("Geometry")));
  EXPECT_TRUE(props.importGeometry());
  EXPECT_TRUE(materials->isChecked());
  EXPECT_FALSE(materials->isEnabled());
  EXPECT_FALSE(props.importMaterials()) << "the box shows materials, the stored filter keeps its value";
  // The second click releases Materials. The stored filter is still false, as it was before the
  // first click, so the forced tick left no trace in the properties.
  click(box(dialog, QStringLiteral("Geometry")));
  EXPECT_FALSE(props.importGeometry());
  EXPECT_TRUE(materials->isEnabled());
  EXPECT_FALSE(props.importMaterials());

  click(box(dialog, QStringLiteral("Lights")));
  click(box(dialog, QStringLiteral("Loop animation")));
  click(box(dialog, QStringLiteral("Cameras")));
  // Cancelling takes back none of the filter clicks; it only leaves the answer at 0.
  click(button(dialog, QStringLiteral("Cancel")));
  EXPECT_EQ(dialog.choice, 0);
  EXPECT_FALSE(props.importCameras()) << "filters stay when the dialog is cancelled";
  EXPECT_FALSE(props.importLights());
  EXPECT_FALSE(props.importWithLoopedAnimation());
}

}  // namespace
