/*
 * Keeps a clip's span, time and frame numbers consistent and passes time down a tree of clips.
 * Time enters through setTime, which confines it to the trimmed span and calls evaluate; the plain
 * version emits timeChanged, while groups also set their children's time. Lengths travel the other
 * way: a child's spanChanged, and for a sequential group also its offsetsChanged, makes the group
 * measure itself again. A clip leaves its groups through a signal from its own destructor.
 */
#include "app/project/animation.h"

#include <algorithm>

namespace {

// Half up, truncated toward zero: a negative time rounds differently from
// qRound, and frames must match what the project file was written with.
int roundFrame(double x) { return int(x + 0.5); }

// The small lift keeps 8 frames of 1/3 s at 24 fps from truncating to 7.
int framesOf(double fps, double duration) { return int(fps * duration + 0.001); }

}  // namespace

Animation::~Animation() { emit animationDestroyed(this); }

void Animation::reset() {
  setOffsetIn(0.0);
  setOffsetOut(0.0);
  setSpan(0.0, 0.0);
}

double Animation::effectiveDuration() const {
  return std::max(0.0, m_duration - (m_offsetOut + m_offsetIn));
}

void Animation::setSpan(double start, double duration) {
  if (m_start == start && m_duration == duration) return;
  // The trims follow quietly: a shortened clip is no edit of its trims.
  if (m_offsetIn > duration) m_offsetIn = duration;
  m_start = start;
  m_duration = duration;
  m_offsetOut = std::min(m_offsetOut, effectiveDuration());
  m_time = std::min(std::max(m_time, start), start + duration);
  m_frame = roundFrame(m_fps * m_time);
  m_startFrame = roundFrame(m_fps * start);
  m_frameCount = framesOf(m_fps, duration);
  // Groups hear of the new span before the time is applied. As m_time already lies in the span,
  // setTime evaluates only when the trims exclude it or nothing is left to play.
  emitSpanChanged();
  setTime(m_time, false);
}

void Animation::setSpanFrames(int startFrame, int frameCount) {
  // Stored first because setSpan returns early when the seconds come out the same; otherwise it
  // derives both numbers again from the seconds.
  m_startFrame = startFrame;
  m_frameCount = frameCount;
  setSpan(startFrame / m_fps, frameCount / m_fps);
}

void Animation::setTime(double t, bool force) {
  const double eff = effectiveDuration();
  const double lo = m_start + m_offsetIn;
  if (!m_unclamped) {
    const double hi = lo + eff;
    if (t > hi)
      t = m_loop ? std::min(std::max(t - eff, lo), hi) : hi;
    else if (t < lo)
      t = m_loop ? std::min(std::max(t + eff, lo), hi) : lo;
  }
  // Nothing to play: every application counts, so the listeners stay in step.
  if (eff == 0.0) force = true;
  if (t == m_time && !force) return;
  m_time = t;
  m_frame = roundFrame(t * m_fps);
  evaluate(force);
}

void Animation::advance(double dt) {
  double delta = dt * m_speed;
  if (m_reverse) delta = -delta;
  setTime(m_time + delta, false);
}

void Animation::setFrame(int n, bool force) { setTime(n / m_fps, force); }

void Animation::stepFrame() { setFrame(m_reverse ? m_frame - 1 : m_frame + 1, false); }

std::pair<int, int> Animation::frameRangeAt(double fps) const {
  if (fps == 0.0) fps = 1.0;
  const int first = roundFrame(fps * m_start);
  return {first, first + framesOf(fps, m_duration)};
}

void Animation::setFps(double fps, bool keepFrames) {
  if (fps == 0.0) fps = 1.0;
  // Goes in before setSpanFrames, which divides by it: 48 frames from frame 0 last 2 s at 24 fps
  // and 1 s at 48.
  m_fps = fps;
  if (keepFrames) {
    setSpanFrames(m_startFrame, m_frameCount);
    setFrame(m_frame, false);
  } else {
    m_startFrame = roundFrame(fps * m_start);
    m_frame = roundFrame(fps * m_time);
    m_frameCount = framesOf(fps, m_duration);
  }
}

