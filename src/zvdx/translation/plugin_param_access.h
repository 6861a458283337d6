#pragma once
// The typed readers of renderer plug-in parameters. A reader never fails: it
// answers the plug-in's own value when that is usable, else the default of
// the type's parameter definition when its type code fits the reader, else a
// fixed fallback (0, black, (0, 0, 0, 1) for an acolor, the identity, "",
// null). A null plug-in, an index of -1 or out of range, an unset slot, an
// element outside the value's count and an unconnected texture all read as
// the default.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/hash_set.h"
#include "utils/core/matrix.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/transform_d.h"
#include "utils/core/vector.h"

namespace ZUtils {
class ZorvPlugin;
class ZorvPluginParameter;
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

// Asked of a colour texture by the shading-graph reader beside the texture
// interfaces.
inline constexpr uint64_t kShadingGraphTextureInterfaceId = 2014021801;

// -1 for a null plug-in, one without a type description, or an unknown name.
int getParamIndex(ZUtils::ZorvPlugin* plugin, const char* name);

// The keys of the named parameter; 0 for a null plug-in or name, an unknown
// name, or a parameter without key times.
int getParamKeyCount(ZUtils::ZorvPlugin* plugin, const char* name);

// Whether the plug-in's own value of that parameter can be read. A value of
// a texture-typed parameter is usable only when a texture of its kind is
// connected (any plug-in for a named output; with checkExtra, also an object
// answering extraInterfaceId).
bool isParamValueUsable(ZUtils::ZorvPlugin* plugin, int index, bool checkExtra, uint64_t extraInterfaceId,
                        int element);

int getParamInt(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
float getParamFloat(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
// Always element 0 (the element argument is ignored).
double getParamDouble(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
ZUtils::Color getParamColor(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
ZUtils::AColor getParamAColor(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
ZUtils::Vector getParamVector(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
ZUtils::Matrix getParamMatrix(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);
// With `pre`, the value applied after it (value x pre), also for a default
// or the identity fallback.
ZUtils::Transform getParamTransform(ZUtils::ZorvPlugin* plugin, int index,
                                    const ZUtils::Transform* pre = nullptr, int element = 0,
                                    double time = 0.0);
// Owned by the plug-in or the definition; "" when nothing gives a value, and
// null only when the plug-in's value or the definition's default is null.
const char* getParamString(ZUtils::ZorvPlugin* plugin, int index, int element = 0, double time = 0.0);

// Append one entry per list element without clearing `out` first: the
// plug-in behind element i, or null when it is not a plug-in; the text of
// element i, "" for a null one.
void getParamPluginList(ZUtils::Table<ZUtils::ZorvPlugin*>& out, ZUtils::ZorvPluginParameter* parameter);
void getParamStringList(ZUtils::Table<ZUtils::CharString>& out, ZUtils::ZorvPluginParameter* parameter,
                        double time = 0.0);

// The int or float list of a parameter at time 0: its list view, else its
// elements one by one (a single value counts as one element); empty for a
// null parameter or a count below one.
ZUtils::PtrArray<int> getParamIntList(ZUtils::ZorvPluginParameter* parameter);
ZUtils::PtrArray<float> getParamFloatList(ZUtils::ZorvPluginParameter* parameter);
ZUtils::PtrArray<ZUtils::Vector> getParamVectorList(ZUtils::ZorvPluginParameter* parameter);
ZUtils::PtrArray<ZUtils::TransformD> getParamTransformList(ZUtils::ZorvPluginParameter* parameter);

// Element 0 whatever `element` says.
bool getParamBoolByName(ZUtils::ZorvPlugin* plugin, const char* name, int element = 0, double time = 0.0);
float getParamFloatByName(ZUtils::ZorvPlugin* plugin, const char* name, int element = 0, double time = 0.0);
// The plug-in connected to the named parameter, or null; `outputName`, when
// given, receives the connection's output name (null first).
ZUtils::ZorvPlugin* getParamPluginByName(ZUtils::ZorvPlugin* plugin, const char* name, int element = 0,
                                         const char** outputName = nullptr);

// Whether two directions agree to 1e-6 per component once normalised; a
// degenerate vector (zero included) is compared as it is.
bool isSameDirection(const ZUtils::Vector& a, const ZUtils::Vector& b);

// Drop the runtime's per-parameter value caches of every plug-in of the
// scene, or of the set, and log how long that took.
void clearZorvSceneParamCaches(ZUtils::ZorvScene* scene);
void clearPluginParamCaches(const ZUtils::HashSet<ZUtils::ZorvPlugin*>& plugins);

}  // namespace zvdx
