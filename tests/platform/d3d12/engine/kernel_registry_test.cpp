/*
 * Tests the registry that finds a kernel descriptor by kind and name, and the byte blobs that
 * carry such a pair. A lookup returns the address that was added, so the descriptors are static
 * objects and are compared by pointer. A module fills the registry through a callback, which must
 * run once however many threads ask for it. The blob tests write a kind and a name, read them
 * back, and then damage a valid blob in one place at a time.
 */
#include "platform/d3d12/engine/kernel_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d12/engine/kernel_blob.h"
#include "support/wait_until.h"

namespace {

using namespace d3d12::engine;

// The registry tests add and find descriptors without running them, so these bodies exist to give
// a non-null function pointer.
void noGroup(const ComputeGroup&, const KernelContext&) {}
void noVertex(const VertexInput&, const KernelContext&, VertexOutput&) {}
bool noPixel(const PixelInput&, const KernelContext&, PixelOutput&) { return true; }

const ComputeKernel kBlur{"blur", {8, 8, 1}, 0, nullptr, &noGroup};
// Shares kind and name with kBlur but is another object, and that makes it a conflict instead of a
// repeat.
const ComputeKernel kOtherBlur{"blur", {4, 4, 1}, 0, nullptr, &noGroup};
const VertexKernel kBlurVertex{"blur", 2, 0, 0, nullptr, &noVertex};
const PixelKernel kGridPixel{"gridPixel", 0, nullptr, &noPixel};

TEST(KernelRegistry, KernelRegistry_FindsKernelsByKindAndName) {
  KernelRegistry registry;
  EXPECT_TRUE(registry.add(kBlur));
  EXPECT_TRUE(registry.add(kBlurVertex));  // the same name in another kind
  EXPECT_TRUE(registry.add(kGridPixel));
  EXPECT_EQ(registry.findCompute("blur"), &kBlur);
  EXPECT_EQ(registry.findVertex("blur"), &kBlurVertex);
  EXPECT_EQ(registry.findPixel("gridPixel"), &kGridPixel);
  EXPECT_EQ(registry.findPixel("blur"), nullptr);
  // Names are case-sensitive.
  EXPECT_EQ(registry.findCompute("Blur"), nullptr);
  EXPECT_EQ(registry.find(KernelKind::Compute, "blur"), &kBlur);
  EXPECT_EQ(registry.names(KernelKind::Pixel), std::vector<std::string>{"gridPixel"});
}

TEST(KernelRegistry, KernelRegistry_KeepsTheFirstOfTwoKernelsWithOneName) {
  KernelRegistry registry;
  EXPECT_TRUE(registry.add(kBlur));
  EXPECT_TRUE(registry.add(kBlur));  // the same descriptor again: harmless
  EXPECT_FALSE(registry.add(kOtherBlur));
  // The refusal leaves the first entry in place, so a pointer looked up earlier still agrees with
  // the registry.
  EXPECT_EQ(registry.findCompute("blur"), &kBlur);
}

TEST(KernelRegistry, KernelRegistry_RefusesIncompleteDescriptors) {
  static const ComputeKernel noName{nullptr, {1, 1, 1}, 0, nullptr, &noGroup};
  static const ComputeKernel noFunction{"a", {1, 1, 1}, 0, nullptr, nullptr};
  static const ComputeKernel emptyGroup{"b", {8, 0, 1}, 0, nullptr, &noGroup};
  // 32 * 32 * 2 is 2048 threads. Direct3D 12 allows 1024 in a group, which the next descriptor
  // reaches exactly.
  static const ComputeKernel hugeGroup{"c", {32, 32, 2}, 0, nullptr, &noGroup};
  static const ComputeKernel largestGroup{"d", {32, 32, 1}, 0, nullptr, &noGroup};
  static const VertexKernel tooManyVaryings{"e", kMaxVaryings + 1, 0, 0, nullptr, &noVertex};
  static const PixelKernel noPixelFunction{"f", 0, nullptr, nullptr};
  KernelRegistry registry;
  EXPECT_FALSE(registry.add(noName));
  EXPECT_FALSE(registry.add(noFunction));
  EXPECT_FALSE(registry.add(emptyGroup));
  EXPECT_FALSE(registry.add(hugeGroup));
  EXPECT_TRUE(registry.add(largestGroup));
  EXPECT_FALSE(registry.add(tooManyVaryings));
  EXPECT_FALSE(registry.add(noPixelFunction));
  // This overload takes the name as an argument. The descriptor pointer is valid in both calls, so
  // the empty name or the unknown kind must be what is refused.
  EXPECT_FALSE(registry.add(KernelKind::Miss, "", &kBlur));
  EXPECT_FALSE(registry.add(KernelKind(200), "x", &kBlur));
  EXPECT_EQ(registry.find(KernelKind(200), "x"), nullptr);
}

TEST(KernelRegistry, KernelRegistry_TakesDescriptorsOfOtherKinds) {
  // A type that the registry has never seen. It goes in and comes out as an untyped pointer, so
  // the caller has to know the type that belongs to the kind.
  struct MissKernel {
    int payloadBytes;
  };
  static const MissKernel sky{16};
  KernelRegistry registry;
  EXPECT_TRUE(registry.add(KernelKind::Miss, "skyMiss", &sky));
  EXPECT_EQ(registry.find(KernelKind::Miss, "skyMiss"), &sky);
  EXPECT_EQ(registry.find(KernelKind::RayGeneration, "skyMiss"), nullptr);
}

std::atomic<int> moduleRuns{0};
void registerTestModule(KernelRegistry& registry) {
  ++moduleRuns;
  // Runs on until the other callers have arrived and wait for it.
  testsupport::waitUntilOtherThreadsSleep();
  registry.add(kBlur);
  registry.add(kGridPixel);
}

TEST(KernelRegistry, KernelRegistry_RunsAModuleOnceForAllCallers) {
  KernelRegistry registry;
  // The counter is global, so a repeated run in the same process needs the reset.
  moduleRuns = 0;
  std::atomic<int> found{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      registry.addModule("test kernels", &registerTestModule);
      // addModule may not return before the kernels are there, even to a thread that did not run
      // the module itself. If it did, this lookup could miss and found would stay below 4.
      if (registry.findCompute("blur") && registry.findPixel("gridPixel")) ++found;
    });
  }
  for (std::thread& t : callers) t.join();
  // A call after the module has finished must not run it again.
  registry.addModule("test kernels", &registerTestModule);
  EXPECT_EQ(moduleRuns, 1);
  EXPECT_EQ(found, 4);
  EXPECT_TRUE(registry.hasModule("test kernels"));
  EXPECT_FALSE(registry.hasModule("other"));
  EXPECT_EQ(&KernelRegistry::global(), &KernelRegistry::global());
}

