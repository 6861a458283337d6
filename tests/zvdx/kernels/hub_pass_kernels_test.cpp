// The hub's compute passes: every pass's shader names a registered compute
// kernel, and the passes the frame and the scene dispatch run programs that
// read their bindings, not an empty stand-in.
#include "zvdx/kernels/hub_pass_kernels.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/kernel_registration.h"

namespace zvdx::kernels {
namespace {

struct HubPassCase {
  HubPass pass;
  const char* what;
  bool works;  // false: still an empty kernel
};

TEST(HubPassKernels, EachPassNamesARegisteredKernelAndTheDispatchedOnesWork) {
  d3d12::engine::KernelRegistry registry;
  registerAll(registry);
  const HubPassCase cases[] = {
      {HubPass::Scene1, "light-cache reset", true},
      {HubPass::Scene2, "frame prepare", true},
      {HubPass::Scene3, "light presampling", true},
      {HubPass::Scene4, "adaptive tiles", true},
      {HubPass::Scene5, "light-cache update", true},
      {HubPass::Scene6, "spatial-importance grid", true},
      {HubPass::MeshLights, "triangle lights", true},
      {HubPass::Subdivision, "subdivision", true},
      {HubPass::SkyBake, "sky bake", true},
      {HubPass::Scene7, "unused", false},
      {HubPass::Scene8, "unused", false},
      {HubPass::Scene9, "unused", false},
      {HubPass::LightPdf, "light PDF", true},
  };
  static_assert(std::size(cases) == kHubPassCount);
  for (const HubPassCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto blob = hubPassShader(c.pass);
    const auto info = d3d12::engine::readKernelBlob(blob.data(), blob.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, d3d12::engine::KernelKind::Compute);
    const d3d12::engine::ComputeKernel* kernel = registry.findCompute(info->name);
    ASSERT_NE(kernel, nullptr) << std::string(info->name);
    EXPECT_EQ(kernel->setup != nullptr, c.works) << std::string(info->name);
  }
}

}  // namespace
}  // namespace zvdx::kernels
