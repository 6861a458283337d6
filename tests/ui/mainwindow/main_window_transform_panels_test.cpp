// The transform pop-ups on the loaded room: what they show of none, one or
// several selected objects, edits through the real undo stack (typed,
// dragged, a zero scale, the pivot buttons), the snapping switches and their
// field steps, the scene unit on every length box, and the pop-ups opened by
// real right-clicks on a display of their own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Field = SidePanelWidgets::Field;

// Works the transform pop-ups on a loaded room and reads the outcome in three places: the widgets,
// the application's panel values and the scene's objects. startRoom() has to run first, since it
// loads the scene and collects the objects the tests pick from; select() then passes a selection
// to the application and refreshes the panel. Edits enter through the fields as keys, mouse events
// or clicks and are counted on the application's undo stack. The last test does nothing in a
// normal run: the one before it starts it in a child process with a display.
class TransformPanelsApp : public ProgramWindowAppTest {
 protected:
  // Its ASSERTs leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Otherwise
  // they would go on with no room or with too few objects.
  void startRoom(int width = 900, int height = 600) {
    ASSERT_NO_FATAL_FAILURE(start(width, height));
    // Set before the file is opened, so that a question about unsaved changes gets an answer that
    // lets the opening go on.
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    fillObjectRecords();
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id) && scene().objects.getInstanceId(id) >= 0) withInstance.push_back(id);
    // The tests take the first two entries without looking, and one builds an iterator range of
    // that length.
    ASSERT_GE(withInstance.size(), 2u);
  }
  // The entries are indexed by object id, so there must be one for every record. The vector only
  // grows: 3 entries with 10 records become 10, while 12 entries stay as they are.
  void fillObjectRecords() {
    std::vector<ToviraApp::ObjectEntry>& entries = app->objectEntries();
    if (entries.size() < size_t(scene().objects.recordCount())) entries.resize(size_t(scene().objects.recordCount()));
  }
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  AppProps& props() const { return *app->appProps(); }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  UndoStack& undo() const { return *app->undoStack(); }
  // The table is the whole new selection, so an empty list deselects everything. The refresh
  // afterwards brings titles and values up to date before a test reads them.
  void select(const std::vector<zvdx::MovableUID>& ids) {
    ToviraApp::ObjectIdTable table;
    for (zvdx::MovableUID id : ids) table.append(id);
    app->onObjectsSelectionChanged(table, 1);
    app->refreshGizmoPanel();
  }
  // Typed into the field and taken with Return.
  static void type(Field* field, const QString& text) {
    // The whole text is selected first so that the typed characters replace the old number instead
    // of being added to it. Return then commits the value, which is when the edit is recorded.
    field->setFocus();
    field->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  // Ids of live objects with an instance, in ascending order; filled by startRoom().
  std::vector<zvdx::MovableUID> withInstance;
};

// --- What the pop-ups show ---

