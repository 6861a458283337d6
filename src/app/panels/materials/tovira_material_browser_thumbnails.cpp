// The material browser's thumbnails: the queue of painted items, the
// thumbnail core that renders them one per idle tick, the preview scene it
// holds and the preview settings in the panel's pop-up.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/config_load.h"
#include "app/shell/project_thumbnail.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/layout_helpers.h"
#include "ui/widgets/scoped_counter.h"
#include "ui/widgets/tovira_message_box.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "utils/core/paths.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Renderer options whose description carries this category bit change how
// a thumbnail looks.
constexpr uint32_t kThumbnailLookCategory = 4;  // material options (clay mode and its settings)
constexpr const char* kDefaultSceneName = "sphere.zvscene";
// Tried in this order: OptiX, Open Image Denoise, the renderer's own.
constexpr int kDenoiserModes[] = {0, 3, 1};
// A thumbnail needs an accumulated image of at least this many frames.
constexpr int kMinimumFrames = 2;

const char* const kSceneErrorTitle = "Error loading material thumbnail scene";
const char* const kInvalidSceneText =
    "Scene must contain at least one Node with the following user attribute:\n"
    "user_attributes=\"__thumbnail_target=1;\";\n\n"
    "If an accompanying .solvane file is found, only the render and post process options are loaded from it.";
const char* const kInvalidSceneExample =
    "Example:\nNode Sphere@node_2396 {\n  // other Node parameters\n  user_attributes=\"__thumbnail_target=1;\";\n}\n";

int elapsedMs(const QElapsedTimer& timer) { return int(timer.elapsed()); }

// Deletes a container's child widgets and its layout.
void emptyWidget(QWidget* widget) {
  // The layout is not a widget, so the search for children misses it and it is deleted on its own.
  // A widget takes no second layout while it has one, so callers run this before they build a new
  // grid.
  qDeleteAll(widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  delete widget->layout();
}

}  // namespace

QString ToviraMaterialBrowserWidget::defaultScenePath() const {
  return defaultSceneFolder + QString::fromLatin1(kDefaultSceneName);
}

// --- Core and main view ---

void ToviraMaterialBrowserWidget::attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* mainCore) {
  // A new hand-over (and the detach at shutdown, while the hub still lives)
  // takes the thumbnail core away; a core lives on the hub it was made on.
  if (m_hub && m_thumbnailCore) dropThumbnailCore();
  m_hub = hub;
  // The old options lose their observer before the pointer is replaced; afterwards nothing here
  // could reach them. A null core, as at the detach, leaves no options observed.
  if (m_observedMainOptions) m_observedMainOptions->removeObserver(this);
  m_observedMainOptions = nullptr;
  m_mainCore = mainCore;
  if (mainCore && mainCore->rendererOptions) {
    m_observedMainOptions = mainCore->rendererOptions.get();
    m_observedMainOptions->addObserver(this);
  }
}

void ToviraMaterialBrowserWidget::dropThumbnailCore() {
  // The lights come from the core's scene, so their panels and observers go while the core still
  // exists; the options are unobserved before the reset for the same reason.
  clearPreviewLights();
  if (!m_thumbnailCore) return;
  zvdx::ToviraCore& core = *m_thumbnailCore;
  if (core.rendererOptions) core.rendererOptions->removeObserver(this);
  if (core.postProcessOptions) core.postProcessOptions->removeObserver(this);
  m_thumbnailCore.reset();
  m_thumbnailHub = nullptr;
  m_coreSize = QSize(-1, -1);
}

