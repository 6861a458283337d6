/*
 * Draws a scene's editing symbols in software: light symbols, manipulation handles with their
 * markers and labels, then an anti-aliasing resolve of the finished gizmo image. For kernels that
 * keep state, a setup function constructs it from the bindings, and the vertex or pixel function
 * then reads it for each vertex or pixel. Handle vertices carry their part number in a varying,
 * which the pixel side rounds back to an integer to choose a colour and an id. The vertex kernels
 * of lights and handles share one view helper, so sizes in pixels and projected positions come
 * from the same camera record. A final function hands the kernels to the registry.
 */
#include "zvdx/kernels/gizmo_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/sampler_state.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

// Indexed by part - 1 for parts 1 to 19, so part 12 reads entry 11, the grey one. Entries must
// stay in part order.
const float GizmoColors::partColors[19][3] = {{1, 0, 0}, {0, 1, 0},          {0, 0, 1}, {1, 1, 0}, {1, 0, 1},
                                              {0, 1, 1}, {1, 1, 1},          {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                              {1, 1, 0}, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                              {1, 1, 0}, {1, 0, 1},          {0, 1, 1}, {1, 1, 1}};
// Indexed by the part itself, 0 to 5, without the offset of one that partColors needs.
const float GizmoColors::specialColors[6][3] = {{0.7f, 0.7f, 0.7f}, {0.5f, 0.7f, 0.8f}, {0.7f, 0.7f, 0.7f},
                                                {0.5f, 0.7f, 0.8f}, {1, 1, 0},          {1, 1, 0}};
// One colour per label line, multiplied by the atlas texel.
const float GizmoColors::textColors[4][3] = {
    {0.81f, 0.42f, 0.29f}, {0.77f, 0.99f, 0.43f}, {0.5f, 0.64f, 0.96f}, {0.84f, 0.84f, 0.84f}};
// The inner arrows and squares darker than the handles around them: 24 to 26
// follow the axes, 27 the XY, 28 the XZ and 29 the YZ plane.
const float GizmoColors::innerMoveColors[6][3] = {{0.6f, 0, 0},    {0, 0.6f, 0},    {0, 0, 0.6f},
                                                  {0.6f, 0.6f, 0}, {0.6f, 0, 0.6f}, {0, 0.6f, 0.6f}};
// This and the next colour replace a part's own colour while it is the highlighted one; which of
// the two depends on whether a drag is under way.
const float GizmoColors::highlighted[3] = {1.0f, 0.85f, 0.3f};
const float GizmoColors::dragged[3] = {1.0f, 0.6f, 0.1f};
// The sign of the rotation angle chooses between this and the clockwise colour; arcUndirected
// serves when colouring by direction is off.
const float GizmoColors::arcCounterClockwise[3] = {0.25f, 0.8f, 1.0f};
const float GizmoColors::arcClockwise[3] = {1.0f, 0.4f, 0.25f};
const float GizmoColors::arcUndirected[3] = {1.0f, 0.75f, 0.2f};
const float GizmoColors::light[3] = {1.0f, 0.85f, 0.35f};
const float GizmoColors::lightSelected[3] = {0.3f, 0.9f, 1.0f};
const float GizmoColors::lightForced[3] = {0.6f, 0.6f, 0.6f};
// The fourth value is an opacity, scaled by the atlas texel's alpha in textPixel.
const float GizmoColors::labelBackground[4] = {0.1f, 0.1f, 0.1f, 0.75f};

namespace {

using namespace d3d12::engine;

constexpr float kTwoPi = 6.2831853f;

void copy3(const float* from, float* to) { std::memcpy(to, from, 3 * sizeof(float)); }

// Root constants are loaded here as 32-bit integers, some of which hold floats. The bits are
// copied, not converted: 1065353216 becomes 1.0.
float floatBits(int32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// The view as the vertex kernels project: clip coordinates with the rays'
// camera model, and the world size of one view pixel at a point.
struct GizmoView {
  PathCamera camera;
  float clipY = 1.0f;  // width / height
  // Width in pixels of the view on screen, which may differ from camera.width; pixelSize divides
  // by it.
  float displayWidth = 1.0f;
  // World units per view pixel for an orthographic view; 0 or less means it is derived from the
  // camera.
  float orthoScale = 0.0f;

  // The record is copied into a zeroed buffer, at most kRecordBytes of it, so an absent or short
  // record leaves zeros instead of reading past its end. Zero or negative sizes count as 1 to keep
  // the later divisions finite. A 1920 x 1080 camera gives clipY = 1.78.
  void init(const ConstantData& record, int32_t viewWidth, float viewOrthoScale) {
    uint8_t bytes[PathCamera::kRecordBytes] = {};
    if (record.data) std::memcpy(bytes, record.data, std::min<uint32_t>(record.size, sizeof bytes));
    camera = PathCamera::fromRecord(bytes);
    const float w = float(camera.width > 0 ? camera.width : 1),
                h = float(camera.height > 0 ? camera.height : 1);
    clipY = w / h;
    displayWidth = float(viewWidth > 0 ? viewWidth : 1);
    orthoScale = viewOrthoScale;
  }
  // The one test for the projection type; frame, pixelSize and clip all rely on it, so their
  // depths and sizes agree.
  bool ortho() const { return camera.orthoPixelSize > 0.0f; }

  // Camera-frame coordinates: right, up and the depth the projection divides by.
  void frame(PtVec3 p, float& a, float& b, float& depth) const {
    const PtVec3 d = p - camera.position;
    a = dot(d, camera.right);
    b = dot(d, camera.up);
    const float c = dot(d, camera.forward);
    // In perspective the tilts skew the plane of equal depth, so the divisor also depends on a and
    // b. An orthographic view ignores them.
    depth = ortho() ? c : c - b * camera.verticalTilt - a * camera.horizontalTilt;
  }
  // In perspective the view spans depth x lensScale world units across: at depth 10 with lensScale
  // 0.8 and 1000 pixels, one pixel is 0.008 units. The absolute value keeps the size positive for
  // points behind the camera.
  float pixelSize(PtVec3 p) const {
    if (ortho())
      return orthoScale > 0.0f ? orthoScale : camera.orthoPixelSize * float(camera.width) / displayWidth;
    float a, b, depth;
    frame(p, a, b, depth);
    return std::fabs(depth) * camera.lensScale / displayWidth;
  }
  // Depth maps [nearZ, farZ] of the projection's depth onto [0, 1].
  Float4 clip(PtVec3 p, float nearZ, float farZ) const {
    float a, b, depth;
    frame(p, a, b, depth);
    if (ortho()) {
      // The view is span units wide and span / clipY high, so a = span / 2 lands on x = 1 and the
      // same factor clipY corrects y. With w = 1 the depth is already linear in [0, 1].
      const float span = camera.orthoPixelSize * float(camera.width);
      return {2.0f * a / span, 2.0f * b / span * clipY, (depth - nearZ) / (farZ - nearZ), 1.0f};
    }
    // Makes up for the length of the tilted image axes; without tilt the factor is 1.
    a *= std::sqrt(camera.horizontalTilt * camera.horizontalTilt + 1.0f);
    b *= std::sqrt(camera.verticalTilt * camera.verticalTilt + 1.0f);
    const float lens = camera.lensScale > 0.0f ? camera.lensScale : 1.0f;
    // Left undivided, with w = depth. The shifts are multiplied by depth so that they become
    // constant offsets after the division. For z, a range of 1 to 3 gives 0 at depth 1, and at
    // depth 3 gives 1.5 x 2 = 3, which divided by w is 1. nearZ and farZ must differ.
    return {2.0f * (a / lens + camera.horizontalShift * depth),
            2.0f * clipY * (b / lens + camera.verticalShift * depth), farZ / (farZ - nearZ) * (depth - nearZ),
            depth};
  }
};

// --- light symbols ---

struct LightVertexState {
  GizmoView view;
  PtVec3 position, axes[3];
  // World size of one pixel at the light. It stays 0 when no usable record is found, which
  // collapses the symbol to a single point.
  float scale = 0.0f;
};

// Copies 12 bytes, so the record needs no float alignment; the caller must know that offset + 12
// lies within it.
PtVec3 recordVector(const std::byte* record, uint32_t offset) {
  float v[3];
  std::memcpy(v, record + offset, sizeof v);
  return {v[0], v[1], v[2]};
}

// Root constants: view width at 0, light index at 4, orthographic scale as float bits at 12. The
// flags at 8 belong to the pixel kernel.
void lightVertexSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) LightVertexState();
  const ConstantData rc = bindings.constants(0, 0);
  s.view.init(bindings.constants(0, 1), rc.load<int32_t>(0), floatBits(rc.load<int32_t>(12)));
  const ResourceView lights = bindings.shaderResource(0, 1);
  const std::byte* record = bufferElement(lights, uint64_t(uint32_t(rc.load<int32_t>(4))));
  if (!record || lights.stride < 208) return;
  // Columns of the light's transform, offsets 36, 48 and 60; position at 72.
  for (int i = 0; i < 3; ++i) s.axes[i] = normalize(recordVector(record, 36 + 12 * uint32_t(i)));
  // Needed before the next line, which measures the pixel size at this point. With unit axes and
  // that scale the mesh's units are pixels, so the symbol keeps its screen size at any distance
  // and ignores the light's own scaling.
  s.position = recordVector(record, 72);
  s.scale = s.view.pixelSize(s.position);
}

void lightVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out) {
  const auto& s = context.stateAs<LightVertexState>();
  const Float4& p = in.attributes[0];
  const PtVec3 world = s.position + (s.axes[0] * p.x + s.axes[1] * p.y + s.axes[2] * p.z) * s.scale;
  // No depth test: a constant depth halfway keeps only what lies behind the camera out.
  out.position = s.view.clip(world, 0.0f, 1.0f);
  // Overwrites the z that clip computed, so the range 0 to 1 passed to it does not affect the
  // result. With w = 4, z is 2 and divides to 0.5.
  out.position.z = 0.5f * out.position.w;
}

