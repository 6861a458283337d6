// How the timeline editor answers the pointer, the wheel and drops. What
// the pointer is over comes from the layout the last paint recorded, so a
// click hits what the user sees.
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "app/cameras/tovira_animation_editor.h"
#include "app/cameras/tovira_animation_editor_handlers.h"
#include "app/project/animation.h"
#include "ui/widgets/tovira_mime_data.h"

namespace {

constexpr int kUnlimited = INT_MAX;
// Half the width of the handles that the pointer can grab.
constexpr int kTrimGrab = 3, kCursorGrab = 5;
// Pixels a press may wander before it becomes a drag.
constexpr int kDragStart = 3;
// An item this wide or narrower has no edge zones; an edge zone is this deep.
constexpr int kEdgeZoneItem = 30, kEdgeZone = 15;
// Times this close to the start or the end of the timeline are taken as them.
constexpr double kTimeSnap = 0.001;

// The multiple of `step` nearest to q x step, a half going down.
double roundToStep(double q) {
  const double whole = std::trunc(q);
  return q - whole > 0.5 ? whole + 1.0 : whole;
}

// The states for which setHoverState sets a cursor. Both lists must match: a state missing here
// would leave its cursor behind. State 4 gets its cursor in setDragState instead.
bool cursorChanging(int state) {
  return state == 1 || state == 2 || state == 3 || state == 6 || state == 8 || state == 9;
}
// States whose colours or labels differ in paintEvent, so entering or leaving them needs a
// repaint.
bool repaintedState(int state) { return state == 6 || (state >= 10 && state <= 15); }

}  // namespace

Animation* ToviraAnimationEditor::leftItem() const { return m_leftItem; }
Animation* ToviraAnimationEditor::rightItem() const { return m_rightItem; }
AnimationGroup* ToviraAnimationEditor::dropTrack() const { return m_dropTrack; }

// Tells how an edge drag acts. These items have a running content of their own and get trimmed
// through their offsets; the others simply change their duration. A camera needs at least two keys
// and some frames for it.
bool ToviraAnimationEditor::hasOwnTimeline(const Animation* item) {
  if (qobject_cast<const SceneAnimation*>(item)) return true;
  const auto* camera = qobject_cast<const CameraAnimation*>(item);
  return camera && camera->camera && camera->camera->keys.size() >= 2 && camera->frameCount() > 0;
}

// The usable width between the margins maps linearly to the view: halfway across a view from 10 s
// to 20 s is 15 s. Positions beyond the margins give times outside the view, so callers limit the
// result.
double ToviraAnimationEditor::timeAt(double x) const {
  const double usable = width() - 1 - 2 * margin;
  return m_viewStart + (m_viewEnd - m_viewStart) / usable * (x - margin);
}

AnimationGroup* ToviraAnimationEditor::trackAt(QPoint pos) const {
  for (int row : {kSceneRow, kSunRow, kCameraRow})
    if (m_regions[row].rect.contains(pos)) return m_regions[row].track;
  return nullptr;
}

Animation* ToviraAnimationEditor::itemAt(QPoint pos, QRect* rect) const {
  for (int row : {kSceneRow, kSunRow, kCameraRow}) {
    const TimelineRegion& region = m_regions[row];
    if (!region.itemsRect.contains(pos)) continue;
    // Neighbours share a border column, and there the earlier item is returned. Null means that
    // the position is on no item; rect is then left untouched.
    for (const TimelineItemRect& entry : region.items)
      if (entry.item && entry.rect.contains(pos)) {
        if (rect) *rect = entry.rect;
        return entry.item;
      }
  }
  return nullptr;
}

// Searches the root's present tracks, not the recorded layout, so an item that has since been
// removed gives null.
AnimationGroup* ToviraAnimationEditor::trackOf(const Animation* item) const {
  if (!m_root || !item) return nullptr;
  for (Animation* child : m_root->animations()) {
    auto* track = qobject_cast<AnimationGroup*>(child);
    if (track && track->animations().contains(const_cast<Animation*>(item))) return track;
  }
  return nullptr;
}

double ToviraAnimationEditor::itemStart(const Animation* item) const {
  const AnimationGroup* track = trackOf(item);
  return track ? clipTimelineStart(*track, item) : 0.0;
}

