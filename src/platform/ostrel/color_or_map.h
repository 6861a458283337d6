#pragma once
// A colour-or-map value of the shading library: a constant colour, or a map
// that gives the colour at a shade context.
#include "platform/ostrel/maps.h"

namespace Ostrel {

class ColorOrMap {
 public:
  ColorOrMap() = default;
  ColorOrMap(const Rgb& constant) : m_constant(constant) {}
  // A grey constant.
  ColorOrMap(float constant) : m_constant{constant, constant, constant} {}
  ColorOrMap(SharedPtr<IMap> map) : m_map(std::move(map)) {}

  bool isMap() const { return bool(m_map); }
  const Rgb& constant() const { return m_constant; }
  const SharedPtr<IMap>& map() const { return m_map; }

  // Copyable, and safe to use from several threads at once.
  class Evaluator {
   public:
    Evaluator() = default;
    explicit Evaluator(const ColorOrMap& value);
    bool isConstant() const { return !m_evaluator; }
    Rgb color(const IShadeContext& sc) const { return m_evaluator ? m_evaluator->evaluateColor(sc) : m_constant; }
    // For a constant, the mean of its components.
    float value(const IShadeContext& sc) const {
      return m_evaluator ? m_evaluator->evaluateFloat(sc) : (m_constant.r + m_constant.g + m_constant.b) / 3.f;
    }

   private:
    Rgb m_constant;
    SharedPtr<IMapEvaluator> m_evaluator;
  };
  Evaluator makeEvaluator() const { return Evaluator(*this); }

 private:
  Rgb m_constant;
  SharedPtr<IMap> m_map;
};

namespace Tintlib {
// Counted, as Lib::startup is.
void startup();
void shutdown();
bool isStarted();
// The shading library's types: the abstract map class "Ostrel::IMap".
void registerDataTypes();
void unregisterDataTypes();
}  // namespace Tintlib

}  // namespace Ostrel
