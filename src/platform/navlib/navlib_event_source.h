#pragma once
// Where the device's events come from: libspnav's connection to the device
// daemon in a run, a source of the tests' own in tests. Events are
// libspnav's records (platform/navlib/spnav_records.h).
#include <functional>
#include <memory>
#include <string>

union spnav_event;

namespace navlib {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next pending event; false, leaving event as it is, when none is pending.
  virtual bool next(spnav_event& event) = 0;
};

using EventSourceFactory = std::function<std::unique_ptr<EventSource>(const std::string& profile)>;

// What opening throws, with the text the application recognises as "no
// device service on this machine".
inline constexpr const char* kNoDaemonText = "Cannot create a connection to the 3DMouse.";

// The device daemon's events over libspnav, the client named after the
// profile. Throws std::runtime_error with kNoDaemonText when no daemon
// answers or another connection of this process is open (libspnav keeps one).
std::unique_ptr<EventSource> openDaemonEvents(const std::string& profile);

}  // namespace navlib