// The pixels the item would cover without its trims, which bound how far an edge can be pulled
// out. An item showing from 10 s with 2 s trimmed and 8 s of duration reaches from 8 s to 16 s. On
// false the outputs are not written.
bool ToviraAnimationEditor::itemExtent(const Animation* item, int* left, int* right) const {
  const double visible = m_viewEnd - m_viewStart;
  if (!trackOf(item) || !(visible > 0.0)) return false;
  const double pixelsPerSecond = (width() - 1 - 2 * margin) / visible;
  const double s = itemStart(item) - item->offsetIn() - m_viewStart;
  *left = int(s * pixelsPerSecond + margin);
  *right = int(margin + (item->duration() + s) * pixelsPerSecond);
  return true;
}

// With a step of 0.5, 1.3 becomes 1.5. A step of zero or less means no grid and returns the time
// unchanged.
double ToviraAnimationEditor::snapTime(double t) const {
  if (!(m_snapInterval > 0.0)) return t;
  return roundToStep(t / m_snapInterval) * m_snapInterval;
}

void ToviraAnimationEditor::clearTargets() {
  m_leftItem = nullptr;
  m_rightItem = nullptr;
  m_dropTrack = nullptr;
  m_dropIndex = -1;
}

// States: 0 nothing, 1 an item's left edge, 2 its right edge, 3 the boundary of two items, 4 a
// camera's body, 5 a camera dragged in, 6 the time cursor, 7 the ruler, 8 and 9 the scroll band
// for timeline and shot zoom, 10 and 11 the trim handles, 12 to 15 the add buttons. The old
// state's cursor is taken back before the new one is set.
void ToviraAnimationEditor::setHoverState(int state) {
  if (state == m_hoverState) return;
  const int old = m_hoverState;
  if (repaintedState(old)) update();
  if (cursorChanging(old)) unsetCursor();
  switch (state) {
    case 0:
      clearTargets();
      break;
    case 1:
    case 2:
      setCursor(Qt::SizeHorCursor);
      break;
    case 3:
      setCursor(Qt::SplitHCursor);
      break;
    case 4:
    case 5:
      // Only the drop position goes; the neighbours that hitTest stored just before must survive.
      m_dropTrack = nullptr;
      m_dropIndex = -1;
      break;
    case 6:
      setCursor(Qt::PointingHandCursor);
      break;
    case 8:
    case 9:
      setCursor(Qt::OpenHandCursor);
      break;
    default:
      break;
  }
  if (repaintedState(state)) update();
  m_hoverState = state;
}

