// The cloud and atmosphere textures on the software device: what the texture
// manager's slots hold after loadResources (row layouts, pitches, the images'
// decoding), a reload, resources of the wrong size, the release order, and the
// scene heap's cloud slots.
#include "zvdx/scene/cloud_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "test_data_dir.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {
namespace {

// A committed image of res/cloud_textures.
std::vector<uint8_t> cloudImageFile(const char* name) {
  // Binary mode keeps the PNG bytes free of line-end translation. A file that can't be opened
  // gives an empty vector, so a wrong path shows only in the tests that use the image.
  std::ifstream in(std::string(SOLVANE_TEST_DATA_DIR) + "/../../res/cloud_textures/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Resources of the right sizes whose bytes tell their offsets apart: noise
// byte o is a hash of o, table float k is k / 4.
struct CloudTestResources {
  // These vectors own the bytes that resources() points to, so this object has to outlive the use
  // of what that returns.
  std::vector<uint8_t> noise, curl, weather, cirrus;
  std::vector<float> transmittance, scattering, irradiance;

  CloudTestResources()
      : noise(size_t(128) * 128 * 128),
        curl(cloudImageFile("curl.png")),
        weather(cloudImageFile("weather.png")),
        cirrus(cloudImageFile("cirrus.png")),
        transmittance(size_t(256) * 64 * 4),
        scattering(size_t(256) * 128 * 32 * 4),
        irradiance(size_t(64) * 16 * 4) {
    // Plain o & 255 would repeat every two 128-byte rows and hide a row copied from the wrong
    // place. The hash spreads the offset: byte 0 is 0 and byte 1 is 2654435761 >> 11, cut to 8
    // bits, which is 239.
    for (size_t o = 0; o < noise.size(); ++o) noise[o] = uint8_t((o * 2654435761u) >> 11);
    for (std::vector<float>* table : {&transmittance, &scattering, &irradiance})
      for (size_t k = 0; k < table->size(); ++k) (*table)[k] = float(k) * 0.25f;
  }
  // Sizes are in bytes, hence the factor 4 for the float tables. The result holds only pointers
  // and sizes, so a test can alter its copy without touching the data.
  CloudResources resources() const {
    return {{noise.data(), noise.size()},
            {curl.data(), curl.size()},
            {weather.data(), weather.size()},
            {cirrus.data(), cirrus.size()},
            {transmittance.data(), transmittance.size() * 4},
            {scattering.data(), scattering.size() * 4},
            {irradiance.data(), irradiance.size() * 4}};
  }
};

// Sets up a scene and a texture manager on one wrapped device. Tests load through the scene's own
// CloudManager, then look at the manager's slots for decoded data or at the scene's descriptor
// heap for the views.
class CloudManagerTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // The heap layout reads the counters the root-signature builders write.
    ASSERT_TRUE(createSceneMeshLightsGRS(d3dDevice));
    ASSERT_TRUE(createSceneGeometryLRS(d3dDevice));
    // The device has to be in the hub's list before the texture manager and the scene are built on
    // that hub.
    hub.devices.append(device.get());
    textures = std::make_unique<TextureManager>(hub.devices, nullptr);
    scene = std::make_unique<Scene>(&hub);
    scene->textureManager = textures.get();
    scene->setResolution(4, 3, 4, 3);
  }
  // The scene's textures go back to the manager before it goes.
  void released() override {
    scene.reset();
    textures.reset();
    hub.devices.freeMem();
    WrappedGpuTest::released();
  }

  const TextureHandle& cloud(CloudManager::Texture which) const { return scene->cloudManager.texture(which); }
  // Returns a value, so it can't use ASSERT_TRUE; after a failed lookup the caller goes on with an
  // empty TextureData and its own checks fail as well.
  TextureData dataOf(CloudManager::Texture which) const {
    TextureData data;
    EXPECT_TRUE(textures->getTextureData(cloud(which).index, data)) << which;
    return data;
  }
  // Counts by references because a freed slot stays in the range and waits for reuse, so
  // slotCount() alone would not reveal a leak.
  int32_t liveSlots() const {
    int32_t n = 0;
    for (int32_t s = 0; s < textures->slotCount(); ++s) n += textures->referenceCount(s) > 0;
    return n;
  }
  // Waiting makes the decoded data readable from the slots. It doesn't put anything on the device;
  // that takes uploadTexturesToGPU.
  void loadAndDecode(const CloudResources& resources) {
    scene->cloudManager.loadResources(scene.get(), resources);
    textures->waitForTextureLoads(false, nullptr, nullptr);
  }
  // Counts lines, not occurrences, so a line that holds the text twice counts once.
  int errorLinesWith(const std::string& text) const {
    int n = 0;
    for (const std::string& line : log->at(kLogError)) n += line.find(text) != std::string::npos;
    return n;
  }
  // Looks the heap up on each call, so after recreateHeap it reads the new one.
  const d3d12::Descriptor& heapSlot(int index) {
    return *d3d12::DescriptorHeap::from(scene->deviceData[0].sceneDescriptorHeap.get())->at(UINT(index));
  }
  // The layout is sized from the current slot count, so a heap made before a load has to be made
  // again to cover the slots added since. The stamps are taken before the heap is built.
  bool recreateHeap() {
    const SceneHeapStamps stamps = scene->currentDescriptorHeapStamps();
    return scene->createAndFillDescriptorHeap(scene->descriptorHeapLayout(textures->slotCount()), stamps);
  }

  // Members are destroyed in reverse order, so the hub outlives the manager and the scene that
  // refer to it.
  HubContext hub;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<Scene> scene;
  CloudTestResources data;
};

TEST_F(CloudManagerTest, LoadResources_NoiseRowsArePaddedTo256AndTablesKeepTheirPitches) {
  loadAndDecode(data.resources());
  EXPECT_TRUE(log->at(kLogError).empty()) << log->at(kLogError).front();

  const TextureData noise = dataOf(CloudManager::kNoise);
  EXPECT_EQ(noise.mipWidth[0], 128u);
  EXPECT_EQ(noise.mipHeight[0], 128u);
  EXPECT_EQ(noise.depth, 128);
  EXPECT_EQ(noise.channels, 1);
  EXPECT_EQ(noise.bitsPerChannel, 8);
  EXPECT_EQ(noise.dxgiFormat, int32_t(DXGI_FORMAT_R8_UNORM));
  // A row of 128 one-byte texels is padded to 256 bytes, so the stored volume is twice the size of
  // the 128 * 128 * 128 source.
  EXPECT_EQ(noise.rowPitch[0], 256);
  ASSERT_EQ(noise.pixels8.count(), 128 * 128 * 256);
  // Row (y, z) holds the 128 bytes from offset (z * 128 + y) * 128.
  const std::pair<int, int> rows[] = {{0, 0}, {1, 0}, {127, 0}, {0, 1}, {5, 77}, {127, 127}};
  for (const auto& [y, z] : rows) {
    // Source and copy count rows alike but step differently. For y 5, z 77 the row number is 77 *
    // 128 + 5 = 9861, so it starts at byte 2524416 here and at 1262208 in the source. Only the 128
    // texel bytes are compared, not the padding.
    const uint8_t* row = noise.pixels8.data() + (size_t(z) * 128 + size_t(y)) * 256;
    EXPECT_EQ(std::memcmp(row, data.noise.data() + (size_t(z) * 128 + size_t(y)) * 128, 128), 0)
        << "y " << y << " z " << z;
  }

  // Texels take 16 bytes, so widths of 256 and 64 give pitches of 4096 and 1024. Both are already
  // multiples of 256, so there is no padding and each table can be compared as one block.
  const struct {
    CloudManager::Texture texture;
    uint32_t width, height;
    int32_t depth, pitch;
    const std::vector<float>* source;
  } tables[] = {
      {CloudManager::kTransmittance, 256, 64, 1, 4096, &data.transmittance},
      {CloudManager::kScattering, 256, 128, 32, 4096, &data.scattering},
      {CloudManager::kIrradiance, 64, 16, 1, 1024, &data.irradiance},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.texture);
    const TextureData table = dataOf(t.texture);
    EXPECT_EQ(table.mipWidth[0], t.width);
    EXPECT_EQ(table.mipHeight[0], t.height);
    EXPECT_EQ(table.depth, t.depth);
    EXPECT_EQ(table.dxgiFormat, int32_t(DXGI_FORMAT_R32G32B32A32_FLOAT));
    EXPECT_EQ(table.rowPitch[0], t.pitch);
    // Stops the test on a mismatch, since the comparison below would otherwise read past the
    // shorter buffer.
    ASSERT_EQ(size_t(table.pixelsFloat.count()), t.source->size());
    EXPECT_EQ(std::memcmp(table.pixelsFloat.data(), t.source->data(), t.source->size() * 4), 0);
  }
}

