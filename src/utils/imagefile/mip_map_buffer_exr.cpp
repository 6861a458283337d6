// The OpenEXR mip-map buffer classes, apart from the tiled ones so that
// neither unit compiles for too long.
#include "utils/imagefile/mip_map_buffer_impl.h"

namespace ZUtils {

#define ZUTILS_MIP_MAP_MEMORY(P)
#define ZUTILS_MIP_MAP_TILED(P)
#define ZUTILS_MIP_MAP_EXR(P) template class MipMapEXRBuf<P>;
#include "utils/imagefile/mip_map_buffer_formats.inc"

}  // namespace ZUtils
