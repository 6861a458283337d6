#pragma once
// Opening the sample archives through the reading interface, and finding
// objects in them by full path, for the tests.
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "archive_walk.h"
#include "platform/alembic/abc_geom.h"

namespace alembictest {

// One of tests/data/alembic, opened with the quiet policy.
inline Alembic::Abc::IArchive openSample(const std::string& name,
                                         Alembic::AbcCoreFactory::IFactory::CoreType* type = nullptr) {
  Alembic::AbcCoreFactory::IFactory factory;
  factory.setPolicy(Alembic::Abc::ErrorHandler::kQuietNoopPolicy);
  Alembic::AbcCoreFactory::IFactory::CoreType t = Alembic::AbcCoreFactory::IFactory::kUnknown;
  Alembic::Abc::IArchive archive = factory.getArchive({dataPath(name)}, t);
  if (type) *type = t;
  return archive;
}

// The object at a full path such as "/group1/pCube1"; invalid when absent.
inline Alembic::Abc::IObject objectAt(const Alembic::Abc::IArchive& archive, const std::string& path) {
  Alembic::Abc::IObject object = archive.getTop();
  for (size_t start = 1; start < path.size() && object.valid();) {
    const size_t end = std::min(path.find('/', start), path.size());
    object = object.getChild(path.substr(start, end - start));
    start = end + 1;
  }
  return object;
}

// The elements of a typed sample.
template <class Sample>
auto elements(const Sample& sample) {
  using V = std::remove_cvref_t<decltype((*sample)[0])>;
  return std::vector<V>(sample->get(), sample->get() + sample->size());
}

}  // namespace alembictest
