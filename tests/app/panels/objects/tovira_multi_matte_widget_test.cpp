// The multimatte panel: its radio switches write their bool as one undo step,
// follow it back without recording, and go quiet when the object discards
// its properties; its channel tabs and lists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/panels/objects/tovira_multi_matte_widget.h"
#include "app/wiring/property_ui_links_manager.h"
#include "extension_object_fixture.h"
#include "support/child_process.h"
#include "zvdx/options/property.h"

namespace paneltest {
namespace {

using MatteWidget = ToviraMultiMatteWidget;

// As every test builds its panel over this object's block, a property can be changed through the
// block while the panel's buttons are watched.
class MattePanel : public ExtensionObjectFixture {
 public:
  MattePanel() : object(matte("Matte A")) {}
  MatteWidget* makePanel() {
    auto* panel = new MatteWidget(host.get(), app.get(), &object->block);
    settle();
    return panel;
  }
  zvdx::MultiMatteEx* object;
};

// A null property reads as false instead of being dereferenced.
bool valueOf(const zvdx::Property* p) { return p && p->value.boolValue(); }

// Clicks run in a process of their own where freed blocks are scribbled over.
TEST_F(MattePanel, ChildClicksAfterTheObjectLetGo) {
  // Only the presence of the variable counts, not its value. In an ordinary run the test skips
  // itself, and the parent test sets the variable when it starts this one by name.
  if (!std::getenv("SOLVANE_MATTE_CHILD")) GTEST_SKIP() << "run by SwitchesGoQuietWhenTheObjectLetsGo";
  MatteWidget* panel = makePanel();
  // The panel was built while the properties existed, so the clicks below show whether its
  // switches still reach for them after they are gone.
  object->clearProperties();
  for (int i = 0; i < 3; ++i) {
    // Clicking a radio button that is already checked changes nothing. Clicking both buttons of a
    // pair makes at least one click toggle, whichever was checked before.
    panel->modeSwitch().secondButton->click();
    panel->modeSwitch().firstButton->click();
    for (int ch = 0; ch < MatteWidget::kChannelCount; ++ch) {
      panel->channelSwitch(ch).firstButton->click();
      panel->channelSwitch(ch).secondButton->click();
    }
    settle();
  }
  EXPECT_EQ(steps(), 0);
  delete panel;
}

// Each switch goes through one sequence of clicks, undo, redo and outside changes. After every
// step the property, both buttons and the history must agree.
TEST_F(MattePanel, ASwitchWritesItsBoolAsOneStepAndFollowsItBack) {
  struct Step {
    const char* name;
    std::function<void(MatteWidget&, MattePanel&)> act;
    bool value;     // of the switch's property afterwards
    // Steps done and history size differ after an undo. One click gives 1 and 1, undo gives 0 and
    // 1 because the step can still be redone, and redo gives 1 and 1 again.
    int doneSteps;  // of the history afterwards
    int historySize;
  };
  struct Switch {
    const char* name;
    // This is a function and not a reference because the panel is created only inside the loop.
    // The lambdas capture nothing, so they convert to plain function pointers.
    const MatteWidget::RadioSwitch& (*of)(const MatteWidget&);
    zvdx::Property* property;
    QString firstText, secondText;
    // The value the property holds when the first button is checked.
    bool firstValue;
  };
  // The two switches have opposite polarity: "Object IDs" stands for false, "Include" for true. A
  // panel that tied the first button to one fixed value would fail on one of them.
  const Switch switches[] = {
      {"object or material IDs",
       [](const MatteWidget& p) -> const MatteWidget::RadioSwitch& { return p.modeSwitch(); },
       object->block.use_mtl_id, "Object IDs", "Material IDs", false},
      {"the blue list",
       [](const MatteWidget& p) -> const MatteWidget::RadioSwitch& {
         return p.channelSwitch(MatteWidget::kBlue);
       },
       object->block.exclude_list_blue_as_inclusive_set, "Include", "Exclude", true},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    // The previous switch leaves three steps behind, so the history is emptied for the counts to
    // start from zero.
    app->clearUndoForNewScene();
    s.property->setValue(zvdx::Variant(s.firstValue));
    MatteWidget* panel = makePanel();
    // The reference points into the panel, and the steps below capture it, so none of them may run
    // after the panel is deleted.
    const MatteWidget::RadioSwitch& radio = s.of(*panel);
    EXPECT_EQ(radio.firstButton->text(), s.firstText);
    EXPECT_EQ(radio.secondButton->text(), s.secondText);
    EXPECT_EQ(radio.property, s.property);
    // Each entry starts from the state the one before it left, so entries can't be reordered or
    // removed without working out the counts again. For the mode switch the values run true, true,
    // false, false, true, false, true, false. The change from elsewhere alters the value but
    // leaves the history at one step.
    const Step stepsOf[] = {
        {"the second button", [&](MatteWidget&, MattePanel&) { radio.secondButton->click(); }, !s.firstValue,
         1, 1},
        {"the checked button again records nothing",
         [&](MatteWidget&, MattePanel&) { radio.secondButton->click(); }, !s.firstValue, 1, 1},
        {"undo checks the first button again",
         [](MatteWidget&, MattePanel& t) { ASSERT_TRUE(t.history().undo()); }, s.firstValue, 0, 1},
        {"the checked first button records nothing",
         [&](MatteWidget&, MattePanel&) { radio.firstButton->click(); }, s.firstValue, 0, 1},
        {"redo", [](MatteWidget&, MattePanel& t) { ASSERT_TRUE(t.history().redo()); }, !s.firstValue, 1, 1},
        {"a change from elsewhere",
         [&](MatteWidget&, MattePanel&) { s.property->setValue(zvdx::Variant(s.firstValue)); }, s.firstValue,
         1, 1},
        {"the second button once more", [&](MatteWidget&, MattePanel&) { radio.secondButton->click(); },
         !s.firstValue, 2, 2},
        {"and back", [&](MatteWidget&, MattePanel&) { radio.firstButton->click(); }, s.firstValue, 3, 3},
    };
    for (const Step& step : stepsOf) {
      SCOPED_TRACE(step.name);
      step.act(*panel, *this);
      EXPECT_EQ(valueOf(s.property), step.value);
      const bool first = step.value == s.firstValue;
      EXPECT_EQ(radio.firstButton->isChecked(), first) << "at once, without the posted refresh";
      EXPECT_EQ(radio.secondButton->isChecked(), !first);
      EXPECT_EQ(steps(), step.doneSteps);
      EXPECT_EQ(history().size(), step.historySize);
      // The counter must be back at zero after every step, also after undo, redo and outside
      // changes.
      EXPECT_EQ(radio.busy, 0);
    }
    delete panel;
  }
}

// The values are set before each panel is built, so this covers the state the constructor reads,
// not how the panel follows later changes.
TEST_F(MattePanel, ChannelTabsShowTheirListModes) {
  const char* const titles[] = {"Red", "Green", "Blue", "Alpha"};
  const char* const icons[] = {":/res/icons/channel_red_icon.svg", ":/res/icons/channel_green_icon.svg",
                               ":/res/icons/channel_blue_icon.svg", ":/res/icons/channel_alpha_icon.svg"};
  // Titles, icons, slots and inclusive properties are parallel arrays indexed by channel, so all
  // of them must keep the order red, green, blue, alpha.
  const char* const channelSlots[] = {"redExcl", "greenExcl", "blueExcl", "alphaExcl"};
  struct Case {
    const char* name;
    bool inclusive[MatteWidget::kChannelCount];
    bool materials;
  };
  // The patterns differ between channels, so a channel wired to another one's property shows up.
  // In the last case only red and alpha have "Include" checked.
  const Case cases[] = {
      {"all exclude, object IDs", {false, false, false, false}, false},
      {"green includes", {false, true, false, false}, false},
      {"red and alpha include, material IDs", {true, false, false, true}, true},
  };
  zvdx::Property* const inclusive[] = {
      object->block.exclude_list_red_as_inclusive_set, object->block.exclude_list_green_as_inclusive_set,
      object->block.exclude_list_blue_as_inclusive_set, object->block.exclude_list_alpha_as_inclusive_set};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ch = 0; ch < MatteWidget::kChannelCount; ++ch)
      inclusive[ch]->setValue(zvdx::Variant(c.inclusive[ch]));
    object->block.use_mtl_id->setValue(zvdx::Variant(c.materials));
    MatteWidget* panel = makePanel();
    EXPECT_EQ(panel->modeSwitch().secondButton->isChecked(), c.materials);
    QTabWidget* tabs = panel->tabWidget();
    ASSERT_EQ(tabs->count(), MatteWidget::kChannelCount);
    for (int ch = 0; ch < MatteWidget::kChannelCount; ++ch) {
      SCOPED_TRACE(titles[ch]);
      const MatteWidget::RadioSwitch& radio = panel->channelSwitch(ch);
      EXPECT_EQ(radio.firstButton->isChecked(), c.inclusive[ch]) << "Include";
      EXPECT_EQ(radio.secondButton->isChecked(), !c.inclusive[ch]) << "Exclude";
      QWidget* page = tabs->widget(ch);
      // Being an ancestor of the switch and of the list proves that both sit on this channel's own
      // page.
      EXPECT_TRUE(page->isAncestorOf(radio.container));
      EXPECT_EQ(tabs->tabText(ch), QString());
      EXPECT_EQ(tabs->tabToolTip(ch), QString::fromUtf8(titles[ch]));
      const QImage shown = tabs->tabIcon(ch).pixmap(16, 16).toImage();
      ASSERT_FALSE(shown.isNull());
      EXPECT_EQ(shown, QIcon(QString::fromUtf8(icons[ch])).pixmap(16, 16).toImage());
      ASSERT_NE(titleOf(page), nullptr);
      EXPECT_EQ(titleOf(page)->text(), QString::fromUtf8(titles[ch]));
      ToviraObjectListWidget* list = listOn(*panel, channelSlots[ch]);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list, panel->channelList(ch));
      EXPECT_TRUE(page->isAncestorOf(list));
      EXPECT_FALSE(list->isSingleItem());
      EXPECT_EQ(list->ownerId(), object->id);
      const QStringList texts = textsOf(page);
      EXPECT_TRUE(texts.contains(QStringLiteral("ID"))) << "the channel's ID row";
      EXPECT_TRUE(texts.contains(QStringLiteral("With children")));
    }
    // The mode switch sits framed above the tabs, the channel switches bare.
    EXPECT_FALSE(tabs->isAncestorOf(panel->modeSwitch().container));
    // The mode switch has a widget between its container and its buttons. For a channel switch the
    // container is the buttons' direct parent.
    EXPECT_NE(panel->modeSwitch().container, panel->modeSwitch().firstButton->parentWidget());
    EXPECT_EQ(panel->channelSwitch(MatteWidget::kRed).container,
              panel->channelSwitch(MatteWidget::kRed).firstButton->parentWidget());
    EXPECT_EQ(panel->modeSwitch().firstButton->parentWidget()->objectName(), QStringLiteral("radioSwitch"));
    EXPECT_FALSE(panel->modeSwitch().firstButton->toolTip().isEmpty());
    EXPECT_FALSE(panel->modeSwitch().secondButton->toolTip().isEmpty());
    delete panel;
  }
  // An ID row and a children row per channel, nothing else bound.
  const int before = app->propertyLinks()->liveLinks();
  MatteWidget* panel = makePanel();
  // Four channels with two rows each give 8. The five radio switches and the four lists therefore
  // add nothing to this count.
  EXPECT_EQ(app->propertyLinks()->liveLinks() - before, 8);
  delete panel;
}

