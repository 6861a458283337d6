#pragma once
// An optional capability of a plug-in object, found by its 64-bit id through
// PluginBase::newInterface. Interfaces are usually extra bases of the object
// that offers them.
#include <cstdint>

class PluginBase;

// A 64-bit interface id written as digits; the name an interface declared by
// number reports is this macro call as written, e.g. "LARGE_CONST(0x2023061201)".
#define LARGE_CONST(digits) (static_cast<uint64_t>(digits##ULL))

// Declares getInterfaceID and getInterfaceName in an interface class, the
// name being the id exactly as written: EXT_TEXTURE, LARGE_CONST(2023070501).
#define PLUGIN_INTERFACE_ID(id)                             \
  uint64_t getInterfaceID() const override { return (id); } \
  const char* getInterfaceName() const override { return #id; }

class PluginInterface {
 public:
  virtual ~PluginInterface() {}
  virtual uint64_t getInterfaceID() const = 0;
  // The object that offers this interface, or null.
  virtual PluginBase* getOwner() = 0;
  virtual const char* getInterfaceName() const { return nullptr; }
  // Asks the owner to dispose of this interface; interfaces that own
  // themselves override it.
  virtual void release();
};
