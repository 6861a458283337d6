// The live-link wrappers' parse against its promises, for every type id:
// bytes that do not parse give -821 with the flag set and nothing else; a
// payload that parsed encodes without error, and its encoding parses again
// to an equal payload (the same encoding).
// Input: byte 0 chooses the type id (10000 + byte % 13), the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "livelink/proto/livelink.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_wire_messages.h"

using namespace Morva;
using fuzzsupport::expect;

using fuzzsupport::encodePayload;
using fuzzsupport::parsePayload;

// The runtime logs each string that is not UTF-8; the refusal is what counts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int typeId = 10000 + data[0] % 13;
  std::unique_ptr<DR2::DR2Message> message(LiveLink::createMessage(typeId));
  expect(message && message->typeId() == uint32_t(typeId), "the factory makes every live-link id");

  Err error;
  int failed = 0;
  if (!parsePayload(*message, data + 1, size - 1, error, failed)) {
    expect(failed == 1, "a refused payload sets the flag");
    expect(error.code() == Err::kWireParse, "a refused payload gives -821");
    expect(std::strcmp(error.getErrMsg(), "protobuf failed to deserialize") == 0, "the refusal's text");
    return 0;
  }
  expect(failed == 0 && error.ok(), "a parsed payload leaves no error");

  const std::string once = encodePayload(*message);
  std::unique_ptr<DR2::DR2Message> again(LiveLink::createMessage(typeId));
  expect(parsePayload(*again, once.data(), once.size(), error, failed), "the encoding parses again");
  const std::string twice = encodePayload(*again);
  expect(once == twice, "the encoding parses to an equal payload");
  // Parsing the encoding into the first message changes nothing either.
  expect(parsePayload(*message, once.data(), once.size(), error, failed) && encodePayload(*message) == once,
         "a payload parsed from its own encoding encodes alike");
  return 0;
}
