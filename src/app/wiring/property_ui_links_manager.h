#pragma once
// Binds described renderer properties to widgets and keeps both sides in
// step: widget edits go through one write path that records undo steps, and
// property changes elsewhere mark links for one batched refresh per pass of
// the event loop.
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>
#include <vector>

#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "zvdx/options/property_observer.h"

class QAction;
class QGridLayout;
class QIcon;
class QLabel;
class QScrollArea;
class QString;
class QWidget;
class ToviraRolloutButton;
class ToviraApp;
class CorePropsChangeAction;
class PropertyLinkTables;
class RecentFilesAndMenu;

namespace zvdx {
class Property;
class PropertyDesc;
class Variant;
}  // namespace zvdx

// Whether widget edits may write the property: it is not described read-only.
bool isWritableProperty(const zvdx::Property& property);

struct LinkPropertyNode;

struct UIData {
  enum Flags : int {
    KeepTexts = 0x01,
    KeepRanges = 0x02,
    DisableWhenInactive = 0x04,
    NoUndo = 0x08,
    SliderSpinner = 0x10,
    GroupMarginFollowsValue = 0x20,
  };
  enum Pending : int { RefreshValue = 1, RefreshActive = 2, RefreshTexts = 4, RefreshMargins = 8, RefreshAll = 15 };

  int kind = 0;
  QLabel* label = nullptr;
  QWidget* widget = nullptr;
  QAction* action = nullptr;
  bool connected = false;
  bool hostsAnotherWidget = false;
  QObject* attachedSeparator = nullptr;
  QMetaObject::Connection separatorConnection;
  int flags = 0;
  PropertyLinkTables* group = nullptr;
  LinkPropertyNode* properties = nullptr;
  int pending = 0;
  UIData* nextFree = nullptr;
};

struct LinkPropertyNode {
  UIData* link = nullptr;
  zvdx::Property* property = nullptr;
  LinkPropertyNode* prevInLink = nullptr;
  LinkPropertyNode* nextInLink = nullptr;
  LinkPropertyNode* prevOfProperty = nullptr;
  LinkPropertyNode* nextOfProperty = nullptr;
  LinkPropertyNode* nextFree = nullptr;
};

// Where a panel's next linked widgets go: its grid, the current row, the
// flags of new links, the page's scroll area, the current row's
// three-column sub-grid, a separator waiting for the next link with a widget
// and the group of new links.
struct PanelGridCursor {
  // A blank cursor for callers that fill every field themselves.
  PanelGridCursor() = default;
  // A page's cursor: a spacer row first (the rows below it start after it),
  // slider-spinners for numbers. Without a layout it starts at row 0.
  explicit PanelGridCursor(QGridLayout* layout);

  QGridLayout* grid = nullptr;
  int row = 0;
  int flags = 0;
  QScrollArea* scrollArea = nullptr;
  QGridLayout* rowGrid = nullptr;
  QObject* pendingSeparator = nullptr;
  PropertyLinkTables* group = nullptr;
};

// Widget kinds.
enum PropertyWidgetKind : int {
  KindLabel = 1,
  KindCheckBox = 2,
  KindGroupBox = 3,
  KindFloatSpinBox = 5,
  KindFloatSliderSpinner = 6,
  KindSliderEdit = 7,
  KindIntSpinBox = 8,
  KindIntSliderSpinner = 9,
  KindComboBox = 10,
  KindColor = 11,
  KindDate = 12,
  KindTime = 13,
  KindGeoLocation = 14,
  KindFile = 15,
};

// Where createWidget puts label and widget.
enum PropertyWidgetPlacement : int {
  PlaceAuto = 0,
  PlaceLabelAndWidget = 1,  // label in column 0, widget in column 1
  PlaceWidgetOnly = 2,      // widget in column 0
  PlaceRightColumn = 3,     // widget in column 1, no label
  PlaceAcross = 4,          // widget (with its own inner label) over both columns
  PlaceRowGrid0 = 5,        // 5 to 7: column 0 to 2 of the row grid
  PlaceRowGrid1 = 6,
  PlaceRowGrid2 = 7,
  PlaceNone = 8,  // the caller places the widgets
};

// One panel's links by description, so that the same property of several
// selected objects shares one widget.
class PropertyLinkTables {
 public:
  ~PropertyLinkTables();

  ZUtils::HashMap<const zvdx::PropertyDesc*, UIData*> linkOfDesc;
  ZUtils::HashMap<UIData*, const zvdx::PropertyDesc*> descOfLink;
};

// Records handed out from fixed blocks, reused through a free list; blocks
// are freed only with the pool.
template <class T, int BlockSize>
class LinkBlockPool {
 public:
  T* take() {
    ++live;
    if (m_free) {
      T* t = m_free;
      m_free = t->nextFree;
      *t = T();
      return t;
    }
    if (m_blocks.empty() || m_used == BlockSize) {
      m_blocks.push_back(std::make_unique<T[]>(BlockSize));
      m_used = 0;
    }
    return &m_blocks.back()[m_used++];
  }
  void release(T* t) {
    --live;
    *t = T();
    t->nextFree = m_free;
    m_free = t;
  }
  int live = 0;

 private:
  std::vector<std::unique_ptr<T[]>> m_blocks;
  int m_used = 0;
  T* m_free = nullptr;
};

class PropertyUILinksManager : public QObject, public zvdx::PropertyObserver {
  Q_OBJECT

