#pragma once
// The "Render setup" dialog: still images and image sequences rendered at
// once or through a queue of jobs. It keeps width, height and aspect within
// the limits of each camera type, follows the size with the resolution
// preset box and shows the extra GPU memory a render needs against the free
// memory. Its settings become checked jobs in the render queue (the one the
// project file saves), and "Start" hands the application one batch of tasks
// for all enabled jobs.
#include <QList>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "app/project/render_queue_dialog.h"
#include "ui/widgets/tovira_dark_dialog.h"
#include "ui/widgets/tovira_spin_box.h"

class AppProps;
class CameraConfig;
class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class RenderSetupApplication;
class SceneProps;
class ToviraComboBox;
class ToviraRenderElementsDialog;
class ToviraResolutionComboBox;
class ToviraTab;

class ToviraRenderStartDialog : public ToviraDarkDialog, public RenderQueueDialog {
  Q_OBJECT

 public:
  // Camera types, the item data of the camera type box.
  enum CameraType { Perspective = 0, Cube6x1, StereoCube6x1, Spherical, StereoSpherical, Orthographic, CameraTypeCount };

  ToviraRenderStartDialog(RenderSetupApplication* app, AppProps* appProps, SceneProps* sceneProps,
                          QWidget* parent = nullptr);
  ~ToviraRenderStartDialog() override;

  // Every control, as the rules and the main window reach them.
  struct Controls {
    QRadioButton* stillImageRadio = nullptr;
    QRadioButton* sequenceRadio = nullptr;
    QGroupBox* commonSettingsBox = nullptr;
    ToviraTab* tab = nullptr;
    // Camera.
    QGroupBox* cameraBox = nullptr;
    QLabel* cameraThumbnailLabel = nullptr;
    QWidget* enqueuePanel = nullptr;
    QRadioButton* oneRadio = nullptr;
    QRadioButton* groupRadio = nullptr;
    QRadioButton* allRadio = nullptr;
    ToviraComboBox* cameraCombo = nullptr;
    ToviraComboBox* cameraGroupCombo = nullptr;
    ToviraComboBox* stillSceneStateCombo = nullptr;
    QLabel* sceneStateLabel = nullptr;
    ToviraComboBox* sequenceSceneStateCombo = nullptr;
    QLabel* cameraTypeLabel = nullptr;
    ToviraComboBox* cameraTypeCombo = nullptr;
    QLabel* orthoWidthLabel = nullptr;
    ToviraDoubleSpinBox* orthoWidthSpin = nullptr;
    QLabel* fovXLabel = nullptr;
    ToviraDoubleSpinBox* fovXSpin = nullptr;
    QLabel* eyeDistLabel = nullptr;
    ToviraIntSpinBox* eyeDistSpin = nullptr;
    QLabel* fovYLabel = nullptr;
    ToviraDoubleSpinBox* fovYSpin = nullptr;
    QCheckBox* focusRotationCheck = nullptr;
    QCheckBox* topBottomCheck = nullptr;
    QCheckBox* autoExposureCheck = nullptr;
    QCheckBox* motionBlurCheck = nullptr;
    // Resolution.
    QGroupBox* resolutionBox = nullptr;
    ToviraIntSpinBox* widthSpin = nullptr;
    ToviraResolutionComboBox* resolutionPresetCombo = nullptr;
    ToviraIntSpinBox* heightSpin = nullptr;
    ToviraDoubleSpinBox* aspectSpin = nullptr;
    QToolButton* lockAspectButton = nullptr;
    QAction* lockAspectAction = nullptr;
    // Render.
    QGroupBox* renderBox = nullptr;
    ToviraIntSpinBox* samplesSpin = nullptr;
    ToviraComboBox* qualityCombo = nullptr;
    QCheckBox* lightCacheCheck = nullptr;
    QCheckBox* keepDesktopResponsiveCheck = nullptr;
    QCheckBox* denoiserCheck = nullptr;
    ToviraComboBox* denoiserCombo = nullptr;
    QCheckBox* onlyFinalPassCheck = nullptr;
    QCheckBox* reduceFlickeringCheck = nullptr;
    // Render elements.
    QGroupBox* elementsBox = nullptr;
    QCheckBox* renderElementsCheck = nullptr;
    QLabel* elementCountLabel = nullptr;
    QPushButton* elementsSetupButton = nullptr;
    QCheckBox* separateFilesCheck = nullptr;
    // Output.
    QGroupBox* outputBox = nullptr;
    QWidget* frameModeRow = nullptr;
    QRadioButton* frameRangeRadio = nullptr;
    QRadioButton* customFramesRadio = nullptr;
    QLineEdit* customFramesEdit = nullptr;
    QLabel* firstFrameLabel = nullptr;
    ToviraIntSpinBox* firstFrameSpin = nullptr;
    QLabel* lastFrameLabel = nullptr;
    ToviraIntSpinBox* lastFrameSpin = nullptr;
    QLabel* intervalLabel = nullptr;
    ToviraIntSpinBox* intervalSpin = nullptr;
    QLabel* fpsLabel = nullptr;
    ToviraDoubleSpinBox* fpsSpin = nullptr;
    QLabel* outputTypeLabel = nullptr;
    ToviraComboBox* outputTypeCombo = nullptr;
    QCheckBox* savePngAlphaCheck = nullptr;
    QLineEdit* outputPathEdit = nullptr;
    QToolButton* browseButton = nullptr;
    QAction* browseAction = nullptr;
    // Memory requirements.
    QGroupBox* memoryBox = nullptr;
    QLabel* imageMemoryLabel = nullptr;
    QLabel* denoiserMemoryLabel = nullptr;
    QLabel* lightCacheMemoryLabel = nullptr;
    QLabel* totalMemoryLabel = nullptr;
    // Queue.
    QWidget* queuePanel = nullptr;
    QPushButton* addToQueueButton = nullptr;
    QPushButton* clearQueueButton = nullptr;
    QScrollArea* queueScrollArea = nullptr;
    QGridLayout* queueListLayout = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
  };
  const Controls& controls() const { return m_ui; }

