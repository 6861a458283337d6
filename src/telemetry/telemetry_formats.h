#pragma once
// Which telemetry format value an output file's name gives.
#include "telemetry/telemetry.pb.h"

namespace telemetry {

// By the extension, case-insensitive: exr EXR, jpg or jpeg JPEG, else PNG.
morvagroup::telemetrics::tovira::Snapshot::OutputFormat outputFormatOf(const char* path);
// By the extension: mkv MKV, mp4 MP4, else NONE (also for no path).
morvagroup::telemetrics::tovira::Walkthrough::VideoFormat videoFormatOf(const char* path);
// An environment texture by the lower-case suffix of its file.
morvagroup::telemetrics::tovira::RenderSettings::EnvType envTypeOfTexture(const char* path);

}  // namespace telemetry
