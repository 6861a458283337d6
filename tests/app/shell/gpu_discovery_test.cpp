// GPU and system discovery as the presentation renderer runs it at start-up:
// the compatibility rules and device choice over configured adapters, the
// Windows version and scheduling report from the registry store, the driver
// checks' failure paths, the -deviceList printout and saved-device matching.
#include "app/presentation/gpu_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/presentation/tovira_gui.h"
#include "app/shell/renderer_fixture.h"

namespace apptest {
namespace {

using d3d12::AdapterConfig;

// PCI vendor numbers, given to adapter() so that the vendor rules can be tried with made-up names
// and memory sizes.
constexpr UINT kNvidia = 0x10DE, kAmd = 0x1002, kIntel = 0x8086;
constexpr int kInf = zvdx::kLogInfo, kWrn = zvdx::kLogWarning, kDev = zvdx::kLogDebug;

// Adds nothing to the base, but gives these tests their own suite name and the seed functions a
// type to take.
class DiscoveryTest : public PresentationTest {};

// One start-up: the adapters and registry it finds, and the log, devices and error it must end
// with. Rows are filled by position, so a new member belongs at the end with a default, as error
// has; otherwise the existing rows shift.
struct DiscoveryCase {
  const char* what;
  std::vector<AdapterConfig> adapters;
  std::vector<int> selection;
  // May be null, which leaves the registry empty for that row.
  std::function<void(DiscoveryTest&)> seed;  // registry values before construction
  std::vector<std::pair<int, std::string>> logs;
  std::vector<std::string> absent;
  std::vector<int> used;     // adapter indices whose info is marked used, in the devices' order
  const char* error = "";    // a part of the error text; "" means it stays empty
};

// Has enough memory to pass that rule and differs in its tier alone, so a refusal can come only
// from the missing inline ray tracing, which DXR brings with tier 1.1.
AdapterConfig twoTier10() {
  AdapterConfig c = DiscoveryTest::adapter(u"Old Radeon", kAmd, 8);
  c.raytracingTier = D3D12_RAYTRACING_TIER_1_0;
  return c;
}

AdapterConfig integratedIntel() {
  AdapterConfig c = DiscoveryTest::adapter(u"Intel(R) UHD Graphics 630", kIntel, 0);
  // 128 << 20 is 134217728 bytes, or 128 MB, shifted in 64 bits. Together with no dedicated video
  // memory and uma set, this describes an integrated device.
  c.dedicatedSystemMemory = UINT64(128) << 20;
  c.uma = true;
  return c;
}

// With schedulingKey the driver key is created but no HwSchMode value is put in it. That is the
// state in which build 22000 must report scheduling ON and build 19045 off.
void seedBuild(DiscoveryTest& t, const char* build, bool schedulingKey) {
  t.seedWindows(10, build);
  if (schedulingKey) {
    win32::HKEY k = nullptr;
    // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
    // calling test still goes on to build its renderer.
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers",
                                    &k),
              0);
    win32::RegCloseKey(k);
  }
}