// Tests from the top layer down: scroll band, add buttons, trim handles, time cursor, ruler,
// items. The first hit decides. Besides the hover state it leaves the items and the grab offset
// that a following drag works with.
void ToviraAnimationEditor::hitTest(QPoint pos) {
  const int w = width();
  const QRect& band = m_regions[kScrollBand].rect;
  if (band.contains(pos)) {
    if (m_zoomLevel > 1.0)
      setHoverState(8);
    else if (m_shotZoom > 1.0)
      setHoverState(9);
    return;
  }
  for (const TimelineAddButton& button : m_addButtons) {
    const int dx = pos.x() - button.x, dy = pos.y() - button.y;
    // The buttons are round, so the corners of their icon square don't count.
    if (dx * dx + dy * dy <= addButtonRadius * addButtonRadius) {
      setHoverState(12 + button.type);
      return;
    }
  }
  // The distance from the grabbed edge to the pointer. dragTo subtracts it, so the edge doesn't
  // jump to the pointer when a drag begins.
  m_grabOffset = 0;
  const int handlesBottom = m_shotMode ? m_regions[kCameraRow].rect.top() : band.top();
  // The trim and cursor lines are painted down across the rows, and they can be grabbed along that
  // length. In shot mode this ends above the camera row.
  if (pos.y() < handlesBottom) {
    const auto onRuler = [&](int x) { return margin <= x && x <= w - 1 - margin; };
    const int toTrimIn = pos.x() - m_trimInX, toTrimOut = pos.x() - m_trimOutX;
    // The zone reaches further into the kept span than out of it, matching the half of the handle
    // that is painted. The tail handle mirrors this.
    if (onRuler(m_trimInX) && toTrimIn >= -1 && toTrimIn <= kTrimGrab) {
      m_grabOffset = toTrimIn;
      setHoverState(10);
      return;
    }
    if (onRuler(m_trimOutX) && toTrimOut >= -kTrimGrab && toTrimOut <= 1) {
      m_grabOffset = toTrimOut;
      setHoverState(11);
      return;
    }
    if (onRuler(m_cursorX) && std::abs(m_cursorX - pos.x()) <= kCursorGrab) {
      setHoverState(6);
      return;
    }
  }
  if (m_regions[kRulerBar].rect.contains(pos)) {
    setHoverState(7);
    return;
  }
  // Must come before the item test, because state 0 clears the target items which are filled in
  // below.
  if (m_hoverState == 6 || m_hoverState == 7 || m_hoverState == 10 || m_hoverState == 11) setHoverState(0);

  QRect r;
  Animation* item = itemAt(pos, &r);
  // Clears the targets itself, since setHoverState returns at once when the state is 0 already.
  const auto nothing = [this] {
    clearTargets();
    setHoverState(0);
  };
  if (!item) return nothing();
  AnimationGroup* track = trackOf(item);
  const int index = track ? int(track->animations().indexOf(item)) : -1;
  // value() gives null outside the list, so the first item has no prev and the last no next.
  Animation* prev = track ? track->animations().value(index - 1) : nullptr;
  Animation* next = track ? track->animations().value(index + 1) : nullptr;
  const int o = pos.x() - r.left(), t = r.right() - pos.x();
  const bool lowerHalf = (r.bottom() - pos.y()) < (r.bottom() - r.top() + 1) / 2;
  // On items wide enough, the lower half of an edge moves the boundary with the neighbour and the
  // upper half moves this item's edge alone. A neighbour without frames has no length to give, so
  // it can't take part.
  if (o + t > kEdgeZoneItem && o < kEdgeZone) {
    m_grabOffset = o;
    m_rightItem = item;
    if (lowerHalf && prev && prev->frameCount() > 0) {
      m_leftItem = prev;
      setHoverState(3);
    } else if (hasOwnTimeline(item)) {
      m_leftItem = nullptr;
      setHoverState(1);
    } else {
      nothing();
    }
  } else if (o + t > kEdgeZoneItem && t < kEdgeZone) {
    // Negative, because the pointer is left of the edge it holds.
    m_grabOffset = -t;
    m_leftItem = item;
    if (lowerHalf && next && next->frameCount() > 0) {
      m_rightItem = next;
      setHoverState(3);
    } else {
      m_rightItem = nullptr;
      setHoverState(2);
    }
  } else if (qobject_cast<CameraAnimation*>(item)) {
    m_leftItem = prev;
    m_rightItem = next;
    m_dropIndex = -1;
    m_dropTrack = nullptr;
    setHoverState(4);
  } else {
    nothing();
  }
}

// Fixes the pixel range for the dragged edge from the hover state and the target items, so both
// must be set before a drag state begins.
void ToviraAnimationEditor::setDragLimits() {
  const auto extent = [this](const Animation* item, int* left, int* right) {
    return item && itemExtent(item, left, right);
  };
  int left = 0, right = 0;
  switch (m_hoverState) {
    case 1:
      m_dragMinX = -kUnlimited;
      m_dragMaxX = kUnlimited;
      if (hasOwnTimeline(m_rightItem) && extent(m_rightItem, &left, &right)) {
        m_dragMinX = left;
        m_dragMaxX = right;
      }
      break;
    case 2:
      m_dragMinX = -kUnlimited;
      m_dragMaxX = kUnlimited;
      if (extent(m_leftItem, &left, &right)) {
        m_dragMinX = left;
        // A clip with its own timeline can't be pulled out beyond its content. Another clip may
        // grow without a limit on the right.
        if (hasOwnTimeline(m_leftItem)) m_dragMaxX = right;
      }
      break;
    case 3:
      m_dragMinX = -kUnlimited;
      m_dragMaxX = kUnlimited;
      if (extent(m_leftItem, &left, &right)) m_dragMinX = left;
      if (extent(m_rightItem, &left, &right)) m_dragMaxX = right;
      // Later assignments win on purpose: an item's own content sets a nearer bound than the far
      // end of its neighbour. The left item's tail limits the way right, the right item's head the
      // way left.
      if (hasOwnTimeline(m_leftItem) && extent(m_leftItem, &left, &right)) m_dragMaxX = right;
      if (hasOwnTimeline(m_rightItem) && extent(m_rightItem, &left, &right)) m_dragMinX = left;
      break;
    // Scrolling is limited in time or scroll units by dragTo, not in pixels.
    case 8:
    case 9:
      m_dragMinX = -kUnlimited;
      m_dragMaxX = kUnlimited;
      break;
    default:
      m_dragMinX = margin;
      m_dragMaxX = width() - 1 - margin;
      break;
  }
}

