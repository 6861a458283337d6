/*
 * Runs one shared-session request at a time, creating a session or joining one, from the URL and
 * TLS checks to the uploads and the end. begin() stores the request under a new attempt number and
 * connects. The session's answers, settings aside, are queued as events for m_control, and
 * handleEvent() drops those of another attempt. A created session then uploads its scene and one
 * asset per ack, while a joined one has no uploads. m_lock guards the request and its state,
 * m_avatar.lock the camera. Moving the record out of m_connection is what ends a request, so it
 * can end only once.
 */
#include "livelink/live_link_brena_controller.h"

#include <cstring>
#include <filesystem>

#include "livelink/live_link2_manager.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/brena_proto.h"
#include "livelink/proto/brena_proto.pb.h"
#include "platform/networking/asset_file.h"
#include "platform/networking/pump_session.h"
#include "platform/networking/ssl_configuration.h"
#include "utils/core/progress_callback.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

using Morva::Err;
namespace B = Morva::Brena;

namespace {

std::string controllerText(const ZUtils::CharString& text) { return text.ptr() ? text.ptr() : ""; }

// Flattens the transform column by column: column i fills out[3 * i] to out[3 * i + 2], so
// m.c[1].y lands in out[4], and the offset takes 9 to 11. onCameraAck() and sendCamera() read the
// array back in this order, so the three must change together.
void transformFloats(const ZUtils::Transform& t, float out[12]) {
  for (int i = 0; i < 3; ++i) {
    out[3 * i] = t.m.c[i].x;
    out[3 * i + 1] = t.m.c[i].y;
    out[3 * i + 2] = t.m.c[i].z;
  }
  out[9] = t.offset.x;
  out[10] = t.offset.y;
  out[11] = t.offset.z;
}

void setBrenaVector(B::Proto::Vector& v, const float* f) {
  v.set_x(f[0]);
  v.set_y(f[1]);
  v.set_z(f[2]);
}

// The header carries the terminating zero as well, so "a.png" makes 6 bytes and an empty name
// makes 1.
Morva::Buffer nameHeader(const std::string& name) {
  Morva::Buffer header;
  header.addData(name.c_str(), name.size() + 1);
  return header;
}

// The file at `path` from `pool`, open for sending; null with the error.
Morva::Networking::AssetFile* openForSending(Err& error, Morva::Networking::AssetFilePool& pool,
                                             const std::string& path) {
  // The pool takes folder and file name apart, so "/work/room/a.png" is asked for as "/work/room"
  // and "a.png". The file comes back with one reference that belongs to the caller. When opening
  // fails that reference is dropped here, so a null result leaves nothing to release.
  const std::filesystem::path p(path);
  Morva::Networking::AssetFile* file =
      pool.newAssetFile(error, p.parent_path().string(), p.filename().string());
  if (!file) return nullptr;
  if (!file->openExisting(error, 16384, 0)) {
    file->addRefCount(-1);
    return nullptr;
  }
  return file;
}

}  // namespace

// The manager may be null: connect() then fails with an error and send() releases its message. It
// is held as a plain pointer and the destructor may still call it, so it has to outlive the
// controller.
LiveLinkBrenaController::LiveLinkBrenaController(IBrenaSessionLink* manager)
    : m_manager(manager), m_control([this](BrenaControlEvent& event) { handleEvent(event); }) {}

LiveLinkBrenaController::~LiveLinkBrenaController() { releaseEverything(true); }

int LiveLinkBrenaController::getState(ZUtils::CharString* statusText) {
  // Text and state are read under one lock, so a caller gets the pair as it stood at one moment.
  // The text is optional.
  std::lock_guard<std::mutex> hold(m_lock);
  if (statusText) *statusText = m_statusText;
  return m_state;
}

void LiveLinkBrenaController::setState(int state) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_state = state;
}

void LiveLinkBrenaController::setCaFile(const ZUtils::CharString& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_caFile = controllerText(path);
}

std::string LiveLinkBrenaController::lastQuery() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lastQuery;
}

BrenaThumbnailSettings LiveLinkBrenaController::thumbnailSettings() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_thumbnails;
}

