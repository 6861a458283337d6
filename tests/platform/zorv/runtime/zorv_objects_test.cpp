// The runtime's plug-in, parameter and definition objects, the UI guides and
// the catalogue library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/runtime_fixture.h"
#include "platform/zorv/runtime/zorv_log.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "platform/zorv/runtime/zorv_runtime_parameter.h"
#include "platform/zorv/runtime/zorv_ui_guides.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/core/progress_callback.h"
#include "zorv_catalogue_path.h"

namespace zorvtest {
namespace {

// A parameter of the caller's, as the definition parameters will be.
class CallerParam : public ZorvPluginParameter {
 public:
  // Keeps both pointers as they are, so the name and the flag must outlive the object. A null flag
  // means nobody asks about the deletion.
  CallerParam(const char* name, bool* deleted) : m_name(name), m_deleted(deleted) {}
  ~CallerParam() override {
    // The flag lives in the test, not in the object, so it can still be read once the object is
    // gone.
    if (m_deleted) *m_deleted = true;
  }
  const char* getName() override { return m_name; }
  // Answers code 1, the float code, whatever index and time are asked for, which matches the slot
  // "f" that the test puts it into.
  int getType(int, double) override { return 1; }
  float getFloat(int, double) override { return 42.0f; }

 private:
  const char* m_name;
  bool* m_deleted;
};

TEST(ZorvObjects, UnsetSlotAndGetParameterAreNullWhileTheDefinitionIsFound) {
  SceneOnManager s;
  ZorvPlugin* p = s.scene->createPlugin("EveryKind", "k");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->getName(), "k");
  EXPECT_STREQ(p->getTypeName(), "EveryKind");
  // The description and the parameter list share their indices, so the index found here also picks
  // the slot. The equal counts checked further down belong to the same rule.
  const int index = p->getParameterListDesc()->findParamDefIndex("unset_i");
  ASSERT_GE(index, 0);
  // An unset slot stays null by index and by name. The default of 5 is held by the definition, so
  // a reader that gets null has to fetch it from there.
  EXPECT_EQ(p->getParameterList()->getParam(index), nullptr);
  EXPECT_EQ(p->getParameter("unset_i"), nullptr);
  const auto* def = p->getParameterListDesc()->findParamDef("unset_i");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->type, 0);
  EXPECT_TRUE(def->hasDefault);
  EXPECT_EQ(def->intDefault, 5);
  // An unknown name gives -1, which must be tested before it is used as an index.
  EXPECT_EQ(p->getParameterListDesc()->findParamDefIndex("no_such"), -1);
  EXPECT_EQ(p->getParameterList()->getNumParams(), p->getParameterListDesc()->getNumParamDefs());
  EXPECT_FALSE(p->getParameterListDesc()->findParamDef("r")->hasDefault) << "references have no default";
  // The default of "s" is an empty string rather than a null pointer.
  EXPECT_STREQ(p->getParameterListDesc()->findParamDef("s")->stringDefault, "");
  // A second plug-in of the same name in one scene is refused.
  EXPECT_EQ(s.scene->createPlugin("EveryKind", "k"), nullptr);
  EXPECT_EQ(s.scene->createPlugin("NoSuchType", "x"), nullptr);
  // A null name is accepted: the refusal of duplicates concerns plug-ins that have a name.
  EXPECT_NE(s.scene->createPlugin("EveryKind", nullptr), nullptr);
}

