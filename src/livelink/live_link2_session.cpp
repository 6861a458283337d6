/*
 * Runs one version 2 connection, from a host or opened by the viewer as a client. The pump's
 * callbacks do little more than push work items; the session's own thread then receives each
 * message and handles it. Scene and change streams go on to the manager's queue, asset answers
 * wake the threads waiting in `requestAsset`, and Brena answers go to the observers. Sending needs
 * the state `kRunning`, which `start` sets and a stop ends for good. The destructor stops the
 * thread, aborts the pumps and waits for the finished callback before it lets go of them.
 */
#include "livelink/live_link2_session.h"

#include <atomic>
#include <chrono>

#include "livelink/brena_session_observer.h"
#include "livelink/live_link2_manager.h"
#include "livelink/proto/brena_proto.h"
#include "livelink/proto/brena_proto.pb.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "livelink/scene_stream.h"
#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/live_link_brena.h"

namespace zvdx {

using Morva::Networking::Message;
using Morva::Networking::PumpSession;

namespace {
// Keys of `m_conversations`: live-link and Brena messages each keep a conversation of their own.
constexpr int kLiveLinkFamily = 0;
constexpr int kBrenaFamily = 1;

// Counting starts at 1, so the default 0 of a `ChangeItem` matches no session.
uint64_t nextSessionSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}
}  // namespace

// Fills the caller's callbacks with this session's own, replacing the whole struct, so entries not
// set here go back to their defaults. Without `callbacks` no pump reports to this session, and the
// destructor has no finished callback to wait for.
LiveLink2Session::LiveLink2Session(LiveLink2Manager* owner, Morva::Networking::PumpCallbacks* callbacks,
                                   bool sharedSession)
    : m_owner(owner), m_shared(sharedSession), m_serial(nextSessionSerial()) {
  if (!callbacks) return;
  Morva::Networking::PumpCallbacks c;
  c.sessionClosed = &onClosed;
  c.sessionFinished = &onFinished;
  c.createMessage = &onCreateMessage;
  c.connectionState = &onConnectionState;
  c.connectFailed = &onConnectFailed;
  c.messageArrived = &onMessage;
  c.incomingReady = &onIncoming;
  c.fileAttachment = &onFile;
  *callbacks = c;
  m_namedByPump = true;
}

// The thread is stopped before the pump pointers are taken out, because `dispatch` uses the pump
// without holding the lock. A session that had no pump is done at the early return.
LiveLink2Session::~LiveLink2Session() {
  requestStop();
  LongLivedThread::stop();
  PumpSession* pump;
  PumpSession* client;
  {
    std::lock_guard<std::mutex> hold(m_pumpLock);
    pump = std::exchange(m_pump, nullptr);
    client = std::exchange(m_clientPump, nullptr);
  }
  if (!pump && !client) return;
  if (pump && !pump->isInAbortState()) pump->abort();
  if (client && client != pump && !client->isInAbortState()) client->abort();
  // The pump's callbacks name this session until its finished one has come;
  // a pump made with other callbacks never tells this session.
  if (m_namedByPump) {
    // The finished callback may have come before this point; the predicate sees that and the wait
    // ends at once. After 60 seconds the wait is given up with an error in the log.
    std::unique_lock<std::mutex> wait(m_finishLock);
    if (!m_finishChanged.wait_for(wait, std::chrono::seconds(60), [this] { return m_pumpFinished; }))
      logError(&logHandler, "LiveLink2 session error: %s", "a connection did not finish");
  }
  // Both pointers may name the same pump. It is aborted once but released twice, because `start`
  // and `attachClientPump` each added a use.
  if (pump) pump->release();
  if (client) client->release();
}

// Keeps a client's pump from before it is connected, so that `abortConnection` and the destructor
// can reach it. The first pump stays; later ones and null are ignored.
void LiveLink2Session::attachClientPump(PumpSession* pump) {
  std::lock_guard<std::mutex> hold(m_pumpLock);
  if (m_clientPump || !pump) return;
  pump->addUse();
  m_clientPump = pump;
}

