// The project file's view camera, camera slots, camera groups and options:
// what the writer writes in which order, and what the reader makes of
// present, absent and older members.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "app/shell/project_sections.h"
#include "app/shell/started_app.h"
#include "support/lens_angle.h"
#include "support/run_tool.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/physical_lens.h"

namespace apptest {
namespace {

using projecttest::python;
using projecttest::readerOf;

// Path of a PNG from the desktop's icon theme, which has to be installed for the thumbnail check
// in CameraSlots. That test stops at an assertion if nothing can be read from here.
const char kIcon[] = "/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png";

// Fixture for both directions of the project file. For writing, a test fills a ConfigSaveImpl,
// saves it and lets Python, a second JSON parser, print the member names. For reading, it hands
// JSON text to a reader and looks at the scene properties, camera slots or camera panel
// afterwards. The tests share the app and the folder, so values set by one step stay for the next
// until make() is called again.
class ProjectCameras : public StartedAppTest {
 protected:
  // The base part runs first, then make(); props() goes through app, so no test body may use it
  // before both are done.
  void SetUp() override {
    StartedAppTest::SetUp();
    make();
  }
  SceneProps& props() { return *app->sceneProps(); }
  // The slots "cameras" and the older single slots of `json` give.
  QVector<CameraConfig*> slotsOf(const std::string& json) {
    // The reader is a temporary, but the slots outlive it: they are created as children of app. A
    // caller may delete them itself or leave them to app.
    QVector<CameraConfig*> out;
    readerOf(folder, json)->loadCameras(out, props());
    return out;
  }
  // Each call uses the same file name, so a test has to be done with one saved file before it
  // saves the next. A failed save is reported but does not stop the test; the path is returned
  // either way.
  std::string saved(ConfigSaveImpl& writer) {
    const std::string path = folder / "saved.solvane";
    ZUtils::ErrorCode error;
    writer.saveToFile(error, path.c_str());
    EXPECT_TRUE(error.isEmpty()) << error.toString().ptr();
    return path;
  }
};

// Checks the writer's member order first, then the reader's rules in a table, then which change
// signals a load gives. The Python script loads objects as lists of pairs, which keeps the file's
// order; a plain dict is made from them just to look up "camera" and "dof", and a missing "dof"
// prints as an empty list.
TEST_F(ProjectCameras, TheViewCamera) {
  // The project form writes "dof" first and the members in their order;
  // the defaults form has no "dof".
  const char* keys =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
      "c = dict(d)['camera']\n"
      "print([k for k, v in c])\n"
      "print([k for k, v in dict(c).get('dof', [])])\n";
  // A quarter turn with an offset. The script prints names alone, so these numbers do not affect
  // the expected text.
  const ZUtils::Transform moved{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {1, 2, 3}};
  for (bool withoutDof : {false, true}) {
    ConfigSaveImpl writer(nullptr);
    // A null pixmap writes no "thumbnail" member, which is why the expected list has none.
    writer.addCamera(props(), moved, 7.5f, withoutDof, QPixmap());
    // The text has no opening bracket because the two forms begin differently: "[" is put in front
    // for the defaults form and "['dof', " for the project form.
    const std::string members =
        "'cam_type', 'use_fov', 'hfov_deg', 'transform', 'roll_angle', 'clip_enabled', 'clip_near', "
        "'clip_far', "
        "'ortho_width', 'film_gate', 'focal_length', 'zoom_factor', 'focus_dist', 'f_number', 'ISO', "
        "'shutter_speed', 'vert_tilt_correction', 'vert_tilt', 'hor_tilt', 'vert_shift', 'hor_shift', "
        "'exposure_mode', 'exposure_value', 'white_balance']\n";
    EXPECT_EQ(python(folder, keys, saved(writer)),
              withoutDof
                  ? "[" + members + "[]\n"
                  : "['dof', " + members +
                        "['enable', 'aperture_override', 'aperture_size_mm', 'center_bias', 'sides_on', "
                        "'num_sides', 'sides_rotation_deg', 'aniso']\n");
  }

  // One load with its starting state and its check. The functions are plain pointers, so the
  // lambdas cannot capture and get the properties as a parameter.
  struct Case {
    const char* what;
    const char* json;
    void (*before)(SceneProps&);
    void (*check)(const SceneProps&);
  };
  // The cases run in order on the same properties, so a value loaded by one is still there for the
  // next. Each "before" therefore sets whatever its check could otherwise inherit.
  const Case cases[] = {
      {"without clip_enabled clipping goes off", R"({"camera": {"clip_near": 2}})",
       [](SceneProps& p) { p.setCamClipEnabled(true); },
       [](const SceneProps& p) {
         // Clipping was on before the load and the file does not mention it, so off comes from the
         // missing member. The near distance given beside it is still taken.
         EXPECT_FALSE(p.camClipEnabled());
         EXPECT_EQ(p.camClipNear(), 2.0);
       }},
      {"without camera clipping stays", R"({"version": 11})",
       [](SceneProps& p) { p.setCamClipEnabled(true); },
       [](const SceneProps& p) { EXPECT_TRUE(p.camClipEnabled()); }},
      {"the field of view at float precision", R"({"camera": {"hfov_deg": 0.1}})", [](SceneProps&) {},
       [](const SceneProps& p) { EXPECT_EQ(p.camFov(), double(0.1f)); }},
      {"the camera's focus distance wins",
       R"({"camera": {"dof": {"focus_dist": 5, "enable": 1}, "focus_dist": 7}})", [](SceneProps&) {},
       [](const SceneProps& p) {
         // The file gives 5 inside "dof" and 7 beside it. The outer one counts although "dof"
         // comes first, and "enable" as the number 1 switches depth of field on.
         EXPECT_EQ(p.camFocusDistance(), 7.0);
         EXPECT_TRUE(p.camDof());
       }},
      {"members of another type are absent",
       R"({"camera": {"hfov_deg": "wide", "use_fov": true, "clip_enabled": true, "white_balance": [1, 0]}})",
       [](SceneProps& p) {
         p.setCamFov(50.0);
         p.setCamUseFov(false);
         p.setCamClipEnabled(true);
       },
       [](const SceneProps& p) {
         // A string for the angle and a boolean for "use_fov" leave 50 and false as they were. A
         // boolean "clip_enabled" is just as absent, but absence means off there, so true in the
         // file ends as false.
         EXPECT_EQ(p.camFov(), 50.0);
         EXPECT_FALSE(p.camUseFov());
         EXPECT_FALSE(p.camClipEnabled());
         EXPECT_EQ(p.camWhiteBalance(), QColor(255, 255, 255));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before(props());
    float transform[12] = {};
    float roll = 0.0f;
    readerOf(folder, c.json)->loadCamera(props(), transform, roll);
    c.check(props());
  }

  // The transform and roll go to the caller; each setter signals only a change.
  props().setCamFov(60.0);
  // These are the starting values for the signal counts, set before the spies exist so that the
  // setters here are not counted. Clipping is off because a camera without "clip_enabled" loads as
  // off, which is then no change.
  props().setCamClipEnabled(false);
  props().setCamISO(100.0);
  QSignalSpy fov(&props(), &SceneProps::camFovChanged);
  QSignalSpy clip(&props(), &SceneProps::camClipEnabledChanged);
  QSignalSpy iso(&props(), &SceneProps::camISOChanged);
  float transform[12] = {};
  float roll = 0.0f;
  // The angle equals the current 60 and gives no signal; ISO goes from 100 to 400 and gives one.
  readerOf(folder, R"({"camera": {"hfov_deg": 60, "ISO": 400, "roll_angle": 3.5,
                       "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6]}})")
      ->loadCamera(props(), transform, roll);
  EXPECT_EQ(fov.count(), 0);
  EXPECT_EQ(clip.count(), 0);
  EXPECT_EQ(iso.count(), 1);
  EXPECT_EQ(roll, 3.5f);
  // The twelve numbers are three rows of rotation followed by the position, so indices 9 to 11
  // hold 4, 5 and 6.
  EXPECT_EQ(transform[10], 5.0f);
}

// Compares pixels rather than encoded bytes, so the test does not depend on how the PNG was
// compressed.
TEST_F(ProjectCameras, AThumbnailIsWrittenAsABase64PngOfTheSamePixels) {
  // The sides differ, so swapped dimensions would show. Each channel varies: x * 7 reaches 252, y
  // * 11 reaches 220, alpha falls from 255 to 219, and only x * y, up to 720, needs the remainder
  // to fit a byte.
  QImage drawn(37, 21, QImage::Format_RGBA8888);
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      drawn.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255 - x));
  const QPixmap pixmap = QPixmap::fromImage(drawn);
  // The reference is read back from the pixmap, not taken from the drawn image: a pixmap may store
  // translucent colours in another format and round them, and the writer sees only the pixmap.
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
  ConfigSaveImpl writer(nullptr);
  writer.addCamera(props(), ZUtils::Transform(), 0.0f, true, pixmap);
  const std::string raw = folder / "pixels.raw";
  // At four bytes a pixel a row is 148 bytes and needs no padding, so the 3108 bytes match the
  // packed bytes Python produces. The stream is a temporary and closes at the end of this
  // statement, before the script opens the file.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.constBits()), std::streamsize(image.sizeInBytes()));
  // The script decodes with validate=True, so a line break or other foreign character in the
  // base64 text fails the test instead of being skipped.
  const std::string path = saved(writer);
  EXPECT_EQ(python(folder,
                   "import base64, io, json, sys\n"
                   "from PIL import Image\n"
                   "t = json.load(open(sys.argv[1]))['camera']['thumbnail']\n"
                   "i = Image.open(io.BytesIO(base64.b64decode(t, validate=True)))\n"
                   "print(i.format, i.size, i.convert('RGBA').tobytes() == open('" +
                       raw + "', 'rb').read())\n",
                   path),
            "PNG (37, 21) True\n");
}

// Follows slots through reading, defaults, keyframes, older members and thumbnails, then saves one
// and reads it again. The slot called path is loaded early and changed before the save, so the
// later steps depend on the earlier ones.
TEST_F(ProjectCameras, CameraSlots) {
  // The two poses differ in every part a check looks at: index 9 is 10 here and 1 in the other,
  // index 1 is 0 here and 1 in the other.
  const std::string t1 = "[1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30]";
  const std::string t2 = "[0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3]";

  // Unnamed slots; what a slot leaves out.
  QVector<CameraConfig*> two = slotsOf(R"({"cameras": [{"cam_type": 5}, {"name": ""}]})");
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[0]->objectName(), "Camera");
  EXPECT_EQ(two[1]->objectName(), "Camera");
  EXPECT_EQ(two[0]->cameraType, 5);
  // A slot that gives no resolution renders at 1280 x 720, and -1 stands for no scene state, group
  // or scene camera.
  EXPECT_EQ(two[0]->renderWidth, 1280);
  EXPECT_EQ(two[0]->renderHeight, 720);
  EXPECT_EQ(two[0]->sceneStateIndex, -1);
  EXPECT_EQ(two[0]->groupIndex, -1);
  EXPECT_EQ(two[0]->sceneCameraIndex, -1);
  EXPECT_EQ(two[0]->parent(), app.get());
  // A slot without "keyframes" still gets one key, built from its own members; with no "transform"
  // either, that key has the identity pose.
  ASSERT_EQ(two[0]->keys.size(), 1);
  EXPECT_EQ(two[0]->keys[0].transform[0], 1.0f) << "the identity pose";
  // Set before the load, because the reader takes the near and far distances a slot leaves out
  // from the properties passed to it.
  props().setCamClipNear(0.5);
  props().setCamClipFar(900.0);
  CameraConfig* clipped = slotsOf(R"({"cameras": [{"clip_enabled": 1}]})")[0];
  EXPECT_EQ(clipped->settings.clipEnabled, 1);
  EXPECT_EQ(clipped->settings.clipNear, 0.5f) << "the view camera's clipping";
  EXPECT_EQ(clipped->settings.clipFar, 900.0f);