TEST(ZorvObjects, SetParameterRefusesUndefinedNamesAndNeverDeletesTheCallersParameter) {
  // Collects level and text of each line. The handler is a plain function, so the object travels
  // as the untyped first argument and is cast back in write().
  struct Log {
    static void write(void* self, int level, const char* text) {
      static_cast<Log*>(self)->lines.push_back({level, text});
    }
    std::vector<std::pair<int, std::string>> lines;
  } log;
  // The handler is global and now points at a local of this test, so it has to be taken out again
  // before the function returns.
  zorv::setLogHandler(&Log::write, &log);
  bool deleted = false, deletedOther = false;
  {
    SceneOnManager s;
    ZorvPlugin* p = s.scene->createPlugin("EveryKind", "k");
    // Lives on the stack, so a scene that deleted it would be deleting memory it cannot free. Its
    // flag must still be false while it is in scope.
    CallerParam undefined("undefined_name", &deletedOther);
    EXPECT_FALSE(p->setParameter(&undefined));
    ASSERT_EQ(log.lines.size(), 1u);
    // Refusing an undefined name is reported at debug level, with the name in the text, and makes
    // exactly one line.
    EXPECT_EQ(log.lines[0].first, kLogLevelDebug);
    EXPECT_NE(log.lines[0].second.find("undefined_name"), std::string::npos);
    // Made on the heap so that the test alone decides when it ends, after the plug-in that points
    // to it.
    auto* mine = new CallerParam("f", &deleted);
    EXPECT_TRUE(p->setParameter(mine));
    // The very pointer handed in comes back, so the plug-in holds the caller's object and not a
    // copy; its 42 is read through it.
    EXPECT_EQ(p->getParameter("f"), mine);
    EXPECT_EQ(p->getParameter("f")->getFloat(0, 0), 42.0f);
    s.scene.reset();  // deletes the plug-in
    EXPECT_FALSE(deleted) << "the caller owns its parameter";
    EXPECT_FALSE(deletedOther) << "nor is a refused parameter deleted";
    // Comes after the scene is gone, so no plug-in is left holding the pointer when it dies.
    delete mine;
  }
  // Proves that the flag does get raised, without which the two checks for false above would mean
  // little.
  EXPECT_TRUE(deleted);
  // Removes the handler before log goes out of scope; a later line would otherwise be written into
  // a dead object.
  zorv::setLogHandler(nullptr, nullptr);
}

TEST(ZorvObjects, InterfacesAnswerByKind) {
  SceneOnManager s;
  // For each type, one interface it must answer and one it must refuse with null.
  struct Case {
    const char* type;
    uint64_t yes;
    uint64_t no;
  } cases[] = {
      {"Light", zorv::kLightInterfaceId, zorv::kMaterialInterfaceId},
      {"Material", zorv::kMaterialInterfaceId, zorv::kLightInterfaceId},
      {"Brdf", zorv::kBrdfInterfaceId, zorv::kTextureInterfaceId},
      {"Target", zorv::kTextureInterfaceId, zorv::kLightInterfaceId},
      {"Mesh", zorv::kPluginInterfaceId, zorv::kTextureInterfaceId},
  };
  for (const Case& c : cases) {
    ZorvPlugin* p = s.scene->createPlugin(c.type, nullptr);
    ASSERT_NE(p, nullptr) << c.type;
    PluginInterface* plugin = p->newInterface(zorv::kPluginInterfaceId);
    ASSERT_NE(plugin, nullptr) << "every plug-in answers the plug-in interface";
    EXPECT_EQ(static_cast<ZorvPluginInterface*>(plugin)->getPlugin(), p);
    // The cast goes by way of Plugin to name the path to PluginBase, so both sides of the
    // comparison are pointers to the same base.
    EXPECT_EQ(plugin->getOwner(), static_cast<PluginBase*>(static_cast<Plugin*>(p)));
    PluginInterface* kind = p->newInterface(c.yes);
    ASSERT_NE(kind, nullptr) << c.type;
    // The interface reports the id it was asked for, not the general plug-in id.
    EXPECT_EQ(kind->getInterfaceID(), c.yes);
    EXPECT_EQ(p->newInterface(c.no), nullptr) << c.type;
  }
  // A texture plug-in reads as black (the runtime evaluates no texture).
  auto* tex = static_cast<TextureInterface*>(s.scene->createPlugin("Target", nullptr)->newInterface(EXT_TEXTURE));
  // Starts at all ones so that an eval() which wrote nothing, or left alpha alone, would fail the
  // comparison with four zeros.
  AColor out(1, 1, 1, 1);
  tex->eval(out);
  EXPECT_EQ(out, AColor(0, 0, 0, 0));
}