// `afterSending` matters only for a connected pump. The client pump is skipped when it is that
// same pump, since aborting it would throw away what `finishAfterSending` is still to send.
void LiveLink2Session::abortConnection(bool afterSending) {
  std::lock_guard<std::mutex> hold(m_pumpLock);
  if (m_pump && !m_pump->isInAbortState()) {
    if (afterSending)
      m_pump->finishAfterSending();
    else
      m_pump->abort();
  }
  // Before it connected the client's pump is not the session's yet.
  if (m_clientPump && m_clientPump != m_pump && !m_clientPump->isInAbortState()) m_clientPump->abort();
}

// An observer added twice is kept once, so that it hears each event once.
void LiveLink2Session::addBrenaObserver(ILiveLinkBrenaSessionObserver* observer) {
  std::lock_guard<std::mutex> hold(m_observerLock);
  for (auto* known : m_observers)
    if (known == observer) return;
  m_observers.push_back(observer);
}

// Waits for a running `tellObservers`, so once this returns the observer is not called again and
// may be destroyed.
void LiveLink2Session::removeBrenaObserver(ILiveLinkBrenaSessionObserver* observer) {
  std::lock_guard<std::mutex> hold(m_observerLock);
  std::erase(m_observers, observer);
}

template <class Call>
void LiveLink2Session::tellObservers(Call&& call) {
  // The lock is held during the calls and is not recursive: an observer must not add or remove
  // observers from inside a callback.
  std::lock_guard<std::mutex> hold(m_observerLock);
  for (auto* observer : m_observers) call(*observer);
}

// Reached from `onIncoming` for a host and from `onConnectionState` for a client. Only the first
// pump is taken; a second call or null changes nothing. The state is set before the thread starts,
// because the first message may need an answer and `sendInFamily` turns sends away until the state
// is `kRunning`.
void LiveLink2Session::start(PumpSession* session) {
  {
    std::lock_guard<std::mutex> hold(m_pumpLock);
    if (m_pump || !session) return;
    session->addUse();
    m_pump = session;
  }
  m_state = kRunning;
  Morva::Err error;
  if (!LongLivedThread::start(error)) {
    // Without a thread nobody would receive messages, so the connection is dropped and the use
    // added above is given back.
    std::lock_guard<std::mutex> hold(m_pumpLock);
    m_pump->abort();
    m_pump->release();
    m_pump = nullptr;
    m_state = kStopped;
  }
}

bool LiveLink2Session::threadInit(Morva::Err& error) { return startConsuming(*this, m_work, error); }

void LiveLink2Session::threadMain() { runConsuming(*this, m_work); }

void LiveLink2Session::onEvent(Morva::Networking::EventLoopEvent* event, int flags) {
  if (event != &m_wakeEvent || (flags & 1)) return;
  m_work.drain([this](WorkItem& item) {
    if (item.kind == 0)
      dispatch(item.conversation);
    else
      stopNow();
  });
}

// With the thread running, the stop becomes a work item and is carried out there, so this returns
// before the session has stopped. Without a thread it is done on the spot.
void LiveLink2Session::requestStop() {
  if (m_state.load() == kStopped) return;
  if (!isThreadRunning()) {
    stopNow();
    return;
  }
  m_work.push(WorkItem{1, 0});
}

// The results stay as they are, normally empty, which `requestAsset` reads as not found. The locks
// are taken in the order `m_pendingLock`, then the request's own, as in `onSceneAssetFile`.
void LiveLink2Session::wakeAllPending() {
  std::lock_guard<std::mutex> hold(m_pendingLock);
  for (auto& [path, request] : m_pending) {
    std::lock_guard<std::mutex> one(request->lock);
    request->set = true;
    request->signalled.notify_all();
  }
}

// The exchange lets one caller do the work however many stops come in. The pump is aborted but
// keeps its use, which the destructor gives back.
void LiveLink2Session::stopNow() {
  if (m_state.exchange(kStopped) == kStopped) return;
  wakeAllPending();
  std::lock_guard<std::mutex> hold(m_pumpLock);
  if (m_pump && !m_pump->isInAbortState()) m_pump->abort();
}

