// The timeline editor's geometry, time scale and the layout its painting
// records, on the offscreen platform.
#include <gtest/gtest.h>

#include <QPaintEngine>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

#include "support/qt_test_application.h"
#include "timeline_view_fixture.h"
#include "ui/widgets/tovira_palette.h"

namespace {

using testsupport::TimelineView;
using Editor = ToviraAnimationEditor;

// Paints the widget and keeps every text it drew.
class TextRecorder : public QPaintDevice {
 public:
  // The size given here is all that metric() reports as width and height, so the recorder stands
  // in for a device as large as the widget rendered into it.
  explicit TextRecorder(QSize size) : m_size(size) {}
  QPaintEngine* paintEngine() const override { return &m_engine; }
  const QStringList& texts() const { return m_engine.texts; }

 protected:
  // QPainter and the font code size everything from these answers, so they have to be plausible:
  // 96 dpi on both axes and a pixel ratio of 1. The scaled ratio is a fixed-point number, which is
  // why ratio 1 is returned as devicePixelRatioFScale() and not as 1.
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return m_size.width();
      case PdmHeight:
        return m_size.height();
      case PdmWidthMM:
      case PdmHeightMM:
        return 100;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmNumColors:
        return 256;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  // Claiming AllFeatures keeps QPainter from emulating operations, so text arrives in
  // drawTextItem() as text. Shapes and pixmaps are dropped. State changes are dropped too,
  // clipping included, so a text counts as drawn even where a clip would hide it.
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return User; }
    QStringList texts;
  };
  // Mutable because paintEngine() is const in QPaintDevice but has to hand out a pointer to a
  // non-const engine.
  mutable Engine m_engine;
  QSize m_size;
};

// Renders the editor synchronously and returns its texts in drawing order. The list is copied out
// by value, since texts() refers into a recorder that dies with this function.
QStringList paintedTexts(Editor& editor) {
  TextRecorder recorder(editor.size());
  editor.render(&recorder);
  return recorder.texts();
}

// Expected rectangle of a full-width row. QRect built from two points includes both corners, so a
// width of 1000 covers columns 5 to 994: 990 columns, with 989 px from the first to the last. That
// 989 is the length the time scale tests divide by.
QRect rows(int y1, int y2, int width = 1000) { return QRect(QPoint(5, y1), QPoint(width - 6, y2)); }

TEST(TimelineEditorGeometry, TheRegionsLieInTheirRowsAcrossTheWidth) {
  testsupport::testApplication();
  TimelineView v;
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  // The three handles are wider than the column they mark. The cursor's reaches 5 px to either
  // side of column 5; the trim handles reach 3 px left and 2 px right of columns 5 and 994, giving
  // 2 to 7 and 991 to 996.
  const struct {
    int region;
    QRect rect;
  } cases[] = {
      {Editor::kRulerBar, rows(12, 21)},   {Editor::kTickRow, rows(24, 33)},    {Editor::kSceneRow, rows(45, 79)},
      {Editor::kSunRow, rows(82, 116)},    {Editor::kCameraRow, rows(119, 178)}, {Editor::kScrollBand, rows(187, 193)},
      {Editor::kCursorHandle, QRect(QPoint(0, 10), QPoint(10, 22))},
      {Editor::kTrimInHandle, QRect(QPoint(2, 12), QPoint(7, 21))},
      {Editor::kTrimOutHandle, QRect(QPoint(991, 12), QPoint(996, 21))},
  };
  for (const auto& c : cases) EXPECT_EQ(v.editor->region(c.region).rect, c.rect) << "region " << c.region;
}

