// libFuzzer target: the two readers of a node's user attributes. The input's
// first byte picks the reader; the rest is the data.
// Binary attributes: decoding reads only the whole words it is given (the
// words lie in a buffer of exactly that size), every decoded value has a
// known kind, a string value is non-empty and carries its text's hash, the
// values re-encoded at full width decode to the same values, and the
// reader releases every name it interned.
// Text: each mode sets only the flags of its own names, and a colour the
// text gave, written back as decimals, reads back the same.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/string_manager.h"
#include "utils/core/hash_string64.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/bin_user_attributes_reader.h"

namespace {

[[noreturn]] void broken(int line) {
  std::fprintf(stderr, "promise broken at line %d\n", line);
  std::abort();
}
#define PROMISE(c) \
  if (!(c)) broken(__LINE__)

using ZUtils::BinUserAttributesReader;
using Value = BinUserAttributesReader::Value;

void appendFloat(std::vector<uint8_t>& out, float f) {
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  out.insert(out.end(), b, b + 4);
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

void checkBinary(const uint8_t* data, size_t size) {
  std::unique_ptr<ZUtils::StringManager> strings(ZUtils::newDefaultStringManager());
  const size_t words = size / 4;
  auto exact = std::make_unique<int32_t[]>(words ? words : 1);
  std::memcpy(exact.get(), data, words * 4);
  std::vector<std::pair<std::string, Value>> decoded;
  {
    BinUserAttributesReader reader;
    ZUtils::ErrorCode error;
    reader.read(error, *strings, exact.get(), int64_t(words));
    // Each entry takes at least four bytes: a name byte, its NUL, a type byte and a value byte.
    PROMISE(size_t(reader.count()) <= words);
    for (int32_t id = 1; id < 1 << 16 && int32_t(decoded.size()) < reader.count(); ++id) {
      const Value* v = reader.find(id);
      if (!v) continue;
      PROMISE(v->kind == Value::kScalar || v->kind == Value::kFloats || v->kind == Value::kString);
      const char* name = strings->text(id);
      PROMISE(name && name[0]);
      if (v->kind == Value::kString) {
        PROMISE(v->text && v->text[0]);
        PROMISE(v->hash == int32_t(uint32_t(ZUtils::hashString64(v->text, std::strlen(v->text)))));
      }
      decoded.emplace_back(name, *v);
      if (v->kind == Value::kString) decoded.back().second.text = nullptr;
      if (v->kind == Value::kString) decoded.back().first += std::string(1, '\0') + v->text;
    }
    PROMISE(int32_t(decoded.size()) == reader.count());
  }
  PROMISE(strings->liveCount() == 0);

  // Full-width re-encoding: scalars as float32, four floats as type 3, strings as type 4.
  std::vector<uint8_t> blob;
  for (const auto& [key, v] : decoded) {
    const std::string name = key.substr(0, key.find('\0'));
    blob.insert(blob.end(), name.begin(), name.end());
    blob.push_back(0);
    if (v.kind == Value::kScalar) {
      blob.push_back(0x01);
      appendFloat(blob, v.v[0]);
    } else if (v.kind == Value::kFloats) {
      blob.push_back(0x03);
      for (float f : v.v) appendFloat(blob, f);
    } else {
      const std::string text = key.substr(key.find('\0') + 1);
      blob.push_back(0x04);
      blob.insert(blob.end(), text.begin(), text.end());
      blob.push_back(0);
    }
  }
  blob.resize((blob.size() + 3) / 4 * 4, 0);
  BinUserAttributesReader again;
  ZUtils::ErrorCode error;
  again.read(error, *strings, reinterpret_cast<const int32_t*>(blob.data()), int64_t(blob.size() / 4));
  PROMISE(!error);
  PROMISE(again.count() == int32_t(decoded.size()));
  for (const auto& [key, v] : decoded) {
    const std::string name = key.substr(0, key.find('\0'));
    const ZUtils::StringManager::Name n = strings->intern(name.c_str());
    const Value* w = again.find(n.id);
    strings->release(n.id);
    PROMISE(w && w->kind == v.kind);
    for (int i = 0; i < 4; ++i) PROMISE(sameFloat(w->v[i], v.v[i]));
    if (v.kind == Value::kString) PROMISE(key.substr(key.find('\0') + 1) == w->text);
  }
}

std::string fixed(float f) {
  char text[128];
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), f, std::chars_format::fixed);
  PROMISE(ec == std::errc());
  return std::string(text, end);
}

void checkText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zvdx::InstanceParams node, copy;
  zvdx::Scene::parseUserAttributesText(node, text.c_str(), 0);
  zvdx::Scene::parseUserAttributesText(copy, text.c_str(), 1);
  PROMISE((node.flags & ~uint32_t(0x2 | 0x4 | 0x80 | 0x100 | 0x200)) == 0);
  PROMISE((copy.flags & ~uint32_t(0x20 | 0x40)) == 0);
  if (copy.flags & 0x20) {
    for (float c : copy.colour) PROMISE(std::isfinite(c));
    zvdx::InstanceParams back;
    const std::string written = "FCOL=" + fixed(copy.colour[0]) + "," + fixed(copy.colour[1]) + "," +
                                fixed(copy.colour[2]);
    zvdx::Scene::parseUserAttributesText(back, written.c_str(), 1);
    for (int i = 0; i < 3; ++i) PROMISE(back.colour[i] == copy.colour[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    checkText(data + 1, size - 1);
  else
    checkBinary(data + 1, size - 1);
  return 0;
}