// Needs a hub, which renderNextThumbnail checks, and leaves the scene unloaded: the caller runs
// loadThumbnailScene next. The controls are built before that because the load fills their mesh,
// camera and light parts.
void ToviraMaterialBrowserWidget::createThumbnailCore(const QSize& size) {
  QElapsedTimer timer;
  timer.start();
  m_thumbnailCore.reset(m_hub->createCore(size.width(), size.height(), 0));
  m_thumbnailHub = m_hub;
  zvdx::ToviraCore& core = *m_thumbnailCore;
  for (int mode : kDenoiserModes)
    if (core.setDenoiserMode(mode)) break;
  // The output buffers for that size, which the first frame needs.
  core.changeResolution(size.width(), size.height());
  m_coreSize = size;
  logInfo("Initializing thumbnail core took %d ms.", elapsedMs(timer));
  buildPreviewControls();
  if (core.rendererOptions) core.rendererOptions->addObserver(this);
  if (core.postProcessOptions) core.postProcessOptions->addObserver(this);
}

// --- Requests and rendering ---

void ToviraMaterialBrowserWidget::requestThumbnail(const QModelIndex& index, const QSize& size, int columns) {
  const QListWidgetItem* item = m_list->item(index.row());
  if (!item) return;
  const int32_t material = materialOfItem(item);
  // An image counts as current when its stamp has reached the generation and its size fits: with
  // m_generation at 8, a stamp of 8 is kept and one of 7 is rendered again. Each column count has
  // its own pair of roles, so going from 2 columns to 3 and back finds the old images.
  if (columns >= 1 && columns <= 4) {
    const QVariant stamp = item->data(kStampRole + columns);
    const QPixmap pixmap = item->data(kPixmapRole + columns).value<QPixmap>();
    if (stamp.isValid() && stamp.toLongLong() >= m_generation && !pixmap.isNull() && pixmap.size() == size)
      return;
  }
  // A material waits at most once, with the size and column count of its latest request. Since
  // renderNextThumbnail takes from the end, requests for 3, 7 and 3 leave 7, 3 in the list and
  // material 3 is rendered first.
  for (int i = 0; i < m_requests.size(); ++i)
    if (m_requests[i].material == material) {
      m_requests.remove(i);
      break;
    }
  m_requests.append(ThumbnailRequest{material, size, columns});
}

bool ToviraMaterialBrowserWidget::renderNextThumbnail() {
  // Without a hub there is no core to make: the requests wait.
  if (!isVisible() || m_requests.isEmpty() || (!m_thumbnailCore && !m_hub)) return false;
  const ThumbnailRequest request = m_requests.takeLast();
  if (!m_thumbnailCore) {
    createThumbnailCore(request.size);
    loadThumbnailScene();
  }
  zvdx::ToviraCore& core = *m_thumbnailCore;
  zvdx::Scene* scene = core.scene;
  if (request.size != m_coreSize) {
    core.changeResolution(request.size.width(), request.size.height());
    m_coreSize = request.size;
  }

  QElapsedTimer timer;
  timer.start();
  core.restartRendering(1, true, true);
  if (scene) scene->assignMaterialToAll(request.material);
  const int frames = m_numSamples ? m_numSamples->value.intValue() : 30;
  const bool denoiseLastOnly = m_denoiseOnlyLastFrame && m_denoiseOnlyLastFrame->value.boolValue();
  for (int frame = 1; frame <= frames; ++frame) {
    // With 30 samples and denoising of the last frame only, the flag is true for frames 1 to 29
    // and false for frame 30, so the denoiser sees just the finished accumulation. With the option
    // off it is false throughout.
    if (core.postProcess) core.postProcess->stopBeforeDenoiser = denoiseLastOnly && frame < frames;
    core.renderFrame(frames, nullptr, nullptr);
  }
  if (core.postProcess) core.postProcess->stopBeforeDenoiser = false;

  // Requests come from painted items, whose materials are listed.
  QListWidgetItem* item = itemOfMaterial(request.material);
  const bool columnsValid = request.columns >= 1 && request.columns <= 4;
  if (item && columnsValid && core.samplesDone >= kMinimumFrames) {
    QByteArray image = readThumbnailImage();
    if (!image.isEmpty()) {
      if (thumbnailImageHook) thumbnailImageHook(image);
      QPixmap pixmap;
      if (pixmap.loadFromData(image, "BMP")) {
        QIcon icon(pixmap);
        // The selected state gets the same picture; without it Qt derives one from the normal
        // pixmap through the style, which may tint it.
        icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
        item->setIcon(icon);
        item->setData(kPixmapRole + request.columns, pixmap);
      }
    }
  }

  // The preview instances wear no material between thumbnails.
  if (scene && scene->tlas) scene->tlas->setMaterialForAllInstances(zvdx::encodeMaterialWord(zvdx::kInvalidMaterialIndex));
  // The generation is read now rather than at the start: loading the scene in this same call may
  // have raised it, and an earlier value would mark the new image as outdated at once.
  if (item && columnsValid) item->setData(kStampRole + request.columns, m_generation);
  const MaterialInfo* info = materialInfo(request.material);
  logInfo("Rendering thumbnail for material '%s' with resolution %dx%d took %d ms.",
          info ? info->displayName.constData() : "", request.size.width(), request.size.height(),
          elapsedMs(timer));
  return true;
}

