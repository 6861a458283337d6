// The project file's timeline on the loaded room, and a whole round trip of
// the camera, slot, group, option and timeline sections through a fresh
// application.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/shell/test_main_window.h"
#include "app/shell/project_sections.h"
#include "app/shell/room_app.h"
#include "support/run_tool.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using projecttest::python;
using projecttest::readerOf;

// Each test here starts from an application with the room loaded. The helpers reach into its three
// tracks, feed it timeline JSON through a real file, and supply the camera slots and scene objects
// that the JSON refers to by name.
class ProjectTimeline : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // A fatal assertion inside a helper only leaves that helper. The macro passes the failure on,
    // so no test body runs on an application that did not start.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
  }
  // The cast is unchecked, so i must be the index of an existing child of the root and that child
  // must be a group. In these tests 0 holds pauses and the scene animation, 1 the camera clips and
  // transitions, and 2 the sun animation.
  AnimationGroup& track(int i) {
    return *static_cast<AnimationGroup*>(app->animationRoot()->animations()[i]);
  }
  void load(const std::string& json) {
    // The reader is a temporary that lives just until this statement ends. Nothing is reset
    // between calls, so what one load leaves in the tracks is the starting state of the next.
    readerOf(folder, json, app->core())->loadAnimation(*app->animationRoot(), *app);
  }
  CameraConfig* addSlot(const char* name, int keys = 1) {
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(QString::fromLatin1(name));
    c->keys.resize(keys);
    // Keys are spaced 250 apart from zero: five keys get the times 0, 250, 500, 750 and 1000.
    for (int i = 0; i < keys; ++i) c->keys[i].time = float(i * 250);
    app->onCamNew(c);
    return c;
  }
  // A live object's full path and id.
  std::pair<std::string, zvdx::MovableUID> someObject() {
    // Takes the first live record in id order that has a non-empty path, since a sun key in the
    // file names its object by path while the loaded key holds the id.
    const zvdx::TransformTree& tree = app->core()->scene->objects;
    for (zvdx::MovableUID id = 0; id < tree.recordCount(); ++id)
      if (tree.isLiveObject(id) && !tree.getFullPath(id).isEmpty()) return {tree.getFullPath(id).ptr(), id};
    // The id -1 tells the caller that the scene has no usable object.
    return {"", -1};
  }
};

