// The material browser on its own, without an application: its thumbnail
// options, the sort against Python's ordering of bytes, the orders made
// once per refill, the search, the buttons' states, the grid's geometry,
// the choice of a stored thumbnail and the queue of thumbnail requests.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/panels/materials/material_sort.h"
#include "app/panels/materials/material_thumbnail_options.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "support/qt_test_application.h"
#include "support/run_tool.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace {

using Info = ToviraMaterialBrowserWidget::MaterialInfo;

// Makes one material record. The name's bytes are taken as UTF-8 up to the terminating zero. The
// creation index defaults to 0, so records made without one all tie in the creation order.
Info info(int32_t material, int kind, const char* name, int32_t creation = 0) {
  Info i;
  i.material = material;
  i.kind = kind;
  i.displayName = QByteArray(name);
  i.creationIndex = creation;
  return i;
}

// Reads the rows from top to bottom, so comparing the result checks order as well as content. A
// row that was merely hidden would still count here: filtered items have to leave the list.
QStringList listed(const ToviraMaterialBrowserWidget& panel) {
  QStringList names;
  for (int row = 0; row < panel.listWidget()->count(); ++row) names << panel.listWidget()->item(row)->text();
  return names;
}

// Gives each test a panel of its own, so counters, stored thumbnails and the option values start
// afresh. The property descriptions belong to the process and outlive the panel.
class MaterialBrowserPanel : public ::testing::Test {
 protected:
  // The order matters: Qt widgets need an application object first, and the options are registered
  // before the panel that holds properties of those descriptions. The four null arguments make the
  // panel work without an application behind it.
  void SetUp() override {
    testsupport::testApplication();
    registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
    panel = std::make_unique<ToviraMaterialBrowserWidget>(nullptr, nullptr, nullptr, nullptr);
  }
  // Performs a whole refill: refreshList begins it, the materials are added one by one, and then
  // the filter menu and the list are rebuilt from them. Calling it again on the same panel
  // replaces what was listed, while the panel's counters run on.
  void fill(const std::vector<Info>& infos) {
    panel->refreshList();
    for (const Info& i : infos) panel->addMaterial(i);
    panel->rebuildFilterMenu();
    panel->rebuildList(true);
  }
  // The list's viewport as wide as given, as a resize of the shown view
  // would report it (a scroll area hears of its viewport's resizes).
  void resizeList(int width, int height = 400) {
    // The event alone carries the new size; the viewport itself is not resized. sendEvent delivers
    // at once, so the list has handled the new width when this returns.
    QResizeEvent event(QSize(width, height), panel->listWidget()->viewport()->size());
    QCoreApplication::sendEvent(panel->listWidget()->viewport(), &event);
  }
  ToviraMaterialListWidget* list() const { return panel->listWidget(); }

  std::unique_ptr<ToviraMaterialBrowserWidget> panel;
};

// --- Options ---