  // A label showing text, then the pair at (row, column) and (row, column + 1).
  static QLabel* addLabeledRow(const QString& text, QWidget* field, QGridLayout* layout, int row, int column);
  static void addWidgetPair(QWidget* label, QWidget* field, QGridLayout* layout, int row, int column);

  // Width, height and aspect limits of the current camera type.
  void updateResolutionLimits();
  // Restores the aspect after one side changed.
  void applyAspectLock(bool widthChanged, bool heightChanged);
  // A size as a whole, with the limits of its own ratio.
  void setResolution(int width, int height);
  // Selects the preset matching the size, and remembers the size for the
  // current camera type.
  void syncResolutionPreset(QSize size);
  // Asks for an estimate of the current settings; without a temporal
  // value, "Reduce flickering" counts when it shows and is checked.
  void requestMemoryEstimate(const bool* temporal = nullptr);
  void showMemoryEstimate(int64_t imageBytes, int64_t denoiserBytes, int64_t lightCacheBytes);
  void setOutputPath(const QString& path);

  // The memory baseline, written by the main window before each showing:
  // the first GPU's memory in use and its budget, and the estimate of the
  // interactive view as it renders now.
  int64_t gpuMemoryUsage = 0;
  int64_t gpuMemoryBudget = 0;
  int64_t baseImageBytes = 0;
  int64_t baseDenoiserBytes = 0;
  int64_t baseLightCacheBytes = 0;

  // The last size used for each camera type.
  std::array<QSize, CameraTypeCount> sizeByCameraType;
  bool aspectEditing = false;
  unsigned int renderElementFlags = 0;
  bool outputConfirmed = false;
  bool fromExternalRequest = false;
  double frameRateOfRange = 0.0;
  double animationStartTime = 0.0;
  double animationEndTime = 0.0;
  int queueRowCount = 0;
  bool defaultsLoaded = false;

  // --- Render jobs: the checks of the settings and the job they make ---
  // False, after an error box, when the AI denoiser cannot take the size.
  bool checkDenoiserLimit();
  // False, after an error box, when several render elements would go into
  // one file that is not EXR.
  bool checkElementsFormat();
  // Checks and completes the output name of `outputPathEdit` (extension,
  // folder, clashes with the queued jobs but `excluded`, overwriting); on
  // success the completed name is in the field.
  bool validateOutputFile(const RenderTaskUiData* excluded, int outputTypes, int firstFrame, int lastFrame);
  // Whether a queued job other than `excluded` (or one of the jobs being
  // added together) writes that path for overlapping frames. Paths compare
  // normalised and with ASCII letters folded.
  bool hasOutputConflict(const RenderTaskUiData* excluded, const QString& path, int firstFrame,
                         int lastFrame) const;
  // The job's scene state from the box's choice and its camera.
  void resolveSceneState(const std::shared_ptr<RenderTaskUiData>& job, QComboBox* box,
                         const QString& placeholder, CameraConfig* camera);
  // Checks the settings and fills the job with a new render record; false,
  // with the job as it was, when a check refused.
  bool fillTask(const std::shared_ptr<RenderTaskUiData>& job, bool createCameraIfNone, bool nameByCamera);

  // --- The render queue ---
  const RenderTaskQueue& queueTasks() const override { return m_queueTasks; }
  const RenderTaskQueue& externalTasks() const { return m_externalTasks; }
  const RenderTaskQueue& activeTasks() const { return *m_activeTasks; }
  // Appends the job to the active list, makes its row and proposes the next
  // free output name; a job the checks refuse is not appended.
  void appendToQueue(std::shared_ptr<RenderTaskUiData> job, bool skipChecks) override;
  void addQueueRow(const std::shared_ptr<RenderTaskUiData>& job);
  // Removes every row; the lists stay.
  void clearQueueRows();
  // The closed scene's jobs go: the rows and both job lists, so that none
  // comes back at the next prepare or is saved with the next project.
  void clearJobList();
  // Fits the queued sequences into the animation's frames and drops stills
  // whose camera slot is gone, then shows what changed and rebuilds the rows.
  void fitQueueToAnimation(int firstFrame, int lastFrame, double fps);
  // The rows again, one per queued job (after a project was applied).
  void showQueuedTasks();
  // The defaults that follow the scene: the output folder is the scene
  // file's folder.
  void refreshDefaults(const QString& sceneFileName);
  QString outputFolder;

