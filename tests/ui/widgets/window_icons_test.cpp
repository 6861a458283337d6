// Every icon the main window's frame, its side panels and their tabs name is
// a resource that draws at the side bars' 24 x 24.
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "support/qt_test_application.h"
#include "ui/widgets/widget_icons.h"

namespace {

TEST(WindowIcons, EachNamedIconExistsAndDrawsA24By24Pixmap) {
  testsupport::testApplication();
  registerWidgetIcons();
  const char* const paths[] = {
      // the camera panel's exposure and lens combos, the closing question
      ":/res/icons/none_icon.svg",
      ":/res/icons/exposure_physical_icon.svg",
      ":/res/icons/exposure_icon.svg",
      ":/res/icons/focal_length_icon.svg",
      ":/res/icons/fov_icon.svg",
      ":/res/icons/message_warning_icon.svg",
      // the side panels' tabs
      ":/res/icons/camera_settings.svg",
      ":/res/icons/color_corrections_icon.svg",
      ":/res/icons/render_settings.svg",
      ":/res/icons/environment_icon.svg",
      ":/res/icons/lights.svg",
      ":/res/icons/objects.svg",
      ":/res/icons/materials_settings.svg",
      ":/res/icons/scene_states.svg",
      // the render page's switch, the camera lister, the outliner's create buttons
      ":/res/icons/basic_settings_icon.svg",
      ":/res/icons/post_processing_settings.svg",
      ":/res/icons/create_camera.svg",
      ":/res/icons/group_create_icon.svg",
      ":/res/icons/create_scatter_icon.svg",
      ":/res/icons/create_fur_icon.svg",
      ":/res/icons/create_multimatte_icon.svg",
      ":/res/icons/create_light_icon.svg",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const QString name = QString::fromLatin1(path);
    EXPECT_TRUE(QFile::exists(name));
    const QPixmap pixmap = QIcon(name).pixmap(QSize(24, 24));
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(24, 24));
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(drawn, 24) << "something is drawn";
  }
}

}  // namespace