// A closed session is the ordinary end of a connection and is not logged as an error.
void LiveLink2Session::report(const Morva::Err& error) {
  if (error.code() == Morva::Err::kSessionClosed) return;
  logError(&logHandler, "LiveLink2 session error: %s", error.getErrMsg());
}

// Fetches the message that `onMessage` announced for this conversation. The pump may be used
// outside the lock because its use is given back only once this thread has stopped.
void LiveLink2Session::dispatch(int32_t conversation) {
  Morva::Networking::ReceiveOptions options;
  options.conversation = conversation;
  Morva::Err error;
  PumpSession* pump;
  {
    std::lock_guard<std::mutex> hold(m_pumpLock);
    pump = m_pump;
  }
  if (!pump) return;
  if (!pump->receive(error, options)) {
    report(error);
    stopNow();
    return;
  }
  handle(options.message);
}

// Releases the message once, after the switch. Handlers must neither release it nor keep a pointer
// to it; what they need for later they move or copy out.
void LiveLink2Session::handle(Message* message) {
  if (!message) return;
  switch (message->typeId()) {
    case Morva::LiveLink::BeginLiveLinkJob::kTypeId:
      onBeginLiveLinkJob(message);
      break;
    case Morva::LiveLink::BeginRendering::kTypeId:
      onBeginRendering(message);
      break;
    case Morva::LiveLink::SceneAssetFile::kTypeId:
      onSceneAssetFile(message);
      break;
    case Morva::LiveLink::ClientBeginFrame::kTypeId:
      if (static_cast<Morva::LiveLink::ClientBeginFrame*>(message)->payload().changes_attached())
        queueAttachment(message, Morva::LiveLink::kFrameChangesAttachment);
      break;
    case Morva::LiveLink::ReceiveSceneUpdateFromClient::kTypeId:
      queueAttachment(message, Morva::LiveLink::kSceneUpdateAttachment);
      break;
    case Morva::LiveLink::SolvanePropertyChanged::kTypeId:
      m_owner->settingsListener().applyRemoteChange(*static_cast<Morva::LiveLink::SolvanePropertyChanged*>(message));
      break;
    default:
      if (message->typeId() >= Morva::Brena::kFirstTypeId && message->typeId() <= Morva::Brena::kLastTypeId)
        onBrenaMessage(message);
      break;
  }
  message->release();
}

void LiveLink2Session::onBrenaMessage(Message* message) {
  namespace B = Morva::Brena;
  switch (message->typeId()) {
    case B::SessionResponse::kTypeId: {
      const auto& p = static_cast<B::SessionResponse*>(message)->payload();
      // The settings go out before the response, so an observer already knows the thumbnail size
      // and format when it learns the result.
      if (p.has_settings()) {
        BrenaThumbnailSettings settings;
        settings.width = int(p.settings().thumb_width());
        settings.height = int(p.settings().thumb_height());
        settings.format = ZUtils::CharString(p.settings().thumb_format().c_str());
        tellObservers([&](ILiveLinkBrenaSessionObserver& o) { o.onSessionSettings(settings); });
      }
      tellObservers([&](ILiveLinkBrenaSessionObserver& o) { o.onSessionResponse(p.result(), p.response().c_str()); });
      break;
    }
    case B::UploadAck::kTypeId: {
      const auto& p = static_cast<B::UploadAck*>(message)->payload();
      // Read as a 32-bit value.
      const int next = int(uint32_t(p.next_index()));
      tellObservers([&](ILiveLinkBrenaSessionObserver& o) { o.onUploadAck(p.success(), next); });
      break;
    }
    case B::UserMainCameraRepositionedAck::kTypeId:
      tellObservers([](ILiveLinkBrenaSessionObserver& o) { o.onMainCameraAck(); });
      break;
    case B::SwitchViewPoint::kTypeId: {
      const auto& p = static_cast<B::SwitchViewPoint*>(message)->payload();
      // Camera commands from the peer go to the settings listener, not to the observers.
      m_owner->settingsListener().forwardRemoteCommand(kComponentCameraSlot, Variant(int32_t(p.view_point_index())));
      break;
    }
    case B::SetCameraTransform::kTypeId: {
      const auto& p = static_cast<B::SetCameraTransform*>(message)->payload();
      ZUtils::Transform t;
      const auto& m = p.transform().matrix();
      const Morva::Brena::Proto::Vector* columns[3] = {&m.column_0(), &m.column_1(), &m.column_2()};
      for (int i = 0; i < 3; ++i) {
        t.m.c[i].x = columns[i]->x();
        t.m.c[i].y = columns[i]->y();
        t.m.c[i].z = columns[i]->z();
      }
      t.offset.x = p.transform().offset().x();
      t.offset.y = p.transform().offset().y();
      t.offset.z = p.transform().offset().z();
      Variant value;
      value.setTransform(t);
      m_owner->settingsListener().forwardRemoteCommand(kComponentCameraTransform, std::move(value));
      break;
    }
    default:
      break;  // the client's own messages, sent back: nothing to do
  }
}

