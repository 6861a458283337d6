#pragma once
// The archives the sampler tests read: the sample archives of tests/data/alembic
// and samplers.abc, which alembic_sampler_fixtures.py writes once per run.
#include <cstdlib>
#include <string>

#include "platform/alembic/abc_object.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"

namespace alembicsamplertest {

inline std::string sampleArchive(const std::string& name) { return SOLVANE_TEST_DATA_DIR "/alembic/" + name; }

// The archive `name` that the fixture script `script` (beside this header)
// writes into a temporary folder, once per run; empty when the writer failed.
inline std::string writtenFixture(const std::string& script, const std::string& name) {
  static testsupport::TempFolder folder;
  const std::string path = SOLVANE_TEST_DATA_DIR "/../utils/mesh/" + script;
  const bool written = !folder.path().empty() &&
                       std::system(("/usr/bin/python3 -S " + path + " " + folder.path()).c_str()) == 0;
  return written ? folder / name : std::string();
}

// Empty when the writer failed.
inline const std::string& fixtureArchive() {
  static const std::string path = writtenFixture("alembic_sampler_fixtures.py", "samplers.abc");
  return path;
}

inline Alembic::Abc::IArchive openArchive(const std::string& path) {
  return Alembic::AbcCoreFactory::IFactory().getArchive(path);
}

// The object at `fullName` ("/a/b") of an archive; invalid when absent.
inline Alembic::Abc::IObject findObject(const Alembic::Abc::IArchive& archive, const std::string& fullName) {
  Alembic::Abc::IObject object = archive.getTop();
  size_t start = 1;
  while (object.valid() && start < fullName.size()) {
    const size_t end = std::min(fullName.find('/', start), fullName.size());
    object = object.getChild(fullName.substr(start, end - start));
    start = end + 1;
  }
  return object;
}

// The compound of samplers.abc that holds every fixture property.
inline Alembic::Abc::ICompoundProperty fixtureParams(const Alembic::Abc::IArchive& archive) {
  return Alembic::Abc::ICompoundProperty(findObject(archive, "/thing").getProperties(), "params");
}

}  // namespace alembicsamplertest
