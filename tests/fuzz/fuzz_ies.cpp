// libFuzzer target: the IES profile reader. A refusal is one record (code
// -1, no function name) with one of the reader's messages and leaves no
// candela table; a profile has at least one angle each way, a table of their
// product, the largest value as its maximum, a shape code of 0 to 16, and
// lookups that never go negative; written out again with every float exact,
// it reads back the same tables.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "zvdx/materials/ies_profile.h"

namespace {

using fuzzsupport::expect;

std::string fuzzPath(const char* tag) {
  static const std::string folder = fuzzsupport::scratchFolder("fuzz_ies_");
  return folder + "/profile" + tag + ".ies";
}

void writeFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  expect(f != nullptr, "temporary file opens");
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::string floatText(float f) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(f));
  return buffer;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

const char* const kMessages[] = {
    "No IES profile specified",  "Cannot open IES profile",         "does not contain photometric data",
    "Error in IES profile format", "Error reading ",                "Invalid number of ",
};

// The profile as an older-format file with unit multipliers, so that the
// scaled values are read back as they stand.
std::string profileText(const zvdx::IESProfile& p) {
  std::string out = "IESNA91\nTILT=NONE\n1 1 1 " + std::to_string(p.verticalCount) + " " +
                    std::to_string(p.horizontalCount) + " " + std::to_string(p.photometricType) + " 2 0 0 0\n1 1 0\n";
  for (int i = 0; i < p.verticalCount; ++i) out += floatText(p.verticalAngles[i]) + " ";
  out += "\n";
  for (int i = 0; i < p.horizontalCount; ++i) out += floatText(p.horizontalAngles[i]) + " ";
  out += "\n";
  for (int64_t i = 0; i < int64_t(p.verticalCount) * p.horizontalCount; ++i) out += floatText(p.candela[i]) + " ";
  return out + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzPath("");
  static const std::string again = fuzzPath("_again");
  writeFile(path, data, size);
  zvdx::IESProfile p;
  const ZUtils::ErrorCode error = p.load(path.c_str());
  if (error) {
    const ZUtils::ErrorRecord* r = error.record();
    expect(r->cause == nullptr && r->where == nullptr && r->code == -1, "one record, code -1, no function name");
    bool known = false;
    for (const char* m : kMessages) known |= std::strstr(r->message, m) != nullptr;
    expect(known, "a message of the reader");
    expect(p.candela == nullptr || (p.verticalCount > 0 && p.horizontalCount > 0), "no table without angles");
    return 0;
  }
  expect(p.verticalCount >= 1 && p.horizontalCount >= 1, "an angle each way");
  expect(p.verticalAngles && p.horizontalAngles && p.candela, "the tables exist");
  expect(p.shape() >= 0 && p.shape() <= 16, "a shape code of 0 to 16");
  expect((p.verticalCoarse != 0) == (p.verticalCount > zvdx::kIESCoarseThreshold), "coarse index when long");
  float largest = 0.0f;
  const int64_t values = int64_t(p.verticalCount) * p.horizontalCount;
  for (int64_t i = 0; i < values; ++i) largest = std::fmax(largest, p.candela[i]);
  expect(sameFloat(largest, p.maxIntensity) || std::isnan(p.maxIntensity), "the largest value is the maximum");
  const zvdx::IESProfile& view = p;
  const float directions[][3] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0.6f, 0.48f, -0.64f}, {-0.6f, -0.48f, 0.64f}};
  for (const auto& d : directions)
    for (int mode : {1, 2}) {
      const float v = view.evaluate({d[0], d[1], d[2]}, mode);
      expect(!(v < 0.0f), "lookups never go negative");
    }

  const std::string text = profileText(p);
  writeFile(again, text.data(), text.size());
  zvdx::IESProfile back;
  const ZUtils::ErrorCode backError = back.load(again.c_str());
  expect(!backError, "a written profile reads back");
  expect(back.verticalCount == p.verticalCount && back.horizontalCount == p.horizontalCount, "same counts");
  for (int i = 0; i < p.verticalCount; ++i) expect(sameFloat(back.verticalAngles[i], p.verticalAngles[i]), "same vertical angles");
  for (int i = 0; i < p.horizontalCount; ++i)
    expect(sameFloat(back.horizontalAngles[i], p.horizontalAngles[i]), "same horizontal angles");
  for (int64_t i = 0; i < values; ++i) expect(sameFloat(back.candela[i], p.candela[i]), "same candela values");
  expect((back.flags & 0x1F) == (p.flags & 0x1F), "same type and symmetry");
  return 0;
}