// Colour and id are the same over the whole symbol, so both are worked out once in the setup. The
// id stays -1 if the light has no record.
struct LightPixelState {
  Float4 colour;
  int32_t uid = -1;
};

void lightPixelSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) LightPixelState();
  const ConstantData rc = bindings.constants(0, 0);
  float rgb[3];
  lightGizmoColor(uint32_t(rc.load<int32_t>(8)), rgb);
  s.colour = {rgb[0], rgb[1], rgb[2], 1.0f};
  const ResourceView lights = bindings.shaderResource(0, 1);
  if (const std::byte* record = bufferElement(lights, uint64_t(uint32_t(rc.load<int32_t>(4)))))
    std::memcpy(&s.uid, record + 204, 4);
}

// Target 0 takes the colour and target 1 the light's id as an integer, the same target in which
// the handles write theirs.
bool lightPixel(const PixelInput&, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<LightPixelState>();
  out.color[0] = s.colour;
  out.setInt(1, s.uid);
  return true;
}

// --- manipulation gizmo and markers ---

struct GizmoVertexState {
  // Places the handles: a mesh point is scaled by unit, turned by axes or billboard, and projected
  // within nearZ to farZ.
  GizmoView view;
  PtVec3 origin, axes[3];
  PtVec3 billboard[3];  // view-facing frame: right, towards the viewer, down
  float unit = 0.0f;
  float nearZ = 0.0f, farZ = 1.0f;
};