void Animation::setOffsetIn(double offset) {
  if (offset == m_offsetIn) return;
  m_offsetIn = offset;
  emitOffsetsChanged();
}

void Animation::setOffsetOut(double offset) {
  if (offset == m_offsetOut) return;
  m_offsetOut = offset;
  emitOffsetsChanged();
}

bool Animation::isFinished() const {
  if (m_loop) return false;
  if (m_reverse) return m_time <= m_start + m_offsetIn;
  return m_time >= end() - m_offsetOut;
}

void Animation::evaluate(bool) {
  if (m_emitTime) emit timeChanged(m_time);
}

int AnimationGroup::addAnimation(Animation* anim, int index) {
  if (index >= 0 && index < m_items.size()) {
    m_items.insert(index, anim);
  } else {
    index = int(m_items.size());
    m_items.append(anim);
  }
  anim->setFps(fps(), false);
  emit animationAdded(anim);
  // One tie per child even when it is in the list twice, because dropDestroyed removes all its
  // places in one call. The tie outlives a removal; that call then finds nothing.
  connect(anim, &Animation::animationDestroyed, this, &AnimationGroup::dropDestroyed, Qt::UniqueConnection);
  return index;
}

// removeAnimation is virtual, so a derived group corrects its span as well; it can, because the
// signal comes while the child's lengths are still readable.
void AnimationGroup::dropDestroyed(Animation* anim) {
  while (removeAnimation(anim, 0) != -1) {
  }
}

int AnimationGroup::removeAnimation(Animation* anim, int from) {
  const int count = int(m_items.size());
  if (from < 0) from = std::max(0, from + count);
  for (int i = from; i < count; ++i) {
    if (m_items[i] != anim) continue;
    m_items.removeAt(i);
    emit animationRemoved(anim);
    return i;
  }
  return -1;
}

// Searching from the last place removes that entry and not an earlier one of the same child.
void AnimationGroup::reset() {
  while (!m_items.isEmpty()) removeAnimation(m_items.last(), int(m_items.size()) - 1);
}

void AnimationGroup::setFps(double fps, bool keepFrames) {
  Animation::setFps(fps, keepFrames);
  for (Animation* child : m_items) child->setFps(fps, keepFrames);
}

int AnimationGroupParallel::addAnimation(Animation* anim, int index) {
  const int at = AnimationGroup::addAnimation(anim, index);
  if (at >= 0) {
    connect(anim, &Animation::spanChanged, this, &AnimationGroupParallel::updateSpan);
    updateSpan();
  }
  return at;
}

int AnimationGroupParallel::removeAnimation(Animation* anim, int from) {
  const int at = AnimationGroup::removeAnimation(anim, from);
  if (at >= 0) {
    disconnect(anim, &Animation::spanChanged, this, &AnimationGroupParallel::updateSpan);
    // Only a child on a bound can move it.
    if (anim->start() == start() || anim->end() == end()) updateSpan();
  }
  return at;
}

void AnimationGroupParallel::updateSpan() {
  // Children at 1 to 4 and 3 to 9 give a start of 1 and a length of 8. Without children the bounds
  // stay crossed, which selects the empty span.
  double lo = 1e99, hi = -1e99;
  for (const Animation* child : animations()) {
    lo = std::min(lo, child->start());
    hi = std::max(hi, child->end());
  }
  if (lo > hi)
    setSpan(0.0, 0.0);
  else
    setSpan(lo, hi - lo);
}

void AnimationGroupParallel::evaluate(bool force) {
  if (!emitTime()) return;
  emit timeChanged(time());
  // Each child confines the group's time by itself: one spanning 1 to 4, without trims or loop,
  // stays at 4 while the group plays on to 6.
  for (Animation* child : animations()) child->setTime(time(), force);
}

int AnimationGroupSequential::addAnimation(Animation* anim, int index) {
  const int at = AnimationGroup::addAnimation(anim, index);
  if (at >= 0) {
    setSpan(start(), duration() + anim->effectiveDuration());
    connect(anim, &Animation::spanChanged, this, &AnimationGroupSequential::updateSpan);
    connect(anim, &Animation::offsetsChanged, this, &AnimationGroupSequential::updateSpan);
  }
  return at;
}