TEST_F(DiscoveryTest, Discovery_RulesChooseTheDevicesAndLogWhy) {
  // The choice rules, by example: of 8 GB NVIDIA and 12 GB AMD the larger comes first and sets the
  // vendor, so #0 is skipped. At most two nodes are taken: two one-node adapters or a single
  // two-node one. A selection outranks size, so {0} picks the 8 GB card over the 16 GB one.
  const std::vector<DiscoveryCase> cases = {
      {"a discrete 3.5 GB adapter",
       {adapter(u"Small Radeon", kAmd, 3.5)},
       {},
       nullptr,
       {{kWrn, "  Can't use device #0 (0x0). Skipping."}},
       {},
       {},
       "No suitable GPU device found! A DXR-compatible device is required."},
      {"NVIDIA and AMD: the larger one sorts first, the other is another vendor",
       {adapter(u"GeForce", kNvidia, 8), adapter(u"Radeon", kAmd, 12)},
       {},
       nullptr,
       {{kInf, "Using device #1 [1 node ]."},
        {kWrn, "Skipping device #0 because mixing vendors is not supported."}},
       {},
       {1}},
      {"integrated Intel beside NVIDIA",
       {integratedIntel(), adapter(u"GeForce", kNvidia, 8)},
       {},
       nullptr,
       {{kInf, "Disabled integrated device #0 Intel(R) UHD Graphics 630 because a discrete device is present."},
        {kInf, "Using device #1 [1 node ]."}},
       {"Using device #0 [1 node ]."},
       {1}},
      {"three one-node NVIDIA adapters: two are taken",
       {adapter(u"GeForce A", kNvidia, 8), adapter(u"GeForce B", kNvidia, 8), adapter(u"GeForce C", kNvidia, 8)},
       {},
       nullptr,
       {{kInf, "Using device #0 [1 node ]."}, {kInf, "Using device #1 [1 node ]."}},
       {"Using device #2 [1 node ]."},
       {0, 1}},
      {"a two-node adapter fills the total alone",
       {adapter(u"Linked GeForce", kNvidia, 16, 2), adapter(u"GeForce", kNvidia, 8)},
       {},
       nullptr,
       {{kInf, "Using device #0 [2 nodes]."}},
       {"Using device #1 [1 node ]."},
       {0}},
      {"a selection naming the smaller adapter puts it first and drops the other",
       {adapter(u"Radeon 8", kAmd, 8), adapter(u"Radeon 16", kAmd, 16)},
       {0},
       nullptr,
       {{kInf, "Using device #0 [1 node ]."}},
       {"Using device #1 [1 node ]."},
       {0}},
      {"ray-tracing tier 1.0",
       {twoTier10()},
       {},
       nullptr,
       {{kWrn, "  Can't use device #0 - no INLINE raytracing support (0x0). Skipping."}},
       {},
       {},
       "No suitable GPU device found!"},
      {"Windows 10 build 17134",
       {AdapterConfig{}},
       {},
       [](DiscoveryTest& t) { seedBuild(t, "17134", false); },
       {{kInf, "Windows version is 10.0.17134."}},
       {"Using device #0 [1 node ]."},
       {},
       "Windows version is 10.0.17134.\nMinimum required Windows 10 version is build 17763 (update 1809)!"},
      {"no HwSchMode on build 22000",
       {AdapterConfig{}},
       {},
       [](DiscoveryTest& t) { seedBuild(t, "22000", true); },
       {{kInf, "Hardware accelerated scheduling: ON"}, {kInf, "Using device #0 [1 node ]."}},
       {},
       {0}},
      {"no HwSchMode on build 19045",
       {AdapterConfig{}},
       {},
       [](DiscoveryTest& t) { seedBuild(t, "19045", true); },
       {{kInf, "Hardware accelerated scheduling: off"}},
       {},
       {0}},
      {"the registry stand-in as it ships: no version, no driver key",
       {AdapterConfig{}},
       {},
       nullptr,
       {{kWrn, "Failed to read Windows version"}, {kDev, "Failed to read graphics driver registry options"}},
       {},
       {0}},
      {"an NVIDIA adapter runs the driver check, which finds nothing and start-up goes on",
       {adapter(u"GeForce", kNvidia, 8)},
       {},
       nullptr,
       {{kWrn, "Failed to detect NVIDIA driver version."}},
       {},
       {0}},
  };
  // The order matters: adapters, driver checks and registry are put in place before the renderer
  // exists, because discovery runs in its constructor.
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.what);
    d3d12::configureAdapters(c.adapters);
    resetDriverChecksForTesting();
    // Without this the build seeded by one row would last into the next, and the row expecting
    // "Failed to read Windows version" would find 19045. Removing a folder that does not exist is
    // no error.
    std::filesystem::remove_all(folder / "solvane-registry");
    if (c.seed) c.seed(*this);
    // Cleared after seeding, so that the absent texts are judged against this row's start-up and
    // not an earlier one.
    clearLog();
    auto viewport = shownViewport(64, 40);
    ZUtils::Table<int> selection;
    for (int s : c.selection) selection.append(s);
    {
      AppRenderer renderer(viewport->nativeHandle(), 64, 40, selection);
      for (const auto& [level, text] : c.logs) EXPECT_TRUE(logged(text, level)) << text << dump();
      for (const std::string& text : c.absent) EXPECT_FALSE(logged(text)) << text << dump();
      // The text's pointer may be null when there is no error, and a std::string must not be built
      // from null.
      const std::string error = renderer.getErrorText().ptr() ? renderer.getErrorText().ptr() : "";
      // An empty expectation demands an empty error; otherwise finding the part is enough, so the
      // row can leave out the rest of the message.
      if (*c.error)
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      else
        EXPECT_EQ(error, "");
      std::vector<int> used;
      for (int i = 0; i < renderer.deviceInfos.count; ++i)
        if (renderer.deviceInfos[i].used) used.push_back(i);
      // The loop above collects indices in ascending order, while c.used is in order of choice.
      // Sorting a copy compares membership alone: a choice of {1, 0} would be compared as {0, 1}.
      // The order itself is checked on the devices below.
      std::vector<int> sortedWant = c.used;
      std::sort(sortedWant.begin(), sortedWant.end());
      EXPECT_EQ(used, sortedWant);
      // Must stop the test on a mismatch, since the loop below indexes devices by the expected
      // count.
      ASSERT_EQ(renderer.devices.count, int(c.used.size()));
      // Devices come in the order of choice, element 0 presenting.
      for (size_t d = 0; d < c.used.size(); ++d) {
        d3d12::Device* device = d3d12::Device::from(renderer.devices[int(d)].get());
        // The description serves as the adapter's identity, so adapters within a row need
        // different names for a wrong order to show.
        EXPECT_EQ(device->physical()->config().description,
                  c.adapters[size_t(c.used[d])].description);
      }
      // Start-up makes a swap chain only if a device was taken and no error is expected.
      EXPECT_EQ(bool(renderer.swapChain), !c.used.empty() && !*c.error);
      if (!c.selection.empty()) EXPECT_TRUE(renderer.deviceInfos[c.selection[0]].userSelected);
    }
  }
}

