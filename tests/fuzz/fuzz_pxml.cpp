// libFuzzer target: the strict XML reader with every combination of checks,
// an insertion under an existing node, and the lookups over the result;
// whatever was read keeps the table's promises: each node knows its index,
// a parent comes before its children, and texts are terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "utils/core/p_buf_stream.h"
#include "utils/core/pxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t flags = data[0] & PXML::StrictAll;
  const uint8_t insertAt = data[1];
  data += 2;
  size -= 2;
  // The first half is parsed at the top level, the second under a node.
  const size_t half = size / 2;

  PXML xml;
  PBufStream first;
  first.setBuffer(const_cast<uint8_t*>(data), int32_t(half));
  xml.ParseStreamStrict(&first, flags);
  if (xml.nodes.count > 0) {
    PBufStream second;
    second.setBuffer(const_cast<uint8_t*>(data + half), int32_t(size - half));
    xml.ParseAndInsertStreamStrict(&second, insertAt % xml.nodes.count, flags);
  }

  for (int32_t i = 0; i < xml.nodes.count; ++i) {
    const PXML::Node& node = xml.nodes[i];
    if (node.index != i) __builtin_trap();
    if (node.parent < -1 || node.parent >= i) __builtin_trap();
    // A text holds textLength decoded bytes and its terminator; a
    // self-closing element has an empty text of length 1.
    if (node.text) {
      const bool selfClosed = node.textLength == 1 && node.text[0] == 0;
      if (node.textLength < 0 || (!selfClosed && node.text[node.textLength] != 0)) __builtin_trap();
    } else if (node.textLength != 0) {
      __builtin_trap();
    }
    if (node.name && std::strlen(node.name) > size) __builtin_trap();
    if (node.attributes) {
      for (int32_t a = 0; a < node.attributes->count(); ++a) {
        const PXML::Attribute& at = (*node.attributes)[a];
        if (!at.name || !at.value || std::strlen(at.name) + std::strlen(at.value) > size) __builtin_trap();
      }
    }
  }

  ZUtils::Table<int32_t> kids;
  ZUtils::Table<int32_t> path;
  for (int32_t i = -1; i < xml.nodes.count && i < 64; ++i) {
    kids.setCount(0);
    xml.getChildren(i, &kids);
    // The scans may stop at the end of a parent's run: compare with a full one.
    int32_t expected = 0;
    for (int32_t n = 0; n < xml.nodes.count; ++n) {
      if (xml.nodes[n].parent != i) continue;
      if (expected >= kids.count || kids[expected] != n) __builtin_trap();
      ++expected;
    }
    if (expected != kids.count) __builtin_trap();
    for (int32_t k : kids) {
      const char* name = xml.nodes[k].name;
      if (!name) continue;
      const int32_t found = xml.findChild(i, name, -1);
      if (found < 0 || found > k) __builtin_trap();
      const std::string twoLevels = std::string(name) + "/" + name;
      path.setCount(0);
      xml.findPath(twoLevels.c_str(), i, &path);
    }
  }
  return 0;
}
