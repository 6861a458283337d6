// Mip levels of decoded textures: made once on the first device, read back
// and kept in host memory, so that residency can later upload any range of
// them without touching the GPU's generator again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/generate_mips_pass.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/texture.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace zvdx {

namespace {

// Widths above this keep their parent level on the GPU in the dynamic mode.
constexpr uint32_t kLowResWidth = 64;

// Three floats per texel out of the four the generator wrote, level by level
// from offset 0; false when the repacked chain would not fit an array.
bool repackToRgb32(TextureData& data) {
  // New pitches and offsets are worked out for every level before a byte moves, so the size check
  // can still refuse while `data` is unchanged.
  int64_t pitch[kTextureMaxMips] = {};
  int64_t offset[kTextureMaxMips] = {};
  int64_t total = 0;
  for (int32_t i = 1; i < data.mipCount; ++i) {
    // Twelve bytes per texel, rounded up to the 256-byte row pitch: a level 100 texels wide needs
    // 1200 bytes and gets 1280.
    pitch[i] = (12 * int64_t(data.mipWidth[i]) + 255) / 256 * 256;
    offset[i] = total;
    total += pitch[i] * data.mipHeight[i];
  }
  if (total > INT32_MAX) return false;
  ZUtils::PtrArray<uint8_t> packed(static_cast<int32_t>(total));
  for (int32_t i = 1; i < data.mipCount; ++i) {
    for (uint32_t y = 0; y < data.mipHeight[i]; ++y) {
      const uint8_t* src = data.mipChain.data() + data.mipOffset[i] + int64_t(y) * data.rowPitch[i];
      uint8_t* dst = packed.data() + offset[i] + int64_t(y) * pitch[i];
      // Copies the first 12 of each 16-byte texel, which drops the fourth channel.
      for (uint32_t x = 0; x < data.mipWidth[i]; ++x) std::memcpy(dst + 12 * x, src + 16 * x, 12);
    }
    // Safe to overwrite here, since this level's rows have been read and no later level looks at
    // its old pitch or offset.
    data.rowPitch[i] = int32_t(pitch[i]);
    data.mipOffset[i] = offset[i];
  }
  data.mipChain = packed;
  return true;
}

}  // namespace

