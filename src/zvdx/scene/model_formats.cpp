#include "zvdx/scene/model_formats.h"

#include <assimp/cimport.h>

#include <cctype>
#include <string>

namespace zvdx {

bool isImportLibraryExtension(const char* extension) {
  if (!extension || !*extension) return false;
  const auto lowerCase = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // "*.3ds;*.obj;...", asked once: the list does not change in a process.
  static const std::string patterns = [&] {
    aiString list;
    aiGetExtensionList(&list);
    return ";" + lowerCase(list.C_Str()) + ";";
  }();
  return patterns.find(";*." + lowerCase(extension) + ";") != std::string::npos;
}

}  // namespace zvdx
