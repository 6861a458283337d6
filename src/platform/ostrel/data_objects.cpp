// Generic objects, definitions, the declaration protocol's defaults and the
// type database.
#include <algorithm>
#include <cmath>

#include "platform/ostrel/member_values.h"
#include "platform/ostrel/type_database.h"

namespace Ostrel {

// The test uses the int argument and not the narrowed field: 256 would be stored as 0 and slip
// through a test of the field.
Quantity::Quantity(int32_t code_, int alternative_) : code(code_), alternative(uint8_t(alternative_)) {
  if (alternative_ < 0 || alternative_ > 6) Ostrel::Detail::throwStopException("Ostrel/Variant", __LINE__);
}

namespace DataObjects {

// The table is indexed by the kind's number, so its order must follow the enumerators. The names
// also serve as the keys under which the database registers the native kinds, so changing one
// changes what lookup finds.
const char* valueKindName(ValueKind kind) {
  static const char* const names[] = {"none", "bool", "int", "float", "Dir", "Curve", "String", "enum", "object", "list"};
  const int i = int(kind);
  return i >= 0 && i < 10 ? names[i] : "?";
}

ObjectBox::ObjectBox() : m_object(std::make_unique<GenericObject>()) {}
ObjectBox::ObjectBox(GenericObject object) : m_object(std::make_unique<GenericObject>(std::move(object))) {}
ObjectBox::ObjectBox(const ObjectBox& o) : m_object(std::make_unique<GenericObject>(*o.m_object)) {}
// The source is left without an object. Such a box may be assigned to, compared or destroyed, but
// must not be copied from or dereferenced.
ObjectBox::ObjectBox(ObjectBox&& o) noexcept : m_object(std::move(o.m_object)) {}
ObjectBox& ObjectBox::operator=(const ObjectBox& o) {
  // The copy is complete before the old object is released, so assigning from a box nested inside
  // this one works.
  if (this != &o) m_object = std::make_unique<GenericObject>(*o.m_object);
  return *this;
}
ObjectBox& ObjectBox::operator=(ObjectBox&& o) noexcept {
  m_object = std::move(o.m_object);
  return *this;
}
ObjectBox::~ObjectBox() = default;
bool ObjectBox::operator==(const ObjectBox& o) const {
  // Boxes that have been moved from are equal to each other and to no box that holds an object;
  // the contents are compared only when both have some.
  if (!m_object || !o.m_object) return m_object == o.m_object;
  return *m_object == *o.m_object;
}

PropertyPath PropertyPath::fromString(std::string_view text) {
  std::vector<String> names;
  size_t start = 0;
  // The bound includes text.size() so that a trailing dot yields a last, empty name: "a." gives
  // "a" and "". In the same way "a..b" has an empty name in the middle, and empty text gives one
  // empty name, not the path without names.
  while (start <= text.size()) {
    const size_t dot = text.find('.', start);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    names.emplace_back(text.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return PropertyPath(std::move(names));
}

PropertyPath PropertyPath::child(const String& name) const {
  PropertyPath p = *this;
  p.m_names.push_back(name);
  return p;
}

String PropertyPath::toString() const {
  String out;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i) out += '.';
    out += m_names[i];
  }
  return out;
}

const TypeDefinition* GenericObject::typeDefinition() const { return TypeDatabase::instance().lookup(m_typeName); }

Value* GenericObject::find(std::string_view name) {
  for (auto& m : m_members)
    if (m.name == name) return &m.value;
  return nullptr;
}
const Value* GenericObject::find(std::string_view name) const { return const_cast<GenericObject*>(this)->find(name); }

// Follows the path one object at a time. A name after a value that is not an object finds nothing,
// and lists are not entered, so a path with an element index, as the error messages print it,
// cannot be looked up here. A path without names also gives null.
Value* GenericObject::find(const PropertyPath& path) {
  GenericObject* o = this;
  Value* v = nullptr;
  for (const auto& name : path.names()) {
    if (!o) return nullptr;
    v = o->find(name);
    if (!v) return nullptr;
    auto* box = std::get_if<ObjectBox>(v);
    o = box ? &**box : nullptr;
  }
  return v;
}
const Value* GenericObject::find(const PropertyPath& path) const {
  return const_cast<GenericObject*>(this)->find(path);
}

// An existing member keeps its position and a new one goes last, so the members stay in the order
// in which they were first set.
void GenericObject::set(const String& name, Value value) {
  if (Value* v = find(name))
    *v = std::move(value);
  else
    m_members.push_back({name, std::move(value)});
}

bool GenericObject::forEachLeaf(const LeafVisitor& visitor) const { return walk(PropertyPath(), visitor); }

// Nested objects are entered, but a list is handed to the visitor as one value. A false from the
// visitor is passed up through every level and ends the whole walk. The definition given along is
// null when the type is unknown or does not declare the member.
bool GenericObject::walk(const PropertyPath& prefix, const LeafVisitor& visitor) const {
  const TypeDefinition* type = typeDefinition();
  for (const auto& m : m_members) {
    const PropertyPath path = prefix.child(m.name);
    if (const auto* box = std::get_if<ObjectBox>(&m.value)) {
      if (!(*box)->walk(path, visitor)) return false;
      continue;
    }
    if (!visitor(path, m.value, type ? type->findProperty(m.name) : nullptr)) return false;
  }
  return true;
}

void GenericObject::throwIfInvalid() const { check(PropertyPath(), 0); }

// Checks in both directions: first that nothing undeclared is stored, then that each declared
// member is present with the right kind. Nothing is converted or filled in, so an object that
// conform could complete may still fail here.
void GenericObject::check(const PropertyPath& prefix, int depth) const {
  const String where = prefix.names().empty() ? String("the object") : "\"" + prefix.toString() + "\"";
  if (depth > 256) throw InvalidObjectException(where + " is nested deeper than 256 levels");
  const TypeDefinition* type = typeDefinition();
  if (!type || type->kind != ValueKind::Object)
    throw InvalidObjectException(where + " has the unknown object type \"" + m_typeName + "\"");
  // findProperty accepts aliases, so a member stored under an old name passes this loop; it is
  // then reported as missing below unless the current name is stored as well.
  for (const auto& m : m_members)
    if (!type->findProperty(m.name))
      throw InvalidObjectException(where + " of type " + m_typeName + " has no member \"" + m.name + "\"");
  for (const auto& d : type->properties) {
    const PropertyPath path = prefix.child(d.name);
    const Value* v = find(d.name);
    if (!v) throw InvalidObjectException("\"" + path.toString() + "\" is missing");
    if (kindOf(*v) != d.kind)
      throw InvalidObjectException("\"" + path.toString() + "\" is a " + valueKindName(kindOf(*v)) + ", not a " +
                                   valueKindName(d.kind));
    // The type name is compared before descending, as the nested check would accept any registered
    // object type. The kinds are known to agree by now, so the alternative held here is the one
    // the definition declares.
    if (const auto* box = std::get_if<ObjectBox>(v)) {
      if ((*box)->typeName() != d.typeName)
        throw InvalidObjectException("\"" + path.toString() + "\" is a " + (*box)->typeName() + ", not a " + d.typeName);
      (*box)->check(path, depth + 1);
    } else if (const auto* list = std::get_if<GenericList>(v)) {
      for (size_t i = 0; i < list->size(); ++i) {
        const PropertyPath item = PropertyPath(path.names()).child(std::to_string(i));
        if ((*list)[i].typeName() != d.typeName)
          throw InvalidObjectException("\"" + item.toString() + "\" is a " + (*list)[i].typeName() + ", not a " +
                                       d.typeName);
        (*list)[i].check(item, depth + 1);
      }
    } else if (const auto* e = std::get_if<EnumValue>(v)) {
      const TypeDefinition* et = TypeDatabase::instance().lookup(d.typeName);
      if (!et || std::none_of(et->enumItems.begin(), et->enumItems.end(),
                              [&](const EnumItem& it) { return it.value == e->value; }))
        throw InvalidObjectException("\"" + path.toString() + "\" has " + std::to_string(e->value) +
                                     ", which is no item of " + d.typeName);
    }
  }
}

bool PropertyDefinition::isNamed(std::string_view stored) const {
  if (name == stored) return true;
  for (const auto& d : userData)
    if (const auto* a = std::get_if<Alias>(&d); a && a->name == stored) return true;
  return false;
}

// Current names are searched in full before any alias. If the first property has the alias "b" and
// the second is named "b", then "b" finds the second.
const PropertyDefinition* TypeDefinition::findProperty(std::string_view stored) const {
  for (const auto& p : properties)
    if (p.name == stored) return &p;
  for (const auto& p : properties)
    if (p.isNamed(stored)) return &p;
  return nullptr;
}

namespace Detail {

// The kind must describe what the address really points to. An enumeration is read as an int32_t,
// so its member has to be stored in that size. Objects and lists give an empty value; callers
// handle those themselves.
Value readMember(ValueKind kind, const void* m) {
  switch (kind) {
    case ValueKind::Bool: return *static_cast<const bool*>(m);
    case ValueKind::Int: return *static_cast<const int32_t*>(m);
    case ValueKind::Float: return *static_cast<const float*>(m);
    case ValueKind::Dir: return *static_cast<const Dir*>(m);
    case ValueKind::Curve: return *static_cast<const Curve*>(m);
    case ValueKind::String: return *static_cast<const String*>(m);
    case ValueKind::Enum: return EnumValue{*static_cast<const int32_t*>(m)};
    default: return {};
  }
}

bool writeMember(ValueKind kind, void* m, const Value& v) {
  // This test comes first because std::get throws on another alternative; it also turns away the
  // empty result of a failed conversion, leaving the member untouched.
  if (kindOf(v) != kind) return false;
  switch (kind) {
    case ValueKind::Bool: *static_cast<bool*>(m) = std::get<bool>(v); return true;
    case ValueKind::Int: *static_cast<int32_t*>(m) = std::get<int32_t>(v); return true;
    case ValueKind::Float: *static_cast<float*>(m) = std::get<float>(v); return true;
    case ValueKind::Dir: *static_cast<Dir*>(m) = std::get<Dir>(v); return true;
    case ValueKind::Curve: *static_cast<Curve*>(m) = std::get<Curve>(v); return true;
    case ValueKind::String: *static_cast<String*>(m) = std::get<String>(v); return true;
    case ValueKind::Enum: *static_cast<int32_t*>(m) = std::get<EnumValue>(v).value; return true;
    default: return false;
  }
}

// Values that already have the target kind pass under either policy. The numeric kinds go through
// a double, which holds every int32_t and float exactly; any failure is an empty value, which the
// caller must test for.
Value convertValue(const Value& v, ValueKind target, bool convert) {
  if (kindOf(v) == target) return v;
  if (!convert) return {};
  double number;
  if (const bool* b = std::get_if<bool>(&v)) number = *b;
  else if (const int32_t* i = std::get_if<int32_t>(&v)) number = *i;
  else if (const float* f = std::get_if<float>(&v)) number = *f;
  else if (const EnumValue* e = std::get_if<EnumValue>(&v)) number = e->value;
  else return {};
  // Tested before the casts, which have no defined result out of range: the float 2147483648 is
  // refused as one too large. Only the int and enumeration cases ask for this, so NaN still
  // converts to true for a bool.
  const bool integral = std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0;
  switch (target) {
    case ValueKind::Bool: return number != 0;
    case ValueKind::Float: return float(number);
    case ValueKind::Int:
      if (!integral) return {};
      // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      return int32_t(std::lround(number));
    case ValueKind::Enum:
      // An item is not rounded to: 2.0 gives 2, but 2.5 gives an empty value.
      if (!integral || number != std::floor(number)) return {};
      return EnumValue{int32_t(number)};
    default: return {};
  }
}

}  // namespace Detail

namespace {

// Sets each member to the default its options give.
class DefaultsApplier final : public IDeclarationHandler {
 public:
  void beginObject(const char*) override {}
  void object(ValueObject&) override {}
  void endObject() override {}
  void beginProperty(const PropertyAnnouncement& a) override { m_current = a; }
  void property(void* member) override {
    // A nested object sets its own members from its own declarations; options given by the parent
    // for the member as a whole are not consulted.
    if (m_current.kind == ValueKind::Object) {
      static_cast<ValueObject*>(member)->applyDefaults();
      return;
    }
    // Lists keep the elements they have, and a member without options keeps its value.
    if (!m_current.options || m_current.kind == ValueKind::List) return;
    PropertyDefinition d;
    d.kind = m_current.kind;
    m_current.options(d);
    // The conversion lets a default of 1 be written to a float member. If it fails, writeMember
    // does nothing and the member stays as constructed.
    if (d.hasDefault()) Detail::writeMember(m_current.kind, member, Detail::convertValue(d.defaultValue, d.kind, true));
  }
  void endProperty() override {}