// Uploads level 0 to the first device, has the worker's generator write the smaller levels into
// one output texture, copies that into a readback buffer and from there into `mipChain`. The
// calling worker blocks until the GPU is done.
bool TextureManagerLoadThread::buildMipMaps(TextureData& data, int32_t worker, const TextureLoadOptions& options) {
  if (options.noMipMaps) return true;
  const uint32_t width = data.mipWidth[0], height = data.mipHeight[0];
  if (width == 0 || height == 0) return true;
  // Number of levels below level 0, from the longer side: 1000 x 600 gives 9, the last being 1 x
  // 1. A side of 16384 would give 14 and is held to 12, ending at 4 texels. A 1 x 1 image gives 0
  // and needs no levels.
  const int32_t n = std::min(int32_t(std::floor(std::log2(double(std::max(width, height))))), 12);
  if (n <= 0) return true;

  TextureManager& manager = *m_manager;
  if (manager.devices.count == 0 || manager.mipPassInstances.empty() || !manager.commandWrappers) return false;
  // The same index picks the generator and the command wrapper, so each worker records on its own
  // pair.
  const int32_t w = manager.workerCount > 0 ? std::clamp(worker, 0, manager.workerCount - 1) : 0;
  if (size_t(w) >= manager.mipPassInstances.size()) return false;
  GenerateMipsPassInstance& instance = *manager.mipPassInstances[size_t(w)];
  CommandWrapper* wrapper = manager.commandWrappers->at(0, w);
  Device& device = *manager.devices[0];
  if (!wrapper) return false;

  if (!manager.uploadTexture(w, data, 0, true, true)) return false;
  // The uploaded level 0 serves only as the generator's source. The destructor drops it on every
  // way out, so the texture leaves here not resident.
  struct Release {
    TextureData& data;
    ~Release() { data.releaseGpuTextures(); }
  } release{data};

  const DXGI_FORMAT format = DXGI_FORMAT(data.dxgiFormat);
  const bool rgb32 = format == DXGI_FORMAT_R32G32B32_FLOAT;
  const D3D12_HEAP_PROPERTIES local{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  // The generator writes four-channel texels where the format has three.
  const ID3D12ResourcePtr output = createTexture2D(
      device, int(std::max(width / 2, 1u)), int(std::max(height / 2, 1u)),
      rgb32 ? DXGI_FORMAT_R32G32B32A32_FLOAT : format, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
      D3D12_RESOURCE_STATE_UNORDERED_ACCESS, local, uint16_t(n));
  if (!output) return false;  // the creation reported why
  output->SetName(u"Mip map generator - output texture");

  Texture source;
  source.resource = data.gpuTextures.empty() ? ID3D12ResourcePtr() : data.gpuTextures[0];
  if (!source.resource) return false;
  source.dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  source.format = format;
  source.state = D3D12_RESOURCE_STATE_GENERIC_READ;
  source.width = int32_t(width);
  source.height = int32_t(height);
  source.channels = data.channels;

  int mode = options.colorSpace;
  // Mode 3 leaves the choice to the image, so it becomes 2 when the decoded data is flagged sRGB
  // and 0 otherwise.
  if (mode == 3) mode = (data.flags & kTextureSRGB) ? 2 : 0;
  instance.generateMips(wrapper, source, output, mode, options.gamma);
  wrapper->transition(output.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // Level 0 is counted too. With n at most 12 this is at most 13, within the per-level arrays.
  data.mipCount = std::min(n + 1, kTextureMaxMips);

  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprints[kTextureMaxMips] = {};
  UINT rows[kTextureMaxMips] = {};
  UINT64 rowSizes[kTextureMaxMips] = {};
  UINT64 total = 0;
  const D3D12_RESOURCE_DESC desc = output->GetDesc();
  // Lays the levels out as a buffer copy requires, with rows at a 256-byte pitch, and gives the
  // buffer size in `total`. That size is limited to INT32_MAX below because the host array is
  // sized by an int32.
  device.device->GetCopyableFootprints(&desc, 0, UINT(std::min(n, kTextureMaxMips)), 0, footprints, rows,
                                       rowSizes, &total);
  const D3D12_HEAP_PROPERTIES readbackHeap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  const ID3D12ResourcePtr readback = total > 0 && total <= INT32_MAX
                                         ? createBuffer(device, total, D3D12_RESOURCE_FLAG_NONE,
                                                        D3D12_RESOURCE_STATE_COPY_DEST, readbackHeap)
                                         : ID3D12ResourcePtr();
  if (!readback) {
    // Nothing may stay recorded against the texture about to go.
    wrapper->execute();
    wrapper->waitForIdle();
    return false;
  }
  readback->SetName(u"Mip map generator - read back buffer");

  int32_t lowResMip = 0;
  for (int32_t i = 1; i < data.mipCount; ++i) {
    // The output texture starts at half size, so its subresource i - 1 is level i of the texture.
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& f = footprints[i - 1];
    data.mipWidth[i] = f.Footprint.Width;
    data.mipHeight[i] = f.Footprint.Height;
    data.rowPitch[i] = int32_t(f.Footprint.RowPitch);
    data.mipOffset[i] = int64_t(f.Offset);
    // Ends as the first level at most 64 wide: for a width of 1024 that is level 4, whose parent
    // is 128 wide. Height plays no part, so a 64 x 1024 image keeps 0.
    if (data.mipWidth[i - 1] > kLowResWidth) lowResMip = i;
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = readback.get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = f;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = output.get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = UINT(i - 1);
    wrapper->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
  wrapper->execute();
  instance.batchCount = 0;
  // The copies must have finished before the buffer is mapped, and before the source and output
  // textures are released on return.
  wrapper->waitForIdle();

  void* mapped = nullptr;
  const HRESULT hr = readback->Map(0, nullptr, &mapped);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::TextureManagerLoadThread::buildMipMaps", 0);
    // Takes back the sizes written while recording, so that level 0 alone remains.
    for (int32_t i = 1; i < kTextureMaxMips; ++i) data.mipWidth[i] = data.mipHeight[i] = 0;
    data.mipCount = 1;
    return false;
  }
  ZUtils::PtrArray<uint8_t> chain(static_cast<int32_t>(total));
  std::memcpy(chain.data(), mapped, size_t(total));
  // An empty range tells D3D12 that the CPU wrote nothing to the buffer.
  const D3D12_RANGE nothingWritten{0, 0};
  readback->Unmap(0, &nothingWritten);
  data.mipChain = chain;
  if (rgb32 && !repackToRgb32(data)) {
    data.mipChain = {};
    data.mipCount = 1;
    return false;
  }
  data.lowResMip = lowResMip;
  return true;
}

}  // namespace zvdx
