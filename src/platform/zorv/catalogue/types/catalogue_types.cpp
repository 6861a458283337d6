#include "platform/zorv/catalogue/types/catalogue_types.h"

#include <vector>

#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

std::span<const TypeRow> types() {
  // The rows are copied shallowly: their lists stay in the parts' static
  // arrays, which live as long as the process.
  static const std::vector<TypeRow> all = [] {
    std::vector<TypeRow> rows;
    for (auto part :
         {settingsTypes(), cameraTypes(), geometryTypes(), lightTypes(), materialTypes(), textureTypes()})
      rows.insert(rows.end(), part.begin(), part.end());
    return rows;
  }();
  return all;
}

}  // namespace zorv::catalogue
