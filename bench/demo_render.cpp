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

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/format.h"
#include "utils/error_code.h"
#include "utils/table.h"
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

constexpr int kWidth = 1280, kHeight = 720;

// The renderer's log, kept to show only when something fails.
struct DemoLog {
  std::mutex lock;
  std::string text;
  static void write(void* self, const char* line, int, int) {
    auto* log = static_cast<DemoLog*>(self);
    std::lock_guard<std::mutex> guard(log->lock);
    log->text += line;
  }
};

Vector unit(Vector v) { return v * (1.0f / v.length()); }

zvdx::GeometryChannel demoChannel(int32_t kind, const std::vector<Vector>& v, const std::vector<int>& f) {
  zvdx::GeometryChannel c;
  c.kind = kind;
  c.vertices = ZUtils::PtrArray<Vector>(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) c.vertices[int32_t(i)] = v[i];
  c.faces = ZUtils::PtrArray<int>(int32_t(f.size()));
  for (size_t i = 0; i < f.size(); ++i) c.faces[int32_t(i)] = f[i];
  return c;
}

// A UV sphere of 64 rings with its radial normals, so that it shades smoothly.
zvdx::MeshGeometryData sphereMesh(Vector centre, float radius) {
  constexpr int kRings = 64, kSegments = 128;
  std::vector<Vector> positions, normals;
  std::vector<int> tris;
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const float th = 3.14159265f * float(i) / kRings, ph = 6.2831853f * float(j) / kSegments;
      const Vector n(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
      normals.push_back(n);
      positions.push_back(centre + n * radius);
    }
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const int a = i * kSegments + j, b = i * kSegments + (j + 1) % kSegments;
      tris.insert(tris.end(), {a, a + kSegments, b, b, a + kSegments, b + kSegments});
    }
  zvdx::MeshGeometryData m;
  m.name = "sphere";
  m.triangleCount = int32_t(tris.size() / 3);
  m.channels.append(demoChannel(zvdx::GeometryChannel::kPositions, positions, tris));
  m.channels.append(demoChannel(zvdx::GeometryChannel::kNormals, normals, tris));
  return m;
}

zvdx::MeshGeometryData floorMesh(float half) {
  zvdx::MeshGeometryData m;
  m.name = "floor";
  m.triangleCount = 2;
  const std::vector<int> tris = {0, 1, 2, 0, 2, 3};
  m.channels.append(demoChannel(zvdx::GeometryChannel::kPositions,
                                {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
                                tris));
  m.channels.append(demoChannel(zvdx::GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0, 0, 0, 0}));
  return m;
}

// Builds the mesh's structure as loading does and instances it once.
bool addMesh(zvdx::Scene& scene, const zvdx::MeshGeometryData& mesh, uint32_t materialWord) {
  zvdx::TLASWrapper& tlas = *scene.tlas;
  zvdx::BLASWrapper* blas = tlas.createBLAS(mesh.name.ptr());
  if (!blas || blas->addGeometry(mesh, false) != 0) return false;
  const ZUtils::Transform identity;
  if (tlas.addInstance(blas, &identity, materialWord) < 0) return false;
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> barriers;
  blas->packGeometryBuffers(barriers);
  for (size_t d = 0; d < barriers.size() && d < size_t(scene.devices.count); ++d)
    if (!barriers[d].empty())
      scene.devices[int32_t(d)]->directWrapper->commandList->ResourceBarrier(UINT(barriers[d].size()),
                                                                             barriers[d].data());
  ZUtils::Table<zvdx::BLASWrapper*> build;
  build.append(blas);
  ZUtils::ErrorCode error;
  tlas.buildAndCompactBLASes(error, build);
  return !error;
}

void putVec4(float* out, Vector v) {
  const float w[4] = {v.x, v.y, v.z, 0.0f};
  std::memcpy(out, w, 16);
}

// The rectangle light: its record, and the scene's unit rectangle instanced
// where it is, as lights place "UnitLightRect". The unit rectangle emits from
// its -Z side; the record emits along cross(edge U, edge V), the same way.
bool addRectangleLight(zvdx::Scene& scene, Vector centre, Vector towards, float width, float height,
                       float radiance, zvdx::kernels::PathLightRecord& record) {
  const Vector z = unit(centre - towards);  // local +Z, away from what it lights
  const Vector x = unit(ZUtils::cross(Vector(0, 0, 1), z)), y = ZUtils::cross(z, x);
  const ZUtils::Transform placement(ZUtils::Matrix(x * width, y * height, z), centre);
  if (!scene.unitLightRect || scene.tlas->addInstance(scene.unitLightRect, &placement, 0x8000000u) < 0)
    return false;
  record = {};
  record.typeAndFlags = zvdx::kernels::PathLightRecord::kTypeRectangle;
  putVec4(record.corner, centre - x * (0.5f * width) - y * (0.5f * height));
  putVec4(record.edgeU, y * height);
  putVec4(record.edgeV, x * width);
  for (int i = 0; i < 3; ++i) record.radiance[i] = radiance;
  return true;
}

