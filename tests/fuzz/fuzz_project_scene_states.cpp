// libFuzzer target: the project file's scene-states section over arbitrary
// JSON on a small scene with two lights and a sun, read into a filled
// model. Whatever the document: the model keeps the reader's rules (listed
// names are usable and hold values of every map of their kind, no "NONE"
// among them, scene states name defined sub-states, recorded objects and
// properties are live and tracked), and the model read, written and read
// back at the current version is the same again. Before the first input,
// every hostile variant of a saved section (each value replaced by every
// other JSON type, each array cut short) is read the same way.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "support/fuzz_expect.h"
#include "support/project_scene.h"
#include "support/scene_states_project.h"

namespace {

using fuzzsupport::expect;

// Reads a document's text into a filled model and checks the promises.
void readAndCheck(testsupport::SceneStatesProject& p, const std::string& text) {
  p.fill();
  if (!p.load(text)) return;
  expect(p.brokenRule().empty(), "the model keeps the reader's rules");
  const testsupport::SceneStatesImage first(*p.model);
  const std::string saved = p.save();
  expect(p.load(saved), "the saved section reads again");
  expect(p.brokenRule().empty(), "the model read again keeps the rules");
  // Visibility and pivots under a name the transforms did not list are
  // read but never written.
  testsupport::SceneStatesImage expected = first;
  auto listedOnly = [&](auto& named) {
    for (auto it = named.begin(); it != named.end();)
      it = expected.names[kSubStateObjects].contains(QString::fromStdString(it->first)) ? std::next(it)
                                                                                        : named.erase(it);
  };
  listedOnly(expected.visibility);
  listedOnly(expected.pivots);
  // A scene state may name such an objects sub-state; read again it names none.
  for (auto& state : expected.states)
    if (state[4] != "NONE" && !expected.names[kSubStateObjects].contains(state[4])) state[4] = "NONE";
  // A model without names writes no section, and reads back as the defaults.
  bool empty = expected.states.empty();
  for (const QStringList& names : expected.names) empty = empty && names.isEmpty();
  if (empty) {
    expect(p.model->sceneStateNames() == QStringList({"ORIGINAL SCENE"}),
           "an empty model reads back as the defaults");
    return;
  }
  testsupport::SceneStatesImage again(*p.model);
  // Current names come back where the first read made every kind current;
  // with some kind left empty the others apply only with it (the four
  // sub-states of "scene_states_common" go together).
  bool allCurrent = true;
  for (const QString& name : first.current) allCurrent = allCurrent && !name.isEmpty();
  if (!allCurrent) {
    again.current = expected.current;
    again.currentSceneState = expected.currentSceneState;
  }
  const std::string difference = again.differenceFrom(expected);
  if (!difference.empty()) std::fprintf(stderr, "read back differs: %s\n", difference.c_str());
  expect(difference.empty(), "the model read back is the same");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvdx::logHandler = {[](void*, const char*, int, int) {}, nullptr};
  testsupport::SceneStatesProject p;
  p.fill();
  testsupport::forEachHostileVariant(
      p.save(), [&](const std::string& variant, const std::string&) { readAndCheck(p, variant); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document document;
  if (!testsupport::parseFuzzProject(data, size, document)) return 0;
  static testsupport::SceneStatesProject* project = new testsupport::SceneStatesProject;
  readAndCheck(*project, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