bool LiveLinkBrenaController::createSession(const BrenaCreateSessionRequest& request,
                                            ZUtils::ProgressCallback* progress) {
  return begin(request, progress, false);
}

bool LiveLinkBrenaController::joinSession(const BrenaCreateSessionRequest& request,
                                          ZUtils::ProgressCallback* progress) {
  return begin(request, progress, true);
}

bool LiveLinkBrenaController::begin(const BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress,
                                    bool joining) {
  // A previous attempt goes first, with its session's events.
  releaseEverything(true);
  // The record is built before the lock is taken and only moved in under it. The counter goes up
  // in the same locked step, so a stored 4 makes this attempt 5, and events stamped 4 that are
  // still queued no longer match in handleEvent().
  auto record = std::make_unique<BrenaConnection>(request, joining);
  uint64_t attempt;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    attempt = m_attempt.fetch_add(1) + 1;
    m_connection = std::move(record);
    m_progress = progress;
    m_cancelled = false;
    // The total counts the scene file and then each asset, so 3 assets give 4 steps. onAck()
    // reports against this total. A join uploads nothing and sets no total.
    if (!joining && progress) progress->setTotal((request.assets ? request.assets->count : 0) + 1);
  }
  {
    std::lock_guard<std::mutex> hold(m_avatar.lock);
    char name[512];
    std::snprintf(name, sizeof name, "brenapvt_AvatarNode_%s@node", controllerText(request.nickName).c_str());
    m_avatar.nodeName = ZUtils::CharString(name);
    // With cameraReady set, the first move is sent without waiting for an ack. Clearing the stored
    // transform keeps a camera that has not moved since the last session from being taken as
    // already sent, since mainCameraMoved() skips a transform equal to the stored one.
    m_avatar.cameraPending = false;
    m_avatar.cameraReady = true;
    std::memset(m_avatar.transform, 0, sizeof m_avatar.transform);
  }
  if (start()) return true;
  // Covers the failures before connecting: TLS setup, URL parsing and the control thread. After a
  // failed connect, start() has already ended the request, and this second call finds no record
  // and does nothing.
  endRequest(attempt, kFailed, false);
  return false;
}

bool LiveLinkBrenaController::start() {
  std::string caFile;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statusText = ZUtils::CharString();
    m_state = kIdle;
    m_thumbnails = BrenaThumbnailSettings();
    caFile = m_caFile;
  }
  Err error;
  auto tls = Morva::Networking::ClientSSLConfiguration::New(error, Morva::Networking::ClientSSLConfiguration::kVerifyPeerAndHost,
                                                           caFile);
  if (!tls) {
    logError(&logHandler, "%s", error.getErrMsg());
    std::lock_guard<std::mutex> hold(m_lock);
    m_statusText = ZUtils::CharString(error.getErrMsg());
    return false;
  }
  std::string parseError;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tls = tls;
    BrenaConnection& c = *m_connection;
    // A join URL has to be parsed before the server URL, and the short circuit stops at the first
    // failure. A new session parses only the server URL. The error text is copied out because the
    // record may be used only under the lock, while the logging happens after it.
    if ((c.joining && !c.parseJoinUrl()) || !c.parseServerUrl()) {
      parseError = c.error.getErrMsg();
      m_statusText = ZUtils::CharString(parseError.c_str());
    }
  }
  if (!parseError.empty()) {
    logError(&logHandler, "%s", parseError.c_str());
    return false;
  }
  // The control thread is kept from one attempt to the next, so it is started only if it is not
  // running yet. It has to run before connect(), whose session events are handled there.
  if (!m_control.running() && !m_control.start(error)) {
    logError(&logHandler, "Start session control thread failed. Error info: %s, code: %d", error.getErrMsg(),
             error.code());
    return false;
  }
  Err connectError;
  const uint64_t attempt = m_attempt.load();
  if (!connect(connectError)) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // After a cancel the failed connect is the expected result, so neither the status text nor
      // the log reports it as an unreachable server.
      if (!m_cancelled) {
        char text[1024];
        std::snprintf(text, sizeof text, "Connection to Brena server %s:%d could not be established.",
                      controllerText(m_connection->host).c_str(), m_connection->port);
        m_statusText = ZUtils::CharString(text);
        logError(&logHandler, "%s Error info: %s, code: %d", text, connectError.getErrMsg(), connectError.code());
      }
    }
    // Aborted after the error; the request ends as failed.
    endRequest(attempt, kFailed, true);
    return false;
  }
  return true;
}