 private:
  PropertyAnnouncement m_current;
};

// Learns a type's members, and registers the types they name.
class DefinitionRecorder final : public IDeclarationHandler {
 public:
  DefinitionRecorder(TypeDatabase& db, std::vector<PropertyDefinition>& out) : m_db(db), m_out(out) {}
  void beginObject(const char*) override {}
  void object(ValueObject&) override {}
  void endObject() override {}
  // The announcement alone is enough to describe a member, so property is left empty and no value
  // is read.
  void beginProperty(const PropertyAnnouncement& a) override {
    PropertyDefinition d;
    d.name = a.name ? a.name : "";
    d.kind = a.kind;
    if (a.typeName) d.typeName = a.typeName;
    if (a.options) a.options(d);
    // A default of another numeric kind (1 for a float) is held as the member's kind.
    if (d.hasDefault()) d.defaultValue = Detail::convertValue(d.defaultValue, d.kind, true);
    // Registering a named type may run another recorder, which fills the property list of that
    // other definition; the list here receives only this type's members, in declaration order.
    if (a.registerType && a.typeName && !m_db.find(a.typeName)) a.registerType(m_db);
    if (a.kind == ValueKind::List && a.typeName) {
      // The name is built from the element type, so members with the same element type share one
      // list definition.
      const String listName = "List<" + String(a.typeName) + ">";
      if (!m_db.find(listName)) DataObjects::Detail::registerList(m_db, listName.c_str(), a.typeName);
    }
    m_out.push_back(std::move(d));
  }
  void property(void*) override {}
  void endProperty() override {}

