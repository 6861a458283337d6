// libFuzzer target: the view camera, camera slots, camera groups, options
// and timeline of a project file. Whatever the file holds, the readers do
// not crash; every slot they make has a name and a pose, every transition
// of the camera track follows a camera item, and the scene and sun
// animations stay once in their tracks. What they read, saved by the writer
// and read into a fresh application, saves the same file again (thumbnails
// compared by presence, and the environment options left out, which a
// current file leaves to the environment sub-states).
#include <QPixmap>

#include <rapidjson/document.h>

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/project/additional_options.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/camera_timeline_application.h"
#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "support/fuzz_widget_application.h"
#include "support/json_documents.h"
#include "utils/core/transform.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

using fuzzsupport::expect;
using zvdx::JsonValue;

// Made on the first call and kept for the whole run, so each input writes its three files over
// those of the input before.
const std::string& scratchFolder() {
  static const std::string folder = fuzzsupport::scratchFolder("fuzz_project_cameras_");
  return folder;
}

// Built once and never deleted. The options objects of every State are constructed from this one
// set, so it must outlive them all, and a static pointer to a heap object is not torn down at
// exit.
zvdx::PropertyDescriptionsManager& descriptions() {
  static zvdx::PropertyDescriptionsManager* descs = [] {
    auto* d = new zvdx::PropertyDescriptionsManager;
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(*d);
    zvdx::PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(*d);
    return d;
  }();
  return *descs;
}

// What an application holds of these sections.
struct State : QObject, CamerasApplication {
  // Fixes the meaning of the three tracks: 0 holds the scene animation, 2 the sun animation, and 1
  // starts empty for the camera items. checkTimeline() relies on these positions, so the order
  // must not change here alone.
  State() : renderer(descriptions()), post(descriptions()) {
    tracks[0].addAnimation(&scene);
    tracks[2].addAnimation(&sun);
    for (AnimationGroupSequential& t : tracks) root.addAnimation(&t);
  }

  QSize defaultRenderResolution() const override { return {1280, 720}; }
  const QVector<CameraConfig*>& cameraSlots() const override { return slotList; }
  // An empty name finds nothing, even if some slot had an empty name. Of several slots with the
  // same name, the first in the list is returned.
  CameraConfig* findCamera(const QString& name) const override {
    for (CameraConfig* c : slotList)
      if (!name.isEmpty() && c->objectName() == name) return c;
    return nullptr;
  }
  CameraGroupsPanel& cameraGroupsList() override { return *panel; }
  NullAnimation* newNullAnimation() override { return makeNullAnimation(this, 1.0f); }
  CameraAnimation* newCameraAnimation(CameraConfig* camera) override {
    return makeCameraAnimation(this, camera, 0.0);
  }
  CameraTransitionAnimation* newCameraTransitionAnimation(QObject* before, QObject* after) override {
    return makeCameraTransition(this, before, after, 1.0f);
  }
  // Keeps the size for write(), which hands it to addAnimation. If this is not called during a
  // read, the default QSize stays and -1 by -1 goes to the writer.
  void onTimelineResolutionChange(int width, int height, bool) override { resolution = QSize(width, height); }
  void onCamLoad(CameraConfig*, bool) override {}
  void onCamOverwrite(CameraConfig*) override {}
  void setCurrentCameraSlot(CameraConfig*) override {}
  QStringList cameraNames() const override { return {}; }
  CameraConfig* addCameraSlot(const QString&, int, bool) override { return nullptr; }
  float cameraTransitionTime() const override { return 1.0f; }
  // Only a camera still in the list is scheduled for deletion, so a second call for the same one
  // does nothing. deleteLater leaves the object alive for callers up the stack that still hold the
  // pointer.
  void onCamDelete(CameraConfig* camera) override {
    if (slotList.removeOne(camera)) camera->deleteLater();
  }
  void onCamRename(CameraConfig* camera, QString name) override { camera->setObjectName(name); }
  void setThumbnailPendingSlot(CameraConfig*) override {}
  // The list is handed out for changing. Nothing in State appends to it, so slots get in only
  // through this reference, and read() can then compare the list with the panel.
  QVector<CameraConfig*>& cameraVector() override { return slotList; }
  void showStatusMessage(const QString&, int) override {}
  AnimationGroupParallel* animationRoot() const override { return nullptr; }
  PanelsApplication* panelsApplication() override { return nullptr; }

