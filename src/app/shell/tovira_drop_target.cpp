/*
 * Turns Qt drag events into previews and imports in the application. The enter reads the dragged
 * text and file path once, decides between asset, file and list material in that order, and keeps
 * the verdict in m_acceptState. Moves then reach the viewport as mouse moves, a leave ends the
 * preview, and a drop acts on what the enter stored, testing the kinds in the same order.
 */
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
constexpr char kAssetPrefix[] = "{\"id\":";

// The held mouse buttons and modifier keys in one value; the two sets of
// flags share no bit.
int keyStateOf(const QDropEvent& event) {
  // The left button (1) with Control (0x04000000) gives 0x04000001. Modifiers outside the mask,
  // such as the keypad flag, are dropped, so they never count as a change.
  return int(event.mouseButtons()) | int(event.keyboardModifiers() & kDragModifiers);
}

// The mask strips the button bits that keyStateOf mixed in.
Qt::KeyboardModifiers modifiersOf(int keyState) { return Qt::KeyboardModifiers(keyState) & kDragModifiers; }

void answer(QDropEvent* event, Qt::DropAction action) {
  event->setDropAction(action);
  event->setAccepted(action != Qt::IgnoreAction);
}

}  // namespace

// The first local file with a path wins: a web link followed by two files yields the first file,
// and the second is ignored. An empty result means no file.
std::string ToviraDropTarget::readDroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) return path.toStdString();
  }
  return {};
}

std::string ToviraDropTarget::readDroppedText(const QMimeData* data) {
  // Not hasText(): Qt counts a drag of files alone as text, their URLs.
  if (!data || !(data->hasFormat(QStringLiteral("text/plain")) ||
                 data->hasFormat(QStringLiteral("text/plain;charset=utf-8"))))
    return {};
  const QByteArray utf8 = data->text().toUtf8();
  // The text ends at its first NUL, if it has one: six bytes "abc", NUL, "de" give "abc".
  return std::string(utf8.constData(), qstrnlen(utf8.constData(), uint(utf8.size())));
}

// The prefix must match to the character, so a space after the brace fails; the second mark may
// stand anywhere in the text.
bool ToviraDropTarget::isQuaselAssetText(const std::string& text) {
  return text.rfind(kAssetPrefix, 0) == 0 && text.find("quasel-asset") != std::string::npos;
}

bool ToviraDropTarget::isMaterialDragText(const std::string& text) {
  return text.rfind(ToviraMaterialListWidget::kDragText, 0) == 0;
}

Qt::DropAction ToviraDropTarget::currentEffect() const {
  if (m_acceptState == 0) return Qt::IgnoreAction;
  return isMaterialDragText(m_droppedText) ? Qt::LinkAction : Qt::CopyAction;
}

void ToviraDropTarget::dragEnter(QDragEnterEvent* event) {
  // Neither value matches a real position or key state, so the first dragOver of a drag is passed
  // on even if the pointer has not moved.
  m_lastPos = QPoint(-10000, -10000);
  m_lastKeyState = -1;
  m_droppedText = readDroppedText(event->mimeData());
  m_droppedFile = readDroppedFile(event->mimeData());
  m_acceptState = 0;
  if (!m_app) {
    answer(event, Qt::IgnoreAction);
    return;
  }
  // An asset text wins over a file that comes with it.
  if (isQuaselAssetText(m_droppedText)) {
    // Clears the transform left by an earlier drag before this one can place anything.
    m_app->dropTransform = ZUtils::Transform();
    QuaselImportUserParameters item;
    if (!parseQuaselImportParameters(QString::fromStdString(m_droppedText), item)) {
      // Text that does not parse is refused. An available item is accepted only if its material
      // drag starts; one not yet available gets the preview and is accepted at once.
      m_acceptState = 0;
    } else if (m_app->isQuaselItemAvailable(item.packageId)) {
      m_acceptState = m_app->startMaterialDrag(item) ? 1 : 0;
    } else {
      m_app->enterDropPreview();
      m_acceptState = 1;
    }
  } else if (!m_droppedFile.empty()) {
    m_acceptState = m_app->canDropFile(m_droppedFile, true) ? 1 : 0;
  } else if (isMaterialDragText(m_droppedText)) {
    ToviraMaterialBrowserWidget* browser = m_app->materialBrowser();
    const ToviraMaterialListWidget* list = browser ? browser->listWidget() : nullptr;
    // The text only tells that a list material is being dragged; which one comes from the list
    // itself, so without a browser or a valid index the drag is refused.
    if (list && list->draggedMaterial != zvdx::kInvalidMaterialIndex) {
      m_app->startListMaterialDrag(list->draggedMaterial);
      m_acceptState = 1;
    }
  }
  answer(event, currentEffect());
}

void ToviraDropTarget::dragOver(QDragMoveEvent* event) {
  // Qt's positions are logical already: no scaling by the display.
  const QPoint pos = event->pos();
  const int keyState = keyStateOf(*event);
  // Qt repeats move events while the pointer rests; only a new position, button or modifier is
  // passed on.
  if (m_app && (pos != m_lastPos || keyState != m_lastKeyState)) {
    QMouseEvent moved(QEvent::MouseMove, QPointF(pos), Qt::NoButton, Qt::NoButton, modifiersOf(keyState));
    m_app->viewportMouseEvent(&moved);
  }
  m_lastPos = pos;
  m_lastKeyState = keyState;
  answer(event, currentEffect());
}

void ToviraDropTarget::dragLeave() {
  if (m_app) m_app->endDropPreview(false);
}

// The modifiers are those held at the drop, not at the enter. The preview ends before a file
// import begins, and for a list material ending it with true is the whole drop; a leave passes
// false.
void ToviraDropTarget::drop(QDropEvent* event) {
  // Everything comes from the enter: the data is not read again.
  if (m_app && m_acceptState != 0) {
    if (isQuaselAssetText(m_droppedText)) {
      m_app->importDroppedQuaselAsset(m_droppedText);
    } else if (!m_droppedFile.empty()) {
      m_app->endDropPreview(true);
      m_app->onFileImport(QString::fromStdString(m_droppedFile), modifiersOf(keyStateOf(*event)), true);
    } else if (isMaterialDragText(m_droppedText)) {
      m_app->endDropPreview(true);
    }
  }
  // An accepted list material is answered with Copy here, though the enter and the moves offered
  // Link.
  answer(event, m_acceptState != 0 ? Qt::CopyAction : Qt::IgnoreAction);
}
