// The texture fetch through a test kernel on the software device, over
// textures the manager made resident and its texture-info table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/device/root_signature_desc_wrapper.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"

namespace zvdx {
namespace {

using d3d12::engine::Float4;
using kernels::TextureFetchRequest;

// Checks filtering, colour decoding, level choice and residency feedback by running fetch requests
// on a device and comparing the returned colours. A test creates textures from floats or an
// in-memory BMP, calls upload to make them resident, then hands its requests to run. That method
// publishes the info table, fills the descriptor heap, dispatches the kernel and reads back one
// Float4 per request. The fetch also records the finest level wanted per slot in minMip, which the
// tests read directly or hand to mergeMinMip to steer the next upload. Upload has to come before
// run, because run binds only what is resident at that moment.
constexpr uint32_t kFetchSlots = 8;
constexpr uint32_t kFetchGroup = 64;

// Thread i fetches request i of t0 into element i of u1.
void fetchGroup(const d3d12::engine::ComputeGroup& group, const d3d12::engine::KernelContext& context) {
  const d3d12::engine::ResourceView requests = context.bindings.shaderResource(0, 0);
  const d3d12::engine::ResourceView results = context.bindings.unorderedAccess(1, 0);
  kernels::TextureFetcher fetcher(context.bindings);
  for (uint32_t t = 0; t < kFetchGroup; ++t) {
    // Requests are numbered straight through the groups, so thread 3 of group 1 serves request 67.
    // The last group may be partly empty: with 14 requests, group 0 stops at thread 14.
    const uint64_t i = uint64_t(group.groupId.x) * kFetchGroup + t;
    if (i >= requests.numElements) break;
    d3d12::engine::storeStructured(results, i,
                                   fetcher.fetch(d3d12::engine::loadStructured<TextureFetchRequest>(requests, i)));
  }
}
constexpr d3d12::engine::ComputeKernel kFetchKernel{"testTextureFetch", {1, 1, 1}, 0, nullptr, &fetchGroup};
// The blob carries the same name under which kFetchKernel is registered, so the two strings must
// change together.
constexpr auto kFetchBlob = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "testTextureFetch");

// A 24-bit BMP file, rows given top-down as RGB bytes.
std::string bmpFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  // BMP rows are padded to a multiple of four bytes: 2 pixels take 6 bytes and get a pitch of 8,
  // while 256 pixels take 768 and need no padding.
  const uint32_t pitch = (width * 3 + 3) / 4 * 4;
  std::string f(54 + size_t(pitch) * height, '\0');
  // Writes the low bytes of v in little-endian order, as the BMP header requires, whatever the
  // byte order of the host.
  const auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) f[at + size_t(b)] = char((v >> (8 * b)) & 0xFF);
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, uint32_t(f.size()), 4);
  // Pixels start at byte 54, after the 14-byte file header and the 40-byte info header whose size
  // is written next.
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, width, 4);
  // A positive height marks the rows as stored bottom-up, which is why the loop below flips y.
  put(22, height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pitch * height, 4);
  // Row y lands in file row height - 1 - y, and channel c in byte 2 - c, since BMP stores blue
  // first. In a file of height 2, the red of the top-left pixel goes to byte 2 of the second
  // stored row.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        f[54 + size_t(height - 1 - y) * pitch + x * 3 + size_t(2 - c)] = char(rgb[(size_t(y) * width + x) * 3 + c]);
  return f;
}