 public:
  static constexpr int kRefreshEvent = 1001;

  explicit PropertyUILinksManager(ToviraApp* app);
  ~PropertyUILinksManager() override;

  // Copies a caller-built link into the pool and links the property.
  UIData* linkUI(const UIData& link, zvdx::Property* property);
  void linkUI_internal(UIData& link, zvdx::Property* property, RecentFilesAndMenu* recentFiles = nullptr);
  void linkProperties(zvdx::PropertyList& list, PropertyLinkTables* group);
  void unlinkProperties(zvdx::PropertyList& list, PropertyLinkTables* group);

  // A pooled link with the widgets that suit the property, placed by the
  // cursor, linked to the property.
  UIData* createAndLinkUI(PanelGridCursor& cursor, zvdx::Property* property, int placement = PlaceAuto,
                          bool advance = true, RecentFilesAndMenu* recentFiles = nullptr, QWidget* host = nullptr);
  // The first property's widget (an enabling check box) inside the second's
  // slider-spinner row; answers both links.
  std::pair<UIData*, UIData*> createAndLinkUIPair(PanelGridCursor& cursor, zvdx::Property* first,
                                                  zvdx::Property* second);
  // A checkable group box over both columns; answers the layout for its content.
  QGridLayout* createGroupBoxLink(PanelGridCursor& cursor, zvdx::Property* property);
  QGridLayout* addRolloutSection(PanelGridCursor& cursor, const QString& title, bool expanded, const QIcon& icon,
                                 ToviraRolloutButton** button = nullptr);
  // A line over both columns of the next row; with `attach` it goes with the
  // next link that gets a widget.
  void addSeparator(PanelGridCursor& cursor, bool attach);
  static void indentWidget(UIData& link);
  void createWidget(UIData& link, PanelGridCursor& cursor, zvdx::Property* property, int placement, bool advance,
                    QWidget* host);

  // Writes a widget's value into every property of the link.
  void commitValue(UIData& link, const zvdx::Variant& value);

  bool event(QEvent* e) override;

  void propertiesDestroyed(zvdx::PropertyList& list) override;
  void beforeValueChange(zvdx::Property& property) override;
  void afterValueChange(zvdx::Property& property) override;
  void flagsChanged(zvdx::Property& property, uint32_t changedBits) override;
  void textVariantChanged(zvdx::Property& property) override;

  int liveLinks() const { return m_links.live; }
  int liveNodes() const { return m_nodes.live; }
  bool isObserving(const zvdx::PropertyOwner* owner) const;

  // Lists whose changes are shown but never recorded.
  ZUtils::HashSet<zvdx::PropertyList*> undoExcluded;

  // While set, finished edits gather into one action (an open recent-files menu).
  bool accumulate = false;
  std::unique_ptr<CorePropsChangeAction> accumulatedAction;

 private:
  void schedule(UIData* link, int bits);
  void addNode(UIData& link, zvdx::Property* property);
  void removeNode(LinkPropertyNode* node, bool fromLink);
  void lowerObservation(zvdx::PropertyOwner* owner, int by);
  void onWidgetDestroyed(QObject* object);
  void dissolve(UIData* link);
  void wire(UIData& link, zvdx::Property* property, RecentFilesAndMenu* recentFiles);
  bool isExcluded(const zvdx::Property& property) const;
  void recordChange(zvdx::Property& property);

  // Property widgets (property_widgets.cpp).
  void wireWidget(UIData& link, zvdx::Property* property, RecentFilesAndMenu* recentFiles);
  void refreshValue(UIData& link);
  void refreshActive(UIData& link);
  void refreshTexts(UIData& link);
  void refreshMargins(UIData& link);
  void browseForFile(UIData& link, RecentFilesAndMenu* recentFiles);
  void openRecentFilesMenu(UIData& link, RecentFilesAndMenu* recentFiles);
  // Commits the path unless every linked property holds it already.
  void commitPathIfDifferent(UIData& link, const QString& path);

  ToviraApp* m_app;
  ZUtils::HashMap<zvdx::Property*, LinkPropertyNode*> m_propertyLinks;
  LinkBlockPool<UIData, 1000> m_links;
  LinkBlockPool<LinkPropertyNode, 10000> m_nodes;
  ZUtils::HashMap<zvdx::PropertyOwner*, int> m_observed;
  ZUtils::HashMap<QObject*, UIData*> m_linkOfObject;
  ZUtils::HashSet<UIData*> m_writing;
  ZUtils::HashSet<UIData*> m_pending;

  std::unique_ptr<CorePropsChangeAction> m_recording;
  zvdx::Property* m_rememberedProperty = nullptr;
  std::unique_ptr<zvdx::Variant> m_rememberedValue;
};

// Records every change of one owner's properties while it lives into one
// undo step.
class PropertyUndoAndStatesRAII : public zvdx::PropertyObserver {
 public:
  PropertyUndoAndStatesRAII(ToviraApp* app, zvdx::PropertyOwner* owner, bool enabled);
  ~PropertyUndoAndStatesRAII() override;

  void beforeValueChange(zvdx::Property& property) override;
  void afterValueChange(zvdx::Property& property) override;

 private:
  ToviraApp* m_app;
  zvdx::PropertyOwner* m_owner;
  bool m_enabled;
  std::unique_ptr<CorePropsChangeAction> m_action;
  zvdx::Property* m_rememberedProperty = nullptr;
  std::unique_ptr<zvdx::Variant> m_rememberedValue;
};
