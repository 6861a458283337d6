#include "app/shell/tovira_drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "app/network/quasel_client_impl.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/shell/tovira_app.h"

namespace {

constexpr Qt::KeyboardModifiers kDragModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

}  // namespace

bool ToviraDropTarget::isQuaselAssetText(const QString& text) {
  return text.startsWith(QLatin1String("{\"id\":")) && text.contains(QLatin1String("quasel-asset"));
}

bool ToviraDropTarget::isMaterialDragText(const QString& text) {
  return text.startsWith(QLatin1String("assign-material-with-ptr"));
}

bool ToviraDropTarget::handle(QDropEvent* event) {
  if (!m_app) return false;
  bool taken = false;
  switch (event->type()) {
    case QEvent::DragEnter:
      taken = enter(event);
      break;
    case QEvent::DragMove:
      move(event);
      taken = m_accepted;
      break;
    case QEvent::Drop:
      taken = drop(event);
      break;
    default:
      return false;
  }
  if (!taken) return false;
  // While it is dragged a material shows the link cursor, everything else
  // the copy cursor; a drop is a copy.
  const bool link = event->type() != QEvent::Drop && isMaterialDragText(m_text) && !isQuaselAssetText(m_text);
  event->setDropAction(link ? Qt::LinkAction : Qt::CopyAction);
  event->accept();
  return true;
}

bool ToviraDropTarget::enter(QDropEvent* event) {
  m_lastPos = QPoint(-10000, -10000);
  m_lastModifiers = -1;
  const QMimeData* data = event->mimeData();
  m_text = data && data->hasText() ? data->text() : QString();
  m_file.clear();
  if (data && data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) {
        m_file = url.toLocalFile();
        break;
      }
  m_accepted = false;
  if (isQuaselAssetText(m_text)) {
    m_app->dropTransform = ZUtils::Transform();
    QuaselImportUserParameters item;
    if (!parseQuaselImportParameters(m_text, item)) return false;
    if (m_app->isQuaselItemAvailable(item.packageId)) {
      m_accepted = m_app->startMaterialDrag(item);
    } else {
      m_app->enterDropPreview();
      m_accepted = true;
    }
  } else if (!m_file.isEmpty()) {
    m_accepted = m_app->canDropFile(m_file.toStdString(), true);
  } else if (isMaterialDragText(m_text)) {
    ToviraMaterialBrowserWidget* browser = m_app->materialBrowser();
    const ToviraMaterialListWidget* list = browser ? browser->listWidget() : nullptr;
    if (list && list->draggedMaterial != zvdx::kInvalidMaterialIndex) {
      m_app->startListMaterialDrag(list->draggedMaterial);
      m_accepted = true;
    }
  }
  return m_accepted;
}

void ToviraDropTarget::move(QDropEvent* event) {
  const QPoint at = event->pos();
  const int modifiers = int(event->keyboardModifiers() & kDragModifiers);
  if (at == m_lastPos && modifiers == m_lastModifiers) return;
  m_lastPos = at;
  m_lastModifiers = modifiers;
  QMouseEvent moved(QEvent::MouseMove, QPointF(at), Qt::NoButton, Qt::NoButton, Qt::KeyboardModifiers(modifiers));
  m_app->viewportMouseEvent(&moved);
}

bool ToviraDropTarget::drop(QDropEvent* event) {
  if (!m_accepted) return false;
  const Qt::KeyboardModifiers modifiers = event->keyboardModifiers() & kDragModifiers;
  if (isQuaselAssetText(m_text)) {
    m_app->importDroppedQuaselAsset(m_text.toStdString());
  } else if (!m_file.isEmpty()) {
    m_app->endDropPreview(true);
    m_app->onFileImport(m_file, modifiers, true);
  } else if (isMaterialDragText(m_text)) {
    m_app->endDropPreview(true);
  }
  return true;
}

void ToviraDropTarget::leave() {
  if (m_app) m_app->endDropPreview(false);
}
