#include "zvdx/kernels/selection_display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_trace_stop.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/control_data.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ConstantData;
using d3d12::engine::Format;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;
using d3d12::rt::RayDesc;
using d3d12::rt::ShaderContext;
using d3d12::rt::TraceRayParams;

namespace reg {
constexpr uint32_t kTlas = 0, kPerFrameData = 6, kControlData = 7, kGizmoGlobals = 46, kOverlay = 42;
}  // namespace reg

struct SelectionDisplayState {
  uint64_t tlas;
  ControlData control;
  PathCamera camera;
  float renderPerOutput;  // render pixels per output (overlay and pick-grid) pixel
  GizmoGlobalsRecord globals;
  ResourceView overlay;
};
static_assert(std::is_trivially_destructible_v<SelectionDisplayState>);
static_assert(sizeof(SelectionDisplayState) <= kSelectionDisplayStateSize);

struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
};

Colour paletteColour(const GizmoGlobalsRecord& g, int i, float alpha) {
  return {g.palette[i][0], g.palette[i][1], g.palette[i][2], alpha};
}

uint32_t pack(const Colour& c) {
  auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

// The overlay pixel's row under the device's row interleave.
uint32_t imageRow(const ControlData& c, uint32_t r) {
  if (c.interleavePeriod <= 0 || c.rowWeight <= 0) return r;
  const uint32_t w = uint32_t(c.rowWeight);
  return (r / w) * uint32_t(c.interleavePeriod) + uint32_t(std::max(c.firstRowInPeriod, 0)) + r % w;
}

}  // namespace

bool selectionDisplayTraces(const GizmoGlobalsRecord& g) {
  return (g.highlightMode & (GizmoGlobalsRecord::kOutlining | GizmoGlobalsRecord::kInnerContours |
                             GizmoGlobalsRecord::kHighlighting | GizmoGlobalsRecord::kShadowing)) != 0;
}

// One colour per pixel, the topmost layer: rectangle border, selection
// outline, hovered outline, inner contour, hovered fill, selection fill or
// shadow.
uint32_t selectionDisplayTexel(const GizmoGlobalsRecord& g, const SelectionNeighbourhood& ids, int32_t x,
                               int32_t y) {
  if (g.selectX0 >= 0 && g.selectX1 >= 0 && g.selectY0 >= 0 && g.selectY1 >= 0) {
    const bool inX = x >= g.selectX0 && x <= g.selectX1, inY = y >= g.selectY0 && y <= g.selectY1;
    if ((inY && (x == g.selectX0 || x == g.selectX1)) || (inX && (y == g.selectY0 || y == g.selectY1)))
      return pack(paletteColour(g, 2, g.palette[2][3]));
  }
  const uint32_t mode = g.highlightMode;
  if (!selectionDisplayTraces(g)) return 0;

  const int32_t marked = ids.marked[0], visible = ids.visible[0];
  const bool shown = marked >= 0 && visible == marked;  // the highlighted instance is what the pixel sees
  bool silhouette = false, contour = false;
  if (marked >= 0) {
    for (int k = 1; k < 5; ++k) {
      if (ids.marked[k] != marked) {
        silhouette = true;
      } else if ((ids.visible[k] == marked) != shown) {
        contour = true;  // where an occluder starts or ends over the instance
      }
    }
  }
  if (silhouette && (mode & GizmoGlobalsRecord::kOutlining)) return pack(paletteColour(g, 1, 1.0f));

  const int32_t hovered = g.hoveredID;
  const bool onHovered = hovered >= 0 && visible == hovered;
  if (onHovered && (mode & GizmoGlobalsRecord::kOutlining)) {
    for (int k = 1; k < 5; ++k)
      if (ids.visible[k] != hovered) return pack(paletteColour(g, 0, 1.0f));
  }
  if (contour && (mode & GizmoGlobalsRecord::kInnerContours)) return pack(paletteColour(g, 1, 1.0f));
  if (onHovered && (mode & GizmoGlobalsRecord::kHighlighting))
    return pack(paletteColour(g, 0, g.palette[0][3]));
  if (shown && (mode & GizmoGlobalsRecord::kHighlighting)) return pack(paletteColour(g, 1, g.palette[1][3]));
  if (marked >= 0 && !shown && (mode & GizmoGlobalsRecord::kShadowing))
    return pack(paletteColour(g, 1, 0.5f * g.palette[1][3]));
  return 0;
}

void setupSelectionDisplay(const BindingContext& b, void* memory) {
  auto* s = new (memory) SelectionDisplayState();
  const ConstantData control = b.constants(reg::kControlData, 0);
  if (control.size >= sizeof(ControlData)) std::memcpy(&s->control, control.data, sizeof(ControlData));
  const ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  PathCamera::fromPerFrame(perFrame.data, perFrame.size, s->camera, s->renderPerOutput);
  s->globals.hoveredID = s->globals.selectX0 = s->globals.selectX1 = s->globals.selectY0 =
      s->globals.selectY1 = -1;
  const ConstantData globals = b.constants(reg::kGizmoGlobals, 0);
  if (globals.size >= sizeof(GizmoGlobalsRecord))
    std::memcpy(&s->globals, globals.data, sizeof(GizmoGlobalsRecord));
  const ResourceView tlas = b.shaderResource(reg::kTlas, 0);
  s->tlas =
      tlas.kind == ViewKind::AccelerationStructure || tlas.kind == ViewKind::Buffer ? tlas.gpuAddress : 0;
  const ResourceView overlay = b.unorderedAccess(reg::kOverlay, 0);
  if (overlay.bound() && overlay.kind == ViewKind::Texture2D && overlay.format == Format::R8G8B8A8Unorm)
    s->overlay = overlay;
}

