#pragma once
// Opens an archive from a list of file names and says which core read it.
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/archive_reader.h"

namespace Alembic::AbcCoreFactory {

enum CoreType { kHDF5 = 0, kOgawa = 1, kLayer = 2, kUnknown = 3 };

// One name gives that file's archive (kOgawa), an HDF5 file is recognised
// and not read (kHDF5, an invalid archive), several names give one layered
// archive (kLayer) whenever one of them is readable. Never null.
std::shared_ptr<AbcCoreAbstract::ArchiveReader> openArchive(const std::vector<std::string>& fileNames,
                                                            CoreType& coreType);

}  // namespace Alembic::AbcCoreFactory
