/*
 * Drains one tag table into another; for a tag in both, the source's name wins.
 */
#include "utils/core/memory_tracked_default_impl.h"

namespace ZUtils {

void mergeTagTable(TagTable& destination, TagTable& source) {
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto slot = destination.findOrInsert(it.key(), it.value());
    destination.value(slot.index()) = it.value();
  }
  source.clear();
}

}  // namespace ZUtils
