/*
 * Drives RasterPass end to end: quads are drawn, or a texture is resampled by a compute dispatch,
 * and the results are compared on the CPU. A drawing test fills the fixture's mesh, creates its
 * buffers, builds a pass from a description, binds targets, sets viewport and scissor, and records
 * a draw list. Recording already moves the descriptor cursor and the tracked resource states, so
 * those are checked around draw() or dispatch(), while texels are read after run() has executed
 * the commands. Further tests look at the generated root signature, at a full descriptor heap and
 * at failures during construction.
 */
#include "zvdx/device/raster_pass.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass_context.h"

namespace zvdx::testing {
namespace {

using d3d12::DescriptorKind;

// A quad in clip space, clockwise on screen (the front faces); texture
// coordinates run with the screen.
void addQuad(RasterMesh& mesh, float x0, float y0, float x1, float y1, float z) {
  // Taken before the vertices are appended, so the indices below are absolute within the shared
  // vertex list. A second quad gets base 4 and the indices 4, 5, 6, 4, 6, 7.
  const uint32_t base = uint32_t(mesh.vertices.count);
  auto vertex = [&](float x, float y) {
    // Maps clip space to texture space and flips y: the bottom left corner (-1, -1) becomes (0, 1)
    // and the top right corner (1, 1) becomes (1, 0).
    mesh.vertices.append({{x, y, z}, {(x + 1) * 0.5f, (1 - y) * 0.5f}});
  };
  vertex(x0, y0);
  vertex(x0, y1);
  vertex(x1, y1);
  vertex(x1, y0);
  // Two triangles sharing the diagonal from vertex 0 to vertex 2. Each quad takes six indices, so
  // quad n starts at index 6 * n; the firstIndex values in the tests rely on that.
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.append(base + i);
}

// Bit 0 of the tag decides whether the draw replaces root constants 1 and 2 with the item's list
// index and its tag. Tag 5 does so, tags 0 and 4 leave the constants alone.
RasterDrawItem item(uint32_t indexCount, uint32_t firstIndex, uint32_t tag) {
  return {indexCount, firstIndex, 0, tag, 0};
}

// Holds the mesh as a member because passes are given the addresses of its buffer views; it has to
// stay in place while a pass uses them.
class RasterPassTest : public RasterTest {
 protected:
  void released() override {
    // The mesh buffers were created through the fixture's context, so they are let go before the
    // base class does its own releasing.
    mesh.release();
    RasterTest::released();
  }

  // Must be called before a draw. D3D12 applies the scissor rectangle to all rasterisation, so one
  // left empty would discard each pixel whatever the viewport says.
  void frame(RasterPass& pass, int width, int height) {
    pass.viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    pass.scissor = {0, 0, width, height};
  }

  RasterPass graphicsPass(const void* pixel, size_t pixelSize, const RasterPassDesc& desc) {
    return context->createGraphicsPass(pixel, pixelSize, &kernels::kRasterPassVertexBlob,
                                       sizeof kernels::kRasterPassVertexBlob, &mesh.vertexBufferView,
                                       &mesh.indexBufferView, desc);
  }

  // Pass drawing (root constant 0, 1, 2) into an R32G32B32A32_UINT target.
  RasterPass idPass(bool depth) {
    RasterPassDesc desc;
    desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_UINT);
    desc.textureCount = 1;  // a table needs a range; the id kernel reads none
    desc.rootConstantCount = 3;
    // With depth on, the caller must also set pass.depthTarget before drawing, as the depth test
    // below does.
    desc.depthEnabled = depth;
    return graphicsPass(&kernels::kRasterIdPixelBlob, sizeof kernels::kRasterIdPixelBlob, desc);
  }

