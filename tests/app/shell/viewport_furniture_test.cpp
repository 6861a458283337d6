// The viewport widget, the resolution editor and the object tree in a
// started application on the offscreen platform: what reaches the
// application, the presentation, the overlay and the core, which sizes the
// editor applies, and the tree's select-all, delete, expanding and renames.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/tovira_gui.h"
#include "app/shell/room_app.h"
#include "app/shell/streaming_user_input_event.h"
#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/tovira_resolution_widget.h"
#include "app/shell/viewport_widget.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/post/post_process.h"

namespace apptest {
namespace {

using Changes = std::vector<std::pair<int, int>>;

// Every test gets a started application with a 900 x 700 window. The three pointers are borrowed
// from that application and are good only while it lives. Viewport changes are sent as events,
// after which sizes() shows how far they got.
class ViewportFurniture : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start(900, 700));
    window = testWindow(app->mainWindow());
    editor = window->resolutionWidget();
    viewport = window->viewportWidget();
  }
  // The event goes straight to the widget's handler, which has run when this returns. The widget's
  // real size does not change, so what the tests check afterwards is what the handler made of the
  // event's size.
  void resizeViewport(QSize size) {
    QResizeEvent event(size, viewport->size());
    QApplication::sendEvent(viewport, &event);
  }
  struct Sizes {
    int swapWidth, swapHeight, overlayWidth, coreWidth, coreHeight;
  };
  // Reads the size back from the three places that keep one of their own: the swap chain, the
  // overlay and the core's post-processing. A core without post-processing gives -1, which no
  // expected size equals.
  Sizes sizes() const {
    const zvdx::PostProcess* post = app->core()->postProcess.get();
    return {app->appRenderer()->width, app->appRenderer()->height, app->gui()->displayWidth,
            post ? post->viewportWidth : -1, post ? post->viewportHeight : -1};
  }

  TestMainWindow* window = nullptr;
  ToviraResolutionWidget* editor = nullptr;
  ToviraViewportWidget* viewport = nullptr;
};

// --- Viewport widget ---

TEST_F(ViewportFurniture, Viewport_SizeHints) {
  // Made without an application, so the hints must not depend on one.
  ToviraViewportWidget widget;
  EXPECT_EQ(widget.sizeHint(), QSize(1280, 720));
  EXPECT_EQ(widget.minimumSizeHint(), QSize(128, 128));
}

TEST_F(ViewportFurniture, Viewport_MouseEventsReachTheNavigationAndAreHandled) {
  MouseNavigation* nav = app->mouseNavigation();
  ASSERT_NE(nav, nullptr);
  const QPoint at(40, 30);
  struct Case {
    const char* name;
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons held;
    int operation;  // running afterwards; the middle button alone pans
  };
  // The cases form one sequence and must stay in this order, since the operation carries over. The
  // press starts the pan, the move keeps it, the release ends it and the double click starts it
  // again. The last move comes without a release but with no button held, and that alone has to
  // end the pan.
  const Case cases[] = {
      {"press", QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, MouseNavigation::kPan},
      {"move", QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, MouseNavigation::kPan},
      {"release", QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, MouseNavigation::kNone},
      {"double click", QEvent::MouseButtonDblClick, Qt::MiddleButton, Qt::MiddleButton, MouseNavigation::kPan},
      {"plain move", QEvent::MouseMove, Qt::NoButton, Qt::NoButton, MouseNavigation::kNone},
  };
  for (const Case& c : cases) {
    QMouseEvent event(c.type, at, viewport->mapToGlobal(at), c.button, c.held, Qt::NoModifier);
    // Qt creates input events as accepted. Clearing that first means the check below passes only
    // if the handler accepted the event itself.
    event.ignore();
    EXPECT_TRUE(QApplication::sendEvent(viewport, &event)) << c.name;
    EXPECT_TRUE(event.isAccepted()) << c.name;
    EXPECT_EQ(nav->operation, c.operation) << c.name;
  }
}