bool LiveLinkBrenaController::connect(Err& error) {
  Morva::Networking::PumpSession::PumpConnectInfo info;
  std::string query;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_progress) m_progress->setText("connecting");
    info.host = controllerText(m_connection->host);
    info.port = uint16_t(m_connection->port);
    query = m_connection->query();
    m_lastQuery = query;
    info.ssl = m_tls;
  }
  if (!m_manager) return MORVA_ERR(error, Err::kInvalidArgument, "no live-link manager");
  if (m_connection && (m_connection->port <= 0 || m_connection->port > 65535))
    return MORVA_ERR(error, Err::kInvalidArgument, "port %d is out of range", m_connection->port);
  Morva::Networking::PumpCallbacks callbacks;
  LiveLink2Session* session = m_manager->openClientSession(error, &callbacks);
  if (!session) return false;
  // Observing starts before the pump exists, so that no event of the connection is missed.
  // m_session records that there is something to undo: from here on, a failure makes letGo()
  // remove the observer and, when asked, abort the connection.
  m_manager->addBrenaObserver(this);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session = true;
  }
  info.path = "/brena/";
  info.protocolVersion = 4;
  info.connectRetries = 3;
  info.tls = 1;
  info.connectOnCallerThread = true;
  Morva::Networking::PumpSession* pump = Morva::Networking::PumpSession::NewClientSide(error, info, callbacks, session);
  if (!pump) return false;
  {
    // Before the connection can answer: the connected event checks it.
    std::lock_guard<std::mutex> hold(m_lock);
    // A cancel may have come in while the session was being opened. Its state must stay, because
    // onConnected() goes on only from kConnecting.
    if (!m_cancelled) m_state = kConnecting;
  }
  const bool connected = pump->connectToServer(error, {}, query);
  // Only a connected pump is handed to the session. The reference from NewClientSide() is given up
  // either way, so the pump must not be used after the release.
  if (connected) session->attachClientPump(pump);
  pump->release();
  return connected;
}

// The caller must hold m_lock. Everything the request owns is moved out in one step and the
// members are left empty, so another thread sees either the whole request or none of it.
LiveLinkBrenaController::Held LiveLinkBrenaController::takeEverything() {
  Held held;
  held.sink = std::exchange(m_progress, nullptr);
  held.connection = std::move(m_connection);
  held.pool = std::move(m_assetPool);
  held.tls = std::move(m_tls);
  held.session = std::exchange(m_session, false);
  return held;
}

// Called without m_lock, since the manager may come back into this object and the mutex cannot be
// locked twice by one thread. The observer is removed before the abort, so the close that follows
// is not reported to this controller.
void LiveLinkBrenaController::letGo(Held& held, bool abort, bool afterSending) {
  held.connection.reset();
  held.pool.reset();
  held.tls.reset();
  if (held.session && m_manager) {
    m_manager->removeBrenaObserver(this);
    if (abort) m_manager->abortBrenaSession(afterSending);
  }
}

void LiveLinkBrenaController::releaseEverything(bool abort) {
  Held held;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    held = takeEverything();
  }
  letGo(held, abort, false);
  if (held.sink) held.sink->finish();
}

bool LiveLinkBrenaController::endRequest(uint64_t attempt, int state, bool abort, bool afterSending) {
  Held held;
  {
    // The attempt check and the taking of the record share one lock. If a failed upload and a
    // closed connection end the same request together, one gets the record and returns true, while
    // the other returns false and leaves the state alone.
    std::lock_guard<std::mutex> hold(m_lock);
    // Taking the record is what ends the request: a second end, or one of an
    // earlier attempt, finds nothing.
    if (attempt != m_attempt.load() || !m_connection) return false;
    held = takeEverything();
  }
  letGo(held, abort, afterSending);
  {
    // A cancel's abort closes the connection; this request's observer no
    // longer hears that close, so the cancel's outcome is given here.
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = m_cancelled ? kFailed : state;
  }
  // The request's one end report, once its state is final.
  if (held.sink) held.sink->finish();
  return true;
}

