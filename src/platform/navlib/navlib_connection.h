#pragma once
// The navigation library's side of one application: its properties by name,
// each either answered by the application's accessors or kept by the
// library (the command set, the active set, the frame timing), the device
// events while the connection is open, and the camera motion they make.
// GUI thread only: the accessors are called on the thread that writes
// "frame.time" or calls advance.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/navlib/navlib_error.h"
#include "platform/navlib/navlib_event_source.h"
#include "platform/navlib/navlib_value.h"

namespace TDx::SpaceMouse::Navigation3D {
class IAccessors;
}

namespace navlib {

class Connection {
 public:
  using Accessors = TDx::SpaceMouse::Navigation3D::IAccessors;

  // events opens the device's events under a profile name; the default is
  // the device daemon's.
  explicit Connection(Accessors& accessors, EventSourceFactory events = openDaemonEvents);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Throws what the event source throws; an open connection is closed first.
  void open(const std::string& profile);
  void close();
  bool isOpen() const { return m_events != nullptr; }
  const std::string& profile() const { return m_profile; }

  // A write to a property the accessors serve reaches them; one the library
  // keeps is stored, and a frame time moves the camera by the pending
  // events. kNotServed for names the library does not know, kNotHandled for
  // read-only ones, kWrongType for a value of another type.
  virtual Result write(std::string_view property, const Value& value);
  // value takes the answer only when it is kOk and the accessor wrote one;
  // a kept property never written answers kNoValue.
  Result read(std::string_view property, Value& value) const;
  // What the application last wrote to a kept property; null when nothing.
  const Value* kept(std::string_view property) const;

  // Moves the camera by each pending motion event (at most maxEvents);
  // the number of events that moved it.
  int advance(int maxEvents = 256);

 private:
  Accessors& m_accessors;
  EventSourceFactory m_openEvents;
  std::unique_ptr<EventSource> m_events;
  std::string m_profile;
  std::map<std::string, Value, std::less<>> m_kept;
};

}  // namespace navlib
