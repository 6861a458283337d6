#pragma once
// The timeline values a project keeps beside the options: the application
// fills the record before saving and before reading, the reader changes
// it, and the application applies it only when it replays a project.

struct AdditionalOptions {
  double currentTime = 0.0;
  double playbackSpeed = 1.0;
  double sequenceFpsDefault = 0.0;  // 0: the file gives none
  bool shotMode = false;
  bool autoTransition = true;
  int timeDisplay = 0;
  int snapFrames = 0;
};
