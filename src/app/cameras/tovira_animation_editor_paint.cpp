// How the timeline editor draws itself. Painting also records where each
// item and add button went, so that the pointer hits what the user sees.
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "ui/widgets/tovira_palette.h"

namespace {

// Nested clip rectangles over one painter; a shift moves the painter and
// leaves the clip where it is on screen.
class TimelineClipStack {
 public:
  // Borrows the painter, which must outlive this object. Destruction switches clipping off
  // altogether, so whatever is drawn afterwards may leave the row.
  explicit TimelineClipStack(QPainter& painter) : m_painter(painter) {}
  ~TimelineClipStack() { m_painter.setClipping(false); }
  TimelineClipStack(const TimelineClipStack&) = delete;
  TimelineClipStack& operator=(const TimelineClipStack&) = delete;

  // The rectangle is in the painter's coordinates of this moment. The first one replaces the
  // painter's clip, a later one narrows it. The translation is stored as well, because a shift
  // before the matching pop changes what those coordinates mean.
  void push(const QRect& rect) {
    m_painter.setClipRect(rect, m_entries.empty() ? Qt::ReplaceClip : Qt::IntersectClip);
    m_entries.push_back({rect, translation()});
  }
  void pop() {
    m_entries.pop_back();
    if (m_entries.empty()) {
      m_painter.setClipping(false);
      return;
    }
    const Entry& top = m_entries.back();
    // The outer rectangle was given under an older translation, so it moves by the difference to
    // stay put on screen. Pushed at x 10 and popped after shifts that brought the origin to 60, it
    // is set 50 pixels further left in the painter's present coordinates.
    m_painter.setClipRect(top.rect.translated(top.at - translation()), Qt::ReplaceClip);
  }
  void shift(int dx) { m_painter.translate(dx, 0); }
  // The painter's origin in widget pixels, as long as the transform holds nothing but
  // translations. The item rectangles kept for hit testing are built from it.
  int x() const { return translation().x(); }

 private:
  struct Entry {
    QRect rect;
    QPoint at;
  };
  QPoint translation() const {
    const QTransform& t = m_painter.worldTransform();
    return {qRound(t.dx()), qRound(t.dy())};
  }
  QPainter& m_painter;
  std::vector<Entry> m_entries;
};

// Both corners belong to the rectangle: corners(1, 0, 8, 3) is 8 wide and 4 high. Hence the "- 1"
// and "- 2" terms wherever it is called.
QRect corners(int x1, int y1, int x2, int y2) { return QRect(QPoint(x1, y1), QPoint(x2, y2)); }

QColor role(QPalette::ColorRole r) { return toviraPalette().color(r); }
QColor disabledWindowText() { return toviraPalette().color(QPalette::Disabled, QPalette::WindowText); }
QBrush hatch(const QColor& colour) { return QBrush(colour, Qt::BDiagPattern); }

}  // namespace

// Ticks and ruler are drawn even without a root. The rows, scroll band and overlay use m_root
// unchecked, so they stay behind the guard.
void ToviraAnimationEditor::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  paintTicks(p);
  paintRuler(p);
  if (!m_tracksVisible || !m_root || m_root->animations().size() <= 1) return;
  // The buttons follow the tracks, whoever switched them.
  for (int child = 0; child < 3; ++child) {
    const Animation* track = m_root->animations().value(child);
    QAction* action = trackAction(child);
    if (!track || action->isChecked() == track->emitTime()) continue;
    // Both the action and its button are silenced, since this only copies the track's state to
    // them and must not be reported as a toggle.
    const QSignalBlocker blockAction(action);
    const QSignalBlocker blockButton(trackButton(child));
    action->setChecked(track->emitTime());
    trackButton(child)->setChecked(track->emitTime());
  }
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  // Emptied before the rows are drawn, because the camera row appends to the list while it lays
  // out its items. The overlay comes last, so the collected buttons lie over all the rows.
  m_addButtons.clear();
  paintTrack(p, 0);
  paintTrack(p, 2);
  paintTrack(p, 1);
  paintScrollBand(p);
  paintOverlay(p);
}

