// libFuzzer target: a `.zvimg` file as a texture (ZVImgBmpBuffer). Its promises: a failed load
// answers the missing-texture colour; lookups never read outside a bucket (sanitizers) and lock
// what they unlock; building the levels keeps a file that parsed whole parseable and keeps its
// tags byte for byte (only the levels and a new index follow them); and a second load of the file
// whose levels were built writes nothing and reads the same texels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_image_helpers.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"
#include "utils/renderimage/ri_file.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"

namespace {

using ZUtils::AColor;

void expectTrue(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

std::string bytesOf(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

bool parsesWhole(const std::string& path) {
  RIFile file;
  if (file.Open(path.c_str())) return false;
  RIFileCallback quiet;
  const bool ok = !file.ParseFile(&quiet);
  (void)file.Close();
  return ok;
}

// Every lookup kind over a grid of coordinates, as bytes.
std::string lookups(ZUtils::ZVImgBmpBuffer& t) {
  std::string out;
  const float sizes[3][2] = {{0.0f, 0.0f}, {0.05f, 0.05f}, {0.6f, 0.3f}};
  for (int j = -1; j <= 6; ++j) {
    for (int i = -1; i <= 6; ++i) {
      const float uv[2] = {float(i) / 5.0f + 0.013f, float(j) / 5.0f + 0.007f};
      for (int wrap = 0; wrap < 4; ++wrap) {
        AColor c[5];
        t.pointLookup(c[0], uv, wrap);
        t.unfilteredLookup(c[1], uv, wrap);
        for (int s = 0; s < 3; ++s) t.filteredLookup(c[2 + s], uv, sizes[s], wrap);
        out.append(reinterpret_cast<const char*>(c), sizeof c);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs are render images: other files would go to the image readers, fuzzed on their own.
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 32) bytes.resize(32, 0);
  std::memcpy(bytes.data(), &kRIMagic, 4);
  const std::string path = fuzzsupport::writeScratch(bytes.data(), bytes.size(), ".zvimg");
  const bool parsedBefore = parsesWhole(path);
  const std::string original(bytes.begin(), bytes.end());

  // A budget that pages buckets out while the levels are built and looked up.
  ZUtils::ZorvResidencyManager residency(256 * 1024);
  ZUtils::ErrorCode e;
  auto first =
      std::unique_ptr<ZUtils::ZVImgBmpBuffer>(ZUtils::ZVImgBmpBuffer::create(&residency, nullptr, 1));
  first->loadFile(e, path.c_str(), nullptr, nullptr, nullptr, 0);
  if (e.code()) {
    AColor c;
    const float uv[2] = {0.5f, 0.5f};
    first->pointLookup(c, uv, 1);
    expectTrue(std::memcmp(&c, &ZUtils::kMissingTextureColor, sizeof c) == 0,
               "a failed load gives the missing colour");
    std::remove(path.c_str());
    return 0;
  }
  expectTrue(first->getWidth() > 0 && first->getHeight() > 0, "a loaded texture has a size");
  // Building the pyramid of a large image is the work of the format, not of the fuzzer.
  const bool build = int64_t(first->getWidth()) * first->getHeight() <= (int64_t(1) << 16);
  if (build) first->prepareFiltering(1);
  const std::string seen = lookups(*first);
  const ZUtils::ResidencyCounters c = residency.counters();
  expectTrue(c.locks == c.unlocks, "every lock is unlocked");
  const bool ready = first->levelsReady();
  first.reset();

  if (build && ready) {
    const std::string built = bytesOf(path);
    if (parsedBefore) expectTrue(parsesWhole(path), "the levels keep the file parseable");
    if (built != original) {
      // Up to an index that an update cuts off (or the old end) nothing changes but the index offset.
      uint64_t index = 0;
      std::memcpy(&index, original.data() + 12, 8);
      uint32_t id = 0;
      if (index > 0 && index + 40 <= original.size()) std::memcpy(&id, original.data() + index, 4);
      const size_t keep = id == kRITagIndex ? size_t(index) : original.size();
      expectTrue(built.size() > keep && built.compare(0, 12, original, 0, 12) == 0 &&
                     built.compare(20, keep - 20, original, 20, keep - 20) == 0,
                 "the file keeps its tags");
    }
    auto second =
        std::unique_ptr<ZUtils::ZVImgBmpBuffer>(ZUtils::ZVImgBmpBuffer::create(&residency, nullptr, 1));
    second->loadFile(e, path.c_str(), nullptr, nullptr, nullptr, 0);
    expectTrue(e.code() == 0, "the built file loads again");
    second->prepareFiltering(1);
    expectTrue(second->levelsReady(), "the stored levels are found");
    expectTrue(lookups(*second) == seen, "the second load reads the same texels");
    second.reset();
    expectTrue(bytesOf(path) == built, "the second load writes nothing");
  }
  std::remove(path.c_str());
  return 0;
}
