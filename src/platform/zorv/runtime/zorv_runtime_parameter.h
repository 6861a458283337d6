#pragma once
// The runtime's parameter object for a parsed (or set) value: a constant
// Value or animated keys {time, Value}. Constant reads take no lock; a read
// between keys fills the value cache (2011040700) under the parameter's
// lock. Whole-list getters share the stored arrays (no allocation).
#include <memory>
#include <mutex>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_value.h"

namespace zorv {

class RuntimeParameter final : public ZUtils::ZorvPluginParameter,
                               public ZUtils::TextureInterface,
                               public ZUtils::TextureFloatInterface,
                               public ZUtils::TextureIntInterface,
                               public ZUtils::TextureVectorInterface,
                               public ZUtils::TextureMatrixInterface,
                               public ZUtils::TextureTransformInterface,
                               public ZUtils::RTTexInterface,
                               public ZUtils::ZorvKeyTimesInterface,
                               public ZUtils::ZorvValueCacheInterface,
                               public ZUtils::ZorvSettableParamInterface {
 public:
  // `name` must outlive the parameter (the definition's text); `slotType`
  // is the definition's type code.
  RuntimeParameter(const char* name, int slotType, Value value);
  RuntimeParameter(const char* name, int slotType, std::vector<double> times, std::vector<Value> keys);
  ~RuntimeParameter() override;

  bool isAnimated() const { return !m_times.empty(); }
  const Value& constant() const { return m_value; }
  const std::vector<double>& keyTimes() const { return m_times; }
  const std::vector<Value>& keys() const { return m_keys; }
  int slotType() const { return m_slotType; }

  // ZorvPluginParameter
  PluginInterface* newInterface(uint64_t id) override;
  const char* getName() override { return m_name; }
  int getCount(double time) override;
  int getInt(int element, double time) override;
  float getFloat(int element, double time) override;
  double getDouble(int element, double time) override;
  int getBool(int element, double time) override;
  void getVector(ZUtils::Vector& out, int element, double time) override;
  void getColor(ZUtils::Color& out, int element, double time) override;
  void getAColor(ZUtils::AColor& out, int element, double time) override;
  void getMatrix(ZUtils::Matrix& out, int element, double time) override;
  void getTransform(ZUtils::TransformD& out, int element, double time) override;
  const char* getString(int element, double time) override;
  PluginBase* getObject(int element, double time, const char** outputName) override;
  void getIntList(PtrArray<int>& out, double time) override;
  void getFloatList(PtrArray<float>& out, double time) override;
  void getVectorList(PtrArray<ZUtils::Vector>& out, double time) override;
  void getColorList(PtrArray<ZUtils::Color>& out, double time) override;
  void getTransformList(PtrArray<ZUtils::TransformD>& out, double time) override;
  void getStringList(PtrArray<CharString>& out, double time) override;
  int getType(int element, double time) override;
  int enterList(int element, double time) override;
  void leaveList() override;

  // Every interface leads back to this parameter.
  PluginBase* getOwner() override { return static_cast<ZUtils::ZorvPluginParameter*>(this); }

  // ZorvKeyTimesInterface
  int getKeyCount() override { return int(m_times.size()); }
  double getKeyTime(int index) override;

  // ZorvValueCacheInterface
  uint32_t getCacheFlags() override;
  void clearCache() override;
  bool getCachedTime(double& time) override;

  // ZorvSettableParamInterface: the string setter replaces the key at that
  // time of an animated value, else the value (element i of a string list,
  // or the string).
  void setString(const char* value, int element, double time) override;

  // Texture interfaces of a constant: answer as constants.
  int getConstant(ZUtils::AColor& out) override;
  int getConstant(float& out) override;

 private:
  // The value read at `time` (or the list a cursor entered). `hold` keeps an
  // interpolated value alive while it is read.
  const Value& valueAt(double time, std::shared_ptr<const Value>& hold);
  Scalar scalarAt(int element, double time, std::shared_ptr<const Value>& hold);

  const char* m_name;
  int m_slotType;
  Value m_value;
  std::vector<double> m_times;
  std::vector<Value> m_keys;

  std::mutex m_cacheLock;
  std::shared_ptr<const Value> m_cached;
  double m_cachedTime = 0.0;
  uint32_t m_cacheFlags = 0;
};

}  // namespace zorv
