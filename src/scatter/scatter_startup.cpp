#include "scatter/scatter_startup.h"

#include <mutex>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/type_database.h"
#include "scatter/config/config_registration.h"
#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {

namespace {

std::mutex g_lock;
// Start-ups not yet matched by a shutdown; never below 0. Its address is
// the key the engine's types are registered under.
int32_t g_startCount = 0;

}  // namespace

void startup() {
  std::lock_guard guard(g_lock);
  (void)Detail::configTypesQueued();
  if (g_startCount > 0) {
    ++g_startCount;
    return;
  }
  Lib::startup();
  Tintlib::startup();
  registerDataTypes();
  g_startCount = 1;
}

void shutdown() {
  std::lock_guard guard(g_lock);
  // An unmatched shutdown must not leave the count below 0: the next
  // start-up would then not start the libraries.
  if (g_startCount == 0) return;
  if (--g_startCount > 0) return;
  unregisterDataTypes();
  Tintlib::shutdown();
  Lib::shutdown();
}

bool isStarted() {
  std::lock_guard guard(g_lock);
  return g_startCount > 0;
}

void registerDataTypes() {
  Tintlib::registerDataTypes();
  DataObjects::TypeDatabase::instance().registerModuleTypes(&g_startCount);
}

void unregisterDataTypes() {
  DataObjects::TypeDatabase::instance().unregisterModuleTypes(&g_startCount);
  Tintlib::unregisterDataTypes();
}

SharedPtr<IScatterCore> createScatterCore() {
  if (!isStarted()) return {};
  return makeShared<ScatterCore>(Scheduler::highPriorityInstance());
}

}  // namespace Ostrel::Scatter
