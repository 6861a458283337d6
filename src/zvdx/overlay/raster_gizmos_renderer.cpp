/*
 * Turns one display block and the camera into two textures per frame: a colour overlay and a
 * per-pixel id map for picking. init builds the meshes, then createBuffers makes the passes and
 * the size-dependent targets; setState brings in the block that draw reads. draw sends light
 * symbols straight to the overlay, while the manipulator and the marker go through an intermediate
 * texture that an antialiasing pass resolves onto it; the value label comes last, unfiltered. The
 * render target slots follow a cursor shared with the caller, and a rebuild that arrives at
 * another slot makes the targets again.
 */
#include "zvdx/overlay/raster_gizmos_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/d3d12.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/gizmo_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

// Compared with the low four bits of the view's flags in draw; a match picks projectOrthographic,
// other values projectPerspective.
constexpr uint32_t kOrthographicCamera = 5;
// How far from its origin, in gizmo units, the resolve looks: the view ring
// reaches 1.225 units, its near side a little further in perspective.
constexpr float kFxaaReachUnits = 2.0f;

// Root constants travel as 32-bit patterns, so a float is stored by its bits: 1.0f becomes
// 0x3F800000, where a plain cast would hand the shader the integer 1.
int32_t floatBits(float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

}  // namespace

// The labels get the default 1280 x 720 here because resize returns early when the size is
// unchanged; an init at just that size would not pass it on to them.
RasterGizmosRenderer::RasterGizmosRenderer() {
  labels.initGlyphTable();
  labels.setSize(width, height);
}

void RasterGizmosRenderer::init(CommandWrapper* commandWrapper, RasterPassContext* rasterContext,
                                int newWidth, int newHeight, uint32_t* rtvCursor) {
  wrapper = commandWrapper;
  context = rasterContext;
  if (!context) return;

  // The meshes come before createBuffers, whose passes are made with the addresses of the meshes'
  // buffer views.
  buildLightGizmoMesh(lightMesh, lightRanges);
  lightMesh.createBuffers(context);
  makeManipulationGizmoMesh(manipulationMesh, moveTable, rotateTable, scaleTable);
  manipulationMesh.createBuffers(context);
  makeSpecialGizmoMesh(specialMesh, kindTables[0], kindTables[1], kindTables[2]);
  specialMesh.createBuffers(context);
  makeFullScreenQuad(quadMesh, quadTable);
  quadMesh.createBuffers(context);

  isReleased = false;
  const uint32_t cursor = rtvCursor ? *rtvCursor : 0;
  // Targets are made when there are none or when the slot base moved. This uses the stored size,
  // so a first init at 1920 x 1080 makes them at 1280 x 720 and the resize below makes them again.
  if (!overlay.resource || (rtvBase != int32_t(cursor) && width != 0 && height != 0)) {
    rtvBase = int32_t(cursor);
    createBuffers();
  }
  // The slots are claimed even when the existing targets were kept, so the next user of the cursor
  // gets the same place: a cursor of 4 leaves as 7.
  if (rtvCursor) *rtvCursor += kRtvSlots;
  resize(newWidth, newHeight);
}

void RasterGizmosRenderer::initPass(RasterPass& pass, const RasterPassDesc& desc, const void* pixel,
                                    size_t pixelSize, const void* vertex, size_t vertexSize,
                                    const RasterMesh& mesh, const char16_t* pipelineName,
                                    const char16_t* signatureName) {
  // A root signature marks a pass that already exists. Shaders and layout don't depend on the
  // size, so a later createBuffers skips the pipeline creation and just refreshes the names and
  // the viewport.
  if (!pass.rootSignature) {
    pass = context->createGraphicsPass(pixel, pixelSize, vertex, vertexSize, &mesh.vertexBufferView,
                                       &mesh.indexBufferView, desc);
    // SetName below would go through a null pointer if either object were missing. The exception
    // leaves createBuffers before it touches the targets.
    if (!pass.pipelineState || !pass.rootSignature) throw HrException(E_POINTER);
  }
  pass.pipelineState->SetName(pipelineName);
  pass.rootSignature->SetName(signatureName);
  setViewport(pass);
}

