/*
 * Starts a complete hub on D3D12 devices made from configured adapters and checks what start-up
 * built, logged and released. A test configures adapters, creates one D3D12 device for each and
 * hands the list to the hub constructor. It then reads the result from the hub's context (renderer
 * devices, pipeline slots, managers) and from a log that collects messages of every thread.
 * Positions in that log prove the order of start-up steps. Cases that loop over configurations
 * drop the hub and then the devices before the next round, because the device table is appended
 * to. Two small tests at the side call the compute-unit lookup and the scene-deletion thread
 * without a hub.
 */
#include "zvdx/core/tovira_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/dxgi_factory.h"
#include "platform/d3d12/failure_injection.h"
#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/wait_until.h"
#include "utils/core/system_info.h"
#include "utils/core/thread_manager.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/device.h"
#include "zvdx/device/generate_mips_pass.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/wind_animate_pass.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "scatter/scatter_startup.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// The log of a whole hub, whose pool threads log too.
class HubLog {
 public:
  // The handler is installed in the body, after the lock and the line list exist, since another
  // thread may log at once. The destructor puts the previous handler back, so two of these objects
  // must be destroyed in reverse order of construction.
  HubLog() : m_saved(logHandler) { logHandler = {&HubLog::write, this}; }
  ~HubLog() { logHandler = m_saved; }

  struct Line {
    std::string text;
    int level;
  };
  // Returns a copy made under the lock, so callers can walk the lines while pool threads go on
  // appending.
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // Index of the first line matching `pattern` at `level`, -1 when none.
  int find(const std::string& pattern, int level) {
    // The pattern must match the whole line, and it is a regular expression: literal dots and
    // brackets need a backslash. The index returned is a position in time, so two results can be
    // compared to see which message came first.
    const std::regex re(pattern);
    const std::vector<Line> all = lines();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].level == level && std::regex_match(all[i].text, re)) return int(i);
    return -1;
  }
  // Unlike find, this takes lines of any level, which suits checks that a message is absent or
  // appeared exactly once.
  int count(const std::string& pattern) {
    const std::regex re(pattern);
    int n = 0;
    for (const Line& l : lines()) n += std::regex_match(l.text, re) ? 1 : 0;
    return n;
  }

 private:
  // The logger calls back with the pointer stored beside the function, which is how a static
  // function reaches its object.
  static void write(void* self, const char* text, int level, int) {
    auto* log = static_cast<HubLog*>(self);
    std::lock_guard<std::mutex> guard(log->m_lock);
    std::string t = text;
    // One trailing newline is cut off, because a pattern written without it would not match the
    // whole text.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    log->m_lines.push_back({t, level});
  }
  LogHandler m_saved;
  std::mutex m_lock;
  std::vector<Line> m_lines;
};

