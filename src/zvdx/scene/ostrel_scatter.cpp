/*
 * Keeps one process-wide count behind a mutex, so threads can raise, lower and read it at once
 * without losing an update.
 */
#include "zvdx/scene/ostrel_scatter.h"

#include <mutex>

namespace Ostrel {

namespace {

std::mutex lock;
int32_t count = 0;

}  // namespace

void Scatter::startup() {
  std::lock_guard<std::mutex> guard(lock);
  ++count;
}

void Scatter::shutdown() {
  std::lock_guard<std::mutex> guard(lock);
  if (count > 0) --count;
}

int32_t Scatter::startupCount() {
  std::lock_guard<std::mutex> guard(lock);
  return count;
}

}  // namespace Ostrel
