#include "app/shell/viewport_widget.h"

#include <QAction>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/presentation/app_renderer.h"
#include "app/presentation/tovira_gui.h"
#include "app/shell/streaming_user_input_event.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_drop_target.h"
#include "app/shell/main_window_services.h"
#include "app/shell/tovira_resolution_widget.h"
#include "app/shell/viewport_present_record.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#pragma pop_macro("slots")

ToviraViewportWidget::ToviraViewportWidget(ToviraApp* app, ToviraResolutionWidget* resolutionWidget, QWidget* parent)
    : QWidget(parent), m_app(app), m_resolutionWidget(resolutionWidget), m_dropTarget(new ToviraDropTarget(app)) {
  // Every pixel is painted each time: no background fill first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
}

ToviraViewportWidget::~ToviraViewportWidget() {
  // No frame may arrive while the members go.
  detachSurface();
}

namespace {

// The active camera's place, or none.
std::optional<ZUtils::Transform> activeCameraTransform(ToviraApp* app) {
  zvdx::ToviraCore* core = app ? app->core() : nullptr;
  const zvdx::CameraParams* camera = core && core->scene ? zvdx::coreActiveCamera(*core) : nullptr;
  if (!camera) return std::nullopt;
  return camera->transform;
}

}  // namespace

bool ToviraViewportWidget::event(QEvent* event) {
  const QEvent::Type type = event->type();
  // With a record, each mouse event's time stamps the camera it moved.
  std::optional<ZUtils::Transform> cameraBefore;
  int64_t receivedNs = 0;
  const bool recorded = m_record && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                     type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
                                     type == QEvent::Wheel);
  if (recorded) {
    receivedNs = ViewportPresentRecord::nowNs();
    cameraBefore = activeCameraTransform(m_app);
  }
  const bool handled = handleEvent(event);
  if (recorded) {
    const std::optional<ZUtils::Transform> cameraAfter = activeCameraTransform(m_app);
    const bool moved = cameraAfter && cameraAfter != cameraBefore;
    if (moved) m_app->core()->cameraStamp = uint64_t(receivedNs);
    using Input = ViewportPresentRecord::Input;
    const Input kind = type == QEvent::Wheel                ? Input::kWheel
                       : type == QEvent::MouseMove          ? Input::kMove
                       : type == QEvent::MouseButtonRelease ? Input::kRelease
                                                            : Input::kPress;
    const QPoint global = type == QEvent::Wheel ? static_cast<QWheelEvent*>(event)->globalPosition().toPoint()
                                                : static_cast<QMouseEvent*>(event)->globalPos();
    m_record->input(receivedNs, kind, global, moved);
  }
  return handled;
}

bool ToviraViewportWidget::handleEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      if (m_app) m_app->viewportMouseEvent(event);
      event->accept();
      return true;
    case QEvent::Leave:
      if (m_app) m_app->viewportPointerLeft();
      return QWidget::event(event);
    case QEvent::Wheel:
      // Taken here, so a scroll area around the viewport never scrolls.
      if (m_app) m_app->viewportWheelEvent(static_cast<QWheelEvent*>(event));
      event->accept();
      return true;
    case QEvent::Resize:
      QWidget::event(event);
      onResize(static_cast<QResizeEvent*>(event)->size());
      return true;
    default:
      if (event->type() == StreamingUserInputEvent::kType) {
        if (m_app) m_app->onStreamingUserInput(static_cast<StreamingUserInputEvent*>(event)->input);
        return true;
      }
      return QWidget::event(event);
  }
}

void ToviraViewportWidget::onResize(QSize size) {
  AppRenderer* renderer = m_app ? m_app->appRenderer() : nullptr;
  ToviraGUI* gui = m_app ? m_app->gui() : nullptr;
  // A minimised window has no size to follow.
  if (!size.isEmpty() && renderer && gui) {
    renderer->width = size.width();
    renderer->height = size.height();
    m_shownSize.store(packedSize(size.width(), size.height()), std::memory_order_release);
    // The chain's resize waits for the device: with a frame still on it, the
    // next render step finishes the resize instead, and this thread goes on.
    if (!renderer->isRecording() && m_app->frameInFlight())
      renderer->swapChainResizePending = true;
    else
      finishResize();
  }
  if (m_resolutionWidget) m_resolutionWidget->updateViewportSize(size);
}