class TextureFetch : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the code below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    d3d12::engine::KernelRegistry::global().addModule("testTextureFetch",
                                                      [](d3d12::engine::KernelRegistry& r) { r.add(kFetchKernel); });
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    manager = std::make_unique<TextureManager>(devices, nullptr);
    RootSignatureDescWrapper layout;
    // The order of the ranges is the order of the descriptors in the heap: requests, results,
    // texture info, min-mip words, then the texture views. The run method writes them in this same
    // order, so a change here needs the same change there.
    RootSignatureDescWrapper::DescriptorTable* table = layout.addDescriptorTable(0);
    table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
    table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 1);
    table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, kernels::kTextureInfoRegister);
    table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, kernels::kMinMipRegister);
    table->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kFetchSlots, kernels::kTextureViewRegister);
    layout.createRootSignature(signature, d3dDevice, u"Fetch test", D3D12_ROOT_SIGNATURE_FLAG_NONE);
    ASSERT_TRUE(signature) << (layout.lastError ? layout.lastError.record()->message : "");
    const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{
        signature.get(), {&kFetchBlob, sizeof kFetchBlob}, 1, {nullptr, 0}, D3D12_PIPELINE_STATE_FLAG_NONE};
    ASSERT_EQ(d3dDevice->CreateComputePipelineState(&desc, IID_PPV_ARGS(pipeline.put())), S_OK);
    // Four buffer descriptors come first, followed by one view per slot, making 12 in all. The
    // heap must be shader visible because the descriptor table points straight into it.
    const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4 + kFetchSlots,
                                              D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(heap.put())), S_OK);
    // One 32-bit word per texture slot, written by the fetch through an unordered access view.
    minMip = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, 4 * kFetchSlots, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    clearMinMip();
  }
  void released() override {
    // The fixture's own device objects go before the base class runs its part of the teardown.
    pipeline.reset();
    signature.reset();
    heap.reset();
    minMip.reset();
    manager.reset();
    WrappedGpuTest::released();
  }

  void clearMinMip() {
    // A word of 256 means that nobody asked for a level. It is larger than any real mip level, so
    // a minimum taken against it yields the first level requested.
    const std::vector<int32_t> none(kFetchSlots, 256);
    ID3D12ResourcePtr up = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 4 * kFetchSlots);
    fillBuffer(up, none.data(), 4 * kFetchSlots);
    direct->commandList->CopyBufferRegion(minMip, 0, up, 0, 4 * kFetchSlots);
    direct->execute();
    // The upload buffer is a local, so the GPU must finish the copy before this function returns
    // and drops it. As only SetUp calls this, words gathered by one run carry over into later runs
    // of the same test.
    direct->waitForIdle();
  }
  std::vector<int32_t> minMipWords() { return readBackAs<int32_t>(minMip.get(), kFetchSlots); }

  // A used one-channel float texture (or `channels` floats per texel),
  // values row by row.
  TextureHandle floats(uint32_t width, uint32_t height, int channels, const std::vector<float>& values) {
    TextureHandle h = manager->createTexture(int32_t(width), int32_t(height), channels, 32, true, nullptr, false, false);
    // Rows are padded to 256 bytes, the pitch D3D12 demands for texture copies. Four one-channel
    // texels take 16 bytes but get a pitch of 256, so each row starts 64 floats after the last,
    // while the input values are packed tightly.
    const int32_t pitch = int32_t((width * 4 * uint32_t(channels) + 255) / 256 * 256);
    ZUtils::PtrArray<float> pixels(pitch / 4 * int32_t(height));
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&pixels[int32_t(y) * (pitch / 4)], &values[size_t(y) * width * channels],
                  size_t(width) * channels * 4);
    manager->setTexturePixels(h, pixels, pitch);
    return h;
  }
  TextureHandle bmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                    const TextureKeyOptions* keys = nullptr) {
    const std::string file = bmpFile(width, height, rgb);
    TextureHandle h = manager->getTextureFromMemory(file.data(), int64_t(file.size()), "bmp", {}, keys);
    // Waits for the load to end, so that callers can ask for the mip chain and its properties
    // right away.
    manager->waitForTextureLoads(false, nullptr, nullptr);
    return h;
  }

  // Publishes the manager's state, binds it and runs the requests.
  std::vector<Float4> run(const std::vector<TextureFetchRequest>& requests) {
    // Must come before the bindings below, which take the info buffer and its element count from
    // the manager.
    manager->updateTextureInfo();
    ID3D12ResourcePtr in = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, requests.size() * sizeof(TextureFetchRequest));
    fillBuffer(in, requests.data(), requests.size() * sizeof(TextureFetchRequest));
    ID3D12ResourcePtr out = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, requests.size() * sizeof(Float4),
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    const uint32_t inc = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
    createStructuredBufferSRV(d3dDevice, h, inc, in.get(), uint32_t(requests.size()), sizeof(TextureFetchRequest), 0);
    createStructuredBufferUAV(d3dDevice, h, inc, out.get(), uint32_t(requests.size()), sizeof(Float4));
    createStructuredBufferSRV(d3dDevice, h, inc, manager->infoBuffers[0].infoGPU.get(),
                              uint32_t(manager->textureInfoCount), 20, 0);
    createStructuredBufferUAV(d3dDevice, h, inc, minMip.get(), kFetchSlots, 4);
    // Keeps a reference to each bound texture until the GPU is idle, because descriptors do not
    // keep resources alive.
    std::vector<ID3D12ResourcePtr> held;
    for (uint32_t s = 0; s < kFetchSlots; ++s) {
      held.push_back(manager->getResidentTexture(int32_t(s), 0, nullptr));
      if (held.back())
        createTexture2DSRV(d3dDevice, h, inc, held.back().get());
      else
        h.ptr += inc;
    }
    // The root signature and the heap have to be set on the list before the descriptor table that
    // depends on both.
    ID3D12GraphicsCommandList* list = direct->commandList.get();
    list->SetPipelineState(pipeline);
    list->SetComputeRootSignature(signature);
    ID3D12DescriptorHeap* heaps[] = {heap.get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    // Rounds up to whole groups: 14 requests need one group, 65 would need two. The kernel skips
    // the surplus threads.
    list->Dispatch(uint32_t((requests.size() + kFetchGroup - 1) / kFetchGroup), 1, 1);
    direct->execute();
    direct->waitForIdle();
    return readBackAs<Float4>(out.get(), requests.size());
  }

  bool upload(bool dynamicMode) {
    // Filled by the manager as an output; the tests look only at the returned success.
    bool modeChanged;
    return manager->uploadTexturesToGPU(dynamicMode, true, modeChanged);
  }

  std::unique_ptr<TextureManager> manager;
  ID3D12RootSignaturePtr signature;
  ID3D12PipelineStatePtr pipeline;
  ID3D12DescriptorHeapPtr heap;
  ID3D12ResourcePtr minMip;
};