  // One keyframe keeps the pose of the slot's own members.
  CameraConfig* single = slotsOf(R"({"cameras": [{"transform": )" + t1 +
                                 R"(, "roll_angle": 5, "ortho_width": 300, "focal_length": 42,
      "resolution_x": 640, "resolution_y": 360, "cam_scene_state": 2, "cam_group_idx": 1,
      "keyframes": [{"time": 9, "tm": )" +
                                 t2 + R"(, "focal_length": 10}]}]})")[0];
  ASSERT_EQ(single->keys.size(), 1);
  // 10 is the position in the slot's "transform"; the keyframe's "tm" would give 1. In the same
  // way the focal length is 42, not 10, and the time is 0, not 9.
  EXPECT_EQ(single->keys[0].transform[9], 10.0f);
  EXPECT_EQ(single->keys[0].rollAngle, 5.0f);
  EXPECT_EQ(single->keys[0].orthoWidth, 300.0f);
  EXPECT_EQ(single->keys[0].focalLength, 42.0f);
  EXPECT_EQ(single->keys[0].time, 0.0f);
  EXPECT_EQ(single->renderWidth, 640);
  EXPECT_EQ(single->sceneStateIndex, 2);
  EXPECT_EQ(single->groupIndex, 1);

  // Three keyframes, the second without "tm" and with a roll of its own;
  // focal lengths from angles.
  CameraConfig* path = slotsOf(R"({"cameras": [{"film_gate": 24, "zoom_factor": 1, "roll_angle": 3, "keyframes": [
      {"time": 0, "tm": )" + t1 +
                               R"(, "hfov": 40},
      {"time": 500, "focal_length": 35, "hfov": 90, "roll_angle": -7},
      {"time": 1000, "tm": )" + t2 +
                               R"(, "ortho_width": 12}]}]})")[0];
  ASSERT_EQ(path->keys.size(), 3);
  // With several keyframes a missing "tm" leaves the pose all zero. Neither the identity nor the
  // slot's own transform is filled in.
  for (float v : path->keys[1].transform) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(path->keys[1].time, 500.0f);
  EXPECT_EQ(path->keys[1].focalLength, 35.0f) << "focal_length wins over hfov";
  EXPECT_EQ(path->keys[2].transform[1], 1.0f);
  EXPECT_EQ(path->keys[2].orthoWidth, 12.0f);
  // This key gives neither "focal_length" nor "hfov", so its focal length stays 0; unlike the
  // roll, it is not taken from the slot.
  EXPECT_EQ(path->keys[2].focalLength, 0.0f);
  // A key without a roll of its own takes the slot's.
  EXPECT_EQ(path->keys[0].rollAngle, 3.0f);
  EXPECT_EQ(path->keys[1].rollAngle, -7.0f);
  EXPECT_EQ(path->keys[2].rollAngle, 3.0f);
  // The angle checks turn a key's focal length back into an angle, which needs the slot's film
  // settings and this scale. They compare in radians, so 40 degrees is about 0.698.
  const float scale = float(props().renderMetersScale());
  EXPECT_NEAR(testsupport::filmEdgeAngle(path->settings, path->keys[0].focalLength, scale),
              40.0 * M_PI / 180.0, 1e-4);
  // The slot's own "hfov_deg" gives the pose's focal length the same way.
  CameraConfig* angled = slotsOf(R"({"cameras": [{"film_gate": 36, "hfov_deg": 65}]})")[0];
  EXPECT_NEAR(testsupport::filmEdgeAngle(angled->settings, angled->keys[0].focalLength, scale),
              65.0 * M_PI / 180.0, 1e-4);

  // Older single slots come first.
  QVector<CameraConfig*> order =
      slotsOf(R"({"cameras": [{"name": "b"}, 7, {"name": "c"}], "camera_slot3": {"name": "a"}})");
  // In the JSON "camera_slot3" stands after the array, so "a" coming first is the reader's order
  // and not the file's.
  QStringList names;
  for (const CameraConfig* c : order) names << c->objectName();
  EXPECT_EQ(names, (QStringList{"a", "b", "c"})) << "an element that is no object is no slot";

  // Thumbnails: the icon through coreutils' base64 is kept inside 144 x 81.
  const std::string icon = testsupport::runTool(std::string("base64 -w0 ") + kIcon);
  // With -w0 the output has no line breaks, which a JSON string could not hold.
  ASSERT_FALSE(icon.empty());
  CameraConfig* thumbed = slotsOf(R"({"cameras": [{"thumbnail": ")" + icon + R"("}]})")[0];
  // A square picture is limited by the lower bound of the two, 81, and keeps its proportions,
  // hence 81 x 81 and not 144 x 81.
  EXPECT_EQ(thumbed->thumbnail.size(), QSize(81, 81));
  // A thumbnail that yields no picture leaves the pixmap null, and the slot itself is still read.
  EXPECT_TRUE(slotsOf(R"({"cameras": [{"thumbnail": "bm90IGEgcG5n"}]})")[0]->thumbnail.isNull());

  // Saving gives the first key the slot's orthographic width; a slot
  // without keys is not written.
  path->settings.orthoWidth = 77.0f;
  // Differs from the slot's roll of 3, so the value read back later can only come from the key
  // itself. The three keys now have 3, -7 and 12.5.
  path->keys[2].rollAngle = 12.5f;
  // A local object with app as its parent. It is destroyed at the end of the test body and leaves
  // its parent then, before the fixture lets go of app.
  CameraConfig empty(app.get(), -1);
  ConfigSaveImpl writer(nullptr);
  writer.addCameras({&empty, path});
  // This looks at the slot in memory, not at the file: addCameras changes the first key of the
  // slot it is given.
  EXPECT_EQ(path->keys[0].orthoWidth, 77.0f);
  const std::string file = saved(writer);
  EXPECT_EQ(
      python(folder,
             "import json, sys\n"
             "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
             "s = dict(d)['cameras']\n"
             "print(len(s), [k for k, v in s[0]])\n"
             "print([k for k, v in dict(s[0])['keyframes'][0]])\n",
             file),
      "1 ['cam_type', 'use_fov', 'hfov_deg', 'transform', 'roll_angle', 'clip_enabled', 'clip_near', "
      "'clip_far', 'name', 'ortho_width', 'film_gate', 'focal_length', 'zoom_factor', 'focus_dist', "
      "'f_number', 'ISO', 'shutter_speed', 'vert_tilt_correction', 'vert_tilt', 'hor_tilt', 'vert_shift', "
      "'hor_shift', 'exposure_mode', 'exposure_value', 'white_balance', 'cam_scene_state', 'dof', "
      "'resolution_x', 'resolution_y', 'cam_group_idx', 'keyframes']\n"
      "['time', 'focal_length', 'ortho_width', 'tm', 'roll_angle']\n");
  // Every key's roll comes back.
  std::ifstream in(file);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QVector<CameraConfig*> reread = slotsOf(text);
  ASSERT_EQ(reread.size(), 1);
  ASSERT_EQ(reread[0]->keys.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reread[0]->keys[i].rollAngle, path->keys[i].rollAngle) << "key " << i;
  // Deleting a slot removes it from its parent's children, so app does not delete it again. No
  // slot is in two of these lists; those taken singly with [0] are left to app.
  for (CameraConfig* c : order + two + reread) delete c;
}

TEST_F(ProjectCameras, CameraGroups) {
  // Three slots; "g" names the groups' records.
  auto load = [&](const std::string& groups, std::vector<int> indices) {
    // The slots have to be in app before the groups are read, because the reader settles each
    // slot's group among the slots app already has.
    for (int i = 0; i < int(indices.size()); ++i) {
      auto* c = new CameraConfig(app.get(), -1);
      c->setObjectName(QStringLiteral("s%1").arg(i));
      c->groupIndex = indices[size_t(i)];
      app->onCamNew(c);
    }
    readerOf(folder, R"({"camera_groups": )" + groups + "}")->loadCameraGroups(*app);
  };
  // Lists "name:group" in app's own order, so a slot that was moved shows up as well as one that
  // changed its group.
  auto layout = [&] {
    QStringList out;
    for (const CameraConfig* c : app->cameraSlots())
      out << QStringLiteral("%1:%2").arg(c->objectName()).arg(c->groupIndex);
    return out;
  };
  struct Case {
    const char* what;
    std::string groups;
    std::vector<int> indices;
    QStringList layout;
    int groupCount;
  };
  // The members every record in the table shares. It ends without a brace, so each case closes its
  // record itself.
  const std::string g = R"("camera_group_visible": true, "camera_group_ss_idx": -1)";
  // In the last case the record's index 3 is only a key within the file: s1 names it and ends in
  // group 0, the place of the one remaining record. s0 names 5, which no record has, and becomes
  // -1. Ungrouped slots stand before grouped ones, so s1 moves behind s2.
  const Case cases[] = {
      {"a record without a count is dropped",
       R"([{"camera_group_name": "A", "camera_group_index": 0, )" + g + "}]",
       {0, -1, -1},
       {"s0:-1", "s1:-1", "s2:-1"},
       0},
      {"older records place slots by position",
       R"([{"camera_group_name": "A", "camera_group_first_idx": 1, "camera_group_count": 2, )" + g + "}]",
       {-1, -1, -1},
       {"s0:-1", "s1:0", "s2:0"},
       1},
      {"all records dropped: a slot naming a group is ungrouped",
       R"([{"camera_group_name": "A", "camera_group_count": 1, )" + g + "}]",
       {5, -1, -1},
       {"s0:-1", "s1:-1", "s2:-1"},
       0},
      {"an empty array: a slot naming a group is ungrouped", "[]", {5, -1, -1}, {"s0:-1", "s1:-1", "s2:-1"}, 0},
      {"a slot naming no group is ungrouped",
       R"([{"camera_group_name": "A", "camera_group_index": 3, "camera_group_count": 1, )" + g + "}]",
       {5, 3, -1},
       {"s0:-1", "s2:-1", "s1:0"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case; otherwise slots and groups of the case before would appear in the
    // layout.
    make();
    load(c.groups, c.indices);
    EXPECT_EQ(layout(), c.layout);
    EXPECT_EQ(app->cameraPanel().groupInfos().size(), c.groupCount);
  }

  // A group with an empty name keeps its slots through save and load.
  make();
  // The group is created before the slots so that their index 0 has something to refer to. The
  // empty array loaded next does not remove it, and s0 and s2 stay in it.
  app->cameraPanel().onCreateGroup(QString(), 4);
  load("[]", {0, -1, 0});
  ConfigSaveImpl writer(nullptr);
  // A slot without keys is not written, so each one gets a key before the save.
  for (CameraConfig* c : app->cameraSlots()) c->keys.resize(1);
  writer.addCameras(app->cameraSlots());
  writer.addCameraGroups(app->cameraPanel().groupInfos());
  const std::string path = saved(writer);
  EXPECT_EQ(python(folder, "import json, sys\nprint(json.load(open(sys.argv[1]))['camera_groups'])\n", path),
            "[{'camera_group_name': '', 'camera_group_visible': True, 'camera_group_ss_idx': 4, "
            "'camera_group_index': 0, 'camera_group_count': 2}]\n");
  // The file is read into a new app, so the group found there can only come from the file. The
  // order is the same as in load: read the slots, hand them to app, then read the groups.
  make();
  ConfigLoadImpl reader(nullptr);
  ZUtils::ErrorCode error;
  reader.loadFile(error, path.c_str());
  QVector<CameraConfig*> read;
  reader.loadCameras(read, props());
  for (CameraConfig* c : read) app->onCamNew(c);
  reader.loadCameraGroups(*app);
  const QVector<CameraGroupInfo> infos = app->cameraPanel().groupInfos();
  ASSERT_EQ(infos.size(), 1);
  EXPECT_EQ(infos[0].name, "");
  EXPECT_EQ(infos[0].sceneStateIndex, 4);
  EXPECT_EQ(layout(), (QStringList{"s1:-1", "s0:0", "s2:0"}));
}

// The core's option lists, without a core.
class ProjectOptions : public ProjectCameras {
 protected:
  // The descriptions have to be registered before the option objects are built from them.
  void SetUp() override {
    ProjectCameras::SetUp();
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(descs);
    zvdx::PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(descs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(descs);
    post = std::make_unique<zvdx::PostProcessOptionsImpl>(descs);
  }
  // The name has to be a registered renderer option, as the result of find is dereferenced at
  // once.
  zvdx::Property& option(const char* name) { return *renderer->properties->find(name); }
  zvdx::Property& postOption(const char* name) { return *post->properties->find(name); }
  // Returns the names of the environment rows the file would have changed but the reader passed
  // over.
  std::vector<std::string> load(const std::string& json) {
    return readerOf(folder, json)->loadOptions(*renderer->properties, *post->properties);
  }

  // Declared before the two option objects, so it is destroyed after them; a property refers to
  // its description through desc.
  zvdx::PropertyDescriptionsManager descs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  std::unique_ptr<zvdx::PostProcessOptionsImpl> post;
};

// A current file's "options" set the fog, clouds, occlusion and background
// the environment sub-states also hold; only the environment texture's rows
// are left to the scene and named when the file would have changed them.
TEST_F(ProjectOptions, ACurrentFileAppliesItsFogAndNamesTheEnvironmentRowsItPassesOver) {
  using zvdx::Variant;
  option("env_color").setValue(Variant(ZUtils::Color(0.5f, 0.5f, 0.5f)));
  // Each "json" is the inside of an "options" object, and "ignored" is the exact list loadOptions
  // has to return for it.
  const struct {
    const char* json;
    std::vector<std::string> ignored;
  } cases[] = {
      {R"("fog_enable": 1, "fog_range_km": 0.01, "fog_max_opacity": 0.9, "enable_ao": true, "bg_intensity": 2)", {}},
      // The markers of an older file at their neutral values say nothing.
      {R"("env_use_texture": 1, "env_intensity": 1.0, "fog_enable": 1, "fog_range_km": 0.01)", {}},
      {R"("fog_enable": 1, "fog_range_km": 0.01, "env_color": [0.1, 0.2, 0.3], "env_tex_rotation": 90)",
       {"env_color", "env_tex_rotation"}},
      // The current value is no loss.
      {R"("fog_enable": 1, "fog_range_km": 0.01, "env_color": [0.5, 0.5, 0.5])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Put back each time to values the files do not give, so that true and 0.01 afterwards come
    // from this load and not from the one before.
    option("fog_enable").setValue(Variant(false));
    option("fog_range_km").setValue(Variant(10.0f));
    EXPECT_EQ(load(std::string(R"({"version": 11, "options": {)") + c.json + "}}"), c.ignored);
    EXPECT_EQ(option("fog_enable").value, Variant(true));
    EXPECT_EQ(option("fog_range_km").value, Variant(0.01f));
    EXPECT_EQ(option("env_color").value, Variant(ZUtils::Color(0.5f, 0.5f, 0.5f)));
  }
  // Only the first case sets these two. They still hold after three more loads, so an option the
  // file leaves out keeps its value.
  EXPECT_EQ(option("enable_ao").value, Variant(true));
  EXPECT_EQ(option("bg_intensity").value, Variant(2.0f));
  // The third case gave 90, which was named and not applied, so the default is still there.
  EXPECT_EQ(option("env_tex_rotation").value, option("env_tex_rotation").desc->defaultValue);
}

TEST_F(ProjectOptions, OptionsOfCurrentAndOlderFiles) {
  using zvdx::Variant;
  const char* kEnvironment[] = {
      "env_use_texture",      "env_color",        "env_image_path",  "env_intensity",
      "env_clamp_tex_to_one", "env_tex_rotation", "env_tex_flip_hor"};
  // The last member is no environment row. It is in here to show that the other options are read
  // even when the environment beside them is passed over.
  const std::string environment =
      R"("env_color": [0.1, 0.2, 0.3], "env_clamp_tex_to_one": true, "env_tex_rotation": 90,
         "env_tex_flip_hor": true, "max_sec_intensity": 50)";
  auto environmentValues = [&] {
    std::vector<Variant> out;
    for (const char* name : kEnvironment) out.push_back(option(name).value);
    return out;
  };
  // The current environment, as the sub-states left it.
  option("env_use_texture").setValue(Variant(0));
  option("env_intensity").setValue(Variant(3.0f));
  option("env_image_path").setValue(Variant("sky.hdr"));
  const std::vector<Variant> before = environmentValues();

  // A current file: the neutral older members and the rest of the
  // environment in "options" are passed over.
  load(R"({"version": 11, "options": {"env_use_texture": 1, "env_intensity": 1.0, )" + environment + "}}");
  // Both markers are neutral here, 1 and 1.0, so the color, rotation and flip in the same object
  // change nothing.
  EXPECT_EQ(environmentValues(), before);
  EXPECT_EQ(option("max_sec_intensity").value, Variant(50.0f));

  // An older file reads everything, after clearing the image path.
  load(R"({"version": 11, "options": {"env_intensity": 2.0, )" + environment + "}}");
  // An intensity of 2.0 is not neutral and makes the file count as older, though its version is 11
  // as before. Its rows are now applied, and "sky.hdr" is cleared since the file names no image.
  EXPECT_EQ(option("env_intensity").value, Variant(2.0f));
  EXPECT_EQ(option("env_image_path").value, Variant(""));
  EXPECT_EQ(option("env_tex_rotation").value, Variant(90.0f));
  EXPECT_EQ(option("env_tex_flip_hor").value, Variant(true));
  load(R"({"options": {"env_use_texture": 0}, "additional_options": {"env_image_path": "old.hdr"}})");
  EXPECT_EQ(option("env_image_path").value, Variant("old.hdr"))
      << "an older image path of additional_options";

  // max_sec_intensity 20 of version 3 and older was no choice.
  struct Version {
    int version;
    float expected;
  };
  // The value before the loop is 50 and the expected ones alternate between 200 and 20, so each
  // round has to change the option to pass.
  for (const Version& v : {Version{3, 200.0f}, Version{4, 20.0f}, Version{0, 200.0f}}) {
    load(R"({"version": )" + std::to_string(v.version) + R"(, "options": {"max_sec_intensity": 20}})");
    EXPECT_EQ(option("max_sec_intensity").value, Variant(v.expected)) << "version " << v.version;
  }

  // Paths and the noise pattern of additional_options are set, not marked.
  option("animated_noise_pattern").setValue(Variant(false));
  load(R"({"additional_options": {"animated_noise_pattern": 1, "bg_image_path": "back.png",
           "lut_path": "film.cube"}})");
  // The number 1 is accepted for a boolean option and stored as true.
  EXPECT_EQ(option("animated_noise_pattern").value, Variant(true));
  EXPECT_EQ(option("bg_image_path").value, Variant("back.png"));
  EXPECT_EQ(postOption("lut_path").value, Variant("film.cube"));
  // This file has no version at all and still counts as current: the older environment members
  // decide, not the version number.
  EXPECT_EQ(option("env_image_path").value, Variant("old.hdr")) << "a current file keeps its environment";
  EXPECT_FALSE(option("bg_image_path").isModified());
  EXPECT_FALSE(option("animated_noise_pattern").isModified());
  EXPECT_FALSE(postOption("lut_path").isModified());

  // The older post-process objects.
  load(
      R"({"post_process": {"exposure": 1.5}, "image_options": {"contrast": 0.25}, "denoiser": {"strength": 0.5}})");
  EXPECT_EQ(postOption("exposure").value, Variant(1.5f));
  EXPECT_EQ(postOption("contrast").value, Variant(0.25f));
  EXPECT_EQ(postOption("strength").value, Variant(0.5f));
  // Options from the older objects are marked as modified, unlike the paths and the noise pattern
  // above.
  EXPECT_TRUE(postOption("contrast").isModified());
}

TEST_F(ProjectOptions, AdditionalOptionsGoToTheRecordAndTheBags) {
  AppProps& appProps = *app->appProps();
  // Set to 4 before the spy is attached, the same count the first file gives, so any signal would
  // mean a needless assignment.
  appProps.setNumTestAASamples(4);
  QSignalSpy samples(&appProps, &AppProps::numTestAASamplesChanged);
  AdditionalOptions record;
  // The first file has no "anim_ed_snap_frames", so this value has to survive the load.
  record.snapFrames = 3;
  readerOf(folder, R"({"additional_options": {"anim_current_time": 0.1, "anim_mult_playback_speed": 2,
      "anim_ed_shot_mode": true, "anim_ed_time_display": 2, "move_speed": 3.5, "enable_collisions": 1,
      "avatar_height": 1.6, "step_ratio": 0.2, "anim_auto_update_objects": false, "num_test_aa_samples": 4,
      "sequence_fps_default": 24}})")
      ->loadAdditionalOptions(props(), appProps, record);
  // Read at float precision and then widened, so 0.1 has to be compared as double(0.1f), and the
  // avatar height likewise. A speed of 3.5 is exact in a float and needs no such care.
  EXPECT_EQ(record.currentTime, double(0.1f));
  EXPECT_EQ(record.playbackSpeed, 2.0);
  EXPECT_TRUE(record.shotMode);
  EXPECT_TRUE(record.autoTransition) << "absent: kept";
  EXPECT_EQ(record.timeDisplay, 2);
  EXPECT_EQ(record.snapFrames, 3);
  EXPECT_EQ(record.sequenceFpsDefault, 24.0);
  EXPECT_EQ(props().camMoveSpeed(), 3.5);
  EXPECT_TRUE(props().camCollisionsUI());
  EXPECT_EQ(props().camAvatarHeight(), double(1.6f));
  EXPECT_FALSE(props().autoUpdateDynamicObjects());
  EXPECT_EQ(samples.count(), 0) << "the same sample count is not assigned";
  readerOf(folder, R"({"additional_options": {"num_test_aa_samples": 16}})")
      ->loadAdditionalOptions(props(), appProps, record);
  EXPECT_EQ(samples.count(), 1);
  EXPECT_EQ(appProps.numTestAASamples(), 16);

  // The writer's order.
  ConfigSaveImpl writer(nullptr);
  // The default frame rate of sequences was read into the record above but is not among the names
  // written. "version" comes last in the saved file.
  writer.addOptions(props(), appProps, *renderer->properties, *post->properties, record);
  EXPECT_EQ(
      python(folder,
             "import json, sys\n"
             "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
             "print([k for k, v in d])\n"
             "print([k for k, v in dict(d)['additional_options']])\n",
             saved(writer)),
      "['options', 'post_process', 'additional_options', 'version']\n"
      "['anim_current_time', 'anim_mult_playback_speed', 'anim_ed_shot_mode', 'anim_ed_auto_transition', "
      "'anim_ed_time_display', 'anim_ed_snap_frames', 'anim_auto_update_objects', 'move_speed', "
      "'enable_collisions', 'avatar_height', 'step_ratio', 'num_test_aa_samples']\n");
}

}  // namespace
}  // namespace apptest