TEST_F(CloudManagerTest, LoadResources_ImagesAreDecodedAsBuiltInPngs) {
  loadAndDecode(data.resources());
  // The sizes are those of the committed PNG files; replacing one with an image of another size
  // means changing this table.
  const struct {
    CloudManager::Texture texture;
    int32_t width, height;
  } images[] = {{CloudManager::kCurl, 128, 128}, {CloudManager::kWeather, 256, 256}, {CloudManager::kCirrus, 256, 256}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.texture);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(textures->textureSize(cloud(image.texture).index, width, height));
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    EXPECT_TRUE(dataOf(image.texture).hasLevelZero());
    TextureLoadOptions options;
    ASSERT_TRUE(textures->getLoadOptions(cloud(image.texture).index, options));
    EXPECT_TRUE(options.noMipMaps);
    EXPECT_EQ(options.colorSpace, 0);
    EXPECT_EQ(options.gamma, 1.0f);
  }
}

TEST_F(CloudManagerTest, SecondLoad_ReplacesAllSevenTexturesAndKeepsTheLiveSlotCount) {
  loadAndDecode(data.resources());
  const int32_t live = liveSlots();
  // Nothing else in the fixture holds a texture, so the live slots are exactly the cloud textures.
  EXPECT_EQ(live, CloudManager::kTextureCount);
  int32_t before[CloudManager::kTextureCount];
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) before[k] = cloud(CloudManager::Texture(k)).index;

  loadAndDecode(data.resources());
  EXPECT_EQ(liveSlots(), live);
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) {
    const TextureHandle& now = cloud(CloudManager::Texture(k));
    SCOPED_TRACE(k);
    // Freed slots are reused last freed first, so releasing the old set before loading would hand
    // back the same indices. Different ones show that each new texture is created while the one it
    // replaces is still held; the unchanged live count shows that the old ones are then let go.
    EXPECT_NE(now.index, before[k]);
    EXPECT_EQ(textures->referenceCount(now.index), 1);
    EXPECT_TRUE(dataOf(CloudManager::Texture(k)).hasLevelZero());
  }
}