void expectNear(const Float4& got, const Float4& want, float tolerance, const std::string& what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST_F(TextureFetch, TexelCentresAndHalfwayPointsDecodeBeforeFiltering) {
  // Texel centres lie at (x + 0.5) / width, so in this 4 by 2 texture u = 0.125 is column 0 and v
  // = 0.75 is row 1. At u = 0.25 the sample falls between columns 0 and 1 and gives (0.1 + 0.2) /
  // 2 = 0.15; at u = 0 it wraps around and gives (0.4 + 0.1) / 2 = 0.25.
  TextureHandle grey = floats(4, 2, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
  TextureHandle pair = floats(2, 1, 1, {0.0f, 1.0f});
  TextureHandle greyAlpha = floats(2, 1, 2, {0.25f, 0.5f, 0.75f, 1.0f});
  TextureHandle rgba = floats(1, 1, 4, {0.1f, 0.2f, 0.3f, 0.4f});
  ASSERT_TRUE(upload(false));
  // The value that black and white would give if they were averaged first and decoded afterwards,
  // about 0.214. Decoding first gives 0.5, since 0 and 1 are unchanged by the sRGB curve.
  const float mid = d3d12::engine::srgbToLinear(0.5f);
  const struct {
    TextureFetchRequest request;
    Float4 expected;
    const char* what;
  } cases[] = {
      {{grey.index, 0.125f, 0.25f, 0, kernels::kTransferLinear}, {0.1f, 0.1f, 0.1f, 1}, "grey texel (0, 0)"},
      {{grey.index, 0.875f, 0.75f, 0, kernels::kTransferLinear}, {0.8f, 0.8f, 0.8f, 1}, "grey texel (3, 1)"},
      {{grey.index, 0.25f, 0.25f, 0, kernels::kTransferLinear}, {0.15f, 0.15f, 0.15f, 1}, "halfway in x"},
      {{grey.index, 0.125f, 0.5f, 0, kernels::kTransferLinear}, {0.3f, 0.3f, 0.3f, 1}, "halfway in y"},
      {{grey.index, 0.0f, 0.25f, 0, kernels::kTransferLinear}, {0.25f, 0.25f, 0.25f, 1}, "wrap to the last column"},
      {{pair.index, 0.5f, 0.5f, 0, kernels::kTransferSrgb}, {0.5f, 0.5f, 0.5f, 1}, "black and white in sRGB"},
      {{pair.index, 0.25f, 0.5f, 0, kernels::kTransferPower, 2.0f}, {0, 0, 0, 1}, "power of black"},
      {{grey.index, 0.625f, 0.75f, 0, kernels::kTransferSrgb}, {0.7f, 0.7f, 0.7f, 1}, "not 0.5"},
      {{greyAlpha.index, 0.25f, 0.5f, 0, kernels::kTransferLinear}, {0.25f, 0.25f, 0.25f, 0.5f}, "grey and alpha"},
      {{rgba.index, 0.5f, 0.5f, 0, kernels::kTransferLinear}, {0.1f, 0.2f, 0.3f, 0.4f}, "colour and alpha"},
      {{rgba.index, 0.5f, 0.5f, 0, kernels::kTransferPower, 2.0f}, {0.01f, 0.04f, 0.09f, 0.4f}, "power"},
      {{rgba.index, 0.5f, 0.5f, 0, kernels::kTransferAuto}, {0.1f, 0.2f, 0.3f, 0.4f}, "auto without sRGB bit"},
      {{7, 0.5f, 0.5f, 0, kernels::kTransferLinear}, {0, 0, 0, 0}, "free slot"},
      {{-1, 0.5f, 0.5f, 0, kernels::kTransferLinear}, {0, 0, 0, 0}, "no slot"},
  };
  std::vector<TextureFetchRequest> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  const std::vector<Float4> got = run(requests);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Float4 want = cases[i].expected;
    // This row's expected colour in the table is only a placeholder. It is the texel 0.7 in column
    // 2, row 1, and the real expectation is computed here with the engine's own sRGB decoding.
    if (std::string(cases[i].what) == "not 0.5")
      want = {d3d12::engine::srgbToLinear(0.7f), d3d12::engine::srgbToLinear(0.7f), d3d12::engine::srgbToLinear(0.7f), 1};
    expectNear(got[i], want, 1e-5f, cases[i].what);
  }
  EXPECT_GT(0.5f - mid, 0.2f) << "filtering first would have given " << mid;
}

TEST_F(TextureFetch, LevelsFollowTheFootprintAndTheResidentRange) {
  std::vector<uint8_t> rgb(size_t(256) * 256 * 3);
  // Varied bytes make neighbouring texels and levels differ, so that a fetch from the wrong place
  // or level shows up in the comparison.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7919u) >> 3);
  TextureHandle h = bmp(256, 256, rgb);
  TextureData data;
  ASSERT_TRUE(manager->getTextureData(h.index, data));
  ASSERT_EQ(data.lowResMip, 2);
  manager->mergeMinMip(true, 1, {}, 1);
  ID3D12ResourcePtr zero = committedBuffer(D3D12_HEAP_TYPE_READBACK, 4);
  const int32_t level0 = 0;
  // A hand-made feedback word: slot 0 asks for level 0. The upload then keeps everything from
  // level 0 down to lowResMip 2, which gives the three levels checked below.
  fillBuffer(zero, &level0, 4);
  manager->mergeMinMip(false, 1, zero, 1);
  ASSERT_TRUE(upload(true));
  ASSERT_EQ(manager->getResidentTexture(h.index, 0, nullptr)->GetDesc().MipLevels, 3);

  // Texel (x, y) of level k as the fetch decodes it (linear, RGB, alpha 1).
  const auto levelTexel = [&](int k, uint32_t x, uint32_t y) {
    // Rows of a level are rowPitch bytes apart and each texel takes four bytes, of which the first
    // three are compared as colour.
    const uint8_t* p = data.mipChain.data() + data.mipOffset[k] + int64_t(y) * data.rowPitch[k] + x * 4;
    return Float4{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f};
  };
  // The fourth field is the footprint in texture coordinates. On a 256-wide texture, 2 / 256
  // covers two texels and picks level 1, 4 / 256 picks level 2, and 64 / 256 would pick level 6.
  // The coordinates hit texel centres of the 128-wide level 1 and the 64-wide level 2, so no
  // neighbour is blended in.
  const std::vector<Float4> got = run({{h.index, (5 + 0.5f) / 128, (9 + 0.5f) / 128, 2.0f / 256, kernels::kTransferLinear},
                                       {h.index, (3 + 0.5f) / 64, (1 + 0.5f) / 64, 4.0f / 256, kernels::kTransferLinear},
                                       {h.index, (3 + 0.5f) / 64, (1 + 0.5f) / 64, 64.0f / 256, kernels::kTransferLinear}});
  expectNear(got[0], levelTexel(1, 5, 9), 1e-5f, "exact level 1");
  expectNear(got[1], levelTexel(2, 3, 1), 1e-5f, "exact level 2");
  expectNear(got[2], levelTexel(2, 3, 1), 1e-5f, "coarser than resident: clamped to level 2");
  // The three requests want levels 1, 2 and 6, and the word keeps the smallest of them.
  EXPECT_EQ(minMipWords()[size_t(h.index)], 1) << "the finest level wanted";
}

TEST_F(TextureFetch, SampledFootprintBecomesResidency) {
  std::vector<uint8_t> rgb(size_t(1024) * 1024 * 3, 90);
  rgb[0] = 10;  // not one colour, which would collapse to a texel
  TextureHandle h = bmp(1024, 1024, rgb);
  TextureData data;
  ASSERT_TRUE(manager->getTextureData(h.index, data));
  ASSERT_EQ(data.lowResMip, 4);
  // Passes no readback buffer, so no slot has a wish recorded and only the coarse level is
  // uploaded.
  manager->mergeMinMip(true, 9, {}, kFetchSlots);
  ASSERT_TRUE(upload(true));
  ASSERT_TRUE(manager->getTextureData(h.index, data));
  EXPECT_EQ(data.firstResidentMip, 4) << "nobody sampled yet: lowResMip only";

  // Four texels of footprint ask for level 2 while only level 4 is resident. The point is far from
  // the odd corner texel, so the colour read is still the uniform 90.
  const std::vector<Float4> got = run({{h.index, 0.3f, 0.6f, 4.0f / 1024, kernels::kTransferAuto}});
  const float stored = 90 / 255.0f;
  EXPECT_NEAR(got[0].y, (data.flags & kTextureSRGB) ? d3d12::engine::srgbToLinear(stored) : stored, 1e-5f)
      << "the resident level stands in, decoded by the slot's own transfer";
  const std::vector<int32_t> words = minMipWords();
  // The recorded level is the one wanted, not the one that stood in for it; otherwise finer levels
  // could never be requested.
  EXPECT_EQ(words[size_t(h.index)], 2);
  EXPECT_EQ(words[7], 256) << "an unsampled slot asks for nothing";

  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, 4 * kFetchSlots);
  direct->commandList->CopyBufferRegion(readback, 0, minMip, 0, 4 * kFetchSlots);
  direct->execute();
  // The CPU reads this buffer in mergeMinMip, so the copy has to be complete first.
  direct->waitForIdle();
  manager->mergeMinMip(true, 9, readback, kFetchSlots);
  ASSERT_TRUE(upload(true));
  ASSERT_TRUE(manager->getTextureData(h.index, data));
  EXPECT_EQ(data.firstResidentMip, 2);
  EXPECT_EQ(data.lastResidentMip, 4);
  const ID3D12ResourcePtr texture = manager->getResidentTexture(h.index, 0, nullptr);
  ASSERT_TRUE(texture);
  // Levels 2 to 4 make three, and the finest of them is 1024 / 4 = 256 texels wide.
  EXPECT_EQ(texture->GetDesc().MipLevels, 3);
  EXPECT_EQ(texture->GetDesc().Width, 256u);
}