// Holds the devices, the hub and its log for one test. A test may drop the hub itself to look at
// the state after teardown; released() then finds it already empty.
class ToviraHubTest : public d3d12::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // A value inherited from the shell would switch the node link benchmark on in tests that do
    // not ask for it.
    unsetenv("ZVDX_BENCH_NODE_LINKS");
    suppressMessageBoxes = true;
    // The old log goes before the new one is constructed. In a plain assignment the new log would
    // save the old one's handler, and the old one's destructor would then uninstall the new log.
    log.reset();
    log = std::make_unique<HubLog>();
  }
  void released() override {
    // The hub goes first, as it uses the devices and still logs while it tears down. The log
    // therefore has to outlive it, and the global handler is restored last.
    hub.reset();
    d3dDevices.freeMem();
    unsetenv("ZVDX_BENCH_NODE_LINKS");
    log.reset();
    suppressMessageBoxes = false;
  }

  // One D3D12 device per configured adapter, in order.
  void makeDevices(const std::vector<d3d12::AdapterConfig>& configs) {
    // The adapters are configured before the factory is made, and the factory then enumerates them
    // by the same index. Devices are appended, so the table must be empty on entry for
    // d3dDevices[i] to belong to configs[i].
    d3d12::configureAdapters(configs);
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    for (UINT i = 0; i < configs.size(); ++i) {
      IDXGIAdapter1Ptr adapter;
      ASSERT_EQ(factory->EnumAdapters1(i, adapter.put()), S_OK);
      ID3D12DevicePtr device;
      ASSERT_EQ(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
      d3dDevices.append(device);
    }
  }
  // An adapter with this many linked nodes and defaults for everything else.
  static d3d12::AdapterConfig nodes(UINT count) {
    d3d12::AdapterConfig c;
    c.nodeCount = count;
    return c;
  }
  // The whole log with its levels, appended to an expectation's message so that a mismatch shows
  // what was logged instead.
  std::string dump() {
    std::string out;
    for (const HubLog::Line& l : log->lines()) out += "\n  [" + std::to_string(l.level) + "] " + l.text;
    return out;
  }
  // The null arguments leave the hub to use the process's shared property descriptions and to make
  // its own direct queue.
  void build() { hub = std::make_unique<ToviraHub>(nullptr, d3dDevices, 0, nullptr); }

  // The reference points into the hub's context, so it must not be used after hub.reset().
  const ZUtils::Table<Device*, 100>& devices() const { return hub->context->devices; }
  PipelineSlot& slot(int i) const { return (*hub->context->pipelines)[i]; }

  ZUtils::Table<ID3D12DevicePtr, 100> d3dDevices;
  std::unique_ptr<ToviraHub> hub;
  std::unique_ptr<HubLog> log;
};

