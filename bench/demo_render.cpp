// The demo image: the default scene (a glossy sphere with smooth normals on
// a floor, under a rectangle light and a soft sky) rendered through the
// renderer core on the software device, 1280 x 720 for 64 samples, written
// as a PNG. `make demo` runs it until the application shell exists.
//
//   demo_render [output.png] [samples]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "default_scene.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/format.h"
#include "utils/core/error_code.h"
#include "utils/core/table.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace {

using ZUtils::Vector;

// Renders the shared benchmark scene and saves it as an 8-bit PNG. The main function makes a
// device, a hub and a core, builds the scene, and calls renderFrame once per requested sample. It
// then copies the beauty output to memory the CPU can read, turns its half floats into display
// values and writes the file. Log lines gather in DemoLog throughout, and fail prints them with
// the reason when a step goes wrong.
constexpr int kWidth = 1280, kHeight = 720;

// The renderer's log, kept to show only when something fails.
struct DemoLog {
  // Keeps each append whole when lines arrive from several threads.
  std::mutex lock;
  std::string text;
  static void write(void* self, const char* line, int, int) {
    auto* log = static_cast<DemoLog*>(self);
    std::lock_guard<std::mutex> guard(log->lock);
    log->text += line;
  }
};

// Copies a GPU buffer through a readback heap, which the CPU can map. The result is empty when
// that heap's buffer cannot be made, and the caller's size check catches this.
std::vector<uint8_t> readBack(zvdx::Device& device, ID3D12Resource* buffer) {
  // For a buffer, Width is its size in bytes.
  const UINT64 size = buffer->GetDesc().Width;
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  ID3D12ResourcePtr readback =
      zvdx::createBuffer(device, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
  std::vector<uint8_t> out;
  if (!readback) return out;
  zvdx::CommandWrapper& w = *device.directWrapper;
  w.commandList->CopyResource(readback.get(), buffer);
  // The copy is only recorded until this call, and the bytes may be read only once the queue is
  // idle.
  w.execute();
  w.waitForIdle();
  out.resize(size_t(size));
  zvdx::readBuffer(out.data(), readback, size);
  return out;
}

// Scene-referred radiance to display pixels: exposure, a soft shoulder so
// that the light does not flatten the rest, the sRGB curve.
uint8_t displayValue(float v) {
  v = std::max(v, 0.0f);
  // The curve bends bright values down: 1 becomes 0.8 and ends as 231, while 4/3 reaches 1, so
  // anything brighter is stored as 255.
  v = v / (1.0f + 0.25f * v);
  v = std::min(v, 1.0f);
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return uint8_t(std::lround(255.0f * e));
}

int fail(const DemoLog& log, const char* what) {
  std::fprintf(stderr, "demo_render: %s\n%s", what, log.text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "solvane_demo.png";
  // Text that is not a number reads as 0 and is raised to 1 sample.
  const int samples = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 64;
  const auto start = std::chrono::steady_clock::now();

  DemoLog log;
  // The handler keeps a pointer to this local log, which is declared before the hub and the core
  // and so outlives them.
  zvdx::logHandler = {&DemoLog::write, &log};
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
    return fail(log, "no device");
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub.createCore(kWidth, kHeight, 0));
  if (!core || !core->scene || !core->changeResolution(kWidth, kHeight)) return fail(log, "no renderer core");
  core->refreshShaderTables();
  zvdx::Scene& scene = *core->scene;
  if (!scene.tlas) return fail(log, "no scene structure");

  if (!benchscene::buildDefaultScene(*core)) return fail(log, "could not build the scene");
  int traced = 0;
  for (int i = 0; i < samples; ++i) {
    const int r = core->renderFrame(samples, nullptr, nullptr);
    // Results 3 and 4 end the demo; 0 counts as a traced frame, and other values just go on to the
    // next call.
    if (r == 3 || r == 4) return fail(log, "the frame did not render");
    if (r == 0) ++traced;
  }
  if (traced == 0 || core->samplesDone <= 0) return fail(log, "no samples traced");

  zvdx::Device& d0 = *hub.context->devices[0];
  const std::vector<uint8_t> half = readBack(d0, core->outputBuffer(0, core->frameSlot, zvdx::kOutputBeauty));
  const int w = core->renderWidth, h = core->renderHeight;
  // Four half floats take 8 bytes a pixel, so 1280 x 720 needs 7,372,800 bytes.
  if (half.size() < 8 * size_t(w) * size_t(h)) return fail(log, "no image to read");
  std::vector<uint8_t> pixels(4 * size_t(w) * size_t(h));
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    for (int c = 0; c < 3; ++c) {
      uint16_t v;
      // Pixel 2, channel 1 starts at byte 18. memcpy reads the two bytes without treating the byte
      // array as another type.
      std::memcpy(&v, half.data() + 8 * p + 2 * c, 2);
      pixels[4 * p + c] = displayValue(d3d12::engine::halfToFloat(v));
    }
    // The fourth half float is not used; the image is written opaque.
    pixels[4 * p + 3] = 255;
  }
  zvdx::ImageDescriptor image;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  // A nonzero result counts as failure.
  if (::SavePNGFile(output.c_str(), zvdx::toImageDescription(image), pixels.data())) return fail(log, "could not write the image");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("demo: %d x %d, %d samples in %.1f s\ndemo: image written to %s\n", w, h, core->samplesDone,
              seconds, output.c_str());
  // Releases the core while its hub still exists, and after samplesDone was read for the printout.
  core.reset();
  return 0;
}
