/*
 * Builds five sets of line segments into one shared mesh and draws the one selected by type onto a
 * render target. The constructor fills vertices and indices on the CPU and gives each set a draw
 * list that names its range of the common index list. init creates the mesh's buffers and the pass
 * once a context is there; until then draw returns without recording. Both init and draw take
 * viewport and scissor from the stored size.
 */
#include "zvdx/overlay/grid_overlay.h"

#include <cmath>

#include "platform/d3d12/d3d12.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/overlay_kernels.h"

namespace zvdx {

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// One quarter of an ellipse per golden square, from its start corner to its
// end corner about the given centre (radii along x and y).
struct SpiralArc {
  // Angles are in radians. The sweep is not stored, as each arc covers a quarter turn, and each
  // must start where the previous one ends: the second starts at (0.235, -0.235 + 1.235) = (0.235,
  // 1).
  double cx, cy, rx, ry, startAngle;
  int segments;
};

// The nested golden-rectangle divisions: x = 0.235, y = -0.235, x = 0.527,
// y = -0.527, x = 0.416, y = -0.416, x = 0.458. The last arc stops at the
// x = 0.458 division, at (0.458, -0.448).
constexpr SpiralArc kSpiral[7] = {
    {0.235, -1.0, 1.235, 2.0, 2 * kHalfPi, 80},     // (-1, -1) up to (0.235, 1)
    {0.235, -0.235, 0.765, 1.235, kHalfPi, 64},     // to (1, -0.235)
    {0.527, -0.235, 0.473, 0.765, 0.0, 48},         // to (0.527, -1)
    {0.527, -0.527, 0.292, 0.473, -kHalfPi, 40},    // to (0.235, -0.527)
    {0.416, -0.527, 0.181, 0.292, -2 * kHalfPi, 28},  // to (0.416, -0.235)
    {0.416, -0.416, 0.111, 0.181, kHalfPi, 20},     // to (0.527, -0.416)
    {0.458, -0.416, 0.069, 0.032, 0.0, 16},         // to (0.458, -0.448)
};

}  // namespace

GridOverlay::GridOverlay() {
  addRuleOfThirds();
  addCentralCross();
  addGoldenSpiral();
  addGoldenRatio();
  addDiagonals();
}

// Segments share no vertices, because a line list reads them in pairs; a corner is simply stored
// twice.
void GridOverlay::line(float x0, float y0, float x1, float y1) {
  mesh.vertices.append(RasterVertex{{x0, y0, 0.0f}, {1.0f, 1.0f}});
  mesh.vertices.append(RasterVertex{{x1, y1, 0.0f}, {1.0f, 1.0f}});
}

// Gives each new vertex exactly one index equal to its own number, which is why firstVertex can
// also serve as firstIndex. The thirds take vertices 0 to 7, so the cross gets firstIndex 8 and
// indexCount 4. A vertex added without passing through here would shift the later ranges.
void GridOverlay::finishGuide(int guide, int32_t firstVertex) {
  for (int32_t i = firstVertex; i < mesh.vertices.count; ++i) mesh.indices.append(uint32_t(i));
  RasterDrawList& table = guideTables[guide];
  table.setCount(0);
  RasterDrawItem item;
  item.indexCount = uint32_t(mesh.vertices.count - firstVertex);
  item.firstIndex = uint32_t(firstVertex);
  table.append(item);
}

void GridOverlay::addRuleOfThirds() {
  const int32_t first = mesh.vertices.count;
  line(1.0f, -0.333f, -1.0f, -0.333f);
  line(1.0f, 0.333f, -1.0f, 0.333f);
  line(0.333f, -1.0f, 0.333f, 1.0f);
  line(-0.333f, -1.0f, -0.333f, 1.0f);
  finishGuide(0, first);
}

void GridOverlay::addCentralCross() {
  const int32_t first = mesh.vertices.count;
  line(1.0f, 0.0f, -1.0f, 0.0f);
  line(0.0f, -1.0f, 0.0f, 1.0f);
  finishGuide(1, first);
}