void ToviraAnimationEditor::paintTicks(QPainter& p) {
  const QRect row = m_regions[kTickRow].rect;
  p.save();
  p.translate(row.topLeft());
  p.setPen(QPen(role(QPalette::PlaceholderText), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (m_tickCount > 1)
    for (int i = 0; i < m_tickCount; ++i) {
      // Each x is computed from i instead of adding the spacing up, so rounding errors don't grow
      // along the ruler. The 0.5 rounds to the nearest pixel.
      const int x = int(i * m_tickSpacing + m_firstTickOffset + 0.5);
      // With m_labelEvery 5 and m_firstLabelTick 2, ticks 2, 7 and 12 are tall and take labels 0,
      // 1 and 2. A spacing of zero turns labels off and keeps the modulo from dividing by zero.
      const bool labelled = m_labelEvery > 0 && i % m_labelEvery == m_firstLabelTick;
      p.drawLine(x, 0, x, (labelled ? tickHeight : tickHeight / 2) - 1);
      const int label = labelled ? i / m_labelEvery : -1;
      if (label >= 0 && label < m_tickLabels.size()) p.drawText(x + 2, tickRowHeight, m_tickLabels[label]);
    }
  p.restore();
}

// Lays out the two texts above the ruler without drawing them. A text that doesn't fit keeps its
// empty rectangle, which paintRuler takes as "leave it out".
ToviraAnimationEditor::RulerLabels ToviraAnimationEditor::rulerLabels() const {
  constexpr int kGap = 6;
  const QRect r = m_regions[kRulerBar].rect;
  QFont small = font();
  small.setPixelSize(rulerHeight);
  const QFontMetrics metrics(small);
  RulerLabels labels;
  const double offsetIn = m_root ? m_root->offsetIn() : 0.0;
  // Time counts from the trimmed start: at 5 s with 2 s trimmed off the head, the label shows 3 s.
  labels.time = formatTime((m_root ? m_root->time() : 0.0) - offsetIn, 2, true);
  labels.length = formatTime(m_root ? m_root->effectiveDuration() : 0.0, 2, true);
  // Puts the baseline two pixels above the ruler, the same height at which paintRuler draws the
  // text.
  const int top = r.top() - 2 - metrics.ascent();
  const QRect time(r.left(), top, metrics.horizontalAdvance(labels.time), metrics.height());
  const int lengthWidth = metrics.horizontalAdvance(labels.length);
  const QRect length(r.right() + 1 - lengthWidth, top, lengthWidth, metrics.height());
  if (time.left() >= 0 && time.right() < width()) labels.timeRect = time;
  // The time has precedence: the length gives way unless more than 6 pixels lie between them. If
  // the time ends at 60, the length must start at 67 or later.
  if (length.left() >= 0 && (labels.timeRect.isEmpty() || length.left() > time.right() + kGap))
    labels.lengthRect = length;
  return labels;
}

// Works from back to front: bar, hatching over the trimmed ends, kept span, time cursor, labels,
// then the trim handles. The m_trimInX, m_trimOutX and m_cursorX it reads are widget pixels and
// may lie outside the visible ruler.
void ToviraAnimationEditor::paintRuler(QPainter& p) {
  const QRect r = m_regions[kRulerBar].rect;
  const int w = width();
  const int barY = r.top() + 1, barH = r.bottom() - r.top() - 1;
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(role(QPalette::Button));
  p.drawRoundedRect(QRect(r.left(), barY, r.right() - r.left(), barH), 4, 4);
  const double duration = m_root ? m_root->duration() : 0.0;
  p.setBrush(hatch(role(QPalette::PlaceholderText)));
  if (m_trimInX > margin)
    p.drawRect(QRect(r.left(), barY, std::min(w - margin - 2, m_trimInX) - r.left(), barH));
  // The second case is a trim point scrolled out to the left: everything in view is then cut off
  // and the whole bar gets hatched. The duration test keeps an empty timeline from looking
  // trimmed.
  const bool tailTrimmed =
      (margin < m_trimOutX && m_trimOutX < w - margin - 1) || (m_trimOutX <= margin && duration > 0.0);
  if (tailTrimmed) {
    const int x = std::max(r.left(), m_trimOutX);
    p.drawRect(QRect(x, barY, r.right() - x, barH));
  }
  if (m_cursorX >= r.left()) {
    p.setBrush(role(QPalette::BrightText));
    p.drawRect(QRect(m_trimInX, barY, m_trimOutX - m_trimInX, barH));
    if (m_cursorX <= r.right()) {
      const QColor colour = role(m_hoverState == 6 ? QPalette::LinkVisited : QPalette::Highlight);
      p.save();
      p.translate(m_cursorX, topMargin);
      p.setPen(QPen(colour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(colour);
      const int half = cursorHandleWidth / 2;
      // A tag centred on the cursor with its tip at the bottom. The line drawn next continues from
      // the tip for ten pixels.
      const QPoint pentagon[] = {{half, 0},
                                 {half, cursorHandleHeight - 7},
                                 {0, cursorHandleHeight - 2},
                                 {-half, cursorHandleHeight - 7},
                                 {-half, 0}};
      p.drawPolygon(pentagon, 5);
      p.drawLine(0, cursorHandleHeight - 2, 0, cursorHandleHeight + 8);
      p.restore();
    }
  }

  QFont small = font();
  small.setPixelSize(rulerHeight);
  p.setFont(small);
  p.setPen(disabledWindowText());
  const double offsetIn = m_root ? m_root->offsetIn() : 0.0;
  const double offsetOut = m_root ? m_root->offsetOut() : 0.0;
  const RulerLabels labels = rulerLabels();
  if (!labels.timeRect.isEmpty()) p.drawText(labels.timeRect.left(), r.top() - 2, labels.time);
  if (!labels.lengthRect.isEmpty()) p.drawText(labels.lengthRect.left(), r.top() - 2, labels.length);

  // Each handle shows only its half inside the kept span.
  p.setClipRect(corners(m_trimInX, 0, m_trimOutX, m_regions[kTickRow].rect.bottom()));
  const int half = trimHandleWidth / 2;
  const QPoint handle[] = {
      {half, 0}, {half, trimHandleHeight - 2}, {0, trimHandleHeight}, {-half, trimHandleHeight - 2}, {-half, 0}};
  const int labelBaseline = m_regions[kTickRow].rect.height() - 2;
  // Points scrolled out of view get no handle. hitTest applies the same range, so a handle that
  // isn't drawn can't be grabbed.
  const auto onRuler = [&](int x) { return margin <= x && x <= w - 1 - margin; };
  if (onRuler(m_trimInX)) {
    p.save();
    p.translate(m_trimInX, m_regions[kTrimInHandle].rect.top());
    QColor colour = disabledWindowText();
    if (m_hoverState == 10) {
      colour = role(QPalette::Text);
      const QString text = formatTime(offsetIn, 2, true);
      p.setPen(role(QPalette::Window));
      p.setBrush(role(QPalette::Window));
      // A background box covers the tick labels below before the trim value is written. It runs to
      // the right, into the kept span, because the clip would cut it off on the other side.
      p.drawRect(QRect(0, 0, 3 + p.fontMetrics().horizontalAdvance(text) + 8, tickRowHeight));
      p.setPen(colour);
      p.drawText(6, labelBaseline, text);
    }
    p.setPen(colour);
    p.setBrush(colour);
    p.drawPolygon(handle, 5);
    p.restore();
  }
  if (onRuler(m_trimOutX)) {
    p.save();
    p.translate(m_trimOutX, m_regions[kTrimOutHandle].rect.top());
    QColor colour = disabledWindowText();
    if (m_hoverState == 11) {
      colour = role(QPalette::Text);
      const QString text = QStringLiteral("-") + formatTime(offsetOut, 2, true);
      // The box lies left of the handle here. A text 40 pixels wide gives a box of 51, from -51 to
      // 0, with the text starting at -45.
      const int boxWidth = p.fontMetrics().horizontalAdvance(text) + 3 + 8;
      p.setPen(role(QPalette::Window));
      p.setBrush(role(QPalette::Window));
      p.drawRect(QRect(-boxWidth, 0, boxWidth, tickRowHeight));
      p.setPen(colour);
      p.drawText(6 - boxWidth, labelBaseline, text);
    }
    p.setPen(colour);
    p.setBrush(colour);
    p.drawLine(0, 0, 0, -(rulerHeight + 2));
    p.drawPolygon(handle, 5);
    p.restore();
  }
  p.setClipping(false);
  p.restore();
}

// Draws one row and in the same pass records its track, items and rectangles in m_regions, which
// trackAt and itemAt read later. A change to the layout here therefore changes what the pointer
// hits. Index 0 is the scene row, 1 the camera row and 2 the sun row.
void ToviraAnimationEditor::paintTrack(QPainter& p, int index) {
  auto* track = qobject_cast<AnimationGroup*>(m_root->animations().value(index));
  if (!track) return;
  TimelineRegion& g = m_regions[index == 0 ? kSceneRow : index == 1 ? kCameraRow : kSunRow];
  const QRect rowRect = g.rect;
  const int h = rowRect.height(), wr = rowRect.width(), w = width();
  const bool shot = m_shotMode && index == 1;
  const int textBottom = h - 3 - (h > 20 ? 1 : 0);
  const QList<Animation*>& items = track->animations();
  g.itemsRect = rowRect;
  g.track = track;
  // Fresh entries drop the previous layout. Items that the loop doesn't reach keep an empty entry,
  // which no position matches.
  g.items = QVector<TimelineItemRect>(items.size());

  p.save();
  // Starts from the bare widget coordinates, so that the clip stack's x() is a widget position.
  p.resetTransform();
  p.translate(rowRect.topLeft());
  p.setPen(role(QPalette::Base));
  p.setBrush(role(QPalette::Button));
  p.drawRoundedRect(QRect(0, 0, wr - 1, h - 1), 4, 4);
  // Held in an optional so that the clip can be ended before the function does: the hints,
  // hatching and selection frame further down are drawn without it.
  std::optional<TimelineClipStack> stack(std::in_place, p);
  stack->push(corners(1, 0, wr - 2, h - 1));

  const double visible = m_viewEnd - m_viewStart;
  double t = track->start();
  double idealX = rowRect.left();
  if (t > 0.0 && t > m_viewStart) idealX += (t - m_viewStart) / visible * wr;
  if (shot) {
    const int scrollWidth = w - 1 - 2 * margin;
    // Scrolls the zoomed shot row. With a width of 400, zoom 2 and scroll 0.5, the content is 800
    // wide and moves 200 to the left; scroll 1 brings its end into view.
    stack->shift(-int((int(scrollWidth * m_shotZoom) - scrollWidth) * m_shotScroll));
  }
  const auto isStill = [](const Animation* item) {
    const auto* camera = qobject_cast<const CameraAnimation*>(item);
    return camera && camera->frameCount() == 0;
  };
  // Kept in widget x and row y and drawn after the loop, since the next item would paint over the
  // shared border.
  std::optional<QRect> selection;
  const QColor keyColour0 = sceneStateColor(0);

  for (int i = 0; i < items.size(); ++i) {
    Animation* item = items[i];
    const double d = item->effectiveDuration();
    auto* camera = qobject_cast<CameraAnimation*>(item);
    auto* transition = qobject_cast<CameraTransitionAnimation*>(item);
    // Set before an item can be skipped, so entries outside the view have an item but an empty
    // rectangle. The drop line checks for that.
    g.items[i].item = item;
    int x = stack->x();
    int b = 0;
    double hiddenHead = 0.0, hiddenTail = 0.0;
    if (shot) {
      b = camera ? shotCameraWidth : shotItemWidth;
    } else {
      const double e = t + d;
      // Items before the view only advance the time; the first one beyond it ends the loop. The
      // comparisons are strict, so a still camera of zero length exactly at the view's end is
      // still laid out.
      if (t > m_viewEnd || e < m_viewStart) {
        if (e > m_viewEnd) break;
        t = e;
        continue;
      }
      hiddenTail = std::max(0.0, e - m_viewEnd);
      hiddenHead = std::max(0.0, m_viewStart - t);
      if (visible > 0.0) {
        // A running ideal position keeps rounding from adding up.
        const double width = (d - hiddenTail - hiddenHead) / visible * wr;
        const double err = x - idealX;
        // The extra pixel is the border column shared with the next item. Three items of 33.4
        // pixels advance by 33, 33 and 34: before the third, x is 0.8 behind the ideal position,
        // so one pixel is added.
        b = int(width) + 1;
        if (err > 0.5)
          b -= int(err + 0.5);
        else if (err < -0.5)
          b += int(0.5 - err);
        // Neither negative nor wider than what is left of the row.
        b = std::max(0, std::min(b, wr - (x - margin)));
        idealX += width;
      }
      t = e;
    }
    const bool pathCamera =
        camera && camera->frameCount() > 1 && camera->camera && camera->camera->sceneCameraIndex < 0;
    const bool stillCamera = isStill(item);
    const bool marker = stillCamera && !shot;
    if (marker) {
      // A still camera keeps a visible marker, at the very end pulled left
      // over the item before it.
      const int n = margin + wr - x;
      // The marker takes up to 8 pixels although the clip has no duration. The next item sees the
      // painter ahead of the ideal position and becomes narrower by as much.
      b = std::min(n, 8);
      int pull = 0;
      // With one pixel left, the last marker is pulled 7 to the left and gets its full 8. For two
      // still cameras at the end, the first is placed 15 pixels before the edge: 8 each, less the
      // shared border.
      if (i == items.size() - 1 && hiddenTail == 0.0 && b <= 1)
        pull = 8 - b;
      else if (i == items.size() - 2 && hiddenTail == 0.0 && n <= 12 && isStill(items.last()))
        pull = 15 - n;
      if (pull > 0) {
        stack->shift(-pull);
        // The item before was recorded at its full width, so its rectangle is shortened too.
        // Otherwise a click on the marker would find that item first.
        if (i > 0) g.items[i - 1].rect.setRight(g.items[i - 1].rect.right() - pull);
        b = 8;
        x = stack->x();
      }
    }

    if (b > 1) {
      p.setPen(role(QPalette::Mid));
      p.setBrush(role(QPalette::Button));
      // While an edge is dragged, the items concerned get an outline of their own. A selected one
      // then shows neither selection frame nor add buttons, which would be in the way.
      const bool resizing = m_dragState != 0 && m_hoverState >= 1 && m_hoverState <= 3 &&
                            (item == m_leftItem || item == m_rightItem);
      if (resizing) {
        p.setPen(keyColour0);
      } else if (item == m_selectedItem) {
        selection = corners(x, 0, x + b - 2, h - 2);
        if (index == 1) {
          // On a wide item the buttons move inside by their radius, on a narrow one they sit on
          // its edges so that they overlap less. With a radius of 8, an item of 40 pixels has them
          // at x + 8 and x + 31.
          const int k = b > 3 * addButtonRadius ? addButtonRadius : 0;
          const int y = rowRect.top() + h / 2 - 2 * addButtonRadius;
          m_addButtons.append({x + k, y, item, 1});
          m_addButtons.append({x - k + b - 1, y, item, 2});
        }
      }
      QString label;
      if (transition) {
        p.drawRoundedRect(QRect(0, 0, b - 1, h - 1), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(role(QPalette::BrightText));
        // The curve may be much longer than the visible box, so it is clipped to the inside of the
        // frame.
        stack->push(corners(1, 1, b - 2, h - 2));
        const double dur = transition->duration();
        const double full = shot ? b : (visible > 0.0 ? dur / visible * wr : 0.0);
        // A hidden head moves the curve left, so its visible part stays.
        const double hidden = dur > 0.0 ? hiddenHead / dur * full : 0.0;
        // The curve spans the whole transition, not just the visible part. If 1 s of 4 s is
        // scrolled away and the full width is 400, it runs from -100 to 300.
        const int x0 = int(-hidden), x1 = int(full - hidden);
        QPainterPath curve(QPointF(x0, h));
        // Type 0 is a straight line, 1 starts flat, 2 ends flat and 3 does both. For another value
        // no curve is added, and the closing lines enclose no area.
        switch (transition->interpolation) {
          case 0:
            curve.lineTo(x1, 1);
            break;
          case 1:
            curve.cubicTo(x1 / 2, h, x1, 0, x1, 1);
            break;
          case 2:
            curve.cubicTo(0, h, x1 / 2, 0, x1, 1);
            break;
          case 3:
            curve.cubicTo(x1 / 2, h, x1 / 2, 0, x1, 1);
            break;
          default:
            break;
        }
        curve.lineTo(x1, h);
        curve.lineTo(x0, h);
        p.drawPath(curve);
        stack->pop();
        label = tr("Transition");
      } else if (camera && (!stillCamera || shot)) {
        p.setBrush(pathCamera || !stillCamera ? role(QPalette::BrightText) : keyColour0);
        p.drawRoundedRect(QRect(0, 0, b - 1, h - 1), 4, 4);
        const QPixmap thumbnail = camera->camera ? camera->camera->thumbnail : QPixmap();
        if (!thumbnail.isNull()) {
          const double ratio = thumbnail.devicePixelRatioF();
          const int logicalW = qRound(thumbnail.width() / ratio), logicalH = qRound(thumbnail.height() / ratio);
          const int tw = logicalH > 0 ? int(double(logicalW) / logicalH * (h - 4)) : 0;
          // The picture is drawn when at least half of it fits; the clip cuts off the rest. A 160
          // x 90 thumbnail in a row 40 high is 64 wide, so the item needs 32 pixels.
          if (b >= tw / 2) {
            stack->push(corners(2, 2, b - 3, h - 3));
            p.drawPixmap(QRect(2, 2, tw, h - 4), thumbnail);
            stack->pop();
          }
        }
      } else if (marker) {
        p.setBrush(keyColour0);
        p.drawRoundedRect(QRect(0, 0, b - 1, h - 1), 3, 3);
      } else {
        if (qobject_cast<NullAnimation*>(item)) label = tr("Pause");
        p.setBrush(role(QPalette::BrightText));
        p.drawRoundedRect(QRect(0, 0, b - 1, h - 1), 4, 4);
      }
      // A marker is too narrow for text. Other items show their name at the bottom left and their
      // effective duration at the top right.
      if (!marker) {
        QColor text;
        if (index == 0)
          text = sceneStateColor(2);
        else if (index == 2)
          text = sceneStateColor(3);
        else if (pathCamera)
          text = sceneStateColor(1);
        else if (transition || qobject_cast<NullAnimation*>(item))
          text = Qt::white;
        else
          text = role(QPalette::Highlight);
        p.setPen(text);
        const QString name = label.isEmpty() ? item->objectName() : label;
        if (!name.isEmpty()) p.drawText(corners(3, 1, b - 2, textBottom), Qt::AlignLeft | Qt::AlignBottom, name);
        p.drawText(corners(1, 1, b - 4, textBottom), Qt::AlignRight | Qt::AlignTop, formatTime(d, 3, false));
      }
      // Small corner triangles tell that the item's head or tail is trimmed. Below this width the
      // two would run into each other.
      if (b > 16) {
        p.setPen(keyColour0);
        p.setBrush(keyColour0);
        if (item->offsetIn() > 0.0) {
          const QPoint head[] = {{1, 1}, {7, 1}, {1, 7}};
          p.drawPolygon(head, 3);
        }
        if (item->offsetOut() > 0.0) {
          const QPoint tail[] = {{b - 8, 1}, {b - 2, 1}, {b - 2, 7}};
          p.drawPolygon(tail, 3);
          p.drawPoint(b - 2, 7);
        }
      }
    }
    // Recorded in widget coordinates and also for items too narrow to be drawn. With b at 0 the
    // rectangle is empty and can't be hit.
    g.items[i].rect = corners(x, rowRect.top(), x + b - 1, rowRect.top() + h - 1);
    // Neighbours share their border column.
    if (b > 0) stack->shift(b - 1);
  }

  if (index == 1) {
    const int x = stack->x();
    if (track->emitTime() && !shot && margin < m_cursorX && m_cursorX < w - margin - 1) {
      for (const TimelineItemRect& entry : g.items) {
        // The first rectangle wins, so on a shared border column the earlier item counts.
        if (!entry.rect.contains(m_cursorX, rowRect.top())) continue;
        const auto* under = qobject_cast<const CameraTransitionAnimation*>(entry.item);
        // Strictly inside the transition's kept part, so that there is something on both sides of
        // the new camera. The button sits in the lower part of the row, away from the selected
        // item's buttons.
        if (under && under->time() > under->start() + under->offsetIn() &&
            under->time() < under->end() - under->offsetOut())
          m_addButtons.append({m_cursorX, rowRect.top() + h / 2 + 2 * addButtonRadius, entry.item, 0});
        break;
      }
    }
    // The button for appending shows when the end of the track is in view. On an empty track it
    // carries a null item.
    if (track->end() <= m_viewEnd) {
      Animation* last = items.isEmpty() ? nullptr : items.last();
      // The selected last camera has its after-button already.
      if (!(m_addButtons.size() >= 2 && m_addButtons.last().item == last))
        m_addButtons.append({x, rowRect.top() + h / 2, last, 3});
    }
  }
  // Ends the row's clipping.
  stack.reset();

  p.resetTransform();
  p.translate(rowRect.topLeft());
  // The scene and sun rows also count as empty when nothing in them lasts. The camera row doesn't,
  // since still cameras have no duration but are there.
  if (items.isEmpty() || (index != 1 && track->duration() == 0.0)) {
    p.setPen(role(QPalette::PlaceholderText));
    p.drawText(corners(3, 1, wr - 2, textBottom), Qt::AlignLeft | Qt::AlignBottom,
               tr("Empty ") + track->objectName());
  }

  p.resetTransform();
  // From here on x is a widget coordinate, as the trim points, selection and recorded rectangles
  // are; y still starts at the row.
  p.translate(0, rowRect.top());
  if (!shot) {
    p.setPen(Qt::NoPen);
    const double duration = m_root->duration();
    const auto hatched = [&](const QRect& rect) {
      p.setBrush(hatch(Qt::black));
      p.drawRect(rect);
      p.setBrush(hatch(role(QPalette::PlaceholderText)));
      p.drawRect(rect);
    };
    if (m_trimInX > margin) hatched(QRect(margin, 1, std::min(w - margin - 2, m_trimInX) - margin, h - 2));
    if ((margin < m_trimOutX && m_trimOutX < w - margin - 1) || (m_trimOutX <= margin && duration > 0.0)) {
      const int x = std::max(rowRect.left(), m_trimOutX);
      hatched(QRect(x, 1, rowRect.right() - x, h - 2));
    }
  }
  if (selection) {
    p.setPen(role(QPalette::Highlight));
    p.setBrush(Qt::NoBrush);
    p.drawRect(*selection);
  }
  if (m_dropTrack == track && m_dropIndex >= 0) {
    int x = margin;
    // The line marks the left edge of the item to insert before, or the right edge of the last
    // item for an insertion at the end. Items out of view have no valid rectangle and leave the
    // line at the row's edge.
    if (m_dropIndex < g.items.size()) {
      if (g.items[m_dropIndex].rect.isValid()) x = g.items[m_dropIndex].rect.left();
    } else if (!g.items.isEmpty()) {
      x = g.items.last().rect.isValid() ? g.items.last().rect.right() : wr - 1;
    }
    p.setPen(QPen(role(QPalette::Highlight), 1, Qt::DashLine));
    p.drawLine(x, 0, x, h);
    p.drawLine(x + 1, 0, x + 1, h);
  }
  p.restore();
}

// Shows which part is in view. The timeline zoom comes before the shot zoom, the same order in
// which hitTest decides what a press on the band drags.
void ToviraAnimationEditor::paintScrollBand(QPainter& p) {
  const QRect band = m_regions[kScrollBand].rect;
  const int u = width() - 2 * margin - 3;
  const double duration = m_root->duration();
  p.save();
  p.translate(band.topLeft());
  p.setPen(Qt::NoPen);
  if (m_zoomLevel > 1.0) {
    int thumbW = u, thumbX = 0;
    if (duration > 0.0) {
      // With a band of 600, a duration of 60 s and a view from 15 s to 30 s, the thumb is 150 wide
      // and starts at 150. Without a duration it fills the band.
      thumbW = int(u * (m_viewEnd - m_viewStart) / duration + 0.5);
      thumbX = int(u * m_viewStart / duration + 0.5);
    }
    p.setBrush(role(QPalette::BrightText));
    p.drawRect(QRect(thumbX + 1, 1, thumbW, bandHeight - 2));
  } else if (m_shotZoom > 1.0) {
    // dragTo computes the same thumb width to turn pixels into scroll. The two must agree, or the
    // thumb would drift away from the pointer.
    const int thumbW = int(u / m_shotZoom + 0.5);
    const int thumbX = int(m_shotScroll * (u - thumbW));
    p.setBrush(disabledWindowText());
    p.drawRect(QRect(thumbX + 1, 1, thumbW, bandHeight - 2));
  } else if (!m_shotMode && duration > 0.0) {
    QFont hint = font();
    hint.setPixelSize(spacing + bandHeight);
    p.setFont(hint);
    p.setPen(disabledWindowText());
    p.drawText(0, bandHeight, QStringLiteral(" alt+wheel to zoom timeline"));
  }
  p.restore();
}

void ToviraAnimationEditor::paintOverlay(QPainter& p) {
  const int w = width();
  const int bottom = (m_shotMode ? m_regions[kCameraRow].rect.top() : m_regions[kScrollBand].rect.top()) - spacing;
  const auto onRuler = [&](int x) { return margin <= x && x <= w - 1 - margin; };
  const auto trimLine = [&](int x, bool hovered) {
    // A trim line close to the cursor starts lower, at the ruler, so that it doesn't run through
    // the cursor's handle.
    const int top = 2 * std::abs(m_cursorX - x) > cursorHandleWidth ? topMargin : m_regions[kRulerBar].rect.top();
    p.setPen(hovered ? role(QPalette::Text) : disabledWindowText());
    p.drawLine(x, top, x, bottom);
  };
  p.save();
  if (onRuler(m_trimInX)) trimLine(m_trimInX, m_hoverState == 10);
  if (onRuler(m_trimOutX)) trimLine(m_trimOutX, m_hoverState == 11);
  if (onRuler(m_cursorX)) {
    p.setPen(role(m_hoverState == 6 ? QPalette::AlternateBase : QPalette::Highlight));
    p.drawLine(m_cursorX, m_regions[kCursorHandle].rect.bottom() + 1, m_cursorX, bottom);
  }
  const QIcon normal(QStringLiteral(":/res/icons/anim_add_element_icon.svg"));
  const QIcon hover(QStringLiteral(":/res/icons/anim_add_element_hover_icon.svg"));
  // The button's type added to 12 is its hover state. hitTest sets that number and
  // mouseReleaseEvent subtracts it again, so types must stay within 0 to 3.
  for (const TimelineAddButton& button : m_addButtons) {
    const QRect square = corners(button.x - addButtonRadius, button.y - addButtonRadius, button.x + addButtonRadius,
                                 button.y + addButtonRadius);
    (m_hoverState == 12 + button.type ? hover : normal).paint(&p, square);
  }
  p.restore();
}
