/*
 * Holds ints, strings or plug-ins as list parameters that can be read, changed and cloned. The
 * element setters replace an entry inside the list and append for an index outside it, so a list
 * can be filled in order after reserveAndClear. Reading a whole int or string list lends out the
 * table itself instead of a copy, which ties the result to the list. Clones get tables of their
 * own but point to the same plug-ins.
 */
#include "zvdx/translation/def_list_param_base.h"

namespace ZUtils {

namespace {

// A view that borrows the table's storage: its block frees nothing but
// itself, so the list keeps its data.
template <class T>
PtrArray<T> borrowedView(const Table<T, 100>& table) {
  // An empty table needs no block. Otherwise the array takes the table's address and its count at
  // this moment, so it must not be used after the list is resized or destroyed.
  if (table.count == 0) return PtrArray<T>();
  auto* block = new PtrArrayExternalBlock{[](PtrArrayExternalBlock* b) { delete b; }, {1}, nullptr, nullptr};
  return PtrArray<T>::adoptExternal(table.items, table.count, block);
}

}  // namespace

DefListParamBase::DefListParamBase(const char* name, bool copyName) : DefParamBase(name, copyName) {}

PluginInterface* DefListParamBaseTyped<int>::newInterface(uint64_t id) {
  if (id == ZORV_SETTABLE_PARAM_INTERFACE_ID) return static_cast<ZorvSettableParamInterface*>(this);
  if (id == ZORV_CLONEABLE_PARAM_INTERFACE_ID) return static_cast<ZorvCloneableParamInterface*>(this);
  return DefListParamBase::newInterface(id);
}

void DefListParamBaseTyped<int>::reserveAndClear(int count, int, double) {
  // The list ends up empty whatever count was, so the next setInt appends element 0.
  values.setCount(count);
  values.setCount(0);
}

DefIntListParam::DefIntListParam(const char* name, bool copyName)
    : DefListParamBaseTyped<int>(name, copyName) {}

void DefIntListParam::getIntList(PtrArray<int>& out, double) { out = borrowedView(values); }

void DefIntListParam::setInt(int value, int element, double) {
  // With three values, index 1 replaces the second one, while index 5 or -1 appends the value as
  // element 3 and leaves no gap.
  if (element >= 0 && element < values.count)
    values[element] = value;
  else
    values.append(value);
}

void DefIntListParam::setIntList(const PtrArray<int>& list, int, double) {
  values.setCount(list.count());
  for (int32_t i = 0; i < list.count(); ++i) values[i] = list[i];
}

ZorvPluginParameter* DefIntListParam::clone() {
  // Passing ownsName on means that a borrowed name stays borrowed and must outlive the clone too.
  // A clone made while a scalar view is pushed also reports count -1, until its own popScalarView.
  auto* copy = new DefIntListParam(name, ownsName);
  copy->values.copyFrom(values);
  copy->scalarViews = scalarViews;
  return copy;
}

DefStringListParam::DefStringListParam(const char* name, bool copyName) : DefListParamBase(name, copyName) {}

PluginInterface* DefStringListParam::newInterface(uint64_t id) {
  if (id == ZORV_SETTABLE_PARAM_INTERFACE_ID) return static_cast<ZorvSettableParamInterface*>(this);
  if (id == ZORV_CLONEABLE_PARAM_INTERFACE_ID) return static_cast<ZorvCloneableParamInterface*>(this);
  return DefListParamBase::newInterface(id);
}

const char* DefStringListParam::getString(int element, double) {
  if (element < 0 || element >= values.count || values[element].isEmpty()) return nullptr;
  return values[element].ptr();
}

void DefStringListParam::getStringList(PtrArray<CharString>& out, double) { out = borrowedView(values); }

void DefStringListParam::setString(const char* value, int element, double) {
  const CharString text(value ? value : "");
  if (element >= 0 && element < values.count)
    values[element] = text;
  else
    values.append(text);
}

void DefStringListParam::setStringList(const PtrArray<CharString>& list, int element, double time) {
  // The table gets its final size first, then every element is overwritten, so no old text
  // remains. A null text becomes an empty one.
  setCount(list.count(), element, time);
  for (int32_t i = 0; i < list.count(); ++i) values[i] = CharString(list[i].ptr() ? list[i].ptr() : "");
}

void DefStringListParam::reserveAndClear(int count, int, double) {
  values.setCount(count);
  values.setCount(0);
}

ZorvPluginParameter* DefStringListParam::clone() {
  auto* copy = new DefStringListParam(name, ownsName);
  copy->values.copyFrom(values);  // the texts are shared by reference
  copy->attribute = attribute;
  copy->scalarViews = scalarViews;
  return copy;
}

DefPluginListParam::DefPluginListParam(const char* name) : DefListParamBase(name, true) {}

PluginInterface* DefPluginListParam::newInterface(uint64_t id) {
  if (id == ZORV_SETTABLE_PARAM_INTERFACE_ID) return static_cast<ZorvSettableParamInterface*>(this);
  if (id == ZORV_CLONEABLE_PARAM_INTERFACE_ID) return static_cast<ZorvCloneableParamInterface*>(this);
  // The texture sub-objects of the base are never handed out.
  return ZorvPluginParameter::newInterface(id);
}

PluginBase* DefPluginListParam::getObject(int element, double, const char** outputName) {
  if (element < 0) return nullptr;
  // The name is written only for an index that has one; for others the caller's variable keeps
  // what it held.
  if (outputName && element < outputNames.count) *outputName = outputNames[element];
  return element < plugins.count ? plugins[element] : nullptr;
}

void DefPluginListParam::setObject(PluginBase* plugin, const char* outputName, int element, double) {
  if (element >= 0 && element < plugins.count) {
    plugins[element] = plugin;
    if (element < outputNames.count) outputNames[element] = outputName;
    return;
  }
  addPlugin(plugin, outputName);
}

void DefPluginListParam::setCount(int count, int, double) {
  // Entries already present are cleared too, so this starts the list over. Fill the slots with
  // setObject by index, since addPlugin would append after them.
  plugins.setCount(count);
  outputNames.setCount(count);
  for (int32_t i = 0; i < plugins.count; ++i) plugins[i] = nullptr;
  for (int32_t i = 0; i < outputNames.count; ++i) outputNames[i] = nullptr;
}

void DefPluginListParam::reserveAndClear(int count, int, double) {
  plugins.setCount(count);
  plugins.setCount(0);
  outputNames.setCount(count);
  outputNames.setCount(0);
}

void DefPluginListParam::addPlugin(PluginBase* plugin, const char* outputName) {
  // Both tables grow together, so that one index finds a plug-in and its name. The name's text is
  // not copied and must outlive the list.
  plugins.append(plugin);
  outputNames.append(outputName);
}

ZorvPluginParameter* DefPluginListParam::clone() {
  auto* copy = new DefPluginListParam(name);
  copy->plugins.copyFrom(plugins);
  copy->outputNames.copyFrom(outputNames);
  copy->scalarViews = scalarViews;
  return copy;
}

}  // namespace ZUtils