// The origin is at offset 0 and the rows follow at 16, 32 and 48, with the fourth float of each
// skipped. Axis 1's y is thus m[1][1], at offset 36. The axes are not normalised, so any scale in
// them reaches the handles.
void gizmoTransform(const ConstantData& cb, GizmoVertexState& s) {
  s.origin = {cb.load<float>(0), cb.load<float>(4), cb.load<float>(8)};
  // Row 1 + i holds the i-th component of the three axes.
  float m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a) m[i][a] = cb.load<float>(uint32_t(16 + 16 * i + 4 * a));
  for (int a = 0; a < 3; ++a) s.axes[a] = {m[0][a], m[1][a], m[2][a]};
}

// Shared by both handle setups. The order matters: the pixel size needs the view and the origin,
// and the depth range needs the unit.
void gizmoVertexSetupCommon(const BindingContext& bindings, GizmoVertexState& s, int32_t displayWidth,
                            float orthoScale) {
  s.view.init(bindings.constants(0, 1), displayWidth, orthoScale);
  gizmoTransform(bindings.constants(1, 1), s);
  // One gizmo unit covers kGizmoUnitPixels pixels at the origin's depth, so the gizmo neither
  // shrinks nor grows as the camera moves.
  s.unit = kGizmoUnitPixels * s.view.pixelSize(s.origin);
  const PathCamera& c = s.view.camera;
  // x right, y towards the viewer, z = x cross y (down): a right-handed frame.
  s.billboard[0] = normalize(c.right);
  s.billboard[1] = normalize(c.forward) * -1.0f;
  s.billboard[2] = normalize(c.up) * -1.0f;
  // Depth range around the gizmo: its parts reach at most 1.25 units out.
  float a, b, depth;
  s.view.frame(s.origin, a, b, depth);
  // Two units leave a margin beyond the parts' reach, so none is cut off by the depth range.
  const float reach = 2.0f * s.unit;
  s.farZ = depth + reach;
  // A perspective near depth must stay above 0, so it is held to at least a thousandth of the
  // depth: depth 10 and reach 12 give 0.01, not -2. Orthographic depths may be negative.
  s.nearZ = s.view.ortho() ? depth - reach : std::max(depth - reach, depth * 1e-3f);
  // With the origin behind the camera the floor above turns the range round: depth -10 and reach 2
  // give far -8 and near -0.01. Far then becomes 0.99, which keeps the divisor in clip positive.
  if (!(s.farZ > s.nearZ)) s.farZ = s.nearZ + 1.0f;
}

void manipulationVertexSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) GizmoVertexState();
  const ConstantData rc = bindings.constants(0, 0);
  gizmoVertexSetupCommon(bindings, s, rc.load<int32_t>(4), floatBits(rc.load<int32_t>(16)));
}

// The layout differs from the manipulation kernel's: the width is at 0 and the scale at 4, where
// that one has them at 4 and 16.
void specialVertexSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) GizmoVertexState();
  const ConstantData rc = bindings.constants(0, 0);
  gizmoVertexSetupCommon(bindings, s, rc.load<int32_t>(0), floatBits(rc.load<int32_t>(4)));
}

