/*
 * Runs Open Image Denoise on the renderer's colour, albedo and normal buffers by one of three
 * ways: CUDA memory on a shared stream, buffers imported directly into another GPU device, or
 * staging copies for the CPU. init chooses the way and builds device and filter, and resize drops
 * everything tied to the old size. For a frame, setInputs binds the inputs to a set and denoise
 * then points the filter at that set and the output. Errors collect in a latch that makes denoise
 * return false until releaseBuffers clears it.
 */
#include "zvdx/post/denoiser_intel.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {

namespace {

// The order matches the record arrays in denoise and denoiseOnCpu: indices 0 to 2 are inputs, 3 is
// the output.
const char* const kImageNames[4] = {"color", "albedo", "normal", "output"};

}  // namespace

// Images and buffers go before the filter, and the filter before its device. The base destructor
// runs afterwards, so the CUDA stream and context outlive the library objects that use them.
DenoiserIntel::~DenoiserIntel() {
  releaseBuffers();
  if (filter) oidnLib.oidnReleaseFilter(filter);
  if (oidnDevice) oidnLib.oidnReleaseDevice(oidnDevice);
}

// Only logs; the latch is set by checkError, which polls the device.
void DenoiserIntel::errorCallback(void*, OIDNError code, const char* message) {
  if (code != OIDN_ERROR_NONE)
    ::logError("OIDN ERROR [%d]: %s", code, message ? message : "");
  else
    ::logDebug("OIDN: %s", message ? message : "");
}

// Querying the error also clears it in the library, so the latch is what remembers it for the rest
// of the frame.
bool DenoiserIntel::checkError() {
  const char* message = nullptr;
  if (oidnLib.oidnGetDeviceError(oidnDevice, &message) == OIDN_ERROR_NONE) return false;
  errorLatch = true;
  return true;
}

bool DenoiserIntel::init(Device* d, int) {
  initialised = true;
  device = d;
  wrapper = d ? d->directWrapper : nullptr;
  if (!d || !d->device) return false;
  const LUID luid = d->device->GetAdapterLuid();
  int firstCuda = -1, firstSycl = -1, chosen = -1;
  const int count = oidnLib.oidnGetNumPhysicalDevices();
  // Stops at the first device whose LUID is the adapter's. A match also resets the other kind's
  // index to -1 and points its own at i, so comparing `chosen` with `firstCuda` later tells the
  // kind. With CUDA at 0 and a matching SYCL device at 1, chosen is 1 and firstCuda is -1, which
  // leads to the direct way.
  for (int i = 0; i < count && chosen < 0; ++i) {
    const int type = oidnLib.oidnGetPhysicalDeviceInt(i, "type");
    oidnLib.oidnGetPhysicalDeviceString(i, "name");
    size_t bytes = 0;
    const void* id = oidnLib.oidnGetPhysicalDeviceData(i, "luid", &bytes);
    // The device may report no LUID, so pointer and length are checked before the comparison.
    const bool match = id && bytes == 8 && std::memcmp(id, &luid, 8) == 0;
    if (type == OIDN_DEVICE_TYPE_CUDA) {
      if (firstCuda < 0) firstCuda = i;
      if (match) chosen = i, firstSycl = -1, firstCuda = i;
    } else if (type == OIDN_DEVICE_TYPE_SYCL) {
      if (firstSycl < 0) firstSycl = i;
      if (match) chosen = i, firstCuda = -1, firstSycl = i;
    }
  }
  // Without a match the first CUDA device is taken, then the first SYCL one; -1 remains if there
  // is neither.
  if (chosen < 0) chosen = firstCuda >= 0 ? firstCuda : firstSycl;
  chosenPhysical = chosen;
  const bool useCuda = !cpuMode && chosen >= 0 && chosen == firstCuda;
  // loadCuda does its own LUID search, so a CUDA device picked only as a fallback can still be
  // refused here. There is no switch to another way in that case.
  if (useCuda && !loadCuda()) {
    ::logWarning("Failed to load CUDA dll. OIDN AI denoiser will not be available.");
    return false;
  }
  // Device, filter and fence import below need the context current; for the other ways the null
  // context makes this a no-op.
  CudaContextGuard guard(cu, useCuda ? context : nullptr);
  if (cpuMode) {
    way = Way::Cpu;
    oidnDevice = oidnLib.oidnNewDevice(OIDN_DEVICE_TYPE_CPU);
  } else if (useCuda) {
    way = Way::Cuda;
    const int id = -1;
    // The filter runs on the denoiser's own stream, which lets the semaphore wait and signal
    // queued there order it against the D3D12 queue.
    CUstream_st* const streams[1] = {reinterpret_cast<CUstream_st*>(stream)};
    oidnDevice = oidnLib.oidnNewCUDADevice(&id, streams, 1);
  } else if (chosen >= 0) {
    way = Way::DirectGpu;
    oidnDevice = oidnLib.oidnNewDeviceByID(chosen);
  }
  // No device is a failure even when the library reports no error for it.
  if (!oidnDevice) {
    way = Way::None;
    const char* message = nullptr;
    // With a null device this fetches, and so clears, the error left by the failed creation.
    oidnLib.oidnGetDeviceError(nullptr, &message);
    return false;
  }
  // Installed before the commit so that errors raised by the commit are reported too.
  oidnLib.oidnSetDeviceErrorFunction(oidnDevice, &DenoiserIntel::errorCallback, this);
  if (checkError()) return false;
  // A device has to be committed before filters can be created on it.
  oidnLib.oidnCommitDevice(oidnDevice);
  if (checkError()) return false;
  filter = oidnLib.oidnNewFilter(oidnDevice, "RT");
  if (checkError() || !filter) return false;
  // Tells the filter that colour values may exceed 1.
  oidnLib.oidnSetFilterBool(filter, "hdr", true);
  if (checkError()) return false;
  errorLatch = false;
  if (way == Way::Cuda) importFence();
  return createModel(false, false);
}