TEST_F(ToviraHubTest, ToviraHub_OneNodeDeviceStartsUpInOrderAndTearsDown) {
  makeDevices({{}});
  // Scatter's state belongs to the process, so teardown is compared with the state found here and
  // not with a fixed "stopped".
  const bool scatterBefore = Ostrel::Scatter::isStarted();
  build();
  EXPECT_TRUE(Ostrel::Scatter::isStarted());

  const int pool = log->find(
      "Created ThreadManager for " + std::to_string(ZUtils::getNumThreads()) + " threads", kLogInfo);
  // Beside zvdx_core_tests the type catalogue library waits in "plugins";
  // the copy of this test in without_plugins/ has no such folder.
  char folder[8192] = {};
  ASSERT_TRUE(ZUtils::getModuleDirectory(folder, sizeof folder));
  const bool withPlugins = std::filesystem::exists(std::string(folder) + "/plugins");
  // Either outcome is one line at the same point of start-up: the timing message with the
  // catalogue's type count, or an error when the folder is absent. The hub is expected to come up
  // in both cases.
  const int plugins =
      withPlugins ? log->find("Loading " + std::to_string(zorv::catalogue::types().size()) +
                                  " Zorv plugins took [0-9]+ ms\\.",
                              kLogInfo)
                  : log->find("Error: Failed to load Zorv plugins from .*/plugins/\\*\\.\\*!", kLogError);
  const int units = log->find("Defaulting to 128 SMs for device 'Solvane CPU Device'\\.", kLogInfo);
  const int pipelines = log->find("Creating raytracing pipeline state\\(s\\) took [0-9]+ ms\\.", kLogInfo);
  // A missing line has index -1, so this chain proves presence as well as order: with the pool at
  // 0, an absent plug-in line gives -1 > 0 and the check does not hold.
  EXPECT_GE(pool, 0);
  EXPECT_GT(plugins, pool);
  EXPECT_GT(units, plugins);
  EXPECT_GT(pipelines, units);
  EXPECT_EQ(log->count("Could not initialize NV API.*"), 0) << "no NVIDIA adapter was met";
  EXPECT_GE(log->find("new TextureManager time : [0-9.]+ seconds", kLogDebug), 0);
  // The one error allowed is the plug-in message. The result 0 means the line begins with it; any
  // other text gives a later position or npos.
  for (const HubLog::Line& l : log->lines())
    if (l.level == kLogError) EXPECT_EQ(l.text.find("Error: Failed to load Zorv plugins"), 0u) << l.text;

  ASSERT_EQ(devices().count, 1);
  const Device& device = *devices()[0];
  EXPECT_EQ(device.computeUnits, 128);
  EXPECT_EQ(std::string(device.name.ptr()), "Solvane CPU Device");
  EXPECT_EQ(device.nodeMask, 1u);
  // Just the first 40 characters are compared, the length of the expected text, so anything that
  // follows it in the object's name is ignored.
  EXPECT_EQ(d3d12::objectName(device.directWrapper->queue.get()).substr(0, 40),
            std::u16string(u"ToviraCore Command Queue for device 0[0]"));
  EXPECT_EQ(d3d12::objectName(device.copyWrapper->commandList.get()).substr(0, 44),
            std::u16string(u"ToviraCore COPY Command List for device 0[0]"));

  // Its own three scene root signatures, its own state object.
  const char16_t* names[] = {u"Scene GRS", u"Scene, Geometry LRS", u"Scene GRS with Mesh Lights"};
  for (int i = 0; i < 3; ++i) {
    // The held objects have a general type; the query gives null if one is something other than a
    // root signature.
    auto signature = device.heldObjects[i].as<ID3D12RootSignature>();
    ASSERT_TRUE(signature) << i;
    EXPECT_EQ(d3d12::objectName(signature.get()), names[i]);
  }
  ASSERT_EQ(hub->context->pipelines->count, 1);
  EXPECT_TRUE(slot(0).stateObject);
  ASSERT_NE(slot(0).record, nullptr);
  EXPECT_FALSE(slot(0).shared);
  // The six built-in callables, then one per registered node type; the
  // types were looked up in the hub's plug-ins.
  EXPECT_EQ(hub->context->shadingGraphs->callableCount(), 108);
  // 6 built-in callables plus 108 node types make 114. Indices 0 to 5 are the built-in ones, so
  // index 6 is the first node type.
  EXPECT_EQ(slot(0).record->callableCount(), 114);
  EXPECT_EQ(slot(0).record->callables[6], u"call_zorv_UVWGenChannel");
  EXPECT_EQ(hub->context->shadingGraphs->findPlugin("TexBitmap")->hasMappedTextureParams, withPlugins ? 1 : 0);

  // Every compute pass, each on its root signature; the first is the light PDF pass.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(device.computePasses[i].pipelineState) << i;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(device.extraComputePasses[i].pipelineState) << i;
  EXPECT_TRUE(device.generateMipsPass.pipelineState);
  EXPECT_TRUE(device.windAnimatePass.pipelineState);
  // A sample of passes with the name of the root signature each must be bound to. Pass 7 stands
  // out from its neighbours: it needs the variant with mesh lights.
  const std::pair<const ComputeShaderPass*, const char16_t*> signatures[] = {
      {&device.computePasses[0], u"Scene GRS"},
      {&device.computePasses[1], u"Scene GRS"},
      {&device.computePasses[6], u"Scene GRS"},
      {&device.computePasses[7], u"Scene GRS with Mesh Lights"},
      {&device.computePasses[8], u"Subdiv Root Signature"},
      {&device.computePasses[9], u"Skybake Root Signature"},
      {&device.extraComputePasses[2], u"Scene GRS"},
  };
  for (const auto& [pass, name] : signatures) {
    ASSERT_TRUE(pass->rootSignature);
    EXPECT_EQ(d3d12::objectName(pass->rootSignature.get()), name);
  }

  // The shared tables reached the device.
  EXPECT_EQ(device.shaderTables[Device::kPerlinNoise].count, 1024);
  EXPECT_EQ(device.shaderTables[Device::kBaseOffsetPairs].count, 500);
  EXPECT_EQ(device.shaderTables[Device::kInverse].count, 24);

  EXPECT_TRUE(hub->context->textureManager->threadsRunning());
  EXPECT_NE(hub->context->textureManager->commandWrappers->at(0, 0), nullptr);
  // The shading graphs must point at the hub's own texture manager, not at a second one.
  EXPECT_EQ(hub->context->shadingGraphs->textureManager, hub->context->textureManager);
  // Dropped here and not in the fixture, so that the state after teardown can be compared within
  // the test.
  hub.reset();
  EXPECT_EQ(Ostrel::Scatter::isStarted(), scatterBefore);
}

