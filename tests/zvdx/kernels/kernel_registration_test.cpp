/*
 * Registers the kernels in a registry of the test's own and in the global one, then looks them up.
 * The first test can count names exactly because nothing else fills its local registry.
 */
#include "zvdx/kernels/kernel_registration.h"

#include <gtest/gtest.h>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/mip_kernels.h"
#include "zvdx/kernels/wind_kernels.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

TEST(KernelRegistration, RegisterAll_MakesEveryBuiltInShaderFindable) {
  KernelRegistry registry;
  registerAll(registry);
  // The name looked up comes from the blob's own header, not from a constant here, so blob and
  // descriptor must agree on it.
  for (const std::span<const std::byte> blob : {generateMipsShader(), windAnimateShader()}) {
    const auto info = readKernelBlob(blob.data(), blob.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, KernelKind::Compute);
    EXPECT_NE(registry.findCompute(info->name), nullptr) << info->name;
  }
  // A second run adds the same descriptors again without conflict.
  const size_t before = registry.names(KernelKind::Compute).size();
  registerAll(registry);
  EXPECT_EQ(registry.names(KernelKind::Compute).size(), before);
}

TEST(KernelRegistration, EnsureRegistered_FillsTheDeviceRegistryOnce) {
  ensureRegistered();
  ensureRegistered();
  // The global registry outlives this test, so it is checked for presence, not for a count.
  EXPECT_TRUE(KernelRegistry::global().hasModule(kKernelModuleName));
  EXPECT_NE(KernelRegistry::global().findCompute(kGenerateMipsKernelName), nullptr);
  EXPECT_NE(KernelRegistry::global().findCompute(kWindAnimateKernelName), nullptr);
}

}  // namespace
}  // namespace zvdx::kernels