TEST_F(TransformPanelsApp, TitlesFramesAndButtonsFollowTheSelection) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  SidePanelWidgets& p = panels();
  props().setUseLocalSpace(false);
  // name() gives the colour as hexadecimal text: 122, 183, 210 become "#7ab7d2". The style sheets
  // are compared as strings, so the spelling has to match exactly.
  const QString highlight = QStringLiteral("border: 1px solid ") + QColor(122, 183, 210).name();
  const struct {
    const char* name;
    // How many of the collected objects are selected, counted from the first.
    size_t count;
    bool expanded;  // "Pivot movement"
    const char* title;
    const char* pivotTitle;
    QString frame;  // empty: not checked
  } cases[] = {
      {"one", 1, false, "Translate: World", "Translate pivot: World", QStringLiteral("border: 1px solid transparent")},
      {"two", 2, false, "Translate: World offset", "Translate pivot: World offset", highlight},
      {"none, expanded", 0, true, "Translate: World", "Translate pivot: World", QString()},
      {"one, expanded", 1, true, "Translate: World", "Translate pivot: World", QStringLiteral("border: 1px solid transparent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A click toggles the section, so it is made only when the state differs from the wanted one.
    // That keeps the cases independent of their order.
    if (p.pivotMovementButton->isChecked() != c.expanded) p.pivotMovementButton->click();
    select(std::vector<zvdx::MovableUID>(withInstance.begin(), withInstance.begin() + long(c.count)));
    EXPECT_EQ(p.transformBoxes[0]->title().toStdString(), c.title);
    EXPECT_EQ(p.pivotBox->title().toStdString(), c.pivotTitle);
    for (size_t k = 0; k < 3; ++k) {
      // The pop-ups themselves are not opened here, so isVisible() would be false throughout.
      // isVisibleTo() tells whether the widget would show if its box did.
      EXPECT_EQ(p.transformNoSelection[k]->isVisibleTo(p.transformBoxes[k]), c.count == 0);
      EXPECT_EQ(p.transformFields[k][0]->isVisibleTo(p.transformBoxes[k]), c.count > 0);
    }
    EXPECT_EQ(p.pivotNoSelection->isVisibleTo(p.pivotBox), c.count == 0);
    for (QPushButton* b : p.pivotPlacementButtons) EXPECT_EQ(b->isVisibleTo(p.pivotBox), c.count > 0);
    EXPECT_EQ(p.pivotMovementButton->isVisibleTo(p.pivotBox), c.count > 0);
    // Needs both conditions: the "none, expanded" case shows that an open section still hides its
    // fields when nothing is selected.
    EXPECT_EQ(p.pivotFields[1]->isVisibleTo(p.pivotBox), c.count > 0 && c.expanded);
    EXPECT_EQ(p.pivotAxisButtons[2][2]->isVisibleTo(p.pivotBox), c.count > 0 && c.expanded);
    if (!c.frame.isEmpty()) {
      // One field of the Scale box and one of the pivot box stand for the rest; the highlight has
      // to reach both when two objects are selected.
      EXPECT_EQ(p.transformFields[2][1]->styleSheet(), c.frame);
      EXPECT_EQ(p.pivotFields[0]->styleSheet(), c.frame);
    }
  }
  // The first index is the axis, the second the place in the bounding box: minimum, centre,
  // maximum. So [2][1] is the centre on Z.
  EXPECT_EQ(p.pivotAxisButtons[0][0]->toolTip(), "Minimum bounding box value on X axis");
  EXPECT_EQ(p.pivotAxisButtons[2][1]->toolTip(), "Center bounding box value on Z axis");
  props().setUseLocalSpace(true);
  EXPECT_EQ(p.transformBoxes[1]->title(), "Rotate: Local");
  EXPECT_EQ(p.transformBoxes[2]->title(), "Scale: Local");
}

// --- Undo steps ---

TEST_F(TransformPanelsApp, EveryKindOfEditIsOneStepOnTheRealUndoStack) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  SidePanelWidgets& p = panels();
  ToviraQMainWindow& w = window();
  // The values below are world coordinates; in local space the same typed numbers would mean
  // another movement.
  props().setUseLocalSpace(false);
  const zvdx::MovableUID id = withInstance[0];
  select({id});
  w.translatePanel->show();

  {
    SCOPED_TRACE("typed, then Return");
    const int steps = undo().doneCount();
    type(p.transformFields[0][0], QStringLiteral("1.5"));
    // Asserted before newestDone() is used, since there may be no entry to follow if nothing was
    // recorded.
    ASSERT_EQ(undo().doneCount(), steps + 1);
    EXPECT_STREQ(undo().newestDone()->name(), "Move Objects");
    EXPECT_NEAR(app->panelTranslate[0], 1.5f, 1e-4);
    // Return is often the default button of a dialog and closes it, so the key must end in the
    // field.
    EXPECT_TRUE(w.translatePanel->isVisible()) << "Return leaves the pop-up open";
  }
  {
    SCOPED_TRACE("dragged through twenty values");
    Field* field = p.transformFields[0][1];
    const int steps = undo().doneCount();
    const float before = app->panelTranslate[1];
    const QPoint centre = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, centre);
    // The event is built by hand to carry the left button as held, with no button changing in this
    // event. Without the held button it would be a mere hover and no drag.
    auto moveTo = [&](QPoint at) {
      QMouseEvent move(QEvent::MouseMove, at, field->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &move);
    };
    // Out of the field starts the drag, then one pixel up per value.
    QPoint at(centre.x(), -5);
    moveTo(at);
    // Moves from y = -5 up to y = -25. Each pixel adds one step of 0.1, so the value ends 2.0
    // above where it began.
    for (int i = 0; i < 20; ++i) {
      at.ry() -= 1;
      moveTo(at);
    }
    // The object follows the mouse already, but the twenty values must not become twenty undo
    // steps; the release below adds the only one.
    EXPECT_EQ(undo().doneCount(), steps) << "nothing recorded while held";
    EXPECT_NEAR(app->panelTranslate[1], before + 20 * 0.1f, 1e-3);
    QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(undo().doneCount(), steps + 1);
    EXPECT_STREQ(undo().newestDone()->name(), "Move Objects");
  }
  {
    SCOPED_TRACE("a zero scale");
    Field* field = p.transformFields[2][2];
    const int steps = undo().doneCount();
    // Zero is replaced by 0.001. A scale of exactly zero would flatten the axis and leave a matrix
    // that cannot be inverted.
    type(field, QStringLiteral("0"));
    EXPECT_EQ(undo().doneCount(), steps + 1);
    EXPECT_DOUBLE_EQ(field->value(), 0.001);
    // Column 2 is the object's z axis, and its length is the z scale, so this checks the scene and
    // not just the field.
    EXPECT_NEAR(scene().objects.getTransform(id).m.c[2].length(), 0.001f, 1e-5);
  }
  {
    SCOPED_TRACE("a typed pivot");
    p.pivotMovementButton->click();
    const int steps = undo().doneCount();
    const ZUtils::Vector before = scene().objects.getPivot(id);
    // Typed relative to the present offset, so the value is sure to change: an offset of 0.100
    // becomes "0.350".
    type(p.pivotFields[0], QString::number(double(app->panelPivotOffset[0]) + 0.25, 'f', 3));
    ASSERT_EQ(undo().doneCount(), steps + 1);
    EXPECT_STREQ(undo().newestDone()->name(), "Move Pivots");
    EXPECT_FALSE(scene().objects.getPivot(id) == before);
    // The entry is found by object id, which is why startRoom() enlarges the entries beforehand.
    EXPECT_TRUE(app->objectEntries()[size_t(id)].flags & ToviraApp::ObjectEntry::kPivotModified);
    undo().undo();
    const ZUtils::Vector back = scene().objects.getPivot(id);
    // Compared with a tolerance, because the pivot has gone through float arithmetic on its way
    // there and back.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], before[k], 1e-4) << k;
  }
  {
    SCOPED_TRACE("a right-click on a pivot field");
    props().setUseLocalSpace(false);
    // Written straight into the scene, past the undo stack. Three different non-zero components
    // make it visible which one the click changes, and selecting again lets the panel read them.
    scene().objects.setPivotRaw(id, ZUtils::Vector(0.1f, 0.2f, 0.3f));
    select({id});
    const float y = app->panelPivotOffset[1];
    const int steps = undo().doneCount();
    // On the text, where the field's own reset would answer the release.
    QTest::mouseClick(p.pivotFields[0]->findChild<QLineEdit*>(), Qt::RightButton);
    EXPECT_EQ(undo().doneCount(), steps + 1) << "one step, and no reset of the field besides";
    EXPECT_NEAR(app->panelPivotOffset[0], 0.0f, 1e-4) << "the world x of the pivot goes to the origin";
    // The x field was clicked, so the y offset must stay what it was.
    EXPECT_NEAR(app->panelPivotOffset[1], y, 1e-4);
  }
  {
    SCOPED_TRACE("a pivot button over two objects");
    const zvdx::MovableUID other = withInstance[1];
    // The two pivots are opposite to each other, so both have to move for the checks below to
    // hold.
    scene().objects.setPivotRaw(id, ZUtils::Vector(0.1f, 0.2f, 0.3f));
    scene().objects.setPivotRaw(other, ZUtils::Vector(-0.1f, -0.2f, -0.3f));
    select({id, other});
    const ZUtils::Vector before[2] = {scene().objects.getPivot(id), scene().objects.getPivot(other)};
    const int steps = undo().doneCount();
    p.pivotPlacementButtons[1]->click();
    ASSERT_EQ(undo().doneCount(), steps + 1);
    EXPECT_FALSE(scene().objects.getPivot(id) == before[0]);
    EXPECT_FALSE(scene().objects.getPivot(other) == before[1]);
    // A single undo has to bring back both objects, since the click made one step for the pair.
    undo().undo();
    const zvdx::MovableUID ids[2] = {id, other};
    for (int o = 0; o < 2; ++o)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(scene().objects.getPivot(ids[o])[k], before[o][k], 1e-4) << o << k;
  }
}