// --- shader blobs ---

TEST(KernelBlob, KernelBlob_NamesItsKernel) {
  const std::vector<std::byte> blob = makeKernelBlob(KernelKind::Pixel, "gridPixel");
  const auto info = readKernelBlob(blob.data(), blob.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, KernelKind::Pixel);
  EXPECT_EQ(info->name, "gridPixel");

  static constexpr auto kConstant = kernelBlob(KernelKind::Compute, "blur");
  const auto constant = readKernelBlob(&kConstant, sizeof kConstant);  // with its padding
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->kind, KernelKind::Compute);
  EXPECT_EQ(constant->name, "blur");
  // 17 bytes are a 12-byte header, the four letters of the name and a terminating zero. Padding of
  // the constant lies beyond them and is not compared.
  EXPECT_EQ(std::memcmp(&kConstant, makeKernelBlob(KernelKind::Compute, "blur").data(), 17), 0);
}

TEST(KernelBlob, KernelBlob_RefusesMalformedBytes) {
  const std::vector<std::byte> good = makeKernelBlob(KernelKind::Vertex, "quad");
  // Returns a copy of the valid blob with one byte replaced. The offsets used below follow the
  // layout: magic from 0, version at 4, kind at 6, name length at 8, name from 12.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<std::byte> b = good;
    b[at] = std::byte(value);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    size_t size;
  };
  const Case cases[] = {
      {"short", good, 13},
      {"magic", with(0, 'X'), good.size()},
      {"version", with(4, 2), good.size()},
      {"kind", with(6, 99), good.size()},
      {"empty name", with(8, 0), good.size()},
      {"name past the end", with(8, 40), good.size()},
      {"no terminator", with(good.size() - 1, 'x'), good.size()},
      {"zero in the name", with(13, 0), good.size()},
  };
  for (const Case& c : cases) EXPECT_FALSE(readKernelBlob(c.bytes.data(), c.size)) << c.name;
  EXPECT_FALSE(readKernelBlob(nullptr, 100));
  // The unchanged blob is accepted, so the refusals above come from the damage.
  EXPECT_TRUE(readKernelBlob(good.data(), good.size()));
}

}  // namespace
