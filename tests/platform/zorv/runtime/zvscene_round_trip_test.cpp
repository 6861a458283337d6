// The writer round-trips every value kind bit for bit (docs/zvscene.md).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/zorv/runtime/runtime_fixture.h"
#include "zorv_catalogue_path.h"

namespace zorvtest {
namespace {

// Parses a scene that holds many kinds of value, exports it, parses the export and compares both
// scenes plug-in by plug-in. Floating-point values are often compared through their bit patterns,
// because == takes -0 and 0 as equal and a NaN as unequal even to itself. A Python script then
// reads the numbers of the written file, so the parser is also held against a second reader. Two
// shorter tests export only part of the keys and export to places that can't be written. In each
// case a manager has to be filled by a successful parse before it is exported.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint64_t bitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

ZorvPlugin* named(ZorvScene& scene, const char* name) { return scene.findPlugin(name); }

TEST(ZVSceneRoundTrip, EveryKindParsesExportsAndReparsesBitIdentical) {
  SceneOnManager first;
  // An empty parse result means success, and a failure ends the test here because the later checks
  // dereference what the scene should hold.
  ASSERT_TRUE(first.parse(dataFile("every_kind.zvscene")).isEmpty()) << first.scene->getParser()->getLastErrorMessage();
  EXPECT_TRUE(first.scene->getParser()->getWarnings().empty());
  ZorvPlugin* all = named(*first.scene, "all");
  ASSERT_NE(all, nullptr);

  // Spot checks of the parsed bits.
  EXPECT_EQ(bitsOf(all->getParameter("neg_zero")->getFloat(0, 0)), 0x80000000u);
  // This is the smallest positive float, 2^-149; a reader that flushes subnormals to zero would
  // give 0x00000000.
  EXPECT_EQ(bitsOf(all->getParameter("subnormal")->getFloat(0, 0)), 0x00000001u);
  EXPECT_EQ(all->getParameter("pos_inf")->getDouble(0, 0), INFINITY);
  EXPECT_EQ(all->getParameter("neg_inf")->getFloat(0, 0), -INFINITY);
  EXPECT_EQ(bitsOf(all->getParameter("nan_payload")->getFloat(0, 0)), 0x7FC00123u);
  EXPECT_EQ(bitsOf(all->getParameter("nan_payload_d")->getDouble(0, 0)), 0x7FF8000000000ABCull);
  EXPECT_EQ(all->getParameter("flt_max")->getFloat(0, 0), FLT_MAX);
  EXPECT_EQ(all->getParameter("dbl_max")->getDouble(0, 0), DBL_MAX);
  // The magnitude 2147483648 doesn't fit an int32, so reading the digits as a positive int first
  // and negating afterwards would overflow.
  EXPECT_EQ(all->getParameter("i")->getInt(0, 0), INT32_MIN);
  // The literal is split after \x9F because a hex escape swallows all hex digits that follow it,
  // and the next letter, e, is one.
  EXPECT_STREQ(all->getParameter("s")->getString(0, 0),
               "quote \" backslash \\ newline \n tab \t cr \r byte \x01 \x7F non-ASCII gr\xC3\xBC\xC3\x9F"
               "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  PtrArray<float> floats;
  all->getParameter("floats")->getFloatList(floats, 0);
  ASSERT_EQ(floats.count(), 9);
  EXPECT_EQ(bitsOf(floats[7]), 0x7FC00001u);
  // Bit 22, the quiet bit, is clear here; a conversion to double and back may set it and give
  // 0xFFE00000.
  EXPECT_EQ(bitsOf(floats[8]), 0xFFA00000u) << "a signalling NaN keeps its bits";
  const char* output = nullptr;
  EXPECT_EQ(ZorvPlugin::fromObject(all->getParameter("ro")->getObject(0, 0, &output)), named(*first.scene, "target"));
  EXPECT_STREQ(output, "out_color");
  // A null reference is still a set parameter: the parameter object exists and answers no object,
  // unlike the unset ones below, which have no parameter object at all.
  EXPECT_EQ(all->getParameter("rn")->getObject(0, 0, &output), nullptr);
  EXPECT_EQ(all->getParameter("unset_i"), nullptr);
  EXPECT_EQ(all->getParameterList()->getParam(all->getParameterListDesc()->findParamDefIndex("unset_s")), nullptr);

  const std::string folder = tempFolder("roundtrip");
  const std::string once = folder + "/once.zvscene", twice = folder + "/twice.zvscene";
  ASSERT_TRUE(exportManager(first.local, once));
  const std::string written = readText(once);
  // With a start position of 0, rfind can match only at the very beginning, so this is a
  // starts-with test on the two header lines.
  EXPECT_EQ(written.rfind("# " + std::string(getZVSceneTitleString()) + "\n# " + getVersionString() + "\n", 0), 0u)
      << written.substr(0, 200);
  EXPECT_EQ(written.find("include"), std::string::npos);

  SceneOnManager second;
  ASSERT_TRUE(second.parse(once).isEmpty()) << second.scene->getParser()->getLastErrorFile() << ":"
                                            << second.scene->getParser()->getLastErrorLine() << ": "
                                            << second.scene->getParser()->getLastErrorMessage();
  EXPECT_TRUE(second.scene->getParser()->getWarnings().empty());
  const auto a = pluginsOf(*first.scene);
  const auto b = pluginsOf(*second.scene);
  ASSERT_EQ(a.size(), b.size());
  // Plug-ins are paired by position, so the export has to keep their order; the size assertion
  // above keeps b[i] in range.
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string da = dumpPlugin(a[i]), db = dumpPlugin(b[i]);
    EXPECT_EQ(da.size(), db.size()) << a[i]->getTypeName();
    // The size check above doesn't stop the test, so the comparison is limited to the shorter
    // dump.
    EXPECT_EQ(std::memcmp(da.data(), db.data(), std::min(da.size(), db.size())), 0) << a[i]->getTypeName() << " " << i;
    if (a[i]->getName()) {
      EXPECT_STREQ(a[i]->getName(), b[i]->getName());
    } else {
      EXPECT_NE(b[i]->getName(), nullptr) << "an unnamed plug-in is written with a generated name";
    }
  }
  ZorvPlugin* again = named(*second.scene, "all");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getParameter("unset_i"), nullptr);
  EXPECT_EQ(again->getParameter("unset_s"), nullptr);