// 0 is no drag, 1 a button held, 2 a drag under way. Going back to 0 carries out a camera move,
// which needs the hover state and drop target still in place: callers reset the hover state
// afterwards, not before.
void ToviraAnimationEditor::setDragState(int state) {
  if (state == m_dragState) return;
  if (state != 0) {
    setDragLimits();
    if (state == 2 && (m_hoverState == 4 || m_hoverState == 8 || m_hoverState == 9))
      setCursor(Qt::ClosedHandCursor);
  } else if (m_dragState == 2) {
    QToolTip::hideText();
    if (m_hoverState == 4) {
      // Only the camera's own cursor goes: the next hover sets another.
      unsetCursor();
      if (m_dropIndex >= 0 && m_dropTrack && m_selectedItem) {
        // A camera move takes effect once, on release.
        AnimationGroup* track = m_dropTrack;
        Animation* item = m_selectedItem;
        const int from = track->removeAnimation(item);
        // The index was counted with the camera still in the track. Moving item 1 to before item 3
        // becomes index 2 once item 1 is out.
        if (from >= 0 && from < m_dropIndex) --m_dropIndex;
        track->addAnimation(item, m_dropIndex);
        fixTransitions(track);
        m_dropIndex = -1;
        m_dropTrack = nullptr;
      }
    }
  }
  m_dragState = state;
  update();
}

// Sets the index to insert at, counted with the dragged item still in place, or -1 where a drop
// would change nothing. A camera stays in its own track: over another row there is no target.
void ToviraAnimationEditor::updateDropTarget(Animation* item, AnimationGroup* track, QPoint pos) {
  m_dropIndex = -1;
  m_dropTrack = nullptr;
  AnimationGroup* target = trackAt(pos);
  if (!target || target != track) return;
  m_dropTrack = target;
  const QList<Animation*>& items = target->animations();
  // A slot from the camera panel is in no track: every place is a move.
  const int cur = item ? int(items.indexOf(item)) : -1;
  // Inserting before itself or right behind itself keeps the order. For item 2 these are indexes 2
  // and 3.
  const auto staysPut = [&](int i) { return item && (i == cur || i == cur + 1); };
  QRect r;
  if (Animation* under = itemAt(pos, &r)) {
    if (under == item) return;
    int i = int(items.indexOf(under));
    // In the right half of an item, the place after it is meant.
    if ((r.right() - pos.x()) < (pos.x() - r.left())) ++i;
    m_dropIndex = staysPut(i) ? -1 : i;
    return;
  }
  const int end = int(items.size());
  // Behind the last item means the end, unless the dragged camera is already there.
  m_dropIndex = item && end == cur + 1 ? -1 : end;
}

