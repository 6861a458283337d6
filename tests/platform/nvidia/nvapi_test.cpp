/*
 * Checks what the NVAPI calls answer when no usable library can be loaded: initialisation reports
 * it as not found, later calls report that the API is not initialised, and null output pointers
 * are refused. The library name is a global that the tests change, so the fixture saves it on
 * construction and puts it back in TearDown.
 */
#include "platform/nvidia/nvapi.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Points the loader at another file for one test.
class NvapiTest : public ::testing::Test {
 protected:
  void TearDown() override { nvapi::libraryName = saved_; }
  const char* saved_ = nvapi::libraryName;
};

TEST_F(NvapiTest, NvAPI_InitializeFailsWithoutTheLibraryAndEveryCallStaysUnavailable) {
  // A bare name, a missing path, a directory and a loadable library that is not NVAPI all have to
  // end in the same answer.
  const char* names[] = {"nvapi64.dll", "/nonexistent/nvapi64.dll", "/tmp", "libc.so.6"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    nvapi::libraryName = name;
    // libc loads but has no interface table: still "not found".
    EXPECT_EQ(NvAPI_Initialize(), NVAPI_LIBRARY_NOT_FOUND);

    NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS] = {};
    NvU32 count = 7;
    EXPECT_EQ(NvAPI_EnumPhysicalGPUs(handles, &count), NVAPI_API_NOT_INITIALIZED);
    uint64_t luid = 0;
    EXPECT_EQ(NvAPI_GPU_GetAdapterIdFromPhysicalGpu(handles[0], &luid), NVAPI_API_NOT_INITIALIZED);
    NvU32 subPipes = 0;
    EXPECT_EQ(NvAPI_GPU_GetShaderSubPipeCount(handles[0], &subPipes), NVAPI_API_NOT_INITIALIZED);
    EXPECT_EQ(NvAPI_Unload(), NVAPI_API_NOT_INITIALIZED);
  }
}

TEST_F(NvapiTest, NvAPI_NullOutArgumentsAreRefused) {
  NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS] = {};
  NvU32 count = 0;
  // NvAPI_Initialize is not called in this test, yet the answer is not NVAPI_API_NOT_INITIALIZED:
  // the pointers are checked first.
  EXPECT_EQ(NvAPI_EnumPhysicalGPUs(nullptr, &count), NVAPI_INVALID_ARGUMENT);
  EXPECT_EQ(NvAPI_EnumPhysicalGPUs(handles, nullptr), NVAPI_INVALID_ARGUMENT);
  EXPECT_EQ(NvAPI_GPU_GetAdapterIdFromPhysicalGpu(nullptr, nullptr), NVAPI_INVALID_ARGUMENT);
  EXPECT_EQ(NvAPI_GPU_GetShaderSubPipeCount(nullptr, nullptr), NVAPI_INVALID_ARGUMENT);
}

}  // namespace