// Reports the end of the progress while the request itself lives on, as when a session becomes
// ready. The pointer is swapped for null, so a later endRequest() has no sink left and cannot
// finish it twice.
void LiveLinkBrenaController::finishProgress() {
  ZUtils::ProgressCallback* sink;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    sink = std::exchange(m_progress, nullptr);
  }
  if (sink) sink->finish();
}

void LiveLinkBrenaController::cancelSession() {
  bool session;
  {
    // The flag and the state are set before the abort, so an event that arrives during it is
    // already treated as cancelled. When no session is open yet the flag does the work alone:
    // connect() leaves the state as it is, and handleEvent() ends the request at its next event.
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = kCancelled;
    m_cancelled = true;
    session = m_session;
  }
  // The session reports that it closed, which ends in state 4.
  if (session && m_manager) m_manager->abortBrenaSession();
}

void LiveLinkBrenaController::destroySession() {
  bool created;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the creator of a ready session sends DestroySession. Someone who joined, or a creator
    // still uploading, just disconnects, and the abort then need not wait for sent messages.
    created = m_state == kSessionReady;
    // The user's end replaces an earlier cancel.
    m_cancelled = false;
  }
  if (created) send(new B::DestroySession);
  // The message goes out before the connection ends.
  if (!endRequest(m_attempt.load(), kEnded, true, created)) setState(kEnded);
}

// Takes over the message whatever the result: it is released here when there is no session and
// handed to the manager otherwise. Callers must not touch it afterwards.
bool LiveLinkBrenaController::send(B::BMessage* message) {
  bool session;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    session = m_session;
  }
  if (!session || !m_manager) {
    message->release();
    return false;
  }
  return m_manager->sendBrenaMessage(message);
}

void LiveLinkBrenaController::mainCameraMoved(const ZUtils::Transform& transform) {
  const int state = getState();
  if (state != kSessionReady && state != kJoined) return;
  float now[12];
  transformFloats(transform, now);
  bool sendNow = false;
  {
    // At most one camera message is waiting for its ack. Later moves overwrite the stored
    // transform and only mark it pending, so with moves A, B and C before the first ack, A goes
    // out at once, C goes out on the ack and B is never sent. The comparison is exact, so the
    // smallest change counts as a move.
    std::lock_guard<std::mutex> hold(m_avatar.lock);
    bool same = true;
    for (int i = 0; i < 12; ++i) same = same && now[i] == m_avatar.transform[i];
    if (same) return;
    std::memcpy(m_avatar.transform, now, sizeof now);
    if (m_avatar.cameraReady) {
      m_avatar.cameraReady = false;
      m_avatar.cameraPending = false;
      sendNow = true;
    } else {
      m_avatar.cameraPending = true;
    }
  }
  if (sendNow) sendCamera(transform);
}

void LiveLinkBrenaController::onCameraAck() {
  ZUtils::Transform stored;
  {
    std::lock_guard<std::mutex> hold(m_avatar.lock);
    // The ack frees the slot, and a pending move takes it again under the same lock. Otherwise
    // mainCameraMoved() could slip in between and send a second message. The transform is copied
    // out so that sending happens without the lock.
    m_avatar.cameraReady = true;
    if (!m_avatar.cameraPending) return;
    m_avatar.cameraPending = false;
    m_avatar.cameraReady = false;
    const float* f = m_avatar.transform;
    for (int i = 0; i < 3; ++i) stored.m.c[i] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    stored.offset = {f[9], f[10], f[11]};
  }
  sendCamera(stored);
}

