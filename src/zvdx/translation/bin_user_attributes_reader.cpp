/*
 * Decodes packed, named attributes into a map keyed by interned name id. The reading loop moves a
 * bounds-checked cursor over the bytes, builds a value, interns its name and hands both to
 * setAttribute(). The map holds one string reference per name and one per text value, given back
 * on replacement and destruction. The string manager must therefore outlive the reader, and
 * repeated reads must use the same one.
 */
#include "zvdx/translation/bin_user_attributes_reader.h"

#include <cstring>

#include "utils/core/hash_string64.h"

namespace ZUtils {
namespace {

// A cursor over the entry bytes; every read checks what is left.
struct ByteCursor {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;

  // Cannot wrap, because at moves only after a check and so never passes size.
  size_t left() const { return size - at; }
  bool take(void* out, size_t n) {
    if (left() < n) return false;
    std::memcpy(out, bytes + at, n);
    at += n;
    return true;
  }
  // A NUL-terminated text; null when no NUL comes before the end.
  const char* text() {
    // The result points into the input bytes and lasts only as long as they do, which is why texts
    // are interned before being stored.
    const void* end = std::memchr(bytes + at, 0, left());
    if (!end) return nullptr;
    const char* start = reinterpret_cast<const char*>(bytes + at);
    at = size_t(static_cast<const uint8_t*>(end) - bytes) + 1;
    return start;
  }
  // One signed byte when `small`, else a little-endian int32 or float32.
  bool number(bool small, bool isFloat, float& out) {
    if (small) {
      int8_t b;
      if (!take(&b, 1)) return false;
      out = float(b);
      return true;
    }
    uint8_t raw[4];
    if (!take(raw, 4)) return false;
    // Assembled by shifts, so the host's byte order does not matter: 00 00 80 3F becomes
    // 0x3F800000, the float 1.0.
    const uint32_t word = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    if (isFloat) {
      std::memcpy(&out, &word, 4);
    } else {
      out = float(int32_t(word));
    }
    return true;
  }
};

}  // namespace

BinUserAttributesReader::~BinUserAttributesReader() {
  for (auto it = m_values.begin(); it != m_values.end(); ++it) {
    releaseValue(it.value());
    if (m_strings) m_strings->release(m_values.key(it.index()));
  }
}

void BinUserAttributesReader::releaseValue(const Value& value) {
  if (m_strings && value.textId != 0) m_strings->release(value.textId);
}

void BinUserAttributesReader::setAttribute(int32_t nameId, const Value& value) {
  auto it = m_values.find(nameId);
  if (it != m_values.end()) {
    // The map keeps its one reference to the name.
    releaseValue(it.value());
    // The caller brought a second reference to a name the map already holds, so one is returned.
    if (m_strings) m_strings->release(nameId);
    it.value() = value;
    return;
  }
  m_values.findOrInsert(nameId, value);
}

const BinUserAttributesReader::Value* BinUserAttributesReader::find(int32_t nameId) const {
  auto it = m_values.find(nameId);
  return it != m_values.end() ? &it.value() : nullptr;
}

void BinUserAttributesReader::read(ErrorCode& error, StringManager& strings, const int32_t* words, int64_t count) {
  m_strings = &strings;
  if (!words || count <= 0) return;
  ByteCursor cursor{reinterpret_cast<const uint8_t*>(words), size_t(count) * 4};
  while (cursor.left() > 0) {
    const char* name = cursor.text();
    // Zero bytes that pad the last word read as an empty name and end the decoding here.
    if (!name || !name[0]) return;
    uint8_t type;
    if (!cursor.take(&type, 1)) return;
    Value value;
    // The low four bits choose the kind; the high bits say which numbers are stored as single
    // bytes.
    const int code = type & 15;
    bool ok = true;
    switch (code) {
      case 0:
      case 1: {
        float s = 0;
        ok = cursor.number(type & 0x80, code == 1, s);
        value.kind = Value::kScalar;
        value.v[0] = value.v[1] = value.v[2] = s;
        value.v[3] = 1.0f;
        break;
      }
      case 2:
      case 3: {
        value.kind = Value::kFloats;
        value.v[3] = 1.0f;
        const int n = code == 2 ? 3 : 4;
        // Bit 0x80 >> i marks component i as one byte. Type 0xA2 is three numbers with the first
        // and third short, taking 1 + 4 + 1 bytes.
        for (int i = 0; i < n && ok; ++i) ok = cursor.number(type & (0x80 >> i), true, value.v[i]);
        break;
      }
      case 4: {
        const char* text = cursor.text();
        if (!text || !text[0]) return;
        const StringManager::Name interned = strings.intern(text);
        if (interned.id == 0) return;
        value.kind = Value::kString;
        value.text = interned.text;
        value.textId = interned.id;
        value.hash = int32_t(uint32_t(hashString64(text, std::strlen(text))));
        break;
      }
      default:
        ErrorCode::makeError(error, "ZUtils::BinUserAttributesReader::read", -1,
                             "Unknown attribute type code: %i (raw=%i)", code, int(type));
        return;
    }
    if (!ok) return;
    // The name is interned last, so an entry cut short leaves no name reference behind. If the
    // name is refused, the value's text reference must still be returned.
    const StringManager::Name id = strings.intern(name);
    if (id.id == 0) {
      releaseValue(value);
      return;
    }
    setAttribute(id.id, value);
  }
}

}  // namespace ZUtils
