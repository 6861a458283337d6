// The IES library: shared entries, failed files, the light-facing summary
// and the profile textures.
#include "zvdx/materials/ies_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_folder.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/ies_profile.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {
namespace {

// Writes small IES files into a temporary folder, loads them through an IESManager and checks the
// entries, the light-facing summary and the textures made from them. Loads that resolve to the
// same path share one entry, whose reference count follows its handles; the entry in turn holds a
// texture slot in the TextureManager. The expected texels are computed by a separately loaded
// IESProfile, not stored. The library works on the thread pool and texture manager given to it, so
// the fixture creates those first and destroys them after it.
constexpr float kIesLibPi = 3.1415927f;

class IESLibrary : public testing::GpuTest {
 protected:
  // The base set-up creates the device that the texture manager's table needs, and the library
  // takes the pool and the textures, which fixes this order. The resolver gets a scene path in the
  // temporary folder, so relative names are looked up beside it.
  void SetUp() override {
    GpuTest::SetUp();
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    pool.reset(ZUtils::newDefaultThreadManager());
    textures = std::make_unique<TextureManager>(devices, nullptr);
    library = std::make_unique<IESManager>(pool.get(), textures.get());
    std::filesystem::create_directory(folder / "sub");
    resolver.setSceneFile((folder / "scene.zvscene").c_str());
  }
  // Teardown runs in reverse: the library goes first because its entries hold texture slots, then
  // the textures, then the pool once its threads have ended. The base comes last, as it owns the
  // device the textures were made on.
  void released() override {
    library.reset();
    textures.reset();
    if (pool) pool->terminateAllThreads(false);
    pool.reset();
    GpuTest::released();
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when the path is returned. Binary mode keeps the line ends as written.
  std::string write(const std::string& name, const std::string& numbers, const char* header = "IESNA91") {
    const std::string path = folder / name;
    std::ofstream(path, std::ios::binary) << header << "\nTILT=NONE\n" << numbers << "\n";
    return path;
  }
  // Writes type C photometry with five vertical angles. `horizontal` must list exactly `planes`
  // angles, since that count goes into the file. Plane h starts at 100 + 20 * h candela, so two
  // planes begin with 100 and 120 and can be told apart.
  std::string typeC(const std::string& name, const char* horizontal, int planes) {
    std::string candela;
    for (int h = 0; h < planes; ++h) candela += std::to_string(100 + 20 * h) + " 80 60 30 0 ";
    return write(name, "1 1000 1 5 " + std::to_string(planes) + " 1 2 0 0 0\n1 1 0\n0 45 90 135 180\n" +
                           horizontal + "\n" + candela);
  }
  size_t errorLines() const { return log->at(kLogError).size(); }

  testsupport::TempFolder folder;
  AdvancedPathResolver resolver;
  std::unique_ptr<ZUtils::WinThreadManager> pool;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<IESManager> library;
};

TEST_F(IESLibrary, OneEntryPerResolvedPathFreedWithItsLastHandle) {
  const std::string path = typeC("sub/a.ies", "0", 1);
  IESHandle first = library->load(path.c_str(), &resolver);
  // Keyed by the resolver's answer: this spelling resolves beside the scene to the same file.
  IESHandle second = library->load("sub/./a.ies", &resolver);
  IESHandle third = library->load("c.ies", &resolver);  // no such file anywhere: stays unresolved
  EXPECT_EQ(first.index, second.index);
  EXPECT_NE(third.index, first.index);
  EXPECT_FALSE(library->isValid(third));
  ASSERT_TRUE(library->isValid(first));
  const IESManager::Entry* e = library->entry(first.index);
  EXPECT_EQ(e->refCount, 2);
  const int32_t slot = e->texture.index;
  ASSERT_NE(slot, -1);
  {
    IESHandle copy = first;  // a light's copy keeps the profile alive
    EXPECT_EQ(e->refCount, 3);
  }
  // The index is saved because the handle is released next, while the checks below still look at
  // its entry.
  const int32_t index = first.index;
  first.release();
  // One handle is left, so the texture must outlive the first release; the last release frees it.
  EXPECT_EQ(textures->referenceCount(slot), 1);
  second.release();
  EXPECT_EQ(textures->referenceCount(slot), 0);
  // The entry can still be looked up by index after it is freed, but its texture is cleared, its
  // summary reads zero and its path is gone from the map.
  EXPECT_EQ(library->entry(index)->texture.index, -1);
  EXPECT_EQ(library->getInfo(IESHandle(nullptr, index, false))->maxIntensity, 0.0f);
  EXPECT_FALSE(library->byPath.contains(path.c_str()));

  IESHandle next = library->load(typeC("b.ies", "0 90", 2).c_str(), &resolver);
  // The freed index is used again for the next file. The live count is 2 because the failed entry
  // held by `third` counts as well.
  EXPECT_EQ(next.index, index);
  EXPECT_EQ(library->liveCount, 2);
}

TEST_F(IESLibrary, MissingFileIsAFailedEntryReadOnce) {
  const std::string missing = folder / "missing.ies";
  IESHandle a = library->load(missing.c_str(), &resolver);
  ASSERT_EQ(errorLines(), 1u);
  EXPECT_EQ(log->at(kLogError)[0],
            "Error loading IES file '" + missing + "' : -1: Cannot open IES profile \"" + missing + "\"\n");
  EXPECT_FALSE(library->isValid(a));
  const IESProfileInfo* info = library->getInfo(a);
  EXPECT_EQ(info->shape, 0);
  EXPECT_EQ(info->width + info->length + info->height + info->diameter, 0.0f);
  EXPECT_EQ(info->prescribedFlux + info->integratedFlux + info->maxIntensity, 0.0f);
  // The failed entry is found by its path, so the second load returns the same index and adds no
  // second error line.
  IESHandle b = library->load(missing.c_str(), &resolver);
  EXPECT_EQ(b.index, a.index);
  EXPECT_EQ(errorLines(), 1u);
  EXPECT_EQ(library->entry(a.index)->texture.index, -1);

  IESHandle none = library->load("", &resolver);  // no path: failed, not logged
  EXPECT_FALSE(library->isValid(none));
  EXPECT_EQ(errorLines(), 1u);
  // An index with no entry behind it still gives a summary of zeros, so the result can be read
  // without a null check.
  EXPECT_EQ(library->getInfo(IESHandle(nullptr, 99, false))->maxIntensity, 0.0f);
}

TEST_F(IESLibrary, SizesInMetersByShape) {
  // The files give their sizes in feet, in the order width, length, height. Positive values form a
  // rectangle: 0.5 ft is 0.1524 m. Negative ones give a diameter: -2 becomes 2 * 0.3048 = 0.6096
  // m, and -1 -1 1 is a cylinder of 0.3048 m in diameter and height.
  const struct {
    const char* header;
    const char* opening;
    int shape;
    float width, length, height, diameter;
  } kSizes[] = {
      {"IESNA:LM-63-2002", "1 0.5 0", kIESRectangle, 0.3048f, 0.1524f, 0, 0},
      {"IESNA91", "-2 0 0", kIESCircle, 0, 0, 0, 0.6096f},
      {"IESNA:LM-63-2002", "-1 -1 1", kIESVerticalCylinder, 0, 0, 0.3048f, 0.3048f},
  };
  int n = 0;
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.opening);
    const std::string path = write("s" + std::to_string(n++) + ".ies",
                                   std::string("1 -1 1 2 1 1 1 ") + c.opening + "\n1 1 0\n0 90\n0\n10 10", c.header);
    IESHandle h = library->load(path.c_str(), &resolver);
    ASSERT_TRUE(library->isValid(h));
    const IESProfileInfo* info = library->getInfo(h);
    EXPECT_EQ(info->shape, c.shape);
    EXPECT_NEAR(info->width, c.width, 1e-6f);
    EXPECT_NEAR(info->length, c.length, 1e-6f);
    EXPECT_NEAR(info->height, c.height, 1e-6f);
    EXPECT_NEAR(info->diameter, c.diameter, 1e-6f);
    EXPECT_FLOAT_EQ(info->prescribedFlux, info->integratedFlux);  // -1 lumens per lamp
    EXPECT_FLOAT_EQ(info->maxIntensity, 10.0f);
  }
}

