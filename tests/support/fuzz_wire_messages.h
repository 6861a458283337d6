#pragma once
// The payload steps of a wire message as the fuzz targets of both message
// families drive them: parse bytes into a message, encode it back.
#include <cstddef>
#include <string>

#include "platform/networking/message.h"
#include "platform/networking/morva_buffer.h"
#include "platform/networking/morva_err.h"
#include "support/fuzz_expect.h"

namespace fuzzsupport {

inline std::string bytesOf(Morva::Buffer& buffer) {
  std::string bytes(buffer.getLength(), '\0');
  buffer.copyOut(bytes.data(), bytes.size());
  return bytes;
}

inline bool parsePayload(Morva::Networking::Message& message, const void* data, size_t size, Morva::Err& error,
                         int& failed) {
  Morva::Buffer in;
  in.addData(data, size);
  return message.deserializePayload(error, failed, in);
}

// A payload that parsed must encode without error.
inline std::string encodePayload(Morva::Networking::Message& message) {
  Morva::Err error;
  Morva::Buffer out;
  expect(message.serializePayload(error, out), "a parsed payload encodes");
  expect(error.ok(), "an encoding leaves no error");
  return bytesOf(out);
}

}  // namespace fuzzsupport
