// The version 2 session's handling of received messages, for each of the
// 26 type ids of both families: any payload and attachment neither crashes
// nor leaks, leaves no pending asset request behind, and only a
// BeginRendering that parsed activates the job.
// Input: byte 0 chooses the type id (10000 + byte % 26 for the first 13,
// 11000 + the rest), byte 1 the memory attachment (0 none, 1 id 100, 2 id
// 102, 3 id 110), byte 2 where the payload ends and the attachment begins
// (as a share of the rest); the rest is payload and attachment.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <google/protobuf/stubs/logging.h>

#include "livelink/live_link2_manager.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/livelink.h"
#include "support/fuzz_expect.h"

using namespace Morva;
using fuzzsupport::expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int pick = data[0] % 26;
  const uint32_t typeId = pick < 13 ? 10000 + pick : 11000 + (pick - 13);
  static const uint32_t attachments[] = {0, 100, 102, 110};
  const uint32_t attachment = attachments[data[1] % 4];
  const size_t rest = size - 3;
  const size_t payloadSize = rest * data[2] / 255;
  const uint8_t* payload = data + 3;

  zvdx::LiveLink2Manager manager(nullptr);
  zvdx::LiveLink2Session session(&manager, nullptr, false);
  Networking::Message* message = LiveLink::createMessage(int(typeId));
  if (!message) return 0;  // no message of that id
  Err error;
  int failed = 0;
  Buffer in;
  in.addData(payload, payloadSize);
  if (!message->deserializePayload(error, failed, in)) {
    message->release();
    return 0;
  }
  if (attachment != 0) message->addMemAttachment(attachment, payload + payloadSize, rest - payloadSize);
  session.handle(message);
  expect(session.pendingRequests() == 0, "no asset request is left pending");
  expect(!manager.isActive() || typeId == LiveLink::BeginRendering::kTypeId, "only a rendering start activates");
  return 0;
}
