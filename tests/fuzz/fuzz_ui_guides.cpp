// libFuzzer target: the UI-guides parser. Every text parses without harm;
// a text that does not read leaves every answer 0, and the answers stay in
// range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zorv/runtime/zorv_ui_guides.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZUtils::ZorvUIGuides* g = ZUtils::newDefaultZorvUIGuides();
  const int ok = g->parse(text.c_str());
  const int count = g->getFileListCount();
  const int mode = g->getFileMode();
  if (!ok && (count != 0 || mode != 0)) std::abort();
  if (count < 0 || (mode != 0 && mode != 1)) std::abort();
  size_t sum = 0;
  for (int i = 0; i < count; ++i) sum += std::strlen(g->getFileKind(i));
  if (g->getFileKind(count) != nullptr) std::abort();
  ZUtils::deleteDefaultZorvUIGuides(g);
  return int(sum & 0);
}
