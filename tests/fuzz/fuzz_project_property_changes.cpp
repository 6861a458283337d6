// libFuzzer target: the project file's sections of changed settings
// ("lights", "objects", "material_names", "materials") over arbitrary JSON
// on a small scene with two suns, a lamp and a multimatte of the scene
// file, as the replay reads them. Whatever the document: the counts stay
// within the entries and the objects there are, every assignment record
// names a live object and one material at least, and the lights' and
// objects' saved values, written by the writer and read back at the
// current version, are the same again.
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/project/sub_states_manager.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "support/project_scene.h"
#include "zvdx/device/log_handler.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#pragma pop_macro("slots")

namespace {

using fuzzsupport::expect;

const std::string& scratchFile() {
  static const std::string path =
      fuzzsupport::scratchFile("fuzz_project_property_changes_", "round_trip.solvane");
  return path;
}

// Lights and a matte as a scene file would bring them: not new objects.
void addSceneObjects(testsupport::ProjectScene& s) {
  for (const char* name : {"Sun", "Solvane Default Sun", "Lamp"}) {
    auto* light = static_cast<zvdx::MovableObject*>(s.scene->createExtensionObject(
        zvdx::kObjectLight, name, {name[0] == 'L' ? s.group : zvdx::kInvalidMovableUID, false, false, true}));
    s.scene->graph.disconnect({zvdx::Graph::kObjectNode, light->id}, {zvdx::Graph::kNewObjectsNode, 0},
                              0);
    if (name[0] == 'S') light->properties.find("type")->setValue(int32_t(10));
  }
  const zvdx::MovableUID matte = s.scene->objects.addObject({}, {}, "Matte", "Matte", s.group, false, -1, 1);
  s.scene->getOrCreateMultiMatteObject(matte);
}

int arrayLength(const rapidjson::Document& d, const char* name) {
  if (!d.IsObject() || !d.HasMember("changes") || !d["changes"].IsObject()) return 0;
  const zvdx::JsonValue& changes = d["changes"];
  const auto it = changes.FindMember(name);
  return it != changes.MemberEnd() && it->value.IsArray() ? int(it->value.Size()) : 0;
}

// Each object's saved properties as text, by id.
std::map<zvdx::MovableUID, std::string> savedValues(zvdx::Scene& scene) {
  std::map<zvdx::MovableUID, std::string> out;
  rapidjson::Document d;
  for (zvdx::MovableUID id = 0; id < scene.objects.recordCount(); ++id)
    if (const zvdx::MovableObject* o = scene.objects.getMovableObject(id)) {
      zvdx::JsonValue saved(rapidjson::kObjectType);
      o->properties.writeJSON(saved, d.GetAllocator());
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      saved.Accept(writer);
      out[id] = buffer.GetString();
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document document;
  if (!testsupport::parseFuzzProject(data, size, document)) return 0;
  const int lightEntries = arrayLength(document, "lights"), objectEntries = arrayLength(document, "objects");
  const int assignmentEntries = arrayLength(document, "materials");

  testsupport::ProjectScene small;
  addSceneObjects(small);
  zvdx::Scene& scene = *small.scene;
  {
    // The version as loadFile reads it: through a file.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    if (FILE* f = std::fopen(scratchFile().c_str(), "wb")) {
      std::fwrite(buffer.GetString(), 1, buffer.GetSize(), f);
      std::fclose(f);
    }
  }
  ConfigLoadImpl loader(nullptr);
  loader.setScene(&scene);
  ZUtils::ErrorCode readError;
  loader.loadFile(readError, scratchFile().c_str());
  const int lights = loader.loadLightChanges();
  const int objects = loader.loadObjectChanges();
  TableOfModifiedMaterialAssignment materials;
  loader.loadMaterials(-1, {}, materials);
  expect(lights >= 0 && lights <= lightEntries && lights <= 3, "changed lights are found entries");
  expect(objects >= 0 && objects <= objectEntries, "read objects are found entries");
  expect(int(materials.records.size()) <= assignmentEntries, "each record comes from an entry");
  for (const ModifiedMaterialAssignment& r : materials.records) {
    expect(scene.objects.isLiveObject(r.objectId), "a record names a live object");
    expect(
        r.currentMaterial != zvdx::kInvalidMaterialIndex || r.subtreeMaterial != zvdx::kInvalidMaterialIndex,
        "a record names a material");
  }

  // What was read, written again and read back at the current version.
  const auto before = savedValues(scene);
  {
    ConfigSaveImpl saver(nullptr);
    saver.setScene(&scene);
    saver.addLightChanges();
    saver.addObjectChanges();
    ZUtils::ErrorCode error;
    saver.saveToFile(error, scratchFile().c_str());
    expect(error.isEmpty(), "the sections read save again");
  }
  ConfigLoadImpl again(nullptr);
  again.setScene(&scene);
  ZUtils::ErrorCode error;
  expect(again.loadFile(error, scratchFile().c_str()).isEmpty(), "the saved sections read again");
  again.loadLightChanges();
  again.loadObjectChanges();
  expect(savedValues(scene) == before, "saved values read back the same");
  return 0;
}