// --- Snapping ---

TEST_F(TransformPanelsApp, SnappingSetsTheFieldStepsAndTheProperties) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  SidePanelWidgets& p = panels();
  ToviraQMainWindow& w = window();
  props().setCurrentTool(2);
  // Kind 0 returns six steps, three from the Translate fields and three from the pivot fields,
  // because both follow the translation step. The other kinds return three.
  auto steps = [&p](int kind) {
    std::vector<double> out;
    for (Field* f : p.transformFields[size_t(kind)]) out.push_back(f->singleStep());
    if (kind == 0)
      for (Field* f : p.pivotFields) out.push_back(f->singleStep());
    return out;
  };
  const std::vector<double> tenths(6, 0.1), halves(6, 0.5);
  EXPECT_EQ(steps(0), tenths);
  w.snapAction()->trigger();
  p.snapSteps[0]->setValue(0.5);
  EXPECT_EQ(steps(0), halves);
  EXPECT_FLOAT_EQ(props().snapTranslationValue(), 0.5f);
  EXPECT_TRUE(props().snapTranslationEnabled());
  // Rotation snapping came on together with translation, using the step already in its own field.
  EXPECT_FLOAT_EQ(props().snapRotationValue(), 15.0f);
  EXPECT_EQ(p.transformFields[1][0]->singleStep(), 15.0);

  w.snapAction()->trigger();
  EXPECT_EQ(steps(0), tenths);
  // Switching off puts the property back to 0.1 while the step field still holds 0.5. Switching on
  // again takes the 0.5 from that field, as the check further down shows.
  EXPECT_FLOAT_EQ(props().snapTranslationValue(), 0.1f);
  EXPECT_FALSE(props().snapTranslationEnabled());
  EXPECT_FALSE(props().snapVertexEnabled());
  EXPECT_DOUBLE_EQ(p.snapSteps[0]->value(), 0.5) << "the step field keeps its value";
  EXPECT_TRUE(p.snapChecks[0]->isChecked()) << "the boxes keep their states";
  w.snapAction()->trigger();
  EXPECT_EQ(steps(0), halves);
  EXPECT_FLOAT_EQ(props().snapTranslationValue(), 0.5f);

  // Rotate unchecked alone; a rotation step changed meanwhile is stored but
  // does not reach the Rotate fields.
  p.snapChecks[1]->click();
  EXPECT_FALSE(props().snapRotationEnabled());
  EXPECT_FALSE(p.snapSteps[1]->isVisibleTo(w.snapPanel)) << "a click hides the step";
  EXPECT_TRUE(props().snapTranslationEnabled());
  EXPECT_TRUE(props().snapScaleEnabled());
  EXPECT_EQ(steps(0), halves);
  EXPECT_EQ(p.transformFields[2][0]->singleStep(), 0.1);
  // Set from code, as the field is hidden now. The property takes the 45 at once, but the Rotate
  // fields keep 0.1 until the box is checked again.
  p.snapSteps[1]->setValue(45.0);
  EXPECT_FLOAT_EQ(props().snapRotationValue(), 45.0f);
  EXPECT_EQ(p.transformFields[1][2]->singleStep(), 0.1);
  p.snapChecks[1]->click();
  EXPECT_TRUE(p.snapSteps[1]->isVisibleTo(w.snapPanel));
  EXPECT_EQ(p.transformFields[1][2]->singleStep(), 45.0);
  // Vertex follows its box while snapping is on.
  p.snapVertex->click();
  EXPECT_TRUE(props().snapVertexEnabled());
  // The keyboard's Snap flips the tool.
  w.toggleSnap();
  EXPECT_FALSE(w.snapAction()->isChecked());
  // The Vertex box was checked a moment ago; the property is true only while both the box and the
  // snap tool are on.
  EXPECT_FALSE(props().snapVertexEnabled());
  EXPECT_EQ(p.transformFields[1][2]->singleStep(), 0.1);
}