void ToviraAnimationEditor::dragTo(QPoint pos, Qt::KeyboardModifiers modifiers) {
  setDragState(2);
  emit animationEdited(m_shotMode);
  const auto limited = [this](int x) { return std::min(std::max(x, m_dragMinX), m_dragMaxX); };
  const int newX = limited(pos.x() - m_grabOffset);
  // Both ends of the step are limited, so a pointer beyond the limit moves nothing until it comes
  // back. With a limit of 100, going from 120 to 110 is no step at all.
  const int oldX = limited(m_lastPos.x() - m_grabOffset);
  // A camera move goes on even without a step in x, as moving up or down can change the row under
  // the pointer.
  if (m_dragMinX >= m_dragMaxX || (newX == oldX && m_hoverState != 4)) return;
  const double visible = m_viewEnd - m_viewStart;
  const double usable = width() - 1 - 2 * margin;
  const double dt = visible / usable * (newX - oldX);
  const bool snap = m_snapInterval > 0.0 && !(modifiers & Qt::ShiftModifier);

  switch (m_hoverState) {
    case 1:
    case 2:
    case 3:
      dragItemEdges(pos, dt);
      break;
    case 4:
      updateDropTarget(m_selectedItem, trackOf(m_selectedItem), pos);
      break;
    case 6:
    case 7: {
      if (!m_root) break;
      // With snapping the time follows the pointer's position; without it the step is added to the
      // present time. The limits come afterwards, since a grid time can lie outside the timeline.
      double t = snap ? snapTime(timeAt(newX)) : m_root->time() + dt;
      t = std::min(std::max(t, m_root->start()), m_root->end());
      if (t < kTimeSnap) t = 0.0;
      if (m_root->end() - t < kTimeSnap) t = m_root->end();
      m_root->setTime(t, false);
      break;
    }
    case 8: {
      if (!m_root || !(visible > 0.0)) break;
      // One pixel of the band stands for more time than one pixel of the rows. With 60 s in total
      // and 15 s in view, a step of 0.25 s in the rows scrolls by 1 s.
      const double u = m_root->duration() / visible * dt;
      m_viewStart += u;
      m_viewEnd += u;
      // At either end the view stops with its length unchanged, so scrolling doesn't alter the
      // zoom.
      if (u > 0.0 && m_root->end() < m_viewEnd) {
        m_viewEnd = m_root->end();
        m_viewStart = m_viewEnd - visible;
      } else if (u <= 0.0 && m_root->start() > m_viewStart) {
        m_viewStart = m_root->start();
        m_viewEnd = m_viewStart + visible;
      }
      onTimelineChange();
      break;
    }
    case 9: {
      if (m_shotZoom == 0.0) break;
      // The same thumb width that paintScrollBand draws. What remains of the band is the way from
      // scroll 0 to 1.
      const int thumb = int((usable - 2) / m_shotZoom + 0.5);
      const double travel = usable - thumb - 2;
      if (travel > 0.0) m_shotScroll = std::min(std::max(m_shotScroll + (newX - oldX) / travel, 0.0), 1.0);
      break;
    }
    case 10: {
      if (!m_root) break;
      double v = snap ? snapTime(timeAt(newX)) : m_root->offsetIn() + dt;
      // The kept span never gets shorter than one snapping step.
      v = std::max(0.0, std::min(v, m_root->end() - m_root->offsetOut() - m_snapInterval));
      if (v < kTimeSnap) v = 0.0;
      m_root->setOffsetIn(v);
      // Keeps the current time inside the kept span when its start moves past it.
      if (v > m_root->time()) m_root->setTime(v);
      onChange();
      break;
    }
    case 11: {
      if (!m_root) break;
      // The tail trim is measured back from the end, so a drag to the right makes it smaller.
      double v = snap ? m_root->end() - snapTime(timeAt(newX)) : m_root->offsetOut() - dt;
      v = std::max(0.0, std::min(v, m_root->effectiveDuration() + m_root->offsetOut() - m_snapInterval));
      if (v < kTimeSnap) v = 0.0;
      m_root->setOffsetOut(v);
      if (m_root->time() > m_root->end() - v) m_root->setTime(m_root->end() - v);
      onChange();
      break;
    }
    default:
      break;
  }
  update();
}