TEST_F(MaterialBrowserPanel, TheThumbnailOptionsAreMadeFromTheirClassWithDefaultsRangesAndTexts) {
  // One expected option. The position in the table matters too, since row i is compared with
  // property i.
  struct Row {
    const char* name;
    int type;
    zvdx::Variant value;
    int lo, hi;  // 0, 0: no range
    const char* label;
    uint32_t flags;
  };
  const Row rows[] = {
      {"zvscene_path", zvdx::Variant::String, zvdx::Variant(""), 0, 0, "Preview scene", 8},
      {"num_samples", zvdx::Variant::Int, zvdx::Variant(int32_t(30)), 4, 128, "Samples", 8},
      {"num_columns", zvdx::Variant::Int, zvdx::Variant(int32_t(2)), 1, 4, "Columns", 8},
      {"denoise_only_last_frame", zvdx::Variant::Bool, zvdx::Variant(true), 0, 0, "", 2},
  };
  // A second registration adds nothing.
  registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
  // An assertion rather than an expectation, because the loop below reads the properties by index
  // and must not run past a shorter collection.
  ASSERT_EQ(panel->properties.count(), 4);
  for (int i = 0; i < 4; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const zvdx::Property* p = panel->properties[i];
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->desc->name.ptr(), r.name);
    EXPECT_EQ(p->desc->type, r.type);
    EXPECT_TRUE(p->value == r.value);
    // A missing label and an empty one are treated alike here; EXPECT_STREQ by itself tells a null
    // pointer from an empty string.
    EXPECT_STREQ(p->desc->label.ptr() ? p->desc->label.ptr() : "", r.label);
    EXPECT_EQ(p->desc->flags, r.flags);
    EXPECT_EQ(p->owner, panel.get());
    if (r.hi > 0) {
      // The hard and the soft bounds must agree. Samples, for instance, have 4 as both minima and
      // 128 as both maxima.
      for (const zvdx::Variant* bound : {&p->desc->min, &p->desc->softMin})
        EXPECT_EQ(bound->intValue(), r.lo);
      for (const zvdx::Variant* bound : {&p->desc->max, &p->desc->softMax})
        EXPECT_EQ(bound->intValue(), r.hi);
    }
  }
  // Property 0 is the scene path, as the loop has just checked by name. The texts below belong to
  // its file chooser.
  const zvdx::PropertyDesc& path = *panel->properties[0]->desc;
  ASSERT_EQ(path.fileFilters.count, 1);
  EXPECT_STREQ(path.fileFilters[0].ptr(), "*.zvscene");
  EXPECT_STREQ(path.fileButtonText.ptr(), "Load zvscene");
  EXPECT_STREQ(path.fileDialogCaption.ptr(), "Open zvscene file for material thumbnail");
  EXPECT_STREQ(path.fileDialogFilter.ptr(), "Zorv Scenes (*.zvscene)");
  EXPECT_STREQ(path.emptyText.ptr(), "<default scene>");
}

// --- Sorting ---

TEST(MaterialSort, QuickSortAgreesWithStdSortOnEveryShape) {
  // The fixed seed gives the same numbers in each run, so a failing shape can be produced again.
  // The four short shapes cover no elements, one element, a swapped pair and nothing but equal
  // values.
  std::mt19937 random(7);
  std::vector<std::vector<int>> shapes = {{}, {5}, {2, 1}, {3, 3, 3}};
  for (int n : {10, 11, 12, 23, 1000}) {
    std::vector<int> ascending(static_cast<size_t>(n)), few(static_cast<size_t>(n)),
        noise(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      ascending[size_t(i)] = i;
      // Only the values 0, 1 and 2 occur, which gives long runs of duplicates; the noise below
      // spans -50000 to 49999 and so brings in negative values.
      few[size_t(i)] = int(random() % 3);
      noise[size_t(i)] = int(random() % 100000) - 50000;
    }
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> organ = ascending;
    // Rises through the first half and falls through the second: for n = 10 it is 0 1 2 3 4 9 8 7
    // 6 5.
    std::reverse(organ.begin() + n / 2, organ.end());
    for (const std::vector<int>* shape : {&ascending, &descending, &few, &noise, &organ})
      shapes.push_back(*shape);
  }
  for (const std::vector<int>& shape : shapes) {
    // Both sorts work in place, so each gets its own copy. For the empty shape data() may be null,
    // and the sort must cope with a count of 0. Equal integers cannot be told apart, so this
    // comparison says nothing about whether ties keep their order.
    std::vector<int> ours = shape, expected = shape;
    materialsort::quickSort(ours.data(), int32_t(ours.size()), [](int a, int b) { return a < b; });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected) << "size " << shape.size();
  }
}

