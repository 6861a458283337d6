/*
 * Lets one version 2 session in at a time and applies its change streams to the version 1
 * endpoint. The HTTP server hands each request to `acceptConnection`, which checks peer, service
 * and protocol before it puts a session in the slot. The session queues its streams here, and
 * `onEvent` applies them on the manager's own thread under the endpoint's live-link lock. `m_lock`
 * guards the slot, which host sessions and the viewer's own client sessions share. It is let go
 * before the live-link lock is taken, and new code should keep to that order.
 */
#include "livelink/live_link2_manager.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "livelink/live_link2_session.h"
#include "livelink/proto/brena_proto.h"
#include "livelink/proto/livelink.h"
#include "platform/networking/library_start.h"
#include "platform/zorv/server/dr1_server.h"
#include "platform/zorv/server/zorv_distributed_renderer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/distributed_renderer.h"

namespace zvdx {
namespace {

// Compared for equality in `acceptConnection`: a peer asking for 199 or 201 is refused just as one
// asking for 1.
constexpr int kProtocol = 200;

// The networking layer's errors (a session's broken frame, with its peer)
// at their own level in the debug log.
void networkingToDebugLog(void*, int level, const char* text) { logMessage(&logHandler, level, "%s", text); }

// Gives the text that log lines use for a client. A forwarded request shows both addresses, as "A
// via B", and anything past 99 characters is cut by `snprintf`.
std::string describeClient(const Morva::Networking::IncomingRequest& request) {
  std::string address, via;
  char text[100];
  switch (request.getOriginatingClientIP(address, via)) {
    case Morva::Networking::IncomingRequest::kDirect:
      std::snprintf(text, sizeof text, "%s", address.c_str());
      break;
    case Morva::Networking::IncomingRequest::kForwarded:
      std::snprintf(text, sizeof text, "%s via %s", address.c_str(), via.c_str());
      break;
    default:
      std::snprintf(text, sizeof text, "<no client ip data>");
  }
  return text;
}

// The peer the connection came from, whatever it says it forwards.
std::string peerOf(const Morva::Networking::IncomingRequest& request) {
  std::string address, via;
  const int kind = request.getOriginatingClientIP(address, via);
  return kind == Morva::Networking::IncomingRequest::kForwarded ? via : address;
}

// A decimal integer: a digit, '+' or '-' first, all of it read, no overflow.
bool readProtocol(const std::string& text, int& value) {
  // `strtol` would skip leading blanks, so " 200" has to be turned away here. The cast keeps a
  // negative `char` out of `isdigit`, where it would be undefined.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '-'))
    return false;
  // `strtol` sets `errno` on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // "200x" fails because `end` stops at the 'x', and a lone "+" because nothing was converted. The
  // range test is for platforms where `long` is wider than `int`: 4294967496 would otherwise be
  // cut down to 200.
  if (errno == ERANGE || *end != '\0' || end == text.c_str() || v < INT32_MIN || v > INT32_MAX) return false;
  value = int(v);
  return true;
}

// Logs the formatted reason as a warning and returns the 403 that `acceptConnection` passes on.
// The text does not reach the client from here; callers that want to tell it call
// `setRefuseMessage` first. The attribute's 2 and 3 are the positions of the format and its first
// argument.
int refuse(Morva::Networking::IncomingRequest& request, const char* format, ...) __attribute__((format(printf, 2, 3)));
int refuse(Morva::Networking::IncomingRequest&, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Morva::Err error;
  error.setErrorV(Morva::Err::kRefused, __FILE__, __LINE__, format, args);
  va_end(args);
  logWarning(&logHandler, "%s", error.getErrMsg());
  return 403;
}

}  // namespace

// The endpoint is borrowed, not owned: the destructor does not delete it. It has to outlive the
// manager, because `stop` may still deactivate it.
LiveLink2Manager::LiveLink2Manager(ToviraZorvDistributedRenderer* endpoint) : m_endpoint(endpoint) {
  win32::InitializeCriticalSection(&m_lock);
  routeNetworkingLogToDebugLog();
}

// `stop` comes first because ending the session still enters `m_lock`.
LiveLink2Manager::~LiveLink2Manager() {
  stop();
  win32::DeleteCriticalSection(&m_lock);
}

// The allowed peers and the thread are in place before the server listens, since a connection may
// arrive at once and `acceptConnection` reads the peer list without a lock. When listening fails
// the endpoint is taken out again, so a later start does not add a second one. `m_port` changes
// only on success; asked for port 0 it stays 0, and the asset cache then falls back to the bound
// port.
bool LiveLink2Manager::start(Morva::Err& error, int port, const std::string& address,
                             const std::vector<std::string>& allowedPeers) {
  m_allowedPeers = allowedPeers;
  if (!ensureThread(error)) return false;
  if (!m_server.addEndpoint(error, new Morva::Networking::ServerPumpEndpoint("/dr2/livelink/", this,
                                                                            &LiveLink2Manager::acceptConnection)))
    return false;
  Morva::Networking::HttpServerSettings settings;
  settings.listen.push_back({address, uint16_t(port)});
  if (!m_server.start(error, settings)) {
    m_server.destroyAllEndpoints();
    return false;
  }
  m_port = port;
  return true;
}

// The failure goes into a local first, so that a caller who merely lost a race to start the thread
// gets true and an untouched `error`.
bool LiveLink2Manager::ensureThread(Morva::Err& error) {
  if (isThreadRunning()) return true;
  Morva::Err failure;
  if (LongLivedThread::start(failure) || isThreadRunning()) return true;
  error = failure;
  return false;
}

bool LiveLink2Manager::start(int port, const std::string& address, const std::vector<std::string>& allowedPeers) {
  Morva::Err error;
  const bool started = start(error, port, address, allowedPeers);
  m_errorText = started ? std::string() : std::string(error.getErrMsg());
  return started;
}

// `m_stopping` has to be set before anything else. `requestAsset` waits for the host while holding
// `m_lock`, which `endSession` needs, and `onEvent` may be waiting for a live-link lock that the
// caller of `stop` holds; both give up on this flag. It is cleared last, so that the manager can
// be started again.
void LiveLink2Manager::stop() {
  m_stopping = true;
  endSession();
  m_engine.exitDoEventsLoop();
  m_port = 0;
  m_server.stop(0);
  m_server.destroyAllEndpoints();
  LongLivedThread::stop();
  m_stopping = false;
}

bool LiveLink2Manager::threadInit(Morva::Err& error) { return startConsuming(*this, m_changes, error); }

void LiveLink2Manager::threadMain() { runConsuming(*this, m_changes); }

void LiveLink2Manager::onEvent(Morva::Networking::EventLoopEvent* event, int flags) {
  if (event != &m_wakeEvent || (flags & 1)) return;
  drainWakeUps.fetch_add(1);
  m_changes.drain([this](ChangeItem& item) {
    // A finished notice ends only the session that queued it. If session 5 finishes when the slot
    // already holds session 6, the serials differ and the notice is dropped.
    if (item.kind == 0) {
      win32::EnterCriticalSection(&m_lock);
      const bool current = m_session && m_session->serial() == item.session;
      win32::LeaveCriticalSection(&m_lock);
      if (current) endSession();
    } else if (m_endpoint && !item.buffer.isEmpty()) {
      // A stop may wait for this thread while its caller holds the
      // live-link lock: the lock is tried, and given up when stopping.
      win32::CRITICAL_SECTION* lock = m_endpoint->serverLock();
      // An endpoint without a lock counts as held from the start, which skips the wait.
      bool held = lock == nullptr;
      while (!held && !m_stopping.load()) {
        held = win32::TryEnterCriticalSection(lock);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Leaves only the lambda: this item's changes are dropped unapplied.
      if (!held) return;
      const size_t length = item.buffer.getLength();
      m_endpoint->applyChanges(item.buffer.pullup(), length, 0);
      if (lock) win32::LeaveCriticalSection(lock);
    }
  });
}

// Returns 0 with `*sessionUser` set when a session was made, 403 when the peer, the URL
// parameters, the service or the protocol is refused, and 200 with a busy message when the slot is
// taken. The address is checked before any parameter is read.
int LiveLink2Manager::acceptConnection(Morva::Networking::IncomingRequest& request, void* user,
                                       Morva::Networking::PumpCallbacks* callbacks, void** sessionUser) {
  auto* self = static_cast<LiveLink2Manager*>(user);
  if (!self) return 200;
  const std::string client = describeClient(request);
  const std::string peer = peerOf(request);
  if (!ZUtils::dr1PeerAllowed(peer.c_str(), self->m_allowedPeers))
    return refuse(request, "Refusing service to %s, address not allowed", client.c_str());
  std::string service, proto;
  if (!request.getUrlParam("service", service) || !request.getUrlParam("proto", proto))
    return refuse(request, "Refusing service to %s, connection request was missing required URL parameters",
                  client.c_str());
  if (service != "livelink") {
    request.setRefuseMessage("you asked for a \"%s\", but we are running a different type a of service",
                             service.c_str());
    return refuse(request, "Refusing service to %s, requested incorrect service %s", client.c_str(),
                  service.c_str());
  }
  int version = 0;
  // `version` keeps its 0 when the text is no number, so "abc" is reported as v0.
  const bool number = readProtocol(proto, version);
  if (!number || version != kProtocol) {
    request.setRefuseMessage("client requested DR protocol v%d, we support v%d", version, kProtocol);
    return refuse(request, "Refusing service to %s, requested livelink protocol v%d, we support v%d",
                  client.c_str(), version, kProtocol);
  }
  LiveLink2Session* session = self->createSession(callbacks, false);
  if (session) *sessionUser = session;
  if (!session) {
    request.setRefuseMessage("MGX_REJECTED_BECAUSE_BUSY");
    logWarning(&logHandler, "[%s] denied service because we were busy", client.c_str());
    return 200;
  }
  return 0;
}

// The slot keeps ownership. The pointer is good until `endSession` clears the slot or
// `openClientSession` replaces the session.
LiveLink2Session* LiveLink2Manager::createSession(Morva::Networking::PumpCallbacks* callbacks, bool sharedSession) {
  win32::EnterCriticalSection(&m_lock);
  LiveLink2Session* session = nullptr;
  if (!m_session) {
    m_session = std::make_unique<LiveLink2Session>(this, callbacks, sharedSession);
    session = m_session.get();
  }
  win32::LeaveCriticalSection(&m_lock);
  return session;
}

void LiveLink2Manager::resendSettings() {
  win32::EnterCriticalSection(&m_lock);
  const bool shared = m_session && m_session->sharedSession();
  win32::LeaveCriticalSection(&m_lock);
  if (!shared) return;
  // With capability 1 granted, 2 withheld and a project file present, the mask is light properties
  // plus sub-states. The slot lock is already released when the listener is called.
  uint64_t mask = 0;
  if (hostCapability(1)) mask |= ILiveLinkChangeListener::kLightProperties;
  if (hostCapability(2)) mask |= ILiveLinkChangeListener::kNodeVisibility;
  if (m_assets.projectFile().length() > 0) mask |= ILiveLinkChangeListener::kSubStates;
  m_listener.subscribe(mask);
}

bool LiveLink2Manager::hasSession() {
  win32::EnterCriticalSection(&m_lock);
  const bool any = m_session != nullptr;
  win32::LeaveCriticalSection(&m_lock);
  return any;
}

LiveLink2Session* LiveLink2Manager::currentSession() {
  win32::EnterCriticalSection(&m_lock);
  LiveLink2Session* session = m_session.get();
  win32::LeaveCriticalSection(&m_lock);
  return session;
}

// The session is destroyed with `m_lock` held, and its destructor may wait for the pump's finished
// callback. That callback must therefore not take `m_lock`, or the two would wait for each other.
void LiveLink2Manager::endSession() {
  win32::EnterCriticalSection(&m_lock);
  if (m_session) {
    m_session->requestStop();
    m_session->LongLivedThread::stop();
    m_session.reset();
  }
  win32::LeaveCriticalSection(&m_lock);
  // Outside the manager lock: deactivating takes the live-link lock.
  if (m_active.exchange(0) != 0) deactivate();
  m_listener.unsubscribe(true);
}

namespace {

// Runs the endpoint's activation call under the live-link lock.
template <class Call>
void withActivation(ToviraZorvDistributedRenderer* endpoint, Call&& call) {
  // Without an endpoint, or with one that lacks the activation interface, the call is skipped
  // quietly.
  if (!endpoint) return;
  auto* a = dynamic_cast<ZUtils::DistributedRendererSetActiveInterface*>(
      endpoint->newInterface(ZUtils::kDistRendSetActiveInterfaceId));
  if (!a) return;
  win32::CRITICAL_SECTION* lock = endpoint->serverLock();
  if (lock) win32::EnterCriticalSection(lock);
  call(a);
  if (lock) win32::LeaveCriticalSection(lock);
}

}  // namespace

// The exchange lets the first call of a job through and turns later ones into nothing.
// `endSession` sets the flag back to 0, so the next session activates the endpoint anew.
void LiveLink2Manager::activate() {
  if (m_active.exchange(1) != 0) return;
  withActivation(m_endpoint, [](ZUtils::DistributedRendererSetActiveInterface* a) { a->setActive(); });
}

void LiveLink2Manager::deactivate() {
  withActivation(m_endpoint, [](ZUtils::DistributedRendererSetActiveInterface* a) { a->setInactive(); });
}

// Without a session the message is deleted here, so the caller must not touch it afterwards.
bool LiveLink2Manager::sendLiveLinkMessage(Morva::DR2::DR2Message* message) {
  win32::EnterCriticalSection(&m_lock);
  const bool sent = m_session ? m_session->send(message) : (delete message, false);
  win32::LeaveCriticalSection(&m_lock);
  return sent;
}

LiveLink2Session* LiveLink2Manager::openClientSession(Morva::Err& error,
                                                     Morva::Networking::PumpCallbacks* callbacks) {
  // A shared session's scene and changes are applied on this thread, which
  // a live-link server that was never started (or was stopped) left out.
  if (!ensureThread(error)) return nullptr;
  std::unique_ptr<LiveLink2Session> old;
  LiveLink2Session* session = nullptr;
  win32::EnterCriticalSection(&m_lock);
  if (m_session && !m_session->sharedSession()) {
    MORVA_ERR(error, Morva::Err::kRefused, "the live-link session is busy with a host");
  } else {
    // The new session takes the slot before the old one is gone. The old one's finished notice
    // then carries a serial that no longer matches, and `onEvent` leaves the new session alone.
    old = std::move(m_session);
    m_session = std::make_unique<LiveLink2Session>(this, callbacks, true);
    session = m_session.get();
  }
  win32::LeaveCriticalSection(&m_lock);
  // Outside the lock: the old one waits for its connection to finish.
  old.reset();
  return session;
}

bool LiveLink2Manager::sendBrenaMessage(Morva::Brena::BMessage* message) {
  win32::EnterCriticalSection(&m_lock);
  bool sent = false;
  if (m_session && m_session->sharedSession())
    sent = m_session->sendBrena(message);
  else if (message)
    message->release();
  win32::LeaveCriticalSection(&m_lock);
  return sent;
}

// Observers are kept by the session, not by the manager. One added while no client session is in
// the slot is not remembered, and a new client session starts without those of the old.
void LiveLink2Manager::addBrenaObserver(ILiveLinkBrenaSessionObserver* observer) {
  win32::EnterCriticalSection(&m_lock);
  if (m_session && m_session->sharedSession()) m_session->addBrenaObserver(observer);
  win32::LeaveCriticalSection(&m_lock);
}

void LiveLink2Manager::removeBrenaObserver(ILiveLinkBrenaSessionObserver* observer) {
  win32::EnterCriticalSection(&m_lock);
  if (m_session) m_session->removeBrenaObserver(observer);
  win32::LeaveCriticalSection(&m_lock);
}

void LiveLink2Manager::abortBrenaSession(bool afterSending) {
  win32::EnterCriticalSection(&m_lock);
  if (m_session && m_session->sharedSession()) m_session->abortConnection(afterSending);
  win32::LeaveCriticalSection(&m_lock);
}

// An empty name is stopped here because the session puts `name.ptr()` straight into the message.
bool LiveLink2Manager::sendNodeTransform(const ZUtils::CharString& name, const ZUtils::Transform& transform) {
  win32::EnterCriticalSection(&m_lock);
  const bool sent = m_session && name.length() > 0 && m_session->sendNodeTransform(name, transform);
  win32::LeaveCriticalSection(&m_lock);
  return sent;
}

// Holds `m_lock` through the whole wait for the host, which keeps the session from being destroyed
// meanwhile. Other users of the slot wait as long. The answer can still come in, since
// `onSceneAssetFile` does not need this lock.
bool LiveLink2Manager::requestAsset(ZUtils::CharString& path) {
  win32::EnterCriticalSection(&m_lock);
  const bool found = m_session && path.length() > 0 && m_session->requestAsset(path);
  win32::LeaveCriticalSection(&m_lock);
  return found;
}

bool LiveLink2Manager::hostCapability(int index) const {
  return index >= 0 && index < 4 && m_capabilities[index].load();
}

// Taking the array by reference fixes its length at four at compile time, to match the loop and
// the bound in `hostCapability`.
void LiveLink2Manager::setCapabilities(const bool (&capabilities)[4]) {
  for (int i = 0; i < 4; ++i) m_capabilities[i] = capabilities[i];
}

void routeNetworkingLogToDebugLog() { Morva::Networking::setLogSink(&networkingToDebugLog, nullptr); }

// The manager gets a bare pointer to the endpoint, which stays with the services.
void installLiveLinkFactory() {
  routeNetworkingLogToDebugLog();
  setLiveLink2Factory([](LiveLinkServices& services) -> std::unique_ptr<ILiveLink2Server> {
    return std::make_unique<LiveLink2Manager>(services.distributedRenderer.get());
  });
}

}  // namespace zvdx