// The loads in this test build on each other in one application, so their order matters. Several
// checks are about what a load leaves alone, and those rely on the state set by the load before.
TEST_F(ProjectTimeline, TracksAndItems) {
  CameraConfig* a = addSlot("A");
  addSlot("B");
  // Tracks are matched by position, so empty ones are put in front to bring the items under test
  // to the second or third track.
  const std::string emptyTrack = R"({"track_items": []})";

  // A transition between two camera items; with the second slot missing the
  // track ends after the transition.
  for (const char* second : {"B", "Missing"}) {
    SCOPED_TRACE(second);
    load(R"({"animation_tracks": [)" + emptyTrack + R"(, {"track_items": [
        {"type": "camera", "cam_name": "A", "duration": 2},
        {"type": "transition", "interpolation": "in_out_quad", "duration": 1},
        {"type": "camera", "cam_name": ")" +
         std::string(second) + R"(", "duration": 3}]}]})");
    const QList<Animation*>& items = track(1).animations();
    // With "Missing" the third item has no slot to play and is dropped, leaving the clip and the
    // transition. This has to be fatal because the next lines index items 0 and 1.
    ASSERT_EQ(items.size(), std::string(second) == "B" ? 3 : 2);
    auto* first = qobject_cast<CameraAnimation*>(items[0]);
    auto* transition = qobject_cast<CameraTransitionAnimation*>(items[1]);
    ASSERT_TRUE(first && transition);
    EXPECT_EQ(first->camera, a);
    EXPECT_EQ(first->duration(), 2.0);
    EXPECT_EQ(transition->source, first);
    EXPECT_EQ(transition->interpolation, 3);
    EXPECT_EQ(transition->duration(), 1.0);
    if (items.size() == 3)
      EXPECT_EQ(transition->target, items[2]);
    else
      EXPECT_TRUE(transition->target.isNull());
  }

  // Sun keys: seconds may be left out, four elements are too few, an object
  // that is not found and an element that is no integer drop the key.
  const auto [path, id] = someObject();
  // Without an object the path would be empty, and the key that is meant to survive could not be
  // found either.
  ASSERT_GE(id, 0);
  // Spliced in at the head of a key object, hence the trailing comma. The path goes in unescaped,
  // so it must not contain quotes or backslashes.
  const std::string ref = R"("scene_name": ")" + path + R"(", )";
  load(R"({"animation_tracks": [)" + emptyTrack + ", " + emptyTrack + R"(, {"track_items": [
      {"type": "pause", "duration": 1},
      {"type": "sun", "duration": 4, "sun_keys": [
        {)" +
       ref + R"("sun_datetime_start": [2024, 6, 21, 12, 0], "sun_datetime_end": [2024, 6, 22, 18, 30, 15]},
        {)" +
       ref + R"("sun_datetime_start": [2024, 6, 21, 12], "sun_datetime_end": [2024, 6, 22, 18, 30]},
        {"scene_name": "no/such/light", "sun_datetime_start": [2024, 1, 1, 0, 0], "sun_datetime_end": [2024, 1, 1, 0, 0]},
        {)" +
       ref +
       R"("sun_datetime_start": [2024, 6.5, 21, 12, 0], "sun_datetime_end": [2024, 6, 22, 18, 30]}]}]}]})");
  ASSERT_EQ(track(2).animations().size(), 2);
  // The track holds the application's own sun animation, not a new one made for the item.
  EXPECT_EQ(track(2).animations()[1], app->sunAnimation());
  EXPECT_EQ(app->sunAnimation()->duration(), 4.0);
  // Of the four keys just the first remains: the second has a start of four elements, the third
  // names an unknown object, and the fourth has 6.5 as its month.
  ASSERT_EQ(app->sunAnimation()->keys.count, 1);
  const SunKey& key = app->sunAnimation()->keys.items[0];
  EXPECT_EQ(key.objectId, id);
  // The file lists year, month, day, but the key stores day, month, year. So [2024, 6, 21, 12, 0]
  // becomes 21, 6, 2024, 12, 0, with 0 for the seconds left out.
  EXPECT_EQ(std::vector<int>(key.start, key.start + 6), (std::vector<int>{21, 6, 2024, 12, 0, 0}));
  EXPECT_EQ(std::vector<int>(key.end, key.end + 6), (std::vector<int>{22, 6, 2024, 18, 30, 15}));

  // A track without items ends the section; the sun animation stays.
  load(R"({"animation_trim_start": 1.5, "animation_tracks": [)" + emptyTrack + ", " + emptyTrack +
       R"(, {"track_on": false}]})");
  // The pause from the previous load is gone, so the track was emptied and given the sun animation
  // back.
  EXPECT_EQ(track(2).animations(), QList<Animation*>{app->sunAnimation()});
  EXPECT_FALSE(track(2).emitTime());
  // The file asks for a trim of 1.5, but reading stopped at the track without items, before the
  // trim was applied.
  EXPECT_EQ(app->animationRoot()->offsetIn(), 0.0);

  // A single track reads nothing, not even the root's trims.
  const int cameraItems = int(track(1).animations().size());
  load(R"({"animation_trim_start": 1.5, "animation_tracks": [{"track_items": [{"type": "pause"}]}]})");
  EXPECT_EQ(track(0).animations(), QList<Animation*>{app->sceneAnimation()});
  EXPECT_EQ(int(track(1).animations().size()), cameraItems);
  EXPECT_EQ(app->animationRoot()->offsetIn(), 0.0);

  // Absent scene bits stay as they were; a scene track of pauses gets the
  // scene animation after them; durations at float precision.
  for (unsigned lights : {0u, unsigned(SceneAnimation::kLights)}) {
    // 0x1FD has bit 0 set and bit 1 clear. Turning use_camera off clears bit 0 and gives 0x1FC,
    // while use_objects was already on. The file says nothing about lights, so that bit must come
    // out as it went in, in both rounds.
    app->sceneAnimation()->categories = 0x1FDu | lights;
    load(R"({"animation_trim_start": 1.5, "animation_tracks": [{"track_items": [
        {"type": "scene", "use_camera": false, "use_objects": true, "trim_left": 0.25}]}, )" +
         emptyTrack + "]}");
    EXPECT_EQ(app->sceneAnimation()->categories, 0x1FCu | lights);
    EXPECT_EQ(app->sceneAnimation()->offsetIn(), 0.25);
    EXPECT_EQ(app->animationRoot()->offsetIn(), 1.5);
  }
  load(R"({"animation_tracks": [{"track_items": [{"type": "pause", "duration": 0.1}, {"type": "pause"}]}, )" +
       emptyTrack + "]}");
  const QList<Animation*>& scene = track(0).animations();
  ASSERT_EQ(scene.size(), 3);
  // The duration passes through a float, so it is the double nearest to 0.1f, about 0.10000000149,
  // and a comparison with plain 0.1 would fail.
  EXPECT_EQ(scene[0]->duration(), double(0.1f));
  EXPECT_TRUE(qobject_cast<NullAnimation*>(scene[1]));
  EXPECT_EQ(scene[2], app->sceneAnimation());

  // Written back: the float 0.1 as its shortest decimal.
  const std::string file = folder / "timeline.solvane";
  projecttest::saveSections(*app, {}, file);
  // Reading objects as lists of pairs keeps the key order for the first line printed, and the
  // nested dict calls turn the pairs back into lookups. Writing the widened double in full would
  // print 0.10000000149011612 instead of 0.1.
  EXPECT_EQ(
      python(folder,
             "import json, sys\n"
             "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
             "print([k for k, v in d if k.startswith('animation')])\n"
             "print(repr(dict(dict(dict(d)['animation_tracks'][0])['track_items'][0])['duration']))\n",
             file),
      "['animation_playback_resolution', 'animation_fps', 'animation_trim_start', 'animation_trim_end', "
      "'animation_tracks']\n0.1\n");
}