// Compares the panel's name order with an independent one, Python's sorted with bytes.lower as the
// key. That method lowers ASCII letters only, so accented letters must stay as they are and
// compare by their bytes.
TEST_F(MaterialBrowserPanel, SortByNameListsPythonsBytesLowerOrderAndDescendingItsReverse) {
  // Letters of both cases, digits, punctuation and UTF-8 sequences; names
  // stay distinct once lowered, so the order is unique.
  const std::string alphabet = "aAbBcCzZ019 _-.~[]";
  // Whole UTF-8 sequences, so a name built from them is valid UTF-8 and survives the way through
  // QString. The first two are one letter in both cases: lowering leaves them distinct, and the
  // capital sorts first because 0x89 is below 0xa9.
  const std::vector<std::string> wide = {"\xc3\xa9", "\xc3\x89", "\xc3\xa4", "\xe2\x82\xac"};
  std::mt19937 random(11);
  std::vector<std::string> names;
  std::vector<std::string> lowered;
  while (names.size() < 400) {
    std::string name;
    const int length = 1 + int(random() % 9);
    for (int i = 0; i < length; ++i)
      name += random() % 6 == 0 ? wide[random() % wide.size()]
                                : std::string(1, alphabet[random() % alphabet.size()]);
    std::string low = name;
    // The cast to unsigned char comes first because char may be signed, and a byte such as 0xc3
    // would otherwise arrive as a negative number.
    for (char& c : low) c = char(materialsort::lowerAscii(static_cast<unsigned char>(c)));
    // A name such as "aB" is dropped when "Ab" is there already, since both lower to "ab" and
    // their order would be open. The loop then tries again until it has 400.
    if (std::find(lowered.begin(), lowered.end(), low) != lowered.end()) continue;
    lowered.push_back(low);
    names.push_back(name);
  }
  std::string input;
  // A newline can serve as the separator because neither the alphabet nor the wide sequences
  // contain one. The last name gets one too, which is why the script drops the empty piece after
  // the final split.
  for (const std::string& n : names) input += n + "\n";
  const std::string sorted = testsupport::runToolOnBytes(
      "/usr/bin/python3 -c \"import sys; names = sys.stdin.buffer.read().split(b'\\n')[:-1]; "
      "sys.stdout.buffer.write(b''.join(n + b'\\n' for n in sorted(names, key=bytes.lower)))\"",
      input);
  QStringList expected;
  for (const QByteArray& line : QByteArray::fromStdString(sorted).split('\n'))
    if (!line.isEmpty()) expected << QString::fromUtf8(line);
  // Stops here if the tool returned nothing or too little, before the listing is compared with a
  // useless expectation. Names have at least one character, so skipping empty lines above loses
  // none.
  ASSERT_EQ(expected.size(), int(names.size()));

  std::vector<Info> infos;
  for (size_t i = 0; i < names.size(); ++i)
    infos.push_back(info(int32_t(i), 1, names[i].c_str(), int32_t(i)));
  fill(infos);
  panel->sortByNameAction()->trigger();
  EXPECT_EQ(listed(*panel), expected);
  // Only the direction changes and the name order stays in force. With no ties the result must be
  // the exact reverse.
  panel->descendingAction()->trigger();
  QStringList reversed = expected;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(listed(*panel), reversed);
}

TEST_F(MaterialBrowserPanel, EachOrderIsSortedOncePerRefillAndEveryItemIsMadeOnce) {
  // Creation indices out of the materials' order.
  const std::vector<Info> infos = {info(0, 1, "Oak", 3), info(-1, 5, "brick", 0), info(-2, 1, "Clay", 2),
                                   info(3, 19, "Amber", 1)};
  fill(infos);
  EXPECT_EQ(listed(*panel), QStringList({"brick", "Amber", "Clay", "Oak"})) << "by creation at start";
  EXPECT_EQ(panel->creationSorts, 1);
  EXPECT_EQ(panel->itemsCreated, 4);
  // A step names the action by a pointer to its getter, so the table can be written without a
  // panel.
  struct Step {
    QAction* (ToviraMaterialBrowserWidget::*action)() const;
    QStringList expected;
  };
  // The steps build on each other, as the sort key and the direction are separate choices.
  // Choosing creation order in the third step keeps the descending direction from the second, so
  // Oak with index 3 comes first and brick with 0 last.
  const Step steps[] = {
      {&ToviraMaterialBrowserWidget::sortByNameAction, {"Amber", "brick", "Clay", "Oak"}},
      {&ToviraMaterialBrowserWidget::descendingAction, {"Oak", "Clay", "brick", "Amber"}},
      {&ToviraMaterialBrowserWidget::sortByCreationAction, {"Oak", "Clay", "Amber", "brick"}},
      {&ToviraMaterialBrowserWidget::ascendingAction, {"brick", "Amber", "Clay", "Oak"}},
      {&ToviraMaterialBrowserWidget::sortByNameAction, {"Amber", "brick", "Clay", "Oak"}},
  };
  for (const Step& step : steps) {
    (panel.get()->*step.action)()->trigger();
    EXPECT_EQ(listed(*panel), step.expected);
  }
  // Searching for "a" drops brick and clearing the field brings it back. Neither change may sort
  // again or make a new item, as the counts below show.
  panel->searchField()->setText(QStringLiteral("a"));
  panel->searchField()->clear();
  // The name order was chosen twice and the creation order was in force at the start and again
  // later, yet each was sorted once: returning to an order reuses it.
  EXPECT_EQ(panel->nameSorts, 1);
  EXPECT_EQ(panel->creationSorts, 1);
  EXPECT_EQ(panel->itemsCreated, 4);

  // A refill starts both orders and the items afresh.
  fill(infos);
  // The name order was the last one chosen, so the refill lists by name; this trigger then asks
  // for the creation order as well. The counters are running totals, so four more items give 8.
  panel->sortByCreationAction()->trigger();
  EXPECT_EQ(panel->nameSorts, 2);
  EXPECT_EQ(panel->creationSorts, 2);
  EXPECT_EQ(panel->itemsCreated, 8);
}