// The centre discs, the view ring and the trackball band face the viewer.
bool facesViewer(int32_t part) { return part == 7 || part == 11 || part == 12 || part == 19; }

// The first component of attribute 1 is the part number and the second the angle on a ring. Adding
// 0.5 before the cast rounds, so 6.9999 still selects part 7. Without billboards every part
// follows the gizmo's axes, whatever its number.
void gizmoVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out, bool billboards) {
  const auto& s = context.stateAs<GizmoVertexState>();
  const Float4& p = in.attributes[0];
  const Float4& uv = in.attributes[1];
  const PtVec3* frame = billboards && facesViewer(int32_t(uv.x + 0.5f)) ? s.billboard : s.axes;
  const PtVec3 world = s.origin + (frame[0] * p.x + frame[1] * p.y + frame[2] * p.z) * s.unit;
  out.position = s.view.clip(world, s.nearZ, s.farZ);
  out.varyings[0] = uv.x;
  out.varyings[1] = uv.y;
}

void manipulationVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out) {
  gizmoVertex(in, context, out, true);
}
void specialVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out) {
  gizmoVertex(in, context, out, false);
}

struct ManipulationPixelState {
  int32_t highlighted = 0, partInDrag = 0, tool = 0, colorByDirection = 1;
  float rotationStart = 0.0f, rotationAngle = 0.0f;
};

// Offsets 4 and 16 are skipped because the vertex setup reads them from the same constants. The
// two rotation values are float bits.
void manipulationPixelSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) ManipulationPixelState();
  const ConstantData rc = bindings.constants(0, 0);
  s.highlighted = rc.load<int32_t>(0);
  s.partInDrag = rc.load<int32_t>(8);
  s.tool = rc.load<int32_t>(12);
  s.rotationStart = floatBits(rc.load<int32_t>(20));
  s.rotationAngle = floatBits(rc.load<int32_t>(24));
  s.colorByDirection = rc.load<int32_t>(28);
}

bool manipulationPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<ManipulationPixelState>();
  // The part number has been interpolated across the triangle, so it is rounded again; a bare cast
  // could give the number below.
  const int32_t part = int32_t(in.varyings[0] + 0.5f);
  float rgb[3];
  manipulationPartColor(part, s.highlighted, s.partInDrag != 0, s.tool, s.rotationStart, s.rotationAngle,
                        s.colorByDirection != 0, in.varyings[1], rgb);
  out.color[0] = {rgb[0], rgb[1], rgb[2], 1.0f};
  // The complement is negative for part numbers from 0 up: part 8 is written as -9, and a second
  // complement returns 8.
  out.setInt(1, ~part);
  return true;
}

bool specialPixel(const PixelInput& in, const KernelContext&, PixelOutput& out) {
  // The clamp keeps the table index in range for an unexpected part number. This kernel writes no
  // id.
  const int32_t part = std::clamp(int32_t(in.varyings[0] + 0.5f), 0, 5);
  const float* c = GizmoColors::specialColors[part];
  out.color[0] = {c[0], c[1], c[2], 1.0f};
  return true;
}

// --- labels ---

void textVertex(const VertexInput& in, const KernelContext&, VertexOutput& out) {
  // Positions arrive in clip coordinates already. Their z is not a depth but the label's line
  // number, so it travels on as a varying while the depth is fixed at 0.5.
  const Float4& p = in.attributes[0];
  out.position = {p.x, p.y, 0.5f, 1.0f};
  out.varyings[0] = in.attributes[1].x;
  out.varyings[1] = in.attributes[1].y;
  out.varyings[2] = p.z;
}

struct TextPixelState {
  ResourceView atlas;
  SamplerState sampler;
};

void textPixelSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) TextPixelState();
  s.atlas = bindings.shaderResource(0, 0);
  s.sampler = bindings.sampler(0, 0);
}

bool textPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<TextPixelState>();
  const Float4 texel = sampleLevel(s.atlas, s.sampler, in.varyings[0], in.varyings[1], 0.0f);
  // Blending is off: transparent texels must leave what lies below.
  if (texel.w <= 0.0f) return false;
  // floor matters for negative numbers: a line of -1 gives -0.5 and then -1, the background,
  // whereas a plain cast would give 0 and the first text colour.
  const int line = int(std::floor(in.varyings[2] + 0.5f));
  if (line >= 0 && line < 4) {
    const float* c = GizmoColors::textColors[line];
    out.color[0] = {c[0] * texel.x, c[1] * texel.y, c[2] * texel.z, texel.w};
  } else {
    // Any line outside 0 to 3 is background; it keeps its own colour and takes only the coverage
    // from the atlas.
    const float* c = GizmoColors::labelBackground;
    out.color[0] = {c[0], c[1], c[2], c[3] * texel.w};
  }
  return true;
}

// --- FXAA 3.11 over the pre-FXAA target ---

