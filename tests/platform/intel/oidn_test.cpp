// The image denoising library as it answers on this machine: no physical
// device, no device, an error for every query.
#include <gtest/gtest.h>

#include "platform/intel/oidn.h"

namespace {

TEST(OidnLayer, ReportsNoPhysicalDeviceAndCreatesNone) {
  const oidn::Library& l = oidn::shippedLibrary();
  EXPECT_EQ(l.oidnGetNumPhysicalDevices(), 0);
  EXPECT_EQ(l.oidnNewDevice(OIDN_DEVICE_TYPE_CPU), nullptr);
  EXPECT_EQ(l.oidnNewDeviceByID(0), nullptr);
  const int id = -1;
  EXPECT_EQ(l.oidnNewCUDADevice(&id, nullptr, 1), nullptr);
  const char* message = nullptr;
  EXPECT_EQ(l.oidnGetDeviceError(nullptr, &message), OIDN_ERROR_UNSUPPORTED_HARDWARE);
  EXPECT_NE(message, nullptr);
  EXPECT_EQ(l.oidnNewFilter(nullptr, "RT"), nullptr);
}

}  // namespace