TEST_F(TextureFetch, TwoChannelNormalMapsRebuildZ) {
  std::vector<uint8_t> rgb(size_t(8) * 8 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // The index moves in steps of 3, so its parity alternates from texel to texel: 0 gives 128, 3
    // gives 200, 6 gives 128. A row is 24 bytes, an even number, so the pattern forms columns.
    rgb[i] = i % 2 ? 200 : 128;  // tilted towards x in every other texel row position
    rgb[i + 1] = 128;
    rgb[i + 2] = 255;
  }
  TextureKeyOptions keys;
  keys.forLinearNormalMapInTangentSpace = true;
  TextureHandle h = bmp(8, 8, rgb, &keys);
  TextureData data;
  ASSERT_TRUE(manager->getTextureData(h.index, data));
  // With two channels stored, the blue of the file is gone and z has to be derived from x and y.
  ASSERT_EQ(data.channels, 2);
  ASSERT_EQ(data.flags & 3u, 2u);
  ASSERT_TRUE(upload(false));
  const std::vector<Float4> got = run({{h.index, 0.5f / 8, 0.5f / 8, 0, kernels::kTransferSrgb}});
  const float len = std::sqrt(got[0].x * got[0].x + got[0].y * got[0].y + got[0].z * got[0].z);
  // The tolerance leaves room for the rounding of 8-bit input. The length alone would also accept
  // a negative z, hence the separate check on its sign and size.
  EXPECT_NEAR(len, 1.0f, 0.02f);
  EXPECT_GT(got[0].z, 0.5f);
  EXPECT_EQ(got[0].w, 1.0f);
}

}  // namespace
}  // namespace zvdx