TEST_F(MaterialBrowserPanel, TheSearchMatchesPartsOfNamesWhateverTheirCase) {
  // All four share creation index 0, so the expected lists count on ties keeping the order of
  // adding. The nameless material is found by the empty search alone.
  fill({info(0, 1, "Glass"), info(1, 1, "Stained GLASS window"), info(2, 1, "Metal"), info(3, 1, "")});
  struct Case {
    const char* search;
    QStringList expected;
  };
  const Case cases[] = {
      {"glass", {"Glass", "Stained GLASS window"}},
      {"GlAsS w", {"Stained GLASS window"}},
      {"al", {"Metal"}},
      {"x", {}},
      {"", {"Glass", "Stained GLASS window", "Metal", ""}},
  };
  for (const Case& c : cases) {
    // The cases run on one panel, so each search has to replace the one before it; the last case
    // must bring back everything after "x" had emptied the list.
    panel->searchField()->setText(QString::fromLatin1(c.search));
    EXPECT_EQ(listed(*panel), c.expected) << c.search;
  }
}

// Drives the panel through 200 random changes and compares each listing with a simple model, which
// reaches combinations of filter, search, key and direction that the fixed tables do not.
TEST_F(MaterialBrowserPanel, AnyRunOfFilterSearchAndSortChangesListsWhatTheyAskForAndMakesNoItemTwice) {
  // 300 materials of five kinds with names distinct once lowered; the
  // expected listing is computed here from the same rules.
  std::mt19937 random(3);
  const int kinds[] = {1, 5, 9, 19, 21};
  std::vector<Info> infos;
  std::vector<int32_t> creation(300);
  for (int i = 0; i < 300; ++i) creation[size_t(i)] = i;
  // A permutation of 0 to 299: the indices stay distinct, so the creation order has no ties, and
  // it differs from the order of adding.
  std::shuffle(creation.begin(), creation.end(), random);
  for (int i = 0; i < 300; ++i) {
    // The number alone keeps the names distinct. 7919 shares no factor with 1000, so i * 7919 %
    // 1000 does not repeat for i below 1000: 1 gives 919 and 2 gives 838. The leading letter, a to
    // c in either case, adds names that differ in case.
    const std::string name = std::string(1, char((random() % 2 ? 'a' : 'A') + int(random() % 3))) + "x" +
                             std::to_string(i * 7919 % 1000);
    // Every third material gets a negative number, ~i being -i - 1: 0 becomes -1 and 3 becomes -4.
    // The numbers stay distinct, as the others are positive.
    infos.push_back(info(i % 3 == 0 ? ~i : i, kinds[random() % 5], name.c_str(), creation[size_t(i)]));
  }
  fill(infos);
  // Works out the listing from the controls as they stand at the call, not from a record of the
  // steps. It filters, sorts ascending by the checked key and reverses last, without touching the
  // panel's own sorted orders.
  const auto expected = [&] {
    std::vector<const Info*> shown;
    const QString search = panel->searchField()->text();
    for (const Info& i : infos)
      if (panel->filterRow(i.kind).shown &&
          (search.isEmpty() || QString::fromUtf8(i.displayName).contains(search, Qt::CaseInsensitive)))
        shown.push_back(&i);
    const bool byName = panel->sortByNameAction()->isChecked();
    std::sort(shown.begin(), shown.end(), [&](const Info* a, const Info* b) {
      if (!byName) return a->creationIndex < b->creationIndex;
      return a->displayName.toLower() < b->displayName.toLower();
    });
    if (panel->descendingAction()->isChecked()) std::reverse(shown.begin(), shown.end());
    QStringList names;
    for (const Info* i : shown) names << QString::fromUtf8(i->displayName);
    return names;
  };
  // The empty text lifts the search, "zz" matches nothing and so empties the list, and "AX" has to
  // find "ax" in both cases.
  const QStringList searches = {"", "a", "x1", "B", "7", "zz", "AX"};
  for (int step = 0; step < 200; ++step) {
    switch (random() % 4) {
      case 0:
        panel->searchField()->setText(searches[int(random() % uint32_t(searches.size()))]);
        break;
      case 1:
        // Toggles the check box itself, so the change reaches the panel the way a user's click on
        // the filter would, and the model then reads the outcome from the row's shown flag.
        panel->filterRow(kinds[random() % 5]).checkBox->toggle();
        break;
      case 2:
        (random() % 2 ? panel->sortByNameAction() : panel->sortByCreationAction())->trigger();
        break;
      default:
        (random() % 2 ? panel->ascendingAction() : panel->descendingAction())->trigger();
    }
    // Ends the test at the first difference, as later steps start from the state this one left.
    // The step number and the fixed seed lead back to it.
    ASSERT_EQ(listed(*panel), expected()) << "step " << step;
  }
  // An upper bound of one item per material over the whole run.
  EXPECT_LE(panel->itemsCreated, 300);
  // Exactly 1 also requires that the run chose the name order at least once. With a chance of one
  // in eight at each of 200 steps, that is all but certain.
  EXPECT_EQ(panel->nameSorts, 1);
  EXPECT_EQ(panel->creationSorts, 1);
}