  RasterMesh mesh;
};

TEST_F(RasterPassTest, FullScreenQuadFillsTheTargetExactly) {
  addQuad(mesh, -1, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  constexpr int kWidth = 67, kHeight = 45;
  Texture target = renderTarget(kWidth, kHeight, 4, 4, 2, 3);
  // No component of the drawn colour equals 9, so a pixel the quad misses cannot pass for a drawn
  // one.
  const float background[4] = {9, 9, 9, 9};
  context->clearRenderTarget(target, background);

  RasterPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_FLOAT);
  desc.constantBufferSizes.append(16);
  RasterPass pass = graphicsPass(&kernels::kRasterFillPixelBlob, sizeof kernels::kRasterFillPixelBlob, desc);
  // No root constants were requested, which leaves the descriptor table as the single root
  // parameter.
  EXPECT_EQ(d3d12::RootSignature::from(pass.rootSignature.get())->layout().desc().NumParameters, 1u);
  pass.renderTargets[0] = &target;
  frame(pass, kWidth, kHeight);
  // Values outside 0..1 show that neither the constant buffer nor the float target clamps. All
  // four are exact in binary floating point, so the bytes can be compared directly.
  const float colour[4] = {0.125f, -3.0f, 1e6f, 0.75f};
  pass.setConstantBufferData(0, colour);
  RasterDrawList items;
  items.append(item(6, 0, 0));
  pass.draw(items);
  // The table consists of one constant buffer view, so the draw consumes one heap slot.
  EXPECT_EQ(context->descriptorCursor, 1u);
  run();

  // Mismatches are counted and reported once; an expectation per pixel could print 67 * 45 = 3015
  // failures.
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) wrong += std::memcmp(row<float>(target, y) + 4 * x, colour, 16) != 0;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(validationMessages(), 0u);
}