 private:
  TypeDatabase& m_db;
  std::vector<PropertyDefinition>& m_out;
};

}  // namespace

// The object itself is announced and closed before its members follow; they are not nested between
// beginObject and endObject. The converters and applyDefaults call declareMembers directly and so
// skip these three calls.
void ValueObject::declare(IDeclarationHandler& h) {
  h.beginObject(typeName());
  h.object(*this);
  h.endObject();
  declareMembers(h);
}

void ValueObject::applyDefaults() {
  DefaultsApplier applier;
  declareMembers(applier);
}

TypeDatabase& TypeDatabase::instance() {
  static TypeDatabase db;
  return db;
}

TypeDatabase::TypeDatabase() {
  const ValueKind natives[] = {ValueKind::Bool, ValueKind::Int,   ValueKind::Float,
                               ValueKind::Dir,  ValueKind::Curve, ValueKind::String};
  // These are inserted without going through add, so they are not assigned the key of a module.
  for (ValueKind k : natives) {
    auto d = std::make_unique<TypeDefinition>();
    d->name = valueKindName(k);
    d->kind = k;
    m_types.emplace(d->name, std::move(d));
  }
}

RegistrationHandle TypeDatabase::addRegistrationCallback(RegistrationKind kind, RegistrationCallback callback,
                                                         const char* typeName) {
  std::lock_guard lock(m_mutex);
  const RegistrationHandle h = m_nextHandle++;
  // The null key marks the entry as waiting; registerModuleTypes replaces it with the module's key
  // when it runs the callback.
  m_pending.push_back({h, kind, std::move(callback), typeName ? typeName : "", nullptr});
  return h;
}

void TypeDatabase::removeRegistrationCallback(RegistrationHandle handle) {
  std::lock_guard lock(m_mutex);
  // This takes the entry out of the queue only; types its callback has already registered stay.
  std::erase_if(m_pending, [&](const Pending& p) { return p.handle == handle; });
}

std::vector<TypeDatabase::QueuedRegistration> TypeDatabase::queuedRegistrations() const {
  std::lock_guard lock(m_mutex);
  std::vector<QueuedRegistration> out;
  for (const Pending& p : m_pending) out.push_back({p.kind, p.typeName, p.key != nullptr});
  return out;
}

void TypeDatabase::registerModuleTypes(const void* key) {
  if (!key) Ostrel::Detail::throwStopException("Ostrel/TypeDatabase", __LINE__);
  // The lock is held while callbacks run, and the registering functions they use call find and
  // add, which lock again. The mutex therefore has to be one that the same thread may lock
  // repeatedly.
  std::lock_guard lock(m_mutex);
  // A callback may register another module; the outer key is put back at the end so that later
  // types are again credited to the outer module.
  const void* outer = m_currentKey;
  m_currentKey = key;
  // Enumerations and lists first, as object members name them; object
  // options last, as they need their objects. A callback may queue more.
  const RegistrationKind order[] = {RegistrationKind::Enum, RegistrationKind::List, RegistrationKind::Object,
                                    RegistrationKind::ObjectOptions};
  // The queue is walked by index with its size read anew, as a callback can append to it. An entry
  // of the kind now running is still reached in this pass; one of an earlier kind waits for the
  // next call.
  for (RegistrationKind kind : order)
    for (size_t i = 0; i < m_pending.size(); ++i) {
      if (m_pending[i].key || m_pending[i].kind != kind) continue;
      // The entry is marked before its callback runs, so a nested call does not run it a second
      // time.
      m_pending[i].key = key;
      // A copy is called because the queue may move its entries when the callback adds one.
      RegistrationCallback cb = m_pending[i].callback;
      if (cb) cb(*this);
    }
  m_currentKey = outer;
}

// Erasing the definitions ends the life of every pointer that lookup or find gave out for them.
// The module's callbacks go back to waiting, so the next registerModuleTypes runs them again,
// under whatever key it is given. A null key erases nothing.
void TypeDatabase::unregisterModuleTypes(const void* key) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_types, [&](const auto& entry) { return key && entry.second->moduleKey == key; });
  for (auto& p : m_pending)
    if (p.key == key) p.key = nullptr;
}