// The constructor throws, so the hub's destructor does not run and construction itself has to undo
// what it had started. The message is part of the check, hence the explicit catch.
TEST_F(ToviraHubTest, ToviraHub_EmptyDeviceListThrowsAndUndoesTheStartUp) {
  const bool scatterBefore = Ostrel::Scatter::isStarted();
  try {
    build();
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "ToviraHub requires non-empty device list");
  }
  EXPECT_EQ(Ostrel::Scatter::isStarted(), scatterBefore);
}

TEST_F(ToviraHubTest, ToviraHub_NodeWithoutItsQueueThrowsAfterTearingDown) {
  makeDevices({nodes(2)});
  const bool scatterBefore = Ostrel::Scatter::isStarted();
  // Node 0's wrappers make two queues; node 1's direct queue fails.
  d3d12::injectFailure(d3d12::Call::CreateCommandQueue, E_OUTOFMEMORY, 1, 2);
  EXPECT_ANY_THROW(build());
  // The line appears once per renderer device that gets as far as counting its units. A count of 1
  // shows that node 0 passed that step and that node 1 stopped before it.
  EXPECT_EQ(log->count("Defaulting to 128 SMs for device .*"), 1) << "node 0 was built" << dump();
  EXPECT_EQ(Ostrel::Scatter::isStarted(), scatterBefore);
  // The fixture's end checks that node 0's device and wrappers are gone.
}

// nodes and shared run in parallel, one entry for each renderer device expected, in the order the
// hub creates them.
struct NodeCase {
  const char* name;
  std::vector<UINT> nodeCounts;                 // per D3D12 device
  std::vector<std::pair<int, uint32_t>> nodes;  // (D3D12 device, node mask) per renderer device
  std::vector<bool> shared;                     // per pipeline slot
};

TEST_F(ToviraHubTest, ToviraHub_NodesBecomeDevicesAndLinkedNodesShare) {
  // A further node is skipped when exactly two renderer devices exist. With {4}, nodes 0 and 1
  // make two, so nodes 2 and 3 are left out. With {1, 3}, the second adapter's node 0 makes two
  // and its others are skipped. With {2, 2}, the second adapter's node 0 makes three, so its node
  // 1 is taken as well.
  const NodeCase cases[] = {
      {"four nodes give their first two", {4}, {{0, 1}, {0, 2}}, {false, true}},
      {"second device adds only its node 0", {1, 3}, {{0, 1}, {1, 1}}, {false, false}},
      {"the skip happens only at two devices",
       {2, 2},
       {{0, 1}, {0, 2}, {1, 1}, {1, 2}},
       {false, true, false, true}},
      {"two nodes then another adapter", {2, 1}, {{0, 1}, {0, 2}, {1, 1}}, {false, true, false}},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<d3d12::AdapterConfig> configs;
    for (UINT n : c.nodeCounts) configs.push_back(nodes(n));
    makeDevices(configs);
    build();
    // This must hold before the loop, which indexes the expected lists by device.
    ASSERT_EQ(devices().count, int(c.nodes.size()));
    for (int i = 0; i < devices().count; ++i) {
      SCOPED_TRACE(i);
      const Device& d = *devices()[i];
      EXPECT_EQ(d.device.get(), d3dDevices[c.nodes[i].first].get());
      EXPECT_EQ(d.nodeMask, c.nodes[i].second);
      // The mask covers all nodes of the adapter, including those that did not become renderer
      // devices: 4 nodes give (1 << 4) - 1 = 15 although two are used.
      EXPECT_EQ(d.allNodesMask, int((1u << c.nodeCounts[c.nodes[i].first]) - 1));
      EXPECT_EQ(slot(i).shared, c.shared[i]);
      EXPECT_TRUE(slot(i).stateObject);
      if (c.shared[i]) {
        // Node k > 0 borrows node k - 1's signatures and pipeline.
        const Device& previous = *devices()[i - 1];
        for (int r = 0; r < 3; ++r) EXPECT_EQ(d.heldObjects[r].get(), previous.heldObjects[r].get());
        EXPECT_EQ(d.computePasses[1].rootSignature.get(), previous.computePasses[1].rootSignature.get());
        EXPECT_EQ(slot(i).stateObject.get(), slot(i - 1).stateObject.get());
        EXPECT_EQ(slot(i).record, slot(i - 1).record);
      } else if (i > 0) {
        // A first node has its own objects even when it follows another device, as signatures and
        // state objects are not carried from one D3D12 device to another. Device 0 has no
        // predecessor to compare with.
        EXPECT_NE(d.heldObjects[0].get(), devices()[i - 1]->heldObjects[0].get());
        EXPECT_NE(slot(i).stateObject.get(), slot(i - 1).stateObject.get());
      }
    }
    // The hub is released before the devices it uses, and the table is emptied so that the next
    // case's indices start at 0 again.
    hub.reset();
    d3dDevices.freeMem();
  }
}