TEST_F(MaterialBrowserPanel, TheCurrentItemStaysCurrentOnlyWhileItIsListed) {
  fill({info(0, 1, "Oak"), info(1, 1, "Elm"), info(2, 5, "Ash")});
  // Picks a row and not a material. The creation indices are all 0, so the test reads the name
  // found there and does not assume which one it is.
  list()->setCurrentItem(list()->item(1));
  const QString current = list()->currentItem()->text();
  panel->descendingAction()->trigger();
  ASSERT_NE(list()->currentItem(), nullptr);
  EXPECT_EQ(list()->currentItem()->text(), current) << "listed again in another place";
  EXPECT_TRUE(list()->currentItem()->isSelected());
  // Chooses a search that excludes the current item whichever it is: "o" leaves Oak alone when Ash
  // is current, and "ash" leaves Ash alone otherwise.
  panel->searchField()->setText(current == QLatin1String("Ash") ? QStringLiteral("o")
                                                                : QStringLiteral("ash"));
  // QListWidget by itself moves the current item to a neighbour when its row is taken out. Here
  // that would quietly make another material the target of the buttons.
  EXPECT_EQ(list()->currentItem(), nullptr) << "no neighbour takes its place";
  EXPECT_TRUE(list()->selectedItems().isEmpty());
  // The item is listed again, but having been current before the search does not make it current
  // again.
  panel->searchField()->clear();
  EXPECT_EQ(list()->currentItem(), nullptr);
}

// --- Buttons ---

TEST_F(MaterialBrowserPanel, TheButtonsAreEnabledAndExplainedByTheSelectionAndTheCurrentItem) {
  fill({info(0, 1, "Oak")});
  const QString assign = QString::fromLatin1(ToviraMaterialBrowserWidget::kAssignToolTip);
  const QString select = QString::fromLatin1(ToviraMaterialBrowserWidget::kSelectToolTip);
  const QString pick = QString::fromLatin1(ToviraMaterialBrowserWidget::kPickToolTip);
  // Each reason is a further line below the button's usual tip. When both apply, the one about
  // objects comes first.
  const QString noObject = QStringLiteral("\nNo object is selected.");
  const QString noMaterial = QStringLiteral("\nNo material is selected.");
  struct Case {
    bool objects, current;
    bool assignOn, selectOn, pickOn;
    QString assignTip, selectTip, pickTip;
  };
  // Assigning needs both selected objects and a current material, selecting objects needs just the
  // material, and picking needs just the objects. A tip lists exactly the conditions that are not
  // met.
  const Case cases[] = {
      {false, false, false, false, false, assign + noObject + noMaterial, select + noMaterial,
       pick + noObject},
      {true, false, false, false, true, assign + noMaterial, select + noMaterial, pick},
      {false, true, false, true, false, assign + noObject, select, pick + noObject},
      {true, true, true, true, true, assign, select, pick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objects << c.current);
    panel->objectsSelected = c.objects;
    list()->setCurrentItem(c.current ? list()->item(0) : nullptr);
    // objectsSelected is a plain field, so writing it tells nobody; the buttons have to be updated
    // by this call.
    panel->updateButtons();
    EXPECT_EQ(panel->assignButton()->isEnabled(), c.assignOn);
    EXPECT_EQ(panel->selectObjectsButton()->isEnabled(), c.selectOn);
    EXPECT_EQ(panel->pickMaterialButton()->isEnabled(), c.pickOn);
    EXPECT_EQ(panel->assignButton()->toolTip(), c.assignTip);
    EXPECT_EQ(panel->selectObjectsButton()->toolTip(), c.selectTip);
    EXPECT_EQ(panel->pickMaterialButton()->toolTip(), c.pickTip);
  }
  // The current item's change alone brings the buttons up to date.
  panel->objectsSelected = true;
  // The last case left item 0 current, and setting it again would be no change and send no signal.
  // Clearing it first makes the next line a real change.
  list()->setCurrentItem(nullptr);
  list()->setCurrentItem(list()->item(0));
  EXPECT_TRUE(panel->assignButton()->isEnabled());
}