void LiveLinkBrenaController::sendCamera(const ZUtils::Transform& transform) {
  float f[12];
  transformFloats(transform, f);
  auto* message = new B::UserMainCameraRepositioned;
  auto* t = message->payload().mutable_transform();
  setBrenaVector(*t->mutable_matrix()->mutable_column_0(), f);
  setBrenaVector(*t->mutable_matrix()->mutable_column_1(), f + 3);
  setBrenaVector(*t->mutable_matrix()->mutable_column_2(), f + 6);
  setBrenaVector(*t->mutable_offset(), f + 9);
  send(message);
}

ZUtils::CharString LiveLinkBrenaController::avatarNodeName() {
  std::lock_guard<std::mutex> hold(m_avatar.lock);
  return m_avatar.nodeName;
}

bool LiveLinkBrenaController::renderStarted() { return send(new B::RenderStarted); }

bool LiveLinkBrenaController::sendNewViewPoint(const BrenaViewPoint& viewPoint) {
  auto* message = new B::NewViewPoint;
  message->payload().set_name(viewPoint.cameraName ? viewPoint.cameraName : "");
  message->payload().set_view_point_index(uint32_t(viewPoint.cameraIndex));
  if (viewPoint.bytes && viewPoint.byteCount > 0)
    message->addMemAttachment(B::kThumbnailAttachment, viewPoint.bytes, size_t(viewPoint.byteCount));
  return send(message);
}

// Only queues the event, so the calling thread does no request work. The attempt is stamped now
// and not when the event is handled, which lets handleEvent() recognise one that waited in the
// queue while a new request began.
void LiveLinkBrenaController::onConnectionState(int sessionState, const char* text) {
  BrenaControlEvent event;
  event.kind = BrenaControlEvent::kConnectionState;
  event.connectionState = sessionState;
  if (text) event.text = ZUtils::CharString(text);
  event.attempt = m_attempt.load();
  m_control.push(std::move(event));
}

void LiveLinkBrenaController::onSessionResponse(int result, const char* text) {
  BrenaControlEvent event;
  event.kind = BrenaControlEvent::kSessionResponse;
  event.number = result;
  event.text = ZUtils::CharString(text ? text : "");
  event.attempt = m_attempt.load();
  m_control.push(std::move(event));
}

void LiveLinkBrenaController::onSessionSettings(const BrenaThumbnailSettings& settings) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_thumbnails = settings;
}

void LiveLinkBrenaController::onUploadAck(bool success, int nextIndex) {
  BrenaControlEvent event;
  event.kind = BrenaControlEvent::kUploadAck;
  event.success = success;
  event.number = nextIndex;
  event.attempt = m_attempt.load();
  m_control.push(std::move(event));
}

void LiveLinkBrenaController::onMainCameraAck() {
  BrenaControlEvent event;
  event.kind = BrenaControlEvent::kCameraAck;
  event.attempt = m_attempt.load();
  m_control.push(std::move(event));
}

void LiveLinkBrenaController::handleEvent(BrenaControlEvent& event) {
  if (event.attempt != m_attempt.load()) return;
  bool cancelled;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    cancelled = m_cancelled;
  }
  if (cancelled) {
    // Whatever comes after a cancel ends the request: nothing is sent or
    // reported as a success for it.
    endRequest(event.attempt, kFailed, true);
    return;
  }
  switch (event.kind) {
    case BrenaControlEvent::kSessionResponse:
      onResponse(event.number, event.text);
      break;
    case BrenaControlEvent::kUploadAck:
      onAck(event.success, event.number);
      break;
    case BrenaControlEvent::kCameraAck:
      onCameraAck();
      break;
    case BrenaControlEvent::kConnectionState:
      // State 0 means connected, and any other value ends the request as failed. Only state 1 with
      // a text replaces the status text, so a close without a reason keeps the earlier message.
      if (event.connectionState == 0) {
        onConnected();
      } else {
        {
          std::lock_guard<std::mutex> hold(m_lock);
          if (!m_connection) break;  // the request ended already
          if (event.connectionState == 1 && event.text.length() > 0) m_statusText = event.text;
        }
        endRequest(event.attempt, kFailed, false);
      }
      break;
    default:
      break;
  }
}