// The pointer is used after the lock is released. Each definition is held by its own unique_ptr,
// so adding other types does not move it, and it stays valid until its module is unregistered.
const TypeDefinition* TypeDatabase::lookup(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_types.find(name);
  return it == m_types.end() ? nullptr : it->second.get();
}

TypeDefinition* TypeDatabase::find(std::string_view name) {
  std::lock_guard lock(m_mutex);
  auto it = m_types.find(name);
  return it == m_types.end() ? nullptr : it->second.get();
}

const TypeDefinition* TypeDatabase::lookupNativeTypeDefinition(ValueKind kind) const {
  return lookup(valueKindName(kind));
}

void TypeDatabase::add(std::unique_ptr<TypeDefinition> definition) {
  std::lock_guard lock(m_mutex);
  // While registerModuleTypes runs, this credits the type to that module, including types that are
  // registered because a member names them.
  definition->moduleKey = m_currentKey;
  const String name = definition->name;
  // An existing entry of the same name is kept and the new definition is dropped.
  m_types.emplace(name, std::move(definition));
}

// The caller owns the destination, which must have the size and alignment of the type's
// definition. Null is returned when nothing was constructed, as for an unknown name or a type that
// is not an object.
ValueObject* TypeDatabase::construct(std::string_view typeName, void* destination) const {
  if (!destination) return nullptr;
  const TypeDefinition* t = lookup(typeName);
  if (!t || t->kind != ValueKind::Object || !t->construct) return nullptr;
  ValueObject* o = t->construct(destination);
  // The defaults come after construction, so one declared in the options replaces what the
  // constructor put in the member.
  o->applyDefaults();
  return o;
}

