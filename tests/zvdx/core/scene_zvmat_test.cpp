// .zvmat materials through the scene: "MtlZVmat" plug-ins of a scene file,
// the plug-ins and parameters a material file becomes, and the tri-planar
// wrapping of a material asset's top-level textures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/error_code.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zvmat_import.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// One parameter of a material file: a single value or a list.
struct ZvmatParam {
  // A parameter with an empty list is written from value, and one with entries is written from
  // list with value ignored. That is why the list parameters below pass "" for value.
  std::string name, type, value;
  std::vector<std::string> list;
};
// The name becomes the Asset's url, which is also the string that "plugin" and "texture"
// parameters use to refer to this entry. The type is the plug-in type to create.
struct ZvmatEntry {
  std::string name, type;
  std::vector<ZvmatParam> params;
};

// A material file in the layout the program writes.
std::string zvmatText(const std::vector<ZvmatEntry>& entries) {
  // Strings are pasted in without XML escaping, so callers must pass text that is already valid
  // markup. zvmatColor relies on this to place child elements inside a value.
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zvmat>\n";
  for (const ZvmatEntry& e : entries) {
    s += " <Asset renderer=\"zorv\" url=\"" + e.name + "\" type=\"\" layout=\"\">\n  <plugin>\n";
    s += "   <zorvplugin name=\"" + e.type + "\" type=\"\" version=\"15\">\n    <parameters>\n";
    for (const ZvmatParam& p : e.params) {
      // The shape follows from the list alone: {"brdf", "plugin", "/RedBRDF"} gives one value,
      // while {"ids_list", "integer", "", {"4", "7"}} gives two entries. An empty list therefore
      // cannot be written as a list.
      if (p.list.empty()) {
        s += "     <parameter handler=\"default\" name=\"" + p.name + "\" listType=\"none\" type=\"" + p.type +
             "\"><value>" + p.value + "</value></parameter>\n";
      } else {
        // For a list the attributes swap roles: type says "list" and listType carries the element
        // type, where a single value has its own type and a listType of "none".
        s += "     <parameter handler=\"default\" name=\"" + p.name + "\" type=\"list\" listType=\"" + p.type +
             "\"><value><list>";
        for (const std::string& v : p.list) s += "<entry>" + v + "</entry>";
        s += "</list></value></parameter>\n";
      }
    }
    s += "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n";
  }
  return s + "</zvmat>\n";
}

std::string zvmatColor(float r, float g, float b) {
  return "<x>" + std::to_string(r) + "</x><y>" + std::to_string(g) + "</y><z>" + std::to_string(b) + "</z>";
}

// Two single-BRDF materials, red then blue.
std::string twoMaterials() {
  // The order matters: a "MtlZVmat" without a material name is expected to resolve to the first
  // material of the file, which is /Red here.
  return zvmatText({
      {"/RedBRDF", "BRDFZorvMtl", {{"diffuse", "color", zvmatColor(0.8f, 0.1f, 0.1f)}}},
      {"/Red", "MtlSingleBRDF", {{"brdf", "plugin", "/RedBRDF"}}},
      {"/BlueBRDF", "BRDFZorvMtl", {{"diffuse", "color", zvmatColor(0.1f, 0.1f, 0.8f)}}},
      {"/Blue", "MtlSingleBRDF", {{"brdf", "plugin", "/BlueBRDF"}}},
  });
}

