// The 20 tiled mip-map buffer classes and their TIFF and OpenEXR subclasses.
#include "utils/mip_map_buffer_impl.h"

namespace ZUtils {

#define ZUTILS_MIP_MAP_MEMORY(P)
#define ZUTILS_MIP_MAP_TILED(P)      \
  template class MipMapBuffer<P, 1>; \
  template class MipMapTIFBuf<P>;
#define ZUTILS_MIP_MAP_EXR(P) template class MipMapEXRBuf<P>;
#include "utils/mip_map_buffer_formats.inc"

}  // namespace ZUtils
