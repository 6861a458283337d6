// Entities, maps, shade contexts and the shading library's start-up.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ostrel/color_or_map.h"

namespace Ostrel {

namespace {

// Names pushed for construction on this thread, innermost last. Only the pointers are kept, so a
// pushed name must stay valid until its pop.
thread_local std::vector<const char*> t_constructorContexts;

struct AbstractClasses {
  std::mutex mutex;
  std::map<String, Entity::ClassCheck, std::less<>> checks;
};
AbstractClasses& abstractClasses() {
  // Built on first use, so a registration made during static initialisation finds the map ready.
  static AbstractClasses a;
  return a;
}

}  // namespace

// A null name is stored as "", because current() uses null to mean an empty stack.
void Entity::ConstructorContext::push(const char* className) { t_constructorContexts.push_back(className ? className : ""); }
void Entity::ConstructorContext::pop() {
  if (t_constructorContexts.empty()) Detail::throwStopException("Ostrel/Entity", __LINE__);
  t_constructorContexts.pop_back();
}
const char* Entity::ConstructorContext::current() {
  return t_constructorContexts.empty() ? nullptr : t_constructorContexts.back();
}

Entity::Entity() {
  // A name must have been pushed on this thread before an Entity is constructed; with an empty
  // stack the construction stops.
  const char* name = ConstructorContext::current();
  if (!name) Detail::throwStopException("Ostrel/Entity", __LINE__);
  m_className = name;
}
Entity::~Entity() = default;

void Entity::copyStateFrom(const Entity& other) {
  if (other.m_className != m_className) Detail::throwStopException("Ostrel/Entity", __LINE__);
}
void Entity::saveInternalData(DataObjects::GenericObject&) const {}
void Entity::loadInternalData(const DataObjects::GenericObject&) {}

void Entity::registerAbstractClass(const char* name, ClassCheck check) {
  if (!name || !check) Detail::throwStopException("Ostrel/Entity", __LINE__);
  auto& a = abstractClasses();
  std::lock_guard lock(a.mutex);
  a.checks[name] = check;
}

void Entity::unregisterAbstractClass(const char* name) {
  auto& a = abstractClasses();
  std::lock_guard lock(a.mutex);
  if (name) a.checks.erase(String(name));
}

bool Entity::isAbstractClassRegistered(std::string_view name) {
  auto& a = abstractClasses();
  std::lock_guard lock(a.mutex);
  return a.checks.find(name) != a.checks.end();
}

bool Entity::isInstanceOf(const Entity& e, std::string_view name) {
  if (e.m_className == name) return true;
  // The check is copied out under the lock and called after its release, since a check that came
  // back to this registry would deadlock on the non-recursive mutex. A name neither equal nor
  // registered gives false.
  ClassCheck check = nullptr;
  {
    auto& a = abstractClasses();
    std::lock_guard lock(a.mutex);
    auto it = a.checks.find(name);
    if (it != a.checks.end()) check = it->second;
  }
  return check && check(e);
}

float neutralNaN() {
  const uint32_t bits = 0x7fc00001u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

IShadeContext::~IShadeContext() = default;
IMapEvaluator::~IMapEvaluator() = default;

float IMapEvaluator::evaluateFloat(const IShadeContext& sc) const {
  const Rgb c = evaluateColor(sc);
  // The plain mean of the channels: (0.2, 0.4, 0.9) gives 0.5.
  return (c.r + c.g + c.b) / 3.f;
}

ColorOrMap::Evaluator::Evaluator(const ColorOrMap& value) : m_constant(value.constant()) {
  if (value.isMap()) m_evaluator = value.map()->createEvaluator();
}

namespace Tintlib {

namespace {
std::atomic<int> g_started{0};
}  // namespace

void startup() { g_started.fetch_add(1); }
void shutdown() {
  int n = g_started.load();
  // A failed exchange reloads n, so the test for zero is repeated on the fresh count. A shutdown
  // without a matching startup therefore leaves 0 rather than a negative count; after two
  // startups, isStarted() turns false at the second shutdown.
  while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
  }
}
bool isStarted() { return g_started.load() > 0; }

void registerDataTypes() {
  Entity::registerAbstractClass<IMap>("Ostrel::IMap");
}

void unregisterDataTypes() {
  Entity::unregisterAbstractClass("Ostrel::IMap");
}

}  // namespace Tintlib
}  // namespace Ostrel
