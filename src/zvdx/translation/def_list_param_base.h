#pragma once
// Definition parameters that hold a list: ints, strings or plug-ins. While a
// scalar view is pushed, every list reports a single value (count -1). An
// element index outside an int or string list reads as 0 or null.
#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "zvdx/translation/def_param_base.h"

namespace ZUtils {

class DefListParamBase : public DefParamBase {
 public:
  DefListParamBase(const char* name, bool copyName);
  int getCount(double) override { return -1; }
  int pushScalarView() override {
    ++scalarViews;
    return 0;
  }
  void popScalarView() override { --scalarViews; }

  int scalarViews = 0;
};

template <class T>
class DefListParamBaseTyped;

template <>
class DefListParamBaseTyped<int>
    : public DefListParamBase, public ZorvSettableParamInterface, public ZorvCloneableParamInterface {
 public:
  DefListParamBaseTyped(const char* name, bool copyName) : DefListParamBase(name, copyName) {}
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }
  int getCount(double) override { return scalarViews ? -1 : values.count; }
  void setCount(int count, int, double) override { values.setCount(count); }
  void reserveAndClear(int count, int, double) override;
  ZorvPluginParameter* clone() override = 0;

  Table<int, 100> values;
};

class DefIntListParam : public DefListParamBaseTyped<int> {
 public:
  DefIntListParam(const char* name, bool copyName = true);
  int getType(int, double) override { return 0; }
  int getInt(int element, double) override { return at(element); }
  int getBool(int element, double) override { return at(element) != 0; }
  float getFloat(int element, double) override { return float(at(element)); }
  double getDouble(int element, double) override { return double(at(element)); }
  void getIntList(PtrArray<int>& out, double time) override;
  // Replaces element i, or appends one element when i is outside the list.
  void setInt(int value, int element, double time) override;
  void setBool(int value, int element, double time) override { setInt(value, element, time); }
  void setFloat(float value, int element, double time) override { setInt(int(value), element, time); }
  void setDouble(double value, int element, double time) override { setInt(int(value), element, time); }
  void setIntList(const PtrArray<int>& list, int element, double time) override;
  ZorvPluginParameter* clone() override;

 private:
  int at(int element) const { return element >= 0 && element < values.count ? values[element] : 0; }
};

class DefStringListParam : public DefListParamBase,
                           public ZorvSettableParamInterface,
                           public ZorvCloneableParamInterface {
 public:
  DefStringListParam(const char* name, bool copyName = true);
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }
  int getType(int, double) override { return 9; }
  int getCount(double) override { return scalarViews ? -1 : values.count; }
  // Null for an empty element or one outside the list.
  const char* getString(int element, double time) override;
  void getStringList(PtrArray<CharString>& out, double time) override;
  int getIntegerAttribute() override { return attribute; }
  // A copy of the text; a null text empties an existing element and appends
  // an empty one.
  void setString(const char* value, int element, double time) override;
  void setStringList(const PtrArray<CharString>& list, int element, double time) override;
  void setCount(int count, int, double) override { values.setCount(count); }
  void reserveAndClear(int count, int, double) override;
  ZorvPluginParameter* clone() override;

  Table<CharString, 100> values;
  int attribute = 0;
};

// Plug-ins with their output names (not owned); answers the settable and
// cloneable interfaces only.
class DefPluginListParam : public DefListParamBase,
                           public ZorvSettableParamInterface,
                           public ZorvCloneableParamInterface {
 public:
  // The name is always copied.
  explicit DefPluginListParam(const char* name);
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }
  int getType(int, double) override { return 10; }
  int getCount(double) override { return scalarViews ? -1 : plugins.count; }
  PluginBase* getObject(int element, double time, const char** outputName) override;
  void setObject(PluginBase* plugin, const char* outputName, int element, double time) override;
  // All n plug-ins and output names become null.
  void setCount(int count, int, double) override;
  void reserveAndClear(int count, int, double) override;
  ZorvPluginParameter* clone() override;

  // Appends one entry while a list is built.
  void addPlugin(PluginBase* plugin, const char* outputName);

  Table<PluginBase*, 100> plugins;
  Table<const char*, 100> outputNames;
};

}  // namespace ZUtils
