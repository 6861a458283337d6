// The shared-session wrappers' parse against its promises, for every type
// id: bytes that do not parse give -821 with the flag set; a payload that
// parsed encodes without error, and its encoding parses again to an equal
// payload (the same encoding). The send check accepts a conversation
// exactly as the message's kind allows.
// Input: byte 0 chooses the type id (11000 + byte % 13), bytes 1 to 4 a
// conversation value, the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "livelink/proto/brena_proto.h"
#include "platform/networking/pump_session.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_wire_messages.h"

using namespace Morva;
using fuzzsupport::expect;

using fuzzsupport::encodePayload;
using fuzzsupport::parsePayload;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int typeId = 11000 + data[0] % 13;
  std::unique_ptr<Brena::BMessage> message(Brena::createMessage(typeId));
  expect(message && message->typeId() == uint32_t(typeId), "the factory makes every shared-session id");

  int32_t conversation;
  std::memcpy(&conversation, data + 1, 4);
  Networking::SendMessageOptions options;
  options.conversation = conversation;
  bool accepted = false;
  Err check;
  const bool checked = message->checkSendOptions(accepted, check, nullptr, options);
  const bool opens = typeId == 11000 || typeId == 11001;
  const uint32_t low = uint32_t(conversation) & 0x7fffffffu;
  const bool allowed = opens ? (conversation == -1 || (low >= 1 && low <= 3071))
                             : (conversation != 0 && conversation != -1);
  expect(accepted == allowed && checked == allowed, "the send check follows the message's kind");
  expect(allowed || check.code() == Err::kWireSend, "a refused conversation gives -811");

  Err error;
  int failed = 0;
  if (!parsePayload(*message, data + 5, size - 5, error, failed)) {
    expect(failed == 1, "a refused payload sets the flag");
    expect(error.code() == Err::kWireParse, "a refused payload gives -821");
    expect(std::strcmp(error.getErrMsg(), "protobuf failed to deserialize") == 0, "the refusal's text");
    return 0;
  }
  expect(failed == 0 && error.ok(), "a parsed payload leaves no error");
  const std::string once = encodePayload(*message);
  std::unique_ptr<Brena::BMessage> again(Brena::createMessage(typeId));
  expect(parsePayload(*again, once.data(), once.size(), error, failed), "the encoding parses again");
  expect(encodePayload(*again) == once, "the encoding parses to an equal payload");
  return 0;
}
