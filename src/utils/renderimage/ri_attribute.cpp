/*
 * Deep-copies the owning list by clearing it, then cloning the source's entries in order.
 */
#include "utils/renderimage/ri_attribute.h"

namespace ZUtils {

RIAttributeList& RIAttributeList::operator=(const RIAttributeList& other) {
  // Without this, clear would delete the very attributes about to be cloned.
  if (this == &other) return *this;
  clear();
  for (const RIAttribute* a : other.attributes)
    if (std::unique_ptr<RIAttribute> copy = a->clone()) append(std::move(copy));
  return *this;
}

void RIAttributeList::clear() {
  for (RIAttribute* a : attributes) delete a;
  attributes.count = 0;
}

}  // namespace ZUtils