// Applies a step in seconds to one item or to both sides of a boundary. The step is first snapped,
// then cut to what the trimmed items can give, so that both sides change by the same amount.
void ToviraAnimationEditor::dragItemEdges(QPoint pos, double dt) {
  Animation* left = m_leftItem;
  Animation* right = m_rightItem;
  if (!left && !right) return;
  float c = float(dt);
  if (m_snapInterval > 0.0) {
    // The reference item's end lands on the nearest multiple of the step.
    Animation* ref = right ? right : left;
    const double e = itemStart(ref) + ref->effectiveDuration();
    const double s = m_snapInterval;
    // The remainder is how far the new end misses the grid. With a step of 0.5, an end at 2.1 and
    // a change of 0.3, it is -0.1; the change becomes 0.4 and the end 2.5.
    c = float(c - (std::fmod(c + e + s / 2.0, s) - s / 2.0));
  }
  // Leftwards the head trim can only be used up, rightwards the visible part can only shrink to
  // nothing. With 2 s trimmed and 5 s showing, the change stays between -2 and 5. The left item
  // has the mirrored limits.
  if (right && hasOwnTimeline(right))
    c = dt < 0.0 ? std::max(c, float(-right->offsetIn())) : std::min(c, float(right->effectiveDuration()));
  if (left && hasOwnTimeline(left))
    c = dt < 0.0 ? std::max(c, float(-left->effectiveDuration())) : std::min(c, float(left->offsetOut()));

  const auto seconds = [this](double value) { return formatTime(value, 3, false); };
  QString leftText, rightText;
  if (left) {
    if (hasOwnTimeline(left)) {
      // Moving the edge to the right uncovers more of the tail, so the trim goes down by the
      // change.
      double v = left->offsetOut() - c;
      if (std::abs(v) < kTimeSnap) v = 0.0;
      left->setOffsetOut(v);
      leftText = tr("Trim end ") + seconds(-v);
    } else {
      // Such items start at 0: the second value is the new duration.
      left->setSpan(left->start(), std::max(left->start(), left->end() + c));
      leftText = tr("Duration ") + seconds(left->duration());
    }
  }
  if (right) {
    if (hasOwnTimeline(right)) {
      double v = right->offsetIn() + c;
      if (std::abs(v) < kTimeSnap) v = 0.0;
      right->setOffsetIn(v);
      rightText = tr("Trim start ") + seconds(v);
    } else {
      // Beside a left item the boundary moves; alone the edge does.
      const double end = left ? right->end() - c : right->end() + c;
      right->setSpan(right->start(), std::max(right->start(), end));
      rightText = tr("Duration ") + seconds(right->duration());
    }
  }
  QString tip = leftText;
  if (leftText.isEmpty())
    tip = rightText;
  else if (!rightText.isEmpty())
    tip = tr("Left: ") + leftText + QLatin1Char('\n') + tr("Right: ") + rightText;
  QToolTip::showText(mapToGlobal(pos), tip, this);
}

void ToviraAnimationEditor::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->pos();
  m_pressPos = pos;
  // Tests again at the press, since the layout may have changed since the last move.
  hitTest(pos);
  if (event->button() == Qt::LeftButton) {
    // Pressing an edge, a handle or a button keeps the selection. Pressing an empty place clears
    // it.
    if (m_hoverState == 0 || m_hoverState == 4) {
      Animation* item = itemAt(m_pressPos);
      if (item != m_selectedItem) setSelectedItem(item);
    }
    // Also sets the drag limits that the next condition reads, so it has to come first.
    if (m_hoverState != 0) setDragState(1);
    if ((m_hoverState == 6 || m_hoverState == 7) && m_dragMinX <= pos.x() && pos.x() <= m_dragMaxX &&
        m_root) {
      // A press on the ruler grabs the time cursor and brings it here at once. The drag starts
      // directly, without the few pixels of tolerance.
      setHoverState(6);
      setDragState(2);
      double t = timeAt(pos.x());
      if (!(event->modifiers() & Qt::ShiftModifier)) t = snapTime(t);
      // The lower limit is the trimmed start, not the start of the timeline.
      m_root->setTime(std::max(t, m_root->start() + m_root->offsetIn()), false);
      // Playback stops while the time is dragged.
      m_scrubbing = true;
      // Given back on release, or in focusOutEvent if the focus goes first.
      m_savedSpeed = m_root->speed();
      m_root->setSpeed(0.0);
    }
  } else if (event->button() == Qt::RightButton && m_root) {
    // A right click on a trim handle removes that trim.
    if (m_hoverState == 10) {
      m_root->setOffsetIn(0.0);
      onChange();
    } else if (m_hoverState == 11) {
      m_root->setOffsetOut(0.0);
      onChange();
    }
  }
  m_lastPos = m_pressPos;
}

void ToviraAnimationEditor::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  QPoint pos = event->pos();
  if (m_dragState == 0) {
    hitTest(pos);
  } else if (m_dragState == 1 && (pos - m_pressPos).manhattanLength() < kDragStart) {
    // Takes up the small movement so the edge stays put. Pressed at 100 with offset 2 and moved to
    // 102, the offset becomes 4 and the edge remains at 98.
    m_grabOffset += pos.x() - m_lastPos.x();
  } else {
    const int s = m_hoverState;
    const double visible = m_viewEnd - m_viewStart;
    const bool snapped = s == 1 || s == 2 || s == 3 || s == 6 || s == 10 || s == 11;
    if (snapped && !(event->modifiers() & Qt::ShiftModifier) && m_snapInterval > 0.0 && visible > 0.0) {
      // The pointer moves on the snapping grid.
      const double pps = (width() - 1 - 2 * margin) / visible;
      // From pixels to whole steps, then back to pixels below. With a margin of 10, 50 pixels per
      // second, a view from 0 and a step of 0.5, x = 131 is 4.84 steps, goes to 5 and becomes 135.
      const double g = roundToStep(((pos.x() - margin) / pps + m_viewStart) / m_snapInterval);
      pos.setX(int(g * m_snapInterval * pps + margin - int(m_viewStart * pps)));
      m_lastPos.rx() += m_grabOffset;
      m_grabOffset = 0;
    }
    dragTo(pos, event->modifiers());
  }
  m_lastPos = pos;
}