// Source and target have the same size, so pixel centres fall on texel centres and point sampling
// has to return the source bytes unchanged.
TEST_F(RasterPassTest, TexturedQuadCopiesItsTextureThroughSlotZeroAndSamplerZero) {
  addQuad(mesh, -1, -1, 1, 1, 0.0f);
  mesh.createBuffers(context.get());
  constexpr int kWidth = 19, kHeight = 13;
  Texture source = context->createTexture2D(kWidth, kHeight, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COPY_DEST, "source");
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The source is filled straight through its mapped rows, with no upload copy. row() hands
      // out const memory, hence the cast.
      auto* p = const_cast<uint8_t*>(row<uint8_t>(source, y)) + 4 * x;
      // The largest products are 18 * 13 = 234 and 12 * 19 = 228, so nothing wraps in a byte. Red
      // then identifies the column and green the row, which exposes a shifted or flipped image.
      p[0] = uint8_t(x * 13), p[1] = uint8_t(y * 19), p[2] = uint8_t(x ^ y), p[3] = 255;
    }
  Texture target = renderTarget(kWidth, kHeight, 4, 1, 2, 0);

  RasterPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
  desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.textureCount = 1;
  desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
  RasterPass pass =
      graphicsPass(&kernels::kRasterTexturedPixelBlob, sizeof kernels::kRasterTexturedPixelBlob, desc);
  pass.textures[0] = &source;
  pass.renderTargets[0] = &target;
  frame(pass, kWidth, kHeight);
  // Starting away from slot 0 proves that the pass writes its view at the cursor and not at the
  // start of the heap.
  context->descriptorCursor = 4;
  RasterDrawList items;
  items.append(item(6, 0, 0));
  pass.draw(items);
  // The texture was created in COPY_DEST, so draw() itself has recorded the transition. The check
  // comes before run() because the tracked state changes at recording time.
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(context->descriptorCursor, 5u);
  EXPECT_EQ(shaderDescriptor(4).kind, DescriptorKind::ShaderResource);
  EXPECT_EQ(shaderDescriptor(4).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  run();

  // Compares row by row, 4 * 19 = 76 bytes each, so padding between rows never enters the
  // comparison.
  for (int y = 0; y < kHeight; ++y)
    EXPECT_EQ(std::memcmp(row<uint8_t>(target, y), row<uint8_t>(source, y), 4 * kWidth), 0) << "row " << y;
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(RasterPassTest, DepthTestKeepsTheNearerTriangleInEitherOrder) {
  addQuad(mesh, -1, -1, 1, 1, 0.25f);  // near: indices 0..5
  addQuad(mesh, -1, -1, 1, 1, 0.75f);  // far: indices 6..11
  mesh.createBuffers(context.get());
  constexpr int kSize = 16;
  Texture target = renderTarget(kSize, kSize, 4, 4, 1, 0);
  Texture depth = depthTarget(kSize, kSize, 0);
  RasterPass pass = idPass(true);
  pass.renderTargets[0] = &target;
  pass.depthTarget = &depth;
  frame(pass, kSize, kSize);

  // One drawing order of the same two quads. The winner is recognised by its position in the draw
  // list, which the id kernel writes out as root constant 1.
  struct Case {
    const char* name;
    uint32_t firstIndex[2];
    uint32_t nearIndex;  // of the near quad in the draw list
  };
  // In the second case the far quad is drawn at position 0 and the near one at position 1, so each
  // pixel must read 11, 1, 3.
  const Case cases[] = {{"near first", {0, 6}, 0}, {"far first", {6, 0}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float zero[4] = {};
    context->clearRenderTarget(target, zero);
    // Depth 1 is the far end, so whichever quad comes first can pass. Without a clear in each
    // case, the 0.25 left by the first would reject the far quad of the second before the order
    // mattered.
    context->clearDepth(depth, 1.0f);
    // Constants 1 and 2 need no value here, since both items are tagged and the draw fills them
    // in.
    pass.rootConstants[0] = 11;
    RasterDrawList items;
    // Tags 1 and 3 both have bit 0 set yet differ, so a pixel reveals the tag of the item that won
    // as well as its index.
    items.append(item(6, c.firstIndex[0], 1));
    items.append(item(6, c.firstIndex[1], 3));
    // Both cases record from the same heap slot, independent of what the previous draw consumed.
    context->descriptorCursor = 0;
    pass.draw(items);
    run();
    const uint32_t nearTag = c.nearIndex == 0 ? 1 : 3;
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint32_t* p = row<uint32_t>(target, y) + 4 * x;
        wrong += p[0] != 11 || p[1] != c.nearIndex || p[2] != nearTag;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(validationMessages(), 0u);
}

// Three quads side by side split the 30 pixel width evenly: clip x of -1/3 maps to pixel 10 and
// 1/3 to pixel 20. Each item therefore owns ten columns that can be checked separately.
TEST_F(RasterPassTest, TaggedItemsOverwriteRootConstantsOneAndTwo) {
  addQuad(mesh, -1, -1, -1.0f / 3, 1, 0.5f);
  addQuad(mesh, -1.0f / 3, -1, 1.0f / 3, 1, 0.5f);
  addQuad(mesh, 1.0f / 3, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  Texture target = renderTarget(30, 4, 4, 4, 1, 0);
  const float zero[4] = {};
  context->clearRenderTarget(target, zero);
  RasterPass pass = idPass(false);
  pass.renderTargets[0] = &target;
  frame(pass, 30, 4);
  pass.rootConstants[0] = 7;
  pass.rootConstants[1] = 8;
  pass.rootConstants[2] = 9;

  RasterDrawList items;
  items.append(item(6, 0, 0));   // untagged: the owner's values
  items.append(item(6, 6, 5));   // tagged: its index and tag
  items.append(item(6, 12, 4));  // bit 0 clear: what the constants hold by then
  pass.draw(items);
  // The draw writes into the pass's own constants, and the last tagged item's values remain there.
  // An owner that wants its own values in a later draw has to set them again.
  EXPECT_EQ(pass.rootConstants[1], 1);
  EXPECT_EQ(pass.rootConstants[2], 5);
  run();

  // The first item keeps 8 and 9 although the pass holds 1 and 5 once recording ends: each draw
  // uses the constants as they stood when it was recorded. The third item, with tag 4, inherits
  // what the second left.
  const uint32_t expected[3][3] = {{7, 8, 9}, {7, 1, 5}, {7, 1, 5}};
  for (int third = 0; third < 3; ++third) {
    int wrong = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 10 * third; x < 10 * third + 10; ++x) {
        const uint32_t* p = row<uint32_t>(target, y) + 4 * x;
        const uint32_t* e = expected[third];
        wrong += p[0] != e[0] || p[1] != e[1] || p[2] != e[2];
      }
    EXPECT_EQ(wrong, 0) << "item " << third;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(RasterPassTest, AnEmptyDrawListDrawsNothing) {
  addQuad(mesh, -1, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  Texture target = renderTarget(8, 8, 4, 4, 1, 0);
  const float zero[4] = {};
  context->clearRenderTarget(target, zero);
  RasterPass pass = idPass(false);
  pass.renderTargets[0] = &target;
  frame(pass, 8, 8);
  // A non-zero constant makes a stray draw visible, because the id kernel would write 1 over the
  // cleared zeros.
  pass.rootConstants[0] = 1;
  pass.draw(RasterDrawList());
  run();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8 * 4; ++x) ASSERT_EQ(row<uint32_t>(target, y)[x], 0u);
  EXPECT_EQ(validationMessages(), 0u);
}

// Assignment shares the pipeline state object but gives the copy its own root constant array.
// Sharing the array would leave the surviving pass pointing into storage of the one destroyed at
// the end of the inner scope.
TEST_F(RasterPassTest, APassAssignedIntoItsOwnerOutlivesTheBuiltOne) {
  addQuad(mesh, -1, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  Texture target = renderTarget(6, 6, 4, 4, 1, 0);
  RasterPass owned;
  {
    RasterPass built = idPass(false);
    owned = built;
    EXPECT_EQ(owned.pipelineState.get(), built.pipelineState.get());
    EXPECT_EQ(owned.rootConstants.count, 3);
    EXPECT_NE(owned.rootConstants.items, built.rootConstants.items);
  }
  owned.renderTargets[0] = &target;
  frame(owned, 6, 6);
  owned.rootConstants[0] = 5;
  RasterDrawList items;
  items.append(item(6, 0, 0));
  owned.draw(items);
  run();
  // Samples the last pixel, (5, 5); with four components per texel its first one sits at index 4 *
  // 5 of row 5.
  EXPECT_EQ(row<uint32_t>(target, 5)[4 * 5], 5u);
  EXPECT_EQ(validationMessages(), 0u);
}

// The pass needs 3 textures + 2 constant buffers + 2 structured buffers + 2 targets = 9
// consecutive slots, in that order. Starting at slot 5 it fills 5 to 13 and leaves the cursor at
// 14.
TEST_F(RasterPassTest, ComputePassLaysOutItsDescriptorsInRangeOrderAndScales) {
  Texture source = context->createTexture2D(2, 1, 1, 4, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COPY_DEST, "source");
  const float texels[2] = {0.0f, 1.0f};
  std::memcpy(const_cast<float*>(row<float>(source, 0)), texels, sizeof texels);
  // A buffer wrapped in a Texture: 3 by 2 elements of 8 bytes, which the view in slot 7 must
  // describe as six structures with a stride of 8.
  Texture records =
      context->createBuffer(3, 2, 8, false, 0, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, "r");
  Texture scaled[2];
  for (Texture& t : scaled)
    t = context->createTexture2D(4, 1, 1, 4, 0, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                 D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "scaled");

  RasterPassDesc desc;
  desc.textureCount = 3;
  desc.constantBufferSizes.append(16);
  desc.constantBufferSizes.append(300);
  desc.structuredBufferCount = 2;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32_FLOAT);
  desc.renderTargetFormats.append(DXGI_FORMAT_R32_FLOAT);
  desc.hasUavs = true;
  RasterPass pass = context->createComputePass(desc);
  ASSERT_TRUE(pass.isCompute);
  ASSERT_EQ(pass.constantBuffers.count, 2);
  // The requested size is kept as given while the resource is rounded up, since D3D12 constant
  // buffer views must be a multiple of 256 bytes: 300 becomes 512 and 16 becomes 256.
  EXPECT_EQ(pass.constantBuffers[1].size, 300);
  EXPECT_EQ(pass.constantBuffers[1].buffer->GetDesc().Width, 512u);

  const d3d12::RootSignatureLayout& layout = d3d12::RootSignature::from(pass.rootSignature.get())->layout();
  ASSERT_EQ(layout.desc().NumParameters, 1u);
  EXPECT_EQ(layout.desc().Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  const D3D12_ROOT_DESCRIPTOR_TABLE1& table = layout.desc().pParameters[0].DescriptorTable;
  ASSERT_EQ(table.NumDescriptorRanges, 4u);
  const D3D12_DESCRIPTOR_RANGE_TYPE types[4] = {
      D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV,
      D3D12_DESCRIPTOR_RANGE_TYPE_UAV};
  // Both SRV ranges start at register 0, so the structured buffers need space 1 to stay clear of
  // the textures in space 0. The constant buffers share space 1 without conflict because they use
  // a different register type.
  const UINT counts[4] = {3, 2, 2, 2}, spaces[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table.pDescriptorRanges[i].RangeType, types[i]) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].NumDescriptors, counts[i]) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].RegisterSpace, spaces[i]) << i;
    EXPECT_EQ(table.pDescriptorRanges[i].BaseShaderRegister, 0u) << i;
  }

  ID3D12ResourcePtr structured[2];
  for (ID3D12ResourcePtr& s : structured)
    s = committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT, bufferDesc(4096), D3D12_RESOURCE_STATE_COMMON);
  pass.textures[0] = &source;  // entry 1 stays empty: its slot gets a null view
  pass.textures[2] = &records;
  // Element count and stride follow the resource; the view covers those elements and not the whole
  // 4096 byte buffer.
  pass.structuredBuffers[0] = {structured[0], 10, 16};
  pass.structuredBuffers[1] = {structured[1], 7, 4};
  pass.renderTargets[0] = &scaled[0];
  pass.renderTargets[1] = &scaled[1];
  context->descriptorCursor = 5;
  pass.dispatch(1, 1);
  EXPECT_EQ(context->descriptorCursor, 14u);
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(scaled[0].state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);

  // What a heap slot should hold after the dispatch. A null resource means that the loop does not
  // compare it; slots 6, 8 and 9 have their own checks further down.
  struct Slot {
    uint32_t slot;
    DescriptorKind kind;
    ID3D12Resource* resource;
  };
  const Slot slots[] = {
      {5, DescriptorKind::ShaderResource, source.resource.get()},
      {6, DescriptorKind::ShaderResource, nullptr},
      {7, DescriptorKind::ShaderResource, records.resource.get()},
      {8, DescriptorKind::ConstantBuffer, nullptr},
      {9, DescriptorKind::ConstantBuffer, nullptr},
      {10, DescriptorKind::ShaderResource, structured[0].get()},
      {11, DescriptorKind::ShaderResource, structured[1].get()},
      {12, DescriptorKind::UnorderedAccess, scaled[0].resource.get()},
      {13, DescriptorKind::UnorderedAccess, scaled[1].resource.get()},
  };
  for (const Slot& s : slots) {
    const d3d12::Descriptor& d = shaderDescriptor(s.slot);
    EXPECT_EQ(d.kind, s.kind) << "slot " << s.slot;
    if (s.resource) EXPECT_EQ(d.resource, s.resource) << "slot " << s.slot;
  }
  EXPECT_EQ(shaderDescriptor(6).resource, nullptr);  // no view left over from an earlier pass
  EXPECT_EQ(shaderDescriptor(7).srv.Buffer.NumElements, 6u);
  EXPECT_EQ(shaderDescriptor(7).srv.Buffer.StructureByteStride, 8u);
  // Constant buffer views carry an address instead of a resource pointer, so slot 8 is matched by
  // its GPU address.
  EXPECT_EQ(shaderDescriptor(8).cbv.BufferLocation, pass.constantBuffers[0].buffer->GetGPUVirtualAddress());
  EXPECT_EQ(shaderDescriptor(8).cbv.SizeInBytes, 256u);
  EXPECT_EQ(shaderDescriptor(9).cbv.SizeInBytes, 512u);
  EXPECT_EQ(shaderDescriptor(11).srv.Buffer.NumElements, 7u);
  EXPECT_EQ(shaderDescriptor(11).srv.Buffer.StructureByteStride, 4u);

  run();
  // Bilinear resampling of (0, 1) to four texels, clamped at the edges.
  const float expected[4] = {0.0f, 0.25f, 0.75f, 1.0f};
  // Target centre x maps to source position (x + 0.5) / 2 - 0.5, giving -0.25, 0.25, 0.75 and
  // 1.25. Clamping the outer two yields 0, 0.25, 0.75 and 1, all exact in a float, so a byte
  // comparison works.
  EXPECT_EQ(std::memcmp(row<float>(scaled[0], 0), expected, sizeof expected), 0)
      << row<float>(scaled[0], 0)[1] << " " << row<float>(scaled[0], 0)[2];
  EXPECT_EQ(validationMessages(), 0u);
}

