// The timeline editor's geometry, its visible range and the ruler's ticks
// and texts in the time display chosen.
#include <QResizeEvent>

#include <cmath>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"

namespace {

// Both corners belong to the rectangle: 0 to 9 is 10 wide, which is why callers take 1 off the far
// edge.
QRect fromCorners(int x1, int y1, int x2, int y2) { return QRect(QPoint(x1, y1), QPoint(x2, y2)); }

}  // namespace

// The height adds up the same margins, gaps and rows that layoutRegions() stacks from top to
// bottom, so the two must change together.
QSize ToviraAnimationEditor::minimumSizeHint() const {
  const int width = devicePixelRatioF() > 1.0 ? 150 : 250;
  int height = topMargin + 3 * spacing + tickRowHeight + rulerHeight;
  if (m_tracksVisible)
    height += bandGap + rowGap + cameraRowHeight + bandHeight + 2 * rowHeight + 4 * spacing;
  return {width, height};
}

void ToviraAnimationEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  onTimelineChange();
}

void ToviraAnimationEditor::layoutRegions() {
  const int w = width();
  // Adding 0.5 before the cut to int rounds to the nearest pixel: with 2 to 12 s shown over 500
  // pixels, a pixel is 0.02 s and 7 s lands 250 pixels right of the margin. An empty view, or a
  // width below the two margins, fails the test for a positive scale and puts the marks at 0.
  const double secondsPerPixel = (m_viewEnd - m_viewStart) / (w - 2 * margin);
  const auto toX = [&](double t) { return int((t - m_viewStart) / secondsPerPixel + margin + 0.5); };
  if (m_root && secondsPerPixel > 0.0) {
    m_cursorX = toX(m_root->time());
    m_trimInX = toX(m_root->offsetIn());
    m_trimOutX = toX(m_root->end() - m_root->offsetOut());
  } else {
    m_cursorX = m_trimInX = m_trimOutX = 0;
  }
  // The very end is drawn on the last column, not beyond it.
  if (m_root && m_viewEnd == m_root->end()) {
    // The end time maps to w - margin, which is one pixel past the right edge of the rows.
    m_cursorX = std::min(m_cursorX, w - 1 - margin);
    m_trimOutX = std::min(m_trimOutX, w - 1 - margin);
  }

  const int x1 = margin, x2 = w - margin - 1;
  const int rulerY1 = topMargin + spacing, rulerY2 = rulerY1 + rulerHeight - 1;
  const int tickY1 = rulerY1 + rulerHeight + spacing, tickY2 = tickY1 + tickRowHeight - 1;
  const int sceneY1 = tickY1 + tickRowHeight + spacing + rowGap;
  const int sunY1 = sceneY1 + rowHeight + spacing;
  const int cameraY1 = sunY1 + rowHeight + spacing;
  const int bandY1 = cameraY1 + cameraRowHeight + spacing + bandGap;
  m_regions[kRulerBar].rect = fromCorners(x1, rulerY1, x2, rulerY2);
  const int cursorX1 = m_cursorX - cursorHandleWidth / 2;
  m_regions[kCursorHandle].rect =
      fromCorners(cursorX1, topMargin, cursorX1 + cursorHandleWidth - 1, topMargin + cursorHandleHeight - 1);
  const int trimInX1 = m_trimInX - trimHandleWidth / 2;
  m_regions[kTrimInHandle].rect =
      fromCorners(trimInX1, rulerY1, trimInX1 + trimHandleWidth - 1, rulerY1 + trimHandleHeight - 1);
  const int trimOutX1 = m_trimOutX - trimHandleWidth / 2;
  m_regions[kTrimOutHandle].rect = fromCorners(trimOutX1, rulerY1, trimOutX1 + trimHandleWidth - 1, rulerY2);
  m_regions[kTickRow].rect = fromCorners(x1, tickY1, x2, tickY2);
  m_regions[kSceneRow].rect = fromCorners(x1, sceneY1, x2, sceneY1 + rowHeight - 1);
  m_regions[kSunRow].rect = fromCorners(x1, sunY1, x2, sunY1 + rowHeight - 1);
  m_regions[kCameraRow].rect = fromCorners(x1, cameraY1, x2, cameraY1 + cameraRowHeight - 1);
  m_regions[kScrollBand].rect = fromCorners(x1, bandY1, x2, bandY1 + bandHeight - 1);
}