// The logged count and the stored count can differ. In both Intel rows the stored value is 5 for
// every 128 units logged: 128 gives 5 and 512 gives 20.
struct VendorCase {
  const char* name;
  UINT vendor;
  UINT deviceId;
  UINT revision;
  const char16_t* description;
  const char* line;  // logged at info level
  int stored;        // the device's compute units
  bool intelWarning;
};

TEST_F(ToviraHubTest, ToviraHub_CountsComputeUnitsByVendor) {
  const VendorCase cases[] = {
      {"NVIDIA without its library", 0x10DE, 0x2684, 0, u"GeForce Test",
       "Defaulting to 128 SMs for device 'GeForce Test'.", 128, false},
      {"AMD id and revision", 0x1002, 0x744C, 0xCC, u"Radeon A", "Detected 84 CUs for device 'Radeon A'.", 84,
       false},
      {"AMD row of the device id", 0x1002, 0x73DF, 0xC7, u"Radeon B",
       "Detected 40 CUs for device 'Radeon B'.", 40, false},
      {"AMD old id", 0x1002, 0x2000, 0, u"Radeon C", "Detected 16 CUs for device 'Radeon C'.", 16, false},
      {"AMD by name", 0x1002, 0x9999, 0, u"Radeon RX 7600", "Detected 96 CUs for device 'Radeon RX 7600'.",
       96, false},
      {"AMD unknown", 0x1002, 0x9999, 0, u"Radeon Pro", "Defaulting to 128 CUs for device 'Radeon Pro'.", 128,
       false},
      {"Intel Arc", 0x8086, 0x56A0, 0, u"Intel(R) Arc(TM) Graphics",
       "Detected 128 EUs for device 'Intel(R) Arc(TM) Graphics'.", 5, true},
      {"other Intel", 0x8086, 0x56A0, 0, u"Intel(R) Arc(TM) A770 Graphics",
       "Detected 512 EUs for device 'Intel(R) Arc(TM) A770 Graphics'.", 20, true},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(c.name);
    d3d12::AdapterConfig config;
    config.vendorId = c.vendor;
    config.deviceId = c.deviceId;
    config.revision = c.revision;
    config.description = c.description;
    // Each case starts with an empty log, so a line left by an earlier adapter cannot satisfy a
    // check or upset the order.
    log.reset();
    log = std::make_unique<HubLog>();
    makeDevices({config});
    build();
    ASSERT_EQ(devices().count, 1);
    EXPECT_EQ(devices()[0]->computeUnits, c.stored);
    EXPECT_EQ(devices()[0]->notIntel, c.vendor != 0x8086);
    // The expected line is plain text, while find wants a pattern. This puts a backslash before
    // each dot and bracket, so "Intel(R)" becomes "Intel\(R\)" and the brackets are not read as a
    // group.
    const int line = log->find(std::regex_replace(c.line, std::regex(R"([().])"), R"(\$&)"), kLogInfo);
    EXPECT_GE(line, 0) << c.line << dump();
    const int intel =
        log->find("Failed to initialize Intel extensions library, falling back to heuristic", kLogWarning);
    // Compared as booleans, so the warning must also be absent for the other vendors.
    EXPECT_EQ(intel >= 0, c.intelWarning);
    // The library is tried first and the heuristic supplies the count afterwards, so the warning
    // comes before the line with the result.
    if (c.intelWarning) EXPECT_LT(intel, line);
    // NVAPI is missing here: initialisation fails with "library not found".
    EXPECT_EQ(log->find("Could not initialize NV API : -2 !", kLogWarning) >= 0, c.vendor == 0x10DE);
    hub.reset();
    d3dDevices.freeMem();
  }
}

