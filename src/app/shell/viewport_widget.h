#pragma once
// The viewport widget: the window the presentation's swap chain is made on.
// Its window handle names it to the software device; each presented frame
// arrives from the queue's thread and is painted on the next paint event,
// stretched to the widget as the swap chain's scaling asks. Offscreen it
// still paints into its backing store, so grabbing it shows the frame.
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/d3d12/dxgi_swap_chain.h"

class ViewportWidget : public QWidget, public d3d12::WindowSurface {
  Q_OBJECT

 public:
  explicit ViewportWidget(QWidget* parent = nullptr);
  ~ViewportWidget() override;

  // The last frame presented (null before the first).
  QImage presentedImage() const;
  // Frames that have arrived so far, painted or not.
  uint64_t framesReceived() const { return m_frames.load(std::memory_order_acquire); }

  void clientSize(UINT* width, UINT* height) override;
  void presentImage(d3d12::PresentedImage image) override;

 signals:
  void framePresented();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  mutable std::mutex m_lock;
  QImage m_image;  // guarded by m_lock
  std::atomic<uint64_t> m_frames{0};
};