// A missing or empty attachment queues nothing. Otherwise the buffer is moved into the item, which
// the manager's thread applies later.
void LiveLink2Session::queueAttachment(Message* message, uint32_t id) {
  Morva::Buffer changes;
  if (!message->getMemAttachment(id, changes) || changes.isEmpty()) return;
  m_owner->queueChange(LiveLink2Manager::ChangeItem{1, std::move(changes), m_serial});
}

void LiveLink2Session::onBeginLiveLinkJob(Message* message) {
  auto* job = static_cast<Morva::LiveLink::BeginLiveLinkJob*>(message);
  const uint64_t d = message->conversationDescriptor;
  // The low 32 bits of a valid descriptor are the conversation. Without the valid flag 0 is
  // stored, which `sendInFamily` takes as none known.
  m_conversations[kLiveLinkFamily] = (d & PumpSession::kConversationValid) ? int32_t(uint32_t(d)) : 0;
  bool capabilities[4] = {};
  const auto& granted = job->payload().host_capabilities();
  // A short list leaves the rest false and a long one is cut at four: a host granting {true, true}
  // gives {true, true, false, false}.
  for (int i = 0; i < 4 && i < granted.size(); ++i) capabilities[i] = granted.Get(i);
  m_owner->setCapabilities(capabilities);
  auto* answer = new Morva::LiveLink::JobAcceptedByLiveLinkServer();
  const auto& p = job->payload();
  int status = 0;
  // With both stat values zero the check is skipped and the status stays 0. `checkSceneFile` also
  // sets the scene folder, which `onBeginRendering` relies on to resolve file names, so the job
  // message has to come first.
  if (p.scene_file_stat_1() != 0 || p.scene_file_stat_2() != 0) {
    switch (m_owner->assetCache().checkSceneFile(p.scene_full_path().c_str(), p.scene_file_stat_1(),
                                                 p.scene_file_stat_2())) {
      case 0:
        status = 2;  // the host's own path holds it
        break;
      case 1:
        status = 3;  // the cache holds a copy
        break;
      default:
        status = 1;  // the host sends it
    }
  }
  answer->payload().set_scene_status(status);
  send(answer);
}