// Launch (x, y) is overlay pixel (x, imageRow(y)); the overlay has the output
// size, so its pixels are the pick grid's, traced through the camera at the
// render size. The pixel and its four neighbours are traced twice: through
// every instance and through the highlighted ones only (mask 0x80). In a
// navigation preview (control word 31 above 1) a launch is a block of that
// many pixels square, whose neighbours are the next blocks, and its value
// fills the block, as coarse as the image under it.
void selectionDisplayRayGen(ShaderContext& c) {
  const auto& s = c.stateAs<SelectionDisplayState>();
  if (!s.overlay.bound()) return;
  const auto index = c.launchIndex();
  const int32_t block = s.control.previewBlock > 1 && s.control.interleavePeriod <= 0
                            ? int32_t(std::min<uint32_t>(s.control.previewBlock, 64))
                            : 1;
  const auto* sub = s.overlay.subresources;
  const int32_t width = int32_t(sub->width), height = int32_t(sub->height);
  const uint32_t x0 = index.x * uint32_t(block),
                 y0 = block > 1 ? index.y * uint32_t(block) : imageRow(s.control, index.y);
  if (int64_t(x0) >= width || int64_t(y0) >= height) return;
  // At full resolution it costs about a sample: it stops with the pass it
  // comes before, and the next whole sample traces it again.
  if (s.control.stopOnRequest != 0 && overlayStopRequested()) {
    noteOverlayStopped();
    return;
  }
  // The block's middle pixel stands for it.
  const uint32_t x = std::min<uint32_t>(x0 + uint32_t(block / 2), uint32_t(width - 1));
  const uint32_t y = std::min<uint32_t>(y0 + uint32_t(block / 2), uint32_t(height - 1));

  SelectionNeighbourhood ids;
  std::fill(std::begin(ids.visible), std::end(ids.visible), -1);
  std::fill(std::begin(ids.marked), std::end(ids.marked), -1);
  if (selectionDisplayTraces(s.globals) && s.tlas && s.camera.width > 0 && s.camera.height > 0) {
    const int32_t offsets[5][2] = {{0, 0}, {-block, 0}, {block, 0}, {0, -block}, {0, block}};
    // The nearest instance along pixel k's ray, of all (pass 0) or of the
    // highlighted ones (pass 1).
    const auto trace = [&](int k, int pass) {
      const int32_t px = int32_t(x) + offsets[k][0], py = int32_t(y) + offsets[k][1];
      const PathRay ray =
          s.camera.ray((float(px) + 0.5f) * s.renderPerOutput, (float(py) + 0.5f) * s.renderPerOutput);
      const RayDesc desc{{ray.origin.x, ray.origin.y, ray.origin.z},
                         ray.tMin,
                         {ray.direction.x, ray.direction.y, ray.direction.z},
                         ray.tMax};
      TraceRayParams p;
      p.rayContributionToHitGroupIndex = kRayTypeFindDistance;
      p.multiplierForGeometryContributionToHitGroupIndex = kHitGroupsPerGeometry;
      p.missShaderIndex = kRayTypeFindDistance;
      p.instanceInclusionMask = pass == 0 ? 0xFF : kHighlightMask;
      PathFindDistancePayload payload{};
      payload.t = -1.0f;
      c.traceRay(s.tlas, p, desc, &payload);
      return payload.t >= 0.0f ? int32_t(payload.instanceId) : -1;
    };
    // A pixel that sees no highlighted instance, with none hovered, stays
    // clear whatever lies around it (selectionDisplayTexel): its one cheap
    // ray through the highlighted instances spares the other nine.
    ids.marked[0] = trace(0, 1);
    if (ids.marked[0] >= 0 || s.globals.hoveredID >= 0) ids.visible[0] = trace(0, 0);
    // Off the highlighted instances and the hovered one, the neighbours change nothing.
    if (ids.marked[0] >= 0 || (s.globals.hoveredID >= 0 && ids.visible[0] == s.globals.hoveredID)) {
      for (int k = 1; k < 5; ++k) {
        const int32_t px = int32_t(x) + offsets[k][0], py = int32_t(y) + offsets[k][1];
        if (px < 0 || py < 0 || px >= width || py >= height) {
          ids.visible[k] = ids.visible[0];
          ids.marked[k] = ids.marked[0];
          continue;
        }
        ids.visible[k] = trace(k, 0);
        ids.marked[k] = trace(k, 1);
      }
    }
  }
  const uint32_t value = selectionDisplayTexel(s.globals, ids, int32_t(x), int32_t(y));
  const uint32_t x1 = std::min<uint32_t>(x0 + uint32_t(block), uint32_t(width));
  const uint32_t y1 = std::min<uint32_t>(y0 + uint32_t(block), uint32_t(height));
  for (uint32_t ty = y0; ty < y1; ++ty)
    for (uint32_t tx = x0; tx < x1; ++tx)
      if (std::byte* texel = d3d12::engine::texelAddress(s.overlay, tx, ty, 0, 0))
        std::memcpy(texel, &value, 4);
}

}  // namespace zvdx::kernels