constexpr float kFxaaSubpix = 0.75f;
// The contrast a pixel needs is this share of the brightest luma, but no less than the minimum
// below. At luma 1 that is 0.166; at 0.3 the share would be 0.05, so 0.0833 applies.
constexpr float kFxaaEdgeThreshold = 0.166f;
constexpr float kFxaaEdgeThresholdMin = 0.0833f;
// The first search step, then the quality steps.
constexpr float kFxaaSteps[8] = {1.0f, 1.5f, 2.0f, 2.0f, 2.0f, 2.0f, 4.0f, 8.0f};

// Direct access to the bytes of an RGBA8 image. Usable only once base is set and both sizes are at
// least 1, since the clamps need a non-empty range.
struct Rgba8 {
  const uint8_t* base = nullptr;
  uint32_t pitch = 0;
  int32_t width = 0, height = 0;

  // Coordinates outside the image repeat its border. The offset is computed in size_t, so large
  // images do not overflow 32 bits.
  Float4 texel(int32_t x, int32_t y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const uint8_t* p = base + size_t(y) * pitch + size_t(x) * 4;
    constexpr float k = 1.0f / 255.0f;
    return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
  }
  // No coverage at the pixel and its four neighbours (the usual case), from the bytes.
  bool empty(int32_t x, int32_t y) const {
    // Neighbours are clamped as in texel, so this agrees with the test on fetched colours in
    // fxaaResolve. Only the alpha byte, at offset 3 of each texel, is looked at.
    const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width - 1);
    const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
    const uint8_t* row = base + size_t(std::clamp(y, 0, height - 1)) * pitch;
    if (row[size_t(x0) * 4 + 3] | row[size_t(std::clamp(x, 0, width - 1)) * 4 + 3] | row[size_t(x1) * 4 + 3])
      return false;
    const size_t cx = size_t(std::clamp(x, 0, width - 1)) * 4 + 3;
    return (base[size_t(y0) * pitch + cx] | base[size_t(y1) * pitch + cx]) == 0;
  }
  // Bilinear at pixel coordinates (texel centres at + 0.5), clamped.
  Float4 sample(float x, float y) const {
    // x = 3.5 gives exactly texel 3, and x = 4 an even mix of texels 3 and 4. Rounding down with
    // floor, not a cast, keeps the weights within 0 to 1 left of the first centre: -0.25 gives
    // texel -1 and weight 0.75.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0f = std::floor(fx), y0f = std::floor(fy);
    const float tx = fx - x0f, ty = fy - y0f;
    const int32_t x0 = int32_t(x0f), y0 = int32_t(y0f);
    const Float4 a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    Float4 r;
    for (int i = 0; i < 4; ++i)
      r[i] = (a[i] * (1 - tx) + b[i] * tx) * (1 - ty) + (c[i] * (1 - tx) + d[i] * tx) * ty;
    return r;
  }
};

// Coverage counts as much as brightness, so edges against the empty
// background are found for dark handles too.
float fxaaLuma(const Float4& c) { return 0.5f * (0.299f * c.x + 0.587f * c.y + 0.114f * c.z) + 0.5f * c.w; }

struct FxaaState {
  Rgba8 image;
  // While this is set, image has no base pointer, so it must be tested before image is used.
  bool generic = false;  // not RGBA8: read through the view
  ResourceView view;
  SamplerState sampler;
  float invWidth = 1.0f, invHeight = 1.0f;
};

void fxaaSetup(const BindingContext& bindings, void* state) {
  auto& s = *new (state) FxaaState();
  s.view = bindings.shaderResource(0, 0);
  s.sampler = bindings.sampler(0, 0);
  const ConstantData rc = bindings.constants(0, 0);
  // At least 1, so the inverses are finite. They serve only the generic path; the direct path
  // takes its size from the subresource.
  const int32_t w = std::max(rc.load<int32_t>(0), 1), h = std::max(rc.load<int32_t>(4), 1);
  s.invWidth = 1.0f / float(w);
  s.invHeight = 1.0f / float(h);
  const Subresource* sub = s.view.bound() ? viewSubresource(s.view, 0, 0) : nullptr;
  s.generic = !sub || (s.view.format != Format::R8G8B8A8Unorm);
  if (sub && !s.generic) {
    s.image.base = reinterpret_cast<const uint8_t*>(s.view.data + sub->offset);
    s.image.pitch = sub->rowPitch;
    s.image.width = int32_t(sub->width);
    s.image.height = int32_t(sub->height);
  }
}

// Hides which path supplies the colours, in pixel coordinates. It holds a reference, so the state
// must outlive it.
struct FxaaSource {
  const FxaaState& s;
  Float4 at(float x, float y) const {
    if (!s.generic) return s.image.sample(x, y);
    // The view samples in normalised coordinates: pixel 3.5 of an 8-pixel width becomes 0.4375.
    return sampleLevel(s.view, s.sampler, x * s.invWidth, y * s.invHeight, 0.0f);
  }
  Float4 texel(int32_t x, int32_t y) const {
    if (!s.generic) return s.image.texel(x, y);
    return at(float(x) + 0.5f, float(y) + 0.5f);
  }
};