void ToviraAnimationEditor::onChange() {
  ++m_changeCount;
  layoutRegions();
  m_shotZoom = 1.0;
  if (m_shotMode && m_tracksVisible && m_root && m_root->animations().size() > 1) {
    auto* track = qobject_cast<AnimationGroup*>(m_root->animations()[1]);
    int contentWidth = 0;
    if (track)
      for (const Animation* item : track->animations())
        contentWidth += qobject_cast<const CameraAnimation*>(item) ? shotCameraWidth : shotItemWidth;
    // The zoom is the next quarter strictly above the ratio: 1.0 gives 1.25 and 1.3 gives 1.5.
    // Below 1.0 everything fits, so the zoom stays 1 and the scroll returns to 0.
    const double ratio = double(contentWidth) / (width() - 1 - 2 * margin);
    if (ratio >= 1.0)
      m_shotZoom = std::floor(4.0 * ratio + 1.0) / 4.0;
    else
      m_shotScroll = 0.0;
  }
  update();
}

void ToviraAnimationEditor::onTimeSpanChange() {
  const double start = m_root ? m_root->start() : 0.0;
  const double end = m_root ? m_root->end() : 0.0;
  const double duration = m_root ? m_root->duration() : 0.0;
  // A zoomed view keeps its width: it moves by where it was, not by where
  // the clamps below put it.
  const double oldStart = m_viewStart, oldEnd = m_viewEnd;
  // If the new duration lies before the whole view, both ends clamp to the same value, and the
  // equality test below then falls back to the full span.
  m_viewStart = std::min(m_viewStart, duration);
  m_viewEnd = std::min(m_viewEnd, duration);
  if (duration == 0.0) {
    m_zoomLevel = 1.0;
    m_viewStart = m_viewEnd = 0.0;
  } else if (m_viewStart == m_viewEnd || m_zoomLevel == 1.0) {
    m_zoomLevel = 1.0;
    m_viewStart = start;
    m_viewEnd = end;
  } else if (m_zoomLevel > 1.0) {
    // Zoomed in: the view keeps its width inside the new span.
    const double visible = oldEnd - oldStart;
    // Say 6 to 10 s is shown and the span shrinks from 0-10 to 0-8: the end becomes 8, the start 8
    // - 4 = 4, and the level 8 / 4 = 2.
    if (oldEnd > end) {
      m_viewEnd = end;
      m_viewStart = std::max(start, m_viewEnd - visible);
    } else if (start > oldStart) {
      m_viewStart = start;
      m_viewEnd = std::min(end, m_viewStart + visible);
    }
    m_zoomLevel = duration / (m_viewEnd - m_viewStart);
  }
  onTimelineChange();
}

void ToviraAnimationEditor::onTimelineChange() {
  // The distance from the first column to the last, one less than the number of columns. Ticks are
  // worked out before onChange() asks for the repaint.
  const double usable = width() - 2 * margin - 1;
  const double visible = m_viewEnd - m_viewStart;
  if (m_timeDisplay == 1)
    timelineChangeFrames(usable, visible);
  else
    timelineChangeTime(usable, visible);
  onChange();
}

void ToviraAnimationEditor::timelineChangeFrames(double usable, double visible) {
  static constexpr int kSteps[] = {1, 2, 10, 25, 100, 250, 1000, 2500, 10000, 25000, 100000};
  const double fps = m_root ? m_root->fps() : 24.0;
  const double frames = visible * fps;
  const double pixelsPerFrame = usable / frames;
  m_labelEvery = 5;
  int step = 1;
  // Takes the smallest step that puts ticks at least 20 pixels apart. With 10 s at 24 fps over 960
  // pixels a frame is 4 pixels, so 1 and 2 are skipped and 10 gives 25 ticks, 40 pixels apart.
  for (int candidate : kSteps) {
    if (candidate * pixelsPerFrame < 20.0) continue;
    step = candidate;
    m_tickCount = int(frames / step + 1);
    // Nothing to show has no spacing; the last one stays.
    if (frames > 0.0) m_tickSpacing = usable / (frames / step);
    if (step == 1) m_labelEvery = m_tickSpacing > 40 ? 1 : m_tickSpacing > 30 ? 2 : 5;
    break;
  }
  const int firstFrame = int(std::ceil(m_viewStart * fps));
  const double before = firstFrame - m_viewStart * fps;
  // An empty view makes pixelsPerFrame infinite, and zero times infinity is NaN, so a start on a
  // whole frame gets its 0 directly.
  m_firstTickOffset = before != 0.0 ? before * pixelsPerFrame : 0.0;
  // At step 1 with every fifth tick labelled, a first frame of 23 gives (5 - 3) % 5 = 2, which is
  // frame 25. The outer remainder turns 5 into 0 when the first frame is already a multiple.
  m_firstLabelTick = (m_labelEvery - firstFrame % m_labelEvery) % m_labelEvery;
  m_tickLabels.clear();
  for (int i = m_firstLabelTick; i < m_tickCount; i += m_labelEvery)
    m_tickLabels << QStringLiteral("%1").arg(qint64(firstFrame) + qint64(i) * step);
}

