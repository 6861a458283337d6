/*
 * Sorts output and texture paths into telemetry enums by their suffix alone, ignoring case and
 * without opening the file. The three lookups share one suffix helper and differ in their
 * fallback: snapshots count as PNG, while videos and environments report NONE.
 */
#include "telemetry/telemetry_formats.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace telemetry {
namespace {

using morvagroup::telemetrics::tovira::RenderSettings;
using morvagroup::telemetrics::tovira::Snapshot;
using morvagroup::telemetrics::tovira::Walkthrough;

// A dot before the last slash belongs to a folder, so "v1.2/frame" has no suffix. Null, a missing
// dot and a trailing dot also give an empty string, which leads each lookup to its fallback.
std::string lowerSuffix(const char* path) {
  const std::string name = path ? path : "";
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string suffix = name.substr(dot + 1);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return suffix;
}

}  // namespace

Snapshot::OutputFormat outputFormatOf(const char* path) {
  const std::string suffix = lowerSuffix(path);
  if (suffix == "exr") return Snapshot::EXR;
  if (suffix == "jpg" || suffix == "jpeg") return Snapshot::JPEG;
  return Snapshot::PNG;
}

Walkthrough::VideoFormat videoFormatOf(const char* path) {
  const std::string suffix = lowerSuffix(path);
  if (suffix == "mkv") return Walkthrough::MKV;
  if (suffix == "mp4") return Walkthrough::MP4;
  return Walkthrough::NONE;
}

RenderSettings::EnvType envTypeOfTexture(const char* path) {
  const std::string suffix = lowerSuffix(path);
  if (suffix == "hdr") return RenderSettings::HDR;
  if (suffix == "exr") return RenderSettings::EXR;
  if (suffix == "jpeg" || suffix == "jpg" || suffix == "png") return RenderSettings::JPEG_PNG;
  return RenderSettings::NONE;
}

}  // namespace telemetry
