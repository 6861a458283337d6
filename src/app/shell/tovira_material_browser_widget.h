#pragma once
// The material browser as far as the idle tick and the scene loader use it:
// it has no thumbnails to render until the panels bring them; it keeps the
// materials it was given and their count per kind.
#include <array>
#include <cstdint>
#include <vector>

#include "zvdx/accel/scene_material_word.h"

class ToviraMaterialBrowserWidget {
 public:
  static constexpr int kKinds = 29;

  bool isVisible() const { return false; }
  // Renders one waiting thumbnail through the core; true when it did.
  bool renderNextThumbnail() { return false; }
  void clear() {
    materials.clear();
    kindCounts.fill(0);
  }
  void addMaterial(int32_t materialIndex, int kind) {
    materials.push_back(materialIndex);
    if (kind >= 0 && kind < kKinds) ++kindCounts[size_t(kind)];
  }
  // The list and the selection-dependent actions.
  void refresh() { ++refreshes; }

  std::vector<int32_t> materials;
  // The material of a drag from the list ("assign-material-with-ptr").
  int32_t draggedMaterial = zvdx::kInvalidMaterialIndex;
  std::array<int, kKinds> kindCounts{};
  int refreshes = 0;
};
