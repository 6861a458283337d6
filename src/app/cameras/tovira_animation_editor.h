#pragma once
// The timeline editor: a ruler with the time cursor and the global trims
// and, expanded, the scene, sun and camera tracks of the application's root
// group (scene at child 0, cameras at 1, sun at 2) with their clips. The
// pointer selects, trims, resizes and reorders clips, scrubs the time, drags
// the global trims and pans the view; Alt and the wheel zoom; camera slots
// dropped from the camera panel become camera clips. It adds pauses,
// transitions and camera clips, deletes clips, moves the time, edits a
// clip's duration in a small pop-up and offers all of it in the menus of a
// clip and of the add buttons.
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <array>

class Animation;
class AnimationGroup;
class AnimationGroupParallel;
class CameraAnimation;
class CameraConfig;
class CamerasApplication;
class CameraTransitionAnimation;
class QAction;
class QMenu;
class QPainter;
class QToolButton;
class ToviraToolDialog;

// Where one item of a track was painted; null outside the visible range.
struct TimelineItemRect {
  QRect rect;
  Animation* item = nullptr;
};

// One area of the editor. Track rows also know their track and the places
// of its items as last painted.
struct TimelineRegion {
  QRect rect;
  QRect itemsRect;
  AnimationGroup* track = nullptr;
  QVector<TimelineItemRect> items;
};

// A round add button of the camera row: type 0 inserts a camera into the
// transition under the cursor, 1 before the selected camera, 2 after it, 3
// at the end of the track.
struct TimelineAddButton {
  int x = 0;
  int y = 0;
  Animation* item = nullptr;
  int type = 0;
};

class ToviraAnimationEditor : public QWidget {
  Q_OBJECT

 public:
  enum Region {
    kRulerBar,
    kCursorHandle,
    kTrimInHandle,
    kTrimOutHandle,
    kTickRow,
    kSceneRow,
    kSunRow,
    kCameraRow,
    kScrollBand,
    kRegionCount
  };

  // Shows the root's tracks (a null root shows the application's); the
  // play button goes at the top of the side panel.
  ToviraAnimationEditor(CamerasApplication* app, AnimationGroupParallel* root = nullptr,
                        QWidget* playButton = nullptr, QWidget* parent = nullptr);
  ~ToviraAnimationEditor() override;

  CamerasApplication* app() const { return m_app; }
  AnimationGroupParallel* root() const;
  // Child 1 of the root; null while the root has fewer children.
  AnimationGroup* cameraTrack() const;
  // The play button and the track buttons, laid out beside the editor.
  QWidget* sidePanel() const { return m_sidePanel; }

  // Settings the main window sets.
  void setTracksVisible(bool visible);
  bool tracksVisible() const { return m_tracksVisible; }
  void setShotMode(bool on);
  bool shotMode() const { return m_shotMode; }
  // 0 Time, 1 Frames, 2 Combined.
  void setTimeDisplay(int display);
  int timeDisplay() const { return m_timeDisplay; }
  void setSnapFrames(int frames);
  int snapFrames() const { return m_snapFrames; }
  double snapInterval() const { return m_snapInterval; }
  // A camera clip added between camera clips gets transitions to them.
  void setAutoTransition(bool on) { m_autoTransition = on; }
  bool autoTransition() const { return m_autoTransition; }
  // The whole animation in view.
  void resetView();

  // Given to each transition the editor makes (a QEasingCurve::Type; 0 none).
  int easingType() const { return m_easingType; }
  void setEasingType(int type) { m_easingType = type; }

  // The shown part of the timeline, in seconds; setting it zooms to it.
  double viewStart() const { return m_viewStart; }
  double viewEnd() const { return m_viewEnd; }
  void setView(double start, double end);
  double zoomLevel() const { return m_zoomLevel; }
  double shotZoom() const { return m_shotZoom; }

