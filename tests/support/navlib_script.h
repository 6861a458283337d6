/*
 * Puts a DeviceScript owned by the test behind the application's device connection. The factory
 * from scriptedConnection makes a ScriptedConnection, which hands its base class an opener; that
 * opener yields a ScriptedEvents draining the script's queue. All of them hold the script by
 * reference, so it must outlive the factory, the connections and the event sources.
 */
#pragma once
// A 3D-mouse connection the test drives: device events it queues, opens and
// closes it counts, every write the application makes to the library, and
// a property whose write fails with a chosen code.
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/navlib_connection.h"
#include "platform/navlib/navlib_event_source.h"
#include "platform/navlib/spnav_records.h"

namespace testsupport {

struct DeviceScript {
  struct Write {
    std::string property;
    navlib::Value value;
  };
  std::deque<spnav_event> pending;
  int opens = 0;
  int closes = 0;
  std::string profile;
  bool refuse = false;  // opening throws as without a daemon
  std::string failingProperty;
  navlib::Result failure = navlib::kNotHandled;
  std::vector<Write> writes;

  int writesOf(const std::string& property) const {
    int n = 0;
    for (const Write& w : writes) n += w.property == property ? 1 : 0;
    return n;
  }
};

class ScriptedEvents final : public navlib::EventSource {
 public:
  explicit ScriptedEvents(DeviceScript& script) : m_script(script) {}
  // An end of the source counts as a close, whoever destroys it.
  ~ScriptedEvents() override { ++m_script.closes; }
  // Hands out events oldest first; on an empty queue `event` stays untouched, and events queued
  // later are still delivered.
  bool next(spnav_event& event) override {
    if (m_script.pending.empty()) return false;
    event = m_script.pending.front();
    m_script.pending.pop_front();
    return true;
  }

 private:
  DeviceScript& m_script;
};

class ScriptedConnection final : public navlib::Connection {
 public:
  ScriptedConnection(Accessors& accessors, DeviceScript& script)
      : Connection(accessors,
                   [&script](const std::string& profile) -> std::unique_ptr<navlib::EventSource> {
                     // Thrown before the lines below, so a refused opening changes neither `opens`
                     // nor `profile`.
                     if (script.refuse) throw std::runtime_error(navlib::kNoDaemonText);
                     ++script.opens;
                     script.profile = profile;
                     return std::make_unique<ScriptedEvents>(script);
                   }),
        m_script(script) {}
  navlib::Result write(std::string_view property, const navlib::Value& value) override {
    // Recorded before the failure check, so writesOf counts failed writes too, though the base
    // class never receives those.
    m_script.writes.push_back({std::string(property), value});
    if (property == m_script.failingProperty) return m_script.failure;
    return Connection::write(property, value);
  }

 private:
  DeviceScript& m_script;
};

inline TDx::SpaceMouse::Navigation3D::CNavigation3D::ConnectionFactory scriptedConnection(
    DeviceScript& script) {
  return [&script](TDx::SpaceMouse::Navigation3D::IAccessors& accessors) {
    return std::make_unique<ScriptedConnection>(accessors, script);
  };
}

}  // namespace testsupport