TEST_F(DiscoveryTest, Discovery_DefaultDevicePassesEveryRule) {
  auto viewport = shownViewport(32, 32);
  AppRenderer renderer(viewport->nativeHandle(), 32, 32, ZUtils::Table<int>());
  EXPECT_STREQ(renderer.getErrorText().ptr() ? renderer.getErrorText().ptr() : "", "");
  ASSERT_EQ(renderer.deviceInfos.count, 1);
  const DeviceInfo& info = renderer.deviceInfos[0];
  EXPECT_STREQ(info.name.ptr(), "Solvane CPU Device");
  EXPECT_EQ(info.vendor, DeviceInfo::kOther);
  EXPECT_FALSE(info.integrated);
  EXPECT_TRUE(info.rayTracingOk);
  EXPECT_TRUE(info.used);
  EXPECT_EQ(info.nodeCount, 1);
  // Counted in GB, while the log line below gives the same memory in MB: 8 * 1024 = 8192.
  EXPECT_FLOAT_EQ(info.memory, 8.0f);
  EXPECT_TRUE(logged("Device #0: Solvane CPU Device, 8192 MB (DevId=0x1, SubSysId=0x0)", kInf)) << dump();
  EXPECT_TRUE(loggedStart("  Output device: \\\\.\\DISPLAY1, HDR=0, BitsPerColor=8, ColorSpace=0,")) << dump();
  EXPECT_TRUE(loggedStart("System memory: ")) << dump();
  EXPECT_FALSE(renderer.hdrCapable);
  EXPECT_EQ(renderer.getNvidiaDriverVersion().length(), 0);
  EXPECT_EQ(renderer.getAmdDriverVersion().length(), 0);
  // Without an H.264 encoder in libavcodec capture fails through its text.
  NVENCEncoder::defaults().h264 = "no-such-encoder";
  // The defaults are shared beyond this renderer and are put back on the next line. The check
  // between is an EXPECT, so a failure here still reaches the restoring line; an ASSERT would
  // leave the bad encoder name for later tests.
  EXPECT_FALSE(renderer.startEncoding("/tmp/x.mp4", 0, 0, 30000, false, false));
  NVENCEncoder::defaults() = NVENCEncoder::Options();
  EXPECT_STREQ(renderer.videoErrorText.ptr(), "Failed to initailize NVENC.");
  EXPECT_TRUE(logged("Error: NVENC failed to initialize", zvdx::kLogError)) << dump();
  EXPECT_FALSE(renderer.encodeCopies[0]);
  EXPECT_FALSE(renderer.hasOpenCapture());
}

