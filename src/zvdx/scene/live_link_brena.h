#pragma once
// Shared sessions: several viewers on one scene through a session server.
// The session client and its messages come with the live link; until then
// the controller keeps what the application asks of it, and a session
// request run off the GUI thread only reaches it.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "utils/core/char_string.h"
#include "zvdx/device/async_task.h"

#include <functional>

namespace ZUtils {
class ProgressCallback;
}

namespace zvdx {

struct BrenaCreateSessionRequest;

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

class LiveLinkBrenaController {
 public:
  enum State { kIdle = 0, kActive = 2, kActiveStreaming = 3, kCancelled = 5 };
  virtual ~LiveLinkBrenaController() = default;

  int state() const { return m_state.load(std::memory_order_acquire); }
  void setState(int state) { m_state.store(state, std::memory_order_release); }
  bool sessionActive() const { return state() == kActive || state() == kActiveStreaming; }
  // The state, with the session's information text copied into
  // `information` (emptied when there is none).
  int sessionState(ZUtils::CharString* information) const {
    std::lock_guard<std::mutex> lock(m_informationLock);
    if (information) *information = m_information;
    return state();
  }
  void setInformation(const ZUtils::CharString& text) {
    std::lock_guard<std::mutex> lock(m_informationLock);
    m_information = text;
  }

  // Cancels the pending request.
  virtual void cancel() { setState(kCancelled); }
  virtual void endSession() { setState(kIdle); }
  virtual void sendNewViewPoint(const BrenaViewPoint& viewPoint) {}
  // Creates (create) or joins a session; runs on a worker of the core's
  // asynchronous task manager and ends with one end report on `progress`.
  // No session server is configured here, so every request fails.
  virtual void runSessionRequest(const BrenaSessionRequest& request, ZUtils::ProgressCallback* progress,
                                 bool create);

  // The thumbnails the session wants: their size (0 x 0: none) and a Qt
  // image format name.
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
  ZUtils::CharString thumbnailFormat;

 private:
  std::atomic<int> m_state{kIdle};
  mutable std::mutex m_informationLock;
  ZUtils::CharString m_information;
};

// The job that creates or joins a session; deletes itself when finished.
// A create first exports the scene; a failed export ends the request here.
class BrenaSessionTask : public AsyncTask {
 public:
  using SceneExport = std::function<bool(BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress)>;
  BrenaSessionTask(LiveLinkBrenaController* controller, const BrenaSessionRequest& request,
                   ZUtils::ProgressCallback* progress, bool create, SceneExport exportScene = {})
      : m_controller(controller),
        m_request(request),
        m_progress(progress),
        m_create(create),
        m_export(std::move(exportScene)) {}
  void execute() override;
  void finish() override { delete this; }

 private:
  LiveLinkBrenaController* m_controller;
  BrenaSessionRequest m_request;
  ZUtils::ProgressCallback* m_progress;
  bool m_create;
  SceneExport m_export;
};

// Ends a request that did not run: done when the user cancelled it (status
// not 0), else the failure report.
void endUnrunSessionRequest(ZUtils::ProgressCallback* progress);

}  // namespace zvdx
