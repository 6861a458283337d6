// The scene-states panel of a started application, with the scene-state
// chooser and the list: what a refresh shows of a model the test builds,
// the names the panel refuses, deleting with and without the question,
// hovering, and the undo steps each control records; the steps that change
// sub-states run on the loaded room.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <map>
#include <vector>

#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/shell/test_main_window.h"
#include "app/panels/tovira_scene_states_list_widget.h"
#include "app/panels/tovira_scene_states_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/network/tovira_telemetry.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/scene_state_actions.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app_test_paths.h"
#include "support/dark_picture_palette.h"
#include "support/qt_test_application.h"
#include "telemetry/telemetry.pb.h"
#include "ui/widgets/tovira_clickable_label.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace apptest {
namespace {

// These names are compared by text throughout. ORIGINAL SCENE is a real entry of each kind's name
// list, while NONE is an entry the panel's boxes put in front of that list.
const QString kOriginal = QStringLiteral("ORIGINAL SCENE");
const QString kSaved = QStringLiteral("SAVED SCENE");
const QString kNoneName = QStringLiteral("NONE");

// Drives the loops over the kinds. The same enumerators also index plain arrays, here in kindName
// and in the one-letter table of a room test, so those tables have to follow the enumerators'
// values.
constexpr int kKinds[] = {kSubStateLights, kSubStateObjects, kSubStateMaterials, kSubStatePost,
                          kSubStateEnvironment};

// Uses the kind directly as an index, with no range check, so the argument must be one of the five
// kinds. The literals have static lifetime, so the pointer can be handed to SCOPED_TRACE or kept
// in a table.
const char* kindName(int kind) {
  static const char* const names[] = {"lights", "objects", "materials", "post", "environment"};
  return names[kind];
}

QStringList comboItems(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// The parameters follow the member order of SceneState: lights, environment, materials, objects,
// post. That is not the order of kKinds, and since each one is a QString, a swapped pair still
// compiles.
SceneState stateOf(const QString& lights, const QString& environment, const QString& materials,
                   const QString& objects, const QString& post) {
  return SceneState{lights, environment, materials, objects, post};
}

// Answers every box of the message layer and keeps what was asked.
struct ScriptedAnswers {
  // The installed function captures this, so the object has to stay where it was built for as long
  // as it is installed. It reads the member through this->answer because the parameter has the
  // same name. Each request is copied into asked, which lets a test read it after the box is done.
  explicit ScriptedAnswers(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer) {
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      return this->answer;
    });
  }
  // Takes the answerer out again, or the message layer would keep calling into a destroyed object.
  // It resets to none and not to an earlier answerer, so two instances must not overlap; the tests
  // open a new scope for each.
  ~ScriptedAnswers() { setMessageAnswerer(nullptr); }
  QMessageBox::StandardButton answer;
  std::vector<MessageRequest> asked;
};

// What both fixtures read of the application's model, history and panel.
template <class Base>
class PanelFixture : public Base {
 protected:
  // Has to run after the application has started, since it asks the app for both pointers.
  // ASSERT_TRUE returns from this function alone, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE. The this-> is required because app comes from a dependent base class.
  void grabPanel() {
    model = this->app->sceneStates();
    panel = testWindow(this->app->mainWindow())->sceneStatesWidget();
    ASSERT_TRUE(model && panel);
  }
  int steps() const { return this->app->undoStack()->doneCount(); }
  // Gives an empty string when no step is done, so a comparison with an expected name fails
  // plainly instead of reading through null.
  QString newestStep() const {
    const Action* a = this->app->undoStack()->newestDone();
    return a ? QString::fromLatin1(a->name()) : QString();
  }
  // Null stands for a missing name and also for a name found on several rows; a non-null result
  // therefore proves that the row is unique.
  QListWidgetItem* item(const QString& name) const {
    const QList<QListWidgetItem*> found = panel->list()->findItems(name, Qt::MatchExactly);
    return found.size() == 1 ? found.front() : nullptr;
  }

  // Both are null until grabPanel ran, and the fixture never deletes them.
  SceneStatesManager* model = nullptr;
  ToviraSceneStatesWidget* panel = nullptr;
};

// A started application without a scene: the panel shows what the test
// puts into the model.
class ScenePanel : public PanelFixture<StartedAppTest> {
 protected:
  // A failed start ends the set-up before grab() would use the application, and gtest skips the
  // test body after a fatal failure in SetUp.
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
    grab();
  }
  // Empties the model so that the states a test adds count from index 0, and with them the
  // expected rows. The current name is cleared too, or it would name a state that is no longer in
  // the list.
  void grab() {
    ASSERT_NO_FATAL_FAILURE(grabPanel());
    // Start-up gave the model the scene's own state.
    model->sceneStates.clear();
    model->currentSceneState.clear();
  }
  // Every kind lists ORIGINAL SCENE, then the kind's word with 1 and 2.
  void fillKinds() {
    // The current name is the entry at index 2. For lights the list becomes ORIGINAL SCENE,
    // "lights 1", "lights 2", and the current one is "lights 2". Tests that need another current
    // name overwrite it after this call.
    for (int kind : kKinds) {
      *model->namesOfKind(kind) = QStringList{kOriginal, QStringLiteral("%1 1").arg(QLatin1String(kindName(kind))),
                                   QStringLiteral("%1 2").arg(QLatin1String(kindName(kind)))};
      *model->currentOfKind(kind) = model->namesOfKind(kind)->at(2);
    }
  }
  // Appends, so the new state's index equals the count before the call. The default state has five
  // empty names. The panel is not refreshed here; a test adds what it needs and then calls
  // refresh() once.
  void addState(const QString& name, const SceneState& state = SceneState()) {
    model->insertSceneState(int(model->sceneStates.size()), state, name);
  }
  // Replaces the kind's whole flag word instead of adding a bit, so passing 0 clears the none and
  // the modified flag together.
  void setFlags(int kind, uint32_t flags) { model->subStatesManager()->kindFlags[size_t(kind)] = flags; }
  void refresh() { model->applyToEditor(); }
  // The scene's two own states and "A", in the shown side panel.
  void showOwnStatesAndA() {
    // The order gives the rows 0, 1 and 2. The side panel is sized and shown and the events are
    // processed because the callers measure row rectangles, check visibility and send mouse
    // events, all of which need a laid-out window.
    addState(kOriginal);
    addState(kSaved);
    addState(QStringLiteral("A"));
    refresh();
    testWindow(app->mainWindow())->sidePanel()->resize(300, 600);
    testWindow(app->mainWindow())->sidePanel()->show();
    QCoreApplication::processEvents();
  }
};

