#include "zvdx/core/exr_camera_record.h"

#include <cstring>

#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/physical_lens.h"

namespace zvdx {

RawCameraInfo exrCameraRecord(const CameraParams& camera) {
  RawCameraInfo r;
  const ZUtils::Transform& t = camera.transform;
  for (int axis = 0; axis < 3; ++axis) {
    r.transform[axis * 4 + 0] = t.m[axis].x;
    r.transform[axis * 4 + 1] = t.m[axis].y;
    r.transform[axis * 4 + 2] = t.m[axis].z;
  }
  r.transform[12] = t.offset.x;
  r.transform[13] = t.offset.y;
  r.transform[14] = t.offset.z;
  r.transform[15] = 1.0f;
  r.projection = int32_t(camera.flags & 0xFu);
  // Lens sizes in millimetres, distances in scene units.
  const float mm = camera.metersPerUnit * 1000.0f;
  r.aperture = camera.aperture * mm;
  r.fieldOfView = camera.fov;
  r.targetDistance = camera.focusDistance;
  if (camera.clippingEnabled) {
    r.nearClip = camera.clipNear;
    r.farClip = camera.clipFar;
  }
  // The rays follow the field of view; the block's focal length can lag
  // behind it (a loaded physical camera keeps its own), so the lens is
  // solved for the field of view.
  CameraLensParams lens = cameraLensParams(camera);
  r.focalLength = focalLengthForFov(camera.fov * 0.017453292f, lens) * mm;
  r.fNumber = camera.fNumber;
  return r;
}

ExrCameraInfo exrCameraAttributes(const RawCameraInfo& record) {
  ExrCameraInfo c;
  c.present = true;
  std::memcpy(c.transform, record.transform, sizeof c.transform);
  c.projection = record.projection;
  c.aperture = record.aperture;
  c.fieldOfView = record.fieldOfView;
  c.targetDistance = record.targetDistance;
  c.nearRange = record.nearRange;
  c.farRange = record.farRange;
  c.nearClip = record.nearClip;
  c.farClip = record.farClip;
  c.focalLength = record.focalLength;
  c.fNumber = record.fNumber;
  return c;
}

void setWriterCamera(ZUtils::ImageWriterInterface* writer, const RawCameraInfo& record) {
  PluginBase* owner = writer ? writer->getOwner() : nullptr;
  if (!owner) return;
  if (auto* raw = static_cast<ZUtils::RawImageSettingsInterface*>(owner->newInterface(EXT_RAW_IMAGE_SETTINGS)))
    raw->setCamera(record);
  if (auto* exr = static_cast<ZUtils::ExrSettingsInterface*>(owner->newInterface(EXT_EXRSETTINGS)))
    exr->setCamera(exrCameraAttributes(record));
}

}  // namespace zvdx
