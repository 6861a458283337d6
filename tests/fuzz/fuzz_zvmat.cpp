// libFuzzer target: the material-file reader, then every record, value and
// string of the container it filled.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/core/p_buf_stream.h"
#include "utils/core/zvmat_parser.h"

using namespace ZUtils::ZVMatParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PBufStream stream;
  stream.setBuffer(const_cast<uint8_t*>(data), int32_t(size));
  // A container of its own for each input, so that an input's result never
  // depends on the inputs before it.
  DataContainer c;
  c.getRecord(0)->set(KeySourcePath, "/scenes/a.zvmat");
  int32_t raw = size > 0 && (data[0] & 1);
  parseXML(&stream, &c, &raw);

  size_t sum = 0;
  ZUtils::CharString strings[4];
  for (auto p = c.plugins(); !p.ended(); p.next()) {
    for (uint32_t key = KeyPluginName; key <= KeyPluginVersion; key <<= 1)
      if (const char* t = c.getRecord(p.id)->get(key)) sum += std::strlen(t);
    for (auto child = c.children(p.id); !child.ended(); child.next()) {
      for (auto v = c.values(child.id); !v.ended(); v.next()) {
        if (v.kind == ValueText)
          sum += std::strlen(static_cast<const char*>(v.element));
        else
          sum += *static_cast<const uint8_t*>(v.element);
      }
      c.getStringValues(child.id, strings, 4);
    }
  }
  return int(sum & 0);
}