// Mixes one case per kind: plain, modified, NONE, and modified while on ORIGINAL SCENE. For the
// objects the current name is NONE; the panel's box can show it, but the editor's box has no such
// entry and shows ORIGINAL SCENE, its first one.
TEST_F(ScenePanel, RefreshListsEachKindUnderNoneAndShowsTheNoneAndModifiedFlags) {
  fillKinds();
  *model->currentOfKind(kSubStateMaterials) = kOriginal;
  *model->currentOfKind(kSubStateObjects) = kNoneName;
  // Sets the flag words by hand, since the names were written straight into the model. Kinds not
  // named here keep the flags they had after start-up.
  setFlags(kSubStateObjects, SubStatesManager::kNoneBit);
  setFlags(kSubStateLights, SubStatesManager::kModifiedBit);
  setFlags(kSubStateMaterials, SubStatesManager::kModifiedBit);
  addState(kOriginal, stateOf(kOriginal, kOriginal, kOriginal, kOriginal, kOriginal));
  refresh();

  struct Want {
    int kind;
    const char* combo;   // what the panel's box shows
    const char* editor;  // what the editor's box shows
    bool editable;
    int page;
    bool marker;
  };
  // Page 4 goes with a modified kind that is on its own sub-state, page 5 with a modified kind on
  // ORIGINAL SCENE, and page 0 with an unmodified one. Only the materials are locked: ORIGINAL
  // SCENE is their current name, whereas the objects merely display it.
  const Want wants[] = {
      {kSubStateEnvironment, "environment 2", "environment 2", true, 0, false},
      {kSubStateLights, "lights 2", "lights 2", true, 4, true},
      {kSubStateObjects, "NONE", "ORIGINAL SCENE", true, 0, false},
      {kSubStateMaterials, "ORIGINAL SCENE", "ORIGINAL SCENE", false, 5, true},
      {kSubStatePost, "post 2", "post 2", true, 0, false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(kindName(w.kind));
    const QStringList names = *model->namesOfKind(w.kind);
    EXPECT_EQ(comboItems(panel->comboOfKind(w.kind)), QStringList{kNoneName} + names);
    EXPECT_FALSE(panel->comboOfKind(w.kind)->itemData(0).isValid()) << "NONE carries no data";
    EXPECT_EQ(panel->comboOfKind(w.kind)->currentText(), QString::fromLatin1(w.combo));
    ToviraSubStateWidget* editor = panel->editorOfKind(w.kind);
    EXPECT_EQ(comboItems(editor->comboBox()), names);
    EXPECT_EQ(editor->comboBox()->currentText(), QString::fromLatin1(w.editor));
    EXPECT_EQ(editor->updateButton()->isEnabled(), w.editable);
    EXPECT_EQ(editor->comboBox()->isEditable(), w.editable);
    EXPECT_EQ(editor->status()->currentIndex(), w.page);
    EXPECT_FALSE(editor->statusTimer()->isActive());
    // Asks isHidden() and not isVisible(), because this test never shows the window: isVisible()
    // would be false for every marker, while isHidden() reports what the refresh set on the marker
    // itself.
    EXPECT_EQ(!panel->modifiedMarkerOfKind(w.kind)->isHidden(), w.marker);
  }
  EXPECT_EQ(steps(), 0) << "filling records nothing";
  EXPECT_FALSE(panel->detailsStatus()->isHidden());
  EXPECT_FALSE(panel->listerStatus()->isHidden());
  EXPECT_EQ(panel->detailsStatus()->currentIndex(), 6);

  // The status lines follow any kind, and the model's own flag alone.
  struct Lines {
    const char* what;
    uint32_t kindFlag;
    uint32_t modelFlag;
    bool shown;
  };
  // The model's flag brings up both status lines but no kind's marker; a kind's flag brings up the
  // lines and its own marker. That is why the marker is checked against kindFlag and the lines
  // against shown.
  const Lines lines[] = {
      {"nothing modified", 0, 0, false},
      {"the model modified", 0, SceneStatesManager::kModified, true},
      {"one kind modified", SubStatesManager::kModifiedBit, 0, true},
  };
  for (const Lines& l : lines) {
    SCOPED_TRACE(l.what);
    // Lights and materials are still flagged from the first half of the test. Without this reset
    // the row "nothing modified" would find the status lines shown.
    for (int kind : kKinds) setFlags(kind, 0);
    setFlags(kSubStatePost, l.kindFlag);
    model->flags = l.modelFlag;
    refresh();
    EXPECT_EQ(!panel->detailsStatus()->isHidden(), l.shown);
    EXPECT_EQ(!panel->listerStatus()->isHidden(), l.shown);
    EXPECT_EQ(!panel->modifiedMarkerOfKind(kSubStatePost)->isHidden(), l.kindFlag != 0);
  }
}

// Refreshes come with every selection and property change: an editor keeps
// its line edit through them. Editing turned off and on again would leave
// one line edit per refresh behind until an event loop deletes it.
TEST_F(ScenePanel, ARefreshKeepsEachEditorsLineEditInsteadOfMakingANewOne) {
  fillKinds();
  *model->currentOfKind(kSubStateMaterials) = kOriginal;
  *model->currentOfKind(kSubStateObjects) = kNoneName;
  refresh();
  // Deletes whatever the earlier fillings left for deferred deletion, so the pointers recorded
  // next belong to the settled editors.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::map<int, QLineEdit*> edits;
  // For the materials this records null, as a box that is not editable has no line edit. The
  // comparison after the refreshes then also checks that none appeared.
  for (int kind : kKinds) edits[kind] = panel->editorOfKind(kind)->comboBox()->lineEdit();
  for (int i = 0; i < 3; ++i) refresh();
  for (int kind : kKinds) {
    SCOPED_TRACE(kindName(kind));
    QComboBox* box = panel->editorOfKind(kind)->comboBox();
    EXPECT_EQ(box->isEditable(), kind != kSubStateMaterials) << "ORIGINAL SCENE is not edited";
    EXPECT_EQ(box->lineEdit(), edits[kind]);
    // Counts the box's direct children because a replaced line edit stays a child until its
    // deferred deletion runs. Three refreshes that each made a new one would show up here, even
    // though lineEdit() names just the latest.
    EXPECT_EQ(box->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly).size(), box->isEditable() ? 1 : 0);
  }
}

