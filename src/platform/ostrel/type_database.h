#pragma once
// The type database: definitions of the native value types, the
// enumerations, the data-object types and lists, registered by module.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ostrel/value_object.h"

namespace Ostrel::DataObjects {

enum class RegistrationKind : int { Object, Enum, List, ObjectOptions };

using RegistrationHandle = uint64_t;

class TypeDatabase {
 public:
  using RegistrationCallback = Function<void(TypeDatabase&)>;

  // The process's database. Safe to use from static initialisers.
  static TypeDatabase& instance();

  // Queues `callback`, which registers the type `typeName` of `kind`; it
  // runs at the next registerModuleTypes. The handle removes it again.
  RegistrationHandle addRegistrationCallback(RegistrationKind kind, RegistrationCallback callback,
                                             const char* typeName);
  void removeRegistrationCallback(RegistrationHandle handle);
  // The queued registrations in queue order, with whether each is in effect.
  struct QueuedRegistration {
    RegistrationKind kind;
    String typeName;
    bool inEffect;
  };
  std::vector<QueuedRegistration> queuedRegistrations() const;
  // Runs every queued callback not yet in effect; what they register
  // belongs to `key`.
  void registerModuleTypes(const void* key);
  // Withdraws every type registered under `key`; their callbacks wait for
  // the next registerModuleTypes.
  void unregisterModuleTypes(const void* key);

  // A registered type by name, or null. Definitions stay valid until their
  // module's types are withdrawn.
  const TypeDefinition* lookup(std::string_view name) const;
  // The definitions of bool, int, float and Dir (also Curve and String).
  const TypeDefinition* lookupNativeTypeDefinition(ValueKind kind) const;
  template <class T>
  const TypeDefinition* lookupNativeTypeDefinition() const {
    if constexpr (std::is_same_v<T, bool>) return lookupNativeTypeDefinition(ValueKind::Bool);
    else if constexpr (std::is_same_v<T, int32_t>) return lookupNativeTypeDefinition(ValueKind::Int);
    else if constexpr (std::is_same_v<T, float>) return lookupNativeTypeDefinition(ValueKind::Float);
    else if constexpr (std::is_same_v<T, Dir>) return lookupNativeTypeDefinition(ValueKind::Dir);
    else if constexpr (std::is_same_v<T, Curve>) return lookupNativeTypeDefinition(ValueKind::Curve);
    else return lookupNativeTypeDefinition(ValueKind::String);
  }

  // Constructs the registered object type into `destination` (at least its
  // size, aligned for it) with its defaults; a null destination or an
  // unknown type does nothing and gives null.
  ValueObject* construct(std::string_view typeName, void* destination) const;

  // Internal: used by the Detail registration functions.
  void add(std::unique_ptr<TypeDefinition> definition);
  TypeDefinition* find(std::string_view name);

 private:
  TypeDatabase();
  struct Pending {
    RegistrationHandle handle;
    RegistrationKind kind;
    RegistrationCallback callback;
    String typeName;
    const void* key;  // in effect under this key; null: waiting
  };

  mutable std::recursive_mutex m_mutex;
  std::map<String, std::unique_ptr<TypeDefinition>, std::less<>> m_types;
  std::vector<Pending> m_pending;
  RegistrationHandle m_nextHandle = 1;
  const void* m_currentKey = nullptr;
};

namespace Detail {

struct ObjectRegistration {
  std::size_t size;
  std::size_t alignment;
  ValueObject* (*construct)(void* storage);
  void (*destroy)(ValueObject* object);
};

// Registers an object type; its members are learnt by declaring a
// default-constructed instance. Registering a name again replaces nothing.
void registerObject(TypeDatabase& db, const char* name, const ObjectRegistration& registration);
void registerEnum(TypeDatabase& db, const char* name, std::vector<EnumItem> items);
void registerList(TypeDatabase& db, const char* name, const char* elementTypeName);
// Installs the upgrade handler of an object type (stops for an unknown type).
void setObjectOptionsHandler(TypeDatabase& db, const char* typeName, UpgradeHandler handler);

}  // namespace Detail

template <class T>
void registerObjectType(TypeDatabase& db) {
  Detail::registerObject(db, T::kTypeName,
                         {sizeof(T), alignof(T), [](void* p) -> ValueObject* { return ::new (p) T(); },
                          [](ValueObject* o) { static_cast<T*>(o)->~T(); }});
}

template <class E>
void registerEnumType(TypeDatabase& db) {
  Detail::registerEnum(db, EnumTraits<E>::kTypeName, EnumTraits<E>::items());
}

}  // namespace Ostrel::DataObjects
