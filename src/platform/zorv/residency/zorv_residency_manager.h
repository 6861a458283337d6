#pragma once
// The runtime's residency manager of tiled levels and tiles (our stand-in).
#include <cstdint>
#include <memory>

#include "utils/image/residency_manager.h"

namespace ZUtils {

class ZorvResidencyManager : public ResidencyManager {
 public:
  // budgetBytes: unlocked resources are paged out, least recently unlocked
  // first, while the resident bytes exceed it; 0 means no budget.
  explicit ZorvResidencyManager(int64_t budgetBytes = 0, ProgressCallback* progress = nullptr);
  // Forgets every resource still registered without calling it.
  ~ZorvResidencyManager() override;

  void registerResource(int threadIndex, ManagedResource* resource, void* context) override;
  void unregisterResource(int threadIndex, ManagedResource* resource) override;
  void lockResource(int threadIndex, ManagedResource* resource) override;
  void unlockResource(int threadIndex, ManagedResource* resource, int flags) override;
  void beginAccess(int threadIndex) override;
  void endAccess(int threadIndex) override;
  ProgressCallback* getProgressCallback() override;
  void beginTexelRead(int threadIndex, int x, int y) override;
  void endTexelRead(int threadIndex) override;
  void beginRegistrations(int threadIndex, int a, int b) override;
  void endRegistrations(int threadIndex) override;
  int pageOutAll(int threadIndex) override;
  ResidencyCounters counters() const override;
  int64_t accessBalance(int threadIndex) const override;

 private:
  struct Entry;
  struct State;

  static Entry* entryOf(ManagedResource* resource);
  void pageInLocked(int threadIndex, Entry* entry);
  bool evictOne(int threadIndex, bool overBudgetOnly);
  void finishPageOut(int threadIndex, Entry* entry);

  std::unique_ptr<State> m_state;
};

}  // namespace ZUtils
