// The pick button of an object list: it makes the list the application's
// pick list (the pick-list tool) and gives the earlier tool back, hands over
// from one list to another, and the mode ends with the list. (A tool chosen
// meanwhile ends it through the started application's tool handler, which
// the selection room checks.)
#include <gtest/gtest.h>

#include <QPushButton>

#include <functional>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/props/app_props.h"
#include "object_panel_fixture.h"

namespace paneltest {
namespace {

constexpr int kPickListTool = 6;

class PickModeTest : public ObjectPanelFixture {
 public:
  PickModeTest() {
    targets = makeList(kTargetsSlot, false);
    lookAt = makeList(kLookAtSlot, true);
  }
  int tool() const { return app->appProps()->currentTool(); }
  // Who picks, as the application, the editors and their buttons see it.
  void expectPicking(ToviraObjectListWidget* list) {
    EXPECT_EQ(app->pickList(), list);
    EXPECT_EQ(targets->isPicking(), list == targets);
    EXPECT_EQ(targets->pickButton()->isChecked(), list == targets);
    if (lookAt) {
      EXPECT_EQ(lookAt->isPicking(), list == lookAt);
      EXPECT_EQ(lookAt->pickButton()->isChecked(), list == lookAt);
    }
  }
  ToviraObjectListWidget* targets = nullptr;
  ToviraObjectListWidget* lookAt = nullptr;
};

TEST_F(PickModeTest, ThePickButtonSwitchesTheModeAndHandsItOn) {
  constexpr int kEarlier = 3;
  struct Case {
    const char* name;
    std::function<void(PickModeTest&)> run;
    ToviraObjectListWidget* PickModeTest::*picking;  // null: none
    int tool;
  };
  const Case cases[] = {
      {"a press makes the list the pick list", [](PickModeTest& t) { t.targets->pickButton()->click(); },
       &PickModeTest::targets, kPickListTool},
      {"a second press ends it with the earlier tool back",
       [](PickModeTest& t) {
         t.targets->pickButton()->click();
         t.targets->pickButton()->click();
       },
       nullptr, kEarlier},
      {"another list's press unchecks the first",
       [](PickModeTest& t) {
         t.targets->pickButton()->click();
         t.lookAt->pickButton()->click();
       },
       &PickModeTest::lookAt, kPickListTool},
      {"after a hand-over the earlier tool still comes back",
       [](PickModeTest& t) {
         t.targets->pickButton()->click();
         t.lookAt->pickButton()->click();
         t.lookAt->pickButton()->click();
       },
       nullptr, kEarlier},
      {"deleting the picking list ends the mode",
       [](PickModeTest& t) {
         t.lookAt->pickButton()->click();
         delete t.lookAt;
         t.lookAt = nullptr;
       },
       nullptr, kEarlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->appProps()->setCurrentTool(kEarlier);
    c.run(*this);
    expectPicking(c.picking ? this->*c.picking : nullptr);
    EXPECT_EQ(tool(), c.tool);
    app->setPickList(nullptr);
  }
}

}  // namespace
}  // namespace paneltest
