#include "app/project/config_load_impl.h"

#include "app/project/json_members.h"
#include "app/project/scene_changes.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/json_numbers.h"

ZUtils::ErrorCode& ConfigLoadImpl::loadFile(ZUtils::ErrorCode& result, const char* path) {
  m_version = 0;
  zvdx::loadRapidJSONDocFromFile(result, m_document, path);
  if (result.isEmpty() && m_document.IsObject()) {
    const auto version = m_document.FindMember("version");
    if (version != m_document.MemberEnd()) {
      // Read as 0, a file of unknown age would go through every conversion
      // of old versions.
      if (version->value.IsInt64() || version->value.IsUint64()) {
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

bool ConfigLoadImpl::isNewerVersion() { return m_version > kProjectFileVersion; }

void ConfigLoadImpl::loadRootFilename(ZUtils::CharString& rootPath, bool& loopAnimation) {
  readJsonString(m_document, "root_filename", rootPath);
  loopAnimation = importLoopsByDefault(rootPath.ptr());
  readJsonBool(m_document, "root_loop_animation", loopAnimation);
}

std::unique_ptr<ConfigLoad> zvdx::createConfigLoad(ToviraCore* core) {
  return std::make_unique<ConfigLoadImpl>(core);
}