TEST_F(ProjectTimeline, AnEmptyTimelineWritesNothingAndReadsTheResolutionAsNone) {
  // The tracks must be emptied first, because a started application already has items in them. The
  // zero duration checked next is the condition this test is about.
  for (int i = 0; i < 3; ++i) track(i).reset();
  ASSERT_EQ(app->animationRoot()->duration(), 0.0);
  const std::string file = folder / "empty.solvane";
  projecttest::saveSections(*app, {}, file);
  EXPECT_EQ(
      python(
          folder,
          "import json, sys\nprint([k for k in json.load(open(sys.argv[1])) if k.startswith('animation')])\n",
          file),
      "[]\n");
  // Sets a resolution first, so that the load of an empty project has something to clear, both in
  // the application and in the window's control.
  app->onTimelineResolutionChange(640, 480, true);
  readerOf(folder, "{}", app->core())->loadAnimation(*app->animationRoot(), *app);
  EXPECT_EQ(app->timelineResolution, QSize(0, 0));
  EXPECT_FALSE(testWindow(app->mainWindow())->playbackResolution().enabled);
}

// Saves a filled application, replays the file into a new one, saves again and compares the two
// files as parsed JSON. A value lost on either side shows up as a difference if the fresh
// application has another value for it.
TEST_F(ProjectTimeline, ASavedProjectReadIntoAFreshApplicationSavesTheSame) {
  // The view camera and options.
  SceneProps& p = *app->sceneProps();
  p.setCamFov(52.0);
  p.setCamDof(true);
  p.setCamFocusDistance(321.0);
  p.setCamWhiteBalance(QColor::fromRgbF(1.0, 0.8, 0.6));
  p.setCamMoveSpeed(2.5);
  auto modify = [](zvdx::Property* property, const zvdx::Variant& value) {
    property->setValue(value);
    // The flag is ORed in so that the property keeps its other flags.
    property->setFlags(property->flags | zvdx::Property::Modified);
  };
  modify(app->core()->rendererOptions->properties->find("max_sec_intensity"), zvdx::Variant(55.0f));
  modify(app->core()->postProcessOptions->properties->find("contrast"), zvdx::Variant(0.3f));

  // Three slots in two groups, one with five keyframes and a thumbnail;
  // the ungrouped "Free" follows the scene's "Original Camera" in display order.
  ToviraCameraGroupsList& panel = app->cameraPanel();
  panel.onCreateGroup(QStringLiteral("Day"), 1);
  panel.onCreateGroup(QString(), -1);
  CameraConfig* walk = addSlot("Walk", 5);
  panel.onCameraDroppedInGroup(walk, -1, 0);
  walk->settings.fov = 48.0f;
  walk->settings.filmGateMM = 36.0f;
  walk->settings.useFov = 1;
  // These edits are on the fourth and fifth keys, so the file has to carry values for each key and
  // not just for the first.
  walk->keys[3].transform[10] = 4.0f;
  walk->keys[4].focalLength = 70.0f;
  // The icon must be installed. A missing file gives a null pixmap, and the final check expects
  // this slot to have a thumbnail.
  walk->setThumbnail(QPixmap(QStringLiteral("/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png")));
  CameraConfig* hall = addSlot("Hall");
  panel.onCameraDroppedInGroup(hall, -1, 1);
  hall->sceneStateIndex = 0;
  hall->renderWidth = 800;
  CameraConfig* free = addSlot("Free");
  free->settings.clipEnabled = 1;
  free->settings.clipFar = 5000.0f;

  // A timeline of every item type.
  AnimationGroupParallel& root = *app->animationRoot();
  root.setFps(24.0, false);
  // Clears what the started application put in the tracks, so the item counts 2, 4 and 2 checked
  // at the end come from the additions below alone.
  for (int i = 0; i < 3; ++i) track(i).reset();
  NullAnimation* pause = app->newNullAnimation();
  pause->setSpan(0.0, 0.5);
  track(0).addAnimation(pause);
  app->sceneAnimation()->categories &= ~SceneAnimation::kLights;
  track(0).addAnimation(app->sceneAnimation());
  CameraAnimation* first = app->newCameraAnimation(walk);
  CameraAnimation* second = app->newCameraAnimation(hall);
  second->setSpan(0.0, 2.0);
  // The transition is tied to its two clips when made, but its place in the track comes from the
  // order of adding: clip, transition, clip, pause.
  CameraTransitionAnimation* move = app->newCameraTransitionAnimation(first, second);
  move->interpolation = CameraTransitionAnimation::InQuad;
  move->setOffsetOut(0.125);
  for (Animation* item : std::initializer_list<Animation*>{first, move, second, app->newNullAnimation()})
    track(1).addAnimation(item);
  const auto [path, id] = someObject();
  app->sunAnimation()->keys.append(SunKey{id, {21, 6, 2024, 12, 0, 0}, {22, 6, 2024, 18, 30, 15}});
  app->sunAnimation()->setSpan(0.0, 3.0);
  track(2).addAnimation(app->sunAnimation());
  track(2).addAnimation(app->newNullAnimation());
  track(2).setEmitTime(false);
  root.setOffsetIn(0.5);
  root.setOffsetOut(1.0);
  root.setTime(1.25, false);
  root.setSpeed(2.0);
  app->onTimelineResolutionChange(1920, 1080, true);
  app->timelineEditor = {true, false, 2, 5};

  // A quarter turn about the second axis with an offset. The matrix is not symmetric, so a read
  // that swapped rows and columns would be noticed.
  const ZUtils::Transform view{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {10, -20, 30}};
  const std::string once = folder / "once.solvane", twice = folder / "twice.solvane";
  projecttest::saveSections(*app, {view, 12.5f}, once);

  // From here on the slots, the panel and the tracks taken from the first application must not be
  // used.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  const projecttest::SavedView read = projecttest::replaySections(*app, once);
  projecttest::saveSections(*app, read, twice);

  // Thumbnails are compared as decoded pixels, so a different encoding of the same image does not
  // count. The four cameras are the scene's own and the three added. The ungrouped ones come
  // first, which puts "Walk" with its five keys at index 2. If the files differ, the script also
  // prints the top-level keys that do.
  EXPECT_EQ(
      python(folder,
             "import base64, io, json, sys\n"
             "from PIL import Image\n"
             "def pixels(v):\n"
             "    if isinstance(v, dict):\n"
             "        return {k: pixels(x) if k != 'thumbnail' else\n"
             "                (lambda i: (i.size, i.convert('RGBA').tobytes()))(\n"
             "                    Image.open(io.BytesIO(base64.b64decode(x))))\n"
             "                for k, x in v.items()}\n"
             "    return [pixels(x) for x in v] if isinstance(v, list) else v\n"
             "a = pixels(json.load(open(sys.argv[1])))\n"
             "b = pixels(json.load(open('" +
                 twice +
                 "')))\n"
                 "print(a == b, len(a['cameras']), len(a['camera_groups']), 'thumbnail' in a['cameras'][2],\n"
                 "      len(a['cameras'][2]['keyframes']), [len(t['track_items']) for t in "
                 "a['animation_tracks']])\n"
                 "if a != b:\n"
                 "    print([k for k in a if a[k] != b.get(k)])\n",
             once),
      "True 4 2 True 5 [2, 4, 2]\n");
}

