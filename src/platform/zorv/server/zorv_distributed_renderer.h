#pragma once
// What the version 1 server asks of the objects a program hands it: the
// endpoint that hears a host job start and end and takes its change
// buffers, and the plug-in renderer, the rendering side. Both are objects of
// the runtime's plug-in model: their interfaces are found by 64-bit id.
#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_critical_section.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"

class PStream;

namespace ZUtils {

inline constexpr uint64_t kDistRendSetActiveInterfaceId = 0x2019021401ull;
inline constexpr uint64_t kLiveLinkInterfaceId = 0x2019112001ull;
inline constexpr uint64_t kPluginRendererInterfaceId = 2009100802ull;

// The capacity of a stream the endpoint makes for the server.
inline constexpr int32_t kEndpointStreamBytes = 1 << 20;

// The server's record of a host job; the context word is handed to a scene
// file that the job appends.
struct ZorvSequenceData {
  uint64_t context = 0;
};

// The server's record of the frame a host asks for.
struct ZorvFrameData {
  int32_t frame = 0;
};

// Told by the server when a host job starts and ends. It is a base of the
// endpoint and has no owner, so releasing it does nothing.
class DistributedRendererSetActiveInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return kDistRendSetActiveInterfaceId; }
  PluginBase* getOwner() override { return nullptr; }
  const char* getInterfaceName() const override { return "EXT_DIST_REND_SET_ACTIVE_INTERFACE"; }
  virtual void setActive() = 0;
  virtual void setInactive() = 0;
};

// The endpoint's operations in the order of the runtime's table. The
// operations the server may call but this program gives no meaning keep
// their place as reserved slots.
class ZorvDistributedRenderer : public PluginBase {
 public:
  ZorvDistributedRenderer() = default;
  ~ZorvDistributedRenderer() override = default;

  // newInterface, deleteInterface (nothing), addInterface, removeInterface
  // are PluginBase's.

  // A memory stream of kEndpointStreamBytes per block, for the server to
  // fill; deleteMemoryStream frees it.
  virtual PStream* newMemoryStream();
  virtual void deleteMemoryStream(PStream* stream);
  virtual void reservedSlot7() {}
  virtual void reservedSlot8() {}
  virtual int32_t reservedSlot9() { return 0; }
  virtual void reservedSlot10() {}
  virtual ZorvSequenceData* getSequenceData() { return &m_sequenceData; }
  virtual ZorvFrameData* getFrameData() { return &m_frameData; }
  // A zero-initialised word kept after the frame data.
  virtual uint64_t* getFrameWord() { return &m_frameWord; }
  // Writes 1 into `value` and answers 1; answers 4 without one.
  virtual int32_t reservedSlot14(int32_t* value) {
    if (!value) return 4;
    *value = 1;
    return 1;
  }
  // 1 for a non-zero argument, else 8.
  virtual int32_t reservedSlot15(intptr_t argument) { return argument != 0 ? 1 : 8; }
  virtual void reservedSlot16() {}
  virtual void setSettingA(int32_t value) { m_settingA = value; }
  virtual int32_t getSettingA() { return m_settingA; }
  virtual int32_t getSettingB() { return m_settingB; }
  virtual void setSettingB(int32_t value) { m_settingB = value; }
  virtual void reservedSlot21() {}
  virtual void reservedSlot22() {}
  virtual int32_t reservedSlot23() { return 0; }
  // One change buffer of the host; `extra` is 0 from this server.
  virtual void applyChanges(const void* buffer, size_t length, int64_t extra) = 0;

  // The lock the endpoint takes in its calls. The server takes it before
  // each call, giving up when it is stopped meanwhile, so that a stop made
  // under that lock never waits on a call that waits for it.
  virtual win32::CRITICAL_SECTION* serverLock() { return nullptr; }

 protected:
  ZorvSequenceData m_sequenceData;
  ZorvFrameData m_frameData;
  uint64_t m_frameWord = 0;
  int32_t m_settingA = 0;
  int32_t m_settingB = 0;
};

// The rendering side of a live link. The ready word is 0 until `init` ran.
class ZorvPluginRenderer : public PluginBase {
 public:
  // Prepares the renderer for the server; sets nothing of the subclass.
  virtual void init() { m_initialised = true; }
  bool initialised() const { return m_initialised; }

 private:
  bool m_initialised = false;
};

}  // namespace ZUtils
