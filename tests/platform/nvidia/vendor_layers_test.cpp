// The compute driver, denoiser library and neural graphics runtime layers as
// they answer on this machine: nothing loads, nothing pretends to succeed.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/nvidia/cuda_driver.h"
#include "platform/nvidia/ngx.h"
#include "platform/nvidia/nvapi.h"
#include "platform/nvidia/optix_table.h"

namespace {

TEST(VendorLayers, TheComputeDriverIsMissing) {
  cuda::Driver d{};
  // The handle starts as a non-null dummy, so the null expected below proves that openDriver
  // itself clears it on failure. A handle that started as null would prove nothing.
  win32::HMODULE module = reinterpret_cast<win32::HMODULE>(uintptr_t(1));
  EXPECT_FALSE(cuda::openDriver(d, &module));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(d.cuInit, nullptr);
  EXPECT_STREQ(cuda::libraryName, "nvcuda.dll");
}

TEST(VendorLayers, TheDenoiserLibraryIsNotFoundSoItsTableIsNeverQueried) {
  OptixFunctionTable table{};
  win32::HMODULE module = nullptr;
  EXPECT_EQ(optix::openLibrary(table, &module), OPTIX_ERROR_LIBRARY_NOT_FOUND);
  EXPECT_EQ(module, nullptr);
  // The table was zeroed at the start, so a null entry means that the failed open did not fill it.
  EXPECT_EQ(table.optixDenoiserCreate, nullptr);
}

TEST(VendorLayers, TheRuntimeInitFailsAsFeatureNotSupported) {
  const ngx::Runtime& r = ngx::shippedRuntime();
  EXPECT_EQ(r.init(1, L"/tmp", nullptr, nullptr, NVSDK_NGX_Version_API), 0xBAD00001u);
  // As with the driver handle, a non-null start value shows that the failing call writes null to
  // its output.
  NVSDK_NGX_Parameter* p = reinterpret_cast<NVSDK_NGX_Parameter*>(uintptr_t(1));
  EXPECT_TRUE(NVSDK_NGX_FAILED(r.getCapabilityParameters(&p)));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(NVSDK_NGX_FAILED(r.getParameters(&p)));
  NVSDK_NGX_Handle* h = nullptr;
  EXPECT_TRUE(NVSDK_NGX_FAILED(r.createFeature(nullptr, NVSDK_NGX_Feature_RayReconstruction, nullptr, &h)));
  EXPECT_EQ(h, nullptr);
  // The text lookup has to work although init failed, since that is when a caller needs a message.
  EXPECT_GT(std::wcslen(r.resultText(0xBAD00001)), 0u);
}

TEST(VendorLayers, TheDriverVersionReadsZeroThroughTheQueryLibrary) {
  NvU32 version = 7;
  NvAPI_ShortString branch = {};
  EXPECT_EQ(NvAPI_SYS_GetDriverAndBranchVersion(&version, branch), NVAPI_API_NOT_INITIALIZED);
  // driverVersion returns a bare number and no status, so a failed query can be told by the 0.
  EXPECT_EQ(nvapi::driverVersion(), 0u);
}

}  // namespace
