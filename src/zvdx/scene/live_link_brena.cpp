#include "zvdx/scene/live_link_brena.h"

#include <cstdio>
#include <string>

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
  // The request the controller runs does not carry the export, so nothing
  // reads it once the request has run: it goes then, or every session would
  // leave a copy of the scene in the temporary folder.
  std::string exportedFile;
  const auto removeExport = [&exportedFile] {
    if (!exportedFile.empty()) std::remove(exportedFile.c_str());
  };
  if (m_create) {
    if (m_progress) m_progress->setText("exporting");
    BrenaCreateSessionRequest exported;
    exported.url = m_request.url;
    exported.nickName = m_request.nickname;
    for (int i = 0; i < 3; ++i) exported.avatarColor[i] = m_request.avatarColor[i];
    exported.projectFile = m_request.projectFile;
    exported.instanceId = m_request.instanceId;
    const bool ok = m_export && m_export(exported, m_progress);
    if (exported.scene.path.ptr()) exportedFile = exported.scene.path.ptr();
    if (!ok) {
      removeExport();
      endUnrunSessionRequest(m_progress);
      return;
    }
  }
  if (m_controller)
    m_controller->runSessionRequest(m_request, m_progress, m_create);
  else
    endUnrunSessionRequest(m_progress);
  removeExport();
}

}  // namespace zvdx
