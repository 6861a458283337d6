#pragma once
// The shared-session messages, type ids 11000 to 11012: one wrapper class
// each, owning one payload of the matching class of brena_proto.proto
// ("Msg" + the class name). The payload classes are only declared here;
// code that reads or writes fields includes
// "livelink/proto/brena_proto.pb.h".
#include <cstdint>
#include <memory>

#include "platform/networking/message.h"

namespace Morva::Brena {

namespace Proto {
class MsgCreateSession;
class MsgJoinSession;
class MsgDestroySession;
class MsgSessionResponse;
class MsgUploadScene;
class MsgUploadAsset;
class MsgUploadAck;
class MsgUserMainCameraRepositioned;
class MsgUserMainCameraRepositionedAck;
class MsgRenderStarted;
class MsgNewViewPoint;
class MsgSwitchViewPoint;
class MsgSetCameraTransform;
}  // namespace Proto

// Attachment ids of this family.
constexpr uint32_t kSceneFileAttachment = 100;    // UploadScene: the exported scene (file, mode 1)
constexpr uint32_t kProjectFileAttachment = 101;  // UploadScene: the project file (file, mode 2)
constexpr uint32_t kAssetFileAttachment = 102;    // UploadAsset: the asset (file, mode 2)
constexpr uint32_t kThumbnailAttachment = 105;    // NewViewPoint: the thumbnail (memory)

// The base of the family: the send check of the live-link messages, with
// CreateSession and JoinSession as the conversation openers.
class BMessage : public Networking::Message {
 public:
  bool checkSendOptions(bool& result, Err& error, void* reserved,
                        const Networking::SendMessageOptions& options) override;
  bool opensConversation() const { return m_opensConversation; }

 protected:
  BMessage(uint32_t typeId, bool opensConversation) : Message(typeId), m_opensConversation(opensConversation) {}

 private:
  bool m_opensConversation;
};

// A wrapper: the type id and its payload, which it destroys before the
// library's part of the message.
template <class Payload>
class BrenaMessage : public BMessage {
 public:
  ~BrenaMessage() override;
  // Encodes the payload after clearing the sign of every float that
  // compares equal to zero, so that -0.0 is not written; NaN is written.
  bool serializePayload(Err& error, Buffer& out) override;
  bool deserializePayload(Err& error, int& failed, Buffer& in) override;

  Payload& payload() { return *m_payload; }
  const Payload& payload() const { return *m_payload; }

 protected:
  BrenaMessage(uint32_t typeId, bool opensConversation);

 private:
  std::unique_ptr<Payload> m_payload;
};

#define SOLVANE_BRENA_MESSAGE(Name, id, opens)                        \
  class Name final : public BrenaMessage<Proto::Msg##Name> {          \
   public:                                                            \
    static constexpr uint32_t kTypeId = id;                           \
    Name() : BrenaMessage(kTypeId, opens) {}                          \
  };
SOLVANE_BRENA_MESSAGE(CreateSession, 11000, true)
SOLVANE_BRENA_MESSAGE(JoinSession, 11001, true)
SOLVANE_BRENA_MESSAGE(DestroySession, 11002, false)
SOLVANE_BRENA_MESSAGE(SessionResponse, 11003, false)
SOLVANE_BRENA_MESSAGE(UploadScene, 11004, false)
SOLVANE_BRENA_MESSAGE(UploadAsset, 11005, false)
SOLVANE_BRENA_MESSAGE(UploadAck, 11006, false)
SOLVANE_BRENA_MESSAGE(UserMainCameraRepositioned, 11007, false)
SOLVANE_BRENA_MESSAGE(UserMainCameraRepositionedAck, 11008, false)
SOLVANE_BRENA_MESSAGE(RenderStarted, 11009, false)
SOLVANE_BRENA_MESSAGE(NewViewPoint, 11010, false)
SOLVANE_BRENA_MESSAGE(SwitchViewPoint, 11011, false)
SOLVANE_BRENA_MESSAGE(SetCameraTransform, 11012, false)
#undef SOLVANE_BRENA_MESSAGE

constexpr uint32_t kFirstTypeId = CreateSession::kTypeId;
constexpr uint32_t kLastTypeId = SetCameraTransform::kTypeId;

// A new wrapper with an empty payload for the ids 11000 to 11012, else
// null: the session's second factory, after the live-link one.
BMessage* createMessage(int typeId);

}  // namespace Morva::Brena