TEST_F(CloudManagerTest, Destruction_ReleasesIrradianceFirstAndNoiseLast) {
  // A manager of its own, apart from the scene's, can be destroyed while the scene and the texture
  // manager live on.
  auto clouds = std::make_unique<CloudManager>();
  clouds->loadResources(scene.get(), data.resources());
  textures->waitForTextureLoads(false, nullptr, nullptr);
  std::vector<int32_t> indices;
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k)
    indices.push_back(clouds->texture(CloudManager::Texture(k)).index);
  clouds.reset();
  // Freed slots are handed out again last freed first.
  std::vector<TextureHandle> next;
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) {
    // The handles are kept in next because dropping one would free its slot and the next call
    // would get the same slot again.
    next.push_back(textures->createTexture(4, 4, 1, 8, false, nullptr, false, false));
    // The first slot handed out is the last one freed, so matching noise at 0 and irradiance at 6
    // proves the release ran from the highest index down.
    EXPECT_EQ(next.back().index, indices[size_t(k)]) << k;
  }
}

// A raw resource one byte short or missing: the error line with the failed
// condition, that texture's slot without data, the others loaded.
TEST_F(CloudManagerTest, WrongSizedResource_LogsTheConditionAndLeavesOnlyThatTextureEmpty) {
  // The member pointer picks the resource to damage. The condition text has to match the logged
  // check word for word, so rewording that check means changing it here too.
  const struct {
    CloudManager::Texture texture;
    CloudResource CloudResources::*member;
    const char* condition;
  } cases[] = {
      {CloudManager::kNoise, &CloudResources::texHighResNoise,
       "resources.texHighResNoise.size == NOISE_RES_HIGH * NOISE_RES_HIGH * NOISE_RES_HIGH"},
      {CloudManager::kTransmittance, &CloudResources::texTransmittance,
       "resources.texTransmittance.size == transmittanceData.count() * sizeof(float)"},
      {CloudManager::kScattering, &CloudResources::texScattering,
       "resources.texScattering.size == scatteringData.count() * sizeof(float)"},
      {CloudManager::kIrradiance, &CloudResources::texIrradiance,
       "resources.texIrradiance.size == irradianceData.count() * sizeof(float)"},
  };
  for (const bool missing : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.condition);
      SCOPED_TRACE(missing ? "missing" : "one byte short");
      // A fresh copy for each case, so only one resource is wrong at a time. With assertions on,
      // the death test runs the load in a child process and this process's scene stays as it was.
      CloudResources resources = data.resources();
      CloudResource& wrong = resources.*c.member;
      wrong = missing ? CloudResource{} : CloudResource{wrong.data, wrong.size - 1};
#ifdef NDEBUG
      // The same scene and log serve all eight loads, so old lines must go before the counts
      // below.
      log->lines.clear();
      loadAndDecode(resources);
      EXPECT_EQ(errorLinesWith(c.condition), 1);
      // One error line in total: the damaged texture must not cause further errors, in itself or
      // in the others.
      EXPECT_EQ(log->at(kLogError).size(), 1u);
      for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) {
        const auto texture = CloudManager::Texture(k);
        ASSERT_NE(cloud(texture).index, -1) << k;  // the slot exists either way
        EXPECT_EQ(dataOf(texture).hasLevelZero(), texture != c.texture) << k;
      }