TEST_F(ViewportFurniture, Viewport_WheelNeverScrollsTheAreaAroundIt) {
  QScrollArea area;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* inner = new ToviraViewportWidget(app.get());
  // A fixed size is needed because the widget's own hint, 1280 x 720, is far larger than the area.
  inner->setFixedSize(200, 200);
  layout->addWidget(inner);
  layout->addSpacing(2000);
  area.setWidget(content);
  area.resize(300, 300);
  area.show();
  QApplication::processEvents();
  // The content, over 2200 pixels high in an area of 300, must really be scrollable; otherwise a
  // position of 0 at the end would prove nothing.
  ASSERT_GT(area.verticalScrollBar()->maximum(), 0);
  // An angle of -120 is one notch downwards, which would scroll the area if the viewport let the
  // event pass on to its parents.
  QWheelEvent wheel(QPointF(50, 50), inner->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  EXPECT_TRUE(QApplication::sendEvent(inner, &wheel));
  EXPECT_TRUE(wheel.isAccepted());
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

TEST_F(ViewportFurniture, Viewport_ResizesReachTheOutputsUnlessEmptyOrTheSceneIsNotReady) {
  // A size of its own, so no earlier one matches by chance.
  resizeViewport(QSize(420, 260));
  Sizes s = sizes();
  EXPECT_EQ(s.swapWidth, 420);
  EXPECT_EQ(s.swapHeight, 260);
  EXPECT_EQ(s.overlayWidth, 420);
  EXPECT_EQ(s.coreWidth, 420);
  EXPECT_EQ(s.coreHeight, 260);
  EXPECT_EQ(editor->viewportSize(), QSize(420, 260));

  // Minimised: only the editor hears of it.
  resizeViewport(QSize(0, 0));
  // The outputs keep the last usable size, 420 x 260, while the editor takes over the 0 x 0.
  s = sizes();
  EXPECT_EQ(s.swapWidth, 420);
  EXPECT_EQ(s.overlayWidth, 420);
  EXPECT_EQ(s.coreWidth, 420);
  EXPECT_EQ(editor->viewportSize(), QSize(0, 0));
  EXPECT_TRUE(editor->zoomBox()->toolTip().contains(QStringLiteral("<b>0 x 0</b>")));

  // A scene still loading keeps the core's size; the rest follows.
  ASSERT_NE(app->core()->scene, nullptr);
  const int state = app->core()->scene->loadState;
  // The state is set to loading for this one resize only and put back at once, before the sizes
  // are read.
  app->core()->scene->loadState = 2;
  resizeViewport(QSize(380, 240));
  app->core()->scene->loadState = state;
  s = sizes();
  EXPECT_EQ(s.swapWidth, 380);
  EXPECT_EQ(s.overlayWidth, 380);
  // Still the width from the first resize, because the core was left out of this one.
  EXPECT_EQ(s.coreWidth, 420);
  EXPECT_EQ(s.coreHeight, 260);
  EXPECT_EQ(editor->viewportSize(), QSize(380, 240));
}

TEST_F(ViewportFurniture, Viewport_ResizeDuringCaptureStopsItAndUnchecksTheAction) {
  const std::string file = folder / "resize.mp4";
  ASSERT_TRUE(app->appRenderer()->startEncoding(file.c_str(), 0, 0, 30000, false, false));
  // The capture was started at the renderer and not through the action, so the action is checked
  // by hand to match.
  window->quickRecordAction()->setChecked(true);
  app->presentFrame(nullptr, app->core(), 0, 1);
  // Taken from the current width, so that it is certain to be a change.
  resizeViewport(QSize(app->appRenderer()->width + 16, app->appRenderer()->height));
  EXPECT_FALSE(app->appRenderer()->isRecording());
  EXPECT_FALSE(window->quickRecordAction()->isChecked());
  EXPECT_EQ(window->quickRecordAction()->text(), QStringLiteral("Quick Record Viewport"));
  EXPECT_EQ(window->statusMessage(), QStringLiteral("Stopped capturing viewport"));

  // Without a capture the action is left alone.
  window->quickRecordAction()->setChecked(true);
  resizeViewport(QSize(300, 200));
  EXPECT_TRUE(window->quickRecordAction()->isChecked());
}

TEST_F(ViewportFurniture, Viewport_StreamingInputWalksTheView) {
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*app->core());
  ASSERT_NE(camera, nullptr);
  // This bit belongs to the keyboard and has to survive every streamed input, which may replace
  // only the bits of its own.
  camera->movementKeys = 0x40;  // run, held by the keyboard
  app->cameraKeyMoved = false;
  StreamingUserInput input;
  input.movementKeys = 4 | 16;
  StreamingUserInputEvent event(input);
  // The number is part of the contract with whoever sends the event; it lies in the range from
  // 1000 to 65535 that Qt leaves to applications.
  EXPECT_EQ(int(event.type()), 24346);
  EXPECT_TRUE(QApplication::sendEvent(viewport, &event));
  // 0x40 | 4 | 16 is 0x54: the streamed keys are added to the held one.
  EXPECT_EQ(camera->movementKeys, 0x40u | 4 | 16);
  EXPECT_TRUE(app->cameraKeyMoved);

  // Only up: no walking key, so nothing to record; released bits clear.
  app->cameraKeyMoved = false;
  input.movementKeys = 16;
  // A posted event belongs to the event queue, which deletes it, so it is created with new. The
  // one above was sent directly and could live on the stack.
  QCoreApplication::postEvent(viewport, new StreamingUserInputEvent(input));
  QCoreApplication::processEvents();
  // 0x50 now: bit 4 is missing from the new input and is cleared, while the keyboard's bit stays.
  EXPECT_EQ(camera->movementKeys, 0x40u | 16);
  EXPECT_FALSE(app->cameraKeyMoved);
}

// --- Resolution editor ---

TEST_F(ViewportFurniture, Resolution_PresetsStartAtHd720WithCustomFirst) {
  QComboBox* presets = window->resolutionPresets();
  EXPECT_EQ(presets->itemText(0), QStringLiteral("Custom"));
  // The entry carries no usable size, so choosing it has nothing to apply.
  EXPECT_FALSE(presets->itemData(0).toSize().isValid() && !presets->itemData(0).toSize().isEmpty());
  // Separators take up an index as well: 0 is "Custom", 1 the separator after it, so 3 is the
  // second preset.
  EXPECT_EQ(presets->currentIndex(), 3);
  EXPECT_EQ(presets->currentText(), QStringLiteral("HD 720p"));
  // The table's entries in order, with a separator between groups.
  QStringList texts;
  QList<QSize> sizes;
  int separators = 0;
  for (int i = 1; i < presets->count(); ++i) {
    // Qt marks the separators of a combo box with this text in the accessible description; they
    // have no size and are left out of the comparison.
    if (presets->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")) {
      ++separators;
      continue;
    }
    texts << presets->itemText(i);
    sizes << presets->itemData(i).toSize();
  }
  ASSERT_EQ(texts.size(), ToviraResolutionComboBox::kPresetCount);
  EXPECT_EQ(separators, 6);  // after "Custom" and between the six groups
  // These sizes are written out here because the loop below compares the box only with its own
  // table and would not notice a wrong number in that table.
  const std::pair<const char*, QSize> samples[] = {
      {"540p", {960, 540}},           {"UHD 8K", {7680, 4320}},         {"PC Video", {640, 480}},
      {"NTSC", {720, 486}},           {"2K Cinemascope", {2048, 871}},  {"8K Super 35", {8192, 6224}},
      {"4K DCP", {4096, 2160}},       {"4K Square", {4096, 4096}},      {"1K Cinemascope", {1024, 436}},
  };
  for (const auto& [text, size] : samples) {
    const int at = texts.indexOf(QString::fromLatin1(text));
    ASSERT_GE(at, 0) << text;
    EXPECT_EQ(sizes[at], size) << text;
  }
  for (int i = 0; i < ToviraResolutionComboBox::kPresetCount; ++i) {
    EXPECT_EQ(texts[i], QString::fromLatin1(ToviraResolutionComboBox::kPresets[i].text));
    EXPECT_EQ(sizes[i], QSize(ToviraResolutionComboBox::kPresets[i].width, ToviraResolutionComboBox::kPresets[i].height));
  }
}

TEST_F(ViewportFurniture, Resolution_EditsApplyTheirSizes) {
  struct Case {
    const char* name;
    bool lock;
    double aspect;          // set first (lock off), 0: left
    const char* preset;     // chosen, or null
    int width, height;      // typed, 0: not typed
    int wantWidth, wantHeight;
    double wantAspect;
    bool wantCustom;
  };
  // With the lock on, the other side follows from the aspect and is cut to whole pixels: 1000 /
  // 1.5 is 666.7 and becomes 666, while 500 * 2.0 is 1000. With it off, both typed values stay and
  // the aspect follows: 1000 / 500 is 2.0.
  const Case cases[] = {
      {"UHD 4K preset", true, 0, "UHD 4K", 0, 0, 3840, 2160, 1.778, false},
      // The window then shows the applied size's own aspect.
      {"locked width", true, 1.5, nullptr, 1000, 0, 1000, 666, 1000.0 / 666, true},
      {"locked height", true, 2.0, nullptr, 0, 500, 1000, 500, 2.0, true},
      {"free height", false, 0, nullptr, 1000, 500, 1000, 500, 2.0, true},
  };
  for (const Case& c : cases) {
    if (c.aspect > 0) {
      // The signals are blocked so that preparing the aspect does not already apply a size.
      const QSignalBlocker block(editor->aspectBox());
      editor->aspectBox()->setValue(c.aspect);
    }
    editor->lockAction()->setChecked(c.lock);
    if (c.width > 0 && c.height > 0) {
      // The width is there already; the height is typed over another.
      const QSignalBlocker blockWidth(editor->widthBox()), blockHeight(editor->heightBox());
      editor->widthBox()->setValue(c.width);
      // Put 100 too high, because a spin box sends no change signal when it is set to the value it
      // already has.
      editor->heightBox()->setValue(c.height + 100);
    }
    // Cleared just before the edit, so that the preparation above is not counted with it.
    app->resolutionChanges.clear();
    if (c.preset) {
      window->resolutionPresets()->setCurrentIndex(window->resolutionPresets()->findText(QString::fromLatin1(c.preset)));
    } else if (c.height > 0) {
      editor->heightBox()->setValue(c.height);
    } else {
      editor->widthBox()->setValue(c.width);
    }
    EXPECT_EQ(editor->widthBox()->value(), c.wantWidth) << c.name;
    EXPECT_EQ(editor->heightBox()->value(), c.wantHeight) << c.name;
    // The tolerance leaves room for a value rounded to three decimals: 1000 / 666 is 1.5015 and
    // would show as 1.502.
    EXPECT_NEAR(editor->aspectBox()->value(), c.wantAspect, 5e-4) << c.name;
    EXPECT_EQ(window->resolutionPresets()->currentIndex() == 0, c.wantCustom) << c.name;
    // One edit must reach the application as one change with both sides final, not as one change
    // for each field that was adjusted.
    EXPECT_EQ(app->resolutionChanges, Changes({{c.wantWidth, c.wantHeight}})) << c.name;
  }
}

TEST_F(ViewportFurniture, Resolution_DisplayToRenderRatio) {
  resizeViewport(QSize(1600, 900));
  window->updateResolutionLabel(900, 450);
  editor->updateViewportSize(QSize(1600, 900));
  EXPECT_NEAR(editor->zoomBox()->value(), 2.0, 1e-9);
  EXPECT_EQ(editor->zoomBox()->toolTip(),
            QStringLiteral("<p style='white-space:pre'>Display to render ratio.\nViewport resolution is <b>1600 x "
                           "900</b>.</p>"));

  // Ratio 1 at aspect 2 fills the viewport's width.
  editor->lockAction()->setChecked(false);
  {
    const QSignalBlocker block(editor->aspectBox());
    editor->aspectBox()->setValue(2.0);
  }
  app->resolutionChanges.clear();
  editor->zoomBox()->setValue(1.0);
  // The width is 1600 / 1.0, and the height follows from the aspect: 1600 / 2.0 is 800.
  EXPECT_EQ(app->resolutionChanges, Changes({{1600, 800}}));
  EXPECT_EQ(editor->widthBox()->value(), 1600);
  EXPECT_EQ(editor->heightBox()->value(), 800);
  EXPECT_EQ(window->resolutionPresets()->currentIndex(), 0);

  // A ratio that gives the sizes already there applies nothing.
  app->resolutionChanges.clear();
  // The handler is called directly, since setting the box to the 1.0 it already shows would send
  // no signal.
  editor->onZoomChange(1.0);
  EXPECT_TRUE(app->resolutionChanges.empty());
}

TEST_F(ViewportFurniture, Resolution_FieldsStayInRangeAndStepByFour) {
  struct Case {
    int typed, kept;
  };
  for (ToviraIntSpinBox* box : {editor->widthBox(), editor->heightBox()}) {
    EXPECT_EQ(box->singleStep(), 4);
    // 64 and 20000 are pulled to the nearest limit, and the limits themselves, 128 and 16384, are
    // accepted unchanged.
    for (const Case c : {Case{64, 128}, Case{20000, 16384}, Case{128, 128}, Case{16384, 16384}}) {
      box->setValue(c.typed);
      EXPECT_EQ(box->value(), c.kept) << c.typed;
    }
    box->setValue(1000);
    box->stepBy(1);
    EXPECT_EQ(box->value(), 1004);
  }
}

TEST_F(ViewportFurniture, Resolution_FillSwitchEnablesTheRatioAndIsStored) {
  // Switched off first, so that switching it on afterwards is a change whatever the state at the
  // start was.
  editor->setFill(false);
  EXPECT_FALSE(editor->zoomBox()->isEnabled());
  EXPECT_FALSE(window->resolutionFill());
  editor->setFill(true);
  EXPECT_TRUE(editor->zoomBox()->isEnabled());
  EXPECT_TRUE(window->resolutionFill());
  editor->lockAction()->trigger();
  EXPECT_TRUE(editor->aspectBox()->isEnabled()) << "the lock off frees the aspect";
}

// --- Side panels of the main window ---

TEST_F(ViewportFurniture, Panels_StartPinnedAndThePinStatesAreTheBars) {
  EXPECT_TRUE(window->leftPanelPinned());
  EXPECT_TRUE(window->rightPanelPinned());
  window->toggleRightPanelPin();
  EXPECT_FALSE(window->rightSideBar()->pinned());
  EXPECT_FALSE(window->rightPanelPinned());
  // An unpinned panel is taken out of the grid, and indexOf() gives -1 for a widget that the
  // layout does not hold.
  EXPECT_EQ(window->panelGrid()->indexOf(window->rightSideBar()->panel()), -1);
  window->toggleRightPanelPin();
  int row, column, rowSpan, columnSpan;
  window->panelGrid()->getItemPosition(window->panelGrid()->indexOf(window->rightSideBar()->panel()), &row, &column,
                                       &rowSpan, &columnSpan);
  // Pinning again must restore the old place: the third column, from the top row over both rows.
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(rowSpan, 2);
}

// --- Object tree ---

class ObjectTree : public ViewportFurniture {
 protected:
  void SetUp() override {
    ViewportFurniture::SetUp();
    // A tree of the test's own, apart from the one in the window, so the tests can fill and
    // destroy it freely.
    tree = std::make_unique<ToviraQTreeWidget>(app.get(), window);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The application's modifier state is the last key event's.
    QTest::keyRelease(tree.get(), Qt::Key_Shift, Qt::NoModifier);
    // Messages are answered with Ok at once and kept as "title|text", so that no box waits for a
    // user and the tests can count them.
    setMessageAnswerer([this](MessageRequest& request) {
      messages.push_back(request.title.toStdString() + "|" + request.text.toStdString());
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    // The answerer holds `this`, so it has to be removed before the fixture goes.
    setMessageAnswerer(nullptr);
    // The tree was given the application and the window, so it is destroyed while both still
    // exist.
    tree.reset();
    ViewportFurniture::TearDown();
  }
  // `parents` top-level items with `children` each; 0 children: a flat list.
  void fill(int parents, int children, int extraTop = 0) {
    tree->clear();
    QList<QTreeWidgetItem*> tops;
    // The `extraTop` items come last and have no children. All items are built first and added in
    // one call, which spares the view an update for each of up to 50000 rows.
    for (int p = 0; p < parents + extraTop; ++p) {
      auto* top = new QTreeWidgetItem(QStringList(QStringLiteral("object %1").arg(p)));
      if (p < parents)
        for (int c = 0; c < children; ++c) new QTreeWidgetItem(top, QStringList(QStringLiteral("child %1").arg(c)));
      tops.append(top);
    }
    tree->addTopLevelItems(tops);
  }
  void press(int key, Qt::KeyboardModifiers modifiers) { QTest::keyClick(tree.get(), Qt::Key(key), modifiers); }
  // Counted by row, so an item counts once however many columns it has.
  int selectedCount() const { return tree->selectionModel()->selectedRows().size(); }

  std::unique_ptr<ToviraQTreeWidget> tree;
  std::vector<std::string> messages;
};

TEST_F(ObjectTree, CtrlASelectsUpToTheLimitAndWarnsOnceAbove) {
  struct Case {
    const char* name;
    int parents, children, extraTop;
    int selected;
  };
  // Parents count too: 500 * (1 + 99) is exactly 50000 and is still selected. One more top-level
  // item makes 50001, and then nothing is selected at all instead of a part.
  const Case cases[] = {
      {"flat, exactly the limit", 50000, 0, 0, 50000},
      {"500 parents of 99 children", 500, 99, 0, 50000},
      {"one above the limit", 500, 99, 1, 0},
  };
  for (const Case& c : cases) {
    fill(c.parents, c.children, c.extraTop);
    tree->expandAll();
    tree->clearSelection();
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedCount(), c.selected) << c.name;
  }
  // Three presses have been made by now, and only the one above the limit may have produced a
  // message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Too many objects!|There are a lot of objects in the scene! \nThe \"Select All\" function is turned off as "
            "it would be too slow.");
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(messages.size(), 1u) << "later presses are silent";
  EXPECT_EQ(selectedCount(), 0);
}

TEST_F(ObjectTree, SelectAllMergesConsecutiveSiblings) {
  fill(3, 4);
  const QItemSelection all = tree->selectionOfAllItems();
  // Depth first: each parent alone, then the run of its children.
  EXPECT_EQ(all.size(), 6);
  int items = 0;
  for (const QItemSelectionRange& r : all) items += r.height();
  // The ranges must still cover each item once: 3 parents and 12 children.
  EXPECT_EQ(items, 15);
  fill(2000, 0);
  EXPECT_EQ(tree->selectionOfAllItems().size(), 1) << "a flat list is one run";
}

TEST_F(ObjectTree, CtrlAKeepsTheSelectionAndOtherChordsAreNotSelectAll) {
  fill(3, 2);
  // Selected beforehand, to show that the first chord leaves the selection as it is and that
  // Ctrl+A does not count this item twice: 3 parents and 6 children are 9.
  tree->topLevelItem(1)->child(0)->setSelected(true);
  press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selectedCount(), 1) << "Ctrl+Shift+A goes to the tree's own handling";
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(selectedCount(), 9);
}

