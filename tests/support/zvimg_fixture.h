/*
 * Builds render regions with predictable contents, sets up a writer to save them and records what
 * a reader hands back. A region is filled first, because ZvimgWriter takes its size and channel
 * list in the constructor. After a read, the strings kept by ZvimgRecorder can be compared with
 * the bytes zvimgChannelBytes takes straight from the region, or two recorders compared through
 * summary(). ZvimgDoubler is a separate helper for paths that apply a colour correction.
 */
#pragma once
// Render-image fixtures for tests, benchmarks and fuzz targets: a region holding one channel of
// every type, the bytes a channel stores, a reader callback that records what it receives in a
// comparable form, and a colour correction that is easy to recognise.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/p_stream.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/renderimage/ri_file.h"

namespace testsupport {

struct ZvimgChannel {
  int type;
  int id;
  std::string name;
};

// Colour (126), alpha (125), float Z, two-float velocity, integer ids and colour with alpha.
inline std::vector<ZvimgChannel> zvimgSixChannels(const std::string& lastName = "Beauty with alpha") {
  // The position in this list becomes the channel index in fillZvimgRegion, so reordering changes
  // both the indices and the pixel values. lastName affects only index 5.
  return {{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
          {ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha"},
          {ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "Z"},
          {ZUtils::kChannelVector2, 140, "Velocity"},
          {ZUtils::kChannelInt, 130, "ObjectID"},
          {ZUtils::kChannelAColor, 150, lastName}};
}

// Every component a distinct value of its channel, pixel and component.
inline void fillZvimgRegion(ZUtils::RenderRegionData& region, int x0, int y0, int w, int h,
                            const std::vector<ZvimgChannel>& channels) {
  // x1 and y1 are exclusive: x0 = 10 and w = 4 give x1 = 14.
  RegionRect rect;
  rect.x0 = x0;
  rect.y0 = y0;
  rect.x1 = x0 + w;
  rect.y1 = y0 + h;
  region.setRegion(rect);
  region.setNumChannels(int(channels.size()));
  for (size_t c = 0; c < channels.size(); ++c)
    region.setChannel(int(c), channels[c].type, channels[c].id, channels[c].name.c_str(), 0);
  // Allocation comes after every channel has its type, and before the first call to pixel().
  region.allocateAll();
  for (size_t c = 0; c < channels.size(); ++c) {
    const int s = ZUtils::channelTypeSize(channels[c].type);
    // k counts pixels row by row from the region's own corner, so x0 and y0 do not affect the
    // values.
    for (int64_t k = 0; k < int64_t(w) * h; ++k) {
      auto* px = static_cast<uint8_t*>(region.pixel(int(c), k));
      for (int j = 0; j < s / 4; ++j) {
        if (channels[c].type == ZUtils::kChannelInt) {
          // Channel 4 holds 3997 at pixel 0 and 4004 at pixel 1.
          const int32_t v = int32_t(k * 7 + int64_t(c) * 1000 - 3);
          std::memcpy(px, &v, 4);
        } else {
          // The pixel ramp restarts every 4096 pixels and so adds at most 4.095. Channel 2, pixel
          // 10, component 1 gives 2 + 0.01 + 0.25 - 0.5 = 1.76; channel 0 starts at -0.5, so
          // negative values occur too.
          const float v = float(c) + 0.001f * float(k % 4096) + 0.25f * float(j) - 0.5f;
          std::memcpy(px + 4 * j, &v, 4);
        }
      }
    }
  }
}

// The stored elements of a channel, little-endian, row after row.
inline std::string zvimgChannelBytes(const ZUtils::RenderRegionData& region, int channel) {
  const int s = ZUtils::channelTypeSize(region.channels[channel].type);
  std::string out(size_t(region.width) * region.height * s, '\0');
  for (int64_t k = 0; k < int64_t(region.width) * region.height; ++k)
    std::memcpy(out.data() + k * s, region.pixel(channel, k), size_t(s));
  return out;
}

// Copies the first count elements one at a time through element(i), so it does not rely on them
// lying back to back. count must not exceed what the table holds.
inline std::string zvimgStorageBytes(const ZUtils::MBVTable& storage, int count) {
  std::string out(size_t(count) * storage.elementSize, '\0');
  for (int i = 0; i < count; ++i)
    std::memcpy(out.data() + size_t(i) * storage.elementSize, storage.element(i),
                size_t(storage.elementSize));
  return out;
}

// Records every tag a reader hands over; setImageData may come from several workers at once.
class ZvimgRecorder : public RIFileCallback {
 public:
  explicit ZvimgRecorder(bool uncorrected = true) : m_uncorrected(uncorrected) {}

  // The id is recorded whatever answer is; a test sets answer before the read to choose what the
  // reader is told.
  int parseTag(const RITagHeader& h) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    tagIds.push_back(h.id);
    return answer;
  }
  bool setResolution(int32_t w, int32_t h, float aspect) override {
    width = w;
    height = h;
    pixelAspect = aspect;
    return true;
  }
  bool setNumChannels(int32_t n) override {
    numChannels = n;
    return true;
  }
  bool setChannel(int32_t index, int32_t type, int32_t id, const char* name, uint32_t flags) override {
    // The name goes last because it may contain spaces. It must not be null.
    channels.push_back(std::to_string(index) + " " + std::to_string(type) + " " + std::to_string(id) + " " +
                       std::to_string(flags) + " " + name);
    return true;
  }
  bool setImageData(ZUtils::MBVTable* storage, int32_t count, int32_t channel, int32_t x, int32_t y,
                    int32_t w, int32_t h, uint32_t flags, int32_t extra) override {
    // The bytes are copied before the lock is taken, so workers hold each other up only while the
    // maps change.
    std::string bytes = zvimgStorageBytes(*storage, count);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key spells out the block's place and format, so the sorted map comes out the same in
    // whatever order blocks arrive. A second block with the same key replaces the first.
    const std::string key = std::to_string(channel) + " " + std::to_string(x) + " " + std::to_string(y) +
                            " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(flags) +
                            " " + std::to_string(extra) + " " + std::to_string(storage->elementSize);
    data[key] = std::move(bytes);
    // Reads from data because bytes has been moved from. With several blocks per channel, only the
    // last to arrive stays here.
    byChannel[channel] = data[key];
    return imageDataAnswer;
  }
  bool setCameraInfo(const RawCameraInfo& c) override {
    camera = c;
    hasCamera = true;
    return true;
  }
  bool setZorvInfo(ZUtils::ZorvInfoTable& table) override {
    for (auto it = table.begin(); it != table.end(); ++it)
      zorvInfo[it.key()] = it.value().ptr() ? it.value().ptr() : "";
    return true;
  }
  bool setRenderRegion(const CropRegion& r) override {
    region = r;
    hasRegion = true;
    return true;
  }
  bool setSceneInfo(const SceneInfo& info) override {
    // A null string is kept as "<null>", which tells it apart from "<unset>", the value left when
    // this is never called.
    sceneTime = info.renderTime;
    sceneValue = info.value;
    sceneName = info.sceneName ? info.sceneName : "<null>";
    projectPath = info.projectPath ? info.projectPath : "<null>";
    return true;
  }
  bool setTag269Text(const char* text) override {
    // A null text leaves text269 alone and is answered with take269.
    if (!text) return take269;
    text269 = text;
    return true;
  }
  // The pointer stays valid only until replacement269 is changed or the recorder is destroyed.
  const char* getTag269Text() override { return replacement269.c_str(); }
  bool setZorvSettings(PStream* s) override { return keepStream(s, zorvSettings); }
  bool setColorCorrectionsZwk2(PStream* s) override { return keepStream(s, zwk2); }
  bool setFrameNumber(int32_t f) override {
    frame = f;
    return true;
  }
  bool setEXRExtraAttr(const ZUtils::CharString& text) override {
    extraAttributes = text.ptr() ? text.ptr() : "";
    return true;
  }
  bool setStampText(const char* text) override {
    stampText = text;
    return true;
  }
  bool wantsUncorrectedColor() override { return m_uncorrected; }

  // Everything but the order of the channel data, for comparing two reads.
  std::string summary() const {
    std::string s =
        std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(numChannels) + "\n";
    for (const std::string& c : channels) s += c + "\n";
    // Blocks enter as hashes to keep the text short. std::hash promises equal results only within
    // one run of a program, so do not store a summary for later runs.
    for (const auto& [key, bytes] : data)
      s += key + " " + std::to_string(std::hash<std::string>()(bytes)) + "\n";
    s +=
        sceneName + "|" + projectPath + "|" + stampText + "|" + extraAttributes + "|" + std::to_string(frame);
    for (const auto& [k, v] : zorvInfo) s += "|" + k + "=" + v;
    return s;
  }

  int answer = 1;
  bool imageDataAnswer = true;
  bool take269 = true;
  std::string replacement269;
  std::vector<uint32_t> tagIds;
  // numChannels and frame start at -1, so a value never delivered differs from a delivered 0.
  int width = 0, height = 0, numChannels = -1;
  float pixelAspect = 0;
  std::vector<std::string> channels;
  std::map<std::string, std::string> data;
  std::map<int, std::string> byChannel;
  RawCameraInfo camera;
  bool hasCamera = false;
  CropRegion region;
  bool hasRegion = false;
  int sceneTime = -1, sceneValue = -1;
  std::string sceneName = "<unset>", projectPath = "<unset>", stampText, extraAttributes, text269,
              zorvSettings, zwk2;
  std::map<std::string, std::string> zorvInfo;
  int frame = -1;

 private:
  static bool keepStream(PStream* s, std::string& out) {
    (void)s->Open();
    out.assign(size_t(s->GetSize()), '\0');
    int32_t got = 0;
    // An empty stream skips the read and leaves an empty string.
    if (!out.empty()) (void)s->Read(out.data(), int32_t(out.size()), &got);
    return true;
  }
  bool m_uncorrected;
  std::mutex m_mutex;
};

// Doubles every colour it is given, and counts how it is bracketed.
class ZvimgDoubler : public ColCor {
 public:
  // Works in place and ignores the second array. Values are not clamped: 0.75 becomes 1.5 and -0.5
  // becomes -1.
  void apply(ZUtils::Color* colors, ZUtils::Color*, int count, int, int, int) override {
    for (int i = 0; i < count; ++i)
      colors[i] = ZUtils::Color(2 * colors[i].r, 2 * colors[i].g, 2 * colors[i].b);
  }
  void begin(int, int, int) override { ++begins; }
  void end(int) override { ++ends; }
  PluginInterface* newInterface(uint64_t) override { return nullptr; }
  int begins = 0, ends = 0;
};

// A writer set up to save a region: resolution, crop, tiles, the region's channel list, camera,
// scene, extra attributes and renderer information.
struct ZvimgWriter {
  // A null region gives a 0 x 0 writer without region data or channel list; the other settings are
  // still made. The region stays the caller's and must outlive the writer's use of it.
  explicit ZvimgWriter(ZUtils::RenderRegionData* region) {
    writer.setWidth(region ? region->width : 0);
    writer.setHeight(region ? region->height : 0);
    writer.setPixelAspect(1.25f);
    writer.setCropRegion({0, 1, 2, 3, 4});
    writer.setTileWidth(64);
    writer.setTileHeight(32);
    writer.setVariableTileSize(1);
    RawCameraInfo camera;
    // The entries run from 0 to 7.5 in halves, which floats hold exactly, so they can be compared
    // for equality.
    for (int i = 0; i < 16; ++i) camera.transform[i] = float(i) * 0.5f;
    camera.projection = 3;
    camera.fieldOfView = 0.75f;
    camera.fNumber = 8.0f;
    writer.RawImageSettingsPart::setCamera(camera);
    SceneInfo scene;
    scene.renderTime = 1234;
    scene.value = 7;
    // The field is a plain char pointer, hence the cast; the literal must never be written through
    // it.
    scene.sceneName = const_cast<char*>("room;kitchen");
    scene.projectPath = const_cast<char*>("/projects/house.solvane");
    writer.setSceneInfo(scene);
    writer.setExtraAttributes("owner=test");
    ZUtils::ZorvInfoTable info;
    info.findOrInsert("host", "tester");
    writer.setZorvInfo(info);
    if (region) {
      writer.setRegionData(region);
      for (int i = 0; i < region->channels.count; ++i)
        callbacks.push_back(std::make_unique<RIFileRegionChannelCallback>(region->channels[i]));
      ZUtils::Table<void*, 100> list;
      // The list holds bare pointers while callbacks keeps the ownership, so callbacks must stay
      // untouched as long as the writer may use them.
      for (auto& c : callbacks) list.append(c.get());
      writer.setChannelList(&list);
    }
  }
  ZUtils::DefaultImageWriter writer;
  std::vector<std::unique_ptr<RIFileRegionChannelCallback>> callbacks;
};

}  // namespace testsupport