TEST_F(MaterialBrowserPanel, TheThumbnailButtonTogglesTheSettingsPopUpWhichItsCloseButtonHides) {
  ToviraToolDialog* popup = panel->settingsPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->minimumWidth(), 270);
  auto* box = popup->findChild<QGroupBox*>(QStringLiteral("toolBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), QStringLiteral("Preview scene settings"));
  const QList<QLabel*> labels = box->findChildren<QLabel*>();
  // Until a thumbnail is requested the box holds this one label in place of the settings.
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("Not available until a thumbnail is requested."));
  auto* close = popup->findChild<QPushButton*>(QStringLiteral("closeButton"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->size(), QSize(21, 21));
  EXPECT_TRUE(close->text().isEmpty());

  panel->show();
  QTest::mouseClick(panel->thumbnailButton(), Qt::LeftButton);
  EXPECT_TRUE(popup->isVisible());
  QTest::mouseClick(panel->thumbnailButton(), Qt::LeftButton);
  EXPECT_FALSE(popup->isVisible());
  // Opens the pop-up a third time so that the close button has something to hide.
  QTest::mouseClick(panel->thumbnailButton(), Qt::LeftButton);
  ASSERT_TRUE(popup->isVisible());
  close->click();
  EXPECT_FALSE(popup->isVisible()) << "the close button clicks the thumbnail button";
  // The panel keeps this one dialog and shows it again on later clicks, so closing must hide it
  // and not delete it.
  EXPECT_FALSE(popup->testAttribute(Qt::WA_DeleteOnClose));
  panel->hide();
}

// --- Grid ---

TEST(MaterialList, ThePreferenceOfColumnCountsStartsAtTheChosenOneAndAlternatesOutwards) {
  // After the chosen count come one fewer, one more, two fewer and so on, leaving out what falls
  // outside 1 to 4. From 3 this gives 3, 2, 4, 1; from 2 the 0 is skipped, giving 2, 1, 3, 4.
  struct Case {
    int columns;
    QVector<int> expected;
  };
  const Case cases[] = {{4, {4, 3, 2, 1}}, {1, {1, 2, 3, 4}}, {2, {2, 1, 3, 4}}, {3, {3, 2, 4, 1}}};
  for (const Case& c : cases)
    EXPECT_EQ(ToviraMaterialListWidget::columnPreference(c.columns), c.expected) << c.columns;
}

TEST_F(MaterialBrowserPanel, CellsAndIconsFollowTheWidthTheSpacingAndTheColumns) {
  fill({info(0, 1, "Oak")});
  struct Case {
    int width, spacing, columns;
    int icon, gridWidth;
  };
  // The grid width is the largest whole number strictly below (width - spacing) / columns, and the
  // icon is 2 less. 300 / 2 is 150, so 149 and 147; 301 / 2 is 150.5, so 150 and 148; (250 - 2) /
  // 1 is 248, so 247 and 245.
  const Case cases[] = {
      {300, 0, 2, 147, 149},  // 150 each: exact
      {301, 0, 2, 148, 150},  // one pixel left over
      {300, 6, 3, 95, 97},    // (300 - 6) / 3 = 98, exact
      {401, 0, 4, 98, 100},  {250, 2, 1, 245, 247},
  };
  // Read at run time because the font differs between platforms; a fixed height would tie the test
  // to one of them.
  const int fontHeight = QFontMetrics(list()->font()).height();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.spacing << " " << c.columns);
    list()->setSpacing(c.spacing);
    list()->columnCount = c.columns;
    // The resize comes after the spacing and the column count so that the layout it causes uses
    // both.
    resizeList(c.width);
    EXPECT_EQ(list()->lastSize().width(), c.width);
    EXPECT_EQ(list()->iconSize(), QSize(c.icon, c.icon));
    // The delegate holds its own copies of the icon size and the column count, which have to match
    // the list's after each layout.
    EXPECT_EQ(list()->delegate().iconSize, QSize(c.icon, c.icon));
    EXPECT_EQ(list()->delegate().columnCount, c.columns);
    EXPECT_EQ(list()->gridSize(), QSize(c.gridWidth, fontHeight + 6 + c.icon));
  }
}

