// The reference of the own denoiser's quality test: the default scene's
// small view (default_scene.h) rendered as the test renders it, restarted
// every frame at one sample per pixel (through the pixel centres, a new noise
// pattern each frame), and averaged over many frames: the value the noisy
// frames scatter around, without the noise. Written as a NumPy float32 array
// of rows x columns x (r, g, b) radiance. Run once; the result is kept under
// tests/data/denoiser and the test never renders it.
//
//   render_denoiser_reference [output.npy] [samples]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "default_scene.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/engine/format.h"
#include "support/npy_file.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/post/post_process.h"

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "default_scene_128x96_4096spp.npy";
  const int samples = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 4096;
  const int w = benchscene::kDenoiserViewWidth, h = benchscene::kDenoiserViewHeight;
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())))) return 1;
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub.createCore(w, h, 0));
  if (!core || !core->scene || !core->changeResolution(w, h)) return 1;
  core->refreshShaderTables();
  if (!benchscene::buildDefaultScene(*core)) return 1;
  core->rendererOptions->animated_noise_pattern->setValue(zvdx::Variant(true));
  zvdx::CommandWrapper& wrapper = *hub.context->devices[0]->directWrapper;
  std::vector<double> sum(3 * size_t(w) * size_t(h), 0.0);
  for (int frame = 0; frame < samples; ++frame) {
    core->restartRendering(1, false, false);
    const int r = core->renderFrame(0, nullptr, nullptr);
    if (r != 0 || core->samplesDone != 1)
      return std::fprintf(stderr, "the frame did not render (%d)\n", r), 1;
    wrapper.execute();
    wrapper.waitForIdle();
    // The software device's buffers are host memory.
    const uint8_t* beauty =
        d3d12::Resource::from(core->postProcess->inputs[zvdx::PostProcess::kBeauty].resource.get())->host();
    for (int p = 0; p < w * h; ++p)
      for (int c = 0; c < 3; ++c) {
        uint16_t v;
        std::memcpy(&v, beauty + 8 * p + 2 * c, 2);
        sum[3 * size_t(p) + size_t(c)] += d3d12::engine::halfToFloat(v);
      }
  }
  std::vector<float> rgb(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) rgb[i] = float(sum[i] / samples);
  if (!testsupport::writeNpyFloat32(output, rgb, {size_t(h), size_t(w), 3})) return 1;
  std::printf("reference: %d x %d, %d frames of one sample, written to %s\n", w, h, samples, output.c_str());
  core.reset();
  return 0;
}