void LiveLinkBrenaController::onConnected() {
  bool joining = false;
  bool stale = false;
  std::string nick;
  float color[3] = {};
  uint64_t attempt;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    attempt = m_attempt.load();
    if (!m_connection) return;  // the request ended already
    // Reached when the state changed after the connection was begun, for instance by a cancel just
    // after handleEvent() looked at the flag. The connection is then aborted without sending a
    // request, and endRequest() turns kEnded into kFailed if it was a cancel.
    if (m_state != kConnecting) {
      stale = true;
    } else {
      joining = m_connection->joining != 0;
      if (m_progress) m_progress->setText(joining ? "joining" : "uploading");
      nick = controllerText(m_connection->request.nickName);
      for (int i = 0; i < 3; ++i) color[i] = m_connection->request.avatarColor[i];
    }
  }
  if (stale) {
    endRequest(attempt, kEnded, true);
    return;
  }
  B::Proto::SessionInfo* info;
  B::BMessage* message;
  if (joining) {
    auto* join = new B::JoinSession;
    info = join->payload().mutable_session_info();
    message = join;
  } else {
    auto* create = new B::CreateSession;
    info = create->payload().mutable_session_info();
    message = create;
  }
  info->set_nick_name(nick);
  info->mutable_avatar_color()->set_r(color[0]);
  info->mutable_avatar_color()->set_g(color[1]);
  info->mutable_avatar_color()->set_b(color[2]);
  if (!send(message)) endRequest(attempt, kFailed, false);
}

void LiveLinkBrenaController::onResponse(int result, const ZUtils::CharString& text) {
  bool joining;
  int state;
  uint64_t attempt;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connection) return;
    attempt = m_attempt.load();
    joining = m_connection->joining != 0;
    // The same answer 1 means joined or ready, depending on how the request began. Answer 0 asks
    // for the scene, 2 is a refusal, and other values fall back to idle with the record kept.
    switch (result) {
      case 0: state = kUploading; break;
      case 1: state = joining ? kJoined : kSessionReady; break;
      case 2: state = kFailed; break;
      default: state = kIdle; break;
    }
    // A failure's state is set as the request ends.
    if (state != kFailed) m_state = state;
    m_statusText = text;
    if (state == kSessionReady) {
      // The record names the new session from here.
      BrenaConnection& c = *m_connection;
      // For a new session the answer's text is its join URL, so the record is parsed again as if
      // it had been joined. A parse error is only logged, as the session exists by then. A joiner
      // shows the URL it was given instead of the server's text.
      c.url = controllerText(text);
      if (!c.parseJoinUrl() || !c.parseServerUrl()) logError(&logHandler, "%s", c.error.getErrMsg());
    } else if (state == kJoined) {
      m_statusText = m_connection->request.url;
    }
  }
  switch (state) {
    case kUploading:
      if (!uploadScene()) endRequest(attempt, kEnded, true);
      break;
    case kSessionReady:
    case kJoined:
      finishProgress();
      break;
    case kFailed:
      endRequest(attempt, kFailed, false);
      break;
    default:
      break;  // idle; the connection stays open
  }
}