// The scissor goes back to the full size as well, which draw relies on before it narrows the one
// of the antialiasing pass.
void RasterGizmosRenderer::setViewport(RasterPass& pass) const {
  pass.viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
  pass.scissor = {0, 0, width, height};
}

// The formats, constant counts and buffer sizes below have to agree with the shader blobs and with
// the slots the draw methods fill, for instance eight root constants for drawManipulationGizmos.
bool RasterGizmosRenderer::createBuffers() {
  if (!context) return false;
  using namespace kernels;
  {
    RasterPassDesc d;
    d.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    d.renderTargetFormats.append(DXGI_FORMAT_R32_SINT);
    d.constantBufferSizes.append(kCameraRecordSize);
    d.rootConstantCount = 4;  // displayWidth, rasterGizmoObjIdx, instanceFlags, orthoScale
    d.structuredBufferCount = 1;
    d.topology = D3D_PRIMITIVE_TOPOLOGY_LINELIST;
    d.topologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    initPass(lightPass, d, &kLightGizmosPixelBlob, sizeof kLightGizmosPixelBlob, &kLightGizmosVertexBlob,
             sizeof kLightGizmosVertexBlob, lightMesh, u"lightGizmosPipelineState", u"lightGizmosPass");
  }
  {
    RasterPassDesc d;
    d.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    d.renderTargetFormats.append(DXGI_FORMAT_R32_SINT);
    d.constantBufferSizes.append(kCameraRecordSize);
    // Sixteen floats, the block that fillTransformation writes.
    d.constantBufferSizes.append(64);  // gizmoTransformation
    d.rootConstantCount = 8;
    d.depthEnabled = true;
    initPass(manipulationPass, d, &kManipulationGizmosPixelBlob, sizeof kManipulationGizmosPixelBlob,
             &kManipulationGizmosVertexBlob, sizeof kManipulationGizmosVertexBlob, manipulationMesh,
             u"manipulationGizmosPipelineState", u"manipulationGizmosPass");
  }
  {
    // There is no id target here: the marker writes colour alone, so it can't be picked.
    RasterPassDesc d;
    d.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    d.constantBufferSizes.append(kCameraRecordSize);
    d.constantBufferSizes.append(64);
    d.rootConstantCount = 2;  // displayWidth, orthoScale
    d.depthEnabled = true;
    initPass(specialPass, d, &kSpecialGizmosPixelBlob, sizeof kSpecialGizmosPixelBlob,
             &kSpecialGizmosVertexBlob, sizeof kSpecialGizmosVertexBlob, specialMesh,
             u"specialGizmosPipelineState", u"specialGizmosPass");
  }
  {
    RasterPassDesc d;
    d.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    d.textureCount = 1;  // fontTex
    // Point sampling keeps glyph texels unblended, whereas the antialiasing pass below samples
    // between neighbouring pixels.
    d.samplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    d.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
    // The label mesh has no buffers yet when this pass is first made; drawLabelQuads creates them
    // before it draws.
    initPass(textPass, d, &kTextRenderingPixelBlob, sizeof kTextRenderingPixelBlob, &kTextRenderingVertexBlob,
             sizeof kTextRenderingVertexBlob, labelMesh, u"textRenderingPassPipelineState",
             u"textRenderingPass");
  }
  {
    RasterPassDesc d;
    d.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
    d.textureCount = 1;  // manipulationGizmoTex
    d.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    d.rootConstantCount = 2;  // texWidth, texHeight
    d.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
    initPass(fxaaPass, d, &kGizmoFxaaPixelBlob, sizeof kGizmoFxaaPixelBlob, &kRasterPassVertexBlob,
             sizeof kRasterPassVertexBlob, quadMesh, u"manipulationGizmosFxaaPassPipelineState",
             u"manipulationGizmosFxaaPass");
  }

  constexpr D3D12_RESOURCE_FLAGS kTarget = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  constexpr D3D12_RESOURCE_STATES kTargetState = D3D12_RESOURCE_STATE_RENDER_TARGET;
  overlay = Texture();
  ids = Texture();
  overlay =
      context->createTexture2D(width, height, 4, 1, 0.0f, 0, 1, kTarget, kTargetState, "texRasterGizmos");
  ids =
      context->createTexture2D(width, height, 1, 4, -1.0f, 0, 0, kTarget, kTargetState, "texRasterGizmosIds");
  preFxaa = Texture();
  preFxaa = context->createTexture2D(width, height, 4, 1, 0.0f, 0, 1, kTarget, kTargetState,
                                     "texPreFxaaManipulationGizmos");
  depthBuffer = Texture();
  depthBuffer = context->createDepthTexture(width, height, "Raster Gizmo Depth Buffer");

  // Views and depth pointers are set up with the full set of four in hand. The passes hold the
  // address of the depthBuffer member, which stays valid when the texture in it is replaced.
  if (overlay.resource && ids.resource && preFxaa.resource && depthBuffer.resource) {
    manipulationPass.depthTarget = &depthBuffer;
    specialPass.depthTarget = &depthBuffer;
    // Consecutive slots from the base: with rtvBase 4 the overlay has 4, the ids 5 and the
    // pre-antialiasing texture 6. Adding a target means raising kRtvSlots, or it would take a slot
    // the cursor gives to the next user.
    context->createRenderTargetView(overlay, rtvBase);
    context->createRenderTargetView(ids, rtvBase + 1);
    context->createRenderTargetView(preFxaa, rtvBase + 2);
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv{};
    // The view's format has to fit the one createDepthTexture gave the resource.
    dsv.Format = DXGI_FORMAT_D16_UNORM;
    dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    context->d3dDevice()->CreateDepthStencilView(depthBuffer.resource.get(), &dsv, context->dsvHandle(0));
    depthBuffer.viewSlot = 0;
    return true;
  }
  logError(&logHandler, "ERROR: Failed to allocate raster gizmo buffers");
  // An empty overlay is the mark of failure: draw returns at once, overlayShows is false, and the
  // next init or output rebuild tries again, since both test overlay.resource.
  overlay = Texture();
  preFxaa = Texture();
  depthBuffer = Texture();
  return false;
}