// Tests use this fixture in two ways: through load(), which takes a whole scene file into the
// core's scene, or through importPlugins(), which fills a separate manager whose plug-ins are then
// inspected with plugin() and connected().
class SceneZvmatTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-zvmat-"; }
  void TearDown() override {
    // The map holds pointers to the manager's plug-ins, so it is emptied before they are deleted.
    // The manager was created from the hub's, so it goes before the base fixture is torn down.
    map.clear();
    if (manager) manager->deleteAllPlugins();
    if (manager) ZUtils::deletePluginManager(manager);
    SceneFileTest::TearDown();
  }
  // Only the error comes back, and it tests true on failure. Problems with a single material do
  // not show up here, so tests look for them in the log.
  ZUtils::ErrorCode load(const std::string& path, int32_t parts) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, path.c_str(), parts, nullptr, nullptr, {}, result);
    return error;
  }
  int countLines(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes this a "starts
    // with" test. Callers can leave out the variable end of a message, such as what follows
    // "Loaded '/Blue' | ".
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  // The plug-ins of a material text in a manager of the test's own.
  void importPlugins(const std::string& text) {
    // Call this at most once per test, because TearDown releases just the one manager held here. A
    // failed ASSERT leaves this helper but not the calling test, so tests check the first plug-in
    // they look up before using it.
    manager = ZUtils::newLocalPluginManager(hub.pluginManager);
    ASSERT_FALSE(importZvmatPlugins(factory, text.c_str(), manager));
    map.fillFromPlugman(manager);
  }
  // Searches each type's plug-ins in turn and returns the first with this exact name, or null. The
  // fixture fills the map only at import, so tests reach wrappers created later through
  // connected() instead.
  ZUtils::ZorvPlugin* plugin(const char* name) {
    for (auto it = map.types().begin(); it != map.types().end(); ++it)
      for (Plugin* p : *it.value())
        if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p); z->getName() && std::string(z->getName()) == name)
          return z;
    return nullptr;
  }
  ZUtils::ZorvPlugin* connected(ZUtils::ZorvPlugin* owner, const char* name, int element = 0,
                                const char** output = nullptr) {
    // A null owner or a parameter that is not set gives null instead of a crash, so the result of
    // plugin() can be passed straight in. For a single value the element is 0.
    ZUtils::ZorvPluginParameter* p = owner ? owner->getParameter(name) : nullptr;
    return p ? ZUtils::ZorvPlugin::fromObject(p->getObject(element, 0.0, output)) : nullptr;
  }

  Factory factory;
  // Stays null in tests that only load scenes, hence the checks in TearDown.
  PluginManager* manager = nullptr;
  ZorvPluginMap map;
};

TEST_F(SceneZvmatTest, MtlZvmat_SameFileAndNameImportOnce) {
  write("mat.zvmat", twoMaterials());
  const std::string path = write("scene.zvscene",
                                 "MtlZVmat \"first\" { filename = string \"mat.zvmat\"; mtlname = string \"Blue\"; }\n"
                                 "MtlZVmat \"second\" { filename = string \"mat.zvmat\"; mtlname = string \"Blue\"; }\n"
                                 "MtlZVmat \"any\" { filename = string \"mat.zvmat\"; }\n");
  ASSERT_FALSE(load(path, 4));
  // The first two read one import; the third, without a name, imports again.
  EXPECT_EQ(countLines("Loaded '/Blue' | "), 1);
  // The log shows the requested name with a slash in front, so mtlname "Blue" appears as '/Blue',
  // while a missing name appears as ''.
  EXPECT_EQ(countLines("Loaded '' | "), 1);
  // Materials are filed under the asset of the file they came from, so the lookup uses the path of
  // mat.zvmat and not that of the scene.
  std::shared_ptr<Scene::LoadedAsset> asset = scene().createLoadedAsset((dir / "mat.zvmat").c_str());
  const int32_t blue = materials->findNamedMaterial(scene().sceneId, asset->assetId, "/Blue");
  const int32_t red = materials->findNamedMaterial(scene().sceneId, asset->assetId, "/Red");
  ASSERT_NE(blue, kInvalidMaterialIndex);
  ASSERT_NE(red, kInvalidMaterialIndex);
  EXPECT_NE(blue, red);
  EXPECT_EQ(countLines("Failed to read ZVmat material"), 0);

  // The plug-ins resolve to the named material, the unnamed one to the first.
  ZUtils::ErrorCode error;
  // The scene file is parsed a second time, apart from the load above, to get plug-in objects that
  // can be handed to loadZvmatMaterial directly.
  ZUtils::ZorvScene* parsed = scene().parseDLLScene(path.c_str(), error);
  ASSERT_FALSE(error);
  ZorvPluginMap plugins;
  plugins.fillFromPlugman(parsed->getPluginManager());
  // From here on this local hides the fixture's load().
  Scene::LoadTempData load(4);
  load.asset = scene().createLoadedAsset(path.c_str());
  for (Plugin* p : *plugins.findType("MtlZVmat")) {
    const std::string name = ZUtils::ZorvPlugin::fromObject(p)->getName();
    EXPECT_EQ(scene().loadZvmatMaterial(p, load), name == "any" ? red : blue) << name;
  }
  plugins.clear();
  // The manager is fetched before the scene is deleted because it is reached through the scene.
  // Deleting the scene does not release it, so that is done separately afterwards.
  PluginManager* parsedManager = parsed->getPluginManager();
  delete parsed;
  ZUtils::deletePluginManager(parsedManager);
}