QByteArray ToviraMaterialBrowserWidget::readThumbnailImage() {
  zvdx::ToviraCore& core = *m_thumbnailCore;
  // Makes a BMP file with room for the pixels, which copyBeauty then writes in place at the pixel
  // offset. The array is sized from the core's output size, so the core must already have the
  // requested resolution.
  QByteArray image = topDownBmpFile(core.outputWidth, core.outputHeight);
  if (image.isEmpty() || !core.isReady()) return QByteArray();
  core.reapplyPostProcessing();
  core.copyBeauty(image.data() + kTopDownBmpPixelOffset, false, true, false);
  return image;
}

// Painted items are what puts requests in the queue, so this repaint is also how outdated
// thumbnails get rendered again.
void ToviraMaterialBrowserWidget::repaintThumbnails() {
  update();
  m_list->viewport()->update();
}

// Raises the one number that stamps are compared with, so the stored images go out of date without
// touching an item. The old icons stay visible until their replacements are ready.
void ToviraMaterialBrowserWidget::outdateThumbnails() {
  ++m_generation;
  repaintThumbnails();
}

// --- Observed options ---

void ToviraMaterialBrowserWidget::propertiesDestroyed(zvdx::PropertyList& list) {
  zvdx::PropertyOwner* owner = list.owner;
  if (!owner) return;
  owner->removeObserver(this);
  // Pointers to a dying owner are dropped here, so that attachScene and clearPreviewLights do not
  // later call removeObserver on it.
  if (owner == m_observedMainOptions) m_observedMainOptions = nullptr;
  m_observedLights.erase(std::remove(m_observedLights.begin(), m_observedLights.end(), owner),
                         m_observedLights.end());
}

void ToviraMaterialBrowserWidget::afterValueChange(zvdx::Property& property) {
  // Of the main view's options, just those in the thumbnail look category matter; a change to
  // another one returns without a repaint.
  if (m_observedMainOptions && property.owner == m_observedMainOptions) {
    if (zvdx::PropertyDesc::isRendererOptionFlagged(property, kThumbnailLookCategory)) outdateThumbnails();
    return;
  }
  if (&property == m_numColumns) {
    // Thumbnails of every column count are kept: the generation stays.
    const int columns = std::clamp(property.value.intValue(), 1, 4);
    m_list->columnCount = property.value.intValue();
    m_list->relayoutIcons();
    m_columnsButton->setDefaultAction(m_columnActions[size_t(columns - 1)]);
    repaintThumbnails();
    return;
  }
  // There is no return after this: when the load is refused, for want of a core or during a
  // running load, the thumbnails still have to be outdated.
  if (&property == m_scenePath) loadThumbnailScene();
  // The samples, the thumbnail core's options and the preview lights.
  outdateThumbnails();
}

// --- Preview scene ---