std::vector<uint8_t> readBack(zvdx::Device& device, ID3D12Resource* buffer) {
  const UINT64 size = buffer->GetDesc().Width;
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  ID3D12ResourcePtr readback =
      zvdx::createBuffer(device, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
  std::vector<uint8_t> out;
  if (!readback) return out;
  zvdx::CommandWrapper& w = *device.directWrapper;
  w.commandList->CopyResource(readback.get(), buffer);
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
  const int samples = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 64;
  const auto start = std::chrono::steady_clock::now();

  DemoLog log;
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

  // The default scene. Materials: 0 the floor, 1 the sphere.
  const Vector ball(0.0f, 0.0f, 1.0f);
  zvdx::kernels::PathMaterial floorMaterial, sphereMaterial;
  floorMaterial.diffuse = zvdx::kernels::PtVec3{0.55f};
  floorMaterial.reflection = zvdx::kernels::PtVec3{0.02f};
  floorMaterial.roughness = 0.6f;
  sphereMaterial.diffuse = {0.75f, 0.22f, 0.12f};
  sphereMaterial.reflection = zvdx::kernels::PtVec3{0.04f};
  sphereMaterial.roughness = 0.25f;
  const zvdx::kernels::PathMaterial materials[] = {floorMaterial, sphereMaterial};
  zvdx::kernels::PathLightRecord light;
  if (!addMesh(scene, floorMesh(30.0f), 0x4000000u) || !addMesh(scene, sphereMesh(ball, 1.0f), 0x4000001u) ||
      !addRectangleLight(scene, Vector(-2.4f, -1.2f, 2.9f), ball, 1.4f, 0.9f, 36.0f, light) ||
      !scene.setPathTables(&light, 1, materials, 2))
    return fail(log, "could not build the scene");

  zvdx::CameraParams& camera = *scene.currentCameraParams();
  camera.transform.offset = Vector(1.2f, -7.4f, 1.8f);
  camera.lookAt(Vector(-0.7f, 0.0f, 1.45f));
  camera.fov = 55.0f;
  camera.updateFov();
  zvdx::RendererOptionsImpl& options = *core->rendererOptions;
  // The light alone, and one bounce of it: enough for the floor to light the
  // sphere's underside, and cheap enough for a quick demo.
  options.env_intensity->setValue(zvdx::Variant(0.0f));
  options.num_total_bounces->setInt(2);
  options.enable_rr_termination->setValue(zvdx::Variant(true));

  int traced = 0;
  for (int i = 0; i < samples; ++i) {
    const int r = core->renderFrame(samples, nullptr, nullptr);
    if (r == 3 || r == 4) return fail(log, "the frame did not render");
    if (r == 0) ++traced;
  }
  if (traced == 0 || core->samplesDone <= 0) return fail(log, "no samples traced");

  zvdx::Device& d0 = *hub.context->devices[0];
  const std::vector<uint8_t> half = readBack(d0, core->outputBuffer(0, core->frameSlot, zvdx::kOutputBeauty));
  const int w = core->renderWidth, h = core->renderHeight;
  if (half.size() < 8 * size_t(w) * size_t(h)) return fail(log, "no image to read");
  std::vector<uint8_t> pixels(4 * size_t(w) * size_t(h));
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    for (int c = 0; c < 3; ++c) {
      uint16_t v;
      std::memcpy(&v, half.data() + 8 * p + 2 * c, 2);
      pixels[4 * p + c] = displayValue(d3d12::engine::halfToFloat(v));
    }
    pixels[4 * p + 3] = 255;
  }
  zvdx::ImageDescriptor image;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  if (zvdx::SavePNGFile(output.c_str(), image, pixels.data())) return fail(log, "could not write the image");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("demo: %d x %d, %d samples in %.1f s\ndemo: image written to %s\n", w, h, core->samplesDone,
              seconds, output.c_str());
  core.reset();
  return 0;
}