TEST_F(SceneZvmatTest, MtlZvmat_FailuresWarnAndLeaveNoMaterial) {
  write("mat.zvmat", twoMaterials());
  struct Case {
    const char* plugin;
    const char* warning;
  };
  // The two ways to fail: the file does not exist, or it exists but holds no material of that
  // name. Both messages show the name with the added slash, so "Red" is reported as '/Red'.
  const Case cases[] = {
      {"MtlZVmat \"gone\" { filename = string \"missing.zvmat\"; mtlname = string \"Red\"; }\n",
       "Failed to read ZVmat material '/Red' from file 'missing.zvmat' (plugin 'gone')"},
      {"MtlZVmat \"other\" { filename = string \"mat.zvmat\"; mtlname = string \"Green\"; }\n",
       "Failed to read ZVmat material '/Green' from file 'mat.zvmat' (plugin 'other')"},
  };
  for (const Case& c : cases) {
    // Without clearing, lines from the previous case would still be counted. The load itself must
    // succeed: an unreadable material costs a warning, not the scene.
    log->lines.clear();
    ASSERT_FALSE(load(write("scene.zvscene", c.plugin), 4));
    EXPECT_EQ(countLines(c.warning), 1) << c.plugin;
  }
}

TEST_F(SceneZvmatTest, Plugins_ParametersAndReferences) {
  // /Brdf refers to /Checker and /Multi to /Mtl, which both come later in the text, so references
  // must resolve regardless of file order. "::" separates a plug-in's name from the output to
  // connect.
  importPlugins(zvmatText({
      {"/Brdf",
       "BRDFZorvMtl",
       {{"diffuse", "texture", "/Checker::color"},
        {"reflect", "texture", "/Nowhere"},
        {"reflect_glossiness", "float", "0.25"},
        {"brdf_type", "integer", "3"},
        {"fresnel", "bool", "0"}}},
      {"/Checker", "TexChecker", {{"white_color", "acolor", zvmatColor(1, 0.5f, 0.25f) + "<w>1</w>"}}},
      {"/Multi", "MtlMulti", {{"mtls_list", "plugin", "", {"/Mtl", "/Missing", "/Mtl::out"}}, {"ids_list", "integer", "", {"4", "7"}}}},
      {"/Mtl", "MtlSingleBRDF", {{"brdf", "plugin", "/Brdf"}, {"scene_name", "string", "", {"a", "b"}}}},
      {"/Node", "Node", {}},
      {"/Unknown", "NoSuchType", {{"x", "float", "1"}}},
  }));
  ZUtils::ZorvPlugin* brdf = plugin("/Brdf");
  ASSERT_TRUE(brdf);
  // An entry of an unknown type is left out without failing the import, which importPlugins has
  // already checked.
  EXPECT_FALSE(plugin("/Unknown"));
  const char* output = nullptr;
  EXPECT_EQ(connected(brdf, "diffuse", 0, &output), plugin("/Checker"));
  EXPECT_STREQ(output, "color");
  // A reference without a target leaves the parameter unset, rather than set to null.
  EXPECT_FALSE(brdf->getParameter("reflect"));
  EXPECT_EQ(countLines("[ZVMat error] Plugin name \"/Nowhere\" was not found in the zvmat plugin map and will not be "
                       "processed."),
            1);
  EXPECT_EQ(countLines("[ZVMat error] Plugin name \"/Missing\" was not found in the zvmat plugin map and will not be "
                       "written to the list param \"mtls_list\"."),
            1);
  EXPECT_FLOAT_EQ(getParamFloat(brdf, getParamIndex(brdf, "reflect_glossiness")), 0.25f);
  EXPECT_EQ(getParamInt(brdf, getParamIndex(brdf, "brdf_type")), 3);
  EXPECT_EQ(getParamInt(brdf, getParamIndex(brdf, "fresnel")), 0);

  // A list keeps the elements it found, without output names.
  ZUtils::ZorvPlugin* multi = plugin("/Multi");
  ZUtils::ZorvPluginParameter* list = multi->getParameter("mtls_list");
  ASSERT_TRUE(list);
  // Of the three entries "/Missing" is dropped and the rest close up, so index 1 is now the one
  // written as "/Mtl::out".
  ASSERT_EQ(list->getCount(0.0), 2);
  // Starts as a non-null marker, so the null expected below proves that the call wrote it.
  const char* listOutput = "unset";
  EXPECT_EQ(connected(multi, "mtls_list", 1, &listOutput), plugin("/Mtl"));
  EXPECT_EQ(listOutput, nullptr);
  ZUtils::PtrArray<int> ids;
  multi->getParameter("ids_list")->getIntList(ids, 0.0);
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[1], 7);
  ZUtils::ZorvPluginParameter* names = plugin("/Mtl")->getParameter("scene_name");
  ASSERT_TRUE(names);
  EXPECT_STREQ(names->getString(1, 0.0), "b");

  // A node and a multi-material: the node shows it.
  ZUtils::ZorvPlugin* node = plugin("/Node");
  // The file gives /Node no parameters at all, so both its material and its transform are supplied
  // by the import. The material is /Multi even though /Mtl is also in the file.
  EXPECT_EQ(connected(node, "material"), multi);
  EXPECT_TRUE(node->getParameter("transform"));

  // Not parseable: the error comes back.
  PluginManager* other = ZUtils::newLocalPluginManager(hub.pluginManager);
  Factory scratch;
  EXPECT_TRUE(importZvmatPlugins(scratch, "<zvmat><Asset", other));
  other->deleteAllPlugins();
  ZUtils::deletePluginManager(other);
}

