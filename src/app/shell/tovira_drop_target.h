#pragma once
// What the viewport does with things dragged onto it: asset-library items
// (JSON text), files, and materials dragged from the material list. The
// viewport widget owns it and hands it Qt's drag-and-drop events; what the
// drag enter decided holds until the next one.
#include <QPoint>
#include <QString>

class QDropEvent;
class ToviraApp;

class ToviraDropTarget {
 public:
  explicit ToviraDropTarget(ToviraApp* app = nullptr) : m_app(app) {}
  virtual ~ToviraDropTarget() = default;
  // True when the drag (enter, move or drop) was taken.
  virtual bool handle(QDropEvent* event);
  // The drag left the viewport: every preview goes.
  virtual void leave();

  // Texts a drag may carry: an asset-library item begins with `{"id":` and
  // names "quasel-asset"; a material from the list begins with its tag.
  static bool isQuaselAssetText(const QString& text);
  static bool isMaterialDragText(const QString& text);

 private:
  bool enter(QDropEvent* event);
  void move(QDropEvent* event);
  bool drop(QDropEvent* event);

  ToviraApp* m_app;
  bool m_accepted = false;
  QString m_file;  // the drag's first local file
  QString m_text;
  QPoint m_lastPos{-10000, -10000};
  int m_lastModifiers = -1;
};