  // Loads the sections in a fixed order: slots go into the panel before the groups are loaded, and
  // the timeline comes last, because findCamera can only return slots that are already in
  // slotList.
  void read(const std::string& path) {
    ConfigLoadImpl reader(nullptr);
    ZUtils::ErrorCode error;
    // The error is not examined, so a file that fails to load still goes through every section
    // reader below, and those have to cope with it.
    reader.loadFile(error, path.c_str());
    reader.loadCamera(*sceneProps, view, roll);
    for (const std::string& name : reader.loadOptions(*renderer.properties, *post.properties))
      expect(renderer.properties->find(name.c_str()) != nullptr, "an option not applied is an option");
    reader.loadAdditionalOptions(*sceneProps, *appProps, record);
    QVector<CameraConfig*> read;
    reader.loadCameras(read, *sceneProps);
    for (CameraConfig* c : read) {
      expect(!c->keys.isEmpty(), "a slot has a pose");
      expect(!c->objectName().isEmpty(), "a slot has a name");
      panel->addCamera(nullptr, c, c->groupIndex, false);
    }
    reader.loadCameraGroups(*this);
    // A group's index is its place, and every camera names its own list.
    const QVector<CameraGroupInfo> infos = panel->groupInfos();
    for (int i = 0; i < infos.size(); ++i) expect(infos[i].groupIndex == i, "a group's index is its place");
    // Equal counts come first, so that every index used in the loop below is valid for the panel
    // as well as for the list.
    expect(panel->cameraCount() == slotList.size(), "the panel holds every slot");
    for (int i = 0; i < slotList.size(); ++i) {
      expect(panel->cameraAt(i) == slotList[i], "the slots follow the panel's order");
      // With three groups the indices -1 to 2 pass and 3 fails; with no groups only -1 passes.
      expect(slotList[i]->groupIndex >= -1 && slotList[i]->groupIndex < infos.size(), "a slot names its group");
    }
    reader.loadAnimation(root, *this);
  }

  void write(const std::string& path) {
    ConfigSaveImpl writer(nullptr);
    writer.addCamera(*sceneProps, transformFromFloats(view), roll, false, QPixmap());
    writer.addOptions(*sceneProps, *appProps, *renderer.properties, *post.properties, record);
    writer.addCameras(slotList);
    writer.addCameraGroups(panel->groupInfos());
    writer.addAnimation(root, resolution.width(), resolution.height());
    ZUtils::ErrorCode error;
    writer.saveToFile(error, path.c_str());
    expect(error.isEmpty(), "the sections always save");
  }

  // Items are counted by address. The constructor put each in once, so a loader that dropped one
  // gives 0 and a loader that added it again gives 2.
  void checkTimeline() {
    int scenes = 0, suns = 0;
    for (Animation* item : tracks[0].animations()) scenes += item == &scene ? 1 : 0;
    for (Animation* item : tracks[2].animations()) suns += item == &sun ? 1 : 0;
    expect(scenes == 1 && suns == 1, "the scene and sun animations stay once in their tracks");
    const QList<Animation*>& items = tracks[1].animations();
    // A transition at index 0 fails on i > 0, before items[-1] could be read. At any later index
    // the item directly before it must be a CameraAnimation.
    for (int i = 0; i < items.size(); ++i)
      if (qobject_cast<CameraTransitionAnimation*>(items[i]))
        expect(i > 0 && qobject_cast<CameraAnimation*>(items[i - 1]), "a transition follows a camera item");
    expect(sun.keys.count == 0, "without a scene no sun light is found");
  }

