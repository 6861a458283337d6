/*
 * Binds the live-link messages to their protobuf payloads. Sending normalises negative zeros
 * through a chain of overloads that descends into sub-messages, then hands the payload to the
 * shared DR2 encoder; receiving starts from createMessage and parses into the wrapper's own
 * payload. The conversation check comes from the DR2Message base. Template bodies are instantiated
 * here alone, so the list and the switch have to stay in step with the message classes.
 */
#include "livelink/proto/livelink.h"

#include "livelink/proto/livelink.pb.h"
#include "livelink/proto/zero_signs.h"

namespace Morva::LiveLink {

namespace Proto {

// Each payload with floats or doubles clears their signs of zero here
// (zero_signs.h), sub-messages included.
template <class T>
void clearZeroSigns(T&) {}  // no float or double in the payload

// Vector and Transform come before the overloads that use them: a call binds to what is declared
// so far, and the empty template would accept either type without an error.
void clearZeroSigns(Vector& v) { Morva::Proto::clearVectorZeroSigns(v); }
void clearZeroSigns(Transform& t) { Morva::Proto::clearTransformZeroSigns(t); }
// The numbers are tested independently of each other. A value_double of -0.0 equals 0.0 and is
// rewritten as +0.0, whereas NaN equals nothing and is kept. The vector is tested for presence
// first, since mutable_ would add an empty one to the message.
void clearZeroSigns(Property& p) {
  if (p.value_double() == 0.0) p.set_value_double(0.0);
  if (p.value_float() == 0.0f) p.set_value_float(0.0f);
  if (p.has_value_vector()) clearZeroSigns(*p.mutable_value_vector());
}
// The floats sit one level down, inside the property, so without this overload the empty template
// would be chosen and a -0.0 there would reach the wire.
void clearZeroSigns(MsgSolvanePropertyChanged& m) {
  if (m.has_property()) clearZeroSigns(*m.mutable_property());
}
void clearZeroSigns(MsgUserCameraChanged& m) {
  if (m.has_property()) clearZeroSigns(*m.mutable_property());
}
void clearZeroSigns(MsgUserLightChanged& m) {
  if (m.has_property()) clearZeroSigns(*m.mutable_property());
}
// This message carries a transform rather than a property, hence the direct step to the transform
// overload.
void clearZeroSigns(MsgUserNodeChanged& m) {
  if (m.has_transform()) clearZeroSigns(*m.mutable_transform());
}

}  // namespace Proto

template <class Payload>
LiveLinkMessage<Payload>::LiveLinkMessage(uint32_t typeId, bool opensConversation)
    : DR2Message(typeId, opensConversation), m_payload(std::make_unique<Payload>()) {}

// Kept out of the header because deleting the payload through unique_ptr needs its complete class,
// which livelink.pb.h supplies.
template <class Payload>
LiveLinkMessage<Payload>::~LiveLinkMessage() = default;

template <class Payload>
bool LiveLinkMessage<Payload>::serializePayload(Err& error, Buffer& out) {
  // Works on the stored payload, so a caller reading it after a send finds the zeros already
  // normalised. Overloads for new payloads belong above this template, because the qualified name
  // is looked up here and not at instantiation.
  Proto::clearZeroSigns(*m_payload);
  return DR2::serializeLitePayload(error, out, *m_payload);
}

template <class Payload>
bool LiveLinkMessage<Payload>::deserializePayload(Err& error, int& failed, Buffer& in) {
  // Parsing replaces the payload's earlier contents, also when the input is empty.
  return DR2::deserializeLitePayload(error, failed, in, *m_payload);
}

// Each wrapper class needs its payload in this list, or its constructor and virtual methods stay
// undefined at link time.
template class LiveLinkMessage<Proto::MsgBeginLiveLinkJob>;
template class LiveLinkMessage<Proto::MsgJobAcceptedByLiveLinkServer>;
template class LiveLinkMessage<Proto::MsgBeginRendering>;
template class LiveLinkMessage<Proto::MsgSceneAssetFile>;
template class LiveLinkMessage<Proto::MsgGetSceneAssetFile>;
template class LiveLinkMessage<Proto::MsgClientBeginFrame>;
template class LiveLinkMessage<Proto::MsgRequestMainSceneStreamFromClient>;
template class LiveLinkMessage<Proto::MsgReceiveMainSceneStreamFromClient>;
template class LiveLinkMessage<Proto::MsgReceiveSceneUpdateFromClient>;
template class LiveLinkMessage<Proto::MsgSolvanePropertyChanged>;
template class LiveLinkMessage<Proto::MsgUserCameraChanged>;
template class LiveLinkMessage<Proto::MsgUserLightChanged>;
template class LiveLinkMessage<Proto::MsgUserNodeChanged>;

// Each call allocates a fresh wrapper with an empty payload and leaves it to the caller. The match
// is by exact id.
DR2::DR2Message* createMessage(int typeId) {
  switch (typeId) {
    case BeginLiveLinkJob::kTypeId: return new BeginLiveLinkJob;
    case JobAcceptedByLiveLinkServer::kTypeId: return new JobAcceptedByLiveLinkServer;
    case BeginRendering::kTypeId: return new BeginRendering;
    case SceneAssetFile::kTypeId: return new SceneAssetFile;
    case GetSceneAssetFile::kTypeId: return new GetSceneAssetFile;
    case ClientBeginFrame::kTypeId: return new ClientBeginFrame;
    case RequestMainSceneStreamFromClient::kTypeId: return new RequestMainSceneStreamFromClient;
    case ReceiveMainSceneStreamFromClient::kTypeId: return new ReceiveMainSceneStreamFromClient;
    case ReceiveSceneUpdateFromClient::kTypeId: return new ReceiveSceneUpdateFromClient;
    case SolvanePropertyChanged::kTypeId: return new SolvanePropertyChanged;
    case UserCameraChanged::kTypeId: return new UserCameraChanged;
    case UserLightChanged::kTypeId: return new UserLightChanged;
    case UserNodeChanged::kTypeId: return new UserNodeChanged;
    // Null means the id is not of this family, which lets a caller try another factory.
    default: return nullptr;
  }
}

}  // namespace Morva::LiveLink