bool DenoiserIntel::createModel(bool finalFrame, bool upscale2x) {
  finalFlag = finalFrame;
  upscaleFlag = upscale2x;
  return true;
}

// Old buffers are released before the new size is looked at, so a zero or negative size acts as a
// plain release and returns true. Upscaling is refused outright.
bool DenoiserIntel::resize(bool finalFrame, bool upscale2x, int w, int h, void*, uint64_t) {
  if (!isAvailable() || upscale2x) return false;
  releaseBuffers();
  width = w;
  height = h;
  if (w <= 0 || h <= 0) return true;
  if (upscaleFlag || finalFrame != finalFlag) {
    CudaContextGuard guard(cu, way == Way::Cuda ? context : nullptr);
    createModel(finalFrame, false);
  }
  // Interactive frames never run on the CPU, so only final renders get staging buffers.
  if (way == Way::Cpu && finalFrame) return createStagingBuffers(uint64_t(w) * uint64_t(h) * kPixelStride);
  return true;
}

// Creates one readback buffer per input and one upload buffer for the result, each large enough
// for a whole image.
bool DenoiserIntel::createStagingBuffers(uint64_t bytes) {
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                 0,
                                 bytes,
                                 1,
                                 1,
                                 1,
                                 DXGI_FORMAT_UNKNOWN,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                 D3D12_RESOURCE_FLAG_NONE};
  // D3D12 fixes the state of readback and upload heaps for their lifetime, which is why
  // denoiseOnCpu never transitions the staging buffers.
  const auto create = [&](D3D12_HEAP_TYPE type, D3D12_RESOURCE_STATES state, ID3D12ResourcePtr& out) {
    const D3D12_HEAP_PROPERTIES heap =
        Device::heapProperties(type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask);
    const HRESULT hr = device->device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                                               IID_PPV_ARGS(out.put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::DenoiserIntel::resize", __LINE__);
    return SUCCEEDED(hr);
  };
  // The && chain stops creating after the first failure, so just that one is reported.
  bool created = true;
  for (ID3D12ResourcePtr& buffer : readbackBuffers)
    created = created && create(D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST, buffer);
  created = created && create(D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ, uploadBuffer);
  // A final render without its staging buffers would go out undenoised: the resize fails instead.
  if (!created) {
    releaseStagingBuffers();
    return false;
  }
  // Set only when all four buffers exist; denoiseOnCpu checks image sizes against it.
  stagingBytes = bytes;
  return true;
}

