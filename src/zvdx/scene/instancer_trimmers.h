#pragma once
// The trimmers of a `GeomInstancer`: one plug-in, or a list of two lists
// ([trimmer plug-ins], [per-instance trimmer index]).
#include "utils/core/table.h"

namespace ZUtils {
class ZorvPlugin;
class ZorvPluginParameter;
}  // namespace ZUtils

namespace zvdx {

// Empties both tables, then fills them from the parameter (null: nothing).
void readTrimmers(ZUtils::ZorvPluginParameter* parameter, ZUtils::Table<ZUtils::ZorvPlugin*>& trimmers,
                  ZUtils::Table<int>& indices);

}  // namespace zvdx
