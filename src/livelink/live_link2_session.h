#pragma once
// One version 2 connection: a pump session with its own event-loop thread
// that receives the host's messages, hands its change streams to the
// manager and asks the host for files.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "livelink/scene_stream.h"
#include "livelink/work_queue.h"
#include "platform/networking/event_loop.h"
#include "platform/networking/long_lived_thread.h"
#include "platform/networking/morva_buffer.h"
#include "platform/networking/pump_session.h"
#include "utils/core/char_string.h"
#include "utils/core/transform.h"

namespace Morva::DR2 {
class DR2Message;
}
namespace Morva::Brena {
class BMessage;
}

namespace zvdx {

class LiveLink2Manager;
class ILiveLinkBrenaSessionObserver;

class LiveLink2Session final : public Morva::LongLivedThread, public Morva::Networking::WorkerPoolThread {
 public:
  enum State : int { kRunning = 0, kFailed = 1, kStopped = 2, kCreated = 3 };

  LiveLink2Session(LiveLink2Manager* owner, Morva::Networking::PumpCallbacks* callbacks, bool sharedSession);
  ~LiveLink2Session() override;

  void start(Morva::Networking::PumpSession* session);
  void requestStop();
  void stopNow();
  int state() const { return m_state.load(); }
  bool sharedSession() const { return m_shared; }
  // Unique in the process: what queued items name the session by.
  uint64_t serial() const { return m_serial; }

  // Family 0: live link. False (the message deleted) unless running.
  bool send(Morva::DR2::DR2Message* message);
  // Family 1: shared sessions, in the conversation the first one opened.
  bool sendBrena(Morva::Brena::BMessage* message);

  // The shared-session clients told of the connection and of the server's
  // answers; each one once.
  void addBrenaObserver(ILiveLinkBrenaSessionObserver* observer);
  void removeBrenaObserver(ILiveLinkBrenaSessionObserver* observer);
  // A client session's pump before it connects (one use taken): aborted
  // and waited for when the session goes, so that none of its callbacks
  // outlives the session.
  void attachClientPump(Morva::Networking::PumpSession* pump);
  // Aborts the pump, connected or still connecting; with `afterSending`
  // an open one ends once what was sent before has gone out.
  void abortConnection(bool afterSending = false);
  bool sendNodeTransform(const ZUtils::CharString& name, const ZUtils::Transform& transform);
  bool requestAsset(ZUtils::CharString& path);
  // With a scene path the stream becomes a change buffer that appends the
  // scene file unless it does so itself; then it goes to the manager.
  void queueSceneStream(Morva::Buffer& buffer, const ZUtils::CharString* scenePath);
  size_t pendingRequests();
  // How many askers wait for `path`.
  long waitersOf(const std::string& path);

  // Runs one received message's handling (what the session thread does).
  void handle(Morva::Networking::Message* message);

 protected:
  void threadMain() override;
  bool threadInit(Morva::Err& error) override;
  void onEvent(Morva::Networking::EventLoopEvent* event, int flags) override;

 private:
  struct PendingRequest {
    std::mutex lock;
    std::condition_variable signalled;
    bool set = false;
    int askers = 0;  // under the pending lock; the last one out removes it
    std::string requested;
    std::string result;
  };
  struct WorkItem {
    int kind = 0;  // 0 receive, 1 stop
    int32_t conversation = 0;
  };

  void dispatch(int32_t conversation);
  void report(const Morva::Err& error);
  void onBeginLiveLinkJob(Morva::Networking::Message* message);
  void onBeginRendering(Morva::Networking::Message* message);
  void onSceneAssetFile(Morva::Networking::Message* message);
  void queueAttachment(Morva::Networking::Message* message, uint32_t id);
  void wakeAllPending();
  void onBrenaMessage(Morva::Networking::Message* message);
  template <class Call>
  void tellObservers(Call&& call);
  bool sendInFamily(Morva::Networking::Message* message, int family);

  static void onClosed(void* user, Morva::Networking::PumpSession*, const Morva::Err&);
  static void onFinished(void* user, Morva::Networking::PumpSession*);
  static Morva::Networking::Message* onCreateMessage(void* user, uint32_t typeId);
  static void onConnectionState(void* user, Morva::Networking::PumpSession*, int status);
  static void onConnectFailed(void* user, Morva::Networking::PumpSession*,
                              const Morva::Networking::ConnectFailure& failure);
  static void onMessage(void* user, Morva::Networking::PumpSession*, const Morva::Networking::MessageNotice& notice);
  static void onIncoming(void* user, Morva::Networking::PumpSession* session);
  static void onFile(void* user, Morva::Networking::PumpSession*, Morva::Networking::FileAttachmentNotice& notice);

  LiveLink2Manager* m_owner;
  const bool m_shared;
  const uint64_t m_serial;
  std::mutex m_pumpLock;
  Morva::Networking::PumpSession* m_pump = nullptr;
  std::map<int, int32_t> m_conversations;  // session thread and senders under the manager lock
  WorkQueue<WorkItem> m_work;
  std::atomic<int> m_state{kCreated};
  std::mutex m_pendingLock;
  std::map<std::string, std::shared_ptr<PendingRequest>> m_pending;
  std::shared_ptr<SceneStreamBlocks> m_streamBlocks = std::make_shared<SceneStreamBlocks>();
  std::mutex m_observerLock;
  std::vector<ILiveLinkBrenaSessionObserver*> m_observers;
  // A client session's pump until it finished.
  Morva::Networking::PumpSession* m_clientPump = nullptr;  // under m_pumpLock
  std::mutex m_finishLock;
  std::condition_variable m_finishChanged;
  bool m_pumpFinished = false;
  // Whether a pump was given this session's callbacks, and so names it.
  bool m_namedByPump = false;
};

}  // namespace zvdx