QPixmap swatch(int side, Qt::GlobalColor colour) {
  QPixmap pixmap(side, side);
  pixmap.fill(colour);
  return pixmap;
}

// Samples the centre, where a plain swatch keeps its colour after scaling. A null image gives an
// invalid colour, which equals none of the expected ones.
QColor shownColour(const QListWidgetItem* item, int side) {
  const QImage image = item->icon().pixmap(side, side).toImage();
  return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
}

TEST_F(MaterialBrowserPanel, AnItemShowsItsBestStoredThumbnailScaledToTheCell) {
  struct Stored {
    int columns;
    Qt::GlobalColor colour;
    bool current;
  };
  struct Case {
    const char* what;
    std::vector<Stored> stored;
    QColor expected;  // invalid: the placeholder stays
  };
  // The count in force is 2, whose preference is 2, 1, 3, 4. Current thumbnails are tried in that
  // order before outdated ones, so a current one for 4 columns beats an outdated one for 2.
  const Case cases[] = {
      {"only an outdated one for another count", {{3, Qt::red, false}}, QColor(Qt::red)},
      {"a current one before an outdated one of the count in force",
       {{2, Qt::red, false}, {4, Qt::green, true}},
       QColor(Qt::green)},
      {"the count in force first", {{1, Qt::red, true}, {2, Qt::blue, true}}, QColor(Qt::blue)},
      {"then the count below before the one above",
       {{3, Qt::red, true}, {1, Qt::green, true}},
       QColor(Qt::green)},
      {"nothing stored", {}, QColor()},
  };
  // Outdated stamps are below the generation, which a change of the samples raises.
  panel->properties.find("num_samples")->setValue(zvdx::Variant(int32_t(40)));
  // The change from 30 to 40 samples raised the generation from 0 to 1. That leaves 0, generation
  // - 1, as the stamp of an outdated thumbnail.
  const qint64 generation = panel->thumbnailGeneration();
  ASSERT_EQ(generation, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilling makes a new item, so thumbnails stored by the previous case cannot affect this
    // one.
    fill({info(0, 1, "Oak")});
    QListWidgetItem* item = list()->item(0);
    const QImage placeholder = item->icon().pixmap(147, 147).toImage();
    for (const Stored& s : c.stored) {
      // Stamp and pixmap lie under roles offset by the column count, so one item can hold a
      // thumbnail for each count side by side.
      item->setData(ToviraMaterialBrowserWidget::kStampRole + s.columns,
                    s.current ? generation : generation - 1);
      item->setData(ToviraMaterialBrowserWidget::kPixmapRole + s.columns, swatch(60, s.colour));
    }
    list()->columnCount = 2;
    list()->setSpacing(0);
    // 300 pixels in two columns without spacing give an icon of 147. Laying out the grid is also
    // what makes the item choose among its stored thumbnails.
    resizeList(300);
    if (!c.expected.isValid()) {
      EXPECT_EQ(item->icon().pixmap(147, 147).toImage(), placeholder);
      continue;
    }
    EXPECT_EQ(shownColour(item, 147), c.expected);
    // QIcon does not enlarge a pixmap on request, so a size of 147 shows that the 60 pixel swatch
    // was itself scaled before it became the icon.
    EXPECT_EQ(item->icon().availableSizes(), QList<QSize>({QSize(147, 147)})) << "scaled to the cell";
    EXPECT_EQ(shownColour(item, 147), c.expected);
  }
}

