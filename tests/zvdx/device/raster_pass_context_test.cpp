/*
 * Tests the context that creates textures, buffers and views for raster passes and records clears,
 * copies and state changes. Each Texture record carries the state that the context believes in;
 * recording a command updates it at once, while the device's own state follows only when the list
 * has run. The tests therefore compare the record right after the call, and call run() before they
 * look at device states or pixel memory. Creation has two ways to fail, which callers see
 * differently: a device error throws HrException, and a missing budget returns an empty record.
 */
#include "zvdx/device/raster_pass_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/win32/win32_system.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/device/raster_mesh.h"

namespace zvdx::testing {
namespace {

TEST(RasterPassContextFormat, TextureFormatFollowsChannelsBytesAndPixelType) {
  struct Case {
    int channels, bytes, type;
    DXGI_FORMAT format;
  };
  // One byte per channel gives RGBA8 whatever the count or type. Three channels are widened to
  // four, 8 bytes are treated like 4, and the unlisted type 7 falls back to float as type 2 does,
  // while 0 is signed and 1 unsigned.
  const Case cases[] = {
      {1, 1, 2, DXGI_FORMAT_R8G8B8A8_UNORM},     {2, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM},
      {4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM},     {1, 2, 0, DXGI_FORMAT_R16_SINT},
      {2, 2, 1, DXGI_FORMAT_R16G16_UINT},        {3, 2, 2, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {4, 2, 7, DXGI_FORMAT_R16G16B16A16_FLOAT}, {1, 4, 2, DXGI_FORMAT_R32_FLOAT},
      {2, 4, 0, DXGI_FORMAT_R32G32_SINT},        {3, 4, 1, DXGI_FORMAT_R32G32B32A32_UINT},
      {4, 8, 2, DXGI_FORMAT_R32G32B32A32_FLOAT}, {1, 4, 1, DXGI_FORMAT_R32_UINT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RasterPassContext::textureFormat(c.channels, c.bytes, c.type), c.format)
        << c.channels << " channels of " << c.bytes << " bytes, type " << c.type;
}

TEST(HrExceptionTest, CarriesTheResultInItsMessageAndCopies) {
  const HrException e(E_OUTOFMEMORY);
  // Exceptions may be copied while thrown, so a copy has to carry both the text and the result.
  const HrException copy = e;
  EXPECT_STREQ(copy.what(), "HRESULT of 0x8007000E");
  EXPECT_EQ(copy.result(), E_OUTOFMEMORY);
}

using RasterPassContextTest = RasterTest;

TEST_F(RasterPassContextTest, ConstructionReadsIncrementsAndTheExecutableFolder) {
  EXPECT_EQ(context->rtvIncrement,
            d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV));
  EXPECT_EQ(context->dsvIncrement,
            d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV));
  EXPECT_EQ(context->shaderHeap->GetDesc().NumDescriptors, 512u);
  EXPECT_EQ(context->shaderHeap->GetDesc().Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  EXPECT_EQ(context->rtvHeap->GetDesc().NumDescriptors, 100u);
  // These sizes bound the slot numbers: render target views can use 0 to 99 and depth views 0 to
  // 15.
  EXPECT_EQ(context->dsvHeap->GetDesc().NumDescriptors, 16u);

  char path[512];
  const auto n = win32::GetModuleFileName(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  std::string exe(path, n);
  // Cuts the path after its last '/', so the separator stays; a file name can be appended to the
  // folder directly.
  exe.resize(exe.rfind('/') + 1);
  const std::u16string& folder = context->executableFolder;
  ASSERT_EQ(folder.size(), exe.size());
  EXPECT_EQ(folder.back(), u'/');
  // The path is widened character by character, so the lengths match and each unit equals its
  // source char.
  for (size_t i = 0; i < exe.size(); ++i) EXPECT_EQ(folder[i], char16_t(exe[i]));
}

TEST_F(RasterPassContextTest, AFailingHeapThrowsHrExceptionAndLeavesNothing) {
  for (int skip = 0; skip < 3; ++skip) {
    // Lets `skip` heap creations through and fails the next one, so the three rounds hit each of
    // the constructor's three heaps in turn.
    d3d12::injectFailure(d3d12::Call::CreateDescriptorHeap, E_OUTOFMEMORY, 1, skip);
    try {
      // Reached only if the constructor returned, which means that the injected failure was
      // swallowed.
      RasterPassContext failing(device.get());
      ADD_FAILURE() << "heap " << skip << " failed without an exception";
    } catch (const HrException& e) {
      EXPECT_EQ(e.result(), E_OUTOFMEMORY);
      EXPECT_STREQ(e.what(), "HRESULT of 0x8007000E");
    }
  }
}

TEST_F(RasterPassContextTest, TexturesBuffersAndDepthTexturesGetTheirRecords) {
  Texture target = context->createTexture2D(33, 17, 4, 2, 0.5f, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                            D3D12_RESOURCE_STATE_RENDER_TARGET, "grid");
  ASSERT_TRUE(target.resource);
  EXPECT_EQ(target.dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(target.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(target.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(deviceState(target), D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(target.width, 33);
  EXPECT_EQ(target.height, 17);
  EXPECT_EQ(target.channels, 4);
  // -1 means that no view exists yet; creating a texture doesn't take a descriptor slot.
  EXPECT_EQ(target.viewSlot, -1);
  const D3D12_RESOURCE_DESC desc = target.resource->GetDesc();
  EXPECT_EQ(desc.MipLevels, 1);
  EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  EXPECT_EQ(d3d12::objectName(target.resource.get()), u"grid");

  // A texture that cannot be a render target is created without a clear value.
  Texture plain = context->createTexture2D(8, 8, 1, 4, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_COPY_DEST, "plain");
  ASSERT_TRUE(plain.resource);
  EXPECT_EQ(plain.format, DXGI_FORMAT_R32_UINT);

  Texture buffer = context->createBuffer(10, 3, 12, false, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "ids");
  ASSERT_TRUE(buffer.resource);
  EXPECT_EQ(buffer.dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
  EXPECT_EQ(buffer.format, DXGI_FORMAT_UNKNOWN);
  // The record holds the state asked for, which for a buffer differs from what the device reports
  // after creation.
  EXPECT_EQ(buffer.state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  EXPECT_EQ(deviceState(buffer), D3D12_RESOURCE_STATE_COMMON);  // promoted on first use
  EXPECT_EQ(buffer.width, 10);
  EXPECT_EQ(buffer.height, 3);
  EXPECT_EQ(buffer.channels, 12);
  // Width times height times bytes per element: 10 * 3 * 12 = 360. The element size is kept in the
  // record's channels field.
  EXPECT_EQ(buffer.resource->GetDesc().Width, 360u);
  EXPECT_EQ(buffer.resource->GetDesc().Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);

  Texture depth = context->createDepthTexture(33, 17, "depth");
  ASSERT_TRUE(depth.resource);
  EXPECT_EQ(depth.format, DXGI_FORMAT_D16_UNORM);
  EXPECT_EQ(depth.state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  EXPECT_EQ(depth.channels, 1);
  EXPECT_EQ(depth.resource->GetDesc().Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  EXPECT_EQ(validationMessages(), 0u);
}

// The three ways to create a resource have different signatures; lambdas without captures convert
// to one function pointer type, so the same loop can test them.
TEST_F(RasterPassContextTest, AFailingCreationThrowsHrException) {
  using Create = Texture (*)(RasterPassContext&);
  const Create creations[] = {
      [](RasterPassContext& c) {
        return c.createTexture2D(4, 4, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                                 "t");
      },
      [](RasterPassContext& c) {
        return c.createBuffer(4, 4, 4, false, 0, D3D12_RESOURCE_STATE_COMMON, "b");
      },
      [](RasterPassContext& c) { return c.createDepthTexture(4, 4, "d"); },
  };
  for (Create create : creations) {
    // Set again in each round, because one injected failure serves one creation.
    d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
    EXPECT_THROW(create(*context), HrException);
  }
}

class RasterPassBudgetTest : public RasterTest {
 protected:
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    // Small enough that each of the 1024 x 1024 resources below is too large for it.
    c.localBudget = 1 << 20;  // 1 MiB
    return c;
  }
};

TEST_F(RasterPassBudgetTest, BeyondTheBudgetCreationIsSkippedWithoutAnError) {
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
  ASSERT_GT(info.Budget, info.CurrentUsage);
  const int room = int(info.Budget - info.CurrentUsage);
  // The four arguments multiply to a byte count, so `room` with three ones asks for exactly that
  // many bytes. The limit is inclusive, and one byte more is refused.
  EXPECT_TRUE(context->hasMemoryBudget(room, 1, 1, 1));  // exactly what is left
  EXPECT_FALSE(context->hasMemoryBudget(room + 1, 1, 1, 1));
  ASSERT_TRUE(device->defaultMemory.budgetCheck);
  // At 1024 x 1024 the texture needs 16 MiB, the buffer 4 MiB and the 16-bit depth texture 2 MiB,
  // against a budget of 1 MiB.
  const Texture skipped[] = {
      context->createTexture2D(1024, 1024, 4, 4, 0, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                               D3D12_RESOURCE_STATE_RENDER_TARGET, "big"),
      context->createBuffer(1024, 1024, 4, false, 0, D3D12_RESOURCE_STATE_COMMON, "big"),
      context->createDepthTexture(1024, 1024, "big"),
  };
  // A skipped creation neither throws nor fills in the size. The null resource is what callers
  // have to check before they use the record.
  for (const Texture& t : skipped) {
    EXPECT_FALSE(t.resource);
    EXPECT_EQ(t.viewSlot, -1);
    EXPECT_EQ(t.width, 0);
  }
  // Without the check the same texture is made.
  device->defaultMemory.budgetCheck = false;
  EXPECT_TRUE(context->createDepthTexture(1024, 1024, "big").resource);
}

TEST_F(RasterPassContextTest, TransitionsRecordOnlyChangesAndSkipNullResources) {
  Texture a = context->createTexture2D(4, 4, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_COPY_DEST, "a");
  Texture b = context->createTexture2D(4, 4, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, "b");
  Texture empty;  // creation skipped
  // Given a state other than the target below, so that only the null resource can be the reason
  // for skipping it.
  empty.state = D3D12_RESOURCE_STATE_COPY_DEST;

  // Counts commands instead of reading states, since a needless barrier would leave the states
  // looking right.
  size_t before = recorded();
  context->transition(b, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  context->transition(empty, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(recorded(), before);
  // A skipped texture keeps its old state; the record doesn't claim a transition that never took
  // place.
  EXPECT_EQ(empty.state, D3D12_RESOURCE_STATE_COPY_DEST);

  // Mixes the four cases: one that needs a change, a null pointer, one already in the target state
  // and one without a resource.
  ZUtils::Table<Texture*, 100> all;
  all.append(&a);
  all.append(nullptr);
  all.append(&b);
  all.append(&empty);
  context->transitionAll(all, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(recorded(), before + 1);  // only a changes
  EXPECT_EQ(a.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(empty.state, D3D12_RESOURCE_STATE_COPY_DEST);

  before = recorded();
  // The first call updated the record of `a`, so repeating it finds nothing to do.
  context->transitionAll(all, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(recorded(), before);

  context->transition(a, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(recorded(), before + 1);
  // Up to here only the records have changed. The device applies the barriers when the list runs,
  // after which both views of the state must agree.
  run();
  EXPECT_EQ(deviceState(a), D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(deviceState(b), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(RasterPassContextTest, ClearsAndCopiesReachTheTexturesAndKeepStatesInStep) {
  Texture source = context->createTexture2D(5, 3, 4, 4, 0, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                            D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, "source");
  Texture destination = context->createTexture2D(5, 3, 4, 4, 0, 0, 2, D3D12_RESOURCE_FLAG_NONE,
                                                 D3D12_RESOURCE_STATE_COMMON, "destination");
  Texture depth = context->createDepthTexture(5, 3, "depth");
  // The heap has 100 slots, so 99 is the last valid one. The refusal logs an error and leaves the
  // slot at -1.
  context->createRenderTargetView(source, 100);  // past the heap: refused
  EXPECT_EQ(source.viewSlot, -1);
  EXPECT_EQ(log->at(kLogError).size(), 1u);
  context->createRenderTargetView(source, 99);
  EXPECT_EQ(source.viewSlot, 99);
  d3dDevice->CreateDepthStencilView(depth.resource.get(), nullptr, context->dsvHandle(2));
  // The depth view is made on the device directly, so the record has to be told its slot by hand.
  depth.viewSlot = 2;

  // Values below 0 and above 1 survive only in a float format, so clamping or a wrong format would
  // show up in the comparison.
  const float colour[4] = {0.25f, -2.0f, 3.5f, 1.0f};
  // The texture starts as a shader resource; the clear itself has to move it to the render target
  // state first.
  context->clearRenderTarget(source, colour);
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  context->clearDepth(depth, 0.5f);
  EXPECT_EQ(depth.state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  // Moves both textures: the source out of the render target state left by the clear, the
  // destination out of COMMON.
  context->copyTexture(source, destination);
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(destination.state, D3D12_RESOURCE_STATE_COPY_DEST);
  run();

  EXPECT_EQ(deviceState(source), D3D12_RESOURCE_STATE_COPY_SOURCE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Four floats per pixel, so pixel x starts 4 * x floats into the row. The row itself is
      // found through the layout's pitch, which may be wider than 5 pixels.
      const float* p = row<float>(destination, y) + 4 * x;
      EXPECT_EQ(std::memcmp(p, colour, sizeof colour), 0) << x << "," << y;
      // 0.5 * 65535 = 32767.5, which rounds up to 32768.
      EXPECT_EQ(row<uint16_t>(depth, y)[x], 32768) << x << "," << y;  // 0.5 in UNORM16
    }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(RasterPassContextTest, SetRenderTargetsMovesTargetsButNotTheDepthTexture) {
  Texture a = context->createTexture2D(4, 4, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, "a");
  Texture b = context->createTexture2D(4, 4, 4, 1, 0, 0, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET, "b");
  Texture depth = context->createDepthTexture(4, 4, "depth");
  context->createRenderTargetView(a, 0);
  context->createRenderTargetView(b, 1);
  d3dDevice->CreateDepthStencilView(depth.resource.get(), nullptr, context->dsvHandle(0));
  depth.viewSlot = 0;
  depth.state = D3D12_RESOURCE_STATE_DEPTH_READ;  // what the owner believes; left alone
  ZUtils::Table<Texture*, 100> targets;
  targets.append(&a);
  targets.append(&b);
  const size_t before = recorded();
  context->setRenderTargets(targets, &depth);
  // One barrier, for `a`: `b` is already a render target, and the depth texture is bound without a
  // transition even though its record says DEPTH_READ.
  EXPECT_EQ(recorded(), before + 1);
  EXPECT_EQ(a.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(depth.state, D3D12_RESOURCE_STATE_DEPTH_READ);
  run();
  // The device still holds the depth texture in DEPTH_WRITE, its state from creation, so binding
  // it is valid despite the record.
  EXPECT_EQ(validationMessages(), 0u);

  targets.append(nullptr);  // an unset target
  // Unlike transitionAll, which skips null entries, binding needs every target in the table to be
  // set.
  EXPECT_THROW(context->setRenderTargets(targets, nullptr), ComError);
}

TEST_F(RasterPassContextTest, MeshBuffersHoldTheDataAndTheirViewsDescribeThem) {
  RasterMesh mesh;
  // Each vertex is three floats of position and two more floats, 20 bytes, so five vertices take
  // 100 bytes. The seven 32-bit indices below take 28.
  for (int i = 0; i < 5; ++i) mesh.vertices.append({{float(i), -float(i), 0.5f}, {0.25f * i, 1.0f}});
  for (uint32_t i : {0u, 1u, 2u, 2u, 3u, 4u, 4u}) mesh.indices.append(i);
  // The copies into the buffers are recorded on the command list, so the contents may be compared
  // only after run().
  mesh.createBuffers(context.get());
  run();

  ASSERT_EQ(mesh.vertexBuffer.count, 5);
  ASSERT_EQ(mesh.indexBuffer.count, 7);
  ID3D12Resource* vb = mesh.vertexBuffer.allocation.resource();
  ID3D12Resource* ib = mesh.indexBuffer.allocation.resource();
  // The views hold raw GPU addresses and keep nothing alive; they are valid only as long as the
  // mesh keeps its buffers.
  EXPECT_EQ(mesh.vertexBufferView.BufferLocation, vb->GetGPUVirtualAddress());
  EXPECT_EQ(mesh.vertexBufferView.SizeInBytes, 100u);
  EXPECT_EQ(mesh.vertexBufferView.StrideInBytes, 20u);
  EXPECT_EQ(mesh.indexBufferView.BufferLocation, ib->GetGPUVirtualAddress());
  EXPECT_EQ(mesh.indexBufferView.SizeInBytes, 28u);
  EXPECT_EQ(mesh.indexBufferView.Format, DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(std::memcmp(d3d12::Resource::from(vb)->host(), mesh.vertices.items, 100), 0);
  EXPECT_EQ(std::memcmp(d3d12::Resource::from(ib)->host(), mesh.indices.items, 28), 0);

  // Drops the GPU buffers and the CPU arrays together. It comes after run(), when the device has
  // finished with the copies.
  mesh.release();
  EXPECT_FALSE(mesh.vertexBuffer.allocation);
  EXPECT_FALSE(mesh.indexBuffer.allocation);
  EXPECT_EQ(mesh.vertices.count, 0);
  EXPECT_EQ(mesh.indices.items, nullptr);
  wrapper->nextAllocator();  // lets the upload buffers go
}

}  // namespace
}  // namespace zvdx::testing