// Passes, meshes and the font texture survive, so coming back from a release needs new targets but
// no new pipelines.
void RasterGizmosRenderer::releaseTargets() {
  overlay = Texture();
  ids = Texture();
  preFxaa = Texture();
  depthBuffer = Texture();
}

// A release leaves the cursor alone. A rebuild that returns has advanced it by three, whether the
// targets were kept, made or refused, so the slots of later users don't depend on the outcome
// here.
bool RasterGizmosRenderer::onOutputResourcesChanged(bool release, uint32_t* rtvCursor) {
  if (release) {
    isReleased = true;
    releaseTargets();
    return true;
  }
  isReleased = false;
  const uint32_t cursor = rtvCursor ? *rtvCursor : 0;
  // Existing targets are kept when their slots haven't moved; a size change goes through resize
  // instead. With a zero width or height they are kept too, and the result tells whether the old
  // slots still match.
  if (overlay.resource && (rtvBase == int32_t(cursor) || width == 0 || height == 0)) {
    if (rtvCursor) *rtvCursor += kRtvSlots;
    return rtvBase == int32_t(cursor);
  }
  rtvBase = int32_t(cursor);
  const bool made = createBuffers();
  if (rtvCursor) *rtvCursor += kRtvSlots;
  return made;
}

void RasterGizmosRenderer::resize(int newWidth, int newHeight) {
  if (newWidth == width && newHeight == height) return;
  // The size is stored first because createBuffers reads it.
  width = newWidth;
  height = newHeight;
  labels.setSize(width, height);
  // While released, the new size is just remembered, and the next output rebuild uses it.
  if (!isReleased) createBuffers();
}

