#pragma once
// Builds live-link change buffers as a host sends them: a 16-byte header
// ("ZORV", record count, end index) and records of 32 bytes plus payload.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_scene.h"

namespace testsupport {

class ChangeBuffer {
 public:
  explicit ChangeBuffer(int64_t endIndex = 1) : m_bytes(16, 0) {
    std::memcpy(m_bytes.data(), "ZORV", 4);
    std::memcpy(m_bytes.data() + 8, &endIndex, 8);
  }

  // A record with the raw payload; `classValue` is written as given.
  ChangeBuffer& record(uint8_t code, uint64_t id, const std::vector<uint8_t>& payload = {},
                       uint64_t classValue = 0) {
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 32 + payload.size(), 0);
    const int32_t size = int32_t(payload.size());
    std::memcpy(m_bytes.data() + at + 4, &size, 4);
    std::memcpy(m_bytes.data() + at + 8, &classValue, 8);
    std::memcpy(m_bytes.data() + at + 16, &id, 8);
    m_bytes[at + 24] = code;
    if (!payload.empty()) std::memcpy(m_bytes.data() + at + 32, payload.data(), payload.size());
    ++m_count;
    std::memcpy(m_bytes.data() + 4, &m_count, 4);
    return *this;
  }

  ChangeBuffer& created(const char* type, const char* name, uint64_t id) {
    return record(2, id, text(name), ZUtils::ZorvScene::classValueOf(type));
  }
  ChangeBuffer& deleted(uint64_t id) { return record(0, id); }
  ChangeBuffer& replaced(uint64_t oldId, uint64_t id) { return record(7, id, bytesOf(oldId)); }
  ChangeBuffer& appended(const std::string& path) { return record(10, 0, text(path.c_str())); }
  ChangeBuffer& complete() { return record(8, 0); }
  ChangeBuffer& sent() { return record(6, 0); }
  // A parameter value: the name, the 4-byte type, then the value bytes.
  ChangeBuffer& changed(uint64_t id, const char* name, int32_t type, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> payload = text(name);
    const std::vector<uint8_t> t = bytesOf(type);
    payload.insert(payload.end(), t.begin(), t.end());
    payload.insert(payload.end(), value.begin(), value.end());
    return record(3, id, payload);
  }
  ChangeBuffer& changedInt(uint64_t id, const char* name, int32_t v) { return changed(id, name, 0, bytesOf(v)); }
  ChangeBuffer& changedFloat(uint64_t id, const char* name, float v) { return changed(id, name, 1, bytesOf(v)); }
  ChangeBuffer& changedColor(uint64_t id, const char* name, float r, float g, float b) {
    std::vector<uint8_t> v = bytesOf(r), gg = bytesOf(g), bb = bytesOf(b);
    v.insert(v.end(), gg.begin(), gg.end());
    v.insert(v.end(), bb.begin(), bb.end());
    return changed(id, name, 5, v);
  }
  // A transform of the identity matrix moved by (x, y, z): nine floats, then three doubles.
  ChangeBuffer& changedOffset(uint64_t id, const char* name, double x, double y, double z) {
    std::vector<uint8_t> v;
    for (int i = 0; i < 9; ++i)
      for (uint8_t b : bytesOf(i % 4 == 0 ? 1.0f : 0.0f)) v.push_back(b);
    for (double d : {x, y, z})
      for (uint8_t b : bytesOf(d)) v.push_back(b);
    return changed(id, name, 8, v);
  }
  ChangeBuffer& changedPlugin(uint64_t id, const char* name, uint64_t target) {
    return changed(id, name, 10, bytesOf(target));
  }

  // Exactly the buffer's bytes: an allocation that ends where the buffer does.
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  std::vector<uint8_t>& bytes() { return m_bytes; }

  template <class T>
  static std::vector<uint8_t> bytesOf(T v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  }
  static std::vector<uint8_t> text(const char* s) {
    std::vector<uint8_t> out(s, s + std::strlen(s));
    out.push_back(0);
    return out;
  }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_count = 0;
};

}  // namespace testsupport
