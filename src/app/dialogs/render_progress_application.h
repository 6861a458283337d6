#pragma once
// What the render progress dialog needs of the application: whether the
// job's progress also goes to standard output, the two ways to end a job
// early, and the main window's render pause. The application implements it.

class RenderProgressApplication {
 public:
  virtual ~RenderProgressApplication() = default;

  // Progress lines on standard output (a console run without -quiet).
  virtual bool consoleStatusEnabled() const = 0;
  // The job ends: without saving, or saving what its current frame has.
  virtual void onFileAbortSnapshot() = 0;
  virtual void onFileAbortSnapshotAndSave() = 0;
  // The main window's pause action and render pause flags: paused (1) or
  // rendering (0).
  virtual void showRenderPause(bool pausing) = 0;
};