void GridOverlay::addGoldenSpiral() {
  const int32_t first = mesh.vertices.count;
  for (const SpiralArc& arc : kSpiral) {
    // Each arc turns a quarter clockwise on screen (y up: the angle falls).
    for (int s = 0; s < arc.segments; ++s) {
      // The end angle of one segment uses the same formula as the start of the next, so the pieces
      // meet without gaps.
      const double a0 = arc.startAngle - kHalfPi * s / arc.segments;
      const double a1 = arc.startAngle - kHalfPi * (s + 1) / arc.segments;
      line(float(arc.cx + arc.rx * std::cos(a0)), float(arc.cy + arc.ry * std::sin(a0)),
           float(arc.cx + arc.rx * std::cos(a1)), float(arc.cy + arc.ry * std::sin(a1)));
    }
  }
  line(0.235f, -1.0f, 0.235f, 1.0f);
  line(0.235f, -0.235f, 1.0f, -0.235f);
  line(0.527f, -0.235f, 0.527f, -1.0f);
  line(0.527f, -0.527f, 0.235f, -0.527f);
  line(0.416f, -0.527f, 0.416f, -0.235f);
  line(0.416f, -0.416f, 0.527f, -0.416f);
  line(0.458f, -0.416f, 0.458f, -0.527f);
  finishGuide(2, first);
}

void GridOverlay::addGoldenRatio() {
  const int32_t first = mesh.vertices.count;
  line(1.0f, -0.235f, -1.0f, -0.235f);
  line(1.0f, 0.235f, -1.0f, 0.235f);
  line(0.235f, -1.0f, 0.235f, 1.0f);
  line(-0.235f, -1.0f, -0.235f, 1.0f);
  finishGuide(3, first);
}

void GridOverlay::addDiagonals() {
  const int32_t first = mesh.vertices.count;
  line(1.0f, 1.0f, -1.0f, -1.0f);
  line(1.0f, -1.0f, -1.0f, 1.0f);
  finishGuide(4, first);
}

void GridOverlay::init() {
  if (!context) return;
  // Tracked apart from the pass, so a failure while creating the pass does not make the next init
  // create the buffers again. They come first because the pass is given the mesh's buffer views.
  if (!hasBuffers) {
    mesh.createBuffers(context);
    hasBuffers = true;
  }
  if (!pass.pipelineState) {
    RasterPassDesc desc;
    // Has to match the format of the texture passed to draw, since a Direct3D 12 pipeline is built
    // for fixed target formats.
    desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    desc.constantBufferSizes.append(12);  // gridColor: float3 color
    desc.rootConstantCount = 2;           // flipHorizontal, flipVertical
    desc.topology = D3D_PRIMITIVE_TOPOLOGY_LINELIST;
    desc.topologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    pass = context->createGraphicsPass(&kernels::kGridOverlayPixelBlob, sizeof kernels::kGridOverlayPixelBlob,
                                       &kernels::kGridOverlayVertexBlob, sizeof kernels::kGridOverlayVertexBlob,
                                       &mesh.vertexBufferView, &mesh.indexBufferView, desc);
    if (!pass.pipelineState || !pass.rootSignature) throw HrException(E_POINTER);
    pass.pipelineState->SetName(u"gridOverlayPipelineState");
    pass.rootSignature->SetName(u"gridOverlayPass");
  }
  pass.viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
  pass.scissor = {0, 0, width, height};
}

// An unchanged size returns early, so this does not replace a first call of init. Without a
// context only the size is stored.
void GridOverlay::resize(int32_t newWidth, int32_t newHeight) {
  if (newWidth == width && newHeight == height) return;
  width = newWidth;
  height = newHeight;
  init();
}

void GridOverlay::draw(Texture& target, bool clear) {
  if (!context || !pass.pipelineState) return;
  // Comes before the type check, so a type outside the range still leaves a cleared target.
  if (clear) {
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    context->clearRenderTarget(target, zero);
  }
  if (type < 0 || type >= kTypes) return;
  pass.rootConstants.setCount(2, true);
  // Passed as signs, 1 or -1, in the order flipHorizontal, flipVertical; mirroring needs no second
  // set of vertices.
  pass.rootConstants.items[0] = flipHorizontal ? -1 : 1;
  pass.rootConstants.items[1] = flipVertical ? -1 : 1;
  // Supplies the three floats of colour, the 12 bytes declared for this buffer in init.
  pass.setConstantBufferData(0, colour);
  // Emptied first so that the target of an earlier draw does not stay bound beside the new one.
  pass.renderTargets.setCount(0);
  pass.renderTargets.append(&target);
  pass.viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
  pass.scissor = {0, 0, width, height};
  pass.draw(guideTables[type]);
}

}  // namespace zvdx