TEST(ZorvObjects, UIGuidesOfFileNamingParameters) {
  // What parse() must return, then the file kinds and the mode it must leave behind. A text
  // without file guides, an empty one and a null one parse well with nothing found, while a
  // malformed one returns 0 and keeps nothing: "file_kinds(png,,jpg)" leaves a count of 0,
  // although png came first.
  struct Case {
    const char* text;
    int parsed, count, mode;
  } cases[] = {
      {"file_kinds(png,jpg,exr) file_mode(0)", 1, 3, 0},
      {"file_kinds(zvmesh)", 1, 1, 0},
      {"  file_mode ( 1 )\n file_kinds( zvscene ) ", 1, 1, 1},
      {"min(0) max(1)", 1, 0, 0},
      {"", 1, 0, 0},
      {nullptr, 1, 0, 0},
      {"file_kinds(png", 0, 0, 0},
      {"file_kinds(png,,jpg)", 0, 0, 0},
      {"file_mode(2) file_kinds(png)", 0, 0, 0},
      {"file_kinds(png) file_kinds(jpg)", 0, 0, 0},
      {"(x)", 0, 0, 0},
      {"file_kinds(a)(b)", 0, 0, 0},
  };
  // One object takes all the cases in turn, so each parse must also wipe the result of the last.
  // The third case leaves one kind and mode 1, and the fourth, "min(0) max(1)", must then show 0
  // and 0.
  ZorvUIGuides* g = newDefaultZorvUIGuides();
  ASSERT_NE(g, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(g->parse(c.text), c.parsed) << (c.text ? c.text : "(null)");
    EXPECT_EQ(g->getFileListCount(), c.count) << (c.text ? c.text : "(null)");
    EXPECT_EQ(g->getFileMode(), c.mode) << (c.text ? c.text : "(null)");
  }
  g->parse("file_kinds(png,jpg)");
  // Kinds count from zero in the order written: of "png,jpg", index 1 is jpg and index 2 is past
  // the end, which gives null.
  EXPECT_STREQ(g->getFileKind(1), "jpg");
  EXPECT_EQ(g->getFileKind(2), nullptr);
  deleteDefaultZorvUIGuides(g);
}

TEST(ZorvObjects, FileNamingParametersOfTheCatalogueReportFilesToRead) {
  // Every string parameter of the catalogue with UI guides that name files.
  int fileParams = 0;
  ZorvUIGuides* g = newDefaultZorvUIGuides();
  for (const zorv::TypeRow& row : zorv::catalogue::types())
    for (const zorv::ParamRow& p : row.params) {
      // Code 9 is the string type. The null test must stand before strstr, which may not be given
      // a null pointer.
      if (p.code != 9 || !p.uiGuides || !std::strstr(p.uiGuides, "file_kinds")) continue;
      ++fileParams;
      EXPECT_EQ(g->parse(p.uiGuides), 1) << row.name << "." << p.name;
      EXPECT_GT(g->getFileListCount(), 0) << row.name << "." << p.name;
      // Mode 0 is also what a text without file_mode gives, so a guide may leave it out.
      EXPECT_EQ(g->getFileMode(), 0) << row.name << "." << p.name;
    }
  deleteDefaultZorvUIGuides(g);
  // Keeps the test from passing on a loop that matched no parameter at all.
  EXPECT_GT(fileParams, 0);
}

