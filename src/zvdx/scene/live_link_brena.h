#pragma once
// Shared sessions: several viewers on one scene through a session server.
// The application reaches the client through IBrenaSessionControl; the
// client itself comes with the live-link library, whose factory the
// executable installs. A scene built without it keeps the offline control,
// which refuses every request.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "zvdx/device/async_task.h"

namespace ZUtils {
class ProgressCallback;
}

namespace zvdx {

struct BrenaCreateSessionRequest;
class LiveLinkServices;

// How a session request ended: finished (the controller's state tells
// success), cancelled, failed.
enum ProgressEventType : int { kProgressFinished = 0, kProgressCancelled = 1, kProgressFailed = 2 };

// What the session dialog asks for: the session to join or create and, when
// the configuration is shared, the project file that goes with it.
struct BrenaSessionRequest {
  ZUtils::CharString url;
  ZUtils::CharString nickname;
  float avatarColor[3] = {0, 0, 0};  // red, green, blue in 0 to 1
  ZUtils::CharString instanceId;
  ZUtils::CharString projectFile;
};

// One camera thumbnail for the session; the bytes belong to the sender.
struct BrenaViewPoint {
  const uint8_t* bytes = nullptr;
  int64_t byteCount = 0;
  const char* cameraName = nullptr;  // UTF-8
  int cameraIndex = -1;
};

// The thumbnails the session wants: their size (0 x 0: none) and an image
// writer's format name.
struct BrenaThumbnailSettings {
  int width = 0;
  int height = 0;
  ZUtils::CharString format;
};

class IBrenaSessionControl {
 public:
  enum State : int {
    kConnecting = 0,
    kUploading = 1,
    kSessionReady = 2,  // the user created it; the status text is the join address
    kJoined = 3,
    kFailed = 4,  // failed or closed
    kCancelled = 5,
    kEnded = 6,  // ended by the user or aborted after an error
    kIdle = 7,
  };
  static constexpr const char* kAvatarNodePrefix = "brenapvt_";

  virtual ~IBrenaSessionControl() = default;

  // The state; `statusText`, when given, receives the last message for the
  // user (empty when there is none).
  virtual int getState(ZUtils::CharString* statusText = nullptr) = 0;
  // Run off the GUI thread. Each gives `progress` exactly one end report.
  virtual bool createSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) = 0;
  virtual bool joinSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) = 0;
  virtual void cancelSession() = 0;
  virtual void destroySession() = 0;
  virtual void mainCameraMoved(const ZUtils::Transform& transform) = 0;
  virtual ZUtils::CharString avatarNodeName() = 0;
  const char* avatarNodePrefix() const { return kAvatarNodePrefix; }
  virtual bool renderStarted() = 0;
  virtual bool sendNewViewPoint(const BrenaViewPoint& viewPoint) = 0;
  virtual BrenaThumbnailSettings thumbnailSettings() = 0;
  // The CA file trusted beside the system's store for the session server's
  // certificate; empty for the system's store alone.
  virtual void setCaFile(const ZUtils::CharString& path) { (void)path; }

  bool sessionActive() {
    const int state = getState();
    return state == kSessionReady || state == kJoined;
  }
};

// The control of a scene without the live-link library: idle, and every
// request fails at once (state 4, one end report).
class OfflineBrenaSessionControl : public IBrenaSessionControl {
 public:
  int getState(ZUtils::CharString* statusText) override;
  bool createSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) override;
  bool joinSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) override;
  void cancelSession() override {}
  void destroySession() override {}
  void mainCameraMoved(const ZUtils::Transform&) override {}
  ZUtils::CharString avatarNodeName() override { return {}; }
  bool renderStarted() override { return false; }
  bool sendNewViewPoint(const BrenaViewPoint&) override { return false; }
  BrenaThumbnailSettings thumbnailSettings() override { return {}; }

 private:
  std::mutex m_lock;
  int m_state = kIdle;
  ZUtils::CharString m_statusText;
};

// Makes the shared-session client of a scene's services; installed once by
// the application at start-up, before any scene.
using BrenaSessionFactory = std::unique_ptr<IBrenaSessionControl> (*)(LiveLinkServices& services);
void setBrenaSessionFactory(BrenaSessionFactory factory);
std::unique_ptr<IBrenaSessionControl> makeBrenaSessionControl(LiveLinkServices& services);

// The job that creates or joins a session; deletes itself when finished.
// A create first exports the scene; a failed export ends the request here.
class BrenaSessionTask : public AsyncTask {
 public:
  using SceneExport = std::function<bool(BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress)>;
  BrenaSessionTask(IBrenaSessionControl* controller, const BrenaSessionRequest& request,
                   ZUtils::ProgressCallback* progress, bool create, SceneExport exportScene = {})
      : m_controller(controller),
        m_request(request),
        m_progress(progress),
        m_create(create),
        m_export(std::move(exportScene)) {}
  void execute() override;
  void finish() override { delete this; }

 private:
  IBrenaSessionControl* m_controller;
  BrenaSessionRequest m_request;
  ZUtils::ProgressCallback* m_progress;
  bool m_create;
  SceneExport m_export;
};

// Ends a request that did not run: done when the user cancelled it (status
// not 0), else the failure report.
void endUnrunSessionRequest(ZUtils::ProgressCallback* progress);

}  // namespace zvdx