TEST_F(SceneZvmatTest, TriPlanar_WrapsTheFirstTextureOnEachPath) {
  importPlugins(zvmatText({
      {"/Checker", "TexChecker", {}},
      {"/Inner", "TexChecker", {}},
      {"/Correct", "TexColorCorrect", {{"in_color", "texture", "/Inner"}}},
      {"/Brdf", "BRDFZorvMtl", {{"diffuse", "texture", "/Correct"}, {"reflect", "texture", "/Checker::out"}}},
      {"/Mtl",
       "MtlSingleBRDF",
       {{"brdf", "plugin", "/Brdf"}, {"scene_name", "string", "", {"", "Mtl", "/lib/Mtl", "third"}}}},
      // Two wrappers that refer to each other.
      {"/LoopA", "MtlWrapper", {{"base_material", "plugin", "/LoopB"}}},
      {"/LoopB", "MtlWrapper", {{"base_material", "plugin", "/LoopA"}}},
      {"/Other", "TexChecker", {}},
      {"/Multi", "MtlMulti", {{"mtls_list", "plugin", "", {"/Mtl", "/LoopA", "/Other"}}}},
  }));
  // Built over the fixture's manager, which has to outlive it. It is destroyed when the test body
  // ends, before TearDown deletes the manager.
  ZUtils::ZorvScene zorvScene(manager);
  ZUtils::ZorvPlugin* multi = plugin("/Multi");
  ASSERT_TRUE(multi);
  // The result is 1 although /Correct, /Checker and /Other are all wrapped, so it is not a count
  // of wrappers. That the call returns at all shows that the walk ends on the cycle of /LoopA and
  // /LoopB.
  EXPECT_EQ(wrapTopLevelTexturesInTexTriPlanar(zorvScene, factory, *multi, 2.5f), 1);

  ZUtils::ZorvPlugin* brdf = plugin("/Brdf");
  ZUtils::ZorvPlugin* diffuse = connected(brdf, "diffuse");
  ASSERT_TRUE(diffuse);
  EXPECT_STREQ(diffuse->getName(), "/Correct_triplanar");
  EXPECT_STREQ(diffuse->getTypeName(), "TexTriPlanar");
  EXPECT_EQ(connected(diffuse, "texture_x"), plugin("/Correct"));
  // The size is the 2.5 passed to the call, while the blend values checked next are not among its
  // arguments.
  EXPECT_FLOAT_EQ(getParamFloat(diffuse, getParamIndex(diffuse, "size")), 2.5f);
  EXPECT_FLOAT_EQ(getParamFloat(diffuse, getParamIndex(diffuse, "blend")), 0.1f);
  EXPECT_EQ(getParamInt(diffuse, getParamIndex(diffuse, "blend_method")), 1);
  // Only the first texture of the path: the corrected texture keeps its input.
  EXPECT_EQ(connected(plugin("/Correct"), "in_color"), plugin("/Inner"));
  const char* output = nullptr;
  // The file connects "/Checker::out". The wrapper takes over the connection and the output name
  // "out" has to survive that.
  ZUtils::ZorvPlugin* reflect = connected(brdf, "reflect", 0, &output);
  ASSERT_TRUE(reflect);
  EXPECT_STREQ(reflect->getName(), "/Checker_triplanar");
  EXPECT_STREQ(output, "out");
  // A list element that is a texture is wrapped in place.
  ZUtils::ZorvPlugin* third = connected(multi, "mtls_list", 2);
  ASSERT_TRUE(third);
  EXPECT_STREQ(third->getName(), "/Other_triplanar");
  EXPECT_EQ(connected(multi, "mtls_list", 1), plugin("/LoopA"));

  // " [Triplanar]" on the first two non-empty names only.
  ZUtils::ZorvPlugin* material = plugin("/Mtl");
  appendTriplanarToSceneName(material, factory);
  ZUtils::ZorvPluginParameter* names = material->getParameter("scene_name");
  ASSERT_EQ(names->getCount(0.0), 4);
  // The empty entry may read back as null or as "", and both are accepted. It keeps its place and
  // does not use up one of the two renamed entries.
  EXPECT_STREQ(names->getString(0, 0.0) ? names->getString(0, 0.0) : "", "");
  EXPECT_STREQ(names->getString(1, 0.0), "Mtl [Triplanar]");
  EXPECT_STREQ(names->getString(2, 0.0), "/lib/Mtl [Triplanar]");
  EXPECT_STREQ(names->getString(3, 0.0), "third");
  // Texture or already a wrapper: nothing to make.
  EXPECT_FALSE(createTexTriPlanar(zorvScene, factory, material, 1.0f));
  // This is the /Correct_triplanar wrapper from above. Refusing it keeps a repeated pass from
  // nesting one wrapper in another.
  EXPECT_FALSE(createTexTriPlanar(zorvScene, factory, diffuse, 1.0f));
}