// Every field of the tracks as text, floats by their bits, and the keys of
// the slots the camera clips play.
std::string describeTimeline(ToviraApp& app) {
  std::string out;
  // Two hex digits per byte, with the third char for the terminator. Comparing bytes catches
  // differences that rounded decimals would hide, even 0.0 against -0.0.
  const auto bits = [&out](const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    char hex[3];
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", b[i]);
      out += hex;
    }
    out += ' ';
  };
  const auto number = [&bits](double v) { bits(&v, sizeof v); };
  const auto clip = [&](const Animation& a) {
    out += a.metaObject()->className();
    out += " '" + a.objectName().toStdString() + "' ";
    for (double v : {a.start(), a.duration(), a.offsetIn(), a.offsetOut(), a.fps(), a.speed()}) number(v);
    out += std::to_string(a.startFrame()) + " " + std::to_string(a.frameCount()) + " " +
           std::to_string(a.loop()) + std::to_string(a.reverse()) + std::to_string(a.emitTime()) + " ";
  };
  const AnimationGroupParallel& root = *app.animationRoot();
  clip(root);
  for (const Animation* t : root.animations()) {
    out += "\n track ";
    clip(*t);
    for (const Animation* a : static_cast<const AnimationGroup*>(t)->animations()) {
      out += "\n  ";
      clip(*a);
      if (const auto* camera = qobject_cast<const CameraAnimation*>(a)) {
        out += "slot '" + camera->camera->objectName().toStdString() + "' keys ";
        // Dumps the slot's keys whole, so a changed member of a key is seen even though the clip
        // refers to the slot only by pointer.
        bits(camera->camera->keys.constData(), sizeof(CameraKey) * size_t(camera->camera->keys.size()));
      } else if (const auto* move = qobject_cast<const CameraTransitionAnimation*>(a)) {
        // Both ends are dereferenced, so this may be used only on timelines whose transitions have
        // a source and a target.
        out += "easing " + std::to_string(move->interpolation) + " from '" + move->source->objectName().toStdString() +
               "' to '" + move->target->objectName().toStdString() + "'";
      } else if (const auto* scene = qobject_cast<const SceneAnimation*>(a)) {
        out += "categories " + std::to_string(scene->categories);
      } else if (const auto* sun = qobject_cast<const SunAnimation*>(a)) {
        out += "sun keys ";
        bits(sun->keys.items, sizeof(SunKey) * size_t(sun->keys.count));
      }
    }
  }
  return out;
}