  // The layout of the ruler and of the last paint.
  int cursorX() const { return m_cursorX; }
  int trimInX() const { return m_trimInX; }
  int trimOutX() const { return m_trimOutX; }
  int tickCount() const { return m_tickCount; }
  double tickSpacing() const { return m_tickSpacing; }
  double firstTickOffset() const { return m_firstTickOffset; }
  int firstLabelTick() const { return m_firstLabelTick; }
  int labelEvery() const { return m_labelEvery; }
  const QStringList& tickLabels() const { return m_tickLabels; }
  const TimelineRegion& region(int index) const { return m_regions[size_t(index)]; }
  const QVector<TimelineAddButton>& addButtons() const { return m_addButtons; }
  // What the pointer is over (0 nothing, 1 and 2 the left and right edge of
  // an item, 3 the boundary of two items, 4 a camera item, 5 a camera slot
  // dragged in, 6 the time cursor, 7 the ruler, 8 and 9 the scroll band, 10
  // and 11 the trim handles, 12 + type an add button) and the item last
  // clicked; the pointer sets them, and so may a caller. A new state sets the
  // mouse cursor that goes with it.
  int hoverState() const { return m_hoverState; }
  void setHoverState(int state);
  Animation* selectedItem() const;
  void setSelectedItem(Animation* item);
  // 0 idle, 1 pressed, 2 dragging.
  int dragState() const { return m_dragState; }
  void setDragState(int state);
  double shotScroll() const { return m_shotScroll; }
  bool scrubbing() const { return m_scrubbing; }
  // The items a drag of edges moves, and where a dragged camera would go.
  Animation* leftItem() const;
  Animation* rightItem() const;
  AnimationGroup* dropTrack() const;
  int dropIndex() const { return m_dropIndex; }
  int dragMinX() const { return m_dragMinX; }
  int dragMaxX() const { return m_dragMaxX; }

  // Lookups on the layout of the last paint, in widget coordinates.
  AnimationGroup* trackAt(QPoint pos) const;
  Animation* itemAt(QPoint pos, QRect* rect = nullptr) const;
  AnimationGroup* trackOf(const Animation* item) const;
  // Where the item starts on the timeline; 0 outside every track.
  double itemStart(const Animation* item) const;
  // The pixels of the item's whole, untrimmed content; false outside every
  // track or without a visible range.
  bool itemExtent(const Animation* item, int* left, int* right) const;
  // On the snapping grid, when there is one.
  double snapTime(double t) const;
  // A scene clip, or a camera clip that plays a recorded path: its edges
  // trim it instead of changing its duration.
  static bool hasOwnTimeline(const Animation* item);
  // The scene, camera and sun tracks' toggle actions, in child order.
  QAction* trackAction(int child) const;
  QToolButton* trackButton(int child) const;

  // The ruler's and the items' texts in the time display.
  QString formatTime(double seconds, int precision, bool minutesForm) const;
  void layoutRegions();
  QSize minimumSizeHint() const override;
  // The ruler's two time labels (the time at the left, the length at the
  // right) where they are drawn, in the ruler's font; a label that would
  // run into the other or out of the editor is dropped (an empty rect),
  // the length first.
  struct RulerLabels {
    QString time, length;
    QRect timeRect, lengthRect;
  };
  RulerLabels rulerLabels() const;

  // How often the layout was recomputed.
  int changeCount() const { return m_changeCount; }

  // The menu of an item of a track, opened at globalPos, and of the add
  // button at that index of the last paint (or of an add button of that
  // type beside the item). The editor is the menu's parent.
  QMenu* itemMenu(QPoint globalPos, AnimationGroup* track, Animation* item);
  QMenu* addElementMenu(int buttonIndex);
  QMenu* addElementMenu(Animation* item, int type);
  // A camera of a new slot from the current view splits the transition at
  // its time; false when nothing changed (no slot could be made).
  bool insertCameraAtTransition(CameraTransitionAnimation* transition);
  // Transitions follow the cameras beside them; one that no longer stands
  // between two cameras leaves the track.
  void fixTransitions(AnimationGroup* track);

 signals:
  void animationEdited(bool shotMode);

