#pragma once
// The manager that pages tiled levels and tiles in and out. The renderer
// runtime supplies it (ours, ZorvResidencyManager, is built in
// src/platform/zorv/residency); the image buffers only call it through this
// interface, whose vtable and type information live here, so that this
// library needs none of the runtime's code, sanitizer builds included.
#include <atomic>
#include <cstdint>

namespace ZUtils {

class ManagedResource;
class ProgressCallback;

// The manager's record of one registered resource, stored as the resource's
// `owner`. Readers test it without a lock.
class ResidencyRecord {
 public:
  static constexpr uint32_t kResidentWithoutLock = 501;

  // Low 16 bits: the residency level; the high bits are the manager's.
  std::atomic<uint32_t> state{0};
  // Readers overwrite it with the manager's currentStamp; one untorn store.
  std::atomic<int32_t> lastUseStamp{0};

  uint32_t residencyLevel() const { return state.load(std::memory_order_relaxed) & 0xFFFFu; }
};

// What tests read of the manager's work so far.
struct ResidencyCounters {
  int64_t registeredResources = 0;
  int64_t registrations = 0;
  int64_t locks = 0;
  int64_t unlocks = 0;
  int64_t pageIns = 0;
  int64_t pageOuts = 0;
  int64_t residentBytes = 0;
  // Texel-read brackets opened and closed, and locks taken inside one.
  int64_t texelReads = 0;
  int64_t texelReadsEnded = 0;
  int64_t locksInTexelRead = 0;
  // Registration brackets opened and closed, and registrations made inside one.
  int64_t registrationBatches = 0;
  int64_t registrationBatchesEnded = 0;
  int64_t registrationsInBatch = 0;
};

class ResidencyManager {
 public:
  ResidencyManager(const ResidencyManager&) = delete;
  ResidencyManager& operator=(const ResidencyManager&) = delete;
  virtual ~ResidencyManager();

  // The resource's record is set (setOwner) before this returns; `context`
  // comes back to its pageIn. Registering a registered resource does nothing.
  virtual void registerResource(int threadIndex, ManagedResource* resource, void* context) = 0;
  // Clears the record; the manager never calls the resource again and the
  // caller may delete it. The resource must not be locked.
  virtual void unregisterResource(int threadIndex, ManagedResource* resource) = 0;
  // Pages the resource in when it is not resident; it stays resident until
  // the matching unlock.
  virtual void lockResource(int threadIndex, ManagedResource* resource) = 0;
  virtual void unlockResource(int threadIndex, ManagedResource* resource, int flags) = 0;
  // Bracket the locks of one lookup of a pool thread.
  virtual void beginAccess(int threadIndex) = 0;
  virtual void endAccess(int threadIndex) = 0;
  virtual ProgressCallback* getProgressCallback() = 0;
  // Bracket one texel read of a pool thread (the texel at x, y) and a batch of registrations made
  // by one pool thread.
  virtual void beginTexelRead(int threadIndex, int x, int y) = 0;
  virtual void endTexelRead(int threadIndex) = 0;
  virtual void beginRegistrations(int threadIndex, int a, int b) = 0;
  virtual void endRegistrations(int threadIndex) = 0;

  // Pages out every resident resource that is not locked; answers how many.
  virtual int pageOutAll(int threadIndex) = 0;

  virtual ResidencyCounters counters() const = 0;
  // beginAccess minus endAccess calls made with this thread index.
  virtual int64_t accessBalance(int threadIndex) const = 0;

  // Read by the buffers without a call: with both set every read locks;
  // with stampSource set, reads of records resident without a lock copy
  // currentStamp into their lastUseStamp.
  int32_t alwaysLock = 0;
  void* stampSource = nullptr;
  int32_t currentStamp = 0;

 protected:
  ResidencyManager() = default;
};

}  // namespace ZUtils