void RasterGizmosRenderer::uploadFontTexture(const void* pixels, uint64_t byteCount, int atlasWidth,
                                             int atlasHeight) {
  if (!context || !pixels || atlasWidth <= 0 || atlasHeight <= 0) return;
  // Fewer bytes than the rows need would be read past their end.
  if (byteCount < uint64_t(atlasWidth) * uint64_t(atlasHeight) * 4) {
    logError(&logHandler, "The font texture has %llu bytes, fewer than %d x %d RGBA pixels",
             static_cast<unsigned long long>(byteCount), atlasWidth, atlasHeight);
    return;
  }
  fontTexture = context->createTexture2D(atlasWidth, atlasHeight, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COMMON, "fontTexture");
  if (!fontTexture.resource) return;
  context->transition(fontTexture, D3D12_RESOURCE_STATE_COPY_DEST);
  // Bytes beyond the rows are ignored: a 512 x 256 atlas takes 524288 bytes, with rows 2048 bytes
  // apart.
  context->device->uploadTexture(fontTexture, pixels, uint64_t(atlasWidth) * uint64_t(atlasHeight) * 4,
                                 uint32_t(atlasWidth) * 4);
  if (fontTexture.state != D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE) {
    context->transition(fontTexture, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    CommandWrapper* w = context->device->directWrapper;
    // Submitting and waiting for the returned fence value blocks the CPU until the GPU is through,
    // so a later draw finds the atlas in place.
    w->waitForFenceValue(w->execute());
  }
}

// There are two copies: the draw methods here read state, while drawValueLabels tests the labels'
// own. Writing state directly would let them drift apart.
void RasterGizmosRenderer::setState(const RasterGizmoState& block) {
  state = block;
  labels.setState(block);
}

// Writes the origin, then three rows where row i holds component i of the three axes, so an axis
// reads down a column. With the second axis at (0, 0, 1), out[5] and out[9] are 0 and out[13] is
// 1.
void RasterGizmosRenderer::fillTransformation(const ZUtils::Vector& origin, const ZUtils::Vector axes[3],
                                              float out[16]) const {
  out[0] = origin.x;
  out[1] = origin.y;
  out[2] = origin.z;
  out[3] = 1.0f;
  for (int i = 0; i < 3; ++i) {
    for (int a = 0; a < 3; ++a) out[4 + 4 * i + a] = axes[a][i];
    out[4 + 4 * i + 3] = 1.0f;
  }
}

void RasterGizmosRenderer::draw(CameraParams& view, const GpuBuffer* lights, const RasterDrawList& lightItems,
                                bool drawLights, bool manipulationVisible, float upscaleRatio) {
  // Cleared ahead of the early return, so overlayShows can't report an earlier frame's gizmos when
  // this call draws nothing.
  drewLights = drewManipulation = drewSpecial = drewLabel = false;
  if (!context || !overlay.resource || !ids.resource || isReleased) return;

  // The projections read the view's cached frame, which the record writer refreshes.
  if (view.changed) computeCameraConstants(view, cameraParams);
  const auto project = [&](const ZUtils::Vector& point, float& x, float& y) {
    bool inside;
    return (view.flags & 0xFu) == kOrthographicCamera ? projectOrthographic(view, point, x, y, inside)
                                                      : projectPerspective(view, point, x, y, inside);
  };
  float gizmoX = 0.0f, gizmoY = 0.0f;
  // An origin that can't be projected switches the manipulator off for this frame, together with
  // its label.
  const bool manipulation = manipulationVisible && project(state.position, gizmoX, gizmoY);
  const bool special = state.markerKind != 0;

  static constexpr float kClear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  static constexpr float kNoId[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  // The clears run even when there is nothing to draw, which wipes the last frame's gizmos and
  // sets picking back to no id.
  context->clearRenderTarget(overlay, kClear);
  context->clearRenderTarget(preFxaa, kClear);
  context->clearRenderTarget(ids, kNoId);

  // The record is written even for an unchanged view, since the passes upload it from
  // cameraParams.
  if (drawLights || manipulation || special) computeCameraConstants(view, cameraParams);
  // Lights go first so that the resolved manipulator and marker land over them.
  if (drawLights) drawLightGizmos(lights, lightItems);
  if (manipulation) drawManipulationGizmos();
  if (special) drawSpecialGizmos();
  if (manipulation || special) {
    fxaaPass.textures[0] = &preFxaa;
    fxaaPass.rootConstants[0] = width;
    fxaaPass.rootConstants[1] = height;
    fxaaPass.renderTargets[0] = &overlay;
    setViewport(fxaaPass);
    // The resolve discards wherever no gizmo is near, so only the screen box
    // the gizmo and the marker can cover is resolved.
    float markerX = 0.0f, markerY = 0.0f;
    // If the marker's origin can't be projected, its box is unknown and the full scissor from
    // setViewport stays.
    if (!special || project(state.markerPosition, markerX, markerY)) {
      // Starts inside out, so that a call to cover can only widen it.
      D3D12_RECT box{width, height, 0, 0};
      const auto cover = [&](float x, float y) {
        // Render pixels to view pixels; the reach allows for the perspective of the gizmo's near parts.
        const float sx = view.renderWidth > 0 ? float(width) / float(view.renderWidth) : 1.0f;
        const float sy = view.renderHeight > 0 ? float(height) / float(view.renderHeight) : 1.0f;
        const float reach = kFxaaReachUnits * kernels::kGizmoUnitPixels;
        // With a render width of 960 and a view width of 1920 the scale is 2, so a gizmo at x =
        // 300 is centred at 600. Rounding outwards keeps partly covered pixels in.
        box.left = std::min(box.left, int32_t(std::floor(x * sx - reach)));
        box.top = std::min(box.top, int32_t(std::floor(y * sy - reach)));
        box.right = std::max(box.right, int32_t(std::ceil(x * sx + reach)));
        box.bottom = std::max(box.bottom, int32_t(std::ceil(y * sy + reach)));
      };
      if (manipulation) cover(gizmoX, gizmoY);
      if (special) cover(markerX, markerY);
      // Clipped to the viewport; a gizmo wholly off screen leaves an empty box, and the test below
      // then skips the draw.
      fxaaPass.scissor = {std::max<int32_t>(box.left, 0), std::max<int32_t>(box.top, 0),
                          std::min<int32_t>(box.right, width), std::min<int32_t>(box.bottom, height)};
    }
    if (fxaaPass.scissor.right > fxaaPass.scissor.left && fxaaPass.scissor.bottom > fxaaPass.scissor.top)
      fxaaPass.draw(quadTable);
  }
  // Drawn after the resolve so that the antialiasing doesn't soften the glyphs.
  if (manipulation) drawValueLabels(view, upscaleRatio);
  drewLights = drawLights && lightItems.count > 0;
  drewManipulation = manipulation;
  drewSpecial = special;
}

void RasterGizmosRenderer::drawLightGizmos(const GpuBuffer* lights, const RasterDrawList& items) {
  RasterPass& p = lightPass;
  p.rootConstants[0] = width;
  p.rootConstants[1] = 0;
  p.rootConstants[2] = 0;
  // Scene units per pixel: an orthographic width of 10 over 1280 pixels gives 0.0078125, and
  // perspective views give 0. The width test avoids a division by zero.
  p.rootConstants[3] = floatBits(width > 0 ? state.orthoWidth / float(width) : 0.0f);
  p.renderTargets[0] = &overlay;
  p.renderTargets[1] = &ids;
  p.setConstantBufferData(0, cameraParams);
  // With one draw item per light record, the item count doubles as the element count. Without a
  // usable buffer the slot is emptied rather than left with old data.
  if (lights && lights->allocation.resource() && p.structuredBuffers.count > 0)
    p.structuredBuffers[0] = {ID3D12ResourcePtr(lights->allocation.resource()), items.count,
                              kLightRecordStride};
  else if (p.structuredBuffers.count > 0)
    p.structuredBuffers[0] = {};
  setViewport(p);
  p.draw(items);
  // The pass keeps no reference to the scene's buffer past the frame.
  if (p.structuredBuffers.count > 0) p.structuredBuffers[0] = {};
}

void RasterGizmosRenderer::drawManipulationGizmos() {
  RasterPass& p = manipulationPass;
  p.rootConstants[0] = state.idOfHighlightedPart;
  p.rootConstants[1] = width;
  p.rootConstants[2] = state.partInDrag;
  p.rootConstants[3] = state.currentGizmoTool;
  p.rootConstants[4] = floatBits(width > 0 ? state.orthoWidth / float(width) : 0.0f);
  p.rootConstants[5] = floatBits(state.rotationStartAngle);
  p.rootConstants[6] = floatBits(state.rotationAngle);
  p.rootConstants[7] = state.rotationColorByClockDirection;
  // Colour goes to the texture that is resolved later, ids straight to their final one, because
  // blending ids would yield numbers that name no part.
  p.renderTargets[0] = &preFxaa;
  p.renderTargets[1] = &ids;
  p.setConstantBufferData(0, cameraParams);
  float transformation[16];
  fillTransformation(state.position, state.axes, transformation);
  p.setConstantBufferData(1, transformation);
  setViewport(p);
  // Depth sorts the gizmo's own parts; the buffer holds nothing of the scene, so scene objects
  // don't hide the gizmo.
  context->clearDepth(depthBuffer, 1.0f);
  // Move and pivot share one draw table; the shader still gets the tool number in root constant 3.
  switch (state.currentGizmoTool) {
    case 2:
    case 5:
      p.draw(moveTable);
      break;
    case 3:
      p.draw(rotateTable);
      break;
    case 4:
      p.draw(scaleTable);
      break;
    default:
      break;
  }
}

void RasterGizmosRenderer::drawSpecialGizmos() {
  RasterPass& p = specialPass;
  p.rootConstants[0] = width;
  p.rootConstants[1] = floatBits(width > 0 ? state.orthoWidth / float(width) : 0.0f);
  p.renderTargets[0] = &preFxaa;
  p.setConstantBufferData(0, cameraParams);
  float transformation[16];
  fillTransformation(state.markerPosition, state.markerAxes, transformation);
  p.setConstantBufferData(1, transformation);
  setViewport(p);
  // Both gizmo passes share this buffer, so starting from fresh depth puts the marker over the
  // manipulator whatever their distances.
  context->clearDepth(depthBuffer, 1.0f);
  // Kinds 1 to 3 map to tables 0 to 2; the range test guards the array index.
  if (state.markerKind >= 1 && state.markerKind <= 3) p.draw(kindTables[state.markerKind - 1]);
}

void RasterGizmosRenderer::drawValueLabels(CameraParams& view, float upscaleRatio) {
  const std::array<float, 2> anchor = labels.computeAnchor(ZUtils::Vector(0.0f, 0.0f, 0.0f), view);
  // Runs ahead of the drag test, so it happens on frames without a label too.
  labels.takePlacement(anchor, upscaleRatio);
  if (!labels.state.partInDrag) return;
  labels.buildText(anchor);
  // Only the tables: the last frame's buffers may still be read on the GPU;
  // making the new ones hands the old ones to the wrapper's deferred release.
  labelMesh.vertices.setCount(0);
  labelMesh.indices.setCount(0);
  // Background before glyphs: one draw follows index order, so the text ends up on top of its box.
  labels.buildBackground(labelMesh);
  labels.buildGlyphs(labelMesh);
  drawLabelQuads();
}

// One item spans the whole index table. With no quads the method returns before buffers are made,
// and drewLabel is left as it was.
void RasterGizmosRenderer::drawLabelQuads() {
  labelTable.setCount(0);
  RasterDrawItem item;
  item.indexCount = uint32_t(labelMesh.indices.count);
  labelTable.append(item);
  if (labelMesh.indices.count == 0 || !overlay.resource) return;
  labelMesh.createBuffers(context);
  textPass.textures[0] = &fontTexture;
  textPass.renderTargets[0] = &overlay;
  setViewport(textPass);
  textPass.draw(labelTable);
  drewLabel = true;
}

}  // namespace zvdx