void ToviraViewportWidget::finishResize() {
  AppRenderer* renderer = m_app ? m_app->appRenderer() : nullptr;
  ToviraGUI* gui = m_app ? m_app->gui() : nullptr;
  if (!renderer || !gui) return;
  const bool wasRecording = renderer->isRecording();
  renderer->updateSwapChain();
  if (wasRecording && !renderer->isRecording()) {
    if (MainWindowServices* window = m_app->mainWindow()) {
      if (QAction* record = window->quickRecordAction()) record->setChecked(false);
      window->onStopVideo();
    }
  }
  // The overlay, the post-process, the gizmos' pick images and the id image
  // take the size too, deferred or not: left at the old size, hover and
  // picking read the viewport at the size it had before.
  const int width = int(renderer->width), height = int(renderer->height);
  gui->setDisplaySize(width, height);
  // Resources of a scene still loading are left to the load.
  zvdx::ToviraCore* core = m_app->core();
  if (core && (!core->scene || core->sceneReadyToRender())) core->setViewportSize(width, height);
}

void ToviraViewportWidget::dragEnterEvent(QDragEnterEvent* event) { m_dropTarget->dragEnter(event); }

void ToviraViewportWidget::dragMoveEvent(QDragMoveEvent* event) { m_dropTarget->dragOver(event); }

void ToviraViewportWidget::dropEvent(QDropEvent* event) { m_dropTarget->drop(event); }

void ToviraViewportWidget::dragLeaveEvent(QDragLeaveEvent* event) {
  m_dropTarget->dragLeave();
  event->accept();
}

QImage ToviraViewportWidget::presentedImage() const {
  std::lock_guard lock(m_lock);
  return m_image;
}

void ToviraViewportWidget::clientSize(UINT* width, UINT* height) {
  *width = UINT(std::max(0, this->width()));
  *height = UINT(std::max(0, this->height()));
}

void ToviraViewportWidget::presentImage(d3d12::PresentedImage image) {
  QImage frame(int(image.width), int(image.height), QImage::Format_RGBX8888);
  const size_t row = size_t(image.width) * 4;
  for (UINT y = 0; y < image.height; ++y) std::memcpy(frame.scanLine(int(y)), image.rgba.data() + y * row, row);
  // A frame queued before the widget took another size is dropped: the
  // widget keeps the last image, drawn into its new size.
  const uint64_t shown = m_shownSize.load(std::memory_order_acquire);
  if (shown == 0 || shown == packedSize(image.width, image.height)) {
    const int64_t arrived = ViewportPresentRecord::nowNs();
    std::lock_guard lock(m_lock);
    m_image = std::move(frame);
    m_imageChain = image.chain;
    m_imagePresent = image.presentCount;
    m_imageArrivedNs = arrived;
  }
  m_frames.fetch_add(1, std::memory_order_acq_rel);
  // On the GUI thread; the surface registry keeps this widget alive meanwhile.
  // Painted at once: an update would wait for another pass of the event
  // loop, which sleeps on the devices' fences while the next frame traces.
  QMetaObject::invokeMethod(
      this,
      [this] {
        repaint();
        emit framePresented();
      },
      Qt::QueuedConnection);
}

void ToviraViewportWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QImage image;
  const void* chain = nullptr;
  uint32_t present = 0;
  int64_t arrived = 0;
  {
    std::lock_guard lock(m_lock);
    image = m_image;
    chain = m_imageChain;
    present = m_imagePresent;
    arrived = m_imageArrivedNs;
  }
  if (image.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.drawImage(rect(), image);
  // The window shows what this paint drew once it returns.
  if (m_record && (chain != m_paintedChain || present != m_paintedPresent))
    m_record->painted(chain, present, arrived, ViewportPresentRecord::nowNs());
  m_paintedChain = chain;
  m_paintedPresent = present;
}

void ToviraViewportWidget::recordPresents(const QString& path) {
  AppRenderer* renderer = m_app ? m_app->appRenderer() : nullptr;
  if (renderer) renderer->presentStamped = nullptr;
  m_record = std::make_shared<ViewportPresentRecord>(path);
  if (!renderer) return;
  // The renderer may outlive the widget.
  renderer->presentStamped = [record = std::weak_ptr<ViewportPresentRecord>(m_record)](
                                 const void* chain, uint32_t presentCount, uint64_t stamp) {
    if (const std::shared_ptr<ViewportPresentRecord> r = record.lock()) r->presented(chain, presentCount, stamp);
  };
}
