#pragma once
// What the version 1 server asks of the objects a program hands it: the
// endpoint that hears a host job start and end and takes its change
// buffers, and the plug-in renderer, the rendering side. Interfaces are
// found by their 64-bit ids, as the runtime's plug-ins answer them.
#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_critical_section.h"

namespace ZUtils {

inline constexpr uint64_t kDistRendSetActiveInterfaceId = 0x2019021401ull;
inline constexpr uint64_t kLiveLinkInterfaceId = 0x2019112001ull;
inline constexpr uint64_t kPluginRendererInterfaceId = 2009100802ull;

class ZorvInterface {
 public:
  virtual ~ZorvInterface() = default;
  virtual uint64_t interfaceId() const = 0;
  virtual const char* interfaceName() const = 0;
};

// Told by the server when a host job starts and ends.
class DistributedRendererSetActiveInterface : public ZorvInterface {
 public:
  uint64_t interfaceId() const override { return kDistRendSetActiveInterfaceId; }
  const char* interfaceName() const override { return "EXT_DIST_REND_SET_ACTIVE_INTERFACE"; }
  virtual void setActive() = 0;
  virtual void setInactive() = 0;
};

class ZorvDistributedRenderer {
 public:
  virtual ~ZorvDistributedRenderer() = default;
  // The interface of that id, or null; releasing it does nothing.
  virtual ZorvInterface* newInterface(uint64_t id) { return nullptr; }
  // One change buffer of the host; `extra` is 0 from this server.
  virtual void applyChanges(const void* buffer, size_t length, int64_t extra) = 0;
  // The lock the endpoint takes in its calls. The server takes it before
  // each call, giving up when it is stopped meanwhile, so that a stop made
  // under that lock never waits on a call that waits for it.
  virtual win32::CRITICAL_SECTION* serverLock() { return nullptr; }
};

// The rendering side of a live link. The ready word is 0 until `init` ran.
class ZorvPluginRenderer {
 public:
  virtual ~ZorvPluginRenderer() = default;
  virtual ZorvInterface* newInterface(uint64_t id) { return nullptr; }
  // Prepares the renderer for the server; sets nothing of the subclass.
  virtual void init() { m_initialised = true; }
  bool initialised() const { return m_initialised; }

 private:
  bool m_initialised = false;
};

}  // namespace ZUtils