TEST_F(IESLibrary, ProfileTexturesHoldTheSmoothLookupAtTexelCentres) {
  // One plane has no change around the axis and gets a single row of 1024 texels. Two planes and
  // seven both give 256 x 256, so the size does not follow the number of planes.
  const struct {
    const char* horizontal;
    int planes;
    int width, height;
  } kTextures[] = {{"0", 1, 1024, 1}, {"0 90", 2, 256, 256}, {"0 30 60 90 120 150 180", 7, 256, 256}};
  int n = 0;
  for (const auto& c : kTextures) {
    SCOPED_TRACE(c.horizontal);
    const std::string path = typeC("t" + std::to_string(n++) + ".ies", c.horizontal, c.planes);
    IESHandle h = library->load(path.c_str(), &resolver);
    const IESManager::Entry* e = library->entry(h.index);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->oneDimensional, c.height == 1);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(textures->textureSize(e->texture.index, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    TextureData data;
    ASSERT_TRUE(textures->getTextureData(e->texture.index, data));
    ASSERT_EQ(data.pixelsFloat.count(), c.width * c.height);
    // The pitch is in bytes, with one four-byte float per texel: 1024 texels make 4096.
    EXPECT_EQ(data.rowPitch[0], c.width * 4);

    IESProfile profile;
    ASSERT_FALSE(profile.load(path.c_str()));
    const float* texels = data.pixelsFloat.data();
    for (int r = 0; r < c.height; ++r)
      for (int col = 0; col < c.width; ++col) {
        // Columns cover 0 to pi and rows a full turn, both sampled at texel centres. Column 0 of
        // 256 lies at 0.5 / 256 * pi, about 0.006 radians, not at 0.
        const float theta = (float(col) + 0.5f) / float(c.width) * kIesLibPi;
        const float phi = c.height == 1 ? 0.0f : (float(r) + 0.5f) / 256.0f * 2.0f * kIesLibPi;
        // The minus sign makes theta 0 point straight down the z axis, where vertical angles of
        // type C start.
        const ZUtils::Vector d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta));
        // The comparison is exact, so the angles and the direction must be computed in the same
        // float steps as the texture's; a reordered expression could differ in the last bit.
        ASSERT_EQ(texels[r * c.width + col], profile.evaluate(d, 2)) << r << " " << col;
      }
  }
}

}  // namespace
}  // namespace zvdx
