#pragma once
// The records of the application task queue. Each kind begins with the
// plain header; they travel as std::shared_ptr<BaseTaskInfo> made with
// std::make_shared of the kind's own struct, so the right destructor runs.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVariant>

#include <array>
#include <cstddef>

#include "utils/core/char_string.h"

struct BaseTaskInfo {
  int kind = 0;
  int taskId = -1;  // -1: not numbered yet
  // Sent by a script, which learns the outcome from the status: nobody
  // waits at a box for it.
  bool unattended = false;
};

enum OfflineTaskState { kJobNone = 0, kJobQueued = 1, kJobAwaitingUpdate = 2, kJobRendering = 3 };

// Where a job came from; the numbers match the telemetry values.
enum JobInitiator { kFromUiSingle = 0, kFromUiBatch = 1, kFromLiveLink = 2, kFromCommandLine = 3 };

// Positions of the optional settings in OfflineRenderTaskInfo::overrides.
enum RenderTaskOverride : size_t {
  kOverrideUiParams = 0,
  kOverrideLightCache = 1,
  kOverrideResponsiveDesktop = 2,
  kOverrideAutoExposure = 3,
  kOverrideDenoiser = 4,
  kOverrideDenoiserType = 5,
  kOverrideDenoiseIntermediate = 6,
  kOverrideReduceFlickering = 7,
  kOverrideMotionBlur = 8,
  kOverrideCameraType = 9,
  kOverridePngAlpha = 10,
  kOverrideElementsInSeparateFiles = 11,
  kOverrideOutputWidth = 12,
  kOverrideOutputHeight = 13,
  kOverrideQualityPreset = 14,
};

// The render elements of a job that saves an EXR file: every element but
// "Raw RGBA" (its sample counts included).
inline constexpr int kExrJobRenderElements = 0x17fff;

struct OfflineRenderTaskInfo : BaseTaskInfo {
  OfflineRenderTaskInfo() { kind = 1; }

  ZUtils::CharString imagePath;
  ZUtils::CharString videoPath;
  int state = kJobNone;
  int initiatedFrom = kFromUiSingle;
  int autoAdvance = 1;
  // Optional settings by index; an invalid value keeps the current one.
  std::array<QVariant, 15> overrides;
  int remainingPasses = 0;
  int samples = 0;
  int firstFrame = 0;
  int lastFrame = 0;
  int frameCount = 0;
  int currentFrame = 0;
  int frameIndex = 1;
  int frameStep = 1;
  QString frameList;
  float fps = 0.0f;
  int renderElements = 0;
  // The job names a frame range (one frame included): it renders as a
  // sequence, each frame at its time, numbered, one video frame per frame.
  bool ranged = false;
  // The job records the scene's whole range (a video given none): its frames
  // are set when the job starts, from the scene loaded by then.
  bool wholeRange = false;

  bool isSequence() const {
    return (state == kJobAwaitingUpdate || state == kJobRendering) && (firstFrame < lastFrame || ranged);
  }
  bool isRunning() const { return state == kJobAwaitingUpdate || state == kJobRendering; }
  // Moves to the next frame of the range or of the custom frame list; false
  // (and the last frame) when the list is broken.
  bool advanceFrame();
};

// A live-link sequence waiting after a frame goes on, or the job ends.
struct OfflineContinueTaskInfo : BaseTaskInfo {
  OfflineContinueTaskInfo() { kind = 2; }
};
struct OfflineCancelTaskInfo : BaseTaskInfo {
  OfflineCancelTaskInfo() { kind = 3; }
};

struct PathTaskInfo : BaseTaskInfo {
  QString path;
};
struct LoadSceneTaskInfo : PathTaskInfo {
  LoadSceneTaskInfo() { kind = 5; }
};
struct LoadConfigTaskInfo : PathTaskInfo {
  LoadConfigTaskInfo() { kind = 6; }
};
struct AppendSceneTaskInfo : PathTaskInfo {
  AppendSceneTaskInfo() { kind = 7; }
  float placement[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
struct SetCameraTaskInfo : BaseTaskInfo {
  SetCameraTaskInfo() { kind = 8; }
  QString name;
};
struct SetSceneStateTaskInfo : BaseTaskInfo {
  SetSceneStateTaskInfo() { kind = 9; }
  QString name;
};
// Kinds 10, 11, 12, 13, 17 and 18: a name and a value.
struct NamedValueTaskInfo : BaseTaskInfo {
  explicit NamedValueTaskInfo(int k = 11) { kind = k; }
  NamedValueTaskInfo(int k, QByteArray n, QVariant v) : name(std::move(n)), value(std::move(v)) { kind = k; }
  QByteArray name;
  QVariant value;
};
struct SetAppPropertyTaskInfo : NamedValueTaskInfo {
  SetAppPropertyTaskInfo(QByteArray n, QVariant v) : NamedValueTaskInfo(11, std::move(n), std::move(v)) {}
};
struct SetRenderPropertyTaskInfo : NamedValueTaskInfo {
  SetRenderPropertyTaskInfo() : NamedValueTaskInfo(12) {}
  SetRenderPropertyTaskInfo(QByteArray n, QVariant v) : NamedValueTaskInfo(12, std::move(n), std::move(v)) {}
};
struct JoinBrenaSessionTaskInfo : BaseTaskInfo {
  JoinBrenaSessionTaskInfo() { kind = 16; }
  QString url;
  QString nickname;
  QColor avatarColor;
  QString instanceId;
};

// Fills the job's frame fields from a custom frame list such as "1,3,5-10";
// false, with the job unchanged, when the text is not such a list.
bool parseFrameList(OfflineRenderTaskInfo& job, const QString& text);

// The extension of a file name, without its dot: the text after the last dot
// of the file's own name; empty when there is none, or when that dot starts
// the name (".hidden") or ends it.
QString imageFileExtension(const QString& path);

// The file name of one sequence frame: the frame number, five digits, goes
// before the extension ("render.png" at frame 12 becomes "render.00012.png"),
// or at the end of a name without one ("render" becomes "render.00012").
QString sequenceFrameFileName(const QString& path, int frame);