TEST(TimelineEditorGeometry, TheMinimumHeightGrowsWithTheTracks) {
  testsupport::testApplication();
  TimelineView v;
  // A new view starts with its tracks visible. Hiding them leaves 36 px, enough for the ruler and
  // the tick row, whose last row is 33.
  EXPECT_EQ(v.editor->minimumSizeHint(), QSize(250, 196));
  v.editor->setTracksVisible(false);
  EXPECT_EQ(v.editor->minimumSizeHint(), QSize(250, 36));
  EXPECT_EQ(v.editor->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(v.editor->focusPolicy(), Qt::ClickFocus);
}

TEST(TimelineEditorGeometry, TheCursorAtTheVeryEndStaysOnTheLastColumn) {
  testsupport::testApplication();
  TimelineView v;
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  v.app.root->setTime(10.0, true);
  // Column 994 is the last one inside the right margin, and time 10 of 10 must land on it, not one
  // past it. Half way is 5 + 989 / 2 = 499.5, expected on column 500.
  EXPECT_EQ(v.editor->cursorX(), 1000 - 1 - 5);
  EXPECT_EQ(v.editor->trimOutX(), 1000 - 1 - 5);
  v.app.root->setTime(5.0, true);
  EXPECT_EQ(v.editor->cursorX(), 500);
}

TEST(TimelineEditorTimeScale, TicksLabelsAndTextsOfEachDisplay) {
  testsupport::testApplication();
  // One row of the table. The expected numbers follow from 24 frames a second and 989 px: 10 s are
  // 240 frames, so 25 ticks make 24 steps of 10 frames, about 41.2 px each, and every fifth tick
  // reads a multiple of 50. The time displays take 20 steps of 0.5 s and label every second tick,
  // hence one label per second.
  struct Case {
    const char* what;
    // 0 shows time, 1 frames and 2 both.
    int display;
    double seconds;  // 0: no clip at all
    int tickCount;
    double spacing;  // 0: not checked
    int labelEvery;
    QStringList labels;  // checked from the front
  };
  const QStringList frameLabels = {"0", "50", "100", "150", "200"};
  const Case cases[] = {
      {"frames over 10 s", 1, 10.0, 25, 989.0 / 24.0, 5, frameLabels},
      {"time over 10 s", 0, 10.0, 21, 989.0 / 20.0, 2, {"0m:00.00s", "0m:01.00s", "0m:02.00s"}},
      {"combined over 10 s", 2, 10.0, 21, 989.0 / 20.0, 2, {"0m:00s; 0f", "0m:01s; 24f", "0m:02s; 48f"}},
      {"nothing to play", 0, 0.0, 1, 0.0, 2, {"0m:00.00s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimelineView v;
    // The display is chosen before the clip exists, so the numbers below must also hold for a
    // duration that arrives later.
    v.editor->setTimeDisplay(c.display);
    if (c.seconds > 0.0) v.add<SceneAnimation>(v.app.sceneTrack, c.seconds);
    EXPECT_EQ(v.editor->tickCount(), c.tickCount);
    if (c.spacing > 0.0) EXPECT_NEAR(v.editor->tickSpacing(), c.spacing, 1e-9);
    EXPECT_EQ(v.editor->labelEvery(), c.labelEvery);
    EXPECT_EQ(v.editor->firstLabelTick(), 0);
    EXPECT_EQ(v.editor->tickLabels().mid(0, c.labels.size()), c.labels);
    // With nothing to play the span is zero, and a division by it would show up here as infinity
    // or NaN.
    EXPECT_TRUE(std::isfinite(v.editor->tickSpacing()));
    EXPECT_TRUE(std::isfinite(v.editor->firstTickOffset()));
  }
}

TEST(TimelineEditorTimeScale, AnAnimationOfNoDurationShowsAnEmptyView) {
  testsupport::testApplication();
  TimelineView v;
  // With no duration the positions are plain 0, without the 5 px margin that they include as soon
  // as there is something to play.
  EXPECT_EQ(v.editor->viewStart(), 0.0);
  EXPECT_EQ(v.editor->viewEnd(), 0.0);
  EXPECT_EQ(v.editor->cursorX(), 0);
  EXPECT_EQ(v.editor->trimInX(), 0);
  EXPECT_EQ(v.editor->trimOutX(), 0);
  // The count is still 1, though nothing may be drawn for it, which is why the pixels are checked
  // as well.
  EXPECT_EQ(v.editor->tickCount(), 1);
  // No tick: the tick row keeps the window's colour.
  const QImage image = v.editor->grab().toImage();
  const QColor ticks = toviraPalette().color(QPalette::PlaceholderText);
  const QRect row = v.editor->region(Editor::kTickRow).rect;
  for (int x = row.left(); x <= row.right(); ++x)
    ASSERT_NE(image.pixelColor(x, row.top()), ticks) << "a tick at " << x;
}

TEST(TimelineEditorTimeScale, TheRulerReadsTheCombinedDisplayAndItsWiderBaseSpacing) {
  testsupport::testApplication();
  TimelineView v;
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  v.editor->setTimeDisplay(2);
  // Two seconds is tick 4 of the 0.5 s steps, and every second tick is labelled, so this text must
  // reach the painter.
  EXPECT_TRUE(paintedTexts(*v.editor).contains(QStringLiteral("0m:02s; 48f")));
  // Past the longest step only the base spacing sets the count: 50 px.
  v.app.sceneTrack->animations()[0]->setSpan(0.0, 30 * 86400.0);
  // Integer division: 989 / 50 is 19, plus the tick at 0 makes 20. The plain time display, with
  // its 40 px spacing, gets 25 for the same span.
  EXPECT_EQ(v.editor->tickCount(), 989 / 50 + 1);
}

TEST(TimelineEditorTimeScale, FormatTimeInEachDisplay) {
  testsupport::testApplication();
  TimelineView v;
  // Precision is the number of decimals of the seconds and matters in display 0 alone: 2.0 s with
  // precision 3 still reads "2s; 48f" in display 2. The minutes flag adds the minute part and pads
  // the seconds to two digits, so 75.5 becomes "1m:15.50s". A display outside 0 to 2 gives an
  // empty string.
  const struct {
    int display;
    double seconds;
    int precision;
    bool minutes;
    const char* text;
  } cases[] = {
      {0, 75.5, 2, true, "1m:15.50s"}, {0, 3.0, 2, true, "0m:03.00s"}, {0, 5.25, 3, false, "5.250s"},
      {1, 2.0, 2, true, "48f"},        {2, 2.0, 3, false, "2s; 48f"},  {2, 2.0, 2, true, "0m:02s; 48f"},
      {0, 0.0, 0, true, "0m:00s"},     {3, 2.0, 2, true, ""},
  };
  for (const auto& c : cases) {
    v.editor->setTimeDisplay(c.display);
    EXPECT_EQ(v.editor->formatTime(c.seconds, c.precision, c.minutes), QString::fromLatin1(c.text))
        << c.display << " " << c.seconds;
  }
}

TEST(TimelineEditorTimeScale, ASpanTooLongForAnyStepNeitherCrashesNorLosesItsTicks) {
  testsupport::testApplication();
  constexpr double kThirtyDays = 30 * 86400.0;
  {
    TimelineView v;
    v.add<SceneAnimation>(v.app.sceneTrack, kThirtyDays);
    EXPECT_EQ(v.editor->tickCount(), 25);
    EXPECT_EQ(v.editor->tickSpacing(), 40.0);
    // Ticks 0 to 24 with every second one labelled give 13 labels, so index 12 below belongs to
    // the last tick.
    EXPECT_EQ(v.editor->tickLabels().size(), 13);
    // Label 1 stands at tick 2. The step is 40 px of 2592000000 ms / 989, about 104833164.8 ms,
    // cut to whole milliseconds before it is doubled: 209666.328 s.
    EXPECT_EQ(v.editor->tickLabels().first(), QStringLiteral("0m:00.00s"));
    // Labels from the unrounded step: 40 px of 30 days.
    EXPECT_EQ(v.editor->tickLabels()[1], v.editor->formatTime(2 * std::trunc(40 * (kThirtyDays * 1000.0 / 989)) * 0.001, 2, true));
    const QStringList texts = paintedTexts(*v.editor);
    EXPECT_TRUE(texts.contains(v.editor->tickLabels()[12]));
  }
  {
    TimelineView v;
    v.editor->setTimeDisplay(1);
    v.add<SceneAnimation>(v.app.sceneTrack, kThirtyDays);
    // Either no tick or a single one is accepted here; what matters is that the offsets stay
    // finite and that painting adds no tick lines.
    EXPECT_LE(v.editor->tickCount(), 1);
    EXPECT_TRUE(std::isfinite(v.editor->firstTickOffset()));
    EXPECT_TRUE(std::isfinite(v.editor->tickSpacing()));
    const QImage image = v.editor->grab().toImage();
    const QRect row = v.editor->region(Editor::kTickRow).rect;
    const QColor ticks = toviraPalette().color(QPalette::PlaceholderText);
    // Only the trim and cursor lines cross the row.
    for (int x = row.left(); x <= row.right(); ++x)
      if (x != v.editor->trimInX() && x != v.editor->trimOutX() && x != v.editor->cursorX())
        ASSERT_NE(image.pixelColor(x, row.top()), ticks) << x;
  }
}

TEST(TimelineEditorTimeScale, ResizingLaysOutTicksLabelsAndRegionsAtOnce) {
  testsupport::testApplication();
  TimelineView v;
  v.editor->setTimeDisplay(1);
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  ASSERT_EQ(v.editor->tickCount(), 25);
  // The region, ticks and labels are read without a grab in between, so they must be up to date
  // when resize() returns.
  v.editor->resize(300, 196);
  EXPECT_EQ(v.editor->region(Editor::kCameraRow).rect, rows(119, 178, 300));
  // 289 px for 240 frames: a step of 25 frames, every fifth tick labelled.
  EXPECT_EQ(v.editor->tickCount(), 10);
  // 240 frames in steps of 25 are 9.6 steps, so the last tick is number 9 at frame 225 and the
  // remaining 0.6 of a step ends without one. Of ticks 0 to 9, numbers 0 and 5 are labelled.
  EXPECT_NEAR(v.editor->tickSpacing(), 289.0 / 9.6, 1e-9);
  EXPECT_EQ(v.editor->tickLabels(), QStringList({"0", "125"}));
}

TEST(TimelineEditorPaint, ItemsShareBorderColumnsAndFillTheRow) {
  testsupport::testApplication();
  TimelineView v(110);
  for (int i = 0; i < 3; ++i) v.add<NullAnimation>(v.app.cameraTrack, 1.0 / 3.0);
  // Item rectangles are recorded while painting, so a grab has to come before they are read.
  v.editor->grab();
  const QVector<TimelineItemRect>& items = v.editor->region(Editor::kCameraRow).items;
  ASSERT_EQ(items.size(), 3);
  int widths = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].item, v.app.cameraTrack->animations()[i]);
    widths += items[i].rect.width();
    if (i > 0) EXPECT_EQ(items[i].rect.left(), items[i - 1].rect.right());
  }
  EXPECT_EQ(items.first().rect.left(), 5);
  EXPECT_EQ(items.last().rect.right(), 104);
  // A width of 110 leaves columns 5 to 104, which is 100. The two inner borders belong to both of
  // their neighbours, so the widths add up to 102.
  EXPECT_EQ(widths - 2, 100) << "the shared columns counted once";
}

