/*
 * Keeps the process-wide count of living device-layer objects in one atomic.
 */
#include "platform/d3d12/com_object.h"

namespace d3d12 {
namespace {
std::atomic<int64_t> g_liveObjects{0};
}  // namespace

int64_t liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }

namespace detail {
void objectCreated() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
// The release pairs with the acquire in liveObjectCount.
void objectDestroyed() { g_liveObjects.fetch_sub(1, std::memory_order_release); }
}  // namespace detail

}  // namespace d3d12
