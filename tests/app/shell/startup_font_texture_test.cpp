// The gizmo labels' font atlas through the application's start-up: read from
// the built-in resources and uploaded once into the core's gizmo renderer.
#include <gtest/gtest.h>

#include <cstring>

#include "app/shell/started_app.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"

namespace apptest {
namespace {

using StartupFontTextureTest = StartedAppTest;

TEST_F(StartupFontTextureTest, Startup_UploadsTheBuiltInAtlasToTheGizmoRenderer) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(app->core() && app->core()->gizmoRenderer);
  const zvdx::Texture& font = app->core()->gizmoRenderer->fontTexture;
  ASSERT_TRUE(font.resource);
  EXPECT_EQ(font.width, 256);
  EXPECT_EQ(font.height, 256);
  EXPECT_EQ(font.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(font.state, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  // The atlas is white with the coverage in alpha: the "0" of the digit row has ink.
  const d3d12::Resource* r = d3d12::Resource::from(font.resource.get());
  const d3d12::SubresourceLayout& s = r->layout().subresources[0];
  int inked = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t* texel =
          reinterpret_cast<const uint8_t*>(r->host() + s.offset + uint64_t(s.rowPitch) * y) + 4 * x;
      inked += texel[3] > 0;
      if (texel[3] > 0) EXPECT_EQ(texel[0], 255);
    }
  EXPECT_GT(inked, 5);
}

}  // namespace
}  // namespace apptest
