// A light's intensity typed into the program window's light lister, undone
// and redone through the Edit menu and saved through File > Save Scene As:
// the panel, the lights' sub-state badge, the saved project and the
// project opened again in a new window all keep the value last shown.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/project/undo_clock.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

constexpr const char* kFront = "Lights/Light front";
constexpr int kUsingSelectedState = 0;  // the badge's page; from 4 on it says "Modified! ..."

int64_t g_undoNow = 0;

class UndoSaveWindow : public ProgramWindowAppTest {
 protected:
  // Edits as far apart as a user's: none merges into the one before.
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    setUndoClock([] { return g_undoNow += 10000; });
  }
  void TearDown() override {
    setUndoClock(nullptr);
    ProgramWindowAppTest::TearDown();
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::MovableUID front() { return scene().objects.findObjectByPath(kFront); }
  float intensity() {
    return scene().getLightData(front())->MovableObject::properties.find("intensity")->value.floatValue();
  }
  QDoubleSpinBox* field() {
    ToviraLightWidget* panel = window().lightWidgetOf(front());
    return panel ? panel->intensity()->spinBox() : nullptr;
  }
  int badge() {
    return window().sceneStatesWidget()->editorOfKind(kSubStateLights)->status()->currentIndex();
  }
  // The right bar's Lights tab (its second) open, as the user edits there.
  void showLightsPage() {
    SidePanelWidgets& p = window().sidePanels();
    p.rightBar->setCurrentIndex(1);
    if (!p.rightBar->pinned()) p.rightBar->togglePinned();
    p.rightStack->setCurrentWidget(p.lightsTab);
    ASSERT_TRUE(QTest::qWaitFor([this] { return field() && field()->isVisible(); }, 30000));
  }
  // Typed as a user types it: the old text selected, the digits, Enter.
  void type(double value) {
    QDoubleSpinBox* box = field();
    ASSERT_NE(box, nullptr);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Return);
  }
  // The Edit menu's entry (30 Undo, 31 Redo), whose text names the step.
  void edit(int entry) {
    QAction* a = window().action(entry);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled()) << a->text().toStdString();
    a->trigger();
    QCoreApplication::processEvents();
  }
  void saveAs(const std::string& path) {
    answerWith(QMessageBox::Save, QString::fromStdString(path));
    QAction* a = menuEntry(QStringLiteral("&File"), QStringLiteral("Save Scene &As..."));
    ASSERT_NE(a, nullptr);
    a->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, kDialogSaveFile);
  }
  void expectShown(float value, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_FLOAT_EQ(intensity(), value);
    ASSERT_NE(field(), nullptr);
    ASSERT_TRUE(testsupport::untilHandled([&] { return field()->value() == double(value); })) << field()->value();
  }
};

TEST_F(UndoSaveWindow, ARedoneIntensityIsWhatTheSaveKeepsAndTheReopenedWindowShows) {
  struct Step {
    enum Kind { Type, Select, Undo, Redo, Save } kind;
    double value = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    float saved;
  };
  const Case cases[] = {
      {"12 to 40, a click, undone twice, redone",
       {{Step::Type, 40}, {Step::Select}, {Step::Undo}, {Step::Undo}, {Step::Redo}, {Step::Save}},
       40.0f},
      {"12 to 25 saved, to 50, undone, redone",
       {{Step::Type, 25}, {Step::Save}, {Step::Type, 50}, {Step::Undo}, {Step::Redo}, {Step::Save}},
       50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string project = folder / "room-edit.solvane";
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1400, 900)));
    ASSERT_GE(front(), 0);
    ASSERT_NO_FATAL_FAILURE(showLightsPage());
    ASSERT_NO_FATAL_FAILURE(expectShown(12.0f, "opened"));
    float shown = 12.0f;
    std::vector<float> done{12.0f};
    size_t at = 0;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Type:
          ASSERT_NO_FATAL_FAILURE(type(s.value));
          done.resize(at + 1);
          done.push_back(float(s.value));
          ++at;
          break;
        case Step::Select: {
          // A click on another object: a step of its own.
          ZUtils::Table<zvdx::MovableUID, 100> floor;
          floor.append(scene().objects.findObjectByPath("Room/Floor"));
          app->onObjectsSelectionChanged(floor, zvdx::Selection::kReplace);
          done.resize(at + 1);
          done.push_back(done[at]);
          ++at;
          break;
        }
        case Step::Undo:
          ASSERT_NO_FATAL_FAILURE(edit(30));
          --at;
          break;
        case Step::Redo:
          ASSERT_NO_FATAL_FAILURE(edit(31));
          ++at;
          break;
        case Step::Save:
          ASSERT_NO_FATAL_FAILURE(saveAs(project));
          break;
      }
      shown = done[at];
      ASSERT_NO_FATAL_FAILURE(expectShown(shown, "after step " + std::to_string(&s - c.steps.data())));
      // The badge tells a changed light from the state in use.
      if (s.kind == Step::Undo && at == 0) EXPECT_EQ(badge(), kUsingSelectedState);
      if (s.kind == Step::Redo) EXPECT_GE(badge(), 4) << "a redone change is a change";
    }
    EXPECT_FLOAT_EQ(shown, c.saved);

    // Quit, start again and open the project.
    app.reset();
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1400, 900)));
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(project)));
    ASSERT_NO_FATAL_FAILURE(showLightsPage());
    ASSERT_NO_FATAL_FAILURE(expectShown(c.saved, "reopened"));
    // For a look at the window: SOLVANE_KEEP_WINDOW names a file.
    if (const char* keep = std::getenv("SOLVANE_KEEP_WINDOW")) window().grab().save(QString::fromLatin1(keep));
    app.reset();
  }
}

}  // namespace
}  // namespace apptest