TEST_F(ObjectTree, DeleteKeysChooseWithOrWithoutChildren) {
  fill(2, 1);
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    bool withChildren;
  };
  // Only Shift by itself includes the children; with Ctrl added, Shift has no effect.
  const Case cases[] = {
      {"Delete", Qt::NoModifier, false},
      {"Shift+Delete", Qt::ShiftModifier, true},
      {"Ctrl+Delete", Qt::ControlModifier, false},
      {"Ctrl+Shift+Delete", Qt::ControlModifier | Qt::ShiftModifier, false},
  };
  for (const Case& c : cases) {
    const int before = window->keyCommandCalls.deletes;
    // Set to the opposite of what is wanted, so the check passes only if the key press really
    // wrote the value.
    window->keyCommandCalls.deleteWithChildren = !c.withChildren;
    press(Qt::Key_Delete, c.modifiers);
    EXPECT_EQ(window->keyCommandCalls.deletes, before + 1) << c.name;
    EXPECT_EQ(window->keyCommandCalls.deleteWithChildren, c.withChildren) << c.name;
  }
}

TEST_F(ObjectTree, ExpandingSelectedItemsExpandsThemTogetherAndShiftOpensTheBranch) {
  // Three parents with a child that has a child of its own, and one more alone.
  fill(0, 0);
  QList<QTreeWidgetItem*> tops, middles;
  for (int i = 0; i < 4; ++i) {
    auto* top = new QTreeWidgetItem(QStringList(QStringLiteral("top %1").arg(i)));
    auto* middle = new QTreeWidgetItem(top, QStringList(QStringLiteral("middle")));
    new QTreeWidgetItem(middle, QStringList(QStringLiteral("leaf")));
    tops.append(top);
    middles.append(middle);
  }
  tree->addTopLevelItems(tops);
  for (int i = 0; i < 3; ++i) tops[i]->setSelected(true);

  // Only tops[1] is expanded directly; the other two have to follow because they are selected with
  // it.
  tree->expandItem(tops[1]);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tops[i]->isExpanded()) << i;
  EXPECT_FALSE(tops[3]->isExpanded());
  EXPECT_FALSE(middles[1]->isExpanded()) << "without Shift the branch stays closed";

  tree->collapseItem(tops[0]);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tops[i]->isExpanded()) << i;

  // The selection has to go first, or the next item would not be tested on its own.
  tree->clearSelection();
  tree->expandItem(tops[3]);
  EXPECT_TRUE(tops[3]->isExpanded());
  EXPECT_FALSE(tops[0]->isExpanded()) << "an unselected item expands alone";

  // Shift held: the whole branch opens.
  QTest::keyPress(tree.get(), Qt::Key_Shift, Qt::ShiftModifier);
  // The tree is expected to go by the application's modifier state, so the simulated key must have
  // reached it.
  ASSERT_EQ(QApplication::keyboardModifiers(), Qt::ShiftModifier);
  tree->expandItem(tops[2]);
  // Released before the checks, so that Shift is no longer held in whatever follows.
  QTest::keyRelease(tree.get(), Qt::Key_Shift, Qt::NoModifier);
  EXPECT_TRUE(tops[2]->isExpanded());
  EXPECT_TRUE(middles[2]->isExpanded());
  EXPECT_FALSE(middles[0]->isExpanded());
}

