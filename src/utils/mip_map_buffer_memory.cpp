// The 22 in-memory mip-map buffer classes.
#include "utils/mip_map_buffer_impl.h"

namespace ZUtils {

#define ZUTILS_MIP_MAP_MEMORY(P)     \
  template class MipMapBuffer<P, 0>; \
  template class MipMapBmpBuf<P>;
#define ZUTILS_MIP_MAP_TILED(P)
#define ZUTILS_MIP_MAP_EXR(P)
#include "utils/mip_map_buffer_formats.inc"

}  // namespace ZUtils
