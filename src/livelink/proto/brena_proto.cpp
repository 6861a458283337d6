/*
 * Carries the shared-session messages between typed payloads and wire bytes. An outgoing wrapper
 * has its conversation checked against its kind, then its payload is stripped of negative zeros
 * and encoded by the DR2 helpers. For an incoming one, createMessage picks the wrapper by type id
 * and deserializePayload fills its payload. The template bodies live here, where the payload
 * classes are complete, so the list of instantiations and the switch must both cover each message.
 */
#include "livelink/proto/brena_proto.h"

#include "livelink/proto/brena_proto.pb.h"
#include "livelink/proto/dr2_message.h"
#include "livelink/proto/zero_signs.h"

namespace Morva::Brena {

namespace Proto {

// Each payload with floats clears their signs of zero (zero_signs.h).
template <class T>
void clearZeroSigns(T&) {}  // no float in the payload

// -0.0f compares equal to 0.0f, so a red of -0.0 is stored back as +0.0, while 0.5 and NaN fail
// the test and stay as they are. This overload has to precede the SessionInfo one, whose call
// would otherwise pick the empty template.
void clearZeroSigns(Color& c) {
  if (c.r() == 0.0f) c.set_r(0.0f);
  if (c.g() == 0.0f) c.set_g(0.0f);
  if (c.b() == 0.0f) c.set_b(0.0f);
}
// The has_ test comes first because mutable_ creates a missing sub-message, which would then be
// encoded as present.
void clearZeroSigns(SessionInfo& info) {
  if (info.has_avatar_color()) clearZeroSigns(*info.mutable_avatar_color());
}
void clearZeroSigns(MsgCreateSession& m) {
  if (m.has_session_info()) clearZeroSigns(*m.mutable_session_info());
}
void clearZeroSigns(MsgJoinSession& m) {
  if (m.has_session_info()) clearZeroSigns(*m.mutable_session_info());
}
void clearZeroSigns(MsgUserMainCameraRepositioned& m) {
  if (m.has_transform()) Morva::Proto::clearTransformZeroSigns(*m.mutable_transform());
}
void clearZeroSigns(MsgSetCameraTransform& m) {
  if (m.has_transform()) Morva::Proto::clearTransformZeroSigns(*m.mutable_transform());
}

}  // namespace Proto

// A refusal shows in both the return value and `result`. For example, conversation -1 passes for
// CreateSession but is refused for UploadScene.
bool BMessage::checkSendOptions(bool& result, Err& error, void*, const Networking::SendMessageOptions& options) {
  return DR2::checkConversation(m_opensConversation, result, error, options);
}

template <class Payload>
BrenaMessage<Payload>::BrenaMessage(uint32_t typeId, bool opensConversation)
    : BMessage(typeId, opensConversation), m_payload(std::make_unique<Payload>()) {}

// Defined here because unique_ptr can destroy the payload only where its class is complete; the
// header merely declares it.
template <class Payload>
BrenaMessage<Payload>::~BrenaMessage() = default;

template <class Payload>
bool BrenaMessage<Payload>::serializePayload(Err& error, Buffer& out) {
  // Changes the stored payload itself, and must run before the encoder measures it. The qualified
  // call sees only overloads declared above this point; a later one would be silently passed over
  // for the empty template.
  Proto::clearZeroSigns(*m_payload);
  return DR2::serializeLitePayload(error, out, *m_payload);
}

template <class Payload>
bool BrenaMessage<Payload>::deserializePayload(Err& error, int& failed, Buffer& in) {
  return DR2::deserializeLitePayload(error, failed, in, *m_payload);
}

// Other sources see no template bodies, so a wrapper whose payload is not listed here fails to
// link.
template class BrenaMessage<Proto::MsgCreateSession>;
template class BrenaMessage<Proto::MsgJoinSession>;
template class BrenaMessage<Proto::MsgDestroySession>;
template class BrenaMessage<Proto::MsgSessionResponse>;
template class BrenaMessage<Proto::MsgUploadScene>;
template class BrenaMessage<Proto::MsgUploadAsset>;
template class BrenaMessage<Proto::MsgUploadAck>;
template class BrenaMessage<Proto::MsgUserMainCameraRepositioned>;
template class BrenaMessage<Proto::MsgUserMainCameraRepositionedAck>;
template class BrenaMessage<Proto::MsgRenderStarted>;
template class BrenaMessage<Proto::MsgNewViewPoint>;
template class BrenaMessage<Proto::MsgSwitchViewPoint>;
template class BrenaMessage<Proto::MsgSetCameraTransform>;

// Returns a newly allocated wrapper and keeps no pointer to it. An id without a case, such as
// 10999, gives null, so the caller has to test the result.
BMessage* createMessage(int typeId) {
  switch (typeId) {
    case CreateSession::kTypeId: return new CreateSession;
    case JoinSession::kTypeId: return new JoinSession;
    case DestroySession::kTypeId: return new DestroySession;
    case SessionResponse::kTypeId: return new SessionResponse;
    case UploadScene::kTypeId: return new UploadScene;
    case UploadAsset::kTypeId: return new UploadAsset;
    case UploadAck::kTypeId: return new UploadAck;
    case UserMainCameraRepositioned::kTypeId: return new UserMainCameraRepositioned;
    case UserMainCameraRepositionedAck::kTypeId: return new UserMainCameraRepositionedAck;
    case RenderStarted::kTypeId: return new RenderStarted;
    case NewViewPoint::kTypeId: return new NewViewPoint;
    case SwitchViewPoint::kTypeId: return new SwitchViewPoint;
    case SetCameraTransform::kTypeId: return new SetCameraTransform;
    default: return nullptr;
  }
}

}  // namespace Morva::Brena
