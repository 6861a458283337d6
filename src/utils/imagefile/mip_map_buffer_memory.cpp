// The in-memory mip-map buffer classes (22 formats, in two units).
#include "utils/imagefile/mip_map_buffer_impl.h"

namespace ZUtils {

// The block reads are member templates, which the class instantiation leaves out.
#define ZUTILS_MIP_MAP_BLOCK_READS(P)                                                                     \
  template void MipMapBuffer<P, 0>::readBlock<2>(int, int, bool, bool, int, int, AColor*);                \
  template void MipMapBuffer<P, 0>::readBlock<3>(int, int, bool, bool, int, int, AColor*);                \
  template void MipMapBuffer<P, 0>::readBlock<4>(int, int, bool, bool, int, int, AColor*);                \
  template void MipMapBuffer<P, 0>::readTiledBlock<2>(const int32_t*, const int32_t*, int, int, AColor*); \
  template void MipMapBuffer<P, 0>::readTiledBlock<3>(const int32_t*, const int32_t*, int, int, AColor*); \
  template void MipMapBuffer<P, 0>::readTiledBlock<4>(const int32_t*, const int32_t*, int, int, AColor*);

#define ZUTILS_MIP_MAP_MEMORY(P)     \
  template class MipMapBuffer<P, 0>; \
  template class MipMapBmpBuf<P>;    \
  ZUTILS_MIP_MAP_BLOCK_READS(P)
#define ZUTILS_MIP_MAP_TILED(P)
#define ZUTILS_MIP_MAP_EXR(P)
// The first half of the formats here, the second in mip_map_buffer_memory_2.cpp,
// which includes this unit with ZUTILS_MIP_MAP_UNIT_HALF 1: one unit of all
// formats compiles for over half a minute.
#ifndef ZUTILS_MIP_MAP_UNIT_HALF
#define ZUTILS_MIP_MAP_UNIT_HALF 0
#endif
#define ZUTILS_MIP_MAP_HALF ZUTILS_MIP_MAP_UNIT_HALF
#include "utils/imagefile/mip_map_buffer_formats.inc"
#undef ZUTILS_MIP_MAP_BLOCK_READS

}  // namespace ZUtils
