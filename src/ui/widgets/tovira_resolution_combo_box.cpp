/*
 * Fills a combo box from a fixed table of sizes, one item per preset, and puts a separator before
 * each index named in kGroupStarts. Those indexes have to be kept in step with the table when a
 * preset is added or moved.
 */
#include "ui/widgets/tovira_resolution_combo_box.h"

#include <iterator>

// Groups end where the next starts with a new family of sizes.
const ToviraResolutionComboBox::Preset ToviraResolutionComboBox::kPresets[kPresetCount] = {
    {"540p", 960, 540},
    {"HD 720p", 1280, 720},
    {"900p", 1600, 900},
    {"FHD 1080p", 1920, 1080},
    {"1440p", 2560, 1440},
    {"UHD 4K", 3840, 2160},
    {"UHD 8K", 7680, 4320},
    {"PC Video", 640, 480},
    {"NTSC", 720, 486},
    {"PAL", 720, 576},
    {"1K Super 35", 1024, 778},
    {"2K Super 35", 2048, 1556},
    {"4K Super 35", 4096, 3112},
    {"8K Super 35", 8192, 6224},
    {"1K Cinemascope", 1024, 436},
    {"2K Cinemascope", 2048, 871},
    {"4K Cinemascope", 4096, 1743},
    {"8K Cinemascope", 8192, 3486},
    {"1K DCP", 1024, 540},
    {"2K DCP", 2048, 1080},
    {"4K DCP", 4096, 2160},
    {"8K DCP", 8192, 4320},
    {"512 Square", 512, 512},
    {"1K Square", 1024, 1024},
    {"2K Square", 2048, 2048},
    {"4K Square", 4096, 4096},
};

namespace {
// The first entry of each group after the first.
constexpr int kGroupStarts[] = {7, 10, 14, 18, 22};
}  // namespace

ToviraResolutionComboBox::ToviraResolutionComboBox(QWidget* parent) : ToviraComboBox(parent) {
  int nextGroup = 0;
  for (int i = 0; i < kPresetCount; ++i) {
    // The bound is tested first, so the array is not read past its last start, 22. At i = 7 a
    // separator goes in before "PC Video", which thus lands at combo index 8: item indexes are not
    // preset indexes.
    if (nextGroup < int(std::size(kGroupStarts)) && i == kGroupStarts[nextGroup]) {
      insertSeparator(count());
      ++nextGroup;
    }
    addItem(QString::fromLatin1(kPresets[i].text), QSize(kPresets[i].width, kPresets[i].height));
  }
}