// CURRENT sits at index 2. Its row is hidden and not left out, so "Two" stays at row 3, the same
// as its index in the model. Code that uses a row as a model index depends on this.
TEST_F(ScenePanel, TheCurrentStateOfACameraChangeTakesAHiddenRowSoRowsAreIndices) {
  const SceneState a = stateOf(QStringLiteral("L"), QStringLiteral("E"), QStringLiteral("M"), QStringLiteral("O"),
                               QStringLiteral("P"));
  addState(kOriginal);
  addState(QStringLiteral("One"), a);
  addState(QStringLiteral("CURRENT"));
  addState(QStringLiteral("Two"));
  model->currentSceneState = QStringLiteral("Two");
  refresh();
  QListWidget* list = panel->list();
  ASSERT_EQ(list->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->item(i)->text(), model->sceneStates[i].name);
    EXPECT_EQ(list->item(i)->isHidden(), i == 2);
    EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsEditable);
  }
  // The row carries its whole SceneState under Qt::UserRole, so the five names can be read from
  // the item without a look into the model.
  EXPECT_EQ(qvariant_cast<SceneState>(list->item(1)->data(Qt::UserRole)), a);
  // The refresh selects the row by the model's current name. Selecting by hand records a change of
  // scene state, so the zero steps below show that the refresh does not go through that path.
  EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{list->item(3)});
  EXPECT_EQ(panel->currentRow(), 3);
  EXPECT_EQ(steps(), 0);
}