TEST(ZorvObjects, TheCatalogueLibraryLoadsThroughTheHostAndMakesRuntimePlugins) {
  const std::string folder = tempFolder("plugins");
  // Copied into a folder of its own, so that the wildcard used to load finds this one library and
  // nothing built beside it.
  std::filesystem::copy_file(SOLVANE_ZORV_CATALOGUE_LIBRARY, folder + "/zorv_catalogue.so");
  DefaultPluginManager* manager = newDefaultPluginManager();
  // The second argument is the host through which the descriptors make their plug-ins. The last
  // part of the test loads the same file with null in its place.
  ASSERT_NE(manager->loadLibraries((folder + "/*.*").c_str(), zorv::runtimeHost(), nullptr), nullptr);
  // Two separate counts, one by the runtime's own helper and one by the manager, must both equal
  // the rows of the catalogue table. A type that failed to register shows up here.
  EXPECT_EQ(zorv::countCatalogueTypes(manager), int(zorv::catalogue::types().size()));
  EXPECT_EQ(manager->enumPluginDescs(nullptr), int(zorv::catalogue::types().size()));
  {
    LocalPluginManager* local = newLocalPluginManager(manager);
    ZorvScene scene(local);
    ZorvPlugin* node = scene.createPlugin("Node", "n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getParameterListDesc()->findParamDef("transform")->type, 8);
    EXPECT_EQ(node->getParameterListDesc()->findParamDef("geometry")->type, 10);
    // Defined with code 8, as checked above, yet null here, because nothing has set it.
    EXPECT_EQ(node->getParameter("transform"), nullptr);
    ZorvPlugin* mesh = scene.createPlugin("GeomStaticMesh", "m");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getParameterListDesc()->findParamDef("faces")->type, 0);
    ZorvPlugin* view = scene.createPlugin("RenderView", nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getParameterListDesc()->findParamDef("fov")->type, 1);
    ZorvPlugin* file = scene.createPlugin("GeomMeshFile", nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getParameterListDesc()->findParamDef("file")->type, 9);
    EXPECT_EQ(scene.getPluginCount(), 4);
    // Node, GeomStaticMesh, RenderView and GeomMeshFile, two of them without a name. The scene
    // makes them through this manager, so both counts are 4.
    EXPECT_EQ(local->enumPlugins(nullptr), 4);
    // Cutting the scene back to zero plug-ins must also remove them from the manager, whose count
    // falls from 4 to 0.
    scene.deletePluginsAfter(0);
    EXPECT_EQ(local->enumPlugins(nullptr), 0);
    deletePluginManager(local);
  }
  // Without the runtime's host the descriptors make nothing.
  deletePluginManager(manager);
  DefaultPluginManager* bare = newDefaultPluginManager();
  // The library is loaded with no host, so "Node" is looked up in the same file as before and yet
  // cannot be made.
  bare->loadLibraries((folder + "/*.*").c_str(), nullptr, nullptr);
  EXPECT_EQ(bare->newPlugin("Node", nullptr, 0), nullptr);
  deletePluginManager(bare);
  std::filesystem::remove_all(folder);
}