// The rows show which rule wins. Id and revision come first: 0x73DF is 36 at revision 0xDF but 40
// at 0xC2. An id such as 0x2FFF gives 16 even with "AMD RX 7" as its name. The name decides for
// what is left: 0x744C at the unlisted revision 0x01 gives 80 through "AMD RX 6800". If nothing
// fits the result is -1, and the hub then falls back to 128.
TEST(AmdComputeUnits, RowsOfTheTableThenIdThenName) {
  struct Row {
    UINT id;
    UINT revision;
    const char16_t* name;
    int units;
  };
  const Row rows[] = {
      {0x744C, 0xC8, u"", 96},
      {0x744C, 0xCE, u"", 80},
      {0x747E, 0xFF, u"", 54},
      {0x7480, 0x00, u"", 32},
      {0x73A2, 0x42, u"", 80},
      {0x73AB, 0x00, u"", 120},
      {0x73DF, 0xDF, u"", 36},
      {0x73DF, 0xC2, u"", 40},
      {0x73DF, 0x17, u"", 40},
      {0x73EF, 0xC1, u"", 23},
      {0x73FF, 0xCB, u"", 28},
      {0x7423, 0x01, u"", 12},
      {0x743F, 0xD7, u"", 12},
      {0x743F, 0xD3, u"", 16},
      {0x1234, 0x00, u"", 16},
      {0x2FFF, 0x00, u"AMD RX 7", 16},
      {0x744C, 0x01, u"AMD RX 6800", 80},
      {0x7500, 0, u"AMD Radeon W6800", 80},
      {0x7500, 0, u"AMD Radeon RX 7900", 96},
      {0x7500, 0, u"RX 7900", -1},
      {0x7500, 0, u"AMD", -1},
  };
  for (const Row& r : rows) {
    DXGI_ADAPTER_DESC1 desc{};
    std::u16string name = r.name;
    // copy() writes no terminator. At most 127 characters go into the 128-element array, and the
    // zeroed description supplies the final null.
    name.copy(desc.Description, 127);
    desc.DeviceId = r.id;
    desc.Revision = r.revision;
    EXPECT_EQ(amdComputeUnits(desc), r.units) << std::hex << r.id << " " << r.revision;
  }
}

// The variable is read as a switch by value, not by presence: "0" must behave like unset.
TEST_F(ToviraHubTest, ToviraHub_NodeLinkBenchmarkOnlyWhenAsked) {
  const char* values[] = {nullptr, "0", "1"};
  for (const char* value : values) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      setenv("ZVDX_BENCH_NODE_LINKS", value, 1);
    else
      unsetenv("ZVDX_BENCH_NODE_LINKS");
    log.reset();
    log = std::make_unique<HubLog>();
    // A link needs two nodes of one adapter; the expected line reports both directions between
    // them.
    makeDevices({nodes(2)});
    build();
    const int line = log->find(
        "Node link for device 'Solvane CPU Device' \\[0->1\\] [0-9.]+ GB/s; \\[1->0\\] [0-9.]+ GB/s",
        kLogDebug);
    // The null test comes first because the unset case has no string to index.
    EXPECT_EQ(line >= 0, value && value[0] == '1');
    hub.reset();
    d3dDevices.freeMem();
  }
}