TEST(TimelineEditorPaint, AStillCameraAtTheEndIsAMarkerOverItsPredecessor) {
  testsupport::testApplication();
  TimelineView v;
  v.addCamera(QStringLiteral("Path"), 240, Qt::blue);
  CameraAnimation* still = v.addCamera(QStringLiteral("Still"), 0, Qt::red);
  v.editor->grab();
  const QVector<TimelineItemRect>& items = v.editor->region(Editor::kCameraRow).items;
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1].item, still);
  // The marker is 8 columns wide and ends on the last column, 994. Its predecessor would also have
  // ended there and now stops at 987, the column the two share.
  EXPECT_EQ(items[1].rect, QRect(QPoint(987, 119), QPoint(994, 178)));
  EXPECT_EQ(items[0].rect, QRect(QPoint(5, 119), QPoint(987, 178))) << "shortened by the 7 px pull";
  // The marker is painted where it is recorded.
  const QImage image = v.editor->grab().toImage();
  // The sample lies 3 columns inside the marker's left edge and 6 rows below its top, away from
  // the border.
  EXPECT_EQ(image.pixelColor(990, 125), sceneStateColor(0)) << "above the end's add button";
}

TEST(TimelineEditorPaint, TheLastCameraSelectedHasNoSecondEndButton) {
  testsupport::testApplication();
  TimelineView v;
  v.addCamera(QStringLiteral("A"), 96, Qt::blue);
  CameraAnimation* last = v.addCamera(QStringLiteral("B"), 96, Qt::red);
  // Collects the types of the buttons that belong to the last camera, in recorded order. It grabs
  // first, because a change of selection reaches the button list through painting.
  const auto typesFor = [&] {
    v.editor->grab();
    QList<int> types;
    for (const TimelineAddButton& button : v.editor->addButtons())
      if (button.item == last) types << button.type;
    return types;
  };
  // Unselected, the last camera carries the end button, type 3. Once selected it has its own pair,
  // 1 and 2, and the second of these takes the place of the end button.
  EXPECT_EQ(typesFor(), QList<int>({3}));
  EXPECT_EQ(v.editor->addButtons().last().x, 994) << "at the end of the items";
  v.editor->setSelectedItem(last);
  EXPECT_EQ(typesFor(), QList<int>({1, 2}));
  const TimelineAddButton& after = v.editor->addButtons().last();
  // The camera row starts at 119 and is 60 px high, so its middle is 149 and the button starts 16
  // px above it, at 133.
  EXPECT_EQ(after.y, 119 + 30 - 16);
  // Left plus width minus 1 is the item's right column, so the button lies 8 px to the left of the
  // item's end.
  EXPECT_EQ(after.x, v.editor->region(Editor::kCameraRow).items[1].rect.left() - 8 +
                         v.editor->region(Editor::kCameraRow).items[1].rect.width() - 1);
}

