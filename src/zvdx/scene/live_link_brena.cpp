/*
 * Chooses the client for shared sessions and runs requests on it. makeBrenaSessionControl asks the
 * installed factory first and falls back to the offline control, whose requests end in the failed
 * state. BrenaSessionTask copies the dialog's values into a request, exports the scene when
 * creating, and hands the result to the controller. Where no controller is reached, the task
 * itself removes the export and ends the progress.
 */
#include "zvdx/scene/live_link_brena.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "utils/core/progress_callback.h"
#include "zvdx/scene/brena_create_session_request.h"

namespace zvdx {

namespace {
std::atomic<BrenaSessionFactory> brenaSessionFactory{nullptr};
}

void setBrenaSessionFactory(BrenaSessionFactory factory) { brenaSessionFactory = factory; }

std::unique_ptr<IBrenaSessionControl> makeBrenaSessionControl(LiveLinkServices& services) {
  // A factory that returns null is treated like no factory. The single load keeps the tested and
  // the called pointer the same.
  if (BrenaSessionFactory factory = brenaSessionFactory.load())
    if (auto made = factory(services)) return made;
  return std::make_unique<OfflineBrenaSessionControl>();
}

void endUnrunSessionRequest(ZUtils::ProgressCallback* progress) {
  if (!progress) return;
  if (progress->getStatus() != 0)
    progress->finish();
  else
    progress->setStatus(0);
}

int OfflineBrenaSessionControl::getState(ZUtils::CharString* statusText) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (statusText) *statusText = m_statusText;
  return m_state;
}

bool OfflineBrenaSessionControl::createSession(const BrenaCreateSessionRequest& request,
                                               ZUtils::ProgressCallback* progress) {
  // Nothing reads the export: it goes at once.
  if (request.scene.path.length() > 0) std::remove(request.scene.path.ptr());
  return joinSession(request, progress);
}

bool OfflineBrenaSessionControl::joinSession(const BrenaCreateSessionRequest&, ZUtils::ProgressCallback* progress) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = kFailed;
    m_statusText = ZUtils::CharString("Shared sessions are not available in this build.");
  }
  // Reported after the state is set and the lock released, so a progress handler that calls
  // getState sees kFailed and does not block on the non-recursive mutex.
  if (progress) progress->finish();
  return false;
}

void BrenaSessionTask::execute() {
  BrenaCreateSessionRequest request;
  request.url = m_request.url;
  request.nickName = m_request.nickname;
  for (int i = 0; i < 3; ++i) request.avatarColor[i] = m_request.avatarColor[i];
  request.projectFile = m_request.projectFile;
  request.instanceId = m_request.instanceId;
  if (m_create) {
    if (m_progress) m_progress->setText("exporting");
    // An empty export function counts as a failed export.
    const bool ok = m_export && m_export(request, m_progress);
    if (!ok) {
      // The path can be set even though the export failed, so a file it names is removed here.
      if (request.scene.path.length() > 0) std::remove(request.scene.path.ptr());
      endUnrunSessionRequest(m_progress);
      return;
    }
  }
  if (!m_controller) {
    if (request.scene.path.length() > 0) std::remove(request.scene.path.ptr());
    endUnrunSessionRequest(m_progress);
    return;
  }
  // The client owns the export from here (its connection record deletes
  // it) and gives the request its one end report.
  if (m_create)
    m_controller->createSession(request, m_progress);
  else
    m_controller->joinSession(request, m_progress);
}

}  // namespace zvdx