int AnimationGroupSequential::removeAnimation(Animation* anim, int from) {
  const int at = AnimationGroup::removeAnimation(anim, from);
  if (at >= 0) {
    disconnect(anim, &Animation::spanChanged, this, &AnimationGroupSequential::updateSpan);
    disconnect(anim, &Animation::offsetsChanged, this, &AnimationGroupSequential::updateSpan);
    // Exactly zero when the last child goes, so that no rounding remainder of the sums is left.
    const double rest = animations().isEmpty() ? 0.0 : duration() - anim->effectiveDuration();
    setSpan(start(), rest);
  }
  return at;
}

void AnimationGroupSequential::updateSpan() {
  double total = 0.0;
  for (const Animation* child : animations()) total += child->effectiveDuration();
  setSpan(start(), total);
}

void AnimationGroupSequential::evaluate(bool force) {
  if (!emitTime()) return;
  emit timeChanged(time());
  const double local = time() - start();
  double passed = 0.0;
  const QList<Animation*>& children = animations();
  for (int i = 0; i < children.size(); ++i) {
    Animation* child = children[i];
    const double next = passed + child->effectiveDuration();
    const bool last = i == children.size() - 1;
    // With trimmed lengths 3 and 5 and a local time of 4, the first child is put at its trimmed
    // end and the second 1 s past its trimmed start; children after the playing one are not
    // touched. The strict comparison gives a local time of exactly 3 to the second child.
    if (next > local || (last && isUnclamped())) {
      child->setTime(child->start() + child->offsetIn() + (local - passed), force);
      return;
    }
    child->setTime(child->end() - child->offsetOut(), force);
    passed = next;
  }
}

void SceneAnimation::reset() {
  setOffsetIn(0.0);
  setOffsetOut(0.0);
  setSpan(0.0, 0.0);
  categories = kAllCategories;
  cameraNames.clear();
  if (camIndex != 0) {
    camIndex = 0;
    emit camIndexChanged(0);
  }
}

void SunAnimation::reset() {
  // Emptied before the span goes, since clearing the span can emit timeChanged, and its listeners
  // then find no suns.
  keys.setCount(0);
  Animation::reset();
}

NullAnimation* makeNullAnimation(QObject* parent, float transitionTime) {
  auto* pause = new NullAnimation(parent);
  pause->setSpan(0.0, double(std::max(0.1f, transitionTime)));
  return pause;
}

CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* camera, double duration) {
  auto* clip = new CameraAnimation(camera, parent);
  if (camera) {
    // A first span of one frame per key, which the slot's own length replaces.
    clip->setSpanFrames(0, int(camera->keys.size()));
    // The clip's deferred deletion in turn emits animationDestroyed, which takes it out of its
    // groups.
    QObject::connect(camera, &QObject::destroyed, clip, &QObject::deleteLater);
    clip->setObjectName(camera->objectName());
    QObject::connect(camera, &QObject::objectNameChanged, clip, &QObject::setObjectName);
  }
  clip->setSpan(0.0, duration);
  return clip;
}

CameraTransitionAnimation* makeCameraTransition(QObject* parent, QObject* before, QObject* after,
                                                float transitionTime) {
  auto* transition = new CameraTransitionAnimation(parent);
  transition->setSourceObject(before);
  transition->setTargetObject(after);
  transition->setSpan(0.0, double(std::max(0.1f, transitionTime)));
  return transition;
}

void CameraTransitionAnimation::repoint(QPointer<CameraAnimation>& end, QObject* clip) {
  auto* camera = qobject_cast<CameraAnimation*>(clip);
  if (end == camera) return;
  // The other end may be the same clip; its tie stays.
  CameraAnimation* other = (&end == &source ? target : source).data();
  if (end && end != other) disconnect(end, &QObject::destroyed, this, &QObject::deleteLater);
  end = camera;
  // When the other end already holds this clip, the unique flag keeps it at one connection for
  // both, which is why the disconnect above must spare a shared clip.
  if (camera) connect(camera, &QObject::destroyed, this, &QObject::deleteLater, Qt::UniqueConnection);
}
