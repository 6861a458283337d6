#pragma once
// A camera change by a command: from the view and camera settings before it
// to those after it, played as a transition of the given duration (eased in
// and out) that the application's tick steps, or at once. An immediate
// request for the same target while the transition plays is absorbed and
// ends it at once.
#include <cstdint>

#include "app/project/action.h"
#include "app/project/camera_pose.h"

class ToviraApp;

class SmoothChangeCameraAction : public Action {
 public:
  enum Kind { kMove = 0, kSwitch = 1, kLevel = 2, kFrame = 3 };

  // Sets the camera to the blend of two ends at an eased progress 0..1.
  using ApplyCallback = void (*)(ToviraApp* app, const CameraPose& from, const CameraSettings& fromSettings,
                                 const CameraPose& to, const CameraSettings& toSettings, double progress);
  // What the application lends every change: registering and releasing its
  // running transition, and what runs once a transition reaches its end.
  struct ApplicationCallbacks {
    void (*registerTransition)(ToviraApp* app, Action* action, CameraTransitionStep step) = nullptr;
    void (*releaseTransition)(ToviraApp* app, Action* action) = nullptr;
    void (*finish)(ToviraApp* app) = nullptr;
  };

  // A duration of 0 or less is an immediate change.
  SmoothChangeCameraAction(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                           const CameraSettings& toSettings, double durationSeconds, ApplyCallback apply,
                           ToviraApp* app, int kind, const ApplicationCallbacks& callbacks);
  // Never stepped once gone.
  ~SmoothChangeCameraAction() override;

  int redo() override;
  int undo() override;
  int merge(const Action* next) override;
  const char* name() const override;

  double duration() const { return m_duration; }
  bool inProgress() const { return m_inProgress; }
  int kind() const { return m_kind; }
  const CameraPose& toView() const { return m_toView; }

  // The running transition's steps: true when it has reached its end.
  static bool forwardStep(Action* action);
  static bool backwardStep(Action* action);
  // A transition in progress reaches its end at once, with the finish a
  // last step would run.
  void finishNow();

 private:
  int start(bool forward);
  bool step(bool forward, bool toEnd = false);

  CameraPose m_fromView;
  CameraPose m_toView;
  CameraSettings m_fromSettings;
  CameraSettings m_toSettings;
  double m_duration;
  ApplicationCallbacks m_callbacks;
  ApplyCallback m_apply;
  ToviraApp* m_app;
  int m_kind;
  int64_t m_startMs = 0;  // on the undo clock
  bool m_inProgress = false;
  bool m_forward = true;
};

// Field by field, so that no padding or unused bytes decide.
bool sameCameraSettings(const CameraSettings& a, const CameraSettings& b);