#else
      // A build with assertions stops at the failed check.
      EXPECT_DEATH(scene->cloudManager.loadResources(scene.get(), resources), "");
#endif
    }
  }
}

TEST_F(CloudManagerTest, HeapCloudSlots_ShowTheNamedTexturesOnceTheCirrusIsResident) {
  ASSERT_TRUE(recreateHeap());
  loadAndDecode(data.resources());
  // Decoded, not yet on the device: a fresh heap keeps the cloud slots unwritten.
  ASSERT_TRUE(recreateHeap());
  // The seven cloud slots are 110 to 116, in the order of the Texture values; scattering, number
  // 5, is in slot 115.
  for (int s = 110; s < 117; ++s) EXPECT_EQ(heapSlot(s).kind, d3d12::DescriptorKind::Empty) << s;

  bool modeChanged = false;
  // Makes the decoded textures resident. The heap made next is the first in this test whose cloud
  // slots can be written.
  ASSERT_TRUE(textures->uploadTexturesToGPU(false, false, modeChanged));
  ASSERT_TRUE(recreateHeap());
  const char16_t* names[] = {u"[Clouds] High Res Noise", u"[Clouds] Curl",       u"[Clouds] Weather",
                             u"[Clouds] Cirrus",         u"[Clouds] Transmittance", u"[Clouds] Scattering",
                             u"[Clouds] Irradiance"};
  // Kept only for comparing addresses after the second load; the pointers hold no reference and
  // are not followed.
  std::vector<ID3D12Resource*> shown;
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) {
    SCOPED_TRACE(k);
    const d3d12::Descriptor& view = heapSlot(110 + k);
    const ID3D12ResourcePtr resident = textures->getResidentTexture(cloud(CloudManager::Texture(k)).index, 0, nullptr);
    ASSERT_TRUE(resident);
    EXPECT_EQ(view.resource, resident.get());
    // The noise is 128 slices deep and the scattering table 32, so these two need 3D views.
    const bool volume = k == CloudManager::kNoise || k == CloudManager::kScattering;
    EXPECT_EQ(view.srv.ViewDimension, volume ? D3D12_SRV_DIMENSION_TEXTURE3D : D3D12_SRV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(view.srv.Format, resident->GetDesc().Format);
    EXPECT_EQ(d3d12::objectName(resident.get()), names[k]);
    shown.push_back(view.resource);
  }
  EXPECT_EQ(validationMessages(), 0u);

  // New textures whose cirrus is not on the device yet: the slots keep the
  // views they had.
  loadAndDecode(data.resources());
  // Fills the heap that already exists. recreateHeap would start from empty slots, and the test
  // could not tell kept views from unwritten ones.
  scene->fillDescriptorHeap(scene->currentDescriptorHeapStamps());
  for (int32_t k = 0; k < CloudManager::kTextureCount; ++k) EXPECT_EQ(heapSlot(110 + k).resource, shown[size_t(k)]);
}

}  // namespace
}  // namespace zvdx
