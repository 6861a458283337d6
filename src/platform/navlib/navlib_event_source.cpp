#include "platform/navlib/navlib_event_source.h"

#include <stdexcept>

#include "platform/navlib/spnav_records.h"

namespace navlib {

namespace {

// libspnav holds one daemon connection per process.
bool daemonOpen = false;

class DaemonEvents final : public EventSource {
 public:
  ~DaemonEvents() override {
    spnav_close();
    daemonOpen = false;
  }
  bool next(spnav_event& event) override {
    spnav_event polled{};
    if (spnav_poll_event(&polled) == 0) return false;
    // A motion's data points into libspnav's own buffer: not ours to keep.
    if (polled.type == SPNAV_EVENT_MOTION) polled.motion.data = nullptr;
    event = polled;
    return true;
  }
};

}  // namespace

std::unique_ptr<EventSource> openDaemonEvents(const std::string& profile) {
  if (daemonOpen || spnav_open() == -1) throw std::runtime_error(kNoDaemonText);
  daemonOpen = true;
  auto events = std::make_unique<DaemonEvents>();
  // Daemons before protocol 1 know no client names; their refusal changes nothing.
  spnav_client_name(profile.c_str());
  return events;
}

}  // namespace navlib