// One pixel of the resolve at integer pixel (x, y); false where nothing of a
// gizmo is within reach.
bool fxaaResolve(const FxaaState& state, int32_t x, int32_t y, Float4& result) {
  // Finds the direction of the edge through the pixel, walks along it both ways to its ends, and
  // from the nearer end derives how far to shift a single bilinear read towards the neighbour
  // across the edge. That one read does the blending.
  const FxaaSource src{state};
  if (!state.generic && state.image.empty(x, y)) return false;
  const Float4 rgbyM = src.texel(x, y);
  const Float4 n = src.texel(x, y - 1), s = src.texel(x, y + 1), w = src.texel(x - 1, y),
               e = src.texel(x + 1, y);
  // Repeats the coverage test on colours, for sources the byte test above cannot read.
  if (rgbyM.w <= 0.0f && n.w <= 0.0f && s.w <= 0.0f && w.w <= 0.0f && e.w <= 0.0f) return false;
  const float lumaM = fxaaLuma(rgbyM);
  float lumaN = fxaaLuma(n), lumaS = fxaaLuma(s);
  const float lumaW = fxaaLuma(w), lumaE = fxaaLuma(e);

  const float rangeMax = std::max({lumaN, lumaS, lumaW, lumaE, lumaM});
  const float rangeMin = std::min({lumaN, lumaS, lumaW, lumaE, lumaM});
  const float range = rangeMax - rangeMin;
  // Too little contrast for an edge: the pixel passes unchanged, and is kept only if it has
  // coverage. This also keeps range above 0 for the division below.
  if (range < std::max(kFxaaEdgeThresholdMin, rangeMax * kFxaaEdgeThreshold)) {
    result = rgbyM;
    return rgbyM.w > 0.0f;
  }
  const float lumaNW = fxaaLuma(src.texel(x - 1, y - 1)), lumaSE = fxaaLuma(src.texel(x + 1, y + 1));
  const float lumaNE = fxaaLuma(src.texel(x + 1, y - 1)), lumaSW = fxaaLuma(src.texel(x - 1, y + 1));

  const float lumaNS = lumaN + lumaS, lumaWE = lumaW + lumaE;
  const float subpixRcpRange = 1.0f / range;
  const float subpixNSWE = lumaNS + lumaWE;
  // Second differences across the middle, counted double, and below across both sides. With only
  // the upper row at luma 1, horizontal gives 2 + 1 + 1 = 4 and vertical 0, so the edge runs
  // horizontally.
  const float edgeHorz1 = -2.0f * lumaM + lumaNS, edgeVert1 = -2.0f * lumaM + lumaWE;
  const float lumaNESE = lumaNE + lumaSE, lumaNWNE = lumaNW + lumaNE;
  const float edgeHorz2 = -2.0f * lumaE + lumaNESE, edgeVert2 = -2.0f * lumaN + lumaNWNE;
  const float lumaNWSW = lumaNW + lumaSW, lumaSWSE = lumaSW + lumaSE;
  const float edgeHorz4 = std::fabs(edgeHorz1) * 2.0f + std::fabs(edgeHorz2);
  const float edgeVert4 = std::fabs(edgeVert1) * 2.0f + std::fabs(edgeVert2);
  const float edgeHorz3 = -2.0f * lumaW + lumaNWSW, edgeVert3 = -2.0f * lumaS + lumaSWSE;
  const float edgeHorz = std::fabs(edgeHorz3) + edgeHorz4, edgeVert = std::fabs(edgeVert3) + edgeVert4;
  const float subpixNWSWNESE = lumaNWSW + lumaNESE;

  const bool horzSpan = edgeHorz >= edgeVert;
  float lengthSign = 1.0f;  // one pixel: positions are in pixels
  const float subpixA = subpixNSWE * 2.0f + subpixNWSWNESE;
  // For a vertical edge the left and right neighbours take the places of the upper and lower ones,
  // so the rest needs no second version.
  if (!horzSpan) {
    lumaN = lumaW;
    lumaS = lumaE;
  }
  // Average of the eight neighbours, the direct ones weighted 2 and the corners 1, 12 in total,
  // less the middle. A large difference marks an isolated pixel or thin line.
  const float subpixB = subpixA * (1.0f / 12.0f) - lumaM;
  const float gradientN = lumaN - lumaM, gradientS = lumaS - lumaM;
  float lumaNN = lumaN + lumaM;
  const float lumaSS = lumaS + lumaM;
  const bool pairN = std::fabs(gradientN) >= std::fabs(gradientS);
  const float gradient = std::max(std::fabs(gradientN), std::fabs(gradientS));
  // The edge lies on the side with the steeper gradient; up and left are negative, and a tie goes
  // to them.
  if (pairN) lengthSign = -lengthSign;
  const float subpixC = std::clamp(std::fabs(subpixB) * subpixRcpRange, 0.0f, 1.0f);

  // Positions in pixels; the centre of (x, y) is (x + 0.5, y + 0.5).
  const float mx = float(x) + 0.5f, my = float(y) + 0.5f;
  float bx = mx, by = my;
  const float offX = horzSpan ? 1.0f : 0.0f, offY = horzSpan ? 0.0f : 1.0f;
  // Moves half a pixel onto the border between the two texels, where a bilinear read returns their
  // average. The walk then compares each such read with the average at the start, lumaNN / 2.
  if (!horzSpan) bx += lengthSign * 0.5f;
  if (horzSpan) by += lengthSign * 0.5f;
  float nx = bx - offX * kFxaaSteps[0], ny = by - offY * kFxaaSteps[0];
  float px = bx + offX * kFxaaSteps[0], py = by + offY * kFxaaSteps[0];
  const float subpixD = -2.0f * subpixC + 3.0f;
  float lumaEndN = fxaaLuma(src.at(nx, ny));
  const float subpixE = subpixC * subpixC;
  float lumaEndP = fxaaLuma(src.at(px, py));
  if (!pairN) lumaNN = lumaSS;
  const float gradientScaled = gradient * 0.25f;
  const float lumaMM = lumaM - lumaNN * 0.5f;
  // Smoothstep of the contrast, c x c x (3 - 2c). At c = 0.5 it is 0.5, later squared to 0.25 and
  // scaled by 0.75 to a shift of 0.1875.
  const float subpixF = subpixD * subpixE;
  const bool lumaMLTZero = lumaMM < 0.0f;
  lumaEndN -= lumaNN * 0.5f;
  lumaEndP -= lumaNN * 0.5f;
  bool doneN = std::fabs(lumaEndN) >= gradientScaled;
  bool doneP = std::fabs(lumaEndP) >= gradientScaled;
  // Each side walks on until its luma departs from the starting average by a quarter of the
  // gradient. The steps add up to 22.5 pixels; a side that finds no end by then keeps its last
  // position and luma.
  for (int step = 1; step < 8 && !(doneN && doneP); ++step) {
    if (!doneN) {
      nx -= offX * kFxaaSteps[step];
      ny -= offY * kFxaaSteps[step];
      lumaEndN = fxaaLuma(src.at(nx, ny)) - lumaNN * 0.5f;
      doneN = std::fabs(lumaEndN) >= gradientScaled;
    }
    if (!doneP) {
      px += offX * kFxaaSteps[step];
      py += offY * kFxaaSteps[step];
      lumaEndP = fxaaLuma(src.at(px, py)) - lumaNN * 0.5f;
      doneP = std::fabs(lumaEndP) >= gradientScaled;
    }
  }
  const float dstN = horzSpan ? mx - nx : my - ny;
  const float dstP = horzSpan ? px - mx : py - my;
  // An end counts only if the luma there departs to the other side of the average than this
  // pixel's does; otherwise the pixel lies on the side of the edge that needs no shift.
  const bool goodSpanN = (lumaEndN < 0.0f) != lumaMLTZero;
  const bool goodSpanP = (lumaEndP < 0.0f) != lumaMLTZero;
  const float spanLength = dstP + dstN;
  const bool directionN = dstN < dstP;
  const float dst = std::min(dstN, dstP);
  const bool goodSpan = directionN ? goodSpanN : goodSpanP;
  const float subpixG = subpixF * subpixF;
  // Half a pixel at an end of the edge, falling to 0 at its middle: distances 2 and 6 give 0.5 - 2
  // / 8 = 0.25. Both distances are at least 1, so the length is never 0.
  const float pixelOffset = dst * (-1.0f / spanLength) + 0.5f;
  const float subpixH = subpixG * kFxaaSubpix;
  const float pixelOffsetGood = goodSpan ? pixelOffset : 0.0f;
  // The larger of the two shifts wins, so single pixels are softened even where the edge asks for
  // none.
  const float pixelOffsetSubpix = std::max(pixelOffsetGood, subpixH);
  float fx = mx, fy = my;
  if (!horzSpan) fx += pixelOffsetSubpix * lengthSign;
  if (horzSpan) fy += pixelOffsetSubpix * lengthSign;
  result = src.at(fx, fy);
  return result.w > 0.0f;
}