// The test covers three things in turn: clicks after the properties are gone, the panel's
// destructor leaving the observer table alone, and the same clicks repeated in a child process
// with stricter memory settings.
TEST_F(MattePanel, SwitchesGoQuietWhenTheObjectLetsGo) {
  MatteWidget* panel = makePanel();
  ZUtils::Table<zvdx::PropertyObserver*, 100>& table = object->observers;
  // The comparison converts the panel to its observer base, the type the table stores. Null
  // entries don't match and are not counted.
  const auto entries = [&] {
    int n = 0;
    for (zvdx::PropertyObserver* o : table) n += o == panel ? 1 : 0;
    return n;
  };
  // One entry serves the whole panel, not one per switch.
  EXPECT_EQ(entries(), 1);
  EXPECT_TRUE(panel->isRegistered());
  object->clearProperties();
  EXPECT_FALSE(panel->isRegistered());
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(object->properties.count(), 0);
  // The state is remembered before the click because the button itself should still toggle
  // although no property is written.
  const bool materials = panel->modeSwitch().secondButton->isChecked();
  panel->modeSwitch().secondButton->click();
  panel->channelSwitch(MatteWidget::kGreen).firstButton->click();
  // settle() runs before the history is read, so a step recorded late would be counted too.
  settle();
  EXPECT_EQ(steps(), 0);
  EXPECT_EQ(history().size(), 0);
  EXPECT_NE(panel->modeSwitch().secondButton->isChecked(), materials) << "only the buttons moved";
  // Whatever took the panel's place in the table stays there.
  zvdx::PropertyObserver* const entry = panel;
  // The panel's address goes back in by hand while the panel counts itself as unregistered. A
  // destructor that searched the table regardless would take this entry out. The base pointer is
  // made beforehand, while the panel still exists.
  table.append(entry);
  const int count = table.count;
  delete panel;
  // This is fatal because the next lines index the table with the old count.
  ASSERT_EQ(table.count, count);
  EXPECT_EQ(table[count - 1], entry);
  // The entry now points to a deleted panel and was only compared, not followed. Clearing it keeps
  // the object from calling through it later.
  table[count - 1] = nullptr;

  testsupport::ChildProcess::Options options;
  // glibc reads the two malloc settings when a process starts, hence the child. Freed blocks are
  // overwritten with a byte pattern, so a stale read gets garbage instead of the old contents. The
  // offscreen platform lets Qt run without a display.
  options.set = {{"SOLVANE_MATTE_CHILD", "1"},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"MALLOC_PERTURB_", "165"},
                 {"MALLOC_CHECK_", "3"}};
  // The name must match the child test exactly, so renaming that test means changing it here as
  // well.
  const testsupport::SelfTestRun run =
      testsupport::runSelfTest("MattePanel.ChildClicksAfterTheObjectLetGo", options, folder.path(), 120);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

}  // namespace
}  // namespace paneltest
