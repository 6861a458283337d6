#pragma once
// The viewport widget: the window the presentation's swap chain is made on.
// Its window handle names it to the software device; each presented frame
// arrives from the queue's thread and is painted on the next paint event,
// stretched to the widget as the swap chain's scaling asks. Offscreen it
// still paints into its backing store, so grabbing it shows the frame.
// It passes the viewport's mouse and wheel input, remote-streaming input
// and size changes to the application, the presentation, the overlay, the
// core and the resolution editor, and drags to its drop target.
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/d3d12/dxgi_swap_chain.h"

class ToviraApp;
class ToviraDropTarget;
class ToviraResolutionWidget;
class ViewportPresentRecord;

class ToviraViewportWidget : public QWidget, public d3d12::WindowSurface {
  Q_OBJECT

 public:
  explicit ToviraViewportWidget(ToviraApp* app = nullptr, ToviraResolutionWidget* resolutionWidget = nullptr,
                                QWidget* parent = nullptr);
  ~ToviraViewportWidget() override;

  QSize sizeHint() const override { return {1280, 720}; }
  QSize minimumSizeHint() const override { return {128, 128}; }
  void setResolutionWidget(ToviraResolutionWidget* widget) { m_resolutionWidget = widget; }
  ToviraDropTarget* dropTarget() const { return m_dropTarget.get(); }

  // The last frame presented (null before the first).
  QImage presentedImage() const;
  // Frames that have arrived so far, painted or not.
  uint64_t framesReceived() const { return m_frames.load(std::memory_order_acquire); }

  // Starts recording the viewport's input and each image it paints into
  // `path` (viewport_present_record.h), with the application's renderer
  // naming what each present shows; made again by each call.
  void recordPresents(const QString& path);
  ViewportPresentRecord* presentRecord() const { return m_record.get(); }

  // Resizes the swap chain, the overlay and the core to the presentation's
  // size; a resize during a frame leaves this to the next render step.
  void finishResize();

  void clientSize(UINT* width, UINT* height) override;
  void presentImage(d3d12::PresentedImage image) override;

 signals:
  void framePresented();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;

 private:
  void onResize(QSize size);
  bool handleEvent(QEvent* event);

  ToviraApp* m_app;
  ToviraResolutionWidget* m_resolutionWidget;
  std::unique_ptr<ToviraDropTarget> m_dropTarget;
  mutable std::mutex m_lock;
  QImage m_image;  // guarded by m_lock
  // The present that showed m_image and when it arrived (guarded by m_lock).
  const void* m_imageChain = nullptr;
  uint32_t m_imagePresent = 0;
  int64_t m_imageArrivedNs = 0;
  // The present painted last (GUI thread).
  const void* m_paintedChain = nullptr;
  uint32_t m_paintedPresent = 0;
  std::shared_ptr<ViewportPresentRecord> m_record;
  std::atomic<uint64_t> m_frames{0};
  // The size the swap chain was last given (width << 32 | height); 0 before.
  std::atomic<uint64_t> m_shownSize{0};
  static uint64_t packedSize(uint64_t width, uint64_t height) { return width << 32 | height; }
};
