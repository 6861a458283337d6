#pragma once
#include <cstdint>
#include <cstdlib>

// A plain growable byte buffer on the C heap; its users fill the fields.
class PDynBuf {
 public:
  PDynBuf() = default;
  PDynBuf(const PDynBuf&) = delete;
  PDynBuf& operator=(const PDynBuf&) = delete;
  virtual ~PDynBuf() { std::free(data); }

  char* data = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;
};
