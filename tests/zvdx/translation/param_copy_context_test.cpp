// Copying parameters of the sample room into described properties, and
// dropping the runtime's value caches after a scene was read.
#include "zvdx/translation/param_copy_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/error_text.h"
#include "support/sample_room.h"
#include "support/zorv_text_scene.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

// Collects what reaches the renderer's log while it lives.
class CopyTestLog {
 public:
  // The whole previous handler is saved and put back by the destructor, so a test that leaves
  // early through an ASSERT does not keep logging into a dead object.
  CopyTestLog() : m_saved(logHandler) {
    // The callback is a plain function without captures, so it gets back to this object through
    // the user pointer.
    logHandler.callback = [](void* user, const char* text, int, int) {
      static_cast<CopyTestLog*>(user)->lines.emplace_back(text);
    };
    logHandler.userData = this;
  }
  ~CopyTestLog() { logHandler = m_saved; }

  std::vector<std::string> lines;

 private:
  LogHandler m_saved;
};

// The name can serve two purposes: when a copy is asked for without a parameter name, the
// descriptor's name is used to find the parameter.
PropertyDesc describedAs(int32_t type, const char* name) {
  PropertyDesc d;
  d.type = type;
  d.name = name;
  return d;
}

TEST(ParamCopy, CopiesAnIntAFloatAndAColourOfTheSampleRoom) {
  testsupport::CatalogueManager catalogue;
  ASSERT_TRUE(catalogue.loaded);
  testsupport::ParsedScene room(catalogue, testsupport::sampleRoomPath());
  ASSERT_FALSE(room.error) << testsupport::message(room.error);
  ZUtils::ZorvPlugin* light = room.scene->findPlugin("light_front");
  ASSERT_TRUE(light);
  ZUtils::ZorvPlugin* settings = nullptr;
  struct Find : EnumPluginCallback {
    // Visited objects that are not ZorvPlugin are skipped. Each match overwrites the one before,
    // so the last SettingsOutput visited is kept.
    int process(Plugin* p) override {
      ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
      if (z && std::string(z->getTypeName()) == "SettingsOutput") found = z;
      return 1;
    }
    ZUtils::ZorvPlugin* found = nullptr;
  } find;
  room.scene->enumPlugins(&find);
  settings = find.found;
  ASSERT_TRUE(settings);

  ParamCopyContext context;
  const PropertyDesc intDesc = describedAs(Variant::Int, "img_width");
  const PropertyDesc floatDesc = describedAs(Variant::Float, "intensity");
  const PropertyDesc colorDesc = describedAs(Variant::Color, "light colour");
  Property width(&intDesc, nullptr), intensity(&floatDesc, nullptr), color(&colorDesc, nullptr);
  EXPECT_TRUE(copyParamToPropertyByName(context, &width, settings, nullptr, -1));
  EXPECT_TRUE(copyParamToPropertyByName(context, &intensity, light, nullptr, -1));
  // The descriptor is called "light colour", which names no parameter, so the parameter's own name
  // has to be given.
  EXPECT_TRUE(copyParamToPropertyByName(context, &color, light, "color", -1));
  EXPECT_EQ(width.value.type, Variant::Int);
  EXPECT_EQ(width.value.payload.i, 1280);
  EXPECT_EQ(intensity.value.payload.f, 12.0f);
  EXPECT_EQ(color.value.type, Variant::Color);
  EXPECT_EQ(ZUtils::Color(color.value.payload.v[0], color.value.payload.v[1], color.value.payload.v[2]),
            ZUtils::Color(1, 0.95f, 0.88f));

  // A converter maps the int on its way.
  EXPECT_TRUE(copyParamToPropertyByName(context, &width, settings, nullptr, -1, [](int v) { return v / 2; }));
  // 1280 / 2; the converter sees the parameter's value, not what the property held before.
  EXPECT_EQ(width.value.payload.i, 640);

  // Refused: the property keeps its value.
  EXPECT_FALSE(copyParamToPropertyByName(context, nullptr, light, "intensity", -1));
  EXPECT_FALSE(copyParamToPropertyByName(context, &intensity, nullptr, "intensity", -1));
  EXPECT_FALSE(copyParamToProperty(context, &intensity, light, -1, -1));
  // Checked after three refusals: no property, no plug-in and index -1. The 12 from the first copy
  // is still there.
  EXPECT_EQ(intensity.value.payload.f, 12.0f);
  // An unknown name is index -1.
  EXPECT_FALSE(copyParamToPropertyByName(context, &intensity, light, "no_such_parameter", -1));
}

// The order matters: the cache test reads "f" by index 0.
const zorv::TypeRow kCacheRows[] = {
    {"Animated", {}, {{"f", 1, "0"}, {"c", 5, "0 0 0"}, {"v", 4, "0 0 0"}}},
};

