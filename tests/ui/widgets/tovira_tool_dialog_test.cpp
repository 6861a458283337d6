// Tool dialogs with focus changes, tool groups and the aspect-ratio frame,
// on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

// A main window with a field, and a tool dialog of it with two fields.
struct ToolDialogScene {
  // The order matters: the main window is shown and activated first, then the dialog, and the
  // focus goes to its first field last. Each test thus starts with the focus inside the dialog,
  // ready to leave it.
  ToolDialogScene(bool persistent, bool stayOpen) {
    auto* mainLayout = new QVBoxLayout(&main);
    mainField = new QLineEdit;
    mainLayout->addWidget(mainField);
    main.setGeometry(50, 50, 300, 200);
    main.show();
    QApplication::setActiveWindow(&main);
    dialog = new ToviraToolDialog(persistent, stayOpen, &main);
    auto* layout = new QVBoxLayout(dialog);
    first = new QLineEdit;
    second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    dialog->setGeometry(400, 60, 160, 100);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    first->setFocus();
    QApplication::processEvents();
  }
  // A click as the window system delivers it: the clicked window becomes
  // the active one.
  static void clickInto(QWidget* w) {
    // The click gives the field the focus within its own window; activating that window then makes
    // it the application's focus widget. Handling the events afterwards lets the dialog react
    // before the caller checks it.
    QTest::mouseClick(w, Qt::LeftButton);
    QApplication::setActiveWindow(w->window());
    QApplication::processEvents();
  }
  // The pointer is tested first because a non-persistent dialog may already be deleted.
  bool open() const { return dialog && dialog->isVisible(); }

  // Stands first because members are made in the order of declaration, and a QWidget cannot be
  // made before the application.
  QApplication& app = testsupport::testApplication();
  QWidget main;
  QLineEdit* mainField = nullptr;
  QPointer<ToviraToolDialog> dialog;
  QLineEdit* first = nullptr;
  QLineEdit* second = nullptr;
};

TEST(ToviraToolDialog, TheFocusLeavingItClosesItUnlessItStaysOpen) {
  struct Case {
    bool stayOpen;
    bool openAfterInsideClick, openAfterMainClick;
  };
  // The click on the second field moves the focus within the dialog, which must not close it in
  // either case; the click into the main window is the one that tells them apart.
  const Case cases[] = {{false, true, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stayOpen ? "stays open" : "closes");
    ToolDialogScene s(true, c.stayOpen);
    ASSERT_TRUE(s.open());
    ASSERT_EQ(QApplication::focusWidget(), s.first);
    ToolDialogScene::clickInto(s.second);
    EXPECT_EQ(QApplication::focusWidget(), s.second);
    EXPECT_EQ(s.open(), c.openAfterInsideClick);
    ToolDialogScene::clickInto(s.mainField);
    EXPECT_EQ(QApplication::focusWidget(), s.mainField);
    EXPECT_EQ(s.open(), c.openAfterMainClick);
  }
}

TEST(ToviraToolDialog, ReturnClosesItUnlessItStaysOpenAndEscapeDoesNothing) {
  struct Case {
    bool stayOpen;
    bool inChild;  // pressed in a field, which passes Return on
    int key;
    bool openAfter;
  };
  // Return and Enter are separate keys in Qt, the latter on the keypad, so both are tried. The
  // Escape row expects the dialog to remain open even where Return closes it.
  const Case cases[] = {
      {false, false, Qt::Key_Return, false}, {false, true, Qt::Key_Return, false},
      {false, true, Qt::Key_Enter, false},   {true, false, Qt::Key_Return, true},
      {true, true, Qt::Key_Return, true},    {true, true, Qt::Key_Enter, true},
      {false, false, Qt::Key_Escape, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stayOpen ? "stay open, " : "") +
                 (c.inChild ? "in a field, key " : "on the body, key ") + std::to_string(c.key));
    ToolDialogScene s(true, c.stayOpen);
    // The cast gives both branches the common type QWidget*, which the conditional operator needs.
    QTest::keyClick(c.inChild ? static_cast<QWidget*>(s.first) : s.dialog.data(), Qt::Key(c.key));
    EXPECT_EQ(s.open(), c.openAfter);
  }
}

TEST(ToviraToolDialog, ANonPersistentOneIsDeletedOnceClosedAPersistentOneOnlyHidden) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "non-persistent");
    // Before the scene: the persistent dialog hides once more as the scene goes.
    int hidden = 0;
    ToolDialogScene s(persistent, false);
    QObject::connect(s.dialog, &ToviraToolDialog::toviraToolDialogHidden, [&hidden] { ++hidden; });
    ToolDialogScene::clickInto(s.mainField);
    // The deletion waits for an event loop, and none is running here, so it is delivered by hand
    // before the pointer is looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(s.dialog.isNull(), !persistent);
    if (persistent) {
      s.dialog->show();
      EXPECT_TRUE(s.dialog->isVisible()) << "shown again";
    }
  }
}

