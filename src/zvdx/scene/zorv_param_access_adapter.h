#pragma once
// The stand-in accessor (PluginParamAccess, values by name) over the
// runtime's plug-ins, until the typed readers of "Plug-in parameters ..."
// replace it: added to every plug-in of a parsed scene, so that the least
// readers keep working on parsed scenes. Values are read at time 0: ints and
// bools as plain values, vectors and colours as three floats, acolors as
// four, matrices and transforms, strings, and references; floats and
// doubles as their integer part.
namespace ZUtils {
class ZorvScene;
}

namespace zvdx {

void addPluginParamAccess(ZUtils::ZorvScene& scene);

}  // namespace zvdx