void DenoiserIntel::releaseStagingBuffers() {
  for (ID3D12ResourcePtr& buffer : readbackBuffers) buffer = nullptr;
  uploadBuffer = nullptr;
  stagingBytes = 0;
}

// Both sides must be idle before anything is freed: pending commands are submitted and waited for,
// then the CUDA stream is drained. The filter lets go of its images next, and the memory follows.
void DenoiserIntel::releaseBuffers() {
  if (!oidnDevice) return;
  if (wrapper) {
    wrapper->execute();
    wrapper->waitForIdle();
  }
  CudaContextGuard guard(cu, way == Way::Cuda ? context : nullptr);
  if (way == Way::Cuda && cudaLoaded()) cu.cuCtxSynchronize();
  if (filter)
    for (const char* name : kImageNames) oidnLib.oidnUnsetFilterImage(filter, name);
  if (way == Way::Cpu) {
    releaseStagingBuffers();
  } else if (way == Way::Cuda) {
    freeImports();
  } else {
    // On the direct way `address` holds a library buffer handle instead of a device pointer, so
    // freeImports must not be used on these records.
    for (auto& [key, shared] : sharedBuffers)
      if (shared.address) oidnLib.oidnReleaseBuffer(reinterpret_cast<OIDNBuffer>(uintptr_t(shared.address)));
    sharedBuffers.clear();
  }
  clearInputSets(inputSets);
  errorLatch = false;
}

// The direct way's counterpart of importResource, sharing the same cache map. One denoiser keeps
// to a single way, so the two meanings of `address` do not mix.
bool DenoiserIntel::importShared(const Texture& texture, CudaSharedBuffer* out) {
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(texture.resource.get()));
  if (auto it = sharedBuffers.find(key); it != sharedBuffers.end()) {
    *out = it->second;
    return true;
  }
  if (!texture.resource) return false;
  const D3D12_RESOURCE_DESC desc = texture.resource->GetDesc();
  const uint64_t bytes = device->device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  void* handle = shareResource(texture.resource.get());
  if (!handle) return false;
  OIDNBuffer buffer = oidnLib.oidnNewSharedBufferFromWin32Handle(
      oidnDevice, OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle, nullptr, bytes);
  win32::CloseHandle(handle);
  if (!buffer) {
    const char* message = nullptr;
    // Fetching the error removes it from the device, so a later checkError does not latch it.
    oidnLib.oidnGetDeviceError(oidnDevice, &message);
    return false;
  }
  CudaSharedBuffer shared;
  shared.texture = texture;
  shared.address = uint64_t(reinterpret_cast<uintptr_t>(buffer));
  sharedBuffers[key] = shared;
  *out = shared;
  return true;
}

// `albedo` and `normal` must not be null, since bindInputSets dereferences them. An ignored call
// leaves the previous binding in force.
void DenoiserIntel::setInputs(Texture* color, Texture* albedo, Texture* normal, Texture*) {
  if (!isAvailable() || !color || !color->resource) return;
  Texture* inputs[3] = {color, albedo, normal};
  if (way == Way::Cpu) {
    // Nothing is imported for the CPU; the record merely notes the texture, including its state at
    // this moment.
    bindInputSets(inputSets, inputs, 3, [](const Texture& t, CudaSharedBuffer* out) { out->texture = t; });
  } else if (way == Way::Cuda) {
    CudaContextGuard guard(cu, context);
    bindInputSets(inputSets, inputs, 3, [this](const Texture& t, CudaSharedBuffer* out) { importResource(t, out); });
  } else {
    bindInputSets(inputSets, inputs, 3, [this](const Texture& t, CudaSharedBuffer* out) { importShared(t, out); });
  }
}

