#pragma once
// The live-link messages, type ids 10000 to 10012: one wrapper class each,
// owning one payload of the matching class of livelink.proto ("Msg" + the
// class name). The payload classes are only declared here; code that reads
// or writes fields includes "livelink/proto/livelink.pb.h".
#include <cstdint>
#include <memory>

#include "livelink/proto/dr2_message.h"

namespace Morva::LiveLink {

namespace Proto {
class MsgBeginLiveLinkJob;
class MsgJobAcceptedByLiveLinkServer;
class MsgBeginRendering;
class MsgSceneAssetFile;
class MsgGetSceneAssetFile;
class MsgClientBeginFrame;
class MsgRequestMainSceneStreamFromClient;
class MsgReceiveMainSceneStreamFromClient;
class MsgReceiveSceneUpdateFromClient;
class MsgSolvanePropertyChanged;
class MsgUserCameraChanged;
class MsgUserLightChanged;
class MsgUserNodeChanged;
}  // namespace Proto

// Attachment ids of this family.
constexpr uint32_t kSceneUpdateAttachment = 100;  // ReceiveSceneUpdateFromClient: the change stream
constexpr uint32_t kSceneStreamAttachment = 102;  // BeginRendering: the whole scene as a stream
constexpr uint32_t kFrameChangesAttachment = 110; // ClientBeginFrame: the frame's change stream

// A wrapper: the type id and its payload, which it destroys before the
// library's part of the message.
template <class Payload>
class LiveLinkMessage : public DR2::DR2Message {
 public:
  ~LiveLinkMessage() override;
  // Encodes the payload, after clearing the sign of every float and double
  // that compares equal to zero, so that -0.0 is not written (as +0.0 is
  // not); NaN is written.
  bool serializePayload(Err& error, Buffer& out) override;
  bool deserializePayload(Err& error, int& failed, Buffer& in) override;

  Payload& payload() { return *m_payload; }
  const Payload& payload() const { return *m_payload; }

 protected:
  LiveLinkMessage(uint32_t typeId, bool opensConversation);

 private:
  std::unique_ptr<Payload> m_payload;
};

class BeginLiveLinkJob final : public LiveLinkMessage<Proto::MsgBeginLiveLinkJob> {
 public:
  static constexpr uint32_t kTypeId = 10000;
  BeginLiveLinkJob() : LiveLinkMessage(kTypeId, true) {}
};
class JobAcceptedByLiveLinkServer final : public LiveLinkMessage<Proto::MsgJobAcceptedByLiveLinkServer> {
 public:
  static constexpr uint32_t kTypeId = 10001;
  JobAcceptedByLiveLinkServer() : LiveLinkMessage(kTypeId, false) {}
};
class BeginRendering final : public LiveLinkMessage<Proto::MsgBeginRendering> {
 public:
  static constexpr uint32_t kTypeId = 10002;
  BeginRendering() : LiveLinkMessage(kTypeId, false) {}
};
class SceneAssetFile final : public LiveLinkMessage<Proto::MsgSceneAssetFile> {
 public:
  static constexpr uint32_t kTypeId = 10003;
  SceneAssetFile() : LiveLinkMessage(kTypeId, false) {}
};
class GetSceneAssetFile final : public LiveLinkMessage<Proto::MsgGetSceneAssetFile> {
 public:
  static constexpr uint32_t kTypeId = 10004;
  GetSceneAssetFile() : LiveLinkMessage(kTypeId, false) {}
};
class ClientBeginFrame final : public LiveLinkMessage<Proto::MsgClientBeginFrame> {
 public:
  static constexpr uint32_t kTypeId = 10005;
  ClientBeginFrame() : LiveLinkMessage(kTypeId, false) {}
};
class RequestMainSceneStreamFromClient final : public LiveLinkMessage<Proto::MsgRequestMainSceneStreamFromClient> {
 public:
  static constexpr uint32_t kTypeId = 10006;
  RequestMainSceneStreamFromClient() : LiveLinkMessage(kTypeId, false) {}
};
class ReceiveMainSceneStreamFromClient final : public LiveLinkMessage<Proto::MsgReceiveMainSceneStreamFromClient> {
 public:
  static constexpr uint32_t kTypeId = 10007;
  ReceiveMainSceneStreamFromClient() : LiveLinkMessage(kTypeId, false) {}
};
class ReceiveSceneUpdateFromClient final : public LiveLinkMessage<Proto::MsgReceiveSceneUpdateFromClient> {
 public:
  static constexpr uint32_t kTypeId = 10008;
  ReceiveSceneUpdateFromClient() : LiveLinkMessage(kTypeId, false) {}
};
class SolvanePropertyChanged final : public LiveLinkMessage<Proto::MsgSolvanePropertyChanged> {
 public:
  static constexpr uint32_t kTypeId = 10009;
  SolvanePropertyChanged() : LiveLinkMessage(kTypeId, false) {}
};
class UserCameraChanged final : public LiveLinkMessage<Proto::MsgUserCameraChanged> {
 public:
  static constexpr uint32_t kTypeId = 10010;
  UserCameraChanged() : LiveLinkMessage(kTypeId, false) {}
};
class UserLightChanged final : public LiveLinkMessage<Proto::MsgUserLightChanged> {
 public:
  static constexpr uint32_t kTypeId = 10011;
  UserLightChanged() : LiveLinkMessage(kTypeId, false) {}
};
class UserNodeChanged final : public LiveLinkMessage<Proto::MsgUserNodeChanged> {
 public:
  static constexpr uint32_t kTypeId = 10012;
  UserNodeChanged() : LiveLinkMessage(kTypeId, false) {}
};

constexpr uint32_t kFirstTypeId = BeginLiveLinkJob::kTypeId;
constexpr uint32_t kLastTypeId = UserNodeChanged::kTypeId;

// A new wrapper with an empty payload for the ids 10000 to 10012, else null.
DR2::DR2Message* createMessage(int typeId);

extern template class LiveLinkMessage<Proto::MsgBeginLiveLinkJob>;
extern template class LiveLinkMessage<Proto::MsgJobAcceptedByLiveLinkServer>;
extern template class LiveLinkMessage<Proto::MsgBeginRendering>;
extern template class LiveLinkMessage<Proto::MsgSceneAssetFile>;
extern template class LiveLinkMessage<Proto::MsgGetSceneAssetFile>;
extern template class LiveLinkMessage<Proto::MsgClientBeginFrame>;
extern template class LiveLinkMessage<Proto::MsgRequestMainSceneStreamFromClient>;
extern template class LiveLinkMessage<Proto::MsgReceiveMainSceneStreamFromClient>;
extern template class LiveLinkMessage<Proto::MsgReceiveSceneUpdateFromClient>;
extern template class LiveLinkMessage<Proto::MsgSolvanePropertyChanged>;
extern template class LiveLinkMessage<Proto::MsgUserCameraChanged>;
extern template class LiveLinkMessage<Proto::MsgUserLightChanged>;
extern template class LiveLinkMessage<Proto::MsgUserNodeChanged>;

}  // namespace Morva::LiveLink
