// A plug-in the program makes itself and fills with definition parameters
// reads and writes like one parsed from a file.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "support/error_text.h"
#include "support/zorv_text_scene.h"
#include "zvdx/translation/def_param_base.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

// A tri-planar texture is built in code from parameter objects and must be indistinguishable from
// one parsed from text. Both are summed up by dpsRead as one line of text and compared with the
// same expectation. The whole scene is then written by dpsExport, parsed again into an empty scene
// and summed up once more. The export helper returns false when no exporter could be made or the
// export reports 0.
bool dpsExport(PluginManager* manager, const std::string& path) {
  ZUtils::ZorvSettingsHolder holder(&ZUtils::getZVSceneTitleString, &ZUtils::getVersionString);
  holder.mode = 3;
  ZUtils::ZorvParams params;
  params.setDefaults();
  ZUtils::SceneInfoWithPlugMan info(manager, &params, &holder);
  ZUtils::ZorvPluginsExporterBase* exporter = ZUtils::newZorvPluginsExporter(&info, path.c_str(), 1, nullptr);
  if (!exporter) return false;
  const int ok = exporter->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
  // The result is stored first because the exporter has to be deleted whether or not the export
  // worked.
  ZUtils::deleteZorvPluginsExporter(exporter);
  return ok != 0;
}

// What the readers make of a tri-planar wrapper.
std::string dpsRead(ZUtils::ZorvPlugin* p) {
  // A reader that does not set the output would leave "stale" in the text; a plain reference must
  // give "<null>".
  const char* output = "stale";
  ZUtils::ZorvPlugin* texture = getParamPluginByName(p, "texture_x", 0, &output);
  // Covers a missing plug-in and one without a name, as neither can go into a std::string.
  return std::string(texture && texture->getName() ? texture->getName() : "<none>") + " " +
         (output ? output : "<null>") + " usable " +
         std::to_string(isParamValueUsable(p, getParamIndex(p, "texture_x"), false, 0, 0)) + " size " +
         std::to_string(getParamFloatByName(p, "size")) + " blend " +
         std::to_string(getParamFloatByName(p, "blend")) + " method " +
         std::to_string(getParamInt(p, getParamIndex(p, "blend_method")));
}

TEST(DefParamsInAScene, TriPlanarWrapperReadsAndExportsLikeAParsedOne) {
  testsupport::RowsManager rows{zorv::catalogue::types()};
  testsupport::TextScene scene(rows, R"(
TexChecker "checker" {}
TexTriPlanar "parsed" { texture_x = ref "checker"; size = float 2.5; blend = float 0.25; blend_method = int 1; }
)");
  ASSERT_FALSE(scene.error) << testsupport::message(scene.error);
  ZUtils::ZorvPlugin* checker = scene.find("checker");
  ZUtils::ZorvPlugin* made = scene.scene->createPlugin("TexTriPlanar", "made");
  ASSERT_TRUE(checker && made);
  ZUtils::DefPluginParam texture("texture_x", checker, nullptr);
  // 2.5 and 0.25 are exact in binary, so the six printed decimals match without rounding, even
  // after the trip through the file.
  ZUtils::DefFloatParam size("size", 2.5f), blend("blend", 0.25f);
  ZUtils::DefIntParam method("blend_method", 1);
  for (ZUtils::ZorvPluginParameter* p :
       {static_cast<ZUtils::ZorvPluginParameter*>(&texture), static_cast<ZUtils::ZorvPluginParameter*>(&size),
        static_cast<ZUtils::ZorvPluginParameter*>(&blend),
        static_cast<ZUtils::ZorvPluginParameter*>(&method)})
    EXPECT_TRUE(made->setParameter(p)) << p->getName();
  const std::string expected = "checker <null> usable 1 size 2.500000 blend 0.250000 method 1";
  // The parsed plug-in goes first: it confirms that the expected text is what a normal scene
  // gives.
  EXPECT_EQ(dpsRead(scene.find("parsed")), expected);
  EXPECT_EQ(dpsRead(made), expected);

  const std::string path = scene.path("written.zvscene");
  ASSERT_TRUE(dpsExport(scene.local, path));
  testsupport::TextScene reread(rows, "");
  // The scene starts empty, so whatever is found in it below came from the written file. The parse
  // result replaces the error of the empty text.
  reread.error = reread.scene->parse(path.c_str(), nullptr, 1, 0);
  ASSERT_FALSE(reread.error) << testsupport::message(reread.error);
  ASSERT_TRUE(reread.find("made"));
  // The text begins with "checker", so the referenced texture must have been exported and linked
  // again as well.
  EXPECT_EQ(dpsRead(reread.find("made")), expected);
  EXPECT_EQ(dpsRead(reread.find("parsed")), expected);
}

}  // namespace
}  // namespace zvdx