// Must run before oidnCommitFilter to take effect. From kCleanAuxSamples samples on, albedo and
// normal are treated as free of noise.
void DenoiserIntel::setFilterQuality(int sampleCount) {
  oidnLib.oidnSetFilterBool(filter, "cleanAux", sampleCount >= kCleanAuxSamples);
  oidnLib.oidnSetFilterInt(filter, "quality", finalFlag ? OIDN_QUALITY_HIGH : OIDN_QUALITY_BALANCED);
}

// Needs a successful setInputs first. The CUDA way only queues its work, while the other two block
// until the result is written.
bool DenoiserIntel::denoise(Texture* output, Texture*, int sampleCount, int) {
  if (currentInputSet < 0 || !output || !isAvailable()) return false;
  if (way == Way::Cpu) return denoiseOnCpu(output, sampleCount);
  if (way == Way::Cuda) {
    handToCuda(output);
  } else {
    if (output->state != D3D12_RESOURCE_STATE_COMMON) {
      wrapper->transition(output->resource.get(), output->state, D3D12_RESOURCE_STATE_COMMON);
      output->state = D3D12_RESOURCE_STATE_COMMON;
    }
    // There is no shared semaphore on this way, so the CPU waits until the inputs are fully
    // rendered.
    wrapper->execute();
    wrapper->waitForIdle();
  }
  CudaContextGuard guard(cu, way == Way::Cuda ? context : nullptr);
  CudaSharedBuffer out;
  if (way == Way::Cuda)
    importResource(*output, &out);
  else
    importShared(*output, &out);
  const CudaSharedBuffer* set = inputSets[currentInputSet];
  const CudaSharedBuffer* records[4] = {&set[0], &set[1], &set[2], &out};
  // Images are set anew for each call because the input set can alternate between frames. Three
  // half floats are read per pixel at kPixelStride; a row stride of 0 means tightly packed rows.
  for (int k = 0; k < 4; ++k) {
    const Texture& t = records[k]->texture;
    if (way == Way::Cuda)
      oidnLib.oidnSetSharedFilterImage(filter, kImageNames[k], reinterpret_cast<void*>(uintptr_t(records[k]->address)),
                                       OIDN_FORMAT_HALF3, size_t(t.width), size_t(t.height), 0, kPixelStride, 0);
    else
      oidnLib.oidnSetFilterImage(filter, kImageNames[k], reinterpret_cast<OIDNBuffer>(uintptr_t(records[k]->address)),
                                 OIDN_FORMAT_HALF3, size_t(t.width), size_t(t.height), 0, kPixelStride, 0);
  }
  setFilterQuality(sampleCount);
  // Image and parameter changes reach the filter only through a commit.
  oidnLib.oidnCommitFilter(filter);
  // Polling stops once an error is latched; the latch alone decides the result.
  if (!errorLatch) checkError();
  if (way == Way::Cuda) {
    oidnLib.oidnExecuteFilterAsync(filter);
    // Has to follow the filter call: the signal is queued behind the filter on the stream, so the
    // D3D12 queue resumes only when the output is written.
    handToD3D12();
  } else {
    oidnLib.oidnExecuteFilter(filter);
  }
  if (!errorLatch) checkError();
  return !errorLatch;
}