TEST_F(ObjectTree, RenamesInColumnZeroAreReportedWithTheCommittingFlagSet) {
  tree->setColumnCount(2);
  auto* item = new QTreeWidgetItem(QStringList{QStringLiteral("Crate"), QStringLiteral("mesh")});
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  tree->addTopLevelItem(item);
  // The model sends dataChanged in the middle of the write, so the handler connected below sees
  // the flag as it is at that moment. After the write the flag must be off again.
  bool committingDuringWrite = false;
  QObject::connect(tree->model(), &QAbstractItemModel::dataChanged, tree.get(),
                   [&] { committingDuringWrite = tree->committing(); });
  QList<QTreeWidgetItem*> renamed;
  QObject::connect(tree.get(), &ToviraQTreeWidget::itemRenamed, tree.get(),
                   [&](QTreeWidgetItem* i) { renamed.append(i); });
  struct Case {
    int column;
    int reports;
  };
  // A write to column 1 also runs under the flag but is not a rename, so it reports nothing.
  for (const Case c : {Case{0, 1}, Case{1, 0}}) {
    renamed.clear();
    committingDuringWrite = false;
    QLineEdit editor;
    editor.setText(QStringLiteral("Renamed %1").arg(c.column));
    // The delegate is called directly with a line edit of the test's own, which is the step Qt
    // takes when an editor is committed.
    tree->editingDelegate()->setModelData(&editor, tree->model(), tree->model()->index(0, c.column));
    EXPECT_EQ(item->text(c.column), QStringLiteral("Renamed %1").arg(c.column));
    EXPECT_TRUE(committingDuringWrite) << c.column;
    EXPECT_FALSE(tree->committing()) << c.column;
    ASSERT_EQ(renamed.count(), c.reports) << c.column;
    if (c.reports) EXPECT_EQ(renamed.first(), item);
  }
}