// With "Scene state" and "Scene state 1" taken, the first free proposal is "Scene state 2".
TEST_F(ScenePanel, TheCreatePopUpProposesTheNextFreeNameAndRefusesReservedAndTakenNames) {
  addState(kOriginal);
  addState(QStringLiteral("Scene state"));
  addState(QStringLiteral("Scene state 1"));
  refresh();
  panel->createButton()->click();
  EXPECT_EQ(panel->nameEdit()->text(), QStringLiteral("Scene state 2"));
  EXPECT_TRUE(panel->createPopup()->isVisible());
  // The proposal is fully selected, so the first typed character replaces it.
  EXPECT_EQ(panel->nameEdit()->selectedText(), QStringLiteral("Scene state 2"));
  panel->createPopup()->reject();
  EXPECT_FALSE(panel->createPopup()->isVisible());

  struct Case {
    const char* name;
    const char* text;
  };
  // CURRENT and SAVED SCENE are refused although this model has no such state, so the reserved
  // names do not depend on the list. ORIGINAL SCENE is in the list and still gets the reserved
  // text, so that check wins over the one for duplicates.
  const Case cases[] = {
      {"CURRENT", "CURRENT is an unique scene state and can't be used for new states."},
      {"ORIGINAL SCENE", "ORIGINAL SCENE is an unique scene state and can't be used for new states."},
      {"SAVED SCENE", "SAVED SCENE is an unique scene state and can't be used for new states."},
      {"Scene state 1", "\"Scene state 1\" already exists. Your scene state must have a unique name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAnswers answers;
    // Hands over the name directly and skips the pop-up. A new ScriptedAnswers per case makes the
    // expected count one box each time, not a running total.
    panel->onCreateSceneState(QString::fromLatin1(c.name));
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].title, QStringLiteral("Forbidden name"));
    EXPECT_EQ(answers.asked[0].text, QString::fromLatin1(c.text));
    EXPECT_EQ(answers.asked[0].kind, kMessageWarning);
    EXPECT_EQ(answers.asked[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(model->sceneStates.size(), 3);
    EXPECT_EQ(steps(), 0);
  }
}

// Goes through the list's own item editor, so the check for taken names, the undo step and the
// restored row are tested along the path a user's edit takes.
TEST_F(ScenePanel, RenamingRecordsOneStepAndRefusesATakenNameByRestoringTheOldOne) {
  addState(kOriginal);
  addState(QStringLiteral("A"));
  addState(QStringLiteral("B"));
  refresh();
  QListWidget* list = panel->list();
  testWindow(app->mainWindow())->sidePanel()->show();
  QCoreApplication::processEvents();
  // Opens the item's editor, types and confirms as the delegate does.
  auto rename = [&](const QString& from, const QString& to) {
    QListWidgetItem* it = item(from);
    if (!it) return;
    panel->onSceneStateNameStartEdit(it);
    // An item view makes its editor a child of the viewport, so that is where to look for it. A
    // failed ASSERT in this lambda leaves the lambda alone; the checks after the call still run.
    auto* edit = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(to);
    // The commit has to come before the close, because it reads the new text out of the editor
    // that the close then gives up.
    emit list->itemDelegate()->commitData(edit);
    emit list->itemDelegate()->closeEditor(edit, QAbstractItemDelegate::SubmitModelCache);
    QCoreApplication::processEvents();
  };
  {
    ScriptedAnswers answers;
    // Confirming the unchanged name must not count as a clash with the state itself: no box and no
    // step.
    rename(QStringLiteral("A"), QStringLiteral("A"));
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(steps(), 0);
  }
  {
    ScriptedAnswers answers;
    rename(QStringLiteral("A"), QStringLiteral("B"));
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].text, QStringLiteral("\"B\" already exists. Your scene state must have a unique name."));
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(model->sceneStateNames(), (QStringList{kOriginal, QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("A")) << "the list shows the old name again";
  }
  {
    ScriptedAnswers answers;
    rename(QStringLiteral("A"), QStringLiteral("C"));
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(newestStep(), QStringLiteral("Rename Scene State"));
    EXPECT_EQ(model->sceneStateNames(), (QStringList{kOriginal, QStringLiteral("C"), QStringLiteral("B")}));
    // The undo must reach the list as well as the model, so the row's text is checked next to the
    // names.
    app->onEditUndo(false);
    EXPECT_EQ(model->sceneStateNames(), (QStringList{kOriginal, QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(panel->list()->item(1)->text(), QStringLiteral("A"));
  }
}

// Emits itemEntered directly, so the test does not depend on where the mouse pointer is.
TEST_F(ScenePanel, TheHoverBarSitsAtTheRowsRightEndButNotOverTheScenesOwnStates) {
  showOwnStatesAndA();
  QListWidget* list = panel->list();
  ToviraToolDialog* bar = panel->hoverBar();
  emit list->itemEntered(item(QStringLiteral("A")));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(panel->hoveredItem(), item(QStringLiteral("A")));
  const QPoint rowTopLeft = list->mapToGlobal(list->visualItemRect(item(QStringLiteral("A"))).topLeft());
  // The bar is aligned to the list's right edge, in global coordinates as befits a window of its
  // own. With a list 280 wide and a bar 60 wide it starts 220 to the right of the row's left end.
  EXPECT_EQ(bar->pos(), rowTopLeft + QPoint(list->width() - bar->width(), list->contentsMargins().top()));
  EXPECT_EQ(bar->pos().x() + bar->width(), list->mapToGlobal(QPoint(list->width(), 0)).x());
  for (const QString& own : {kOriginal, kSaved}) {
    // Entering "A" first brings the bar up, so the check proves that entering one of the scene's
    // own states takes it down. The hovered item still moves on to that state.
    emit list->itemEntered(item(QStringLiteral("A")));
    emit list->itemEntered(item(own));
    EXPECT_FALSE(bar->isVisible()) << own.toStdString();
    EXPECT_EQ(panel->hoveredItem(), item(own));
  }
}

// Sends real double clicks to the viewport. For the scene's own states the list does not even emit
// itemDoubleClicked, so nothing connected to that signal can start an edit.
TEST_F(ScenePanel, ADoubleClickRenamesOnlyStatesThatAreNotTheScenesOwn) {
  showOwnStatesAndA();
  ToviraSceneStatesListWidget* list = panel->list();
  struct Case {
    QString name;
    int doubleClicks;
    bool editing;
  };
  const Case cases[] = {{kSaved, 0, false}, {kOriginal, 0, false}, {QStringLiteral("A"), 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    int doubles = 0;
    // The slot refers to doubles, a local of this loop pass, so the connection has to be cut
    // before the pass ends.
    const QMetaObject::Connection counting =
        QObject::connect(list, &QListWidget::itemDoubleClicked, [&doubles] { ++doubles; });
    const QPoint at = list->visualItemRect(item(c.name)).center();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    QObject::disconnect(counting);
    EXPECT_EQ(doubles, c.doubleClicks);
    QLineEdit* edit = list->viewport()->findChild<QLineEdit*>();
    EXPECT_EQ(edit != nullptr, c.editing);
    if (edit) {
      // Closing with a revert drops the edit without renaming. The deferred deletion is then run
      // at once, so that a later findChild cannot come upon the old line edit.
      emit list->itemDelegate()->closeEditor(edit, QAbstractItemDelegate::RevertModelCache);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// The scene-states widget hands out the editors, but their parent widgets are the panels of the
// single kinds. Moving or hiding the scene-states page therefore leaves them where they are.
TEST_F(ScenePanel, ThePanelIsTheSidePanelsSceneStatesPageAndItsEditorsSitInTheirKindsPanels) {
  QTabWidget* side = testWindow(app->mainWindow())->sidePanel();
  EXPECT_EQ(side->tabText(side->indexOf(panel)), QStringLiteral("Scene states"));
  for (int kind : kKinds) {
    SCOPED_TRACE(kindName(kind));
    QWidget* editor = panel->editorOfKind(kind);
    EXPECT_EQ(editor->parentWidget(), testWindow(app->mainWindow())->subStatePanel(kind));
    EXPECT_EQ(panel->editorOfKind(kind)->kindWord(), QString::fromLatin1(kindName(kind)));
  }
}

// --- Steps on the room ---

class ScenePanelRoom : public PanelFixture<RoomAppTest> {
 protected:
  // The room has to be loaded before the object records are filled, and both come before the
  // pointers are taken. The model is not emptied here as it is in ScenePanel, so these tests count
  // from the sizes they find.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    ASSERT_NO_FATAL_FAILURE(grabPanel());
  }
  // A sub-state of the kind made from the scene as it is, by the model.
  void makeSubState(const QString& name, int kind) { model->createSubState(name, kind); }
  // Refreshes right after the insertion, unlike the helper of the same name in ScenePanel, so
  // item(name) finds the new row immediately.
  void addState(const QString& name, const SceneState& state) {
    model->insertSceneState(int(model->sceneStates.size()), state, name);
    model->applyToEditor();
  }
  // Returns a reference into the model, so each call sees the list as it is now. A name needed
  // beyond the next change has to be copied, as the tests do with last().
  const QStringList& names(int kind) const { return *model->namesOfKind(kind); }
};

// Takes every kind through create, update, rename, switch and delete. The expected counts are
// relative to steps() read just before, because the steps of the earlier kinds stay on the undo
// stack.
TEST_F(ScenePanelRoom, EachKindsEditorRecordsItsOwnActionClassesAsOneStepEach) {
  struct Names {
    int kind;
    const char* create;
    const char* update;
    const char* remove;
  };
  const Names table[] = {
      {kSubStateLights, "Create Light Sub State", "Update Light Sub State", "Delete Light Sub State"},
      {kSubStateObjects, "Create Object Sub State", "Update Object Sub State", "Delete Object Sub State"},
      {kSubStateMaterials, "Create Material Sub State", "Update Material Sub State", "Delete Material Sub State"},
      {kSubStatePost, "Create Post Sub State", "Update Post Sub State", "Delete Post Sub State"},
      {kSubStateEnvironment, "Create Environment Sub State", "Update Environment Sub State",
       "Delete Environment Sub State"},
  };
  for (const Names& n : table) {
    SCOPED_TRACE(kindName(n.kind));
    ToviraSubStateWidget* editor = panel->editorOfKind(n.kind);
    int before = steps();
    const int count = int(names(n.kind).size());
    editor->onCreateSubState();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QString::fromLatin1(n.create));
    ASSERT_EQ(int(names(n.kind).size()), count + 1);
    const QString created = names(n.kind).last();
    EXPECT_EQ(*model->currentOfKind(n.kind), created);
    EXPECT_EQ(editor->comboBox()->currentText(), created) << "the refresh selects the new one";

    before = steps();
    editor->onUpdateSubState();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QString::fromLatin1(n.update));

    // Renaming to the current name records nothing; another name one step.
    before = steps();
    // QLineEdit's setText() does not emit editingFinished, so the test emits it, standing in for
    // Enter or the loss of focus.
    editor->comboBox()->lineEdit()->setText(created);
    emit editor->comboBox()->lineEdit()->editingFinished();
    EXPECT_EQ(steps(), before);
    const QString renamed = created + QStringLiteral(" renamed");
    editor->comboBox()->lineEdit()->setText(renamed);
    emit editor->comboBox()->lineEdit()->editingFinished();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QStringLiteral("Rename Sub State"));
    EXPECT_TRUE(names(n.kind).contains(renamed));

    // Switching through the editor and through the panel's box.
    before = steps();
    // The editor's box and the panel's box each record one step. Totals of exactly one and then
    // two also show that refreshing the other box to the new current name records nothing extra.
    editor->comboBox()->setCurrentIndex(editor->comboBox()->findText(kOriginal));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QStringLiteral("Change Sub State"));
    EXPECT_EQ(*model->currentOfKind(n.kind), kOriginal);
    panel->comboOfKind(n.kind)->setCurrentText(renamed);
    EXPECT_EQ(steps(), before + 2);
    EXPECT_EQ(newestStep(), QStringLiteral("Change Sub State"));
    EXPECT_EQ(*model->currentOfKind(n.kind), renamed);

    before = steps();
    // Two clicks belong to one deletion and give a single step. The undo afterwards brings the
    // renamed sub-state back into the kind's list.
    editor->deleteButton()->click();
    editor->deleteButton()->click();
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QString::fromLatin1(n.remove));
    EXPECT_FALSE(names(n.kind).contains(renamed));
    app->onEditUndo(false);
    EXPECT_TRUE(names(n.kind).contains(renamed));
  }
}

// Follows one state through selection and update. Selecting the current state records nothing,
// selecting another records a single change, and the update stores what the panel's five boxes
// show at that moment.
TEST_F(ScenePanelRoom, SelectingRecordsOneChangeAndUpdateFromTheBarStoresTheBoxesInModelOrder) {
  // One sub-state per kind with its own name, so that the stored order shows.
  const char* const words[] = {"L", "O", "M", "P", "E"};
  for (int kind : kKinds) makeSubState(QString::fromLatin1(words[kind]), kind);
  addState(QStringLiteral("A"), SceneState{kOriginal, kOriginal, kOriginal, kOriginal, kOriginal});
  addState(QStringLiteral("B"), SceneState{kOriginal, kOriginal, kOriginal, kOriginal, kOriginal});
  model->currentSceneState = QStringLiteral("A");
  model->applyToEditor();
  ASSERT_NE(item(QStringLiteral("A")), nullptr);
  const int start = steps();
  item(QStringLiteral("A"))->setSelected(true);
  EXPECT_EQ(steps(), start) << "the current state";
  item(QStringLiteral("B"))->setSelected(true);
  EXPECT_EQ(steps(), start + 1);
  EXPECT_EQ(newestStep(), QStringLiteral("Change Scene State"));
  EXPECT_EQ(panel->currentRow(), model->indexOfSceneState(QStringLiteral("B")));

  for (int kind : kKinds) {
    // Without the blocker each box would apply its choice and could record a step of its own.
    // Silenced, the five boxes merely show the letters, and the update is the one step that
    // follows.
    const QSignalBlocker quiet(panel->comboOfKind(kind));
    panel->comboOfKind(kind)->setCurrentText(QString::fromLatin1(words[kind]));
  }
  // Entering the row makes "B" the hovered item, which the bar's update action works on.
  emit panel->list()->itemEntered(item(QStringLiteral("B")));
  panel->updateAction()->trigger();
  EXPECT_EQ(steps(), start + 2);
  EXPECT_EQ(newestStep(), QStringLiteral("Update Scene State"));
  const NameSceneStatePair& b = model->sceneStates[model->indexOfSceneState(QStringLiteral("B"))];
  // The members are compared in the order L, E, M, O, P, while the boxes were set in the order L,
  // O, M, P, E. Storing the boxes in kind order would put "O" into the environment and fail here.
  EXPECT_EQ(b.state(), (SceneState{QStringLiteral("L"), QStringLiteral("E"), QStringLiteral("M"),
                                   QStringLiteral("O"), QStringLiteral("P")}));
  // Update and delete of rows outside the model do nothing.
  panel->onUpdateSceneState(nullptr);
  panel->onDeleteSceneState(nullptr);
  EXPECT_EQ(steps(), start + 2);
}

// "Keep" also uses "Shared", so deleting another state never makes "Shared" exclusive. "Own" is
// used by "Mine" alone, and that is what brings up the question.
TEST_F(ScenePanelRoom, DeletingAsksOnlyForExclusiveSubStatesAndEachAnswerDoesWhatItSays) {
  makeSubState(QStringLiteral("Shared"), kSubStateLights);
  makeSubState(QStringLiteral("Own"), kSubStatePost);
  addState(QStringLiteral("Keep"), SceneState{QStringLiteral("Shared"), kOriginal, kOriginal, kOriginal, kOriginal});
  const SceneState shared{QStringLiteral("Shared"), kOriginal, kOriginal, kOriginal, kOriginal};
  const SceneState own{QStringLiteral("Shared"), kOriginal, kOriginal, kOriginal, QStringLiteral("Own")};

  {
    SCOPED_TRACE("all shared");
    addState(QStringLiteral("Gone"), shared);
    // The scripted answer is Cancel, so a question asked by mistake would also keep the state and
    // fail the checks below, besides appearing in asked.
    ScriptedAnswers answers(QMessageBox::Cancel);
    const int before = steps();
    // From the hover bar: its delete button wants two clicks.
    emit panel->list()->itemEntered(item(QStringLiteral("Gone")));
    panel->deleteButton()->click();
    EXPECT_EQ(steps(), before);
    panel->deleteButton()->click();
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(model->indexOfSceneState(QStringLiteral("Gone")), -1);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(newestStep(), QStringLiteral("Delete Scene State"));
    app->onEditUndo(false);
    EXPECT_GE(model->indexOfSceneState(QStringLiteral("Gone")), 0);
    // The redo leaves "Gone" deleted, so the cases that follow start without it.
    app->onEditRedo(false);
  }
  struct Case {
    const char* what;
    QMessageBox::StandardButton answer;
    bool stateGone;
    bool subStateGone;
  };
  // The buttons run against the wording of the question: Yes carries "Keep sub-states" and No
  // carries "Delete sub-states". Swapping the two would delete what the user chose to keep.
  const Case cases[] = {
      {"Cancel", QMessageBox::Cancel, false, false},
      {"Keep sub-states", QMessageBox::Yes, true, false},
      {"Delete sub-states", QMessageBox::No, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // After Cancel "Mine" is still there and the next case uses it again. The "Keep" case ends
    // with a redo that deletes it, so the last case has to add it once more; "Own" has survived
    // until then.
    if (model->indexOfSceneState(QStringLiteral("Mine")) < 0) addState(QStringLiteral("Mine"), own);
    ASSERT_TRUE(names(kSubStatePost).contains(QStringLiteral("Own")));
    ScriptedAnswers answers(c.answer);
    const int before = steps();
    panel->onDeleteSceneState(item(QStringLiteral("Mine")));
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].title, QStringLiteral("Morva Solvane"));
    EXPECT_EQ(answers.asked[0].text, QStringLiteral("You're about to delete a scene state.\nDo you want to delete the "
                                                    "associated sub-states that are ONLY referenced in this scene state?"));
    EXPECT_EQ(answers.asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(answers.asked[0].buttonTexts, (QStringList{QStringLiteral("Keep sub-states"), QStringLiteral("Delete sub-states")}));
    EXPECT_EQ(model->indexOfSceneState(QStringLiteral("Mine")) < 0, c.stateGone);
    EXPECT_EQ(!names(kSubStatePost).contains(QStringLiteral("Own")), c.subStateGone);
    EXPECT_TRUE(names(kSubStateLights).contains(QStringLiteral("Shared")));
    // A deletion is one step whether or not the sub-state goes with it, so a single undo has to
    // restore both. Cancel records none.
    EXPECT_EQ(steps(), before + (c.stateGone ? 1 : 0));
    EXPECT_FALSE(panel->hoverBar()->isVisible());
    // After Cancel there is no deletion to take back; an undo here would act on whatever step came
    // before.
    if (!c.stateGone) continue;
    app->onEditUndo(false);
    EXPECT_GE(model->indexOfSceneState(QStringLiteral("Mine")), 0);
    EXPECT_TRUE(names(kSubStatePost).contains(QStringLiteral("Own")));
    EXPECT_EQ(model->sceneStates[model->indexOfSceneState(QStringLiteral("Mine"))].state(), own);
    app->onEditRedo(false);
  }
}

// Uses the pop-up from its opening to its Create button, where the test of refused names calls the
// slot directly.
TEST_F(ScenePanelRoom, AValidNameCreatesTheStateAsOneStepAndSetsItsTelemetryFlag) {
  // Telemetry is switched on before the state is created, because the test then reads the feature
  // flag that this action sets.
  app->telemetry()->enabled = true;
  const int before = steps();
  const int count = int(model->sceneStates.size());
  // Typed into the pop-up and confirmed with its Create button.
  panel->createButton()->click();
  panel->nameEdit()->setText(QStringLiteral("Evening"));
  QPushButton* create = nullptr;
  // Finds the button by its object name, so other buttons in the pop-up do not matter; its caption
  // is checked separately.
  for (QPushButton* b : panel->createPopup()->findChildren<QPushButton*>())
    if (b->objectName() == QStringLiteral("primaryButton")) create = b;
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->text(), QStringLiteral("Create"));
  create->click();
  EXPECT_FALSE(panel->createPopup()->isVisible());
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(newestStep(), QStringLiteral("Create Scene State"));
  EXPECT_EQ(model->sceneStates.size(), count + 1);
  EXPECT_EQ(model->sceneStates.last().name, QStringLiteral("Evening"));
  ASSERT_NE(app->featuresUsed(), nullptr);
  EXPECT_TRUE(app->featuresUsed()->scene_state_created());
  EXPECT_NE(item(QStringLiteral("Evening")), nullptr);
  app->onEditUndo(false);
  // One undo removes the new state, so the whole creation is covered by the single step counted
  // above.
  EXPECT_EQ(model->sceneStates.size(), count);
}

// The model is brought to exactly three states, the long name last at index 2, so that the menu's
// size and the emitted index are known.
TEST_F(ScenePanelRoom, TheChooserShowsNoneOutsideTheListElidesNamesAndNeverOffersCurrent) {
  const SceneState original{kOriginal, kOriginal, kOriginal, kOriginal, kOriginal};
  while (model->sceneStates.size() < 2) addState(QStringLiteral("Filler %1").arg(model->sceneStates.size()), original);
  const QString longName = QStringLiteral("A scene state with a name far too long for a camera card");
  addState(longName, original);
  ASSERT_EQ(model->sceneStates.size(), 3);
  // Index 7 lies outside the three states. The chooser treats it as no choice: it shows NONE and
  // reports -1 instead of keeping the number.
  ToviraSceneStatesChooserWidget none(7, app.get());
  EXPECT_EQ(none.label()->text(), kNoneName);
  EXPECT_EQ(none.chosenIndex(), -1);

  // Added after the three others, so leaving CURRENT out of the menu does not shift their indices.
  addState(QStringLiteral("CURRENT"), original);
  ToviraSceneStatesChooserWidget chooser(0, app.get());
  EXPECT_EQ(chooser.label()->text(), model->sceneStates[0].name);
  std::vector<int> emitted;
  QObject::connect(&chooser, &ToviraSceneStatesChooserWidget::sceneStateChanged,
                   [&](int index) { emitted.push_back(index); });
  QStringList offered;
  QString pick = longName;
  // The hook receives the filled menu and returns the action to take as chosen, so no pop-up waits
  // for input. It captures pick by reference, which lets the second pass below choose another
  // entry without a new hook; a name that is not offered yields null.
  chooser.menuHook = [&](QMenu& menu) -> QAction* {
    offered.clear();
    QAction* chosen = nullptr;
    for (QAction* a : menu.actions()) {
      offered << a->text();
      if (a->text() == pick) chosen = a;
    }
    return chosen;
  };
  chooser.label()->clicked();
  const int longIndex = model->indexOfSceneState(longName);
  EXPECT_EQ(offered.first(), kNoneName);
  EXPECT_FALSE(offered.contains(QStringLiteral("CURRENT")));
  // NONE and three states make four entries, although the model now holds four states: CURRENT is
  // the one left out.
  EXPECT_EQ(offered.size(), 1 + 3);
  // The signal carries the index in the model, here 2, and not the position in the menu, which is
  // 3 because NONE comes first.
  EXPECT_EQ(emitted, std::vector<int>{longIndex});
  EXPECT_EQ(chooser.chosenIndex(), longIndex);
  EXPECT_EQ(model->currentSceneState, longName) << "the chosen state is applied";
  const QString shown = chooser.label()->text();
  // The label cuts the name in the middle to 50 pixels, measured with its own font. Computing the
  // expected text from that font keeps the check independent of the fonts on the machine.
  EXPECT_EQ(shown, QFontMetrics(chooser.label()->font()).elidedText(longName, Qt::ElideMiddle, 50));
  EXPECT_NE(shown, longName);
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_LE(QFontMetrics(chooser.label()->font()).horizontalAdvance(shown), 50);

  // NONE applies nothing: the state the menu opened on stays.
  pick = kNoneName;
  // Choosing NONE still emits, with -1, and changes the chooser's label and index. The model's
  // current state is left alone, so a listener must not take -1 as a state to apply.
  chooser.label()->clicked();
  EXPECT_EQ(emitted.back(), -1);
  EXPECT_EQ(chooser.chosenIndex(), -1);
  EXPECT_EQ(chooser.label()->text(), kNoneName);
  EXPECT_EQ(model->currentSceneState, longName);
}

// Follows the index both ways: the group's stored index sets the chooser's first label, and a
// choice in the menu changes what the window and the camera panel report for the group.
TEST_F(ScenePanelRoom, ACameraGroupsChooserStartsFromTheGroupAndWritesItsChoiceBack) {
  const SceneState original{kOriginal, kOriginal, kOriginal, kOriginal, kOriginal};
  addState(QStringLiteral("Night"), original);
  const int night = model->indexOfSceneState(QStringLiteral("Night"));
  const int group = app->cameraPanel().onCreateGroup(QStringLiteral("Cams"), night);
  ToviraSceneStatesChooserWidget* chooser = testWindow(app->mainWindow())->cameraGroupChooser(group);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->label()->text(), QStringLiteral("Night"));
  EXPECT_EQ(testWindow(app->mainWindow())->cameraGroupSceneState(group), night);
  // The first entry of the menu is NONE, so this choice has to arrive as -1 in both places checked
  // below.
  chooser->menuHook = [](QMenu& menu) { return menu.actions().first(); };  // NONE
  chooser->showMenu();
  EXPECT_EQ(testWindow(app->mainWindow())->cameraGroupSceneState(group), -1);
  EXPECT_EQ(app->cameraPanel().groupInfos()[group].sceneStateIndex, -1);
  // The group keeps the same chooser object when its choice changes; writing the index back does
  // not build a new one.
  EXPECT_EQ(testWindow(app->mainWindow())->cameraGroupChooser(group), chooser);
  // Once the list drops its groups, the chooser goes with them.
  app->cameraPanel().clear();
  // Asking for a group that is gone gives -1 and null. The local chooser pointer must not be used
  // after the clear.
  EXPECT_EQ(testWindow(app->mainWindow())->cameraGroupSceneState(group), -1);
  EXPECT_EQ(testWindow(app->mainWindow())->cameraGroupChooser(group), nullptr);
}

