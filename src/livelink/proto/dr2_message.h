#pragma once
// The base of the live-link wire messages, and the payload steps that every
// family of protobuf-lite wire messages shares: the encoding into a pump
// buffer, the parse, and the check of the conversation a message may be
// sent in.
#include <cstdint>

#include "platform/networking/message.h"
#include "platform/networking/morva_buffer.h"
#include "platform/networking/morva_err.h"

namespace google::protobuf {
class MessageLite;
}

namespace Morva::Networking {
struct SendMessageOptions;
}

namespace Morva::DR2 {

class DR2Message : public Networking::Message {
 public:
  // Refuses a conversation value that the message's kind does not allow
  // (conversationAllowed): result false, -811 "Incorrect send type".
  bool checkSendOptions(bool& result, Err& error, void* reserved,
                        const Networking::SendMessageOptions& options) override;
  bool opensConversation() const { return m_opensConversation; }

 protected:
  DR2Message(uint32_t typeId, bool opensConversation) : Message(typeId), m_opensConversation(opensConversation) {}

 private:
  bool m_opensConversation;
};

// A message that opens conversations may be sent with -1 (open a new one)
// or a conversation whose low 31 bits lie in 1 to 3071 (the top bit marks
// the side that opened it); any other message needs an open conversation,
// a value other than 0 and -1.
bool conversationAllowed(bool opensConversation, int32_t conversation);
// The send check of both families: result false with -811 "Incorrect send
// type" for a conversation the message's kind does not allow.
bool checkConversation(bool opensConversation, bool& result, Err& error,
                       const Networking::SendMessageOptions& options);

// Appends the encoding of `payload` to `out`. Fails with -820 when the
// payload misses a required field, and with -811 when the encoder writes
// another number of bytes than it computed.
bool serializeLitePayload(Err& error, Buffer& out, const google::protobuf::MessageLite& payload);
// Parses all of `in` into `payload`; on failure `failed` becomes 1 and the
// error -821.
bool deserializeLitePayload(Err& error, int& failed, Buffer& in, google::protobuf::MessageLite& payload);

}  // namespace Morva::DR2
