#include "utils/core/zorv_info.h"

namespace ZUtils {

CharString zorvRevisionText() {
  // __DATE__ and __TIME__ already have the stamp's forms ("Jan  6 2024", "19:23:49").
  static constexpr char kRevision[] = "";
  return CharString(kRevision) + CharString(" " __DATE__ " " __TIME__);
}

void initZorvInfo(ZorvInfoTable& table) {
  table.init(10, 0.8f, 0.25f);
  table.findOrInsert("zorvrevision", zorvRevisionText());
}

}  // namespace ZUtils