void LiveLink2Session::onBeginRendering(Message* message) {
  auto* begin = static_cast<Morva::LiveLink::BeginRendering*>(message);
  const auto& p = begin->payload();
  LiveLink2AssetCache& assets = m_owner->assetCache();
  // Names of files in the cache folder come from the peer: only a plain
  // file name is taken, so nothing lands or is read outside the folder.
  assets.setProjectFile(p.solvane_filename().empty() ? ZUtils::CharString()
                                                     : assets.fileInSceneFolder(p.solvane_filename()));
  ZUtils::CharString scenePath;
  const int source = p.scene_source();
  // Sources 1 and 3 name a file in the cache folder, 2 a path used exactly as the host wrote it.
  // Any other value leaves the path empty, and the stream is then queued unchanged.
  if (source == 1 || source == 3) {
    const ZUtils::CharString name = ZUtils::getFileName(p.scene_filename().c_str());
    scenePath = assets.fileInSceneFolder(name.ptr() ? name.ptr() : "");
  } else if (source == 2) {
    scenePath = ZUtils::CharString(p.scene_filename().c_str());
  }
  const bool hasPath = scenePath.length() > 0;
  Morva::Buffer stream;
  // A stream that was announced but is not there ends the session before the endpoint is
  // activated. When none was announced, `stream` just stays empty.
  if (begin->payload().scene_stream_attached() &&
      !message->getMemAttachment(Morva::LiveLink::kSceneStreamAttachment, stream)) {
    report(Morva::Err::Make(-801, __FILE__, __LINE__, "the scene stream attachment is missing"));
    requestStop();
    return;
  }
  // Activation comes before queuing, so that the endpoint is active when the manager's thread
  // applies the scene.
  m_owner->activate();
  queueSceneStream(stream, hasPath ? &scenePath : nullptr);
}

// With a path a new change is built from the stream and the path; without one the buffer itself is
// moved into the queue, so the caller must not read it afterwards. An empty change is not queued.
void LiveLink2Session::queueSceneStream(Morva::Buffer& buffer, const ZUtils::CharString* scenePath) {
  // The stream the host sent is freed by the caller, after the change went.
  Morva::Buffer converted;
  const bool convert = scenePath && scenePath->length() > 0;
  if (convert) converted = sceneChangeBuffer(buffer, scenePath->ptr(), *m_streamBlocks);
  Morva::Buffer& change = convert ? converted : buffer;
  if (change.isEmpty()) return;
  m_owner->queueChange(LiveLink2Manager::ChangeItem{1, std::move(change), m_serial});
}

// Matches the answer to a request by the original asset path, the same key that `requestAsset`
// sent. An answer that nobody waits for any more is dropped.
void LiveLink2Session::onSceneAssetFile(Message* message) {
  if (m_state.load() == kStopped) return;
  auto* file = static_cast<Morva::LiveLink::SceneAssetFile*>(message);
  std::lock_guard<std::mutex> hold(m_pendingLock);
  auto it = m_pending.find(file->payload().original_asset_path());
  if (it == m_pending.end()) return;
  std::lock_guard<std::mutex> one(it->second->lock);
  // An empty or unsafe name: the host did not find the file.
  const ZUtils::CharString local = m_owner->assetCache().fileInSceneFolder(file->payload().asset_filename());
  it->second->result = local.ptr() ? local.ptr() : "";
  it->second->set = true;
  it->second->signalled.notify_all();
}

// Blocks until the host answers or the session or server stops. Threads asking for the same path
// share one request: the first sends the message, the others only wait for its result. `path` is
// overwritten only on success.
bool LiveLink2Session::requestAsset(ZUtils::CharString& path) {
  if (path.length() <= 0 || m_state.load() != kRunning) return false;
  const std::string key = path.ptr();
  std::shared_ptr<PendingRequest> request;
  bool created = false;
  {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    std::shared_ptr<PendingRequest>& slot = m_pending[key];
    if (!slot) {
      slot = std::make_shared<PendingRequest>();
      slot->requested = key;
      created = true;
    }
    ++slot->askers;
    request = slot;
  }
  // The last asker removes the entry. With two askers the count goes from 2 to 1 and the entry
  // stays, then to 0 and it is erased, so a later call asks the host again. The pointer comparison
  // spares a newer request under the same key.
  const auto release = [&] {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    if (--request->askers > 0) return;
    auto it = m_pending.find(key);
    if (it != m_pending.end() && it->second == request) m_pending.erase(it);
  };
  if (created) {
    auto* ask = new Morva::LiveLink::GetSceneAssetFile();
    ask->payload().set_asset_path(key);
    if (!send(ask)) {
      release();
      return false;
    }
  }
  // A server stop waits for the manager's lock, which the asker holds: the
  // wait gives up then too, or a host that never answers would hold the stop.
  const auto ending = [this] { return m_state.load() == kStopped || (m_owner && m_owner->stopping()); };
  std::unique_lock<std::mutex> wait(request->lock);
  while (!request->set) {
    // The wait runs in slices of 20 ms because a server stop sets a flag without signalling this
    // condition; the flag is looked at after each slice.
    if (!request->signalled.wait_for(wait, std::chrono::milliseconds(20), [&] { return request->set; }) &&
        ending())
      break;
  }
  // `set` alone does not mean success: a stop sets it too, and a host without the file answers
  // with a name that gives an empty result.
  const bool found = request->set && !request->result.empty() && !ending();
  const std::string result = request->result;
  // The request's lock must go before `release` takes `m_pendingLock`. `onSceneAssetFile` takes
  // them the other way round, and holding both here could deadlock.
  wait.unlock();
  release();
  if (!found) return false;
  path = ZUtils::CharString(result.c_str());
  return true;
}