void ToviraAnimationEditor::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->pos();
  const Qt::MouseButton button = event->button();
  if (m_scrubbing && button == Qt::LeftButton) {
    if (m_root) m_root->setSpeed(m_savedSpeed);
    m_scrubbing = false;
  }
  if (m_hoverState >= 12 && m_hoverState <= 15 && (button == Qt::LeftButton || button == Qt::RightButton)) {
    const int type = m_hoverState - 12;
    int found = -1;
    for (int i = 0; i < m_addButtons.size() && found < 0; ++i)
      if (m_addButtons[i].type == type) found = i;
    // The press made a drag state of its own; the button ends it.
    setDragState(0);
    // A repaint since the press may have rebuilt the list without this button.
    if (found < 0) return;
    if (type == 0) {
      AnimationGroup* track = cameraTrack();
      Animation* item = m_addButtons[found].item;
      // The item was noted at the last paint, so its presence in the track is checked before it is
      // used.
      auto* transition = track && track->animations().contains(item)
                             ? qobject_cast<CameraTransitionAnimation*>(item)
                             : nullptr;
      if (insertCameraAtTransition(transition)) emit animationEdited(m_shotMode);
    } else {
      QMenu* menu = addElementMenu(found);
      // exec returns the chosen entry, or null when the menu is dismissed; then nothing is
      // reported as edited.
      if (menu->exec(event->globalPos())) emit animationEdited(m_shotMode);
      menu->deleteLater();
    }
    setHoverState(0);
    hitTest(pos);
    return;
  }
  if (button == Qt::LeftButton) {
    if (m_dragState != 0) {
      // In this order, because ending the drag may still place a camera and resetting the hover
      // state would clear its target.
      setDragState(0);
      setHoverState(0);
      hitTest(pos);
    }
  } else if (button == Qt::RightButton) {
    Animation* item = itemAt(pos);
    // The menu acts on the item under the pointer, so that item becomes the selected one first.
    if (item != m_selectedItem) setSelectedItem(item);
    AnimationGroup* track = item ? trackAt(pos) : nullptr;
    if (item && track) {
      QMenu* menu = itemMenu(event->globalPos(), track, item);
      if (menu->exec(event->globalPos())) emit animationEdited(m_shotMode);
      menu->deleteLater();
    }
  }
}

// Goes to the start of the item at the last press, summed from the effective durations before it.
// An item that begins within the track's own trimmed head is left alone.
void ToviraAnimationEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  AnimationGroup* track = trackAt(m_pressPos);
  Animation* item = itemAt(m_pressPos);
  if (!track || !item || !track->animations().contains(item)) return;
  double s = 0.0;
  for (const Animation* before : track->animations()) {
    if (before == item) break;
    s += before->effectiveDuration();
  }
  if (s - track->offsetIn() >= 0.0) onGoToTime(s);
}

