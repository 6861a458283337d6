#pragma once
// Maps: entities that give a colour or a float at a shade context, through
// evaluators that several worker threads call at once.
#include "platform/ostrel/entity.h"
#include "platform/ostrel/shade_context.h"
#include "platform/ostrel/shared_ptr.h"

namespace Ostrel {

// Called from several threads at once: an evaluator keeps no state that
// evaluation changes.
class IMapEvaluator {
 public:
  virtual ~IMapEvaluator();
  virtual Rgb evaluateColor(const IShadeContext& sc) const = 0;
  // The mean of the colour's components unless the map knows better.
  virtual float evaluateFloat(const IShadeContext& sc) const;
};

class IMap : public Entity {
 public:
  virtual SharedPtr<IMapEvaluator> createEvaluator() const = 0;
};

}  // namespace Ostrel
