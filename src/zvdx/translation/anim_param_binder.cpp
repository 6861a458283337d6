#include "zvdx/translation/anim_param_binder.h"

namespace zvdx {

AnimParamBinder::BoundParam* AnimParamBinder::bindParam(ZUtils::ZorvPlugin*, const char*, AnimSequenceSet&,
                                                        const AnimationSettings&, int,
                                                        const ZUtils::Transform*, const ZUtils::Transform*,
                                                        int, int) {
  return nullptr;
}

}  // namespace zvdx