void ToviraMaterialBrowserWidget::loadThumbnailScene() {
  // A second entry during a load, as when the path is emptied below, ends here. Without a core
  // there is nothing to load into; renderNextThumbnail loads the scene when it makes one.
  if (m_loadingGuard || !m_thumbnailCore) return;
  ++m_loadingGuard;
  const ScopedCounter guard(&m_loadingGuard);
  zvdx::ToviraCore& core = *m_thumbnailCore;
  // Options read from the previous scene's project file would otherwise stay in force for a scene
  // that brings none.
  if (core.rendererOptions) core.rendererOptions->properties->resetToDefaults();
  if (core.postProcessOptions) core.postProcessOptions->properties->resetToDefaults();
  // The panels of the lights the load replaces go first.
  clearPreviewLights();

  const QString defaultPath = defaultScenePath();
  const QString userPath = m_scenePath ? QString::fromUtf8(m_scenePath->value.stringValue().ptr()) : QString();
  QString path = userPath.isEmpty() ? defaultPath : userPath;
  bool defaultFailed = false, userFailed = false, userInvalid = false;
  ZUtils::Table<zvdx::MovableUID, 100> targets;
  QElapsedTimer timer;
  timer.start();
  // Runs at most twice. A user scene that fails or has no target sets its flag and hands over to
  // the default path; a failure there ends the loop with defaultFailed. When the user path is the
  // default path itself, the first failure is already final and only defaultFailed is set.
  for (;;) {
    zvdx::SceneLoadParams params;
    zvdx::SceneLoadResult result;
    const QByteArray path8 = path.toUtf8();
    const bool loaded = core.loadScene(path8.constData(), -1, params, result);
    if (loaded && core.scene) {
      core.scene->collectThumbnailTargets(targets);
      if (targets.count > 0) break;
    }
    if (path == defaultPath) {
      defaultFailed = true;
      break;
    }
    (loaded ? userInvalid : userFailed) = true;
    path = defaultPath;
  }
  logInfo("Loading thumbnail zvscene took %d ms.", elapsedMs(timer));
  // The change comes back here (the guard returns at once) and outdates
  // every thumbnail.
  if (userInvalid && m_scenePath) m_scenePath->setString(ZUtils::CharString(""));

  // Only the renderer and post-process options of a project file beside the scene.
  {
    const QByteArray path8 = path.toUtf8();
    // Follows whichever scene the loop ended on: a path ending in sphere.zvscene gives
    // sphere.solvane in the same folder. After a read error, which is only logged, no options are
    // taken from it.
    const ZUtils::CharString project = ZUtils::replaceExtension(path8.constData(), "solvane");
    std::unique_ptr<ConfigLoad> reader = zvdx::createConfigLoad(&core);
    ZUtils::ErrorCode error;
    reader->loadFile(error, project.ptr());
    if (!error.isEmpty())
      logError("Error loading Solvane file %s: %s", project.ptr(), error.toString().ptr());
    else if (core.rendererOptions && core.postProcessOptions)
      reader->loadOptions(*core.rendererOptions->properties, *core.postProcessOptions->properties);
  }

  buildPreviewLights();
  zvdx::Scene* scene = core.scene;
  if (m_previewMesh) {
    {
      // Clearing and filling move the current index, and each signal would run selectPreviewMesh
      // on a half-filled box. The block also silences the final index, hence the direct call after
      // it; with no targets that call finds index 0 out of range and returns.
      const QSignalBlocker blocker(m_previewMesh);
      m_previewMesh->clear();
      for (int i = 0; i < targets.count; ++i) {
        const char* name = scene ? scene->objects.getName(targets[i]).ptr() : nullptr;
        m_previewMesh->addItem(QString::fromUtf8(name ? name : ""), int(targets[i]));
      }
      m_previewMesh->setCurrentIndex(0);
    }
    selectPreviewMesh(0);
  }
  if (m_previewCamera) {
    {
      const QSignalBlocker blocker(m_previewCamera);
      m_previewCamera->clear();
      const size_t views = scene ? scene->cameras.size() : 0;
      for (size_t i = 0; i < views; ++i) {
        const char* name = scene->cameras[i] ? scene->cameras[i]->name.ptr() : nullptr;
        QString text = QString::fromUtf8(name ? name : "");
        if (i == 0 && text.isEmpty()) text = tr("Main");
        m_previewCamera->addItem(text, int(i));
      }
      m_previewCamera->setCurrentIndex(0);
    }
    selectPreviewCamera(0);
  }

  // The messages wait until scene, lights and choosers agree. Two can follow one another: one for
  // a user scene that fails to load and one for a default that fails as well.
  if (defaultFailed)
    toviraMessage(m_dialogParent, tr(kSceneErrorTitle),
                  tr("Failed to load DEFAULT zvscene for rendering material thumbnails !"), QMessageBox::Ok,
                  kMessageWarning);
  if (userFailed)
    toviraMessage(m_dialogParent, tr(kSceneErrorTitle),
                  tr("Failed to load USER zvscene for rendering material thumbnails !"), QMessageBox::Ok,
                  kMessageWarning);
  if (userInvalid) {
    ToviraMessageBox box(kMessageWarning, tr("Invalid material thumbnail scene"), tr(kInvalidSceneText),
                         QMessageBox::Ok, m_dialogParent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setDetailedText(QString::fromLatin1(kInvalidSceneExample));
    runMessageBox(box);
  }
}

void ToviraMaterialBrowserWidget::selectPreviewMesh(int index) {
  if (!m_thumbnailCore || !m_thumbnailCore->scene || !m_previewMesh) return;
  if (index < 0 || index >= m_previewMesh->count()) return;
  // The chooser's item data holds the object ids, so its rows are the full set of targets. Of
  // three rows with index 1, rows 0 and 2 are hidden and row 1 is shown, which also undoes an
  // earlier choice.
  ZUtils::Table<zvdx::MovableUID, 100> others, chosen;
  for (int i = 0; i < m_previewMesh->count(); ++i)
    (i == index ? chosen : others).append(zvdx::MovableUID(m_previewMesh->itemData(i).toInt()));
  zvdx::Scene& scene = *m_thumbnailCore->scene;
  scene.setObjectsVisibility(&others, false);
  scene.setObjectsVisibility(&chosen, true);
  outdateThumbnails();
}

void ToviraMaterialBrowserWidget::selectPreviewCamera(int index) {
  if (!m_thumbnailCore || !m_previewCamera) return;
  if (index < 0 || index >= m_previewCamera->count()) return;
  m_thumbnailCore->setActiveRenderView(m_previewCamera->itemData(index).toInt());
  outdateThumbnails();
}

// --- Preview settings ---

void ToviraMaterialBrowserWidget::buildPreviewControls() {
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  // The frame is built once and outlives the core; the environment area is refilled on each call
  // because its editors are linked to the options of the current core.
  if (!m_previewControlsBuilt) {
    m_previewControlsBuilt = true;
    // Found by the name buildSettingsPopup gives it. Emptying it removes the note that stands
    // there until the first thumbnail.
    auto* box = m_settingsPopup->findChild<QGroupBox*>(QStringLiteral("toolBox"));
    emptyWidget(box);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(10, 35, 10, 10);
    PanelGridCursor cursor(grid);
    // No undo steps, and spin boxes for numbers.
    cursor.flags = UIData::NoUndo;
    if (links) {
      links->createAndLinkUI(cursor, m_scenePath, PlaceAuto, true, m_sceneFiles);
      links->createAndLinkUI(cursor, m_numSamples, PlaceAuto, true);
    }
    addSeparatorRow(grid, cursor.row++);
    m_previewMesh = new ToviraComboBox(box);
    m_previewCamera = new ToviraComboBox(box);
    for (auto [text, chooser] : {std::pair{"Preview mesh", m_previewMesh}, std::pair{"Preview camera", m_previewCamera}}) {
      auto* label = new QLabel(tr(text), box);
      setHorizontalPolicyIgnored(label);
      setHorizontalPolicyIgnored(chooser);
      grid->addWidget(label, cursor.row, 0);
      grid->addWidget(chooser, cursor.row++, 1);
    }
    addSeparatorRow(grid, cursor.row++);
    m_environmentArea = new QWidget(box);
    grid->addWidget(m_environmentArea, cursor.row++, 0, 1, 2);
    addSeparatorRow(grid, cursor.row++);
    m_lightsArea = new QWidget(box);
    grid->addWidget(m_lightsArea, cursor.row++, 0, 1, 2);
    // These serve the user's choices; a load fills both boxes with signals blocked and calls the
    // two methods itself.
    connect(m_previewMesh, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToviraMaterialBrowserWidget::selectPreviewMesh);
    connect(m_previewCamera, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToviraMaterialBrowserWidget::selectPreviewCamera);
  }
  buildEnvironmentArea();
}

void ToviraMaterialBrowserWidget::buildEnvironmentArea() {
  emptyWidget(m_environmentArea);
  auto* grid = new QGridLayout(m_environmentArea);
  grid->setContentsMargins(0, 0, 0, 0);
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  const zvdx::RendererOptionsImpl* options = m_thumbnailCore ? m_thumbnailCore->rendererOptions.get() : nullptr;
  if (!links || !options) return;
  PanelGridCursor cursor(grid);
  cursor.flags = UIData::NoUndo;
  const std::pair<zvdx::Property*, int> rows[] = {
      {options->env_use_texture, PlaceAuto},  {options->env_color, PlaceAuto},
      {options->env_image_path, PlaceAuto},   {options->env_tex_flip_hor, PlaceAcross},
      {options->env_tex_rotation, PlaceAuto}, {options->env_intensity, PlaceAuto},
  };
  for (const auto& [property, placement] : rows)
    if (property && property->desc)
      links->createAndLinkUI(cursor, property, placement, true, property == options->env_image_path ? m_textureFiles : nullptr);
}

void ToviraMaterialBrowserWidget::clearPreviewLights() {
  // The panels go before the lights are let go. Lights destroyed earlier have left the list
  // through propertiesDestroyed, so the pointers here still lead to live objects.
  qDeleteAll(m_previewLights);
  m_previewLights.clear();
  for (zvdx::PropertyOwner* light : m_observedLights) light->removeObserver(this);
  m_observedLights.clear();
}

void ToviraMaterialBrowserWidget::buildPreviewLights() {
  // Must precede emptyWidget below: that deletes all child widgets of the area, and
  // m_previewLights would be left with pointers to deleted panels.
  clearPreviewLights();
  zvdx::Scene* scene = m_thumbnailCore ? m_thumbnailCore->scene : nullptr;
  if (m_lightsArea) {
    emptyWidget(m_lightsArea);
    auto* grid = new QGridLayout(m_lightsArea);
    grid->setSpacing(4);
    grid->setContentsMargins(0, 0, 0, 0);
  }
  if (!scene) return;
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene->collectLights(lights);
  for (int i = 0; i < lights.count; ++i) {
    zvdx::LightEx* light = lights[i];
    if (m_lightsArea && m_app) {
      auto* panel = new ToviraLightWidget(m_lightsArea, m_app, light, scene->objects.getName(light->id),
                                          LightUIMode::Compact, nullptr, nullptr, true, true);
      static_cast<QGridLayout*>(m_lightsArea->layout())->addWidget(panel, i, 0);
      m_previewLights.append(panel);
    }
    // Lights are observed even where no panel can be built, so a change to one reaches
    // afterValueChange and outdates the thumbnails.
    light->addObserver(this);
    m_observedLights.push_back(light);
  }
}
