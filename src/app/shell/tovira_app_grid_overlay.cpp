/*
 * Carries the application's grid overlay settings into the core: the core's present state is read
 * back as the same settings type, compared, and overwritten when it differs, so a sync without a
 * change forces no redraw.
 */
#include "app/shell/grid_overlay_settings.h"

#include "app/shell/tovira_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/overlay/grid_overlay.h"

GridOverlaySettings gridOverlayOf(const zvdx::ToviraCore& core) {
  GridOverlaySettings s;
  const zvdx::GridOverlay* grid = core.gridOverlay.get();
  if (!grid) return s;
  // The grid's flags are integers; any nonzero value reads as true, so 2 and 1 compare equal.
  s.enabled = grid->enabled != 0;
  s.flipHorizontal = grid->flipHorizontal != 0;
  s.flipVertical = grid->flipVertical != 0;
  s.type = grid->type;
  s.lineWidth = int(core.gridLineWidth);
  for (int c = 0; c < 3; ++c) s.color[c] = grid->colour[c];
  return s;
}

bool handOverGridOverlay(const GridOverlaySettings& settings, zvdx::ToviraCore& core) {
  zvdx::GridOverlay* grid = core.gridOverlay.get();
  // The null test must come first: for a missing grid gridOverlayOf returns default settings, and
  // the writes below dereference the pointer.
  if (!grid || gridOverlayOf(core) == settings) return false;
  grid->enabled = settings.enabled ? 1 : 0;
  grid->flipHorizontal = settings.flipHorizontal ? 1 : 0;
  grid->flipVertical = settings.flipVertical ? 1 : 0;
  grid->type = settings.type;
  core.gridLineWidth = uint32_t(settings.lineWidth);
  // The colour is kept twice, and gridOverlayOf reads back the grid's copy.
  for (int c = 0; c < 3; ++c) grid->colour[c] = core.gridColor[c] = settings.color[c];
  // A converged image is composed again only when asked to.
  core.overlayRedrawForced = 1;
  return true;
}

void ToviraApp::syncGridOverlay() {
  if (m_core) handOverGridOverlay(gridOverlaySettings, *m_core);
}
