// On the display DISPLAY names: the expanded timeline editor over a
// timeline of every kind of clip, trimmed, with a camera selected. Prints
// what its pixels show and saves the editor's picture to the path given.
#include <QApplication>
#include <QImage>
#include <QHBoxLayout>
#include <QLayout>
#include <QPixmap>
#include <QToolButton>
#include <QTest>

#include <cstdio>

#include "support/qt_settle.h"
#include "timeline_view_fixture.h"
#include "ui/widgets/tovira_palette.h"

namespace {

QString rgb(const QColor& c) { return QStringLiteral("%1 %2 %3").arg(c.red()).arg(c.green()).arg(c.blue()); }

// Pixels of the colour on the row's line from x1 to x2.
int count(const QImage& image, int y, int x1, int x2, const QColor& colour) {
  int n = 0;
  for (int x = x1; x <= x2; ++x) n += image.pixelColor(x, y) == colour;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: timeline_editor_picture OUTPUT.png\n");
    return 2;
  }
  QApplication qt(argc, argv);
  QApplication::setPalette(toviraPalette());
  testsupport::TimelineView v(900);
  v.buildShowcase();
  QTest::qWaitForWindowExposed(v.editor.get(), 30000);
  ToviraAnimationEditor& editor = *v.editor;
  const double scale = editor.devicePixelRatioF();
  const auto grab = [&] {
    QImage image = editor.grab().toImage();
    return scale == 1.0 ? image : image.scaled(editor.size());
  };
  QImage image = grab();
  const QPoint handle(editor.cursorX(), 13);
  std::printf("hint %d\n", editor.minimumSizeHint().width());
  std::printf("cursor %s\n", qPrintable(rgb(image.pixelColor(handle))));
  // The picture shows the side panel beside the editor, as the main window
  // lays them out.
  QWidget area;
  QToolButton play;  // goes before the area that holds it
  area.setAutoFillBackground(true);
  auto* row = new QHBoxLayout(&area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  play.setText(QStringLiteral("Play"));
  play.setCheckable(true);
  QWidget* panel = editor.sidePanel();
  qobject_cast<QBoxLayout*>(panel->layout())->insertWidget(0, &play);
  row->addWidget(panel);
  row->addWidget(&editor, 1);
  v.editor.release();  // the area owns it now
  panel->show();
  area.resize(900 + panel->sizeHint().width(), 196);
  area.show();
  QTest::qWaitForWindowExposed(&area, 30000);
  testsupport::settleEvents();
  image = grab();
  const QImage whole = area.grab().toImage();
  const bool saved = (scale == 1.0 ? whole : whole.scaled(area.size())).save(QString::fromLocal8Bit(argv[1]));

  // Hatching: the trimmed head against the same line without a trim.
  const QColor placeholder = toviraPalette().color(QPalette::PlaceholderText);
  const auto heads = [&](const QImage& picture) {
    QString line;
    const int x2 = 5 + 40;  // 1 s of 12 s over 890 px is 74 px
    for (int region : {ToviraAnimationEditor::kRulerBar, ToviraAnimationEditor::kSceneRow,
                       ToviraAnimationEditor::kSunRow, ToviraAnimationEditor::kCameraRow}) {
      const QRect r = editor.region(region).rect;
      // From past the trim-in handle, which has a grey of its own.
      line += QStringLiteral(" %1").arg(count(picture, r.center().y(), 10, x2, placeholder));
    }
    return line;
  };
  std::printf("trimmed%s\n", qPrintable(heads(image)));
  editor.setHoverState(6);
  image = grab();
  std::printf("hover %s\n", qPrintable(rgb(image.pixelColor(handle))));
  editor.setHoverState(0);
  v.app.root->setOffsetIn(0.0);
  editor.onChange();
  std::printf("untrimmed%s\n", qPrintable(heads(grab())));
  std::printf("saved %d\n", int(saved));
  return saved ? 0 : 1;
}
