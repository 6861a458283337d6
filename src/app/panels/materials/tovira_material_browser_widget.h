#pragma once
// The side-panel page that lists the scene's materials as a thumbnail grid
// of 1 to 4 columns: filtered by kind (a Ctrl-click shows one kind alone),
// searched, sorted by name or by creation, with buttons for the material
// commands of the application. Items are made once per material and kept
// in the material map; filtering, searching and sorting only take them out
// of the list and put them back. The panel owns the thumbnail options,
// queues the thumbnails its delegate asks for and renders them, one per idle
// tick, with a second renderer core of its own on the application's hub: a
// preview scene whose marked objects wear the material under test.
#include <QByteArray>
#include <QModelIndex>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "utils/core/hash_map.h"
#include "utils/core/table.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLineEdit;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class QWidgetAction;
class RecentFilesAndMenu;
class ToviraAdvSettingButton;
class ToviraApp;
class ToviraComboBox;
class ToviraLightWidget;
class ToviraMaterialListItem;
class ToviraMaterialListWidget;
class ToviraToolDialog;
namespace zvdx {
class ToviraCore;
class ToviraHub;
}  // namespace zvdx

class ToviraMaterialBrowserWidget : public QWidget,
                                    public zvdx::PropertyOwner,
                                    public zvdx::PropertyObserver {
  Q_OBJECT

 public:
  static constexpr int kKinds = 29;
  // Kind 17 lies between the two groups and never gets a filter entry.
  static constexpr int kGroupBorderKind = 17;
  static constexpr int kNoSolo = kKinds;
  // Item data: the thumbnail's generation stamp for 1 to 4 columns
  // (qint64, -1 when none), its pixmap for 1 to 4 columns, the material.
  static constexpr int kStampRole = 256;   // + columns
  static constexpr int kPixmapRole = 261;  // + columns
  static constexpr int kMaterialRole = 266;

  // What the panel keeps of a scene material: the material manager's index
  // (the application's commands take it), its kind, the name shown (its
  // name, else its alternative name), its creation index and whether
  // another material of its source scene has the same name.
  struct MaterialInfo {
    int32_t material = zvdx::kInvalidMaterialIndex;
    int32_t kind = 0;
    QByteArray displayName;  // UTF-8
    int32_t creationIndex = 0;
    bool duplicateName = false;
  };

  // One row of the kind filter.
  struct TypeFilterEntry {
    bool shown = true;
    bool savedShown = true;  // before a solo began
    int count = 0;
    QWidgetAction* menuAction = nullptr;  // made when first listed, then kept
    QCheckBox* checkBox = nullptr;
  };

  struct ThumbnailRequest {
    int32_t material = zvdx::kInvalidMaterialIndex;
    QSize size{-1, -1};
    int columns = 0;
  };

  // The option class must be registered (registerMaterialThumbnailOptions)
  // in the process-wide descriptions. Without an application the commands do
  // nothing. Made without a Qt parent; the main window places it.
  ToviraMaterialBrowserWidget(ToviraApp* app, QWidget* dialogParent, RecentFilesAndMenu* textureFiles,
                              RecentFilesAndMenu* sceneFiles);
  ~ToviraMaterialBrowserWidget() override;

  // Deletes every item and forgets the materials, their counts, both orders
  // and the queued thumbnails; the kinds' ticks and the solo stay.
  void refreshList();
  void addMaterial(const MaterialInfo& info);
  // The filter button's entries: one per kind that has materials, with a
  // separator between the groups when both have some.
  void rebuildFilterMenu();
  // Lists the materials that pass the kind filter and the search (or are
  // revealed) in the chosen order; with resetReveal every reveal ends.
  void rebuildList(bool resetReveal);
  void updateButtons();
  void updateSortIcon();

  // The main window's hub and core: the core's renderer options outdate
  // the thumbnails when an option that changes their look changes. A
  // thumbnail core made on another hub is deleted.
  void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* mainCore);

  // Asked by the delegate for each painted item: queues the material unless
  // its thumbnail for that column count is current and of that size. A
  // material queued again moves to the end.
  void requestThumbnail(const QModelIndex& index, const QSize& size, int columns);
  // The idle tick's: renders the newest request while the panel is shown,
  // the thumbnail core and the preview scene made by the first one. True
  // when a thumbnail was rendered (the tick then draws no main-view frame).
  bool renderNextThumbnail();
  // Loads the preview scene ("zvscene_path", else the default scene) into
  // the thumbnail core and rebuilds the choosers and light panels; a user
  // scene that fails or has no marked object gives way to the default one.
  void loadThumbnailScene();
  void selectPreviewMesh(int index);
  void selectPreviewCamera(int index);
  void clearThumbnailRequests() { m_requests.clear(); }
  const QVector<ThumbnailRequest>& thumbnailRequests() const { return m_requests; }
  qint64 thumbnailGeneration() const { return m_generation; }

  // The material of an item (role 266); the invalid index when it holds none.
  static int32_t materialOfItem(const QListWidgetItem* item);
  // The item of a listed or formerly listed material; null when none was made.
  QListWidgetItem* itemOfMaterial(int32_t material) const;
  const MaterialInfo* materialInfo(int32_t material) const;

  // True while the scene tree has a selection (the main window writes it).
  bool objectsSelected = false;
  // Where the default preview scene "sphere.zvscene" is looked for: the
  // folder "material_thumbnail_scenes" beside the program, with a closing '/'.
  QString defaultSceneFolder;
  // Tests: handed the in-memory bitmap of each thumbnail before it is loaded.
  std::function<void(const QByteArray&)> thumbnailImageHook;

  // --- observer ---
  void propertiesDestroyed(zvdx::PropertyList& list) override;
  void afterValueChange(zvdx::Property& property) override;

  // --- parts, for the main window and tests ---
  ToviraMaterialListWidget* listWidget() const { return m_list; }
  QToolButton* assignButton() const { return m_assignButton; }
  QToolButton* selectObjectsButton() const { return m_selectButton; }
  QToolButton* pickMaterialButton() const { return m_pickButton; }
  ToviraAdvSettingButton* thumbnailButton() const { return m_thumbnailButton; }
  ToviraToolDialog* settingsPopup() const { return m_settingsPopup; }
  QLineEdit* searchField() const { return m_search; }
  QToolButton* filterButton() const { return m_filterButton; }
  QToolButton* columnsButton() const { return m_columnsButton; }
  QToolButton* sortButton() const { return m_sortButton; }
  QAction* sortByNameAction() const { return m_sortByName; }
  QAction* sortByCreationAction() const { return m_sortByCreation; }
  QAction* ascendingAction() const { return m_ascending; }
  QAction* descendingAction() const { return m_descending; }
  const std::array<QAction*, 4>& columnActions() const { return m_columnActions; }
  const TypeFilterEntry& filterRow(int kind) const { return m_filter[size_t(kind)]; }
  int soloKind() const { return m_soloKind; }
  RecentFilesAndMenu* textureFiles() const { return m_textureFiles; }
  RecentFilesAndMenu* sceneFiles() const { return m_sceneFiles; }
  zvdx::Property* columnsOption() const { return m_numColumns; }
  zvdx::Property* scenePathOption() const { return m_scenePath; }
  zvdx::Property* samplesOption() const { return m_numSamples; }
  zvdx::Property* denoiseOnlyLastFrameOption() const { return m_denoiseOnlyLastFrame; }
  zvdx::ToviraCore* thumbnailCore() const { return m_thumbnailCore.get(); }
  QSize thumbnailCoreSize() const { return m_coreSize; }
  // The preview settings, null until the first thumbnail core is made.
  ToviraComboBox* previewMeshChooser() const { return m_previewMesh; }
  ToviraComboBox* previewCameraChooser() const { return m_previewCamera; }
  QWidget* environmentArea() const { return m_environmentArea; }
  QWidget* lightsArea() const { return m_lightsArea; }
  const QVector<ToviraLightWidget*>& previewLightPanels() const { return m_previewLights; }
  QString defaultScenePath() const;

  // Counters of the work a refill is meant to do once: items made, and
  // sorts of each order.
  int64_t itemsCreated = 0;
  int nameSorts = 0;
  int creationSorts = 0;

  static const char* const kAssignToolTip;
  static const char* const kSelectToolTip;
  static const char* const kPickToolTip;

 public slots:
  void onSelectByMtl();
  void onAssignMtlToSel(bool withChildren);
  void onGetFromSelected();

 private:
  struct Entry {
    MaterialInfo info;
    QString searchText;                      // the name case-folded, which the search compares with
    ToviraMaterialListItem* item = nullptr;  // owned; null until first listed
    bool reveal = false;                     // listed whatever the filter and search
  };

  void buildLayout();
  void buildSettingsPopup();
  void toggleTypeFilter(int kind, bool checked);
  void toggleSettingsPopup();
  int32_t currentMaterial() const;
  // The order in force, sorted the first time it is needed after a refill.
  const ZUtils::Table<int32_t>& chosenOrder();
  void repaintThumbnails();
  void outdateThumbnails();
  ToviraMaterialListItem* makeItem(const Entry& entry);
  void createThumbnailCore(const QSize& size);
  void buildPreviewControls();
  void buildEnvironmentArea();
  void buildPreviewLights();
  void clearPreviewLights();
  void dropThumbnailCore();
  // The in-memory bitmap of the core's final image, empty when the core
  // holds none.
  QByteArray readThumbnailImage();

  ToviraApp* m_app;
  QWidget* m_dialogParent;
  RecentFilesAndMenu* m_textureFiles;
  RecentFilesAndMenu* m_sceneFiles;

  // Material index -> position in m_entries; the orders hold positions.
  ZUtils::HashMap<int32_t, int32_t> m_materials{10, 0.8f, 0.25f};
  std::vector<Entry> m_entries;
  ZUtils::Table<int32_t> m_byName;
  ZUtils::Table<int32_t> m_byCreation;

  QToolButton* m_assignButton = nullptr;
  QToolButton* m_selectButton = nullptr;
  QToolButton* m_pickButton = nullptr;
  ToviraAdvSettingButton* m_thumbnailButton = nullptr;
  QLineEdit* m_search = nullptr;
  QToolButton* m_filterButton = nullptr;
  QToolButton* m_columnsButton = nullptr;
  QToolButton* m_sortButton = nullptr;
  std::array<QAction*, 4> m_columnActions{};
  QAction* m_sortByName = nullptr;
  QAction* m_sortByCreation = nullptr;
  QAction* m_ascending = nullptr;
  QAction* m_descending = nullptr;
  ToviraToolDialog* m_settingsPopup = nullptr;
  ToviraMaterialListWidget* m_list = nullptr;

  std::array<TypeFilterEntry, kKinds> m_filter{};
  int m_soloKind = kNoSolo;

  zvdx::ToviraHub* m_hub = nullptr;
  zvdx::ToviraCore* m_mainCore = nullptr;
  zvdx::PropertyOwner* m_observedMainOptions = nullptr;
  std::unique_ptr<zvdx::ToviraCore> m_thumbnailCore;
  zvdx::ToviraHub* m_thumbnailHub = nullptr;  // the hub the thumbnail core was made on
  QSize m_coreSize{-1, -1};
  qint64 m_generation = 0;
  int m_loadingGuard = 0;
  QVector<ThumbnailRequest> m_requests;
  // The preview scene's lights, observed: a change of one outdates every thumbnail.
  std::vector<zvdx::PropertyOwner*> m_observedLights;

  ToviraComboBox* m_previewMesh = nullptr;
  ToviraComboBox* m_previewCamera = nullptr;
  bool m_previewControlsBuilt = false;
  QWidget* m_environmentArea = nullptr;
  QWidget* m_lightsArea = nullptr;
  QVector<ToviraLightWidget*> m_previewLights;

  zvdx::Property* m_scenePath = nullptr;
  zvdx::Property* m_numSamples = nullptr;
  zvdx::Property* m_numColumns = nullptr;
  zvdx::Property* m_denoiseOnlyLastFrame = nullptr;
};
