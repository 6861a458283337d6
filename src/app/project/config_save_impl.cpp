/*
 * Joins the separately written sections of a project into one JSON document and saves it. The
 * sections sit in the slots of m_root and m_changes and use the document's allocator, so the
 * slots, not the calls, set the order in the file. addUnknownMembers reads the camera and options
 * slots, so these must be filled first. assemble empties the slots into m_document once, on the
 * first call that needs the whole document; a section added after that no longer reaches the file.
 */
#include "app/project/config_save_impl.h"

#include "app/project/project_as_loaded.h"
#include "app/project/unknown_project_members.h"
#include "utils/core/char_string.h"
#include "zvdx/options/json_file.h"

namespace {

// Moves the members of a section, in their order, to the end of `target`.
void moveMembers(zvdx::JsonValue& section, zvdx::JsonValue& target, zvdx::JsonAllocator& allocator) {
  if (!section.IsObject()) return;
  // AddMember takes name and value by move and leaves nulls in the section; this needs no copying
  // because both sides use one allocator.
  for (auto m = section.MemberBegin(); m != section.MemberEnd(); ++m)
    target.AddMember(m->name, m->value, allocator);
  section.SetNull();
}

// Appends copies of the members of `from` to the object `to`.
void appendMembers(const zvdx::JsonValue& from, zvdx::JsonValue& to, zvdx::JsonAllocator& allocator) {
  if (!from.IsObject() || !to.IsObject()) return;
  for (auto m = from.MemberBegin(); m != from.MemberEnd(); ++m)
    to.AddMember(zvdx::JsonValue(m->name, allocator), zvdx::JsonValue(m->value, allocator), allocator);
}

// The member `name` of a section, or null.
zvdx::JsonValue* sectionMember(zvdx::JsonValue& section, const char* name) {
  // A slot that no section wrote is null, and FindMember may be called on objects only.
  if (!section.IsObject()) return nullptr;
  const auto m = section.FindMember(name);
  // The pointer leads into the section's own storage and holds until a member is added to or
  // removed from the section.
  return m == section.MemberEnd() ? nullptr : &m->value;
}

}  // namespace

ConfigSaveImpl::ConfigSaveImpl(zvdx::ToviraCore* core, std::unique_ptr<ZUtils::HashSet<int32_t>> referenced)
    : referencedMaterials(std::move(referenced)), m_core(core) {
  m_document.SetObject();
}

void ConfigSaveImpl::addRootFilename(const char* rootPath, bool loopAnimation) {
  // Without a root path the loop flag is left out too.
  if (!rootPath || !*rootPath) return;
  const JsonWorkingObject section = rootSection(kRootFilenameSection);
  addJsonString(section, "root_filename", ZUtils::CharString(rootPath));
  addJsonBool(section, "root_loop_animation", loopAnimation);
}

void ConfigSaveImpl::addUnknownMembers(const UnknownProjectMembers& unknown) {
  zvdx::JsonAllocator& a = allocator();
  // Kept only where the section itself is written.
  if (zvdx::JsonValue* camera = sectionMember(m_root[kCameraSection], "camera")) appendMembers(unknown.camera, *camera, a);
  if (zvdx::JsonValue* options = sectionMember(m_root[kOptionsSection], "options"))
    appendMembers(unknown.options, *options, a);
  if (unknown.root.IsObject() && unknown.root.MemberCount() > 0) {
    zvdx::JsonValue& section = m_root[kUnknownSection];
    if (!section.IsObject()) section.SetObject();
    appendMembers(unknown.root, section, a);
  }
}

void ConfigSaveImpl::assemble() {
  if (m_assembled) return;
  m_assembled = true;
  zvdx::JsonAllocator& a = allocator();
  for (zvdx::JsonValue& section : m_root) moveMembers(section, m_document, a);
  // Empty arrays count as members: if a scene has lights but none changed, "lights": [] alone
  // makes the count 1 and "changes" is written.
  zvdx::JsonValue changes(rapidjson::kObjectType);
  for (zvdx::JsonValue& section : m_changes) moveMembers(section, changes, a);
  if (changes.MemberCount() > 0) m_document.AddMember("changes", changes, a);
  addJsonInt(m_document, "version", kProjectFileVersion);
}

bool ConfigSaveImpl::keepThumbnailOfUnchanged(const ProjectAsLoaded& loaded) {
  assemble();
  return keepThumbnailOfUnchangedProject(m_document, allocator(), loaded);
}

void ConfigSaveImpl::keepAsSaved(ProjectAsLoaded& project) {
  assemble();
  project.keep(m_document);
}

ZUtils::ErrorCode& ConfigSaveImpl::saveToFile(ZUtils::ErrorCode& result, const char* path) {
  // A second call after a failed write saves the same document again.
  assemble();
  zvdx::saveRapidJSONDocToFile(result, path, m_document);
  return result;
}
