#include "app/project/config_save_impl.h"

#include "utils/core/char_string.h"
#include "zvdx/options/json_file.h"

namespace {

// Moves the members of a section, in their order, to the end of `target`.
void moveMembers(zvdx::JsonValue& section, zvdx::JsonValue& target, zvdx::JsonAllocator& allocator) {
  if (!section.IsObject()) return;
  for (auto m = section.MemberBegin(); m != section.MemberEnd(); ++m)
    target.AddMember(m->name, m->value, allocator);
  section.SetNull();
}

}  // namespace

ConfigSaveImpl::ConfigSaveImpl(zvdx::ToviraCore* core, std::unique_ptr<ZUtils::HashSet<int32_t>> referenced)
    : referencedMaterials(std::move(referenced)), m_core(core) {
  m_document.SetObject();
}

void ConfigSaveImpl::addRootFilename(const char* rootPath, bool loopAnimation) {
  if (!rootPath || !*rootPath) return;
  const JsonWorkingObject section = rootSection(kRootFilenameSection);
  addJsonString(section, "root_filename", ZUtils::CharString(rootPath));
  addJsonBool(section, "root_loop_animation", loopAnimation);
}

void ConfigSaveImpl::assemble() {
  if (m_assembled) return;
  m_assembled = true;
  zvdx::JsonAllocator& a = allocator();
  for (zvdx::JsonValue& section : m_root) moveMembers(section, m_document, a);
  zvdx::JsonValue changes(rapidjson::kObjectType);
  for (zvdx::JsonValue& section : m_changes) moveMembers(section, changes, a);
  if (changes.MemberCount() > 0) m_document.AddMember("changes", changes, a);
  addJsonInt(m_document, "version", kProjectFileVersion);
}

ZUtils::ErrorCode& ConfigSaveImpl::saveToFile(ZUtils::ErrorCode& result, const char* path) {
  // A second call after a failed write saves the same document again.
  assemble();
  zvdx::saveRapidJSONDocToFile(result, path, m_document);
  return result;
}
