/*
 * Holds the conversation check and the protobuf-lite encoding and parsing that the message
 * families share. Encoding measures the payload, writes it into a separate block and appends that
 * block to the output once the byte count is confirmed. Parsing takes the whole input buffer as
 * one message. Failures are reported through the Err argument as well as the return value.
 */
#include "livelink/proto/dr2_message.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <climits>

#include "platform/networking/pump_session.h"

namespace Morva::DR2 {

bool conversationAllowed(bool opensConversation, int32_t conversation) {
  if (opensConversation) {
    // -1 needs its own test: its low 31 bits are 0x7fffffff, far above 3071. With the top bit
    // masked off, 0x80000001 counts as 1 and passes, while 0, 0x80000000 and 3072 are refused.
    const uint32_t low = uint32_t(conversation) & 0x7fffffffu;
    return conversation == -1 || (low >= 1 && low <= 3071);
  }
  // There is no upper limit here, so 4000 passes, as does a value with the top bit set.
  return conversation != 0 && conversation != -1;
}

bool checkConversation(bool opensConversation, bool& result, Err& error,
                       const Networking::SendMessageOptions& options) {
  result = conversationAllowed(opensConversation, options.conversation);
  if (!result) return MORVA_ERR(error, Err::kWireSend, "Incorrect send type");
  return true;
}

bool DR2Message::checkSendOptions(bool& result, Err& error, void*, const Networking::SendMessageOptions& options) {
  return checkConversation(m_opensConversation, result, error, options);
}

bool serializeLitePayload(Err& error, Buffer& out, const google::protobuf::MessageLite& payload) {
  if (!payload.IsInitialized()) return MORVA_ERR(error, Err::kWirePayload, "Message payload not fully initialized");
  // This call also caches the sizes that SerializeWithCachedSizes relies on, so the payload must
  // not change in between.
  const size_t size = payload.ByteSizeLong();
  if (size == 0) return true;
  // The array stream takes its length as an int, so a larger size would not survive the cast
  // below.
  if (size > size_t(INT_MAX)) return MORVA_ERR(error, Err::kWireSend, "Protobuf serialization size consistency error");
  // The bytes go into a block of their own first: `out` may hold bytes
  // already, which a contiguous block at its start would overwrite.
  Buffer block;
  uint8_t* start = block.expandToContiguousBlock(size);
  if (!start) return MORVA_ERR(error, Err::kSystem, "no memory for a payload of %zu bytes", size);
  // Through a stream of exactly that many bytes, which notes an encoder that
  // writes more or fewer (the array form of the library stops the process).
  bool consistent;
  {
    google::protobuf::io::ArrayOutputStream array(start, int(size));
    google::protobuf::io::CodedOutputStream coded(&array);
    payload.SerializeWithCachedSizes(&coded);
    // Trim flushes what the coded stream still buffers, which makes the error flag and count
    // final. With a size of 10, writing 8 bytes fails the count and writing 12 overruns the array
    // and sets the error.
    coded.Trim();
    consistent = !coded.HadError() && size_t(coded.ByteCount()) == size;
  }
  if (!consistent) return MORVA_ERR(error, Err::kWireSend, "Protobuf serialization size consistency error");
  // `out` is first touched here, so the failures above leave it unchanged.
  if (!out.addBuffer(block)) return MORVA_ERR(error, Err::kSystem, "no memory for a payload of %zu bytes", size);
  return true;
}

bool deserializeLitePayload(Err& error, int& failed, Buffer& in, google::protobuf::MessageLite& payload) {
  const size_t size = in.getLength();
  bool parsed = false;
  if (size == 0) {
    // An empty input is a valid empty message; clearing drops any fields the payload held before.
    payload.Clear();
    parsed = true;
  } else if (size <= size_t(INT_MAX)) {
    const uint8_t* bytes = in.pullup(-1);
    parsed = bytes && payload.ParseFromArray(bytes, int(size));
  }
  if (parsed) return true;
  // Reached by an oversized input, a null from pullup and a failed parse alike. On success
  // `failed` is not written and keeps the caller's value.
  failed = 1;
  error = Err::Make(Err::kWireParse, __FILE__, __LINE__, "protobuf failed to deserialize");
  return false;
}

}  // namespace Morva::DR2