  SceneProps* sceneProps = new SceneProps(this);
  AppProps* appProps = new AppProps(this);
  QVector<CameraConfig*> slotList;
  // Members are destroyed in reverse order: sun and scene go before the tracks that hold them, and
  // the tracks before root.
  AnimationGroupParallel root;
  AnimationGroupSequential tracks[3];
  SceneAnimation scene;
  SunAnimation sun;
  zvdx::RendererOptionsImpl renderer;
  zvdx::PostProcessOptionsImpl post;
  // Carries what loadAdditionalOptions read over to addOptions in write().
  AdditionalOptions record;
  QSize resolution;
  // Three unit axes and a zero triple: the view that write() saves if loadCamera leaves it
  // untouched.
  float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float roll = 0.0f;
  // Last: the cards go before the slots.
  std::unique_ptr<ToviraCameraGroupsList> panel = std::make_unique<ToviraCameraGroupsList>(this);
};

// The saved file without what may differ by design.
void normalise(rapidjson::Document& doc, const zvdx::PropertyList& renderer) {
  // HasMember may only be asked of a JSON object, so any other root is left as it is.
  if (!doc.IsObject()) return;
  // Overwrites the value but keeps the member, so a thumbnail present in only one of the two files
  // still shows as a difference.
  auto strip = [](JsonValue& object) {
    if (object.IsObject() && object.HasMember("thumbnail")) object["thumbnail"].SetBool(true);
  };
  if (doc.HasMember("camera")) strip(doc["camera"]);
  if (doc.HasMember("cameras") && doc["cameras"].IsArray())
    for (JsonValue& slot : doc["cameras"].GetArray()) strip(slot);
  if (doc.HasMember("options") && doc["options"].IsObject()) {
    JsonValue& options = doc["options"];
    // EraseMember returns the iterator after the removed member, so only the other branch
    // advances; stepping in both would skip a member. The end is asked for anew each time because
    // erasing moves it.
    for (auto m = options.MemberBegin(); m != options.MemberEnd();) {
      // Names the renderer list does not know give null and stay in the comparison.
      const zvdx::Property* p = renderer.find(m->name.GetString());
      if (p && zvdx::PropertyDesc::isRendererOptionFlagged(*p, 2))
        m = options.EraseMember(m);
      else
        ++m;
    }
  }
}

}  // namespace

// The camera panel's widgets start fontconfig, whose caches live until the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Runs once before the first input. Qt widgets need the application object to exist, and each
// State creates a panel of them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startWidgetApplication();
  descriptions();
  return 0;
}

// The input is read and saved as "once", which is read and saved as "twice". Those two are
// compared, not the input itself, which may hold anything.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchFolder() + "/in.solvane";
  const std::string once = scratchFolder() + "/once.solvane";
  const std::string twice = scratchFolder() + "/twice.solvane";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    // Closing flushes the buffered bytes before read() opens the file by name.
    std::fclose(file);
  }

  auto first = std::make_unique<State>();
  first->read(path);
  first->checkTimeline();
  first->write(once);
  // A second State, so nothing left in the first can hide a value the writer failed to save.
  auto second = std::make_unique<State>();
  second->read(once);
  second->checkTimeline();
  second->write(twice);

  rapidjson::Document a, b;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, a, once.c_str());
  zvdx::loadRapidJSONDocFromFile(error, b, twice.c_str());
  expect(error.isEmpty(), "a saved file reads");
  // Both documents are filtered with the same property list, so the same option names are dropped
  // from each. The first State must live until here for that.
  normalise(a, *first->renderer.properties);
  normalise(b, *first->renderer.properties);
  expect(testsupport::sameJsonValue(a, b), "what was read saves the same again");
  return 0;
}
