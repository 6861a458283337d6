/*
 * Lists the thumbnail settings as rows of defaults, labels and ranges, in a saved and an unsaved
 * group, and registers them under one class name. A handle in a function-local static remembers
 * the registered class, so the rows are registered at most once in the process.
 */
#include "app/panels/materials/material_thumbnail_options.h"

#include "utils/core/interned_string.h"
#include "zvdx/options/option_row.h"
#include "zvdx/options/property_desc.h"

namespace {

constexpr const char* kPreviewScenePatterns[] = {"*.zvscene"};
constexpr zvdx::OptionFileTexts kPreviewSceneTexts{"Load zvscene", "Open zvscene file for material thumbnail",
                                                   "Zorv Scenes (*.zvscene)", "<default scene>"};

// Always saved; the last one is never read from nor written to files.
const zvdx::OptionRow kSavedRows[] = {
    {.key = "zvscene_path",
     .defaultValue = zvdx::Variant(""),
     .label = "Preview scene",
     .fileFilters = kPreviewScenePatterns,
     .fileTexts = &kPreviewSceneTexts},
    {.key = "num_samples",
     .defaultValue = zvdx::Variant(int32_t(30)),
     .label = "Samples",
     .range = zvdx::bounds(4, 128),
     .slider = zvdx::kSameAsRange},
    {.key = "num_columns",
     .defaultValue = zvdx::Variant(int32_t(2)),
     .label = "Columns",
     .range = zvdx::bounds(1, 4),
     .slider = zvdx::kSameAsRange},
};
// The group of this row is NotSerialized, so no stored value replaces the default: it starts as
// true.
const zvdx::OptionRow kUnsavedRows[] = {
    {.key = "denoise_only_last_frame", .defaultValue = zvdx::Variant(true), .label = ""},
};
const zvdx::OptionGroup kGroups[] = {
    {zvdx::PropertyDesc::AlwaysSave, 0, kSavedRows},
    {zvdx::PropertyDesc::NotSerialized, 0, kUnsavedRows},
};

ZUtils::InternedString& registeredClass() {
  static ZUtils::InternedString handle;
  return handle;
}

}  // namespace

void registerMaterialThumbnailOptions(zvdx::PropertyDescriptionsManager& manager) {
  ZUtils::InternedString& handle = registeredClass();
  // The id differs from -1 once an earlier call has stored the class below, so the rows are not
  // registered twice.
  if (handle.id() != -1) return;
  zvdx::registerOptionClass(manager, kMaterialThumbnailOptionsClass, kGroups, {});
  handle = manager.getClass(kMaterialThumbnailOptionsClass);
}
