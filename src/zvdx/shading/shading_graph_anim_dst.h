#pragma once
// The destination of an animated node parameter of a shading graph: the
// value goes into the node's value slot (or a bitmap node's file or frame
// record), and the node and the graphs above it are marked for the next
// upload. Pooled per graph.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/matrix.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/translation/anim_destination.h"
#include "zvdx/translation/anim_destination_pool.h"

namespace zvdx {

struct ShadingNodeInstance;
struct ShadingNodeParamValue;

struct ShadingGraphAnimDst : AnimDestination<int32_t>,
                             AnimDestination<float>,
                             AnimDestination<ZUtils::Vector>,
                             AnimDestination<ZUtils::Color>,
                             AnimDestination<ZUtils::AColor>,
                             AnimDestination<ZUtils::Matrix>,
                             AnimDestination<ZUtils::Transform>,
                             AnimDestination<ZUtils::CharString>,
                             AnimDestination<ZUtils::PtrArray<float>>,
                             OwnedAnimDestination {
  // The frame-record field an int destination without value slot writes.
  enum class FrameField : int32_t { None, Sequence, Number, Offset, IflStartFrame };

  ShadingGraphAnimDst(ShadingNodeParamValue* valueSlot, ShadingNodeInstance* node, FrameField frameField)
      : valueSlot(valueSlot), node(node), frameField(frameField) {}

  void setValue(const int32_t& value, AnimEvalContext& context) override;
  void setValue(const float& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Vector& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Color& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::AColor& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Matrix& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::Transform& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::CharString& value, AnimEvalContext& context) override;
  void setValue(const ZUtils::PtrArray<float>& value, AnimEvalContext& context) override;

  static constexpr int32_t kBlock = 10;
  using Pool = AnimDestinationPool<ShadingGraphAnimDst, kBlock>;
  // Releasing one, as its track does, returns it to its graph's pool.
  void release() override { Pool::destroy(this); }

  ShadingNodeParamValue* valueSlot;
  ShadingNodeInstance* node;
  FrameField frameField;

 private:
  void changed();
  // The constant a texture input reads, or null when a node feeds it.
  float* constant();
};

}  // namespace zvdx