 public slots:
  void onTrackToggled(bool checked);
  void onTrackAdded(Animation* animTrack);
  void onTrackRemoved(Animation* animTrack);
  void onTrackSubSequenceAdded(Animation* anim);
  void onTrackSubSequenceRemoved(Animation* anim);
  void onTimeSpanChange();
  void onChange();
  void onTimelineChange();
  void onAddCamera(AnimationGroup* track, int position, CameraConfig* cam);
  void onAddTransition(AnimationGroup* track, CameraAnimation* before, CameraAnimation* after);
  void onAddPause(AnimationGroup* track, Animation* before, Animation* after);
  void onDelete(AnimationGroup* track, Animation* anim);
  void onDeleteAll(AnimationGroup* track);
  void onMakeTransient(CameraAnimation* anim);
  void onMakeNonTransient(CameraAnimation* anim);
  // The pop-up deletes itself when it closes.
  ToviraToolDialog* onDurationDialog(QPoint globalPos, Animation* anim);
  void onGoToTime(double timeSeconds);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void hitTest(QPoint pos);
  void dragTo(QPoint pos, Qt::KeyboardModifiers modifiers);
  void dragItemEdges(QPoint pos, double dt);
  void updateDropTarget(Animation* item, AnimationGroup* track, QPoint pos);
  // The drag limits of the hovered part, in pixels.
  void setDragLimits();
  // The time at pixel x of the current view.
  double timeAt(double x) const;
  // Forgets the items of a drag and the drop place.
  void clearTargets();
  void timelineChangeFrames(double usable, double visible);
  void timelineChangeTime(double usable, double visible);
  void paintTicks(QPainter& p);
  void paintRuler(QPainter& p);
  void paintTrack(QPainter& p, int index);
  void paintScrollBand(QPainter& p);
  void paintOverlay(QPainter& p);
  void forgetRoot();

  // Geometry, in pixels.
  static constexpr int margin = 5, spacing = 2, panelSpacer = 6, panelSpacing = 2, topMargin = 10,
                       bandGap = 6, rowGap = 9, cameraRowHeight = 60, rowHeight = 35, rulerHeight = 10,
                       tickRowHeight = 10, minTickSpacing = 40, tickHeight = 10, bandHeight = 7,
                       addButtonRadius = 8, cursorHandleWidth = 11, cursorHandleHeight = 13,
                       trimHandleWidth = 6, trimHandleHeight = 10, shotCameraWidth = 103, shotItemWidth = 64;

  CamerasApplication* m_app;
  QPointer<AnimationGroupParallel> m_root;
  bool m_tracksVisible = false;
  double m_viewStart = 0.0;
  double m_viewEnd = 0.0;
  double m_zoomLevel = 1.0;
  double m_shotZoom = 1.0;
  double m_shotScroll = 0.0;
  int m_snapFrames = 0;
  double m_snapInterval = 0.0;
  int m_cursorX = 0, m_trimInX = 0, m_trimOutX = 0;
  int m_hoverState = 0;
  int m_dragState = 0;
  QPoint m_pressPos, m_lastPos;
  int m_dragMinX = 0, m_dragMaxX = 0;
  int m_grabOffset = 0;
  bool m_scrubbing = false;
  double m_savedSpeed = 0.0;
  // Items may go while the editor shows them.
  QPointer<Animation> m_selectedItem;
  QPointer<Animation> m_leftItem;
  QPointer<Animation> m_rightItem;
  QPointer<AnimationGroup> m_dropTrack;
  int m_dropIndex = -1;
  int m_easingType = 3;
  bool m_shotMode = false;
  int m_timeDisplay = 0;
  bool m_autoTransition = true;
  int m_tickCount = 0, m_firstLabelTick = 0, m_labelEvery = 0;
  double m_firstTickOffset = 0.0;
  double m_tickSpacing = 40.0;
  QStringList m_tickLabels;
  std::array<TimelineRegion, kRegionCount> m_regions;
  QVector<TimelineAddButton> m_addButtons;
  int m_changeCount = 0;

  QIcon m_sceneIcon, m_sunIcon, m_cameraIcon;
  QWidget* m_sidePanel = nullptr;
  QWidget* m_panelSpacerWidget = nullptr;
  QToolButton* m_sceneButton = nullptr;
  QToolButton* m_sunButton = nullptr;
  QToolButton* m_cameraButton = nullptr;
  QAction* m_sceneAction = nullptr;
  QAction* m_sunAction = nullptr;
  QAction* m_cameraAction = nullptr;
};
