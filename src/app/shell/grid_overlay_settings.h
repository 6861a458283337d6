#pragma once
// The composition guide the viewport draws over the image, as the window's
// Grid Overlay pop-up chose it. The application keeps the record and the
// tick hands it to the core whenever it differs from the core's copy.

namespace zvdx {
class ToviraCore;
}

struct GridOverlaySettings {
  bool enabled = false;
  bool flipHorizontal = false;
  bool flipVertical = false;
  int type = 0;
  int lineWidth = 5;
  float color[3] = {0.0f, 0.0f, 0.0f};

  bool operator==(const GridOverlaySettings& o) const {
    return enabled == o.enabled && flipHorizontal == o.flipHorizontal && flipVertical == o.flipVertical &&
           type == o.type && lineWidth == o.lineWidth && color[0] == o.color[0] && color[1] == o.color[1] &&
           color[2] == o.color[2];
  }
  bool operator!=(const GridOverlaySettings& o) const { return !(*this == o); }
};

// What the core draws now; the start values without a grid overlay.
GridOverlaySettings gridOverlayOf(const zvdx::ToviraCore& core);
// Copies a differing record into the core and has the overlay redrawn;
// false when nothing differed.
bool handOverGridOverlay(const GridOverlaySettings& settings, zvdx::ToviraCore& core);
