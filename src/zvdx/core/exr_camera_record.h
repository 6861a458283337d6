#pragma once
// The camera attributes of element saves: the render camera as the image
// writer's camera record, for the one multi-channel EXR file and for EXR
// files written per channel alike.
#include "utils/imagefile/default_image_writer.h"

namespace ZUtils {
class ImageWriterInterface;
}  // namespace ZUtils

namespace zvdx {

struct CameraParams;

// Transform: camera to world in Imath's row-vector order (rows: the camera's
// x, y, z axes, then its position). Projection: the camera's projection kind
// (5 orthographic). Field of view: horizontal, in degrees, as the rays use
// it. Focal length (the lens that gives that field of view) and aperture in
// millimetres; target distance and clip planes (only when clipping is on) in
// scene units.
RawCameraInfo exrCameraRecord(const CameraParams& camera);
ExrCameraInfo exrCameraAttributes(const RawCameraInfo& record);

// Hands the record to both camera settings of the writer.
void setWriterCamera(ZUtils::ImageWriterInterface* writer, const RawCameraInfo& record);

}  // namespace zvdx
