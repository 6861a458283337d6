#pragma once
// What the viewport does with things dragged onto it: asset-library items
// (JSON text), files, and materials dragged from the material list. The
// viewport widget owns it and hands it Qt's drag-and-drop events; the drag
// enter reads the drag once, and what it read and decided holds until the
// next enter.
#include <QPoint>

#include <string>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class ToviraApp;

class ToviraDropTarget {
 public:
  explicit ToviraDropTarget(ToviraApp* app = nullptr) : m_app(app) {}

  // Each answers its event: refused, copy, or link while a material from
  // the list is dragged; a drop that is taken is a copy.
  void dragEnter(QDragEnterEvent* event);
  void dragOver(QDragMoveEvent* event);
  void dragLeave();
  void drop(QDropEvent* event);

  // What a drag carries, as the drag enter reads it: the first local file
  // of its URLs and its text, both in UTF-8; empty when there is none. The
  // text ends at its first zero byte.
  static std::string readDroppedFile(const QMimeData* data);
  static std::string readDroppedText(const QMimeData* data);

  // Texts a drag may carry: an asset-library item begins with `{"id":` and
  // names "quasel-asset"; a material from the list begins with its tag.
  static bool isQuaselAssetText(const std::string& text);
  static bool isMaterialDragText(const std::string& text);

 private:
  // The action a move or the enter answers with.
  Qt::DropAction currentEffect() const;

  ToviraApp* m_app;
  // Where the previous move was and the buttons and modifier keys it had;
  // a move that changes neither is not passed on to the viewport.
  QPoint m_lastPos{-10000, -10000};
  int m_lastKeyState = -1;
  int m_acceptState = 0;  // 0 refused
  std::string m_droppedFile;
  std::string m_droppedText;
};