// Two adapters with one node each give two renderer devices but no linked pair, so nothing is
// measured even though the benchmark is asked for.
TEST_F(ToviraHubTest, ToviraHub_BenchmarkSkipsNodesOfDifferentAdapters) {
  setenv("ZVDX_BENCH_NODE_LINKS", "1", 1);
  makeDevices({{}, {}});
  build();
  EXPECT_EQ(log->count("Node link.*"), 0);
}

// A parsed scene whose deletion blocks until released.
class SlowScene : public ZUtils::ZorvScene {
 public:
  // The future is the test's gate: deletion hangs in the destructor until the promise is set. The
  // flag belongs to the test and must live until the deletion has ended.
  SlowScene(std::shared_future<void> release, std::atomic<bool>* deleted)
      : ZorvScene(nullptr), m_release(std::move(release)), m_deleted(deleted) {}
  ~SlowScene() override {
    m_release.wait();
    // Set after the wait, so a true value proves that the gate was opened and passed.
    m_deleted->store(true);
  }

 private:
  std::shared_future<void> m_release;
  std::atomic<bool>* m_deleted;
};

TEST_F(ToviraHubTest, ToviraHub_TeardownWaitsForSceneDeletions) {
  makeDevices({{}});
  build();
  std::promise<void> release;
  std::atomic<bool> deleted{false};
  hub->context->deleteSceneInBackground(new SlowScene(release.get_future().share(), &deleted));
  // The counter is raised before the call returns, and the closed gate keeps it at 1, so this read
  // does not race with the deletion thread.
  EXPECT_EQ(hub->context->pendingSceneDeletions.load(), 1);
  // Taken on this thread, which will block in hub.reset(). Inside the lambda it would be the
  // releaser's own id.
  const pid_t tearingDown = testsupport::currentThreadId();
  std::thread releaser([&] {
    testsupport::waitUntilThreadSleeps(tearingDown);  // the teardown is waiting
    release.set_value();
  });
  // Blocks until the releaser sees this thread asleep and opens the gate. If teardown did not
  // wait, the hub would be gone with the flag still false.
  hub.reset();
  releaser.join();
  EXPECT_TRUE(deleted.load()) << "the hub went before the scene";
  EXPECT_GE(log->find("Zorv scene deleted in [0-9.]+ seconds\\.", kLogDebug), 0);
}

TEST_F(ToviraHubTest, ToviraHub_TeardownGivesUpOnAStuckSceneDeletion) {
  makeDevices({{}});
  build();
  std::promise<void> release;
  std::atomic<bool> deleted{false};
  // Kept as a plain pointer because the hub is about to go, while the context stays behind for the
  // unfinished deletion.
  HubContext* context = hub->context;
  context->deleteSceneInBackground(new SlowScene(release.get_future().share(), &deleted));
  // The limit is static and shared by every hub of the process, so it is put back right after the
  // teardown that needs the short one.
  const double saved = ToviraHub::sceneDeletionWaitSeconds;
  ToviraHub::sceneDeletionWaitSeconds = 0.05;
  hub.reset();
  ToviraHub::sceneDeletionWaitSeconds = saved;
  EXPECT_FALSE(deleted.load());
  EXPECT_GE(
      log->find("Gave up waiting for 1 scene deletion\\(s\\) after 0\\.05 seconds; plug-ins stay loaded\\.",
                kLogError),
      0);
  // The context was left alive for the deletion, which still finishes.
  release.set_value();
  // Waiting for the counter also keeps the promise and the flag on this stack alive until the
  // deletion thread has finished with them. The scene is deleted before the count goes down, so
  // the flag can be read straight afterwards.
  EXPECT_TRUE(testsupport::waitUntil([&] { return context->pendingSceneDeletions.load() == 0; }));
  EXPECT_TRUE(deleted.load());
}