// --- Scene units ---

TEST_F(TransformPanelsApp, EveryLengthBoxCarriesTheSceneUnit) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  ToviraQMainWindow& w = window();
  SidePanelWidgets& p = panels();
  // The seven boxes that hold lengths from the start: three for Translate, three for the pivot and
  // the translation snap step.
  auto lengthBoxes = [&p] {
    std::vector<QDoubleSpinBox*> out;
    for (Field* f : p.transformFields[0]) out.push_back(f);
    for (Field* f : p.pivotFields) out.push_back(f);
    out.push_back(p.snapSteps[0]);
    return out;
  };
  // Before the place-lights pop-up and the camera boxes exist.
  w.onRenderMetersScaleChanged(1.0);
  for (QDoubleSpinBox* box : lengthBoxes()) EXPECT_EQ(box->suffix(), " m");
  EXPECT_EQ(p.transformFields[1][0]->suffix(), "") << "angles carry no length";

  // Stand-ins for the boxes other panels bring, with finer decimals.
  Field distance, snapDistance;
  // A QDoubleSpinBox rounds to its decimals, two by default, so 0.3937 would be kept as 0.39. The
  // decimals therefore have to be set before any value is.
  distance.setDecimals(4);
  snapDistance.setDecimals(4);
  // 5 and 7 occur nowhere among the expected results, so a value that was not updated is noticed.
  distance.setValue(5.0);
  snapDistance.setValue(7.0);
  QDoubleSpinBox near, far;
  // The panels now point at local variables. They are cleared at the end of the test, because the
  // window lives on into the teardown.
  p.lightDistanceSpin = &distance;
  p.lightSnapDistanceSpin = &snapDistance;
  // Two entries stay null on purpose, so a change of unit has to pass over boxes that do not
  // exist.
  p.cameraLengthBoxes = {&near, &far, nullptr, nullptr};
  // The scale is metres per scene unit and the expected numbers are 0.01 and 0.1 metres divided by
  // it: for 0.0254 that gives 0.3937 and 3.9370. A scale a hair off 1 still counts as metres, and
  // 2.0 has no unit text but is converted all the same. Zero, negative and NaN scales remove the
  // suffix and change no value.
  const struct {
    double scale;
    const char* suffix;
    double distance, snap, snapMinimum;  // negative: left as they were
  } cases[] = {{1.0, " m", 0.01, 0.1, 0.01},
               {0.0254, " \"", 0.3937, 3.9370, 0.3937},
               {1.0000005, " m", 0.01, 0.1, 0.01},
               {2.0, "", 0.005, 0.05, 0.005},
               {0.3048, " '", 0.0328, 0.3281, 0.0328},
               {0.0, "", -1, -1, -1},
               {-1.0, "", -1, -1, -1},
               {std::nan(""), "", -1, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    // Needed for the unusable scales, which have to leave what the 0.3048 case set before them.
    const double distanceBefore = distance.value(), snapBefore = snapDistance.value();
    w.onRenderMetersScaleChanged(c.scale);
    for (QDoubleSpinBox* box : lengthBoxes()) EXPECT_EQ(box->suffix().toStdString(), c.suffix);
    for (QDoubleSpinBox* box : std::initializer_list<QDoubleSpinBox*>{&near, &far, &distance, &snapDistance})
      EXPECT_EQ(box->suffix().toStdString(), c.suffix);
    // Division by a zero or NaN scale would give infinity or NaN, and a NaN in a spin box would
    // spread to later comparisons.
    for (double v : {distance.value(), distance.minimum(), distance.singleStep(), distance.resetValue,
                     snapDistance.value(), snapDistance.minimum(), snapDistance.resetValue})
      EXPECT_TRUE(std::isfinite(v)) << v;
    if (c.distance < 0) {
      EXPECT_EQ(distance.value(), distanceBefore);
      EXPECT_EQ(snapDistance.value(), snapBefore);
      continue;
    }
    // Value, minimum, reset value and step are all the same length, one centimetre in scene units.
    EXPECT_NEAR(distance.value(), c.distance, 1e-4);
    EXPECT_NEAR(distance.minimum(), c.distance, 1e-4);
    EXPECT_NEAR(distance.resetValue, c.distance, 1e-4);
    EXPECT_NEAR(distance.singleStep(), c.distance, 1e-4);
    EXPECT_NEAR(snapDistance.value(), c.snap, 1e-4);
    // The minimum is one centimetre again, a tenth of the value set for this box.
    EXPECT_NEAR(snapDistance.minimum(), c.snapMinimum, 1e-4);
  }
  // Cleared before the local boxes are destroyed, as the panels would otherwise keep pointers to
  // them.
  p.lightDistanceSpin = p.lightSnapDistanceSpin = nullptr;
  p.cameraLengthBoxes = {};
}