TEST(ParamCaches, ClearingDropsEveryCachedValueAndLogsTheTime) {
  testsupport::RowsManager rows{kCacheRows};
  testsupport::TextScene scene(rows, R"(
Animated "a" { f = anim [0: float 0 1: float 1]; c = anim [0: color (0 0 0) 2: color (1 1 1)]; }
Animated "b" { f = anim [0: float 0 4: float 8]; }
)");
  ASSERT_FALSE(scene.error) << testsupport::message(scene.error);
  std::vector<ZUtils::ZorvValueCacheInterface*> caches;
  for (const char* name : {"a", "b"}) {
    ZUtils::ZorvPluginParameter* f = scene.find(name)->getParameter("f");
    // Reading fills the cache as a side effect. At time 0.5, "a" is halfway from 0 to 1 and gives
    // 0.5; "b" is an eighth of the way from 0 to 8 and gives 1.
    EXPECT_FLOAT_EQ(getParamFloat(scene.find(name), 0, 0, 0.5), name[0] == 'a' ? 0.5f : 1.0f);
    caches.push_back(static_cast<ZUtils::ZorvValueCacheInterface*>(
        f->newInterface(ZUtils::ZORV_VALUE_CACHE_INTERFACE_ID)));
  }
  ZUtils::Color c;
  // The colour is not checked; it is read only so that this parameter has a cached value too.
  scene.find("a")->getParameter("c")->getColor(c, 0, 1.0);
  caches.push_back(static_cast<ZUtils::ZorvValueCacheInterface*>(
      scene.find("a")->getParameter("c")->newInterface(ZUtils::ZORV_VALUE_CACHE_INTERFACE_ID)));
  double time = 0;
  for (ZUtils::ZorvValueCacheInterface* cache : caches) {
    ASSERT_TRUE(cache);
    // Without this check before clearing, the checks afterwards could pass on caches that were
    // never filled. Bit 0 of the flags is set while a value is held.
    EXPECT_EQ(cache->getCacheFlags() & 1u, 1u);
    EXPECT_TRUE(cache->getCachedTime(time));
  }

  // Installed only now, so that messages from parsing and reading are not counted.
  CopyTestLog log;
  clearZorvSceneParamCaches(scene.scene.get());
  // The interfaces fetched before clearing are used again: only the values go, not the cache
  // objects.
  for (ZUtils::ZorvValueCacheInterface* cache : caches) {
    EXPECT_EQ(cache->getCacheFlags() & 1u, 0u);
    EXPECT_FALSE(cache->getCachedTime(time));  // no value left
  }
  // One line for the whole scene, not one for each plug-in or parameter.
  ASSERT_EQ(log.lines.size(), 1u);
  // The measured time varies, so only the start of the line is compared; rfind with position 0
  // tests for a prefix.
  EXPECT_EQ(log.lines[0].rfind("Clearing Zorv scene parameter cache took ", 0), 0u) << log.lines[0];

  log.lines.clear();
  // Even an empty set logs its line, and with nothing to clear the time can be compared exactly.
  clearPluginParamCaches(ZUtils::HashSet<ZUtils::ZorvPlugin*>());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Clearing Zorv scene parameter cache took 0.00 seconds.\n");
}

TEST(ParamCopy, AnimatedParametersAreBoundOntoTheOwnersTrackList) {
  testsupport::RowsManager rows{kCacheRows};
  testsupport::TextScene scene(rows,
                               R"(Animated "a" { f = anim [0: float 0 1: float 1]; v = vector (1 2 3); })");
  ASSERT_FALSE(scene.error) << testsupport::message(scene.error);
  AnimSequenceSet tracks;
  AnimParamBinder binder;
  AnimationSettings settings;
  settings.animated = 1;
  AnimSequenceNode* list = nullptr;
  // The context takes the address of the list head, so binding the first parameter can change it
  // from null to the new node.
  ParamCopyContext context{&tracks, &binder, &settings, &list, 0};
  const PropertyDesc desc = describedAs(Variant::Float, "f");
  Property f(&desc, nullptr);
  EXPECT_TRUE(copyParamToPropertyByName(context, &f, scene.find("a"), nullptr, -1));
  // Besides being bound, the property gets a value straight away: the curve's 0 at time 0.
  EXPECT_EQ(f.value.payload.f, 0.0f);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->track, nullptr);
  // The track points at the property itself, so the property has to stay in place as long as the
  // track is used.
  EXPECT_EQ(list->track->property, &f);
  EXPECT_EQ(list->track->type, kAnimFloat);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(binder.bindCount(), 1);

  // A constant value binds nothing; a float property with a component
  // takes that coordinate of a vector.
  Property z(&desc, nullptr);
  // The last argument selects the component: 2 is the third coordinate of (1 2 3). In the other
  // copies -1 selects none.
  EXPECT_TRUE(copyParamToProperty(context, &z, scene.find("a"), getParamIndex(scene.find("a"), "v"), 2));
  EXPECT_EQ(z.value.payload.f, 3.0f);
  // Still 1 from the animated "f"; the copy of the constant vector added nothing.
  EXPECT_EQ(binder.bindCount(), 1);

  // A file that is not animated binds nothing either.
  settings.animated = 0;
  // A separate list head, so the node bound above cannot be mistaken for a new one.
  AnimSequenceNode* none = nullptr;
  ParamCopyContext still{&tracks, &binder, &settings, &none, 0};
  Property g(&desc, nullptr);
  // The value is still copied when animation is off; only the binding is left out.
  EXPECT_TRUE(copyParamToPropertyByName(still, &g, scene.find("a"), nullptr, -1));
  EXPECT_EQ(none, nullptr);
  // Linking a null sequence is accepted and leaves the list empty.
  tracks.linkSequence(&none, nullptr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace zvdx
