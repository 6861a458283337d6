#pragma once
// The version 2 live-link server: a message-pump endpoint at
// "/dr2/livelink/" that lets one host session in at a time, and the thread
// that applies the sessions' change streams to the version 1 endpoint.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "livelink/brena_session_link.h"
#include "livelink/live_link2_asset_cache.h"
#include "livelink/settings_change_listener.h"
#include "livelink/work_queue.h"
#include "platform/networking/http_server.h"
#include "platform/networking/long_lived_thread.h"
#include "platform/networking/morva_buffer.h"
#include "platform/networking/morva_err.h"
#include "zvdx/scene/live_link_services.h"

namespace Morva::DR2 {
class DR2Message;
}
namespace Morva::Brena {
class BMessage;
}

namespace zvdx {

class ToviraZorvDistributedRenderer;
class LiveLink2Session;
class ILiveLinkBrenaSessionObserver;

class LiveLink2Manager final : public Morva::Networking::WorkerPoolThread,
                                public Morva::LongLivedThread,
                                public ILiveLink2Server,
                                public IBrenaSessionLink {
 public:
  explicit LiveLink2Manager(ToviraZorvDistributedRenderer* endpoint);
  ~LiveLink2Manager() override;

  // Listens on `address` (numeric) and `port`; loopback peers and those of
  // `allowedPeers` may connect.
  bool start(Morva::Err& error, int port, const std::string& address, const std::vector<std::string>& allowedPeers);
  bool start(int port, const std::string& address, const std::vector<std::string>& allowedPeers) override;
  void stop() override;
  std::string errorText() const override { return m_errorText; }
  int listenPort() const override { return m_port.load(); }
  // The port the server listens on, the system's pick for port 0.
  uint16_t boundPort() const { return m_server.boundPort(); }

  static int acceptConnection(Morva::Networking::IncomingRequest& request, void* manager,
                              Morva::Networking::PumpCallbacks* callbacks, void** sessionUser);
  // A session in the empty slot, its callbacks into `callbacks` when given;
  // null while another session holds the slot. A shared-session session is
  // one the viewer opened as a client.
  LiveLink2Session* createSession(Morva::Networking::PumpCallbacks* callbacks, bool sharedSession);
  void endSession();
  bool hasSession();
  // The session in the slot, for checks; it lives until the slot is cleared.
  LiveLink2Session* currentSession();
  // True while `stop` runs: a session's waiting requests give up.
  bool stopping() const { return m_stopping.load(); }
  bool sendLiveLinkMessage(Morva::DR2::DR2Message* message);

  // The shared-session client's side of the slot. A client session in the
  // slot is replaced (the session of an ended shared session may wait
  // there for this thread); a host's session keeps the slot: null with
  // -824.
  LiveLink2Session* openClientSession(Morva::Err& error, Morva::Networking::PumpCallbacks* callbacks) override;
  // On the client session in the slot, if any: false (the message released)
  // without one.
  bool sendBrenaMessage(Morva::Brena::BMessage* message) override;
  void addBrenaObserver(ILiveLinkBrenaSessionObserver* observer) override;
  void removeBrenaObserver(ILiveLinkBrenaSessionObserver* observer) override;
  void abortBrenaSession(bool afterSending = false) override;

  bool sendNodeTransform(const ZUtils::CharString& name, const ZUtils::Transform& transform) override;
  bool isActive() const override { return m_active.load() != 0; }
  // Subscribes the change listener for a shared-session session: light
  // properties and visibility as the peer's capabilities 1 and 2 allow,
  // sub-states when a project file came. A host session is left alone.
  void resendSettings() override;
  void stopSettingsListener() override { m_listener.unsubscribe(true); }
  ILiveLinkChangeListener* changeListener() override { return &m_listener; }
  SettingsChangeListener& settingsListener() { return m_listener; }
  void nodeVisibilityChanged(const ZUtils::CharString& name, bool notALight, bool visible) override {
    m_listener.nodeVisibilityChanged(name, notALight, visible);
  }
  bool hostCapability(int index) const override;
  void getProjectFilePath(ZUtils::CharString& path) const override { path = m_assets.projectFile(); }
  bool requestAsset(ZUtils::CharString& path) override;

  // For the session.
  struct ChangeItem {
    int kind = 0;  // 0 session finished, 1 change stream
    Morva::Buffer buffer;
    // The queuing session's serial: its address may be reused by the next
    // session before the item is drained.
    uint64_t session = 0;
  };
  void queueChange(ChangeItem&& item) { m_changes.push(std::move(item)); }
  bool threadStarted() const { return isThreadRunning(); }
  void setCapabilities(const bool (&capabilities)[4]);
  // Activates the endpoint once per job.
  void activate();
  ToviraZorvDistributedRenderer* endpoint() const { return m_endpoint; }
  LiveLink2AssetCache& assetCache() { return m_assets; }

  // Told the count of wake-ups of the change queue's drain, for checks.
  std::atomic<int> drainWakeUps{0};

 protected:
  void onEvent(Morva::Networking::EventLoopEvent* event, int flags) override;
  void threadMain() override;
  bool threadInit(Morva::Err& error) override;

 private:
  void deactivate();
  // Starts the thread that applies change streams unless it runs; a start
  // racing another one counts as started.
  bool ensureThread(Morva::Err& error);

  Morva::Networking::HttpServer m_server;
  win32::CRITICAL_SECTION m_lock;
  ToviraZorvDistributedRenderer* m_endpoint;
  WorkQueue<ChangeItem> m_changes;
  std::unique_ptr<LiveLink2Session> m_session;
  std::atomic<int> m_active{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_port{0};
  std::atomic<bool> m_capabilities[4] = {};
  std::vector<std::string> m_allowedPeers;
  std::string m_errorText;
  // The port the folder names carry: the one asked for, else the bound one.
  SettingsChangeListener m_listener{this};
  LiveLink2AssetCache m_assets{[this] { return m_port.load() != 0 ? m_port.load() : int(m_server.boundPort()); }};
};

// Installs the library's manager into every scene's live-link services,
// and routes the networking layer's log to the debug log.
void installLiveLinkFactory();
void routeNetworkingLogToDebugLog();

}  // namespace zvdx