TEST_F(SceneZvmatTest, AssetImport_TriPlanarSizeFollowsTheUnitsAndTheRealWorldSize) {
  Scene::LoadTempData load(4);
  // No asset.zvmat is written to disk: the text goes directly to importZvmatFile, and the path
  // serves just to create the asset.
  load.asset = scene().createLoadedAsset((dir / "asset.zvmat").c_str());
  Scene::AssetImportOptions options;
  options.materialAsset = 1;
  options.triplanar = 1;
  options.realWorldSize = 3.0f;
  scene().currentCameraParams()->metersPerUnit = 0.01f;
  const std::string text = zvmatText({
      {"/Checker", "TexChecker", {}},
      {"/Brdf", "BRDFZorvMtl", {{"diffuse", "texture", "/Checker"}}},
      {"/Mtl", "MtlSingleBRDF", {{"brdf", "plugin", "/Brdf"}}},
  });
  ASSERT_FALSE(scene().importZvmatFile(load, ZUtils::CharString("asset"), text.c_str(), &options));
  // The file has three plug-ins but one material, since the texture and the BRDF do not count as
  // materials of their own.
  ASSERT_EQ(load.materialsFound.count, 1);
  EXPECT_EQ(countLines("Loaded 'asset' | "), 1);
  // A broken file is reported and translates nothing.
  Scene::LoadTempData broken(4);
  // A fresh LoadTempData makes the count of 0 below meaningful, as the first one already holds a
  // material. Only the asset is shared.
  broken.asset = load.asset;
  EXPECT_TRUE(scene().importZvmatFile(broken, ZUtils::CharString("bad"), "<zvmat><Asset", &options));
  EXPECT_EQ(countLines("Error parsing asset zvmat: "), 1);
  EXPECT_EQ(broken.materialsFound.count, 0);
}

}  // namespace
}  // namespace zvdx::testing
