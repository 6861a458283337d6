#pragma once
// The timeline editor's settings that a project keeps.

struct TimelineEditorSettings {
  bool shotMode = false;  // which of its two mode buttons is checked
  bool autoTransition = true;
  int timeDisplay = 0;  // the index of its display choice: time, frames, both
  int snapFrames = 0;   // its snap-to-frames spin box
};
