/*
 * Gives a presentation test a known starting state and puts the shared settings back afterwards.
 * SetUp points the data folder at a temporary one, resets the simulated adapters and swaps in a
 * log handler that appends to a list in the fixture. A test then describes adapters, seeds
 * registry values and reads the log back through the query methods. TearDown lets the test drop
 * its device objects first, then compares the number of live ones with the number at the start.
 * Two free functions read a back buffer into an image and count differing pixels.
 */
#pragma once
// What the presentation tests share: configured adapters on a fresh software
// device, a registry store of their own (the machine hive empty unless a test
// seeds it), the log captured by level, a shown viewport widget and message
// boxes off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/presentation/gpu_discovery.h"
#include "app/shell/viewport_widget.h"
#include "platform/d3d12/d3d12.h"
#include "platform/win32/win32_registry.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/texture_read_back.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace apptest {

// Back buffer i as RGBX rows, read through a read-back buffer on the renderer's queue.
inline QImage readBackBuffer(AppRenderer& renderer, int i) {
  ID3D12Resource* buffer = renderer.backBuffers[i].resource.get();
  const D3D12_RESOURCE_DESC desc = buffer->GetDesc();
  ID3D12CommandQueuePtr queue = renderer.commandQueue();
  const std::vector<uint8_t> rows =
      testsupport::readBackTexture(renderer.devices[0].get(), queue.get(), buffer);
  QImage image(int(desc.Width), int(desc.Height), QImage::Format_RGBX8888);
  // Derived from the data, so padded rows work as long as they are equally long: 2048 bytes for 4
  // rows give a pitch of 512, of which an image 100 pixels wide copies 400. The max avoids a
  // division by zero for an empty image.
  const size_t pitch = rows.size() / size_t(std::max(image.height(), 1));
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    std::memcpy(row, rows.data() + size_t(y) * pitch, size_t(image.width()) * 4);
    for (int x = 0; x < image.width(); ++x) row[x * 4 + 3] = 255;  // the window ignores alpha
  }
  return image;
}

// Pixels whose colour differs (-1 for another size).
inline int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return n;
}

struct LoggedLine {
  std::string text;
  int level;
};

class PresentationTest : public ::testing::Test {
 public:
  void SetUp() override {
    testsupport::testApplication();
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    d3d12::resetAdapters();
    d3d12::clearInjectedFailures();
    resetDriverChecksForTesting();
    zvdx::suppressMessageBoxes = true;
    m_savedHandler = zvdx::logHandler;
    zvdx::logHandler = {&PresentationTest::record, this};
    // Counted after resetAdapters(), as TearDown does too, so both counts are taken in the same
    // state.
    liveAtStart = d3d12::liveObjectCount();
  }
  void TearDown() override {
    // Runs while the fixture's log handler is still installed, so lines logged during the release
    // still land in m_lines.
    released();
    zvdx::logHandler = m_savedHandler;
    zvdx::suppressMessageBoxes = false;
    d3d12::resetAdapters();
    EXPECT_EQ(d3d12::liveObjectCount(), liveAtStart) << "device objects outlived the test";
  }
  // Override to drop device objects held as members of a derived fixture: those members are
  // destroyed only after TearDown, which would still count them as live.
  virtual void released() {}

  static d3d12::AdapterConfig adapter(const char16_t* name, UINT vendor, double videoGiB, UINT nodes = 1) {
    d3d12::AdapterConfig c;
    c.description = name;
    c.vendorId = vendor;
    // Fractions of a GiB work: 0.5 gives 536870912 bytes.
    c.dedicatedVideoMemory = UINT64(videoGiB * double(UINT64(1) << 30));
    c.nodeCount = nodes;
    return c;
  }

  // Writes values under HKEY_LOCAL_MACHINE\<key> (DWORD or text).
  void seedDword(const char* key, const char* name, uint32_t value) {
    win32::HKEY k = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_LOCAL_MACHINE, key, &k), 0);
    ASSERT_EQ(win32::RegSetValueEx(k, name, 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value), 4),
              0);
    win32::RegCloseKey(k);
  }
  void seedText(const char* key, const char* name, const char* text) {
    win32::HKEY k = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_LOCAL_MACHINE, key, &k), 0);
    // The length includes the terminating zero, so "19045" is stored as 6 bytes.
    ASSERT_EQ(win32::RegSetValueEx(k, name, 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(text),
                                   win32::DWORD(std::strlen(text) + 1)),
              0);
    win32::RegCloseKey(k);
  }
  void seedWindows(uint32_t major, const char* build) {
    const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    seedDword(key, "CurrentMajorVersionNumber", major);
    seedDword(key, "CurrentMinorVersionNumber", 0);
    seedText(key, "CurrentBuildNumber", build);
  }

  // Returns a copy made under the lock, so a caller can walk it while another thread logs.
  std::vector<LoggedLine> lines() {
    std::lock_guard lock(m_lock);
    return m_lines;
  }
  // Level 0 stands for any level, so a line of level 0 cannot be asked for on its own.
  bool logged(const std::string& text, int level = 0) {
    for (const LoggedLine& l : lines())
      if (l.text == text && (level == 0 || l.level == level)) return true;
    return false;
  }
  bool loggedStart(const std::string& prefix) {
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    for (const LoggedLine& l : lines())
      if (l.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string dump() {
    std::string out;
    for (const LoggedLine& l : lines()) out += "\n  [" + std::to_string(l.level) + "] " + l.text;
    return out;
  }
  void clearLog() {
    std::lock_guard lock(m_lock);
    m_lines.clear();
  }

  // A shown viewport of the given size, as the main window holds it.
  std::unique_ptr<ToviraViewportWidget> shownViewport(int w, int h) {
    auto v = std::make_unique<ToviraViewportWidget>();
    v->resize(w, h);
    v->show();
    return v;
  }

  testsupport::TempFolder folder;
  int64_t liveAtStart = 0;

 private:
  // Static because the handler is a plain function with a context pointer; self is the fixture
  // passed in SetUp. One trailing newline is dropped, so tests compare the bare text.
  static void record(void* self, const char* text, int level, int) {
    auto* t = static_cast<PresentationTest*>(self);
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(t->m_lock);
    t->m_lines.push_back({line, level});
  }
  std::mutex m_lock;
  std::vector<LoggedLine> m_lines;
  zvdx::LogHandler m_savedHandler{};
};

}  // namespace apptest
