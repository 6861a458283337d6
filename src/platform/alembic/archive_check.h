#pragma once
// A walk of a whole archive at open: every object, every property and every
// stored sample is checked as far as it can be without reading numeric
// values (block positions and sizes, dimensions, strings), and every
// transform's operations against its channel values. The readers otherwise
// read samples on request and take a damaged one as missing, which would let
// a damaged archive pass for a sound one.
#include <string>

namespace Alembic::AbcCoreAbstract {

class ArchiveReader;

// The first damage with its place ("file: object \"/a\", property
// \".geom/P\", sample 0: ..."); empty when none was found. `complete` tells
// whether the walk reached everything (a damaged file can name a tree too
// large to walk at open).
std::string findDamage(const ArchiveReader& archive, bool* complete = nullptr);

}  // namespace Alembic::AbcCoreAbstract
