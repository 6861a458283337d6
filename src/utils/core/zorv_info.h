#pragma once
// The renderer-information table of render images: named texts, the first of them the library's
// own build stamp under "zorvrevision".
#include "utils/core/char_string.h"
#include "utils/core/string_hash_map.h"

namespace ZUtils {

using ZorvInfoTable = StringHashMap<CharString>;

// The build stamp: the revision text (empty in this build), a space, the build date as
// "Mmm dd yyyy" (day padded with a space) and a space, the build time as "hh:mm:ss".
CharString zorvRevisionText();

// Empties the table, sizes it for 10 entries (loads 0.8 and 0.25) and inserts the build stamp.
// Entries added later with findOrInsert never replace it.
void initZorvInfo(ZorvInfoTable& table);

}  // namespace ZUtils