namespace Detail {

// A name that is already registered is left as it is, so repeated calls do no harm. The type is
// added at the very end, with its members complete; until then find does not know it.
void registerObject(TypeDatabase& db, const char* name, const ObjectRegistration& r) {
  if (!name || db.find(name)) return;
  auto d = std::make_unique<TypeDefinition>();
  d->name = name;
  d->kind = ValueKind::Object;
  d->size = r.size;
  d->alignment = r.alignment;
  d->construct = r.construct;
  d->destroy = r.destroy;
  // The members, from a default-constructed instance.
  void* storage = ostrelMalloc(r.size, std::max<size_t>(4, std::min<size_t>(64, r.alignment)));
  ValueObject* o = r.construct(storage);
  try {
    DefinitionRecorder recorder(db, d->properties);
    o->declareMembers(recorder);
  } catch (...) {
    // Nothing has been added for this type yet, so only the sample has to go: destroyed first,
    // then its memory freed. Types its members had registered by then remain.
    r.destroy(o);
    Ostrel::Detail::ostrelFreeNonNull(storage);
    throw;
  }
  r.destroy(o);
  Ostrel::Detail::ostrelFreeNonNull(storage);
  db.add(std::move(d));
}

// The order of the items matters: the first one becomes the value of a missing member that has no
// default.
void registerEnum(TypeDatabase& db, const char* name, std::vector<EnumItem> items) {
  if (!name || db.find(name)) return;
  auto d = std::make_unique<TypeDefinition>();
  d->name = name;
  d->kind = ValueKind::Enum;
  d->enumItems = std::move(items);
  db.add(std::move(d));
}

// The element type is stored as a name and not looked up, so a list can be registered before its
// elements are, as the order in registerModuleTypes requires.
void registerList(TypeDatabase& db, const char* name, const char* elementTypeName) {
  if (!name || db.find(name)) return;
  auto d = std::make_unique<TypeDefinition>();
  d->name = name;
  d->kind = ValueKind::List;
  d->elementTypeName = elementTypeName ? elementTypeName : "";
  db.add(std::move(d));
}

// The object type must be registered already, otherwise this stops; that is why object options run
// last. A second handler for the same type replaces the first.
void setObjectOptionsHandler(TypeDatabase& db, const char* typeName, UpgradeHandler handler) {
  TypeDefinition* t = typeName ? db.find(typeName) : nullptr;
  if (!t || t->kind != ValueKind::Object) Ostrel::Detail::throwStopException("Ostrel/TypeDatabase", __LINE__);
  t->upgradeHandler = std::move(handler);
}

}  // namespace Detail
}  // namespace DataObjects
}  // namespace Ostrel