void ToviraAnimationEditor::timelineChangeTime(double usable, double visible) {
  static constexpr int kSteps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
  const int base = m_timeDisplay == 2 ? int(minTickSpacing * 1.25) : minTickSpacing;
  m_tickCount = int(usable) / base + 1;
  // Milliseconds per 40 pixels; past the last step it stays as it is.
  double ms = std::trunc(minTickSpacing * (visible * 1000.0 / usable));
  if (!std::isfinite(ms)) ms = 0.0;  // a widget narrower than its margins
  // With a minimum of 40 pixels, 10 s over 1000 pixels needs 400 ms per tick, so 500 is taken: 21
  // ticks, 50 pixels apart.
  for (int step : kSteps) {
    if (!(ms < step)) continue;
    ms = step;
    const double n = visible / (step * 0.001) + 1;
    m_tickCount = int(n);
    if (n > 1.0) m_tickSpacing = usable / (n - 1);
    break;
  }
  m_labelEvery = 2;
  // A start at 1.2 s with 500 ms steps is 2.4 ticks in, so the first tick shown is number 3, at
  // 1.5 s. Odd ticks get no text, so labels begin at index 1, whose time is (1 + 0.6) * 0.5 + 1.2
  // = 2 s.
  const double startTicks = ms > 0.0 ? m_viewStart / (ms * 0.001) : 0.0;
  m_firstLabelTick = int(qint64(startTicks + 0.9999) % 2);
  const double frac = startTicks - std::trunc(startTicks);
  const double fill = (frac < 0.001 || frac > 0.999 || frac == 0.0) ? 0.0 : 1.0 - frac;
  m_firstTickOffset = fill > 0.0 ? fill * m_tickSpacing : 0.0;
  m_tickLabels.clear();
  for (int i = m_firstLabelTick; i < m_tickCount; i += 2)
    m_tickLabels << formatTime((i + fill) * ms * 0.001 + m_viewStart, 2, true);
}

QString ToviraAnimationEditor::formatTime(double seconds, int precision, bool minutesForm) const {
  const auto timeText = [&](int decimals) {
    if (!minutesForm) return QString::number(seconds, 'f', decimals) + QLatin1Char('s');
    // 75.5 s with two decimals becomes 1m:15.50s; the field width pads seconds below 10 with a
    // leading zero.
    const qint64 minutes = qint64(seconds / 60.0);
    const double rest = seconds - 60.0 * double(minutes);
    return QStringLiteral("%1m:%2%3")
        .arg(QString::number(minutes), QStringLiteral("%1").arg(rest, decimals ? decimals + 3 : 2, 'f', decimals,
                                                                 QLatin1Char('0')),
             QStringLiteral("s"));
  };
  const auto framesText = [&] {
    const double fps = m_root ? m_root->fps() : 24.0;
    // The cast drops the fraction; the small addition keeps a product that lands just under a
    // whole number from losing a frame.
    return QString::number(qint64(fps * seconds + 0.001)) + QLatin1Char('f');
  };
  switch (m_timeDisplay) {
    case 0:
      return timeText(precision);
    case 1:
      return framesText();
    case 2:
      // The precision is not used here: 75 s at 24 fps reads 1m:15s; 1800f.
      return timeText(0) + QStringLiteral("; ") + framesText();
    default:
      return {};
  }
}