size_t LiveLink2Session::pendingRequests() {
  std::lock_guard<std::mutex> hold(m_pendingLock);
  return m_pending.size();
}

long LiveLink2Session::waitersOf(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_pendingLock);
  auto it = m_pending.find(path);
  return it == m_pending.end() ? 0 : it->second->askers;
}

bool LiveLink2Session::send(Morva::DR2::DR2Message* message) { return sendInFamily(message, kLiveLinkFamily); }

bool LiveLink2Session::sendBrena(Morva::Brena::BMessage* message) { return sendInFamily(message, kBrenaFamily); }

// Takes the message over: where it cannot reach a pump it is released here, so callers must not
// use it after the call. A failed send is logged and stops the session.
bool LiveLink2Session::sendInFamily(Message* message, int family) {
  if (!message) return false;
  if (m_state.load() != kRunning) {
    message->release();
    return false;
  }
  PumpSession* pump;
  {
    std::lock_guard<std::mutex> hold(m_pumpLock);
    pump = m_pump;
    // The added use keeps the pump alive while it sends outside the lock, even if the session lets
    // go of it meanwhile.
    if (pump) pump->addUse();
  }
  if (!pump) {
    message->release();
    return false;
  }
  message->sendMode = 3;
  Morva::Networking::SendMessageOptions options;
  options.message = message;
  auto known = m_conversations.find(family);
  // A family without a conversation sends with -1. What `options.conversation` holds after a
  // successful send is kept for the family's next message; after a failure 0 is stored, so the
  // next attempt uses -1 again.
  options.conversation = known != m_conversations.end() && known->second != 0 ? known->second : -1;
  Morva::Err error;
  const bool sent = pump->send(error, options);
  pump->release();
  if (known == m_conversations.end() || known->second == 0)
    m_conversations[family] = sent ? options.conversation : 0;
  if (!sent) {
    report(error);
    requestStop();
  }
  return sent;
}

// Writes the three matrix columns and the offset separately, the same layout that `onBrenaMessage`
// reads for a camera. The caller makes sure that the name is not empty.
bool LiveLink2Session::sendNodeTransform(const ZUtils::CharString& name, const ZUtils::Transform& transform) {
  auto* change = new Morva::LiveLink::UserNodeChanged();
  auto& p = change->payload();
  p.set_object_name(name.ptr());
  p.set_change_kind(0);
  auto* matrix = p.mutable_transform()->mutable_matrix();
  Morva::LiveLink::Proto::Vector* columns[3] = {matrix->mutable_column_0(), matrix->mutable_column_1(),
                                                matrix->mutable_column_2()};
  for (int i = 0; i < 3; ++i) {
    columns[i]->set_x(transform.m.c[i].x);
    columns[i]->set_y(transform.m.c[i].y);
    columns[i]->set_z(transform.m.c[i].z);
  }
  auto* offset = p.mutable_transform()->mutable_offset();
  offset->set_x(transform.offset.x);
  offset->set_y(transform.offset.y);
  offset->set_z(transform.offset.z);
  return send(change);
}