// The position is that of the pixel's centre, so the cast takes 10.5 to pixel 10.
bool fxaaPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  return fxaaResolve(context.stateAs<FxaaState>(), int32_t(in.position.x), int32_t(in.position.y),
                     out.color[0]);
}

// Resolves a row of pixels from x0 up to but not including x1; out and keep are indexed from x0.
// It shares fxaaResolve with the single-pixel form, so both give the same image.
void fxaaSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<FxaaState>();
  for (int32_t x = span.x0; x < span.x1; ++x)
    keep[x - span.x0] = fxaaResolve(s, x, span.y, out[x - span.x0].color[0]);
}

// In each of these kernels the state size must be that of the type its setup constructs and its
// function reads back.
const VertexKernel kLightVertex{"lightGizmosVertex", 0,           0, sizeof(LightVertexState),
                                &lightVertexSetup,   &lightVertex};
const PixelKernel kLightPixel{"lightGizmosPixel", sizeof(LightPixelState), &lightPixelSetup, &lightPixel};
const VertexKernel kManipulationVertex{
    "manipulationGizmosVertex", 2, 1, sizeof(GizmoVertexState), &manipulationVertexSetup,
    &manipulationVertex};
const PixelKernel kManipulationPixel{"manipulationGizmosPixel", sizeof(ManipulationPixelState),
                                     &manipulationPixelSetup, &manipulationPixel};
