// The render elements window on the offscreen platform: the flags its boxes
// carry, what a job's flags check and report, the "Back-to-beauty (group)"
// box against its eight components, and the size the experimental switch
// gives it.
#include "app/dialogs/tovira_render_elements_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/qt_test_application.h"

namespace {

class RenderElementsDialogTest : public ::testing::Test {
 protected:
  // The texts of the checked element boxes, in list order.
  std::vector<std::string> checked() const {
    std::vector<std::string> names;
    for (const QCheckBox* box : dialog->elementBoxes)
      if (box->isChecked()) names.push_back(box->text().toStdString());
    return names;
  }
  // A click on the box's indicator, where a short label still takes it.
  static void click(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  static std::vector<uint> values(const QSignalSpy& spy) {
    std::vector<uint> v;
    for (const QList<QVariant>& args : spy) v.push_back(args[0].toUInt());
    return v;
  }

  QApplication& qtApp = testsupport::testApplication();
  std::unique_ptr<ToviraRenderElementsDialog> dialog = std::make_unique<ToviraRenderElementsDialog>();
};

TEST_F(RenderElementsDialogTest, EachBoxCarriesItsFlagInItsGroupAndNoneIsChecked) {
  const struct {
    const char* text;
    uint flag;
    const char* group;
  } elements[] = {
      {"Lighting", 0x0008, "Beauty"},
      {"Specular", 0x0010, "Beauty"},
      {"Global Illumination", 0x0020, "Beauty"},
      {"Reflection", 0x0040, "Beauty"},
      {"Refraction", 0x0080, "Beauty"},
      {"Self-Illumination", 0x0100, "Beauty"},
      {"Atmosphere", 0x0200, "Beauty"},
      {"Background", 0x0400, "Beauty"},
      {"Diffuse Filter", 0x0800, "Beauty"},
      {"Bumped Normals", 0x0001, "Geometry"},
      {"Z-Depth", 0x0002, "Geometry"},
      {"Velocity", 0x0004, "Geometry"},
      {"Object Mask", 0x1000, "Mask"},
      {"Material Mask", 0x2000, "Mask"},
      {"Multi Mattes (0)", 0x4000, "Mask"},
      {"Raw RGBA", 0x8000, "Raw"},
      {"Sample Count", 0x10000, "Raw"},
  };
  ASSERT_EQ(dialog->elementBoxes.size(), 17);
  for (int i = 0; i < 17; ++i) {
    const QCheckBox* box = dialog->elementBoxes[i];
    EXPECT_EQ(box->text(), elements[i].text);
    EXPECT_EQ(box->property("RE_flag").toUInt(), elements[i].flag) << elements[i].text;
    const auto* group = qobject_cast<const QGroupBox*>(box->parentWidget());
    ASSERT_TRUE(group) << elements[i].text;
    EXPECT_EQ(group->title(), elements[i].group) << elements[i].text;
  }
  EXPECT_EQ(dialog->elementFlags(), 0u);
  EXPECT_FALSE(dialog->backToBeautyBox->property("RE_flag").isValid());
  EXPECT_EQ(dialog->windowTitle(), "Render Elements");
  EXPECT_EQ(dialog->closeButton->objectName(), "primaryButton");
  EXPECT_EQ(dialog->multimatteCount, 0u);
}

TEST_F(RenderElementsDialogTest, AJobsFlagsAreShownWithEveryStepReportedAndUnknownBitsDropped) {
  QSignalSpy changed(dialog.get(), &ToviraRenderElementsDialog::changed);
  dialog->setElementFlags(0x0018, 0);
  EXPECT_EQ(checked(), (std::vector<std::string>{"Lighting", "Specular"}));
  EXPECT_EQ(values(changed), (std::vector<uint>{0, 0x0008, 0x0018}));
  // The same again: nothing changes, nothing is said.
  changed.clear();
  dialog->setElementFlags(0x0018, 0);
  EXPECT_EQ(changed.count(), 0);

  // Another set: every box off first, then the new ones on.
  dialog->setElementFlags(0x20001, 2);
  EXPECT_EQ(checked(), std::vector<std::string>{"Bumped Normals"});
  EXPECT_EQ(dialog->elementFlags(), 0x0001u);
  EXPECT_EQ(values(changed), (std::vector<uint>{0x0010, 0, 0, 0x0001}));
  EXPECT_EQ(dialog->multiMattesBox->text(), "Multi Mattes (2)");
  EXPECT_EQ(dialog->multimatteCount, 2u);
  // A new count alone renames the box and reports nothing.
  changed.clear();
  dialog->setElementFlags(0x0001, 5);
  EXPECT_EQ(dialog->multiMattesBox->text(), "Multi Mattes (5)");
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(RenderElementsDialogTest, TheBeautyGroupBoxSwitchesItsEightComponentsAndOnlyClicksMoveIt) {
  const std::vector<std::string> components = {"Lighting",   "Specular",   "Global Illumination",
                                               "Reflection", "Refraction", "Self-Illumination",
                                               "Atmosphere", "Background"};
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
  QSignalSpy changed(dialog.get(), &ToviraRenderElementsDialog::changed);
  click(dialog->backToBeautyBox);
  EXPECT_EQ(checked(), components) << "not Diffuse Filter";
  EXPECT_EQ(dialog->elementFlags(), 0x07F8u);
  EXPECT_EQ(changed.count(), 8);
  // Unchecking one component by a click unchecks the group box.
  click(dialog->reflectionBox);
  EXPECT_FALSE(dialog->backToBeautyBox->isChecked());
  EXPECT_EQ(dialog->elementFlags(), 0x07B8u);
  // Clicked on again, all eight are checked, the group box stays as it is.
  click(dialog->reflectionBox);
  EXPECT_EQ(checked(), components);
  EXPECT_FALSE(dialog->backToBeautyBox->isChecked());
  // Off as a group, then all eight one by one: the group box stays unchecked.
  click(dialog->backToBeautyBox);
  click(dialog->backToBeautyBox);
  EXPECT_TRUE(checked().empty());
  for (int i = 0; i < 8; ++i) click(dialog->elementBoxes[i]);
  EXPECT_EQ(checked(), components);
  EXPECT_FALSE(dialog->backToBeautyBox->isChecked());
  // Set by the program, a component leaves the group box alone.
  dialog->backToBeautyBox->setChecked(true);
  dialog->lightingBox->setChecked(false);
  EXPECT_TRUE(dialog->backToBeautyBox->isChecked());
  // "Close" hides the window and keeps its boxes.
  QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->elementFlags(), 0x07F0u);
}

TEST(RenderElementsDialogSize, TheExperimentalSwitchGivesTheMinimumSize) {
  QApplication& qtApp = testsupport::testApplication();
  (void)qtApp;
  const std::optional<std::string> saved =
      std::getenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES")
          ? std::optional<std::string>(std::getenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES"))
          : std::nullopt;
  const struct {
    const char* value;  // null: not set
    QSize minimum;
  } cases[] = {
      {"0x1", QSize(280, 400)}, {"7", QSize(280, 400)}, {"0", QSize(0, 0)},
      {"abc", QSize(0, 0)},     {nullptr, QSize(0, 0)},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", c.value, 1);
    else
      unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    ToviraRenderElementsDialog dialog;
    EXPECT_EQ(dialog.minimumSize(), c.minimum) << (c.value ? c.value : "unset");
  }
  if (saved)
    setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", saved->c_str(), 1);
  else
    unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
}

}  // namespace
