#pragma once
// Library objects with a class: entities, built inside a constructor
// context that names their class, with state copy, save and load; abstract
// classes registered with a check that tells whether an entity converts.
#include <string>
#include <string_view>

#include "platform/ostrel/generic_object.h"

namespace Ostrel {

class Object {
 public:
  virtual ~Object() = default;
};

// The base of the library's interfaces: destroyed through the interface.
class Polymorphic {
 public:
  virtual ~Polymorphic() = default;
};

class Entity : public Object {
 public:
  // Entities are built between push and pop; the innermost context names
  // the class of the entity built. Per thread.
  class ConstructorContext {
   public:
    static void push(const char* className);
    static void pop();
    // The class name of the innermost context; null outside any.
    static const char* current();
  };

  // Stops outside a constructor context.
  Entity();
  ~Entity() override;
  const String& className() const { return m_className; }

  // Takes over the state of another entity of the same class (stops for
  // another class). The base has no state of its own.
  virtual void copyStateFrom(const Entity& other);
  // Writes and reads the entity's own data; the base writes none.
  virtual void saveInternalData(DataObjects::GenericObject& out) const;
  virtual void loadInternalData(const DataObjects::GenericObject& in);

  using ClassCheck = bool (*)(const Entity&);
  // An abstract class by name, with the check that accepts exactly the
  // entities that convert to it. Registering a name again replaces its check.
  static void registerAbstractClass(const char* name, ClassCheck check);
  template <class C>
  static void registerAbstractClass(const char* name) {
    registerAbstractClass(name, [](const Entity& e) { return dynamic_cast<const C*>(&e) != nullptr; });
  }
  static void unregisterAbstractClass(const char* name);
  static bool isAbstractClassRegistered(std::string_view name);
  // Whether `e` is of class `name`: its own class, or a registered
  // abstract class whose check accepts it.
  static bool isInstanceOf(const Entity& e, std::string_view name);

 private:
  String m_className;
};

}  // namespace Ostrel
