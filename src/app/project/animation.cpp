#include "app/project/animation.h"

#include <algorithm>

void Animation::setFps(double fps, bool keepFrames) {
  if (fps == 0.0) fps = 1.0;
  if (keepFrames) {
    const int startFrame = int(m_fps * m_start + 0.001);
    const int frames = frameCount();
    m_fps = fps;
    setSpan(startFrame / fps, frames / fps);
  } else {
    m_fps = fps;
    m_startFrame = int(m_fps * m_start + 0.001);
  }
}

void Animation::setHeadOffset(double offset) {
  if (offset == m_headOffset) return;
  m_headOffset = offset;
  emit offsetsChanged(m_headOffset, m_tailOffset);
}

void Animation::setTailOffset(double offset) {
  if (offset == m_tailOffset) return;
  m_tailOffset = offset;
  emit offsetsChanged(m_headOffset, m_tailOffset);
}

int AnimationGroup::addAnimation(Animation* item, int index) {
  if (index < 0 || index > m_items.size()) index = m_items.size();
  item->setFps(fps(), false);
  m_items.insert(index, item);
  connect(item, &QObject::destroyed, this, &AnimationGroup::forgetDestroyed, Qt::UniqueConnection);
  emit animationAdded(item);
  return index;
}

int AnimationGroup::removeAnimation(Animation* item) {
  const int index = m_items.indexOf(item);
  if (index < 0) return -1;
  m_items.removeAt(index);
  if (!m_items.contains(item)) disconnect(item, &QObject::destroyed, this, &AnimationGroup::forgetDestroyed);
  emit animationRemoved(item);
  return index;
}

void AnimationGroup::removeAllAnimations() {
  while (!m_items.isEmpty()) removeAnimation(m_items.last());
}

void AnimationGroup::setFps(double fps, bool keepFrames) {
  Animation::setFps(fps, keepFrames);
  for (Animation* item : m_items) item->setFps(this->fps(), keepFrames);
}

void AnimationGroup::forgetDestroyed(QObject* item) {
  // Only compared: the item is no Animation any more.
  m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                               [item](Animation* a) { return static_cast<QObject*>(a) == item; }),
                m_items.end());
}

double AnimationGroupSequential::duration() const {
  double total = 0.0;
  for (const Animation* item : animations()) total += item->duration();
  return total;
}

double AnimationGroupParallel::duration() const {
  double longest = 0.0;
  for (const Animation* item : animations()) longest = std::max(longest, item->duration());
  return longest;
}

NullAnimation* makeNullAnimation(QObject* parent, float transitionTime) {
  auto* pause = new NullAnimation(parent);
  pause->setSpan(0.0, double(std::max(0.1f, transitionTime)));
  return pause;
}

CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* camera, double duration) {
  auto* item = new CameraAnimation(camera, parent);
  item->setSpan(0.0, duration);
  if (camera) {
    item->setObjectName(camera->objectName());
    QObject::connect(camera, &QObject::objectNameChanged, item, &QObject::setObjectName);
    QObject::connect(camera, &QObject::destroyed, item, &QObject::deleteLater);
  }
  return item;
}

CameraTransitionAnimation* makeCameraTransition(QObject* parent, QObject* before, QObject* after,
                                                float transitionTime) {
  auto* transition = new CameraTransitionAnimation(parent);
  transition->setSpan(0.0, double(std::max(0.1f, transitionTime)));
  transition->setSourceObject(qobject_cast<CameraAnimation*>(before));
  transition->setTargetObject(qobject_cast<CameraAnimation*>(after));
  return transition;
}

void CameraTransitionAnimation::repoint(QPointer<CameraAnimation>& end, CameraAnimation* item) {
  if (end == item) return;
  // The other end may be the same item; its tie stays.
  CameraAnimation* other = (&end == &source ? target : source).data();
  if (end && end != other) disconnect(end, &QObject::destroyed, this, &QObject::deleteLater);
  end = item;
  if (item) connect(item, &QObject::destroyed, this, &QObject::deleteLater, Qt::UniqueConnection);
}
