/*
 * Checks how the extension calls answer when no usable library can be loaded and when arguments
 * are null. The fixture lets a test point igdext::libraryName at another file. Teardown then
 * unloads and restores the name, so one test's choice doesn't reach the next.
 */
#include "platform/intel/igdext.h"

#include <gtest/gtest.h>

namespace {

class IgdextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    INTC_UnloadExtensionsLibrary();
    igdext::libraryName = saved_;
  }
  // Initialised when the fixture is constructed, before the test body can assign another name.
  const char* saved_ = igdext::libraryName;
};

TEST_F(IgdextTest, INTC_LoadFailsWithoutTheLibraryAndContextsAreRefused) {
  // libc loads but does not export the context calls.
  const char* names[] = {"igdext64.dll", "/nonexistent/igdext64.dll", "libc.so.6"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    igdext::libraryName = name;
    EXPECT_FALSE(INTC_LoadExtensionsLibrary(false));
    EXPECT_FALSE(INTC_LoadExtensionsLibrary(true));

    INTCExtensionInfo info{};
    info.RequestedExtensionVersion = {0, 3, 4};
    // Starts as a non-null pointer, so the null check below proves that the failed create cleared
    // it.
    INTCExtensionContext* context = reinterpret_cast<INTCExtensionContext*>(&info);
    auto* device = reinterpret_cast<ID3D12Device*>(&info);  // never dereferenced without the library
    EXPECT_EQ(INTC_D3D12_CreateDeviceExtensionContext(device, &context, &info, nullptr), igdext::kE_FAIL);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(info.IntelDeviceInfo.EUCount, 0u);
    EXPECT_EQ(INTC_DestroyDeviceExtensionContext(&context), igdext::kE_FAIL);
  }
}

TEST_F(IgdextTest, INTC_NullArgumentsAreRefused) {
  INTCExtensionInfo info{};
  INTCExtensionContext* context = nullptr;
  EXPECT_EQ(INTC_D3D12_CreateDeviceExtensionContext(nullptr, &context, &info, nullptr),
            igdext::kE_INVALIDARG);
  EXPECT_EQ(INTC_DestroyDeviceExtensionContext(nullptr), igdext::kE_INVALIDARG);
}

}  // namespace
