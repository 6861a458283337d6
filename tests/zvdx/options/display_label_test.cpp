/*
 * Checks how identifiers become labels: underscores turn into spaces, capitals and digits start
 * new words, leading underscores vanish and the first letter is raised, while spaces, dots and
 * dashes stay.
 */
#include "zvdx/options/display_label.h"

#include <gtest/gtest.h>

#include <string>

TEST(DisplayLabel, IdentifiersBecomeLabels) {
  const struct {
    const char* identifier;
    const char* label;
  } cases[] = {
      {"render_mask", "Render mask"},
      {"camFov", "Cam fov"},
      {"showGrid", "Show grid"},
      {"HDRImage", "H d r image"},
      {"uv2", "Uv 2"},
      {"layer10", "Layer 1 0"},
      {"2d_size", "2D size"},
      {"__x", "X"},
      {"", ""},
      {"gamma_", "Gamma "},
      {"two  words", "Two  words"},
      {"a.b", "A.b"},
      {"x-y", "X-y"},
  };
  for (const auto& c : cases) {
    const ZUtils::CharString label = zvdx::makeDisplayLabel(c.identifier);
    // An empty label may have a null pointer, from which a std::string must not be built.
    EXPECT_EQ(std::string(label.ptr() ? label.ptr() : ""), c.label) << c.identifier;
  }
}