TEST(TimelineEditorPaint, OnlyAnEmptyCameraTrackReadsEmpty) {
  testsupport::testApplication();
  TimelineView v;
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  QStringList texts = paintedTexts(*v.editor);
  EXPECT_TRUE(texts.contains(QStringLiteral("Empty Cameras")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Empty Sun"))) << "no sun clip at all";
  EXPECT_FALSE(texts.contains(QStringLiteral("Empty Scene")));
  // The two rows follow different rules: a sun clip of zero length still reads as empty, while a
  // camera of zero length is enough to remove the camera text.
  v.add<SunAnimation>(v.sunTrack, 0.0);
  v.addCamera(QStringLiteral("Still"), 0, Qt::red);
  texts = paintedTexts(*v.editor);
  EXPECT_FALSE(texts.contains(QStringLiteral("Empty Cameras"))) << "a track with items, even of no length";
  EXPECT_TRUE(texts.contains(QStringLiteral("Empty Sun"))) << "a sun clip of no length";
}

TEST(TimelineEditorPaint, ItemsCarryTheirLabelsAndDurations) {
  testsupport::testApplication();
  TimelineView v;
  v.buildShowcase();
  // contains() compares whole entries, so a label that was shortened or joined with another text
  // would not be found.
  const QStringList texts = paintedTexts(*v.editor);
  for (const char* text : {"Transition", "Pause", "Hall", "Terrace", "Scene animation", "4.000s", "1.500s",
                           "0m:05.00s", "0m:10.50s"})
    EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
  EXPECT_FALSE(texts.contains(QStringLiteral("Door"))) << "a still marker has no texts";
}

TEST(TimelineEditorView, ShorteningAZoomedAnimationMovesTheViewLeft) {
  testsupport::testApplication();
  TimelineView v;
  Animation* scene = v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  // The view shows 2 of 10 s, a zoom of 5. Cutting the span to 7 s leaves its end 1 s outside, so
  // the view moves to 5 to 7 s with its length kept, and the zoom becomes 7 / 2 = 3.5.
  v.editor->setView(6.0, 8.0);
  ASSERT_DOUBLE_EQ(v.editor->zoomLevel(), 5.0);
  scene->setSpan(0.0, 7.0);
  EXPECT_DOUBLE_EQ(v.editor->viewEnd(), 7.0);
  EXPECT_DOUBLE_EQ(v.editor->viewStart(), 5.0);
  EXPECT_DOUBLE_EQ(v.editor->zoomLevel(), 3.5);
  // Not zoomed, the view follows the whole span.
  v.editor->resetView();
  scene->setSpan(0.0, 12.0);
  EXPECT_DOUBLE_EQ(v.editor->viewEnd(), 12.0);
  EXPECT_DOUBLE_EQ(v.editor->zoomLevel(), 1.0);
  // Collapsing returns to the whole animation.
  v.editor->setView(2.0, 4.0);
  v.editor->setTracksVisible(false);
  EXPECT_DOUBLE_EQ(v.editor->viewStart(), 0.0);
  EXPECT_DOUBLE_EQ(v.editor->viewEnd(), 12.0);
}

TEST(TimelineEditorTracks, AButtonFollowsItsTrackAndSwitchingOnReappliesTheTime) {
  testsupport::testApplication();
  TimelineView v;
  v.add<SceneAnimation>(v.app.sceneTrack, 10.0);
  v.app.root->setTime(4.0, true);
  QAction* scene = v.editor->trackAction(0);
  ASSERT_TRUE(scene->isChecked());
  // Switched off elsewhere: the button shows it after the next paint.
  v.app.sceneTrack->setEmitTime(false);
  EXPECT_TRUE(v.editor->trackButton(0)->isChecked());
  // Painting is what copies the track's state to the button; until then the button keeps its old
  // state.
  v.editor->grab();
  EXPECT_FALSE(v.editor->trackButton(0)->isChecked());
  EXPECT_EQ(v.app.sceneTrack->animations().size(), 1) << "its items stay";
  // On again through its button: the time is applied once, at once.
  QSignalSpy applied(v.app.sceneTrack, &Animation::timeChanged);
  // trigger() flips the checked state, so it switches the track on only because the grab above has
  // left the button unchecked.
  scene->trigger();
  EXPECT_TRUE(v.app.sceneTrack->emitTime());
  EXPECT_EQ(applied.count(), 1);
  // Off through the button: nothing applied, the clips stay.
  scene->trigger();
  EXPECT_FALSE(v.app.sceneTrack->emitTime());
  EXPECT_EQ(applied.count(), 1);
  // The camera and sun buttons switch their own tracks.
  v.editor->trackAction(2)->trigger();
  EXPECT_FALSE(v.sunTrack->emitTime());
  EXPECT_TRUE(v.app.cameraTrack->emitTime());
}

TEST(TimelineEditorTracks, ClipsAddedToATrackAreWatchedOnce) {
  testsupport::testApplication();
  TimelineView v;
  Animation* clip = v.add<NullAnimation>(v.app.cameraTrack, 1.0);
  // Read after the clip was added, since adding may itself count as a change. A second connection
  // to the same signal would make the rename count twice.
  const int before = v.editor->changeCount();
  clip->setObjectName(QStringLiteral("renamed"));
  EXPECT_EQ(v.editor->changeCount(), before + 1) << "one connection per signal";
  // A track added later is watched as well.
  auto* extra = new AnimationGroupSequential(&v.app);
  v.app.root->addAnimation(extra);
  // The baseline is taken afresh after each change to the tree, so that each rename is measured
  // alone.
  const int added = v.editor->changeCount();
  extra->setObjectName(QStringLiteral("extra"));
  EXPECT_EQ(v.editor->changeCount(), added + 1);
  v.app.root->removeAnimation(extra);
  const int removed = v.editor->changeCount();
  // The track is still used after its removal, so the test relies on removeAnimation() leaving the
  // object alive. The count standing still shows that the editor has let go of its signals.
  extra->setObjectName(QStringLiteral("gone"));
  EXPECT_EQ(v.editor->changeCount(), removed);
}

}  // namespace
