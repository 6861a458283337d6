#include "app/shell/viewport_widget.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

ViewportWidget::ViewportWidget(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted each time: no background fill first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

ViewportWidget::~ViewportWidget() {
  // No frame may arrive while the members go.
  detachSurface();
}

QImage ViewportWidget::presentedImage() const {
  std::lock_guard lock(m_lock);
  return m_image;
}

void ViewportWidget::clientSize(UINT* width, UINT* height) {
  *width = UINT(std::max(0, this->width()));
  *height = UINT(std::max(0, this->height()));
}

void ViewportWidget::presentImage(d3d12::PresentedImage image) {
  QImage frame(int(image.width), int(image.height), QImage::Format_RGBX8888);
  const size_t row = size_t(image.width) * 4;
  for (UINT y = 0; y < image.height; ++y) std::memcpy(frame.scanLine(int(y)), image.rgba.data() + y * row, row);
  {
    std::lock_guard lock(m_lock);
    m_image = std::move(frame);
  }
  m_frames.fetch_add(1, std::memory_order_acq_rel);
  // On the GUI thread; the surface registry keeps this widget alive meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this] {
        update();
        emit framePresented();
      },
      Qt::QueuedConnection);
}

void ViewportWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage image = presentedImage();
  if (image.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.drawImage(rect(), image);
}