// Renders the panel into an image file, then checks one property of the pixels: the selected row
// must have a strongly coloured spot near its left end.
TEST_F(ScenePanelRoom, APictureOfThePanelWithFourStatesAndAModifiedKind) {
  makeSubState(QStringLiteral("Evening lights"), kSubStateLights);
  makeSubState(QStringLiteral("Warm grade"), kSubStatePost);
  const SceneState original{kOriginal, kOriginal, kOriginal, kOriginal, kOriginal};
  addState(QStringLiteral("Day"), SceneState{kOriginal, kNoneName, kOriginal, kOriginal, QStringLiteral("Warm grade")});
  addState(QStringLiteral("Evening"),
           SceneState{QStringLiteral("Evening lights"), kOriginal, kNoneName, kOriginal, QStringLiteral("Warm grade")});
  addState(QStringLiteral("Night"), SceneState{QStringLiteral("Evening lights"), kNoneName, kNoneName, kNoneName, kNoneName});
  while (model->sceneStates.size() < 4) addState(QStringLiteral("Extra %1").arg(model->sceneStates.size()), original);
  model->currentSceneState = QStringLiteral("Evening");
  // Flags the lights alone, so the picture shows one marked kind and the checks can tell it from
  // the unmarked post kind.
  model->subStatesManager()->setModified(kSubStateLights);
  model->applyToEditor();
  ASSERT_GE(model->sceneStates.size(), 4);
  // A panel of its own, made once the colours are known (the program
  // registers them before its window), on dark surfaces.
  QApplication* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The palette belongs to the whole application, so the old one is kept and put back once the
  // picture is taken; otherwise the dark colours would carry over into later tests in the same
  // process.
  const QPalette before = qapp->palette();
  qapp->setPalette(testsupport::darkPicturePalette());
  registerSceneStateColors();
  ToviraSceneStatesWidget shown(app.get());
  shown.setAutoFillBackground(true);
  shown.resize(400, 620);
  shown.refresh();
  // The widget has to be shown before the checks, since isVisible() is false for the children of a
  // window that is not on screen.
  shown.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown.modifiedMarkerOfKind(kSubStateLights)->isHidden());
  EXPECT_TRUE(shown.modifiedMarkerOfKind(kSubStatePost)->isHidden());
  EXPECT_TRUE(shown.detailsStatus()->isVisible());
  const QImage picture = shown.grab().toImage();
  // Restored before the next ASSERT, which would leave the test early and skip this line.
  qapp->setPalette(before);
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QStringLiteral(SOLVANE_SCENE_STATES_PICTURE)));
  // The strip of the selected row is drawn into the list.
  QListWidget* list = shown.list();
  const QList<QListWidgetItem*> evening = list->findItems(QStringLiteral("Evening"), Qt::MatchExactly);
  ASSERT_EQ(evening.size(), 1);
  EXPECT_TRUE(evening.front()->isSelected());
  const QRect row = list->visualItemRect(evening.front());
  // The row's rectangle is in viewport coordinates and the picture covers the whole panel, so the
  // corner is mapped to the panel first.
  const QPoint inPanel = list->viewport()->mapTo(&shown, row.topLeft());
  bool coloured = false;
  // Scans up to 100 pixels from the row's left end at half its height and stops at the first one
  // with a saturation above 80 on Qt's scale of 0 to 255. Grey surfaces and grey text have a
  // saturation near 0 and do not count.
  for (int x = inPanel.x(); x < inPanel.x() + 100 && !coloured; ++x)
    coloured = QColor(picture.pixel(x, inPanel.y() + row.height() / 2)).saturation() > 80;
  EXPECT_TRUE(coloured);
}

}  // namespace
}  // namespace apptest
