// libFuzzer target: the .zvimg readers (RIFile::ParseFile, RIFile::ReadInfoTags with ReadTag and
// ParseOneTag over the table, RIFileMT::ParseFile) on the input as a file. Their promises: no
// allocation larger than the input allows (deflated payloads at most 1032 to one, beside the
// 2 MiB blocks of the decompressing streams); when both whole-file readers succeed they deliver
// the same tags; and a region built from the input's bytes writes and reads back unchanged.
#include "support/fuzz_malloc_hooks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fuzz_expect.h"
#include "utils/core/mbv_table.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_mem_stream.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/ri_file.h"
#include "utils/renderimage/ri_file_mt.h"

namespace {

using fuzzsupport::expect;

// Everything delivered, as a multiset, so that the order of the workers does not matter.
class FuzzRecorder : public RIFileCallback {
 public:
  bool setResolution(int32_t w, int32_t h, float a) override {
    return add("res " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(a));
  }
  bool setNumChannels(int32_t n) override { return add("n " + std::to_string(n)); }
  bool setChannel(int32_t i, int32_t t, int32_t id, const char* name, uint32_t f) override {
    return add("ch " + std::to_string(i) + " " + std::to_string(t) + " " + std::to_string(id) + " " +
               std::to_string(f) + " " + name);
  }
  bool setImageData(ZUtils::MBVTable* s, int32_t n, int32_t c, int32_t x, int32_t y, int32_t w, int32_t h,
                    uint32_t f, int32_t e) override {
    expect(n == 0 || (s->size >= n && s->elementSize > 0), "storage holds the elements");
    std::string bytes(size_t(n) * size_t(s->elementSize), '\0');
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(bytes.data() + size_t(i) * s->elementSize, s->element(i), size_t(s->elementSize));
    return add("data " + std::to_string(c) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(f) + " " +
               std::to_string(e) + " " + bytes);
  }
  bool setCameraInfo(const RawCameraInfo& c) override {
    return add("cam " + std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }
  bool setZorvInfo(ZUtils::ZorvInfoTable& t) override {
    std::set<std::string> entries;
    for (auto it = t.begin(); it != t.end(); ++it)
      entries.insert(std::string(it.key()) + "=" + it.value().ptr());
    std::string all;
    for (const std::string& e : entries) all += e + ";";
    return add("info " + all);
  }
  bool setSceneInfo(const SceneInfo& s) override {
    return add("scene " + std::to_string(s.renderTime) + " " + std::to_string(s.value) + " " + s.sceneName +
               "|" + (s.projectPath ? s.projectPath : "<null>"));
  }
  bool setStampText(const char* text) override { return add(std::string("stamp ") + text); }
  bool setEXRExtraAttr(const ZUtils::CharString& text) override {
    return add(std::string("attr ") + text.ptr());
  }
  bool setFrameNumber(int32_t f) override { return add("frame " + std::to_string(f)); }

  std::multiset<std::string> seen;

 private:
  bool add(std::string s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    seen.insert(std::move(s));
    return true;
  }
  std::mutex m_mutex;
};

RIFileMT& multiThreaded() {
  static ZUtils::WinThreadManager* pool = ZUtils::newDefaultThreadManager();
  static RIFileMT file(pool, 4);
  return file;
}

struct InputStream {
  explicit InputStream(const uint8_t* data, size_t size) : bytes(data, data + size) {
    (void)stream.setBuffer(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
    (void)stream.Open();
  }
  std::vector<uint8_t> bytes;
  PBufStream stream;
};

// A small region of six channels whose elements are the input's bytes, written and read back.
void roundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int w = 1 + data[0] % 6, h = 1 + data[1] % 5;
  ZUtils::RenderRegionData region;
  RegionRect rect;
  rect.x1 = w;
  rect.y1 = h;
  region.setRegion(rect);
  const int types[] = {ZUtils::kChannelColor,   ZUtils::kChannelColor, ZUtils::kChannelFloat,
                       ZUtils::kChannelVector2, ZUtils::kChannelInt,   ZUtils::kChannelAColor};
  const int ids[] = {126, 125, 117, 140, 130, 150};
  region.setNumChannels(6);
  for (int c = 0; c < 6; ++c) region.setChannel(c, types[c], ids[c], "c", 0);
  region.allocateAll();
  size_t at = 2;
  std::vector<std::string> expected(6);
  for (int c = 0; c < 6; ++c) {
    const int s = ZUtils::channelTypeSize(types[c]);
    for (int k = 0; k < w * h; ++k) {
      auto* px = static_cast<uint8_t*>(region.pixel(c, k));
      for (int b = 0; b < s; ++b) px[b] = at < size ? data[at++] : uint8_t(b);
      expected[size_t(c)].append(reinterpret_cast<const char*>(px), size_t(s));
    }
  }
  PMemStream out(4096);
  (void)out.Open();
  RIFileMT& writer = multiThreaded();
  expect(!writer.Create("", &out), "create on a memory stream");
  expect(!writer.WriteHeader(32), "header written");
  expect(!writer.WTChannelInfoRegion(&region), "channel list written");
  expect(!writer.WTRegionMT(&region, 0, 0, 0, nullptr), "region written");
  expect(!writer.Close(), "closed");
  (void)out.Open();
  for (int pass = 0; pass < 2; ++pass) {
    FuzzRecorder got;
    RIFile plain;
    RIFile& reader = pass ? static_cast<RIFile&>(multiThreaded()) : plain;
    expect(!reader.Open("", &out), "reopened");
    expect(!reader.ParseFile(&got), "written file reads");
    int found = 0;
    for (const std::string& s : got.seen)
      if (s.rfind("data ", 0) == 0) {
        const int c = s[5] - '0';
        expect(
            s.size() >= expected[size_t(c)].size() &&
                s.compare(s.size() - expected[size_t(c)].size(), std::string::npos, expected[size_t(c)]) == 0,
            "channel bytes read back unchanged");
        ++found;
      }
    expect(found == 6, "every channel read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)multiThreaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::startLargestAllocation();

  FuzzRecorder plain, threaded;
  ZUtils::ErrorCode plainError, threadedError;
  {
    InputStream input(data, size);
    RIFile file;
    (void)file.Open("", &input.stream);
    plainError = file.ParseFile(&plain);
  }
  {
    InputStream input(data, size);
    RIFile file;
    (void)file.Open("", &input.stream);
    (void)file.ReadInfoTags();
    (void)input.stream.Open();
    FuzzRecorder one;
    for (int i = 0; i < file.getTagCount() && i < 64; ++i) {
      const int64_t bytes = file.getTagDataSize(i);
      if (bytes >= 0 && bytes <= int64_t(size)) {
        std::vector<uint8_t> buffer(size_t(bytes) + 1);
        (void)file.ReadTag(i, buffer.data());
      }
      (void)file.ParseOneTag(i, &one);
    }
  }
  {
    InputStream input(data, size);
    RIFileMT& file = multiThreaded();
    (void)file.Open("", &input.stream);
    threadedError = file.ParseFile(&threaded);
    (void)file.Close();
  }
  const size_t largest = fuzzsupport::stopLargestAllocation();
  expect(largest <= 1032 * size + (size_t(5) << 20), "allocations stay within what the input can hold");
  if (!plainError && !threadedError)
    expect(plain.seen == threaded.seen, "both readers deliver the same tags");

  roundTrip(data, size);
  return 0;
}
