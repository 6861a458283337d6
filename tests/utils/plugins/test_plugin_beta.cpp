// Test plug-in library "beta": one type of its own, one whose id repeats
// alpha's AlphaType, and one whose name repeats alpha's SharedName. It offers
// the load check.
#include "test_plugin_common.h"

namespace {
testplugin::Desc g_betaType(0x2001, "BetaType", "");
testplugin::Desc g_betaDup(0x1001, "BetaDup", "");
testplugin::Desc g_betaShared(0x2002, "SharedName", "BetaShared");
testplugin::Library g_library("beta", {&g_betaType, &g_betaDup, &g_betaShared}, true);
}  // namespace

extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc() { return &g_library; }