void ToviraAnimationEditor::wheelEvent(QWheelEvent* event) {
  event->accept();
  const QPoint delta = event->angleDelta();
  const bool alt = event->modifiers() & Qt::AltModifier;
  // Qt's X11 platform reports an Alt turn of the wheel horizontally. Every
  // path counts notches of 120.
  const int steps = (alt && delta.x() != 0 ? delta.x() : delta.y()) / 120;
  const double visible = m_viewEnd - m_viewStart;
  const double first = m_root ? m_root->start() : 0.0;
  const double last = m_root ? m_root->end() : 0.0;
  // In shot mode the wheel scrolls by a tenth of the way per notch and does nothing else, with or
  // without Alt.
  if (m_tracksVisible && m_shotMode) {
    if (m_shotZoom > 1.0) {
      m_shotScroll = std::min(std::max(m_shotScroll + 0.1 * steps, 0.0), 1.0);
      update();
    }
    return;
  }
  if (m_tracksVisible && alt) {
    // Zooms about the time under the pointer.
    const int w = width();
    const double h = visible / (w - 1 - 2 * margin);
    const int mx = std::min(std::max(event->position().toPoint().x(), margin), w - 1 - margin) - margin;
    const double f = mx * h;
    const double tm = m_viewStart + f;
    // Each notch halves the view around the pointer's time. From 0 to 20 s with the pointer at 5
    // s, the view becomes 2.5 to 12.5 s, and 5 s is still a quarter of the way in. It stops at
    // about a millisecond per pixel.
    if (steps > 0 && h > 0.001) {
      m_zoomLevel += 1.0;
      m_viewStart = tm - f / 2.0;
      m_viewEnd = tm + (visible - f) / 2.0;
      onTimelineChange();
    } else if (steps < 0 && m_zoomLevel > 1.0) {
      m_zoomLevel = std::max(1.0, m_zoomLevel - 1.0);
      // Back at level 1 the full range is set outright, so limits met on the way can't leave a
      // part of it hidden.
      if (m_zoomLevel == 1.0) {
        m_viewStart = first;
        m_viewEnd = last;
      } else {
        // Twice the span with the pointer's time kept in place, as far as the ends of the timeline
        // allow.
        m_viewStart = std::max(first, tm - 2.0 * f);
        m_viewEnd = std::min(last, m_viewStart + 2.0 * visible);
      }
      onTimelineChange();
    }
    return;
  }
  if (m_zoomLevel > 1.0 && steps != 0) {
    // A notch moves the view by a quarter of its length, upwards towards later times. At an end it
    // stops there and keeps its length.
    const double d = visible * 0.25 * steps;
    double newStart, newEnd;
    if (d < 0.0) {
      newStart = std::max(first, m_viewStart + d);
      newEnd = newStart + visible;
    } else {
      newEnd = std::min(last, m_viewEnd + d);
      newStart = newEnd - visible;
    }
    // At the end of the range nothing moves, so no change is announced.
    if (newStart != m_viewStart) {
      m_viewStart = newStart;
      m_viewEnd = newEnd;
      onTimelineChange();
    }
  }
}

// Refuses data without the camera format. State 5 then marks a drag from outside until it leaves
// or drops.
void ToviraAnimationEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData() || !event->mimeData()->hasFormat(ToviraMimeData::cameraFormat())) {
    event->ignore();
    return;
  }
  setHoverState(5);
  m_dropIndex = -1;
  m_dropTrack = nullptr;
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void ToviraAnimationEditor::dragMoveEvent(QDragMoveEvent* event) {
  const QPoint pos = event->pos();
  AnimationGroup* track = trackAt(pos);
  const int before = m_dropIndex;
  const bool fixedRow =
      track && m_root && (track == m_root->animations().value(0) || track == m_root->animations().value(2));
  if (fixedRow) {
    // Cameras go to the camera row only; the line shown there goes.
    m_dropIndex = -1;
    m_dropTrack = nullptr;
    if (before != m_dropIndex) update();
    event->ignore();
    return;
  }
  // Passes no item and the very track under the pointer, so every place in the camera row counts.
  // The event is accepted off the rows too; dropEvent then finds no target and adds nothing.
  updateDropTarget(nullptr, track, pos);
  if (before != m_dropIndex) update();
  event->accept();
}

void ToviraAnimationEditor::dragLeaveEvent(QDragLeaveEvent* /*event*/) { setHoverState(0); }

void ToviraAnimationEditor::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  CameraConfig* camera =
      data && qobject_cast<const ToviraMimeData*>(data) ? ToviraMimeData::camera(*data) : nullptr;
  if (camera && m_dropTrack && m_dropIndex >= 0) {
    onAddCamera(m_dropTrack, m_dropIndex, camera);
    event->accept();
    emit animationEdited(m_shotMode);
  }
  // After the insertion, because this clears the drop track and index used above.
  setHoverState(0);
}

// Without the focus the release may not arrive, so a running drag ends here as it would on
// release: a camera with a valid target is moved, and the playback speed stopped for scrubbing
// comes back.
void ToviraAnimationEditor::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  setDragState(0);
  setHoverState(0);
  if (m_scrubbing) {
    m_scrubbing = false;
    if (m_root) m_root->setSpeed(m_savedSpeed);
  }
}
