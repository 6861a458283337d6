#pragma once
// The editor of an object list: the objects connected into one graph slot of
// the owner's node, shown by name. Objects are added by picking them in the
// viewport (Ctrl removes) and removed by selecting rows; each edit is one
// "Modify object list" step. Connections from the scene file are shown
// read-only and never touched. The rows follow every change of the slot's
// connections, from the editor, from undo or from elsewhere, through one
// posted refresh.
#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/shell/viewport_pick_list.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/scene/graph.h"

class GraphAddRemoveConnAction;
class QEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class ToviraApp;
template <class T>
class ToviraSizeHint;

namespace zvdx {
class Scene;
}

class ToviraObjectListWidget : public QWidget, public zvdx::GraphObserver, public ViewportPickList {
  Q_OBJECT

 public:
  static constexpr int kRefreshEvent = 1001;

  // `listSlot` is the owner's slot (node type 1, the owner's id, the slot's
  // name); an empty label text makes no caption.
  ToviraObjectListWidget(const QString& labelText, ToviraApp* app, zvdx::Scene* scene,
                         zvdx::GraphSlot listSlot, bool singleItem, QWidget* parent = nullptr);
  ~ToviraObjectListWidget() override;

  // The application's pick-list switch tells the editor; the pick button follows.
  void setPicking(bool picking) override;
  bool isPicking() const { return m_picking; }
  // True when the object is not yet a member (the viewport then shows the
  // cross cursor); a member's row becomes the current one.
  bool hoverObject(int uid) override;
  // Adds the object, or with `remove` takes it out, as one undo step.
  void pickObject(int uid, bool remove) override;

  // Rebuilds the rows from the slot's connections in creation order.
  void refresh();
  void scheduleRefresh();

  void onConnectionChanged(const zvdx::Graph::ConnectionKey& key, int64_t sequence, bool removed) override;
  void onGraphCleared() override;

  QLabel* label() const { return m_label; }
  QListWidget* listWidget() const;
  QPushButton* pickButton() const { return m_pickButton; }
  QPushButton* removeButton() const { return m_removeButton; }
  bool isSingleItem() const { return m_singleItem; }
  bool isObserving() const { return m_observing; }
  int hoverId() const { return m_hoverId; }
  const ZUtils::CharString& slotName() const { return m_slotName; }
  zvdx::MovableUID ownerId() const { return m_ownerId; }

 public slots:
  void onPickClicked();
  void onRemoveClicked();

 protected:
  bool event(QEvent* e) override;

 private:
  zvdx::GraphSlot listSlot() const { return {zvdx::Graph::kObjectNode, m_ownerId, m_slotName.ptr()}; }
  void beginEdit();
  void finishEdit();
  void showStatus(const QString& text);

  ToviraApp* m_app;
  zvdx::Scene* m_scene;
  zvdx::MovableUID m_ownerId;
  ZUtils::CharString m_slotName;
  bool m_singleItem;
  ZUtils::HashMap<QListWidgetItem*, zvdx::Graph::ConnectionKey> m_rowConnections{10, 0.8f, 0.25f};
  ZUtils::HashMap<zvdx::MovableUID, QListWidgetItem*> m_rowOfObject{10, 0.8f, 0.25f};
  QLabel* m_label = nullptr;
  ToviraSizeHint<QListWidget>* m_list = nullptr;
  QPushButton* m_pickButton = nullptr;
  QPushButton* m_removeButton = nullptr;
  std::unique_ptr<GraphAddRemoveConnAction> m_pendingAction;
  int m_hoverId = -1;
  bool m_picking = false;
  int m_editDepth = 0;
  bool m_refreshPosted = false;
  bool m_observing = false;
};
