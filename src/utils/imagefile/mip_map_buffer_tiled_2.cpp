// The second half of the tiled mip-map buffer classes.
#define ZUTILS_MIP_MAP_UNIT_HALF 1
#include "utils/imagefile/mip_map_buffer_tiled.cpp"
