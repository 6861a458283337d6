#include "zvdx/scene/live_link_brena.h"

#include "utils/core/progress_callback.h"
#include "zvdx/scene/brena_create_session_request.h"

namespace zvdx {

void endUnrunSessionRequest(ZUtils::ProgressCallback* progress) {
  if (!progress) return;
  if (progress->getStatus() != 0)
    progress->finish();
  else
    progress->setStatus(0);
}

void LiveLinkBrenaController::runSessionRequest(const BrenaSessionRequest&, ZUtils::ProgressCallback* progress,
                                                bool) {
  endUnrunSessionRequest(progress);
}

void BrenaSessionTask::execute() {
  if (m_create) {
    if (m_progress) m_progress->setText("exporting");
    BrenaCreateSessionRequest exported;
    exported.url = m_request.url;
    exported.nickName = m_request.nickname;
    for (int i = 0; i < 3; ++i) exported.avatarColor[i] = m_request.avatarColor[i];
    exported.projectFile = m_request.projectFile;
    exported.instanceId = m_request.instanceId;
    if (!m_export || !m_export(exported, m_progress)) {
      endUnrunSessionRequest(m_progress);
      return;
    }
  }
  if (m_controller)
    m_controller->runSessionRequest(m_request, m_progress, m_create);
  else
    endUnrunSessionRequest(m_progress);
}

}  // namespace zvdx