TEST(DeleteSceneThread, DeletesTheSceneAndCountsDown) {
  std::atomic<int32_t> pending{1};
  // The thread only counts down; raising the counter is up to whoever hands it a scene, which is
  // why it starts at 1 here.
  DeleteSceneThread thread(&pending);
  EXPECT_STREQ(thread.getName(), "DeleteSceneThread");
  std::promise<void> release;
  // run() is called directly and deletes on this thread, so the gate has to be open already or the
  // test would wait for itself.
  release.set_value();
  std::atomic<bool> deleted{false};
  // The scene travels as an integer and run() takes ownership of it, so the test must not delete
  // it.
  thread.run(reinterpret_cast<uint64_t>(new SlowScene(release.get_future().share(), &deleted)));
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(pending.load(), 0);
}

TEST_F(ToviraHubTest, ToviraHub_TakesTheGivenQueueAndDescriptions) {
  makeDevices({nodes(2)});
  ID3D12CommandQueuePtr queue;
  // The last field is the node mask: 1 puts the queue on node 0, the one node that takes the given
  // queue.
  const D3D12_COMMAND_QUEUE_DESC desc{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 1};
  ASSERT_EQ(d3dDevices[0]->CreateCommandQueue(&desc, IID_PPV_ARGS(queue.put())), S_OK);
  // The hub keeps this pointer and does not copy the object, so the hub is reset before the test
  // ends.
  PropertyDescriptionsManager own;
  hub = std::make_unique<ToviraHub>(&own, d3dDevices, 0, queue);
  EXPECT_EQ(hub->propertyDescriptions, &own);
  EXPECT_EQ(hub->context->propertyDescriptions, &own);
  EXPECT_EQ(devices()[0]->directWrapper->queue.get(), queue.get());
  EXPECT_NE(devices()[1]->directWrapper->queue.get(), queue.get()) << "node 1 makes its own";
  // The given queue replaces the direct one; copies still go through a queue of their own.
  EXPECT_NE(devices()[0]->copyWrapper->queue.get(), queue.get());
  hub.reset();
  queue.reset();

  // Without one, every hub of the process shares one manager.
  build();
  PropertyDescriptionsManager* first = hub->propertyDescriptions;
  EXPECT_NE(first, &own);
  hub.reset();
  build();
  // The first hub is gone by now, so the same pointer shows that the shared manager is not owned
  // by a hub.
  EXPECT_EQ(hub->propertyDescriptions, first);
}

TEST_F(ToviraHubTest, ToviraHub_CreatesCoresOnItsContext) {
  makeDevices({{}});
  build();
  // The caller owns the core that createCore returns.
  std::unique_ptr<ToviraCore> core(hub->createCore(64, 48, 1));
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->deviceCount(), 1);
  EXPECT_EQ(core->device(0), devices()[0]);
  // An id that no parameter has gives null, not an error.
  EXPECT_EQ(findEnabledParam(core.get(), 12345), nullptr);
  core.reset();  // cores go before their hub
}

// COM guarantees one IUnknown pointer per object, while pointers to its other interfaces may
// differ, so identity is decided through IUnknown. Two nulls count as the same object, and a null
// differs from any real one.
TEST_F(ToviraHubTest, ToviraHub_SameComObjectByIdentity) {
  makeDevices({{}, {}});
  ID3D12DevicePtr a = d3dDevices[0];
  IUnknownPtr asUnknown = a.as<IUnknown>();
  EXPECT_TRUE(sameComObject(a.get(), a.get()));
  EXPECT_TRUE(sameComObject(a.get(), asUnknown.get()));
  EXPECT_FALSE(sameComObject(a.get(), d3dDevices[1].get()));
  EXPECT_FALSE(sameComObject(a.get(), nullptr));
  EXPECT_TRUE(sameComObject(nullptr, nullptr));
}

}  // namespace
}  // namespace zvdx