// --- The window, for a look ---

class WindowLook : public RoomAppTest {};

TEST_F(WindowLook, Look_MainWindowWithTheRoom) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  TestMainWindow* window = testWindow(app->mainWindow());
  window->resize(1200, 760);
  // The tree's fill comes with the outliner: here the room's objects by parent.
  zvdx::Scene& scene = *app->core()->scene;
  // Maps ids to items, so that an object finds the item of its parent. An object whose parent has
  // no item at that point is put at the top level.
  QHash<zvdx::MovableUID, QTreeWidgetItem*> items;
  ToviraQTreeWidget* tree = window->objectTree();
  for (zvdx::MovableUID id = 0; id < scene.objects.recordCount(); ++id) {
    // Ids run over all records, and those that hold no live object are skipped.
    if (!scene.objects.isLiveObject(id)) continue;
    const char* name = scene.objects.getName(id).ptr();
    auto* item = new QTreeWidgetItem(QStringList(QString::fromUtf8(name ? name : "")));
    items.insert(id, item);
    const zvdx::MovableUID parent = scene.objects.getParent(id);
    if (QTreeWidgetItem* p = items.value(parent, nullptr))
      p->addChild(item);
    else
      tree->addTopLevelItem(item);
  }
  tree->expandAll();
  ASSERT_GT(tree->topLevelItemCount(), 0);
  window->rightSideBar()->setCurrentIndex(0);
  QCoreApplication::processEvents();
  // The frame shows itself after the first frames of a scene; a busy
  // machine renders a few frames in the time each call allows.
  ASSERT_TRUE(tickFrames(4));
  window->viewportFrame()->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(tickFrames(1));
  const QImage look = window->grab().toImage();
  // The picture is saved only when the variable names a file; its content is not compared with
  // anything.
  if (const char* path = std::getenv("SOLVANE_MAIN_WINDOW_LOOK")) EXPECT_TRUE(look.save(path));
  // The viewport shows the scene: not one flat colour.
  const QImage frame = window->viewportWidget()->presentedImage();
  ASSERT_FALSE(frame.isNull());
  QSet<QRgb> colours;
  // Every seventh pixel in both directions is enough to tell a rendered scene from a blank one and
  // looks at about one pixel in 49.
  for (int y = 0; y < frame.height(); y += 7)
    for (int x = 0; x < frame.width(); x += 7) colours.insert(frame.pixel(x, y));
  EXPECT_GT(colours.size(), 50);
}

}  // namespace
}  // namespace apptest
