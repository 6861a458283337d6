#pragma once
// What the shared-session client needs of the live-link manager: the
// client session in its slot, sending on it, its observers and its abort.
// The manager is the one implementation; a test can stand between the two
// to hold a send while the connection's events arrive.
namespace Morva {
class Err;
}
namespace Morva::Networking {
struct PumpCallbacks;
}
namespace Morva::Brena {
class BMessage;
}

namespace zvdx {

class LiveLink2Session;
class ILiveLinkBrenaSessionObserver;

class IBrenaSessionLink {
 public:
  virtual ~IBrenaSessionLink() = default;
  virtual LiveLink2Session* openClientSession(Morva::Err& error, Morva::Networking::PumpCallbacks* callbacks) = 0;
  // False, with the message released, without a client session.
  virtual bool sendBrenaMessage(Morva::Brena::BMessage* message) = 0;
  virtual void addBrenaObserver(ILiveLinkBrenaSessionObserver* observer) = 0;
  // Once it returns, the session tells the observer nothing more.
  virtual void removeBrenaObserver(ILiveLinkBrenaSessionObserver* observer) = 0;
  virtual void abortBrenaSession(bool afterSending = false) = 0;
};

}  // namespace zvdx