  ASSERT_TRUE(exportManager(second.local, twice));
  // Names generated by the first export are ordinary names in the second scene and have to come
  // out unchanged.
  EXPECT_EQ(readText(twice), written) << "a second export is byte-identical";

  // Python reads each finite number of the written file with the bits our
  // parser gives for the same text.
  const std::string script = std::string(SOLVANE_TEST_DATA_DIR) + "/../platform/zorv/runtime/number_bits.py";
  const std::string command = std::string(SOLVANE_PYTHON3) + " " + script + " " + once;
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string lines;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) lines.append(buf, n);
  // The output has been read to its end by now; a non-zero exit status fails the test and shows
  // what the script printed.
  ASSERT_EQ(pclose(pipe), 0) << lines;
  std::istringstream in(lines);
  std::string width, token, hex;
  int checked = 0, floats32 = 0, floats64 = 0;
  // Each record is a width, the number's text and its bits in hex, parted by white space; the loop
  // ends when no full record is left.
  while (in >> width >> token >> hex) {
    SceneOnManager probe;
    const std::string path = folder + "/probe.zvscene";
    const char* slot = width == "f32" ? "f" : width == "f64" ? "d" : "i";
    const char* kind = width == "f32" ? "float" : width == "f64" ? "double" : "int";
    // The number goes through the real parser in a scene of its own: f32 with token 0.5 gives
    // "EveryKind { f = float 0.5; }".
    writeText(path, std::string("EveryKind { ") + slot + " = " + kind + " " + token + "; }\n");
    ASSERT_TRUE(probe.parse(path).isEmpty()) << token;
    ZorvPluginParameter* p = pluginsOf(*probe.scene).at(0)->getParameter(slot);
    const unsigned long long python = std::stoull(hex, nullptr, 16);
    if (width == "f32") {
      EXPECT_EQ(bitsOf(p->getFloat(0, 0)), python) << token;
      ++floats32;
    } else if (width == "f64") {
      EXPECT_EQ(bitsOf(p->getDouble(0, 0)), python) << token;
      ++floats64;
    } else {
      // The cast turns -1 into 0xFFFFFFFF; without it, widening to 64 bits would extend the sign
      // and differ from the 32-bit hex.
      EXPECT_EQ(uint32_t(p->getInt(0, 0)), python) << token;
    }
    ++checked;
  }
  // Without these lower bounds, a script that printed nothing would pass with no number compared.
  EXPECT_GT(floats32, 80);
  EXPECT_GT(floats64, 10);
  if (!std::getenv("ZORV_KEEP_TEST_FILES")) std::filesystem::remove_all(folder);
}

TEST(ZVSceneRoundTrip, KeysOutsideTheExportRangeAreLeftOut) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  const std::string folder = tempFolder("range");
  ZorvSettingsHolder holder;
  ZorvParams params;
  params.setDefaults();
  SceneInfoWithPlugMan info(s.local, &params, &holder);
  ZorvPluginsExporterBase* exporter = newZorvPluginsExporter(&info, (folder + "/part.zvscene").c_str(), 1, nullptr);
  ASSERT_NE(exporter, nullptr);
  // Here non-zero means success. Of the animated parameter's keys, the ones at 1.0 and 2.5 lie
  // between the 0.5 and 3.0 passed here and are the two expected back.
  EXPECT_NE(exporter->exportPlugins(1, 0.0, 0.5, 3.0, 0), 0);
  // The exporter is gone before the file is parsed, so the test reads the finished result.
  deleteZorvPluginsExporter(exporter);
  SceneOnManager back;
  ASSERT_TRUE(back.parse(folder + "/part.zvscene").isEmpty());
  auto* keys = static_cast<ZorvKeyTimesInterface*>(
      back.scene->findPlugin("all")->getParameter("anim_t")->newInterface(ZORV_KEY_TIMES_INTERFACE_ID));
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->getKeyCount(), 2);
  EXPECT_EQ(keys->getKeyTime(0), 1.0);
  EXPECT_EQ(keys->getKeyTime(1), 2.5);
  std::filesystem::remove_all(folder);
}

TEST(ZVSceneRoundTrip, AWriteFailureAnswersZero) {
  SceneOnManager s;
  ASSERT_TRUE(s.parse(dataFile("every_kind.zvscene")).isEmpty());
  EXPECT_FALSE(exportManager(s.local, "/nonexistent-folder/x.zvscene"));
  // The missing folder makes opening fail, whereas /dev/full opens normally and refuses the data
  // as it is written, so an error that shows up late must be reported too.
  if (std::filesystem::exists("/dev/full")) EXPECT_FALSE(exportManager(s.local, "/dev/full"));
}

}  // namespace
}  // namespace zorvtest
