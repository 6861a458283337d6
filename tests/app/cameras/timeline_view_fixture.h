#pragma once
// A timeline of three tracks (scene, cameras, sun, as the application
// builds it) under an expanded editor of a given width, and the timeline
// the editor's picture shows: a scene clip, a sun clip and a camera track of
// a path camera, a still camera, two transitions of other easings and a
// pause, trimmed at both ends, with a camera selected.
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <memory>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "fake_cameras_application.h"

namespace testsupport {

struct TimelineView {
  explicit TimelineView(int width = 1000) {
    app.sceneTrack->setObjectName(QStringLiteral("Scene"));
    app.cameraTrack->setObjectName(QStringLiteral("Cameras"));
    sunTrack->setObjectName(QStringLiteral("Sun"));
    sunTrack->setParent(&app);
    app.root->addAnimation(sunTrack);
    editor = std::make_unique<ToviraAnimationEditor>(&app);
    // Without a main window the side panel would sit over the rows.
    editor->sidePanel()->hide();
    editor->resize(width, 196);
    editor->setTracksVisible(true);
    editor->show();
  }

  // A clip of its own, `seconds` long, at the end of the track.
  template <class T>
  T* add(AnimationGroup* track, double seconds, const QString& name = {}) {
    auto* clip = new T(&app);
    clip->setObjectName(name);
    clip->setSpan(0.0, seconds);
    track->addAnimation(clip);
    return clip;
  }
  // A camera clip of a free slot with a thumbnail; frames 0 makes it a still.
  CameraAnimation* addCamera(const QString& name, int frames, QColor tint) {
    CameraConfig* slot = app.addSlot(name);
    QPixmap thumbnail(144, 81);
    QPainter painter(&thumbnail);
    QLinearGradient sky(0, 0, 0, 81);
    sky.setColorAt(0, tint.lighter(150));
    sky.setColorAt(1, tint.darker(200));
    painter.fillRect(thumbnail.rect(), sky);
    painter.fillRect(QRect(20, 50, 60, 31), tint.darker(300));
    painter.end();
    slot->thumbnail = thumbnail;
    auto* clip = new CameraAnimation(slot, &app);
    clip->setObjectName(name);
    if (frames > 0) clip->setSpanFrames(0, frames);
    app.cameraTrack->addAnimation(clip);
    return clip;
  }
  // A camera clip of a slot with `keys` keys (two or more: a recorded path,
  // which its edges trim), `seconds` long.
  CameraAnimation* addKeyedCamera(const QString& name, double seconds, int keys) {
    CameraConfig* slot = app.addSlot(name);
    for (int i = 0; i < keys; ++i) {
      CameraKey key;
      key.time = float(i * seconds * 1000.0 / std::max(1, keys - 1));
      slot->keys.append(key);
    }
    auto* clip = app.newCameraAnimation(slot);
    clip->setSpan(0.0, seconds);
    app.cameraTrack->addAnimation(clip);
    return clip;
  }
  // Paints, so that the pointer finds what the editor shows.
  void paint() { editor->grab(); }
  // Where the item was last painted; null when it was not.
  QRect rectOf(const Animation* item) const {
    for (int row : {ToviraAnimationEditor::kSceneRow, ToviraAnimationEditor::kSunRow,
                    ToviraAnimationEditor::kCameraRow})
      for (const TimelineItemRect& entry : editor->region(row).items)
        if (entry.item == item) return entry.rect;
    return {};
  }
  CameraTransitionAnimation* addTransition(CameraAnimation* before, double seconds, int easing) {
    CameraTransitionAnimation* transition = app.newCameraTransitionAnimation(before, nullptr);
    transition->setSpan(0.0, seconds);
    transition->interpolation = easing;
    app.cameraTrack->addAnimation(transition);
    return transition;
  }

  // The picture's timeline, 12 s trimmed to 10.5 s, the cursor inside the
  // second transition (which offers its add button) and the last path
  // camera selected.
  void buildShowcase() {
    add<SceneAnimation>(app.sceneTrack, 12.0, QStringLiteral("Scene animation"));
    add<SunAnimation>(sunTrack, 8.0, QStringLiteral("Sun"));
    CameraAnimation* hall = addCamera(QStringLiteral("Hall"), 96, QColor(70, 110, 160));
    addTransition(hall, 1.5, 3);
    CameraAnimation* still = addCamera(QStringLiteral("Door"), 0, QColor(160, 120, 60));
    addTransition(still, 1.0, 1);
    selected = addCamera(QStringLiteral("Terrace"), 72, QColor(80, 140, 90));
    add<NullAnimation>(app.cameraTrack, 1.0);
    app.root->setOffsetIn(1.0);
    app.root->setOffsetOut(0.5);
    app.root->setTime(6.0, true);
    editor->setSelectedItem(selected);
  }

  FakeCamerasApplication app;
  AnimationGroupSequential* sunTrack = new AnimationGroupSequential;
  std::unique_ptr<ToviraAnimationEditor> editor;
  CameraAnimation* selected = nullptr;
};

}  // namespace testsupport
