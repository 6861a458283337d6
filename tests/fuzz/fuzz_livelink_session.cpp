// The version 2 session's handling of received messages, for each of the
// 26 type ids of both families: any payload and attachment neither crashes
// nor leaks, leaves no pending asset request behind, and only a
// BeginRendering that parsed activates the job. The peer's setting changes
// reach the application's callback at most once each and stay remembered
// within bounds; a file attachment named by the payload lands inside the
// cache folder or is refused. The shared-session messages reach the
// client's handlers, which a client without a running request survives;
// the server's camera commands reach the callback as kinds 4 and 5.
// Input: byte 0 chooses the type id (10000 + byte % 26 for the first 13,
// 11000 + the rest), byte 1 the memory attachment (0 none, 1 id 100, 2 id
// 102, 3 id 110), byte 2 where the payload ends and the attachment begins
// (as a share of the rest); the rest is payload and attachment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "livelink/brena_session_observer.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/brena_proto.h"
#include "livelink/proto/livelink.h"
#include "platform/networking/pump_session.h"
#include "zvdx/options/variant.h"
#include "support/fuzz_expect.h"

using namespace Morva;
using fuzzsupport::expect;

namespace {

// Hands what the session reports straight to the client's handlers, as its
// control thread would.
class DirectObserver final : public zvdx::ILiveLinkBrenaSessionObserver {
 public:
  explicit DirectObserver(zvdx::LiveLinkBrenaController& client) : m_client(client) {}
  void onConnectionState(int state, const char* text) override {
    zvdx::BrenaControlEvent event;
    event.kind = zvdx::BrenaControlEvent::kConnectionState;
    event.connectionState = state;
    event.text = ZUtils::CharString(text ? text : "");
    m_client.handleEvent(event);
  }
  void onSessionResponse(int result, const char* text) override {
    zvdx::BrenaControlEvent event;
    event.number = result;
    event.text = ZUtils::CharString(text ? text : "");
    m_client.handleEvent(event);
    ++heard;
  }
  void onSessionSettings(const zvdx::BrenaThumbnailSettings& settings) override {
    m_client.onSessionSettings(settings);
  }
  void onUploadAck(bool success, int next) override {
    zvdx::BrenaControlEvent event;
    event.kind = zvdx::BrenaControlEvent::kUploadAck;
    event.success = success;
    event.number = next;
    m_client.handleEvent(event);
    ++heard;
  }
  void onMainCameraAck() override {
    zvdx::BrenaControlEvent event;
    event.kind = zvdx::BrenaControlEvent::kCameraAck;
    m_client.handleEvent(event);
    ++heard;
  }
  int heard = 0;

 private:
  zvdx::LiveLinkBrenaController& m_client;
};

}  // namespace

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
  zvdx::LiveLinkBrenaController client(&manager);
  DirectObserver observer(client);
  session.addBrenaObserver(&observer);
  Networking::Message* message = LiveLink::createMessage(int(typeId));
  if (!message) message = Brena::createMessage(int(typeId));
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
  int heard = 0;
  manager.settingsListener().setRemoteChangeCallback(
      [](void* user, zvdx::ComponentType kind, const char*, zvdx::Variant) {
        expect(kind >= zvdx::kComponentSubState && kind <= zvdx::kComponentCameraTransform, "a known change kind");
        ++*static_cast<int*>(user);
      },
      &heard);
  session.handle(message);
  expect(heard <= 1, "one message, at most one change");
  const bool command = typeId == Brena::SwitchViewPoint::kTypeId || typeId == Brena::SetCameraTransform::kTypeId;
  expect(!command || heard == 1, "the server's camera commands reach the application");
  expect(manager.settingsListener().pendingRemoteCount() == size_t(command ? 0 : heard),
         "a setting change heard is remembered");
  const bool answer = typeId == Brena::SessionResponse::kTypeId || typeId == Brena::UploadAck::kTypeId ||
                      typeId == Brena::UserMainCameraRepositionedAck::kTypeId;
  expect(observer.heard == (answer ? 1 : 0), "the server's answers reach the client");
  int state = client.getState();
  expect(state == zvdx::IBrenaSessionControl::kIdle, "a client without a request stays idle");
  expect(session.pendingRequests() == 0, "no asset request is left pending");

  // The bytes after the payload as the name of an attachment.
  Buffer name;
  name.addData(payload + payloadSize, rest - payloadSize);
  Networking::FileAttachmentNotice notice;
  notice.typeId = LiveLink::SceneAssetFile::kTypeId;
  notice.name = &name;
  notice.mode = 2;
  bool refused = false;
  if (manager.assetCache().onFileAttachment(error, notice, refused)) {
    expect(notice.file != nullptr, "an accepted attachment has a file");
    const std::string folder = manager.assetCache().sceneFolder().ptr();
    const std::string path = notice.file->path();
    expect(path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0 &&
               path.find('/', folder.size() + 1) == std::string::npos,
           "the file lands directly in the cache folder");
    expect(zvdx::isPlainFileName(path.substr(folder.size() + 1)), "under a plain name");
    notice.file->abandon();
    notice.file->addRefCount(-1);
  } else {
    expect(notice.file == nullptr, "a refused attachment has no file");
  }
  expect(!manager.isActive() || typeId == LiveLink::BeginRendering::kTypeId, "only a rendering start activates");
  return 0;
}