// Compares a text dump of the tracks before saving with one taken after reopening, so it also
// catches values that would be lost the same way in two successive saves.
TEST_F(ProjectTimeline, AReopenedProjectHoldsTheSameTracksFieldForField) {
  // Recorded paths with keys of their own, and a still slot.
  CameraConfig* walk = addSlot("Walk", 5);
  CameraConfig* stair = addSlot("Stair", 3);
  addSlot("Hall");
  // The file keeps one roll angle, the first key's, and gives the first key
  // the slot's orthographic width.
  for (CameraConfig* slot : {walk, stair}) {
    // Equal to the first key's width set below, 2 / (3 + 0), as the file requires. The later keys
    // get 2/4, 2/5 and so on.
    slot->settings.orthoWidth = 2.0f / 3.0f;
    for (int i = 0; i < slot->keys.size(); ++i) {
      CameraKey& k = slot->keys[i];
      // Sums of tenths and fractions such as 1/3 have no exact binary form, so the file must write
      // enough digits to restore the same float bits.
      for (int f = 0; f < 12; ++f) k.transform[f] = 0.1f * float(f + 1) + 1.0f / float(3 + i);
      k.rollAngle = i == 0 ? 1.0f / 7.0f : 0.0f;
      k.focalLength = 35.0f / float(3 + i);
      k.orthoWidth = 2.0f / float(3 + i);
    }
  }
  app->appProps()->setCamTransitionTime(0.75f);

  // Camera clips with transitions of every easing and a pause between them.
  for (int i = 0; i < 3; ++i) track(i).reset();
  // "Walk" and "Hall" appear twice, so several clips share a slot and a transition cannot be
  // matched to its clips by slot name alone.
  const char* order[] = {"Walk", "Hall", "Stair", "Walk", "Hall"};
  CameraAnimation* previous = nullptr;
  for (int i = 0; i < 5; ++i) {
    CameraAnimation* clip = app->newCameraAnimation(app->findCamera(QString::fromLatin1(order[i])));
    // The first clip has nothing to move from. Each later one is preceded by its transition, which
    // makes five clips and four transitions, with easings 0 to 3 from i - 1.
    if (previous) {
      CameraTransitionAnimation* move = app->newCameraTransitionAnimation(previous, clip);
      move->interpolation = i - 1;
      move->setOffsetIn(0.125);
      track(1).addAnimation(move);
    }
    if (i == 2) clip->setOffsetOut(0.25);
    track(1).addAnimation(clip);
    previous = clip;
  }
  track(1).addAnimation(app->newNullAnimation());
  NullAnimation* pause = app->newNullAnimation();
  pause->setSpan(0.0, 1.5);
  track(0).addAnimation(pause);
  app->sceneAnimation()->categories = 0x1F0u | SceneAnimation::kCamera | SceneAnimation::kMaterials;
  track(0).addAnimation(app->sceneAnimation());
  const auto [path, id] = someObject();
  app->sunAnimation()->keys.append(SunKey{id, {21, 6, 2024, 12, 0, 0}, {22, 6, 2024, 18, 30, 15}});
  // A second key on the same object, running from the first to the last second of a year, covers
  // the edges of the date fields.
  app->sunAnimation()->keys.append(SunKey{id, {1, 1, 2023, 0, 0, 0}, {31, 12, 2023, 23, 59, 59}});
  app->sunAnimation()->setSpan(0.0, 4.0);
  app->sunAnimation()->setOffsetIn(0.5);
  track(2).addAnimation(app->sunAnimation());
  track(2).addAnimation(app->newNullAnimation());
  track(2).setEmitTime(false);
  // Must be taken as text now, since the animations it describes belong to the application
  // released below.
  const std::string before = describeTimeline(*app);
  // Guards against an empty comparison: the last easing has to be in the dump before the two dumps
  // are compared.
  ASSERT_NE(before.find("easing 3"), std::string::npos) << before;

  const std::string file = folder / "tracks.solvane";
  projecttest::saveSections(*app, {ZUtils::Transform(), 0.0f}, file);
  app.reset();
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  projecttest::replaySections(*app, file);
  EXPECT_EQ(describeTimeline(*app), before);
}

}  // namespace
}  // namespace apptest
