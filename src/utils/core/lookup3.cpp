/*
 * Gives the inline hash an ordinary callable function for keys whose length is known only at run
 * time.
 */
#include "utils/core/lookup3.h"

namespace ZUtils {

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  return lookup3_detail::hashlittleInline(key, length, initval);
}

}  // namespace ZUtils