// The heap has 512 usable slots. Three textures and one target need four, so a start at 509 would
// end at 513 and is refused, while 508 ends exactly at 512 and is accepted.
TEST_F(RasterPassTest, RecordingThatWouldRunPastTheHeapIsRefused) {
  RasterPassDesc desc;
  desc.textureCount = 3;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32_FLOAT);
  desc.hasUavs = true;
  RasterPass pass = context->createComputePass(desc);
  context->descriptorCursor = 509;  // four are needed, three are left
  // A refused dispatch does not throw. It logs one error and leaves both the command count and the
  // cursor as they were, so no partial recording remains.
  const size_t before = recorded();
  pass.dispatch(1, 1);
  EXPECT_EQ(context->descriptorCursor, 509u);
  EXPECT_EQ(recorded(), before);
  EXPECT_EQ(log->at(kLogError).size(), 1u);
  context->descriptorCursor = 508;
  pass.dispatch(1, 1);
  EXPECT_EQ(context->descriptorCursor, 512u);
}

TEST_F(RasterPassTest, ConstructionFailuresThrow) {
  addQuad(mesh, -1, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  RasterPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_FLOAT);
  desc.constantBufferSizes.append(16);

  // A shader blob naming no registered kernel.
  static constexpr auto kMissing = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "noSuchPixel");
  // The description itself is valid; the pixel kernel name that cannot be resolved is what makes
  // construction throw.
  EXPECT_THROW(graphicsPass(&kMissing, sizeof kMissing, desc), HrException);

  // The constant buffer cannot be made.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  // The description asks for a constant buffer, so building the pass has to create a committed
  // resource and meets the injected failure. The exception must carry that same HRESULT.
  try {
    context->createComputePass(desc);
    ADD_FAILURE() << "no exception";
  } catch (const HrException& e) {
    EXPECT_EQ(e.result(), E_OUTOFMEMORY);
  }

  // A table without ranges does not serialise: the reason is logged and no
  // blob exists to create the signature from.
  log->lines.clear();
  try {
    context->createRootSignature(RasterPassDesc());
    ADD_FAILURE() << "no exception";
  } catch (const ComError& e) {
    // Surfaces as a ComError with E_POINTER, whereas the two cases above raise HrException.
    EXPECT_EQ(e.error(), E_POINTER);
  }
  // Exactly one error is expected because the log was cleared just before the call.
  ASSERT_EQ(log->at(kLogError).size(), 1u);
  EXPECT_NE(log->at(kLogError)[0].find("without ranges"), std::string::npos) << log->at(kLogError)[0];
}

