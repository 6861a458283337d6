#pragma once
// A renderer device on the software GPU with the log captured: each test
// sees the lines the renderer logged, and ends with every GPU object gone.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx::testing {

struct LogLine {
  std::string text;
  int level;
};

class LogCapture {
 public:
  LogCapture() {
    m_saved = logHandler;
    logHandler = {&LogCapture::write, this};
  }
  ~LogCapture() { logHandler = m_saved; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines;

  // The lines at `level`, texts only.
  std::vector<std::string> at(int level) const {
    std::vector<std::string> out;
    for (const LogLine& l : lines)
      if (l.level == level) out.push_back(l.text);
    return out;
  }

 private:
  // Background work (geometry reads, texture loads) logs from worker threads.
  static void write(void* self, const char* text, int level, int reserved) {
    EXPECT_EQ(reserved, 0);
    LogCapture* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->m_mutex);
    capture->lines.push_back({text, level});
  }
  LogHandler m_saved;
  std::mutex m_mutex;
};

class GpuTest : public d3d12::testing::DeviceTest {
 protected:
  // Tests that need another adapter override this.
  virtual d3d12::AdapterConfig adapterConfig() { return {}; }

  void SetUp() override {
    DeviceTest::SetUp();
    d3d12::configureAdapters({adapterConfig()});
    suppressMessageBoxes = true;
    makeDevice(d3dDevice, adapter);
    DeviceInfo info;
    info.name = "Solvane CPU Device";
    info.computeUnits = 4;
    device = std::make_unique<Device>(d3dDevice, 1, adapter, nullptr, nullptr, info);
    log = std::make_unique<LogCapture>();
  }
  void released() override {
    device.reset();
    d3dDevice.reset();
    adapter.reset();
    log.reset();
    suppressMessageBoxes = false;
  }

  d3d12::PhysicalAdapter& physical() { return *d3d12::DxgiAdapter::physicalOf(adapter); }
  size_t validationMessages() { return d3d12::Device::from(d3dDevice)->validationMessageCount(); }

  ID3D12DevicePtr d3dDevice;
  IDXGIAdapter3Ptr adapter;
  std::unique_ptr<Device> device;
  std::unique_ptr<LogCapture> log;
};

}  // namespace zvdx::testing
