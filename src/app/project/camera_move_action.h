#pragma once
// A move of the viewport camera by navigation: the active render view's
// transform before and after. Moves that follow each other with no pause
// above the merge window are one step, from the first start to the latest
// end.
#include <cstdint>

#include "app/project/action.h"
#include "utils/core/transform.h"

namespace zvdx {
class ToviraCore;
}

class CameraMoveAction : public Action {
 public:
  CameraMoveAction(zvdx::ToviraCore* core, const ZUtils::Transform& from, const ZUtils::Transform& to,
                   int64_t timeStamp)
      : m_core(core), m_from(from), m_to(to), m_timeStamp(timeStamp) {}

  int redo() override;
  int undo() override;
  int merge(const Action* next) override;
  const char* name() const override { return "Camera Move"; }

  const ZUtils::Transform& from() const { return m_from; }
  const ZUtils::Transform& to() const { return m_to; }
  int64_t timeStamp() const { return m_timeStamp; }

  // The core's active render view transform (identity without a scene).
  static ZUtils::Transform currentTransform(zvdx::ToviraCore* core);

 private:
  void apply(const ZUtils::Transform& transform);

  zvdx::ToviraCore* m_core;
  ZUtils::Transform m_from;
  ZUtils::Transform m_to;
  int64_t m_timeStamp;
};
