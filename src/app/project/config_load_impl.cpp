/*
 * Parses a project file into a document that the section readers then query, and sorts out which
 * of its members no reader knows. loadFile has to run first, because it sets the document and
 * version the other methods work from. When it fails, the document becomes null and the version 0,
 * so later lookups find nothing instead of half a file. The tables of known names must follow the
 * readers: a name missing from them is collected as unknown even though it is read.
 */
#include "app/project/config_load_impl.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "app/project/json_members.h"
#include "app/project/project_as_loaded.h"
#include "app/project/scene_changes.h"
#include "app/project/unknown_project_members.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/json_numbers.h"

// Errors are logged here and also left in result for the caller. A file without "version" is no
// error and counts as 0, which the checks for old versions, such as the one in loadOptions, take
// as old.
ZUtils::ErrorCode& ConfigLoadImpl::loadFile(ZUtils::ErrorCode& result, const char* path) {
  m_version = 0;
  zvdx::loadRapidJSONDocFromFile(result, m_document, path);
  if (result.isEmpty() && m_document.IsObject()) {
    const auto version = m_document.FindMember("version");
    if (version != m_document.MemberEnd()) {
      // Read as 0, a file of unknown age would go through every conversion
      // of old versions.
      if (version->value.IsInt64() || version->value.IsUint64()) {
        // Only whole numbers get here: 3 is accepted, while 3.0 and "3" are errors.
        m_version = zvdx::jsonGetInt(version->value, 0);
      } else {
        ZUtils::ErrorCode::makeError(result, "ConfigLoadImpl::loadFile", -1, "'version' is not an integer");
      }
    }
  }
  if (!result.isEmpty()) {
    logError("%s", result.toString().ptr());
    m_document.SetNull();
    m_version = 0;
  }
  return result;
}

// The version this program writes is not newer, only a higher one is.
bool ConfigLoadImpl::isNewerVersion() { return m_version > kProjectFileVersion; }

void ConfigLoadImpl::keepAsLoaded(ProjectAsLoaded& project) {
  if (m_document.IsObject())
    project.keep(m_document);
  else
    project.document.SetNull();
}

namespace {

// Every root member a reader takes, older ones included.
constexpr const char* kRootMembers[] = {
    "camera", "options", "post_process", "additional_options", "root_filename", "root_loop_animation",
    "cameras", "camera_groups", "new_objects", "scene_graph", "animation_playback_resolution", "animation_fps",
    "animation_trim_start", "animation_trim_end", "animation_tracks", "scene_states", "render_settings",
    "changes", "version", "image_options", "denoiser", "camera_slot0", "camera_slot1", "camera_slot2",
    "camera_slot3", "camera_slot4", "camera_slot5", "camera_slot6", "camera_slot7", "camera_slot8",
    "camera_slot9", "camera_slot10", "camera_slot11"};
// Every member of "camera" that its reader takes or its writer writes.
constexpr const char* kCameraMembers[] = {
    "dof", "cam_type", "use_fov", "hfov_deg", "transform", "roll_angle", "clip_enabled", "clip_near",
    "clip_far", "ortho_width", "film_gate", "focal_length", "zoom_factor", "focus_dist", "f_number", "ISO",
    "shutter_speed", "vert_tilt_correction", "vert_tilt", "hor_tilt", "vert_shift", "hor_shift",
    "exposure_mode", "exposure_value", "white_balance", "thumbnail"};

// Lengths are compared before the bytes, so "cameras" does not match "camera" and memcmp stays
// inside both strings.
template <size_t N>
bool listed(const zvdx::JsonValue& name, const char* const (&names)[N]) {
  const char* text = name.GetString();
  const size_t length = name.GetStringLength();
  return std::any_of(std::begin(names), std::end(names), [&](const char* known) {
    return std::strlen(known) == length && std::memcmp(known, text, length) == 0;
  });
}

// Copies the members of `object` that `known` does not accept into `out`.
template <class Known>
void copyUnknown(const zvdx::JsonValue* object, zvdx::JsonValue& out, zvdx::JsonAllocator& allocator, Known known) {
  // Done before the early return, so out is an empty object even when there is nothing to copy.
  out.SetObject();
  if (!object || !object->IsObject()) return;
  for (auto m = object->MemberBegin(); m != object->MemberEnd(); ++m) {
    if (known(m->name)) continue;
    // Name and value are cloned with the receiver's allocator, because a RapidJSON value cannot be
    // shared between two owners.
    out.AddMember(zvdx::JsonValue(m->name, allocator), zvdx::JsonValue(m->value, allocator), allocator);
  }
}

const zvdx::JsonValue* objectMember(const zvdx::JsonValue& root, const char* name) {
  if (!root.IsObject()) return nullptr;
  const auto m = root.FindMember(name);
  return m != root.MemberEnd() && m->value.IsObject() ? &m->value : nullptr;
}

}  // namespace

// Looks at the root and one level into "camera" and "options"; unknown members inside other
// sections are not collected. What counts as known in the options depends on rendererOptions, so
// that list must already hold its properties.
void ConfigLoadImpl::loadUnknownMembers(UnknownProjectMembers& unknown, const zvdx::PropertyList& rendererOptions) {
  unknown.clear();
  zvdx::JsonAllocator& a = unknown.allocator;
  copyUnknown(&m_document, unknown.root, a, [](const zvdx::JsonValue& name) { return listed(name, kRootMembers); });
  copyUnknown(objectMember(m_document, "camera"), unknown.camera, a,
              [](const zvdx::JsonValue& name) { return listed(name, kCameraMembers); });
  copyUnknown(objectMember(m_document, "options"), unknown.options, a, [&](const zvdx::JsonValue& name) {
    // A name with a NUL in it names no option.
    return std::strlen(name.GetString()) == name.GetStringLength() && rendererOptions.find(name.GetString());
  });
}

// The path comes first because the default for looping is derived from it; a saved
// "root_loop_animation" then overrides that default. Without a saved path the default follows the
// one the caller passed in.
void ConfigLoadImpl::loadRootFilename(ZUtils::CharString& rootPath, bool& loopAnimation) {
  readJsonString(m_document, "root_filename", rootPath);
  loopAnimation = importLoopsByDefault(rootPath.ptr());
  readJsonBool(m_document, "root_loop_animation", loopAnimation);
}

std::unique_ptr<ConfigLoad> zvdx::createConfigLoad(ToviraCore* core) {
  return std::make_unique<ConfigLoadImpl>(core);
}