// Limits the adapter to root signature version 1.0, so the inherited helpers build their passes on
// such a device too.
class RasterPassVersion10Test : public RasterPassTest {
 protected:
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    c.rootSignatureVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;
    return c;
  }
};

TEST_F(RasterPassVersion10Test, WithoutVersion11TheSameDescriptionWorksAs10) {
  RasterPassDesc desc;
  desc.textureCount = 2;
  desc.constantBufferSizes.append(64);
  desc.rootConstantCount = 3;
  desc.samplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP});
  const ID3D12RootSignaturePtr signature = context->createRootSignature(desc);
  const d3d12::RootSignatureLayout& layout = d3d12::RootSignature::from(signature.get())->layout();
  EXPECT_EQ(layout.version(), D3D_ROOT_SIGNATURE_VERSION_1_0);
  // The descriptor table comes first and the root constants second. No structured buffers or
  // targets with UAVs are requested, so the table shrinks to a texture range and a constant buffer
  // range.
  ASSERT_EQ(layout.desc().NumParameters, 2u);
  EXPECT_EQ(layout.desc().pParameters[0].DescriptorTable.NumDescriptorRanges, 2u);
  EXPECT_EQ(layout.desc().pParameters[1].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(layout.desc().pParameters[1].Constants.Num32BitValues, 3u);
  EXPECT_EQ(layout.desc().pParameters[1].Constants.ShaderRegister, 0u);
  EXPECT_EQ(layout.desc().pParameters[1].Constants.RegisterSpace, 0u);
  ASSERT_EQ(layout.desc().NumStaticSamplers, 1u);
  EXPECT_EQ(layout.desc().pStaticSamplers[0].AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  // The description names just a filter and an address mode; the sampler's upper mip limit is
  // filled in as unbounded.
  EXPECT_EQ(layout.desc().pStaticSamplers[0].MaxLOD, D3D12_FLOAT32_MAX);

  // And a pass built on it draws.
  addQuad(mesh, -1, -1, 1, 1, 0.5f);
  mesh.createBuffers(context.get());
  Texture target = renderTarget(9, 5, 4, 4, 1, 0);
  RasterPass pass = idPass(false);
  pass.renderTargets[0] = &target;
  frame(pass, 9, 5);
  pass.rootConstants[0] = 42;
  RasterDrawList items;
  items.append(item(6, 0, 0));
  pass.draw(items);
  run();
  // Looks at the first component of each texel, hence the step of four; it carries root constant
  // 0.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(row<uint32_t>(target, y)[4 * x], 42u);
}

}  // namespace
}  // namespace zvdx::testing