// One mesh of 10^6 vertices read by 32 threads at once: every thread sees
// the same arrays, and whole-list reads allocate nothing.
TEST(ZorvObjects, ThirtyTwoThreadsReadOneMillionVertexMeshAlike) {
  const int n = 1000000;
  const std::string folder = tempFolder("threads");
  {
    std::string text = "Mesh \"big\" {\n  vertices = vectors [";
    // Takes 40 MB at once to spare most of the regrowth while five long lists are appended. Text
    // beyond that still fits, since the string grows by itself.
    text.reserve(size_t(n) * 40);
    char buf[64];
    for (int i = 0; i < n; ++i) {
      // Vertex i is (i, i % 1000 + 0.5, i / 1000), so a value tells which index it came from:
      // vertex 12345 is (12345, 345.5, 12.345). The longest piece is about 20 characters, well
      // within the buffer.
      std::snprintf(buf, sizeof buf, " %d %d.5 %g", i, i % 1000, double(i) * 1e-3);
      text += buf;
    }
    text += "];\n  faces = ints [";
    for (int i = 0; i < n; ++i) text += " " + std::to_string(i);
    text += "];\n  normals = vectors [";
    for (int i = 0; i < n; ++i) text += " 0 0 1";
    text += "];\n  uvs = vectors [";
    for (int i = 0; i < n; ++i) text += (i & 1) ? " 1 0 0" : " 0 1 0";
    text += "];\n  face_normals = ints [";
    // Runs down from 1000000 to 1, the reverse of faces, so mixing up the two int lists would
    // show.
    for (int i = 0; i < n; ++i) text += " " + std::to_string(n - i);
    text += "];\n}\n";
    writeText(folder + "/big.zvscene", text);
  }
  SceneOnManager s;
  ASSERT_TRUE(s.parse(folder + "/big.zvscene").isEmpty()) << s.scene->getParser()->getLastErrorMessage();
  ZorvPlugin* mesh = s.scene->findPlugin("big");
  ASSERT_NE(mesh, nullptr);
  const char* vectorNames[] = {"vertices", "normals", "uvs"};
  const char* intNames[] = {"faces", "face_normals"};
  // The threads just count, and the main thread judges the totals after the join. Being atomic,
  // the counters lose no increment.
  std::atomic<int> mismatches{0}, empties{0};
  // Holds the threads back until all 32 have been started, so that their reads overlap.
  std::atomic<bool> go{false};
  // Taken after the parse, whose allocations are not in question. The second snapshot follows the
  // joins, so the difference takes in all the reads.
  const zorv::AllocCounters before = zorv::allocCounters();
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        for (const char* name : vectorNames) {
          PtrArray<Vector> a;
          mesh->getParameter(name)->getVectorList(a, 0.0);
          if (a.count() != n) ++empties;
          Vector v;
          // Gives each thread and round an index of its own, since the step of 7919 is far larger
          // than the 20 rounds. Thread 31 in round 19 reads vertex 245508.
          mesh->getParameter(name)->getVector(v, (t * 7919 + round) % n, 0.0);
          // The count is tested again before indexing, as an empty array has no such element.
          // memcmp then asks for the same bits from the list and from the single read.
          if (a.count() == n && std::memcmp(&v, &a[(t * 7919 + round) % n], sizeof v) != 0) ++mismatches;
        }
        for (const char* name : intNames) {
          PtrArray<int> a;
          mesh->getParameter(name)->getIntList(a, 0.0);
          if (a.count() != n) ++empties;
          // The larger step wraps round the list: thread 31 in round 19 gets 3246599 + 19, which
          // modulo n is 246618.
          if (a.count() == n && a[(t * 104729 + round) % n] != mesh->getParameter(name)->getInt((t * 104729 + round) % n, 0))
            ++mismatches;
        }
      }
    });
  go = true;
  // No counter or allocation figure is read before the last thread has ended.
  for (auto& th : threads) th.join();
  const zorv::AllocCounters after = zorv::allocCounters();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(empties.load(), 0);
  EXPECT_EQ(after.allocations, before.allocations) << "whole-list reads allocate nothing";
  EXPECT_EQ(after.reallocations, before.reallocations);
  // Every thread saw the same storage as a reader now.
  PtrArray<Vector> v;
  mesh->getParameter("vertices")->getVectorList(v, 0);
  // 12345 and 345.5 are exact as floats, so plain equality is enough.
  EXPECT_EQ(v[12345].x, 12345.0f);
  EXPECT_EQ(v[12345].y, 345.5f);
  PtrArray<int> f;
  mesh->getParameter("face_normals")->getIntList(f, 0);
  EXPECT_EQ(f[0], n);
  // The shared storage outlives the scene (a BLAS may keep it).
  s.scene.reset();
  // v was filled before the scene was deleted and must still be readable. 999999 lies below 2^24,
  // so the float holds it exactly.
  EXPECT_EQ(v[n - 1].x, float(n - 1));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorvtest

namespace zorvtest {
namespace {

// Reads between keys fill the value cache under its lock while other
// threads read and clear it.
TEST(ZorvObjects, ThreadsReadAnAnimatedValueBetweenKeysAlike) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  ZorvPluginParameter* t = s.scene->findPlugin("all")->getParameter("anim_t");
  // Asked of the same parameter the threads read, so clearing through this interface hits the
  // cache they are filling.
  auto* cache = static_cast<ZorvValueCacheInterface*>(t->newInterface(ZORV_VALUE_CACHE_INTERFACE_ID));
  ASSERT_NE(cache, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 2000; ++i) {
        // Eight times in steps of 1/32, from 0.5 to 0.71875, all between the keys at 0 and 1.
        // Adding k shifts the threads against each other, so they keep asking for different times
        // and replacing what is cached.
        const double time = 0.25 * double((i + k) % 8) / 8.0 + 0.5;  // in (0.5, 0.75)
        TransformD x;
        t->getTransform(x, 0, time);
        // The first offset goes from 0 at time 0 to 10 at time 1, so 10 * time is expected: at
        // 0.59375 that is 5.9375. A result cached for another time misses by at least 0.3125, far
        // above the tolerance.
        if (std::fabs(x.offset[0] - 10.0 * time) > 1e-9) ++wrong;
        // Thread 0 alone clears, 20 times in its 2000 reads, while the others go on reading.
        if (k == 0 && i % 100 == 0) cache->clearCache();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zorvtest
