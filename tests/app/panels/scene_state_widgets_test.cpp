// The panels' widgets on their own on the offscreen platform: the scene
// state a QVariant gives, the icon strip and tool tip of a state, and the
// sub-state editor's controls, signals and status pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <vector>

#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// The first two names belong to the scene itself: the editor can switch to them but not change
// them. The third is the name a kind has when nothing is chosen.
const QString kOriginal = QStringLiteral("ORIGINAL SCENE");
const QString kSaved = QStringLiteral("SAVED SCENE");
const QString kNoneName = QStringLiteral("NONE");

// The order is lights, environment, materials, objects, post, as in the struct. The icon strip and
// the tool tip use another order, environment first and objects before materials, so keep the two
// apart when adding cases.
SceneState stateOf(const QString& lights, const QString& environment, const QString& materials,
                   const QString& objects, const QString& post) {
  return SceneState{lights, environment, materials, objects, post};
}

// Conversion must never fail loudly: whatever the variant holds, the caller gets a usable state.
TEST(SceneStateVariant, AStoredValueConvertsAsItIsAndAnythingElseGivesNoneFiveTimes) {
  // Registers the type under its name, which the lookup by string at the end of this test depends
  // on.
  SceneState::registerMetaType();
  const SceneState stored = stateOf(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("d"), QStringLiteral("e"));
  const SceneState none;
  struct Case {
    const char* what;
    QVariant value;
    SceneState want;
  };
  const Case cases[] = {
      {"a stored value", QVariant::fromValue(stored), stored},
      {"no value", QVariant(), none},
      {"a number", QVariant(7), none},
      {"a string", QVariant(QStringLiteral("a")), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // qvariant_cast returns a default-constructed value when it cannot convert. The default
    // constructor is therefore what puts NONE into the five fields.
    EXPECT_EQ(qvariant_cast<SceneState>(c.value), c.want);
  }
  EXPECT_EQ(QMetaType::type("SceneState"), qMetaTypeId<SceneState>());
  for (const QString* name : {&none.lights, &none.environment, &none.materials, &none.objects, &none.post})
    EXPECT_EQ(*name, kNoneName);
}

// Builds the expected strip by hand from the icon files and compares whole images, then checks
// single pixels so that two equally empty images could not pass.
TEST(SceneStateStrip, FiveSquaresAtTheirPlacesWithTheNoneIconForNoneAndAnExactToolTip) {
  // QPixmap needs a running GUI application, so this comes before the first image is made.
  testsupport::testApplication();
  const SceneState value = stateOf(QStringLiteral("Lamps"), QStringLiteral("Sky"), QStringLiteral("NONE"),
                                   QStringLiteral("Chairs"), QStringLiteral("Grade"));
  // QImage compares formats as well as pixels, so both sides are brought to the same premultiplied
  // format.
  const QImage strip = ToviraSceneStatesWidget::sceneStateIcon(QSize(100, 20), value)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(strip.size(), QSize(100, 20));
  // Environment, lights, objects, materials, post, left to right.
  const char* const files[] = {"environment", "lights", "objects", "none", "post"};
  QImage want(100, 20, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined memory, and the gaps are never painted, so they have to be
  // cleared first.
  want.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is compared.
    QPainter p(&want);
    for (int i = 0; i < 5; ++i) {
      const QPixmap alone(QStringLiteral(":/res/icons/scene_state_%1_default.svg").arg(QLatin1String(files[i])));
      ASSERT_FALSE(alone.isNull()) << files[i];
      // Each icon is 16 pixels wide in a cell of 20, so the squares start at x = 2, 22, 42, 62 and
      // 82. The last one ends at 97, which leaves the same margin of 2 on the right.
      p.drawPixmap(2 + 20 * i, 2, alone.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
  }
  EXPECT_EQ(strip, want);
  // Every square holds something, the gaps and margins nothing.
  for (int i = 0; i < 5; ++i) {
    // For the first square, which covers x = 2 to 17, this reads x = 10 in its middle, and the
    // next line reads x = 19 in the gap before the second.
    EXPECT_NE(qAlpha(strip.pixel(2 + 20 * i + 8, 10)), 0) << i;
    EXPECT_EQ(qAlpha(strip.pixel(2 + 20 * i + 17, 10)), 0) << i;
  }
  for (int x = 0; x < 100; ++x) {
    EXPECT_EQ(qAlpha(strip.pixel(x, 0)), 0);
    EXPECT_EQ(qAlpha(strip.pixel(x, 19)), 0);
  }
  // A kind named NONE draws the none icon, not its own.
  const QImage noLights =
      ToviraSceneStatesWidget::sceneStateIcon(QSize(100, 20), stateOf(kNoneName, QStringLiteral("Sky"),
                                                                      QStringLiteral("M"), QStringLiteral("Chairs"),
                                                                      QStringLiteral("Grade")))
          .toImage()
          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Lights fill the second square, at x = 22. The first strip had NONE for materials in the
  // fourth, at x = 62, so those pixels serve as the reference for the none icon.
  EXPECT_EQ(noLights.copy(22, 2, 16, 16), strip.copy(62, 2, 16, 16));
  // Shows that the lights icon differs from the none icon; otherwise the comparison above would
  // prove nothing.
  EXPECT_NE(noLights.copy(22, 2, 16, 16), strip.copy(22, 2, 16, 16));

  // Short captions are followed by two tabs and long ones by one, so that the names line up in a
  // column.
  EXPECT_EQ(ToviraSceneStatesWidget::sceneStateToolTip(value),
            QStringLiteral("Environment:\tSky\nLights:\t\tLamps\nObjects:\t\tChairs\nMaterials:\tNONE\nPost:\t\tGrade"));
}

// --- The sub-state editor on its own ---

TEST(ToviraSubStateWidget, TheScenesOwnSubStatesCannotBeEditedButStillSwitchAndShowTheirStatus) {
  testsupport::testApplication();
  ToviraSubStateWidget editor(QStringLiteral("lights"));
  EXPECT_FALSE(editor.updateButton()->isEnabled()) << "until filled";
  // Adding items makes Day current, and this happens before the signals are connected, so the
  // lists below record only the switches made by the test.
  editor.comboBox()->addItems({QStringLiteral("Day"), kOriginal, kSaved});
  editor.setControlsEnabled(true);
  QStringList changed, updated;
  QObject::connect(&editor, &ToviraSubStateWidget::subStateChanged, [&](const QString& n) { changed << n; });
  QObject::connect(&editor, &ToviraSubStateWidget::subStateUpdated, [&](const QString& n) { updated << n; });
  struct Case {
    QString name;
    bool editable;
  };
  // Day is already current, so the loop starts with another name. The indexes go 1, 0, 2, and each
  // step is a real change that sends the signal.
  for (const Case& c : {Case{kOriginal, false}, Case{QStringLiteral("Day"), true}, Case{kSaved, false}}) {
    SCOPED_TRACE(c.name.toStdString());
    // On an editable combo box setCurrentText changes only the text in the line edit. The index is
    // set as well, or leaving Day for the saved scene would not switch.
    editor.comboBox()->setCurrentText(c.name);
    editor.comboBox()->setCurrentIndex(editor.comboBox()->findText(c.name));
    EXPECT_EQ(changed.last(), c.name);
    EXPECT_EQ(editor.comboBox()->isEditable(), c.editable);
    EXPECT_EQ(editor.updateButton()->isEnabled(), c.editable);
    EXPECT_EQ(editor.deleteButton()->isEnabled(), c.editable);
    EXPECT_EQ(editor.updateButton()->toolTip(),
              c.editable ? QStringLiteral("Update") : QStringLiteral("ORIGINAL SCENE sub state can't be Updated"));
    EXPECT_EQ(editor.deleteButton()->toolTip(),
              c.editable ? QStringLiteral("Delete") : QStringLiteral("ORIGINAL SCENE sub state can't be Deleted"));
    // Every switch shows its status page and starts the timer that takes it away after 1.5
    // seconds.
    EXPECT_EQ(editor.status()->currentIndex(), 3) << "Switched sub-state.";
    EXPECT_TRUE(editor.statusTimer()->isActive());
    EXPECT_EQ(editor.statusTimer()->interval(), 1500);
  }
  // Update on the saved scene tells nobody but still says it updated.
  editor.statusTimer()->stop();
  editor.status()->setCurrentIndex(0);
  // Called directly because the button is disabled for the saved scene, and a click on a disabled
  // button does nothing.
  editor.onUpdateSubState();
  EXPECT_TRUE(updated.isEmpty());
  EXPECT_EQ(editor.status()->currentIndex(), 1) << "Updated sub-state.";
  EXPECT_EQ(editor.statusTimer()->interval(), 1500);
  EXPECT_TRUE(editor.statusTimer()->isActive()) << "the message goes when its timer ends, not before";
  (void)QTest::qWaitFor([&] { return editor.status()->currentIndex() == 0; }, 30000);
  // The wait ends as soon as the page changes, so its long limit only matters on a slow machine.
  // This check, not the wait's result, decides the test.
  EXPECT_EQ(editor.status()->currentIndex(), 0);
}

// Listeners must already see the controls disabled when the last sub-state goes, so the state is
// recorded inside the signal and not after the call.
TEST(ToviraSubStateWidget, DeletingTheLastSubStateDisablesTheControlsBeforeTheSignal) {
  testsupport::testApplication();
  ToviraSubStateWidget editor(QStringLiteral("post"));
  editor.comboBox()->addItems({QStringLiteral("Warm"), QStringLiteral("Cold")});
  editor.setControlsEnabled(true);
  std::vector<bool> enabledAtSignal;
  QObject::connect(&editor, &ToviraSubStateWidget::subStateDeleted, [&](const QString&) {
    enabledAtSignal.push_back(editor.deleteButton()->isEnabled());
  });
  editor.onDeleteSubState();  // two left
  // The test removes the entry itself, which leaves Cold alone in the box and makes the next call
  // the one for the last sub-state.
  editor.comboBox()->removeItem(0);
  editor.onDeleteSubState();  // the last
  // With two entries the button is still enabled during the signal; with one it is already off.
  EXPECT_EQ(enabledAtSignal, (std::vector<bool>{true, false}));
  EXPECT_FALSE(editor.updateButton()->isEnabled());
  EXPECT_FALSE(editor.comboBox()->isEditable());

  // Created, and renamed through the line edit.
  editor.setControlsEnabled(true);
  int created = 0;
  QStringList renamed;
  QObject::connect(&editor, &ToviraSubStateWidget::subStateCreated, [&] { ++created; });
  QObject::connect(&editor, &ToviraSubStateWidget::subStateRenamed, [&](const QString& t) { renamed << t; });
  // Goes through the button's default action, the way a click on the tool button does.
  editor.createButton()->defaultAction()->trigger();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(editor.status()->currentIndex(), 2);
  // lineEdit() is null while the box is not editable, so the controls had to be enabled again
  // first. setText does not send editingFinished, so the next line sends it by hand.
  editor.comboBox()->lineEdit()->setText(QStringLiteral("Colder"));
  emit editor.comboBox()->lineEdit()->editingFinished();
  // Exactly one entry: changing the text announced nothing, and only the end of the edit did.
  EXPECT_EQ(renamed, QStringList{QStringLiteral("Colder")});
}

}  // namespace