TEST_F(DiscoveryTest, Discovery_Hdr10OutputMakesHdrCapableAndOnlyThenHdrSwitches) {
  for (bool hdr10 : {false, true}) {
    SCOPED_TRACE(hdr10 ? "HDR10 output" : "SDR output");
    AdapterConfig c;
    if (hdr10) {
      // The first output stays SDR and just the copy becomes HDR10, so this also shows that one
      // capable output among several is enough.
      c.outputs.push_back(c.outputs[0]);
      c.outputs[1].colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
      c.outputs[1].deviceName = u"\\\\.\\DISPLAY2";
    }
    d3d12::configureAdapters({c});
    auto viewport = shownViewport(32, 24);
    ToviraGUI overlay;
    AppRenderer renderer(viewport->nativeHandle(), 32, 24, ZUtils::Table<int>());
    ASSERT_TRUE(renderer.swapChain);
    EXPECT_EQ(renderer.hdrCapable, hdr10);
    // Cleared so that the later check sees what setHdrOutput did, not what construction left
    // behind.
    renderer.swapChainChanged = false;
    // The result tells whether the format changed, not whether the call was valid: on the SDR
    // output the request leaves the 8-bit format and answers false.
    EXPECT_EQ(renderer.setHdrOutput(true, &overlay), hdr10);
    DXGI_SWAP_CHAIN_DESC1 desc{};
    ASSERT_EQ(renderer.swapChain->GetDesc1(&desc), S_OK);
    EXPECT_EQ(desc.Format, hdr10 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(renderer.backBufferFormat, desc.Format);
    EXPECT_EQ(renderer.swapChainChanged, hdr10);
    // The overlay draws into the same back buffer, so its format has to agree with the swap
    // chain's in both rounds, switched or not.
    EXPECT_EQ(overlay.backBufferFormat, desc.Format);
    if (hdr10) {
      // The swap chain uses linear values with 709 primaries in 16-bit float, although the output
      // itself reports the 2020 primaries with the G2084 curve.
      EXPECT_EQ(renderer.colorSpace, DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709);
      EXPECT_TRUE(renderer.setHdrOutput(false, &overlay));
      ASSERT_EQ(renderer.swapChain->GetDesc1(&desc), S_OK);
      EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
      EXPECT_FALSE(renderer.setHdrOutput(false, &overlay)) << "same format: no resize";
    }
  }
}

TEST_F(DiscoveryTest, DeviceList_PrintsEveryAdapterAndNoAdaptersIsAnError) {
  struct Case {
    const char* what;
    std::vector<AdapterConfig> adapters;
    std::vector<std::string> lines;  // regular expressions after the heading
  };
  // A software adapter under Microsoft's vendor number. It keeps its place in the list as "<system
  // reserved>", so the card after it is still #1.
  AdapterConfig basic = adapter(u"Microsoft Basic Render Driver", 0x1414, 0);
  const Case cases[] = {
      {"default", {AdapterConfig{}}, {R"( \[#0\] 1x "Solvane CPU Device" \d+\.\d\d GB, compatible)"}},
      {"basic render driver and a small card",
       {basic, adapter(u"Small Radeon", kAmd, 3.5)},
       {R"( \[#0\] <system reserved>)", R"( \[#1\] 1x "Small Radeon" 3\.50 GB, INCOMPATIBLE)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3d12::configureAdapters(c.adapters);
    ::testing::internal::CaptureStdout();
    // Called without a renderer: it looks at the configured adapters by itself and prints to
    // standard output, which is why the capture surrounds it.
    AppRenderer::getDeviceList();
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    size_t start = 0;
    // Collects the text before each newline, so an unfinished last line is not counted: "a\nb\n"
    // gives two lines, "a\nb" gives one. The count check below therefore also requires the final
    // newline.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      got.push_back(out.substr(start, nl - start));
    ASSERT_EQ(got.size(), c.lines.size() + 1) << out;
    EXPECT_EQ(got[0], "Devices detected on the system:");
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(got[i + 1], std::regex(c.lines[i]))) << got[i + 1];
  }

  // An empty list means no adapters at all, not a return to the default one. The renderer can
  // still be constructed; it reports through its error text and holds no swap chain or command
  // wrapper.
  d3d12::configureAdapters({});
  auto viewport = shownViewport(32, 24);
  AppRenderer renderer(viewport->nativeHandle(), 32, 24, ZUtils::Table<int>());
  EXPECT_STREQ(renderer.getErrorText().ptr(), "No suitable GPU device found! A DXR-compatible device is required.");
  EXPECT_FALSE(renderer.swapChain);
  EXPECT_FALSE(renderer.commandWrapper);
  // Whatever the owner does with an unusable renderer does nothing.
  EXPECT_EQ(renderer.renderFrame(nullptr, nullptr, 0, 0), 0u);
  // Neither call may rely on a device or swap chain being there; the missing heap afterwards shows
  // that createResources stopped early.
  renderer.updateSwapChain();
  renderer.createResources();
  EXPECT_FALSE(renderer.rtvHeap);
}

TEST_F(DiscoveryTest, SavedDevice_MatchesByNameIdsAndNodeCount) {
  AdapterConfig a = adapter(u"Radeon", kAmd, 8);
  a.deviceId = 0x73BF;
  a.subSysId = 0x1234;
  // Equal to the first in name and both ids, so the node count alone can tell the two apart.
  AdapterConfig b = a;
  b.nodeCount = 2;
  d3d12::configureAdapters({a, b});
  struct Case {
    const char* what;
    const char* name;
    uint32_t nodes, deviceId, subsys;
    int32_t index;
  };
  // Each refused row changes one field of the first row, so a field left out of the comparison
  // shows up as an index where -1 is wanted. "Radeon Pro" makes sure that a name which merely
  // begins alike does not match. A node count of 0 matches any, and the lower index wins.
  const Case cases[] = {
      {"one node", "Radeon", 1, 0x73BF, 0x1234, 0},
      {"two nodes: the second adapter", "Radeon", 2, 0x73BF, 0x1234, 1},
      {"node count unknown: the first", "Radeon", 0, 0x73BF, 0x1234, 0},
      {"three nodes", "Radeon", 3, 0x73BF, 0x1234, -1},
      {"other subsystem", "Radeon", 1, 0x73BF, 0x1, -1},
      {"other device id", "Radeon", 1, 0x73B0, 0x1234, -1},
      {"other name", "Radeon Pro", 1, 0x73BF, 0x1234, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedDevice saved;
    saved.name = c.name;
    saved.nodeCount = c.nodes;
    saved.deviceId = c.deviceId;
    saved.subsysId = c.subsys;  // the UUID stays all zero
    EXPECT_EQ(getDXDeviceIndex(saved), c.index);
  }
}

// The result is the length without the closing zero: "431.06" gives 6, its minor part padded to
// two digits. 300 characters cannot fit in 256 bytes, and the answer is then -1 rather than the
// length that would have been needed, as standard snprintf gives.
TEST(DiscoveryFormat, FormatToBufferAnswersMinusOneWhenCut) {
  char buffer[256];
  EXPECT_EQ(formatToBuffer(buffer, "%d.%02d", 431, 6), 6);
  EXPECT_STREQ(buffer, "431.06");
  const std::string long300(300, 'x');
  EXPECT_EQ(formatToBuffer(buffer, "%s", long300.c_str()), -1);
}

}  // namespace
}  // namespace apptest
