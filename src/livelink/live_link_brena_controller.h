#pragma once
// The viewer's client of a shared session: creates a session on a session
// server (and uploads the exported scene, the project file and the assets)
// or joins one, reports the main camera as the user's avatar, publishes
// view points and tells the server when rendering started. Everything that
// answers the server runs on its control thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "livelink/brena_connection.h"
#include "livelink/brena_session_link.h"
#include "livelink/brena_session_observer.h"
#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "zvdx/scene/live_link_brena.h"

namespace ZUtils {
class ProgressCallback;
}
namespace Morva::Networking {
class AssetFilePool;
class ClientSSLConfiguration;
class PumpSession;
}  // namespace Morva::Networking
namespace Morva::Brena {
class BMessage;
}

namespace zvdx {

class LiveLinkBrenaController final : public IBrenaSessionControl, public ILiveLinkBrenaSessionObserver {
 public:
  explicit LiveLinkBrenaController(IBrenaSessionLink* manager);
  // Releases everything with abort, then stops the control thread.
  ~LiveLinkBrenaController() override;

  int getState(ZUtils::CharString* statusText = nullptr) override;
  bool createSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) override;
  bool joinSession(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) override;
  void cancelSession() override;
  void destroySession() override;
  void mainCameraMoved(const ZUtils::Transform& transform) override;
  ZUtils::CharString avatarNodeName() override;
  bool renderStarted() override;
  bool sendNewViewPoint(const BrenaViewPoint& viewPoint) override;
  BrenaThumbnailSettings thumbnailSettings() override;
  void setCaFile(const ZUtils::CharString& path) override;

  void onConnectionState(int sessionState, const char* text) override;
  void onSessionResponse(int result, const char* text) override;
  void onSessionSettings(const BrenaThumbnailSettings& settings) override;
  void onUploadAck(bool success, int nextIndex) override;
  void onMainCameraAck() override;

  // The query of the last connection attempt, for checks.
  std::string lastQuery();
  // Nothing queued for the control thread and its handler not running.
  bool controlIdle() { return m_control.idle(); }
  // What the control thread runs for each event.
  void handleEvent(BrenaControlEvent& event);

 private:
  bool begin(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress, bool joining);
  bool start();
  bool connect(Morva::Err& error);
  void setState(int state);
  // What one request holds, taken out under the lock.
  struct Held {
    ZUtils::ProgressCallback* sink = nullptr;
    std::unique_ptr<BrenaConnection> connection;
    std::shared_ptr<Morva::Networking::AssetFilePool> pool;
    std::shared_ptr<Morva::Networking::ClientSSLConfiguration> tls;
    bool session = false;
  };
  Held takeEverything();
  // Lets everything but the sink go; with abort the session's connection
  // goes too, `afterSending` letting what was sent before go out first.
  void letGo(Held& held, bool abort, bool afterSending);
  // Releases everything and tells the sink it is done.
  void releaseEverything(bool abort);
  // Ends the request of `attempt` once: the record (a create's export with
  // it), the observer and, with abort, the connection go before the final
  // state is set and the sink hears the end. A request the user cancelled
  // ends in kFailed, whichever event ends it. False when that request has
  // ended already.
  bool endRequest(uint64_t attempt, int state, bool abort, bool afterSending = false);
  void finishProgress();
  void onConnected();
  void onResponse(int result, const ZUtils::CharString& text);
  void onAck(bool success, int nextIndex);
  void onCameraAck();
  bool uploadScene();
  bool uploadAsset(int number, const BrenaCreateSessionRequest::File& file);
  bool send(Morva::Brena::BMessage* message);
  void sendCamera(const ZUtils::Transform& transform);

  IBrenaSessionLink* m_manager;
  // Guards everything below up to the avatar; never held while a message is
  // sent or a sink is told it is done.
  std::mutex m_lock;
  int m_state = kIdle;
  ZUtils::CharString m_statusText;
  BrenaThumbnailSettings m_thumbnails;
  std::unique_ptr<BrenaConnection> m_connection;
  ZUtils::ProgressCallback* m_progress = nullptr;
  std::shared_ptr<Morva::Networking::AssetFilePool> m_assetPool;
  std::shared_ptr<Morva::Networking::ClientSSLConfiguration> m_tls;
  bool m_session = false;  // the manager's client session carries this client
  bool m_cancelled = false;  // the user cancelled the current request
  std::string m_caFile;
  std::string m_lastQuery;
  // Changed under the lock, with the record it numbers.
  std::atomic<uint64_t> m_attempt{0};

  struct Avatar {
    std::mutex lock;
    bool cameraPending = false;
    bool cameraReady = true;
    float transform[12] = {};
    ZUtils::CharString nodeName;
  } m_avatar;

  // Last: it stops first, so that no handler outlives the members.
  BrenaControlThread m_control;
};

// Installs the library's client into every scene's live-link services.
void installBrenaSessionFactory();

}  // namespace zvdx