// Copies the inputs to readback memory, filters in mapped memory and copies the result back,
// waiting for the GPU after each copy.
bool DenoiserIntel::denoiseOnCpu(Texture* output, int sampleCount) {
  if (!uploadBuffer || currentInputSet < 0 || !output || !output->resource) return false;
  const CudaSharedBuffer* set = inputSets[currentInputSet];
  const Texture* records[4] = {&set[0].texture, &set[1].texture, &set[2].texture, output};
  // The filter reads and writes mapped staging memory by the records' sizes: none may exceed it.
  uint64_t imageBytes[4];
  for (int k = 0; k < 4; ++k) {
    const Texture& t = *records[k];
    if (!t.resource || t.width <= 0 || t.height <= 0) return false;
    imageBytes[k] = uint64_t(t.width) * uint64_t(t.height) * kPixelStride;
    // After a resize to 1920x1080 (2073600 pixels), a 2560x1440 record (3686400 pixels) is turned
    // away here.
    if (imageBytes[k] > stagingBytes) return false;
  }
  const auto resourceBytes = [](const Texture& t) { return t.resource->GetDesc().Width; };

  // The input records were copied at binding and miss later transitions of
  // this frame; a buffer used by a submission leaves it in COMMON, which any
  // recorded state then matches.
  wrapper->execute();
  for (int k = 0; k < 3; ++k) {
    ID3D12Resource* input = records[k]->resource.get();
    // A buffer in COMMON is promoted implicitly by the copy, so a record already noted as
    // COPY_SOURCE needs no barrier.
    if (records[k]->state != D3D12_RESOURCE_STATE_COPY_SOURCE)
      wrapper->transition(input, records[k]->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    // The resource may be larger or smaller than the staging buffer, and the copy must stay inside
    // both.
    wrapper->commandList->CopyBufferRegion(readbackBuffers[k].get(), 0, input, 0,
                                           std::min(resourceBytes(*records[k]), stagingBytes));
    wrapper->transition(input, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
  }
  wrapper->execute();
  // The CPU may read the readback buffers only after the copies have finished.
  wrapper->waitForIdle();

  void* mapped[4] = {};
  ID3D12Resource* staging[4] = {readbackBuffers[0].get(), readbackBuffers[1].get(), readbackBuffers[2].get(),
                                uploadBuffer.get()};
  bool allMapped = true;
  for (int k = 0; k < 4 && allMapped; ++k) {
    // The empty range for the upload buffer declares that the CPU will not read it.
    const D3D12_RANGE read{0, k < 3 ? size_t(stagingBytes) : 0};
    const HRESULT hr = staging[k]->Map(0, &read, &mapped[k]);
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, "zvdx::DenoiserIntel::denoiseOnCpu", __LINE__);
      // A null entry tells the unmapping loop to skip this buffer; those after it were never
      // mapped and are null as well.
      mapped[k] = nullptr;
      allMapped = false;
    }
  }
  if (allMapped) {
    for (int k = 0; k < 4; ++k)
      oidnLib.oidnSetSharedFilterImage(filter, kImageNames[k], mapped[k], OIDN_FORMAT_HALF3, size_t(records[k]->width),
                                       size_t(records[k]->height), 0, kPixelStride, 0);
    setFilterQuality(sampleCount);
    oidnLib.oidnCommitFilter(filter);
    if (!errorLatch) checkError();
    // Returns when the filter is done, so the mappings can be closed right after.
    oidnLib.oidnExecuteFilter(filter);
    if (!errorLatch) checkError();
  }
  for (int k = 0; k < 4; ++k) {
    if (!mapped[k]) continue;
    // Only the upload buffer was written, and only up to the output image's size; the readback
    // buffers report an empty range.
    const D3D12_RANGE written{0, k < 3 ? 0 : size_t(imageBytes[3])};
    staging[k]->Unmap(0, &written);
  }
  if (!allMapped) return false;

  // What the filter wrote reaches the output even after a reported error.
  ID3D12Resource* target = output->resource.get();
  if (output->state != D3D12_RESOURCE_STATE_COPY_DEST)
    wrapper->transition(target, output->state, D3D12_RESOURCE_STATE_COPY_DEST);
  wrapper->commandList->CopyBufferRegion(target, 0, uploadBuffer.get(), 0,
                                         std::min(resourceBytes(*output), imageBytes[3]));
  wrapper->transition(target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  // Unlike the input records, the output is the caller's own texture, so its tracked state is
  // updated to match the barrier.
  output->state = D3D12_RESOURCE_STATE_COMMON;
  wrapper->execute();
  // The upload buffer is rewritten by the next call, so the copy out of it must be complete.
  wrapper->waitForIdle();
  if (!errorLatch) checkError();
  return !errorLatch;
}

}  // namespace zvdx