// The local position is worked out anew at each call, since the dialog moves between events while
// the global one follows the pointer. sendEvent returns after the event is handled, so the result
// can be checked at once.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(ToviraToolDialog, ADragOnItsBodyMovesItUntilTheRelease) {
  ToolDialogScene s(false, true);
  const QPoint start = s.dialog->pos();
  const QPoint grab = s.dialog->mapToGlobal(QPoint(5, 5));
  sendMouse(s.dialog, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  EXPECT_TRUE(s.dialog->dragging());
  sendMouse(s.dialog, QEvent::MouseMove, grab + QPoint(20, 15), Qt::LeftButton);
  // The second move shows that the shift is measured from the press and not added up: after (20,
  // 15) and (30, 5) the dialog stands at (30, 5) from its start, not at (50, 20).
  sendMouse(s.dialog, QEvent::MouseMove, grab + QPoint(30, 5), Qt::LeftButton);
  EXPECT_EQ(s.dialog->pos(), start + QPoint(30, 5));
  sendMouse(s.dialog, QEvent::MouseButtonRelease, grab + QPoint(30, 5), Qt::NoButton);
  EXPECT_FALSE(s.dialog->dragging());
  // Sent with no button held, as a pointer passing over the dialog would.
  sendMouse(s.dialog, QEvent::MouseMove, grab + QPoint(80, 80), Qt::NoButton);
  EXPECT_EQ(s.dialog->pos(), start + QPoint(30, 5)) << "no move after the release";
}

TEST(ToolGroup, CheckingOneUnchecksTheOthersButTheIndependentOnesWithoutTheirHandlers) {
  testsupport::testApplication();
  ToolGroup group;
  std::vector<std::unique_ptr<QAction>> owned;
  std::vector<int> toggles(5, 0), triggers(5, 0);
  for (int i = 0; i < 5; ++i) {
    owned.push_back(std::make_unique<QAction>(QString::number(i)));
    QAction* a = owned.back().get();
    a->setCheckable(true);
    group.actions.append(a);
    QObject::connect(a, &QAction::toggled, [&toggles, i] { ++toggles[i]; });
    QObject::connect(a, &QAction::triggered, [&triggers, i] { ++triggers[i]; });
    QObject::connect(a, &QAction::triggered, &group, &ToolGroup::onTrigger);
  }
  // Action 3 is exempt, so of the three checked below, 0 and 4 must go off and 3 must stay on.
  group.independentIndices = {3};
  for (int i : {0, 3, 4}) {
    // Blocks the signals during preparation, so that the counters still stand at 0 when action 1
    // is triggered.
    const QSignalBlocker quiet(group.actions[i]);
    group.actions[i]->setChecked(true);
  }
  group.actions[1]->trigger();
  const bool checked[5] = {false, true, false, true, false};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(group.actions[i]->isChecked(), checked[i]);
    // Actions 0 and 4 are unchecked as well, yet their counts stay 0: the group must switch them
    // off without their toggled handlers running.
    EXPECT_EQ(toggles[i], i == 1 ? 1 : 0) << "only the triggered action's handlers run";
    EXPECT_EQ(triggers[i], i == 1 ? 1 : 0);
  }
  // Unchecking changes nothing of the others.
  group.actions[1]->trigger();
  // Triggering a checked action switches it off, and the group does not force one of its actions
  // to stay on.
  EXPECT_FALSE(group.actions[1]->isChecked());
  EXPECT_TRUE(group.actions[3]->isChecked());
}

// The tool row's group as the window fills it: Select, Move and Rotate
// exclusive, Snap beside them.
struct ToolRow {
  ToolRow() {
    testsupport::testApplication();
    for (const char* name : {"Select", "Move", "Snap", "Rotate"}) {
      owned.push_back(std::make_unique<QAction>(QString::fromLatin1(name)));
      owned.back()->setCheckable(true);
      // The second argument says whether the action is exclusive; it is false for Snap alone,
      // which has index 2.
      group.addAction(owned.back().get(), std::string(name) != "Snap");
      spies.push_back(std::make_unique<QSignalSpy>(owned.back().get(), &QAction::changed));
      toggles.push_back(std::make_unique<QSignalSpy>(owned.back().get(), &QAction::toggled));
      triggers.push_back(std::make_unique<QSignalSpy>(owned.back().get(), &QAction::triggered));
    }
  }
  QAction* select() const { return owned[0].get(); }
  QAction* move() const { return owned[1].get(); }
  QAction* snap() const { return owned[2].get(); }
  // Sets up a starting state without signals, so that neither the group nor the spies notice it.
  void check(std::initializer_list<QAction*> on) {
    for (QAction* a : on) {
      const QSignalBlocker quiet(a);
      a->setChecked(true);
    }
  }
  std::vector<bool> checked() const {
    std::vector<bool> out;
    for (const auto& a : owned) out.push_back(a->isChecked());
    return out;
  }
  // Signals of any kind (changed, toggled, triggered) each action sent since
  // the last call.
  std::vector<int> signalsSent() {
    std::vector<int> out;
    for (size_t i = 0; i < owned.size(); ++i) {
      // One trigger of a checkable action sends changed, toggled and triggered once each, which
      // makes 3. A 0 therefore means that the action was left alone or was unchecked silently.
      out.push_back(int(spies[i]->count() + toggles[i]->count() + triggers[i]->count()));
      // Clearing the spies makes the next call count from 0 again.
      spies[i]->clear();
      toggles[i]->clear();
      triggers[i]->clear();
    }
    return out;
  }
  ToolGroup group;
  std::vector<std::unique_ptr<QAction>> owned;
  std::vector<std::unique_ptr<QSignalSpy>> spies, toggles, triggers;
};

