/*
 * Maps a plain data type to its text. The table follows the enum's order, so a new type needs its
 * name at the same position.
 */
#include "platform/alembic/data_type.h"

namespace Alembic::AbcCoreAbstract {

const char* podName(PlainOldDataType pod) {
  static const char* const names[] = {"bool_t",    "uint8_t",   "int8_t",   "uint16_t", "int16_t",
                                      "uint32_t",  "int32_t",   "uint64_t", "int64_t",  "float16_t",
                                      "float32_t", "float64_t", "string",   "wstring"};
  return pod < kNumPlainOldDataTypes ? names[pod] : "";
}

}  // namespace Alembic::AbcCoreAbstract