// Observers get 0 for connected, 1 for a failed connect and 2 for closed; only the failure carries
// a text.
void LiveLink2Session::onClosed(void* user, PumpSession*, const Morva::Err&) {
  auto* self = static_cast<LiveLink2Session*>(user);
  self->requestStop();
  self->tellObservers([](ILiveLinkBrenaSessionObserver& o) { o.onConnectionState(2, nullptr); });
}

void LiveLink2Session::onConnectFailed(void* user, PumpSession*, const Morva::Networking::ConnectFailure& failure) {
  auto* self = static_cast<LiveLink2Session*>(user);
  // The text belongs to `failure`, so an observer that wants to keep it has to copy it.
  self->tellObservers([&](ILiveLinkBrenaSessionObserver& o) { o.onConnectionState(1, failure.text.c_str()); });
}

void LiveLink2Session::onFinished(void* user, PumpSession*) {
  auto* self = static_cast<LiveLink2Session*>(user);
  // Stopped first, so that no waiting request outlives the session.
  if (self->m_state.exchange(kStopped) != kStopped) self->wakeAllPending();
  self->m_engine.exitDoEventsLoop();
  LiveLink2Manager* owner = self->m_owner;
  const uint64_t serial = self->m_serial;
  {
    // The session may go from here: `self` is only a value below.
    std::lock_guard<std::mutex> hold(self->m_finishLock);
    // Notifying under the lock matters: the destructor cannot leave its wait until the lock is
    // free, so the condition variable still exists during the call.
    self->m_pumpFinished = true;
    self->m_finishChanged.notify_all();
  }
  // The manager's thread clears the slot, not this callback: destroying the session here would
  // make the pump's own callback wait for itself. If that thread is not running, nothing is
  // queued.
  if (owner->threadStarted()) owner->queueChange(LiveLink2Manager::ChangeItem{0, {}, serial});
}

// Live-link types are tried first, then Brena ones, so an id known to both would become a
// live-link message.
Message* LiveLink2Session::onCreateMessage(void*, uint32_t typeId) {
  if (Message* message = Morva::LiveLink::createMessage(int(typeId))) return message;
  return Morva::Brena::createMessage(int(typeId));
}

void LiveLink2Session::onConnectionState(void* user, PumpSession* session, int status) {
  auto* self = static_cast<LiveLink2Session*>(user);
  if (self->m_state.load() == kStopped || status != PumpSession::kConnected) return;
  if (self->m_state.load() == kFailed) {
    self->requestStop();
    return;
  }
  // `start` comes before the news goes out, so that an observer's first send does not meet a
  // session that is not running yet.
  self->start(session);
  self->tellObservers([](ILiveLinkBrenaSessionObserver& o) { o.onConnectionState(0, nullptr); });
}

// Passes on only the conversation number. The message stays with the pump until `dispatch`
// receives it on the session's thread, which keeps this callback short.
void LiveLink2Session::onMessage(void* user, PumpSession*, const Morva::Networking::MessageNotice& notice) {
  const uint64_t d = notice.conversationDescriptor;
  const int32_t conversation = (d & PumpSession::kConversationValid) ? int32_t(uint32_t(d)) : 0;
  static_cast<LiveLink2Session*>(user)->m_work.push(WorkItem{0, conversation});
}

void LiveLink2Session::onIncoming(void* user, PumpSession* session) {
  static_cast<LiveLink2Session*>(user)->start(session);
}

// Stores an attached file through the manager's asset cache, directly in the pump's callback and
// not through the work queue.
void LiveLink2Session::onFile(void* user, PumpSession*, Morva::Networking::FileAttachmentNotice& notice) {
  auto* self = static_cast<LiveLink2Session*>(user);
  Morva::Err error;
  bool refused = false;
  if (self->m_owner->assetCache().onFileAttachment(error, notice, refused)) return;
  self->report(error);
  // A refused name drops that file's bytes; a file that cannot be written
  // ends the session.
  if (!refused) self->requestStop();
}

}  // namespace zvdx