  // --- Preparation before each showing ---
  // Fits the dialog to the scene and the animation as they are: the output
  // name in `defaultFolder` when the field is empty, the mode of an
  // external request, the camera and scene state lists, the frame ranges,
  // the defaults (the first time only), the render elements, the queue and
  // the size.
  void prepare(const QString& defaultFolder, int firstFrame, int lastFrame, double fps,
               bool fromExternalRequest);
  // The selected elements, the check box, their count and the Setup button.
  void setRenderElementFlags(uint flags);
  // The number of elements the flags render: the multimatte flag counts as
  // the scene's enabled multimattes.
  int elementCount(uint flags) const;
  // Refills a scene state box: its first item, "<group scene state>" in the
  // still image box, then the scene states; the choice stays where it can.
  void fillSceneStateCombo(QComboBox* box, const QString& firstText);
  void fillCameraGroupCombo();
  // The render elements window, made on the first "Setup"; null before.
  ToviraRenderElementsDialog* elementsDialog() const { return m_elementsDialog; }

  // --- Adding and starting ---
  // The jobs of the current settings (one camera, a group or all cameras)
  // into the queue; false when a check refused them, and then none is added.
  bool addCurrentToQueue();
  // The dialog's settings as the defaults of the next opening.
  void storeDefaults();

 signals:
  void requestMemoryRequirements(int width, int height, bool useDenoiser, bool useLightCache, bool temporal,
                                 uint elementFlags);
  void cancelled();
  void startedBatchSize(int batchSize);

 public slots:
  // A job's settings into the controls, and the controls into a queued job.
  void loadTask(std::shared_ptr<RenderTaskUiData> job);
  void onStoreTask(std::shared_ptr<RenderTaskUiData> job);
  void onDeleteTask(std::shared_ptr<RenderTaskUiData> job);
  void onRenderElementsChanged(uint flags);
  void setDenoiserChoices(bool optix, bool oidn, bool oidnOnCpu);
  void onQualityDefaultChanged(int index);
  void setSequenceMode(bool sequence);
  void onAddToQueue();
  void onClearQueue();
  void onStart();
  void onCancel();
  void onHeightChanged(int height);
  void onWidthChanged(int width);
  void onFovChanged(double fov);
  void onRenderElementsToggled(bool on);
  void updatePngAlphaVisibility(bool fromElementsCheck);
  void onRenderElementsSetup();
  void onDenoiserChanged();
  void onKeepDesktopResponsiveToggled(bool on);
  void onEnqueueOneToggled(bool on);
  void onEnqueueGroupToggled(bool on);
  void onEnqueueAllToggled(bool on);
  void onCameraChanged();
  void onCameraTypeChanged();
  void onOutputTypeChanged(int index);
  void onResolutionPresetChanged(int index);
  void onAspectLockTriggered(bool locked);
  void onAspectChanged(double aspect);
  void onStereoLayoutClicked(bool topBottom);
  void onFirstFrameChanged(int frame);
  void onLastFrameChanged(int frame);
  void onFpsChanged(double fps);
  void onCustomFramesToggled(bool on);
  void onFrameRangeToggled(bool on);
  void onOutputPathEdited(const QString& text);
  void onBrowse();

 private:
  void buildSwitch();
  QGroupBox* buildCameraBox();
  QGroupBox* buildResolutionBox();
  QGroupBox* buildRenderBox();
  QGroupBox* buildElementsBox();
  QGroupBox* buildOutputBox();
  QGroupBox* buildMemoryBox();
  QWidget* buildQueuePanel();
  void connectControls();
  int cameraType() const;
  // Whether the control shows while the dialog does.
  bool shown(const QWidget* control) const;
  // A box through the application's message layer: the button pressed.
  int ask(const QString& title, const QString& text, int buttons, int kind);
  // Both the image and the video name a job with these output types writes
  // from `name`, with the camera's name in the image name when one is given.
  struct OutputNames {
    QString image, video;
  };
  static OutputNames outputNames(const QString& name, int outputTypes, const QString& cameraName);
  void showOutputConflict(int firstFrame, int lastFrame);
  CameraConfig* cameraForJob(bool createCameraIfNone, QString* cameraName);
  // Sets the aspect box quietly when it shows another value.
  void showAspect(double aspect);
  void applyLimitsForRatio(double ratio);

  RenderSetupApplication* m_app;
  AppProps* m_appProps;
  SceneProps* m_sceneProps;
  ToviraRenderElementsDialog* m_elementsDialog = nullptr;
  Controls m_ui;
  RenderTaskQueue m_queueTasks;
  RenderTaskQueue m_externalTasks;
  RenderTaskQueue* m_activeTasks = &m_queueTasks;
  // The jobs of one "Group" or "All" addition accepted so far: the later
  // ones may not write their files either.
  RenderTaskQueue m_jobsBeingAdded;
};
