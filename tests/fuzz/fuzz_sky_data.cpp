// libFuzzer target: the readers of the sky models' data files. Whatever they
// answer keeps their promises: a refusal leaves the table untouched; an
// accepted table holds only finite values and, written out again with every
// float exact, reads back bit for bit.
// Input: byte 0 picks the layout (Hosek-Wilkie dataset, wavenumber solar
// table, PRG solar table), the rest is the file's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/fuzz_expect.h"
#include "zvdx/scene/sky_data.h"

namespace {

using fuzzsupport::expect;

template <class Table>
void check(std::string_view text, bool (*parse)(std::string_view, Table&), std::string (*write)(const Table&)) {
  auto table = std::make_unique<Table>();
  std::memset(static_cast<void*>(table.get()), 0x5A, sizeof(Table));
  auto untouched = std::make_unique<Table>();
  std::memcpy(static_cast<void*>(untouched.get()), table.get(), sizeof(Table));
  if (!parse(text, *table)) {
    expect(std::memcmp(table.get(), untouched.get(), sizeof(Table)) == 0, "a refusal changed the table");
    return;
  }
  const float* values = reinterpret_cast<const float*>(table.get());
  for (size_t i = 0; i < sizeof(Table) / sizeof(float); ++i) expect(std::isfinite(values[i]), "a value is not finite");
  auto again = std::make_unique<Table>();
  expect(parse(write(*table), *again), "the written table does not read back");
  expect(std::memcmp(table.get(), again.get(), sizeof(Table)) == 0, "the round trip changed a value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      check<zvdx::HosekDataset>(text, &zvdx::parseHosekDataset, &zvdx::writeHosekDataset);
      break;
    case 1:
      check<zvdx::SolarWavenumberTable>(text, &zvdx::parseSolarWavenumberTable, &zvdx::writeSolarWavenumberTable);
      break;
    default:
      check<zvdx::PrgSolarTable>(text, &zvdx::parsePrgSolarTable, &zvdx::writePrgSolarTable);
      break;
  }
  return 0;
}