TEST(ToolGroup, AddedActionsAreExclusiveButTheNonExclusiveOneStaysCheckedAndTheUncheckedSendNoSignal) {
  ToolRow row;
  EXPECT_EQ(row.group.actions, (QVector<QAction*>{row.select(), row.move(), row.snap(), row.owned[3].get()}));
  EXPECT_EQ(row.group.independentIndices, QSet<int>{2});

  row.check({row.select(), row.snap()});
  row.move()->trigger();
  // Select went off without a signal, while Snap, being independent, kept its check.
  EXPECT_EQ(row.checked(), (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(row.signalsSent(), (std::vector<int>{0, 3, 0, 0}))
      << "only Move's own changed, toggled, triggered";

  // Move off: nothing else changes, and no tool is left checked.
  row.move()->trigger();
  EXPECT_EQ(row.checked(), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(row.signalsSent(), (std::vector<int>{0, 3, 0, 0}));

  // Snap switched on beside a tool leaves the tool checked.
  row.snap()->setChecked(false);
  row.check({row.owned[3].get()});
  // Discards the signals that switching Snap off has just sent; otherwise they would be added to
  // those of the trigger below.
  row.signalsSent();
  row.snap()->trigger();
  EXPECT_EQ(row.checked(), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(row.signalsSent(), (std::vector<int>{0, 0, 3, 0}));
}

TEST(ToolGroup, ANonExclusiveMemberConnectedByItsOwnerUnchecksNothingEither) {
  ToolRow row;
  // Now the group's slot does run for Snap, and must leave Select checked because Snap is listed
  // as independent.
  QObject::connect(row.snap(), &QAction::triggered, &row.group, &ToolGroup::onTrigger);
  row.check({row.select()});
  row.snap()->trigger();
  EXPECT_EQ(row.checked(), (std::vector<bool>{true, false, true, false}));
}

TEST(AspectRatioWidget, TheStretchesCentreTheChildAtItsRatio) {
  struct Case {
    float ratioWidth, ratioHeight;
    QSize size;
    int rows[3], columns[3];
  };
  // For 16:9 in 1000 x 1000 the child's height is 1000 x 9 / 16 = 562.5, cut to 562, and the other
  // 438 rows split into 219 each. In 2000 x 500 its width is 888.9, cut to 888, with 556 on either
  // side.
  const Case cases[] = {
      {16, 9, {1000, 1000}, {219, 562, 219}, {0, 0, 0}},
      {16, 9, {2000, 500}, {0, 0, 0}, {556, 888, 556}},
      {1, 1, {300, 200}, {0, 0, 0}, {50, 200, 50}},
      {4, 3, {400, 300}, {0, 300, 0}, {0, 0, 0}},  // exactly at the ratio: rows
  };
  testsupport::testApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()));
    AspectRatioWidget frame(new QWidget, c.ratioWidth, c.ratioHeight);
    frame.resize(c.size);
    frame.show();  // the resize reaches it
    QApplication::processEvents();
    ASSERT_EQ(frame.size(), c.size);
    for (int i = 0; i < 3; ++i) {
      // Where the child fills an axis completely, its three stretches are 0.
      EXPECT_EQ(frame.grid()->rowStretch(i), c.rows[i]) << "row " << i;
      EXPECT_EQ(frame.grid()->columnStretch(i), c.columns[i]) << "column " << i;
    }
    QWidget* child = frame.grid()->itemAtPosition(1, 1)->widget();
    const double ratio = double(child->width()) / child->height();
    // The slack covers the pixels lost to truncation: 1000 / 562 is 1.779 against 1.778 for 16:9.
    EXPECT_NEAR(ratio, double(c.ratioWidth) / c.ratioHeight, 0.02);
  }
}

TEST(AspectRatioWidget, EnteringItReportsAHover) {
  testsupport::testApplication();
  AspectRatioWidget frame(new QWidget, 16, 9);
  int hovers = 0;
  QObject::connect(&frame, &AspectRatioWidget::hovered, [&hovers] { ++hovers; });
  // The event is sent directly, so the test needs no real pointer over the frame.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&frame, &enter);
  EXPECT_EQ(hovers, 1);
}

}  // namespace
