/*
 * Keeps a process-wide tally of control blocks: the base constructor adds one and the base
 * destructor takes one away.
 */
#include "platform/ostrel/shared_ptr.h"

namespace Ostrel::Detail {

namespace {
std::atomic<long> g_liveBlocks{0};
}

ControlBlockBase::ControlBlockBase() { g_liveBlocks.fetch_add(1, std::memory_order_relaxed); }
ControlBlockBase::~ControlBlockBase() { g_liveBlocks.fetch_sub(1, std::memory_order_relaxed); }
long liveControlBlocks() { return g_liveBlocks.load(); }

}  // namespace Ostrel::Detail
