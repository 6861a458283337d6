/*
 * Turns a session URL into host, port, session id and query text, and runs queued control events
 * on one thread. Both parsers read `url` and can run in either order, but a joining query carries
 * the id only after parseJoinUrl. Pushed events wait in the queue until the wake event drains them
 * into the handler.
 */
#include "livelink/brena_connection.h"

#include <cstdio>

#include "utils/core/number_text.h"

namespace zvdx {

BrenaConnection::BrenaConnection(const BrenaCreateSessionRequest& copy, bool join)
    : joining(join ? 1 : 0), request(copy), url(copy.url.ptr() ? copy.url.ptr() : "") {
  if (join) {
    // A join keeps no files.
    request.scene = {};
    request.assets.reset();
  }
}

BrenaConnection::~BrenaConnection() {
  if (!joining && request.scene.path.length() > 0) std::remove(request.scene.path.ptr());
}

bool BrenaConnection::parseJoinUrl() {
  const size_t at = url.find("/brena/");
  if (at == std::string::npos) {
    error.setApplicationError("Join session URL is invalid: '%s'", url.c_str());
    return false;
  }
  // 7 is the length of "/brena/"; a URL that ends right there gives an empty id and still true.
  sessionId = ZUtils::CharString(url.substr(at + 7).c_str());
  return true;
}

bool BrenaConnection::parseServerUrl() {
  if (url.empty()) {
    error.setApplicationError("Server url is empty");
    return false;
  }
  const size_t colon = url.find(':');
  if (colon == std::string::npos) {
    port = kDefaultPort;
    host = ZUtils::CharString(url.substr(0, url.find('/')).c_str());
    return true;
  }
  host = ZUtils::CharString(url.substr(0, colon).c_str());
  const size_t slash = url.find('/', colon + 1);
  // In "box:9000/brena/abc" the colon is at 3 and the slash at 8, so 8 - 3 - 1 = 4 characters,
  // "9000", are the port.
  const std::string portText = url.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
  int32_t value = 0;
  port = ZUtils::parseInt(&value, portText.c_str()) ? value : kDefaultPort;
  return true;
}

std::string BrenaConnection::query() const {
  std::string text;
  const auto item = [&text](const char* key, const std::string& value) {
    if (!text.empty()) text += ';';
    text += key;
    text += '=';
    text += value;
  };
  // Joining "abc" with instance id "7" gives "s=abc;inst=7;protover=10".
  if (joining) item("s", sessionId.ptr() ? sessionId.ptr() : "");
  if (request.instanceId.length() > 0) item("inst", request.instanceId.ptr());
  item("protover", std::to_string(kProtocolVersion));
  return text;
}

BrenaControlThread::~BrenaControlThread() {
  // The thread ends here, not in a base destructor, because onEvent uses m_handler and m_queue,
  // which are gone by then.
  m_engine.exitDoEventsLoop();
  LongLivedThread::stop();
}

bool BrenaControlThread::start(Morva::Err& error) {
  m_cache.setName("brena-control");
  return LongLivedThread::start(error, &m_cache);
}

bool BrenaControlThread::threadInit(Morva::Err& error) { return startConsuming(*this, m_queue, error); }

void BrenaControlThread::threadMain() { runConsuming(*this, m_queue); }

void BrenaControlThread::onEvent(Morva::Networking::EventLoopEvent* event, int flags) {
  if (event != &m_wakeEvent || (flags & 1)) return;
  m_queue.drain([this](BrenaControlEvent& item) {
    if (m_handler) m_handler(item);
  });
}

}  // namespace zvdx
