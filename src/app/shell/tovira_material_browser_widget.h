#pragma once
// The material browser as far as the idle tick asks it: it has no thumbnails
// to render until the panels bring them.
class ToviraMaterialBrowserWidget {
 public:
  bool isVisible() const { return false; }
  // Renders one waiting thumbnail through the core; true when it did.
  bool renderNextThumbnail() { return false; }
};