const VertexKernel kSpecialVertex{"specialGizmosVertex", 2, 1, sizeof(GizmoVertexState), &specialVertexSetup,
                                  &specialVertex};
// Needs no state, hence size 0 and no setup.
const PixelKernel kSpecialPixel{"specialGizmosPixel", 0, nullptr, &specialPixel};
const VertexKernel kTextVertex{"textRenderingVertex", 3, 4, 0, nullptr, &textVertex};
const PixelKernel kTextPixel{"textRenderingPixel", sizeof(TextPixelState), &textPixelSetup, &textPixel};
const PixelKernel kFxaaPixel{"manipulationGizmosFxaaPixel", sizeof(FxaaState), &fxaaSetup, &fxaaPixel,
                             &fxaaSpan};

}  // namespace

// Bit 2 outranks bit 4, so flags = 6 gives the selected colour. Other bits have no effect.
void lightGizmoColor(uint32_t flags, float rgb[3]) {
  if (flags & 2)
    copy3(GizmoColors::lightSelected, rgb);
  else if (flags & 4)
    copy3(GizmoColors::lightForced, rgb);
  else
    copy3(GizmoColors::light, rgb);
}

// The tests run from special to general: inner parts, numbers without a colour (white), the
// highlighted part, then the part's own colour. angle is the pixel's place on its ring and matters
// only during a rotation drag.
void manipulationPartColor(int32_t part, int32_t highlightedPart, bool partInDrag, int32_t tool,
                           float rotationStart, float rotationAngle, bool colorByDirection, float angle,
                           float rgb[3]) {
  if (part >= 24 && part <= 29) {
    // An inner part lights up with the handle it sits in.
    const int32_t outer = part - 23;  // 24 to 26 sit in 1 to 3; 27, 28, 29 in the XY, XZ, YZ squares 4, 5, 6
    // This works one way only: highlighting part 2 lights up 25 too, but highlighting 25 leaves 2
    // in its own colour.
    if (highlightedPart == part || highlightedPart == outer)
      copy3(partInDrag ? GizmoColors::dragged : GizmoColors::highlighted, rgb);
    else
      copy3(GizmoColors::innerMoveColors[part - 24], rgb);
    return;
  }
  if (part < 1 || part > 19) {
    rgb[0] = rgb[1] = rgb[2] = 1.0f;
    return;
  }
  if (part == highlightedPart) {
    // The arc a rotation drag has swept so far on its ring.
    if (partInDrag && tool == 3 && part >= 8 && part <= 11 && rotationAngle != 0.0f) {
      // The angle from the drag's start to this pixel, measured in the direction of the rotation
      // and brought into one turn. With start 6, angle 0.5 and a rotation of +1, fmod gives -5.5
      // and adding a turn 0.78, which is within 1, so the pixel belongs to the arc.
      float swept = std::fmod(angle - rotationStart, kTwoPi);
      if (rotationAngle < 0.0f) swept = -swept;
      if (swept < 0.0f) swept += kTwoPi;
      // From a full turn on, the whole ring is swept and the comparison no longer matters.
      if (swept <= std::fabs(rotationAngle) || std::fabs(rotationAngle) >= kTwoPi) {
        const float* c = !colorByDirection      ? GizmoColors::arcUndirected
                         : rotationAngle > 0.0f ? GizmoColors::arcCounterClockwise
                                                : GizmoColors::arcClockwise;
        copy3(c, rgb);
        return;
      }
    }
    // Also reached by the unswept rest of a ring during a rotation.
    copy3(partInDrag ? GizmoColors::dragged : GizmoColors::highlighted, rgb);
    return;
  }
  copy3(GizmoColors::partColors[part - 1], rgb);
}

// The kernel objects have static storage, so they stay valid whether the registry copies them or
// refers to them.
void registerGizmoKernels(KernelRegistry& registry) {
  registry.add(kLightVertex);
  registry.add(kLightPixel);
  registry.add(kManipulationVertex);
  registry.add(kManipulationPixel);
  registry.add(kSpecialVertex);
  registry.add(kSpecialPixel);
  registry.add(kTextVertex);
  registry.add(kTextPixel);
  registry.add(kFxaaPixel);
}

}  // namespace zvdx::kernels
