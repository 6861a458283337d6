// Test plug-in library "alpha": two types, one with aliases (and an empty
// alias between them), and an extra export for getLibraryProc.
#include "test_plugin_common.h"

namespace {
testplugin::Desc g_alphaType(0x1001, "AlphaType", "AlphaAlias,,AlphaTwo");
testplugin::Desc g_alphaShared(0x1002, "SharedName", "");
testplugin::Library g_library("alpha", {&g_alphaType, &g_alphaShared}, false);
}  // namespace

extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc() { return &g_library; }
extern "C" __attribute__((visibility("default"))) int solvaneTestAnswer() { return 42; }