bool LiveLinkBrenaController::uploadScene() {
  std::shared_ptr<Morva::Networking::AssetFilePool> pool = std::make_shared<Morva::Networking::AssetFilePool>();
  BrenaCreateSessionRequest::File scene;
  std::string projectFile;
  int assetCount = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Someone joining has no scene to send. If the server asks for one anyway, the false result
    // makes onResponse() end the request.
    if (!m_connection || m_connection->joining) return false;
    // The pool is kept for the assets that follow. The local pointer keeps it alive here even if
    // the request ends on another thread during the upload.
    m_assetPool = pool;
    scene = m_connection->request.scene;
    projectFile = controllerText(m_connection->request.projectFile);
    assetCount = m_connection->request.assets ? m_connection->request.assets->count : 0;
  }
  Err error;
  const std::string scenePath = controllerText(scene.path);
  Morva::Networking::AssetFile* sceneFile = openForSending(error, *pool, scenePath);
  if (!sceneFile) {
    logError(&logHandler, "Unable to open scene file %s. Error info: %s, code: %d", scenePath.c_str(),
             error.getErrMsg(), error.code());
    return false;
  }
  auto* message = new B::UploadScene;
  // The scene's file name only, as with the project file: the server reads
  // the header as a file name, and the folders are this machine's own.
  const std::string sceneName = std::filesystem::path(controllerText(scene.name)).filename().string();
  Morva::Buffer header = nameHeader(sceneName);
  message->addFileAttachment(B::kSceneFileAttachment, sceneFile, Morva::Networking::AssetFile::kKeepSenderTime,
                             &header);
  // Gives up the reference from openForSending() once the file is attached, so sending relies on
  // the message holding its own.
  sceneFile->addRefCount(-1);
  message->payload().set_scene_name(sceneName);
  message->payload().set_asset_count(uint32_t(assetCount));
  message->payload().set_reserved_value(0);
  if (!projectFile.empty()) {
    Err projectError;
    // A project file that does not open is left out without a message.
    if (Morva::Networking::AssetFile* project = openForSending(projectError, *pool, projectFile)) {
      const std::string name = std::filesystem::path(projectFile).filename().string();
      Morva::Buffer projectHeader = nameHeader(name);
      message->addFileAttachment(B::kProjectFileAttachment, project, Morva::Networking::AssetFile::kArrivalTime,
                                 &projectHeader);
      project->addRefCount(-1);
      message->payload().set_solvane_filename(name);
    }
  }
  return send(message);
}

void LiveLinkBrenaController::onAck(bool success, int nextIndex) {
  BrenaCreateSessionRequest::File file;
  uint64_t attempt;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connection || !success) return;
    attempt = m_attempt.load();
    // nextIndex is the zero-based asset the server wants next. With 3 assets, ack 0 follows the
    // scene, shows 1 of 4 and sends asset 0 as number 1. Ack 3 shows 4 of 4 and sends nothing,
    // because it is past the last asset.
    if (m_progress) m_progress->setProgress(nextIndex + 1);
    const auto& assets = m_connection->request.assets;
    if (!assets || nextIndex < 0 || nextIndex >= assets->count) return;
    file = (*assets)[nextIndex];
  }
  if (!uploadAsset(nextIndex + 1, file)) endRequest(attempt, kEnded, true);
}

bool LiveLinkBrenaController::uploadAsset(int number, const BrenaCreateSessionRequest::File& file) {
  std::shared_ptr<Morva::Networking::AssetFilePool> pool;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connection || m_connection->joining) return false;
    pool = m_assetPool;
  }
  const std::string path = controllerText(file.path);
  // The pool is missing if the scene was never uploaded or the request has just ended. False makes
  // onAck() end the request, which does nothing if it is already over.
  if (path.empty() || !pool) return false;
  Err error;
  Morva::Networking::AssetFile* asset = openForSending(error, *pool, path);
  if (!asset) {
    logError(&logHandler, "Unable to open asset file %s. Error info: %s, code: %d", path.c_str(), error.getErrMsg(),
             error.code());
    return false;
  }
  auto* message = new B::UploadAsset;
  // Unlike the scene's name, an asset's name is sent as the request gives it, with any folders in
  // it.
  const std::string name = controllerText(file.name);
  Morva::Buffer header = nameHeader(name);
  message->addFileAttachment(B::kAssetFileAttachment, asset, Morva::Networking::AssetFile::kArrivalTime, &header);
  asset->addRefCount(-1);
  message->payload().set_name(name);
  message->payload().set_asset_number(uint64_t(number));
  if (!send(message)) {
    logError(&logHandler, "Send asset %s failed.", path.c_str());
    return false;
  }
  return true;
}

void installBrenaSessionFactory() {
  setBrenaSessionFactory([](LiveLinkServices& services) -> std::unique_ptr<IBrenaSessionControl> {
    // The cast gives null when the services hold no manager or one of another type. The controller
    // is created all the same, and its requests then fail in connect().
    return std::make_unique<LiveLinkBrenaController>(dynamic_cast<LiveLink2Manager*>(services.liveLink2Manager.get()));
  });
}

}  // namespace zvdx