// --- Right-clicks on a real display ---

// The parent starts an X server; the child right-clicks the tool buttons on
// it and saves the screen with the Translate pop-up open.
TEST(TransformPopupsOnDisplay, RightClicksOpenSwapAndCloseThePopups) {
  // The first argument has to match the suite and name of the test below, and the second the
  // variable it reads; renaming either there without changing it here would leave the child with
  // nothing to do.
  runChildSavingTheScreen("TransformPanelsApp.ChildRightClicksTheToolButtons", "SOLVANE_TOOL_ROW_PICTURE",
                          "transform_popup.png");
}

TEST_F(TransformPanelsApp, ChildRightClicksTheToolButtons) {
  // The variable holds the path for the picture and also marks the child run; without it the test
  // skips itself.
  const char* out = std::getenv("SOLVANE_TOOL_ROW_PICTURE");
  if (!out) GTEST_SKIP() << "run by TransformPopupsOnDisplay";
  // Palette and style sheet are applied before the window is built, so that the saved picture
  // shows the program's own look.
  QApplication::setPalette(toviraPalette());
  QFile styleSheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(styleSheet.open(QIODevice::ReadOnly | QIODevice::Text));
  qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
  ASSERT_NO_FATAL_FAILURE(startRoom(1100, 700));
  ToviraQMainWindow& w = window();
  w.move(0, 0);
  w.show();
  // Clicks and the screen grab need a window that is really on the display; show() alone only asks
  // for that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
  select({withInstance[0]});
  const QPoint place(400, 220);
  // Where the next pop-up opens. It is given a fixed point so the position can be checked exactly.
  w.toolPanelPosition = place;
  // The ASSERT leaves only the lambda, so each call is wrapped to stop the test as well.
  auto rightClick = [&](QAction* tool) {
    QToolButton* button = w.toolButton(tool);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::RightButton);
    testsupport::settleEvents();
  };

  ASSERT_NO_FATAL_FAILURE(rightClick(w.moveAction()));
  EXPECT_EQ(props().currentTool(), 2);
  EXPECT_TRUE(w.moveAction()->isChecked());
  ASSERT_TRUE(w.translatePanel->isVisible());
  EXPECT_EQ(w.translatePanel->pos(), place);
  EXPECT_EQ(panels().transformBoxes[0]->title(), "Translate: World");
  EXPECT_TRUE(w.snapAction()->isVisible());
  // Looked at by the note: the tool row with Move current and its pop-up.
  testsupport::settleEvents();
  // Window 0 stands for the whole screen, which is needed here because the pop-up is a window of
  // its own and would be missing from a grab of the main window.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(out)));

  ASSERT_NO_FATAL_FAILURE(rightClick(w.moveAction()));
  EXPECT_FALSE(w.translatePanel->isVisible()) << "a second right-click hides it";
  // Hiding the pop-up does not end the tool.
  EXPECT_EQ(props().currentTool(), 2);
  ASSERT_NO_FATAL_FAILURE(rightClick(w.moveAction()));
  ASSERT_TRUE(w.translatePanel->isVisible());
  // Dragged elsewhere, then the Rotate tool: its pop-up comes there.
  const QPoint moved(520, 300);
  // Moving the open pop-up changes the place for whichever pop-up comes next: Rotate has to open
  // at (520, 300) and not at the first point.
  w.translatePanel->move(moved);
  QTest::mouseClick(w.toolButton(w.rotateAction()), Qt::LeftButton);
  testsupport::settleEvents();
  EXPECT_EQ(props().currentTool(), 3);
  EXPECT_FALSE(w.translatePanel->isVisible());
  ASSERT_TRUE(w.rotatePanel->isVisible());
  EXPECT_EQ(w.rotatePanel->pos(), moved);
  // With no pop-up open a tool choice opens none.
  w.rotatePanel->hide();
  QTest::mouseClick(w.toolButton(w.scaleAction()), Qt::LeftButton);
  testsupport::settleEvents();
  EXPECT_EQ(props().currentTool(), 4);
  // The pop-up is swapped on a tool change only if one was open, so after hiding Rotate's by hand
  // the left click on Scale shows nothing.
  for (ToviraToolDialog* d : {w.translatePanel, w.rotatePanel, w.scalePanel, w.pivotPanel})
    EXPECT_FALSE(d->isVisible());
  // A right-click on another tool selects it and opens its pop-up.
  ASSERT_NO_FATAL_FAILURE(rightClick(w.movePivotAction()));
  EXPECT_EQ(props().currentTool(), 5);
  EXPECT_TRUE(w.pivotPanel->isVisible());
  // Even with all pop-ups closed in between, the last place is kept.
  EXPECT_EQ(w.pivotPanel->pos(), moved);

  // Snap off: a right-click switches it on first, then shows its pop-up;
  // the tool switched off closes it.
  ASSERT_FALSE(w.snapAction()->isChecked());
  ASSERT_NO_FATAL_FAILURE(rightClick(w.snapAction()));
  EXPECT_TRUE(w.snapAction()->isChecked());
  EXPECT_TRUE(props().snapTranslationEnabled());
  EXPECT_TRUE(w.snapPanel->isVisible());
  ASSERT_NO_FATAL_FAILURE(rightClick(w.snapAction()));
  EXPECT_FALSE(w.snapPanel->isVisible()) << "with snapping on it toggles";
  EXPECT_TRUE(w.snapAction()->isChecked());
  // Opened once more so that the left click below has a visible pop-up to close.
  ASSERT_NO_FATAL_FAILURE(rightClick(w.snapAction()));
  ASSERT_TRUE(w.snapPanel->isVisible());
  QTest::mouseClick(w.toolButton(w.snapAction()), Qt::LeftButton);
  testsupport::settleEvents();
  EXPECT_FALSE(w.snapAction()->isChecked());
  EXPECT_FALSE(w.snapPanel->isVisible());
  EXPECT_FALSE(props().snapTranslationEnabled());
}

}  // namespace
}  // namespace apptest