// --- Thumbnail requests ---

TEST_F(MaterialBrowserPanel, PaintedItemsQueueOneRequestEachWithTheNewestLast) {
  fill({info(0, 1, "Oak"), info(1, 1, "Elm"), info(2, 1, "Ash")});
  const QSize side(147, 147);
  // Calls what painting a row would call, so the queue can be tested without showing the list.
  const auto request = [&](int row) { panel->requestThumbnail(list()->model()->index(row, 0), side, 2); };
  const auto queued = [&] {
    std::vector<int32_t> materials;
    for (const auto& r : panel->thumbnailRequests()) materials.push_back(r.material);
    return materials;
  };
  // The queue goes from 0 to 0, 1 and then to 1, 0: the repeated request replaces the earlier one
  // for the same material.
  request(0);
  request(1);
  request(0);
  EXPECT_EQ(queued(), (std::vector<int32_t>{1, 0})) << "painted again: moved to the end";
  ASSERT_EQ(panel->thumbnailRequests().size(), 2);
  EXPECT_EQ(panel->thumbnailRequests().back().size, side);
  EXPECT_EQ(panel->thumbnailRequests().back().columns, 2);

  // A current thumbnail of exactly the painted size is not asked for again;
  // one of another size or an outdated one is.
  QListWidgetItem* ash = list()->item(2);
  // No option has changed on this new panel, so its generation is 0 and this stamp counts as
  // current.
  ash->setData(ToviraMaterialBrowserWidget::kStampRole + 2, qint64(0));
  ash->setData(ToviraMaterialBrowserWidget::kPixmapRole + 2, swatch(147, Qt::red));
  request(2);
  EXPECT_EQ(queued(), (std::vector<int32_t>{1, 0}));
  panel->requestThumbnail(list()->model()->index(2, 0), QSize(100, 100), 2);
  EXPECT_EQ(queued(), (std::vector<int32_t>{1, 0, 2}));
  panel->properties.find("denoise_only_last_frame")->setValue(zvdx::Variant(false));
  // Material 2 is already queued from the request for the other size. Emptying the queue first
  // shows that the next request enters because of the outdated stamp.
  panel->clearThumbnailRequests();
  request(2);
  EXPECT_EQ(queued(), (std::vector<int32_t>{2})) << "outdated by the option's change";

  // Hidden and without a hub nothing renders them; a relayout or a refill
  // forgets them.
  EXPECT_FALSE(panel->renderNextThumbnail());
  resizeList(300);
  EXPECT_TRUE(panel->thumbnailRequests().isEmpty());
  // The relayout emptied the queue, so one request is added to give the refill something to
  // forget.
  request(1);
  panel->refreshList();
  EXPECT_TRUE(panel->thumbnailRequests().isEmpty());
}

TEST_F(MaterialBrowserPanel, AColumnEntrySetsTheOptionWhichLaysOutTheGridAgainAndKeepsTheThumbnails) {
  fill({info(0, 1, "Oak")});
  resizeList(300);
  // Entry i stands for i + 1 columns, so index 1 is the default of 2.
  EXPECT_EQ(panel->columnsButton()->defaultAction(), panel->columnActions()[1]) << "two columns at start";
  const QStringList texts = {"1 column", "2 columns", "3 columns", "4 columns"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->columnActions()[size_t(i)]->text(), texts[i]);
  const qint64 generation = panel->thumbnailGeneration();
  // No resize follows: setting the option must lay out the grid by itself with the last known
  // width. 300 / 3 is 100, so the grid width is 99 and the icon 97.
  panel->columnActions()[2]->trigger();
  EXPECT_EQ(panel->columnsOption()->value.intValue(), 3);
  EXPECT_EQ(list()->columnCount, 3);
  EXPECT_EQ(list()->iconSize(), QSize(97, 97));
  EXPECT_EQ(panel->columnsButton()->defaultAction(), panel->columnActions()[2]);
  // Changes of the samples or of denoising raise the generation, but a change of columns does not:
  // thumbnails are stored per column count and stay current.
  EXPECT_EQ(panel->thumbnailGeneration(), generation);
}

}  // namespace
