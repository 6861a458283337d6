#pragma once
// The rasterised part of the viewport's editing overlay: light symbols, the
// move, rotate and scale gizmo, the navigation and placement markers and the
// value label, drawn on the core's main device after the frame was traced.
// The overlay "texRasterGizmos" goes to the output pass (and takes the
// composition guides); "texRasterGizmosIds" holds per pixel -1, a light's
// object id, or the complement of a gizmo part id, for picking.
#include <cstdint>

#include "utils/core/table.h"
#include "zvdx/device/gizmo_meshes.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/device/raster_gizmo_state.h"
#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"
#include "zvdx/device/raster_pass_desc.h"
#include "zvdx/device/texture.h"
#include "zvdx/overlay/gizmo_labels.h"
#include "zvdx/scene/camera_constants.h"

namespace zvdx {

class CommandWrapper;
class RasterPassContext;
struct CameraParams;

class RasterGizmosRenderer {
 public:
  static constexpr int kRtvSlots = 3;
  static constexpr int kLightRecordStride = 208;

  RasterGizmosRenderer();
  RasterGizmosRenderer(const RasterGizmosRenderer&) = delete;
  RasterGizmosRenderer& operator=(const RasterGizmosRenderer&) = delete;

  // Builds the meshes, then the targets at the given size; takes three RTV
  // slots from the cursor.
  void init(CommandWrapper* wrapper, RasterPassContext* context, int width, int height, uint32_t* rtvCursor);
  // (Re)builds the passes (once) and the targets at the current size; false
  // (logged) when a target was refused.
  bool createBuffers();
  // The core's output rebuild: `release` drops the targets until the next
  // rebuild; false when the targets could not be made.
  bool onOutputResourcesChanged(bool release, uint32_t* rtvCursor);
  // The viewport resize: stores the size (here and in the labels) and, unless
  // released, rebuilds the targets.
  void resize(int newWidth, int newHeight);
  // The glyph atlas, RGBA8 rows of width x 4 bytes; kept until destruction.
  void uploadFontTexture(const void* pixels, uint64_t byteCount, int atlasWidth, int atlasHeight);
  // Copies a display block in; a drag that starts asks the labels to place
  // themselves at the cursor.
  void setState(const RasterGizmoState& block);

  // One frame of overlays. `lights` is the scene's "bufRasterGizmoLights"
  // (208-byte records); `lightItems` its draw items, one per record in order.
  void draw(CameraParams& view, const GpuBuffer* lights, const RasterDrawList& lightItems, bool drawLights,
            bool manipulationVisible, float upscaleRatio);

  // Draws the label quad mesh as it stands into the overlay (the text pass).
  void drawLabelQuads();

  bool released() const { return isReleased; }
  // The overlay holds something the last draw put there.
  bool overlayShows() const {
    return overlay.resource && (drewLights || drewManipulation || drewSpecial || drewLabel);
  }
  // What the last draw drew; the overlay keeps it until the next draw.
  bool drewLights = false;
  bool drewManipulation = false;
  bool drewSpecial = false;
  bool drewLabel = false;

  RasterGizmoState state;
  GizmoLabels labels;
  RasterMesh lightMesh;
  RasterMesh manipulationMesh;
  RasterMesh specialMesh;
  RasterMesh quadMesh;
  RasterMesh labelMesh;
  RasterDrawList moveTable, rotateTable, scaleTable;
  RasterDrawList kindTables[3];
  RasterDrawList quadTable;
  RasterDrawList labelTable;
  LightGizmoRanges lightRanges;
  uint8_t cameraParams[kCameraRecordSize] = {};

  RasterPass lightPass;
  RasterPass manipulationPass;
  RasterPass specialPass;
  RasterPass textPass;
  RasterPass fxaaPass;

  CommandWrapper* wrapper = nullptr;     // the main device's, not owned
  RasterPassContext* context = nullptr;  // the core's, not owned
  int32_t width = 1280;
  int32_t height = 720;

  Texture depthBuffer;  // "Raster Gizmo Depth Buffer"
  Texture fontTexture;  // "fontTexture"
  Texture overlay;      // "texRasterGizmos"
  Texture ids;          // "texRasterGizmosIds"
  Texture preFxaa;      // "texPreFxaaManipulationGizmos"
  int32_t rtvBase = -1;
  int32_t rtvCount = kRtvSlots;

 private:
  void initPass(RasterPass& pass, const RasterPassDesc& desc, const void* pixel, size_t pixelSize,
                const void* vertex, size_t vertexSize, const RasterMesh& mesh, const char16_t* pipelineName,
                const char16_t* signatureName);
  void releaseTargets();
  void setViewport(RasterPass& pass) const;
  void drawLightGizmos(const GpuBuffer* lights, const RasterDrawList& items);
  void drawManipulationGizmos();
  void drawSpecialGizmos();
  void drawValueLabels(CameraParams& view, float upscaleRatio);
  void fillTransformation(const ZUtils::Vector& origin, const ZUtils::Vector axes[3], float out[16]) const;
  bool isReleased = false;
};

}  // namespace zvdx
