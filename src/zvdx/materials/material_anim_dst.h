#pragma once
// The destination of a material's animated texture parameter: one pooled
// object with a receiver per value type; the track uses the one of its type.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/transform.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/translation/anim_destination.h"
#include "zvdx/translation/anim_destination_pool.h"

namespace zvdx {

struct MaterialManager::AnimDst : AnimDestination<int32_t>,
                                  AnimDestination<float>,
                                  AnimDestination<ZUtils::Color>,
                                  AnimDestination<ZUtils::Transform>,
                                  AnimDestination<ZUtils::CharString>,
                                  OwnedAnimDestination {
  AnimDst(MaterialEx* material, int32_t block, AnimField field) : material(material), block(block), field(field) {}

  void setValue(const int32_t& value, AnimEvalContext& context) override;
  void setValue(const float& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Color& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Transform& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::CharString& value, AnimEvalContext& context) override;

  // Releasing one, as its track does, returns it to the manager's pool.
  void release() override { AnimDstPool::destroy(this); }

  MaterialEx* material;
  int32_t block;
  AnimField field;
};

}  // namespace zvdx
