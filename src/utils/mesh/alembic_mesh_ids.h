#pragma once
// Per-triangle material ids and per-object ids of Alembic meshes: the rules
// that turn face-set names, polygon lists and value indices into ids.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/core/char_string.h"

namespace ZUtils {

class AlembicVoxel;

// One material id per face set of `voxel`, from the digits that end each
// set's name after the object's name; sets without digits count on from
// `materialBase`. Names that count from 1 are shifted to count from 0.
void faceSetMaterialIds(AlembicVoxel& voxel, std::vector<int32_t>& out);
// Per polygon the index of its first triangle, -1 for polygons of two or
// fewer vertices and for those whose first triangle would pass INT32_MAX.
void firstTriangleOfPolygon(const int32_t* faceCounts, size_t faceCount, std::vector<int32_t>& out);
// Per triangle the value index of its polygon: the polygon's entry of
// `indices`, or the polygon's own number without them. False when there
// are fewer indices than polygons.
bool triangleValueIndices(const int32_t* faceCounts, size_t faceCount, const uint32_t* indices,
                          size_t indexCount, std::vector<int32_t>& out);
CharString faceSetChannelName(const CharString& faceSetName);
// The voxel's object name: its full path with `full`, else its short name.
CharString alembicObjectName(const AlembicVoxel& voxel, bool full);

}  // namespace ZUtils
