// A page holding each of the library's small widgets, editors, rollouts,
// separators and frames, drawn on the offscreen platform and written as a
// picture for a look by eye.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>

#include <cstdlib>

#include "support/dark_picture_palette.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"
#include "ui/widgets/widget_icons.h"
#include "ui_widgets_test_paths.h"

namespace {

// The layout gives the widgets to `holder`, which has no parent yet: the caller must place it in a
// layout or delete it. The stretch at the end keeps the widgets together on the left.
QWidget* row(std::initializer_list<QWidget*> widgets) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch(1);
  return holder;
}

TEST(WidgetKitPage, APageWithEachWidgetIsDrawn) {
  // Read once per process: under CTest this case has its process to itself.
  setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", "1", 1);
  QApplication& app = testsupport::testApplication();
  // The palette belongs to the whole application, so it is kept here and put back at the end of
  // the test.
  const QPalette before = app.palette();
  app.setPalette(testsupport::darkPicturePalette());
  registerWidgetIcons();
  registerSceneStateColors();
  QWidget page;
  page.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&page);
  int r = 0;
  // `r` is captured by reference and moves on after the second cell, so label and widget share a
  // row. Code that adds to the grid directly must advance `r` itself, or rows would overlap.
  auto add = [&](const char* label, QWidget* w) {
    grid->addWidget(new QLabel(QString::fromLatin1(label)), r, 0);
    grid->addWidget(w, r++, 1);
  };

  auto* combo = new ToviraComboBox;
  combo->addItem(QIcon(QStringLiteral(":/res/icons/quality_high_icon.svg")), QStringLiteral("High"));
  combo->addItem(QStringLiteral("Low"));
  combo->setMinimumWidth(160);
  auto* empty = new ToviraComboBox;
  empty->setPlaceholderText(QStringLiteral("<mixed>"));
  empty->addItem(QStringLiteral("One"));
  // Index -1 selects nothing, so the box draws its placeholder and not "One".
  empty->setCurrentIndex(-1);
  empty->setMinimumWidth(120);
  add("Combo boxes", row({combo, empty}));

  auto* armed = new ToviraDeleteToolButton;
  // One trigger of the default action puts this button a step ahead of the untouched one beside
  // it, so the picture shows both.
  armed->defaultAction()->trigger();
  auto* settings = new ToviraAdvSettingButton(QStringLiteral("Bloom"));
  add("Buttons", row({new ToviraDeleteToolButton, armed, settings, new ToviraCloseButton}));

  auto* progress = new ToviraProgressBar(QColor(45, 45, 45));
  progress->setRange(0, 100);
  progress->setValue(60);
  add("Progress", progress);

  auto* list = new ToviraSizeHint<QListWidget>;
  list->hint = QSize(200, 50);
  list->addItems({QStringLiteral("First entry"), QStringLiteral("Second entry")});
  add("List", list);

  auto* usedState = new ToviraStateStatusWidget;
  auto* modified = new ToviraStateStatusWidget;
  usedState->setCurrentIndex(1);
  modified->setCurrentIndex(4);
  add("Status", usedState);
  add("", modified);

  auto* tristate = new ToviraTristateCheckBox;
  tristate->setText(QStringLiteral("Mixed"));
  tristate->setCheckState(Qt::PartiallyChecked);
  add("Check box", tristate);

  auto* color = new ToviraColorButton;
  // A strongly uneven colour separates linear from encoded values: blue 0.05 is about 13 of 255
  // when linear but about 63 once encoded.
  color->setColor(QColor::fromRgbF(0.8, 0.2, 0.05));
  add("Colour", color);
  auto* date = new ToviraDateWidget;
  date->setDate({24, 12, 2026});
  add("Date", date);
  auto* time = new ToviraTimeWidget;
  time->spinBox(0)->setValue(18);
  time->spinBox(1)->setValue(45);
  add("Time", time);
  auto* geo = new ToviraGeoLocationWidget;
  geo->latitude()->setValue(46.948);
  geo->longitude()->setValue(7.447);
  add("Location", geo);

  addSeparatorRow(grid, r++);

  QWidget* open = nullptr;
  // The call returns the header and hands the content widget back through its first argument, so
  // `open` is usable only after this line.
  ToviraRolloutButton* openHeader = addRolloutGroup(open, QStringLiteral("Open rollout"), true);
  qobject_cast<QGridLayout*>(open->layout())->addWidget(new QLabel(QStringLiteral("Rollout content")), 0, 0);
  // Only this header gets checked. The other rollout keeps its initial state, and the two
  // visibility checks at the end rely on that difference.
  openHeader->setChecked(true);
  grid->addWidget(openHeader, r++, 0, 1, 2);
  grid->addWidget(open, r++, 0, 1, 2);
  QWidget* closed = nullptr;
  // `closed` is still null until this statement has run, so the line that places it must come
  // second.
  grid->addWidget(addRolloutGroup(closed, QStringLiteral("Closed rollout"), true), r++, 0, 1, 2);
  grid->addWidget(closed, r++, 0, 1, 2);

  auto* box = new ToviraGroupBox(QStringLiteral("Group box"));
  auto* boxLayout = new ToviraGroupBoxLayout(box);
  boxLayout->addWidget(row({new QLabel(QStringLiteral("Left")), new ToviraVSeparator, new QLabel(QStringLiteral("Right"))}),
                       0, 0);
  grid->addWidget(box, r++, 0, 1, 2);

  auto* view = new QWidget;
  view->setAutoFillBackground(true);
  QPalette blue = view->palette();
  blue.setColor(QPalette::Window, QColor(83, 164, 198));
  view->setPalette(blue);
  // At 16:9 a height of 80 allows a width of about 142, well under the 240 given. Height is
  // therefore the limit, and the view must stay narrower than its frame.
  auto* frame = new AspectRatioWidget(view, 16, 9);
  frame->setFixedSize(240, 80);
  add("Aspect 16:9", frame);

  page.resize(420, 760);
  page.show();
  // Pending layout and show events are handled before the grab, so the picture and the positions
  // read later belong to the same arrangement.
  QApplication::processEvents();
  const QImage picture = page.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QStringLiteral(SOLVANE_WIDGET_KIT_PICTURE)));

  // The swatch shows the encoded colour; the map button is there.
  const QPoint swatch = color->mapTo(&page, color->rect().center());
  // A picture pixel has 8 bits per channel while QColor keeps 16. Comparing the names, in the form
  // #rrggbb, brings both to the same precision and leaves alpha out.
  EXPECT_EQ(QColor(picture.pixel(swatch)).name(), linearToSrgb(color->color()).name());
  // isVisible() is true only if the parents are shown as well, so this check needs the page to be
  // on show.
  EXPECT_TRUE(geo->mapButton()->isVisible());
  // The frame's child keeps 16:9 at the frame's height.
  EXPECT_NEAR(double(view->width()) / view->height(), 16.0 / 9.0, 0.05);
  EXPECT_FALSE(closed->isVisible());
  EXPECT_TRUE(open->isVisible());
  app.setPalette(before);
}

}  // namespace
